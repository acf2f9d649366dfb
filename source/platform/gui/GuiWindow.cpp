/*
 * Ties a platform window handle to a C++ object by keeping the object's pointer in the handle's
 * user data. The static window procedure reads that pointer back and passes the message to the
 * handler; timer ticks skip the window procedure and call the same handler directly.
 */
#include "platform/gui/GuiWindow.h"

#include "platform/Messages.h"

#include <algorithm>

namespace platform::gui {

CGuiWindow::CGuiWindow(const std::string& className, Handler handler)
    : m_ClassName(className), m_Handler(std::move(handler))
{
    RegisterClass(className, &CGuiWindow::WindowProcedure);
    m_hWnd = CreateWindow(className, className);
    // Until this pointer is set, messages that arrive during creation go to DefWindowProc.
    if (m_hWnd != kNoWindow)
        SetWindowLongPtr(m_hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

CGuiWindow::~CGuiWindow()
{
    m_Timers.clear();
    if (m_hWnd != kNoWindow) {
        // Clearing the pointer first keeps messages sent during destruction away from the handler
        // of an object that is going away.
        SetWindowLongPtr(m_hWnd, GWLP_USERDATA, 0);
        DestroyWindow(m_hWnd);
    }
}

LRESULT CGuiWindow::WindowProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* self = reinterpret_cast<CGuiWindow*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
    if (self == nullptr || !self->m_Handler)
        return DefWindowProc(hwnd, message, wParam, lParam);
    return self->m_Handler(message, wParam, lParam);
}

UINT_PTR CGuiWindow::SetTimer(UINT_PTR id, UINT milliseconds)
{
    if (id == 0)
        return 0;
    auto& timer = m_Timers[id];
    if (!timer) {
        timer = std::make_unique<QTimer>();
        QObject::connect(timer.get(), &QTimer::timeout, [this, id] {
            if (m_Handler)
                m_Handler(WM_TIMER, id, 0);
        });
    }
    // Shorter intervals are raised to USER_TIMER_MINIMUM; starting a running QTimer restarts it.
    timer->start(static_cast<int>(std::max(milliseconds, USER_TIMER_MINIMUM)));
    return id;
}

bool CGuiWindow::KillTimer(UINT_PTR id)
{
    auto found = m_Timers.find(id);
    if (found == m_Timers.end())
        return false;
    // The timer may be the one whose tick is running now: it goes once that tick returns.
    found->second->stop();
    found->second.release()->deleteLater();
    m_Timers.erase(found);
    return true;
}

bool CGuiWindow::HasTimer(UINT_PTR id) const { return m_Timers.count(id) > 0; }

} // namespace platform::gui
