/*
 * Sets a frame, a filled background, Tab and click focus and a minimum size of one pixel.
 */
#include "panes/PaneView.h"

CPaneView::CPaneView(const char* objectName, QWidget* parent) : QFrame(parent)
{
    setObjectName(QString::fromLatin1(objectName));
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(1, 1);
}
