#pragma once

#include <QFrame>

#include "queue/QueueView.h"

// The views of the main window. Each is an empty pane for now, with the class the frame's
// getters hand out; the file panes fill them. The message log is CStatusView, the queue's
// view queue/QueueView.h.
class CPaneView : public QFrame
{
    Q_OBJECT
public:
    explicit CPaneView(const char* objectName, QWidget* parent = nullptr);
};

#define MOROVANTA_PANE_VIEW(Name)                                                                \
    class Name : public CPaneView                                                                \
    {                                                                                            \
    public:                                                                                      \
        explicit Name(QWidget* parent = nullptr) : CPaneView(#Name, parent) {}                   \
    };

MOROVANTA_PANE_VIEW(CLocalView)   // local folder tree
MOROVANTA_PANE_VIEW(CLocalView2)  // local file list
MOROVANTA_PANE_VIEW(CFtpTreeView) // remote folder tree
MOROVANTA_PANE_VIEW(CFtpView)     // remote file list

#undef MOROVANTA_PANE_VIEW
