/*
 * A push button with a strip at its right edge that opens a menu. Each menu entry carries an id,
 * which goes to the command handler when the entry is chosen. The mouse methods record whether the
 * menu is open, the face is pressed or a press has been dragged off the button, and paintEvent
 * draws the button from the first two. The menu runs inside the handling of the left button, which
 * goes on only when it has closed.
 */
#include "mainwindow/DropMenuButton.h"

#include "ResourceText.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionButton>
#include <QStylePainter>

CDropMenuButton::CDropMenuButton(const QString& text, QWidget* parent, int controlId)
    : QPushButton(text, parent), m_pMenu(std::make_unique<QMenu>())
{
    setProperty("controlId", controlId);
    m_pMenu->setObjectName(QStringLiteral("DropMenu"));
}

QAction* CDropMenuButton::MakeAction(unsigned int id, const QString& text, unsigned int flags)
{
    auto* action = new QAction(text, m_pMenu.get());
    // An id of 0 makes a separator even without the flag.
    action->setSeparator((flags & MF_SEPARATOR) != 0 || id == 0);
    action->setData(id);
    connect(action, &QAction::triggered, this, [this, id] {
        // Qt emits this signal before exec returns, so the flag is cleared here for any repaint
        // while the handler runs.
        m_bMenuOpen = false;
        if (m_CommandHandler)
            m_CommandHandler(id);
    });
    return action;
}

bool CDropMenuButton::AppendMenuItem(unsigned int stringId, unsigned int flags)
{
    m_pMenu->addAction(MakeAction(stringId, stringId ? resources::Text(stringId) : QString(), flags));
    m_bHasMenu = true;
    return true;
}

bool CDropMenuButton::InsertMenuItem(unsigned int position, unsigned int stringId, unsigned int flags)
{
    return InsertMenuItem(position, stringId, stringId ? resources::Text(stringId) : QString(), flags);
}

bool CDropMenuButton::InsertMenuItem(unsigned int position, unsigned int id, const QString& text, unsigned int flags)
{
    const QList<QAction*> actions = m_pMenu->actions();
    if (position > static_cast<unsigned int>(actions.size()))
        return false;
    // With three entries, positions 0 to 2 insert before an entry, 3 appends through the null
    // pointer and 4 has been refused above.
    QAction* before = position < static_cast<unsigned int>(actions.size()) ? actions[position] : nullptr;
    m_pMenu->insertAction(before, MakeAction(id, text, flags));
    m_bHasMenu = true;
    return true;
}

bool CDropMenuButton::RemoveMenuItem(unsigned int position)
{
    const QList<QAction*> actions = m_pMenu->actions();
    if (position >= static_cast<unsigned int>(actions.size()))
        return false;
    // removeAction only detaches the action, so it is deleted separately; the list is a copy and
    // still holds the pointer.
    m_pMenu->removeAction(actions[position]);
    delete actions[position];
    return true;
}

bool CDropMenuButton::InArrowZone(const QPoint& point) const
{
    return m_bHasMenu && rect().contains(point) && point.x() >= width() - kArrowZoneWidth;
}

void CDropMenuButton::OnLeftButtonDown(QMouseEvent* event)
{
    // A press while the menu counts as open only closes it and does not press the button.
    if (m_bMenuOpen) {
        m_bMenuOpen = false;
        update();
        return;
    }
    // A press on the strip is not passed to QPushButton, so it causes no click.
    if (InArrowZone(event->position().toPoint())) {
        m_bMenuOpen = true;
        // Draws the open state at once, before exec starts its own event loop.
        repaint();
        m_pMenu->exec(mapToGlobal(rect().bottomLeft()));
        m_bMenuOpen = false;
        update();
        return;
    }
    m_bPressed = true;
    update();
    QPushButton::mousePressEvent(event);
}

void CDropMenuButton::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QPushButton::mousePressEvent(event);
        return;
    }
    OnLeftButtonDown(event);
}

// The second press of a fast double click is treated like any other left press.
void CDropMenuButton::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        OnLeftButtonDown(event);
    else
        QPushButton::mouseDoubleClickEvent(event);
}

void CDropMenuButton::mouseReleaseEvent(QMouseEvent* event)
{
    m_bPressedOutside = false;
    if (m_bMenuOpen) {
        m_bMenuOpen = false;
        update();
        return;
    }
    if (m_bPressed) {
        m_bPressed = false;
        update();
    }
    QPushButton::mouseReleaseEvent(event);
}

void CDropMenuButton::mouseMoveEvent(QMouseEvent* event)
{
    const bool inside = rect().contains(event->position().toPoint());
    // A press dragged off the button raises the face and is remembered, so that coming back lowers
    // it again; a drag that began elsewhere does not press it.
    if (m_bPressed && !inside) {
        m_bPressed = false;
        m_bPressedOutside = true;
        update();
    } else if (m_bPressedOutside && inside) {
        m_bPressed = true;
        m_bPressedOutside = false;
        update();
    }
    QPushButton::mouseMoveEvent(event);
}

void CDropMenuButton::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    option.text.clear();
    const bool sunkenFace = m_bPressed && !m_bMenuOpen;
    if (sunkenFace)
        option.state |= QStyle::State_Sunken;
    else
        option.state &= ~QStyle::State_Sunken;
    painter.drawControl(QStyle::CE_PushButtonBevel, option);

    const QRect face = rect().adjusted(1, 1, -1, -1);
    // Keeps 15 extra pixels on the right free for the arrow and moves by one with the sunken face.
    // On a button 100 wide the text runs from 4 to 80.
    QRect textRect = face.adjusted(3, 3, -3 - 15, -3).translated(sunkenFace ? 1 : 0, sunkenFace ? 1 : 0);
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
    painter.drawText(textRect, Qt::AlignCenter | Qt::TextSingleLine | Qt::TextShowMnemonic, text());

    const QRect arrowZone = face.adjusted(2, 2, -2, -2);
    const int x = arrowZone.right() - kArrowZoneWidth + (m_bPressed ? 1 : 0);
    painter.setPen(palette().color(QPalette::Dark));
    painter.drawLine(x, arrowZone.top(), x, arrowZone.bottom());
    painter.setPen(palette().color(QPalette::Light));
    // The light line directly beside the dark one makes the divider look engraved.
    painter.drawLine(x + 1, arrowZone.top(), x + 1, arrowZone.bottom());

    const int offset = (m_bPressed ? 1 : 0) + (m_bMenuOpen ? 1 : 0);
    const int cx = x + 7 + offset;
    const int cy = (arrowZone.top() + arrowZone.bottom()) / 2 + 1 + offset;
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
    // A single point is the tip, and the rows above it are 3, 5 and 7 pixels wide, which gives an
    // arrow pointing down.
    painter.drawPoint(cx, cy);
    for (int row = 1; row <= 3; ++row)
        painter.drawLine(cx - row, cy - row, cx + row, cy - row);
    if (m_bMenuOpen && isEnabled()) {
        // Takes the pressed offset out of x again, so that the frame does not move with the arrow.
        const int left = x - (m_bPressed ? 1 : 0) + 1;
        painter.setPen(palette().color(QPalette::Dark));
        painter.drawRect(QRect(QPoint(left, arrowZone.top() - 1), QPoint(left + 14, arrowZone.bottom() + 1)));
    }
}
