#pragma once

#include <QIcon>
#include <QString>

#include <functional>
#include <memory>

class QMenu;
class QObject;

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
    // Runs on a double click; a single click does nothing (the right click opens the menu).
    std::function<void()> onDoubleClicked;
};

// The real icon; its QSystemTrayIcon is a child of parent (when given) so that the owner's
// object tree shows it.
std::unique_ptr<ITrayIcon> MakeSystemTrayIcon(QObject* parent = nullptr);

} // namespace platform::gui
