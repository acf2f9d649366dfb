#pragma once

#include <QFrame>

// The base of the main window's framed views: the file panes' views and the message log
// (CStatusView). It names the view's widget by its class, for tests and style sheets.
class CPaneView : public QFrame {
    Q_OBJECT
public:
    explicit CPaneView(const char* objectName, QWidget* parent = nullptr);
};
