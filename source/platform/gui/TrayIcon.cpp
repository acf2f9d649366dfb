/*
 * Puts a QSystemTrayIcon behind the ITrayIcon interface, forwarding each call to it and turning
 * its double-click activation into the onDoubleClicked callback.
 */
#include "platform/gui/TrayIcon.h"

#include <QSystemTrayIcon>

namespace platform::gui {
namespace {

class CSystemTrayIcon : public ITrayIcon {
public:
    explicit CSystemTrayIcon(QObject* parent) : m_Icon(parent)
    {
        // The callback is looked up at each click, so the owner may set or change it after
        // construction; other activation reasons are ignored.
        QObject::connect(&m_Icon, &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::DoubleClick && onDoubleClicked)
                onDoubleClicked();
        });
    }
    void SetIcon(const QIcon& icon) override { m_Icon.setIcon(icon); }
    void SetToolTip(const QString& text) override { m_Icon.setToolTip(text); }
    void SetMenu(QMenu* menu) override { m_Icon.setContextMenu(menu); }
    void ShowIcon() override { m_Icon.show(); }
    void HideIcon() override { m_Icon.hide(); }
    bool IsShown() const override { return m_Icon.isVisible(); }

private:
    QSystemTrayIcon m_Icon;
};

} // namespace

std::unique_ptr<ITrayIcon> MakeSystemTrayIcon(QObject* parent) { return std::make_unique<CSystemTrayIcon>(parent); }

} // namespace platform::gui
