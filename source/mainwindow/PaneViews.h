#pragma once

#include <QFrame>
#include <QStringList>

#include <string>

// The views of the main window. The local side and the queue are empty panes for now, with
// the class the frame's getters hand out; the remote views live in panes/.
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

class QPlainTextEdit;

// The message log: every line the engines and the window report, in order. Its colours,
// its menu and the log file come with the full message log.
class CStatusView : public CPaneView
{
public:
    explicit CStatusView(QWidget* parent = nullptr);
    void ShowStatus(const std::string& text, int logType);
    QStringList Lines() const;

private:
    QPlainTextEdit* m_pLog;
};
