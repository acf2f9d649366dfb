#pragma once

#include <QFrame>

#include "queue/QueueView.h"

// The base of the main window's views: the message log (CStatusView), the file panes'
// views in panes/ and the queue's view (queue/QueueView.h). It names the view's widget
// by its class, for tests and style sheets.
class CPaneView : public QFrame {
    Q_OBJECT
public:
    explicit CPaneView(const char* objectName, QWidget* parent = nullptr);
};
