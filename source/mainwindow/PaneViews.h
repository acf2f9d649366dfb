#pragma once

#include <QFrame>

// The views of the main window. The local side and the queue are empty panes for now, with
// the class the frame's getters hand out; the remote views live in panes/, the message log
// is CStatusView.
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

MOROVANTA_PANE_VIEW(CQueueView)   // transfer queue
MOROVANTA_PANE_VIEW(CLocalView)   // local folder tree
MOROVANTA_PANE_VIEW(CLocalView2)  // local file list

#undef MOROVANTA_PANE_VIEW
