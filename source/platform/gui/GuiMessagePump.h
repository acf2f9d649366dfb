#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <memory>

// The GUI thread's message queue, drained from Qt's event loop.
//
// The platform layer gives every thread one queue of posted messages, sent calls, timers
// and watched descriptors, with a wake descriptor that is readable while anything waits.
// The pump watches that descriptor with a QSocketNotifier and runs whatever is pending
// each time it fires. Because it is an ordinary Qt event source, nested loops (modal
// dialogs, message boxes) keep delivering engine replies, questions and timer ticks.
namespace platform::gui {

class CGuiMessagePump : public QObject {
    Q_OBJECT
public:
    // Installs the pump for the calling thread, which must run a Qt event loop.
    explicit CGuiMessagePump(QObject* parent = nullptr);
    ~CGuiMessagePump() override;

    // Runs what is pending now; false when a WM_QUIT was taken.
    bool Drain();

    // True once a WM_QUIT was taken from the queue.
    bool QuitSeen() const { return m_bQuitSeen; }

private:
    std::unique_ptr<QSocketNotifier> m_pNotifier;
    bool m_bQuitSeen = false;
};

} // namespace platform::gui
