#pragma once

#include <QIcon>
#include <QString>

#include <functional>
#include <memory>

class QMenu;

// The program's icon in the desktop's notification area, behind a small interface: the
// real one is a QSystemTrayIcon, and tests (or a platform without a notification area)
// use another.
namespace platform::gui {

class ITrayIcon {
public:
    virtual ~ITrayIcon() = default;
    virtual void SetIcon(const QIcon& icon) = 0;
    virtual void SetToolTip(const QString& text) = 0;
    // The menu shown on a right click; not owned.
    virtual void SetMenu(QMenu* menu) = 0;
    virtual void ShowIcon() = 0;
    virtual void HideIcon() = 0;
    virtual bool IsShown() const = 0;
    // Runs on a double click (or a click where the desktop has no double click).
    std::function<void()> onActivated;
};

std::unique_ptr<ITrayIcon> MakeSystemTrayIcon();

} // namespace platform::gui
