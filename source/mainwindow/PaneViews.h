#pragma once

#include <QFrame>

#include "queue/QueueView.h"

// The views of the main window. The local side is an empty pane for now, with the class the
// frame's getters hand out; the remote views live in panes/, the message log is CStatusView,
// the queue's view queue/QueueView.h.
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

#undef MOROVANTA_PANE_VIEW
