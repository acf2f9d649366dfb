/*
 * Drains the calling thread's platform message queue from Qt's event loop, whenever the queue's
 * wake descriptor becomes readable.
 */
#include "platform/gui/GuiMessagePump.h"

#include "platform/Messages.h"

namespace platform::gui {

CGuiMessagePump::CGuiMessagePump(QObject* parent) : QObject(parent)
{
    const int fd = GetQueueWakeDescriptor();
    // Without a descriptor there is no notifier, and only direct calls to Drain empty the queue.
    if (fd < 0)
        return;
    m_pNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(m_pNotifier.get(), &QSocketNotifier::activated, this, [this] { Drain(); });
}

CGuiMessagePump::~CGuiMessagePump() = default;

bool CGuiMessagePump::Drain()
{
    if (!ProcessPendingMessages()) {
        m_bQuitSeen = true;
        return false;
    }
    return true;
}

} // namespace platform::gui
