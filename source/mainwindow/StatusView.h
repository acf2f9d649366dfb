#pragma once

#include "panes/PaneView.h"
#include "mainwindow/StatusLogCtrl.h"

#include <QStringList>

#include <memory>
#include <string>

// The message log pane: the log control, and the log file that mirrors every line as a
// complete RTF document when file logging is on. Every part of the program writes to the log
// through ShowStatus.
class CStatusView : public CPaneView {
    Q_OBJECT
public:
    explicit CStatusView(QWidget* parent = nullptr);
    ~CStatusView() override;

    void ShowStatus(const std::string& text, int logType);
    // Opens, reopens or closes the log file as the logging options now say.
    void OpenLogFile();
    virtual void FocusLogCtrl();

    CStatusLogCtrl* LogCtrl() const { return m_pLogCtrl; }
    bool IsLogFileOpen() const { return m_pLogFile != nullptr; }
    // The lines as the user reads them, oldest first.
    QStringList Lines() const;

private:
    class CLogFile;

    CStatusLogCtrl* m_pLogCtrl;
    std::unique_ptr<CLogFile> m_pLogFile;
};
