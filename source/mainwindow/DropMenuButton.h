#pragma once

#include <QMenu>
#include <QPushButton>

#include <functional>
#include <memory>

// A push button with an arrow zone at its right end that drops down a menu. A click on
// the main part is an ordinary click; a click on the arrow zone (the rightmost 14 pixels,
// only once the menu has an item) opens the menu under the button, and the item chosen is
// handed to the owner as a command with the item's id.
class CDropMenuButton : public QPushButton {
    Q_OBJECT
public:
    static constexpr unsigned int MF_SEPARATOR = 0x0800;
    static constexpr int kArrowZoneWidth = 14;

    CDropMenuButton(const QString& text, QWidget* parent, int controlId);

    bool AppendMenuItem(unsigned int stringId, unsigned int flags = 0);
    bool InsertMenuItem(unsigned int position, unsigned int stringId, unsigned int flags = 0);
    bool InsertMenuItem(unsigned int position, unsigned int id, const QString& text, unsigned int flags);
    bool RemoveMenuItem(unsigned int position);

    // Receives the id of every command chosen in the menu (the owner's WM_COMMAND).
    void SetCommandHandler(std::function<void(unsigned int id)> handler) { m_CommandHandler = std::move(handler); }

    QMenu* Menu() const { return m_pMenu.get(); }
    bool IsMenuOpen() const { return m_bMenuOpen; }
    bool IsPressed() const { return m_bPressed; }
    bool HasMenu() const { return m_bHasMenu; }
    // True when the point (in the button's coordinates) lies in the arrow zone.
    bool InArrowZone(const QPoint& point) const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QAction* MakeAction(unsigned int id, const QString& text, unsigned int flags);
    void OnLeftButtonDown(QMouseEvent* event);

    std::unique_ptr<QMenu> m_pMenu;
    std::function<void(unsigned int)> m_CommandHandler;
    bool m_bPressed = false;
    bool m_bPressedOutside = false;
    bool m_bMenuOpen = false;
    bool m_bHasMenu = false;
};
