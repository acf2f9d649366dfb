/*
 * Leaves its own background unpainted and gives each label added to it the bar's window text
 * colour.
 */
#include "mainwindow/TransparentDialogBar.h"

#include <QChildEvent>
#include <QLabel>

CTransparentDialogBar::CTransparentDialogBar(QWidget* parent) : QWidget(parent)
{
    setAutoFillBackground(false);
    setAttribute(Qt::WA_NoSystemBackground);
}

void CTransparentDialogBar::childEvent(QChildEvent* event)
{
    // Labels draw their text over the parent's background in the window text colour.
    if (event->polished()) {
        // A polished child is fully constructed; when merely added it might not yet be recognised
        // as a QLabel.
        if (auto* label = qobject_cast<QLabel*>(event->child())) {
            label->setAutoFillBackground(false);
            QPalette colours = label->palette();
            colours.setColor(QPalette::WindowText, palette().color(QPalette::WindowText));
            label->setPalette(colours);
        }
    }
    QWidget::childEvent(event);
}
