#include "platform/gui/TrayIcon.h"

#include <QSystemTrayIcon>

namespace platform::gui {
namespace {

class CSystemTrayIcon : public ITrayIcon {
public:
    CSystemTrayIcon()
    {
        QObject::connect(&m_Icon, &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason reason) {
            if ((reason == QSystemTrayIcon::DoubleClick || reason == QSystemTrayIcon::Trigger) && onActivated)
                onActivated();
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

std::unique_ptr<ITrayIcon> MakeSystemTrayIcon() { return std::make_unique<CSystemTrayIcon>(); }

} // namespace platform::gui
