#pragma once

#include <QFrame>
#include <QStringList>

#include <string>

// The six views of the main window. Each is an empty pane for now, with the class the
// frame's getters hand out; the message log, the file panes and the queue fill them.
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
MOROVANTA_PANE_VIEW(CFtpTreeView) // remote folder tree
MOROVANTA_PANE_VIEW(CFtpView)     // remote file list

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
