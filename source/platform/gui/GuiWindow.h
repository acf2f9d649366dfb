#pragma once

#include "platform/Types.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <string>

// A window handle of the platform layer for a GUI object.
//
// The engine and worker threads talk to GUI objects by posting to window handles, as to
// any window. A GUI object that must be reachable that way owns one CGuiWindow: it makes
// the handle on the GUI thread, routes every message of it to the object's handler, and
// destroys the handle with the object, so a post that comes later fails and its sender
// frees the record it meant to hand over.
//
// Window timers are kept here too, one QTimer per id: setting an id again restarts it, and
// each tick reaches the handler as WM_TIMER with the id in wParam.
namespace platform::gui {

class CGuiWindow {
public:
    using Handler = std::function<LRESULT(UINT message, WPARAM wParam, LPARAM lParam)>;

    // Makes the handle under the given window class name on the calling thread.
    CGuiWindow(const std::string& className, Handler handler);
    ~CGuiWindow();
    CGuiWindow(const CGuiWindow&) = delete;
    CGuiWindow& operator=(const CGuiWindow&) = delete;

    HWND Handle() const { return m_hWnd; }
    const std::string& ClassName() const { return m_ClassName; }

    // Starts or restarts timer `id`; returns the id, 0 for id 0.
    UINT_PTR SetTimer(UINT_PTR id, UINT milliseconds);
    bool KillTimer(UINT_PTR id);
    bool HasTimer(UINT_PTR id) const;

private:
    static LRESULT WindowProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

    std::string m_ClassName;
    Handler m_Handler;
    HWND m_hWnd = kNoWindow;
    std::map<UINT_PTR, std::unique_ptr<QTimer>> m_Timers;
};

} // namespace platform::gui
