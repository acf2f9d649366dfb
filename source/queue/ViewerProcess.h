#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QSocketNotifier;

// A viewer or editor started for a downloaded file, watched until it ends. The process is
// not a child the program holds on to: it runs on when this object goes (the program
// closes), and is never killed by it.
class CViewerProcess {
public:
    // Starts command (program and arguments, no shell); Started() tells whether it ran.
    // ended runs on the GUI thread once the process has ended; it must not destroy this
    // object before it returns (the notice is still being delivered).
    CViewerProcess(const std::vector<std::string>& command, std::function<void()> ended);
    ~CViewerProcess();
    CViewerProcess(const CViewerProcess&) = delete;
    CViewerProcess& operator=(const CViewerProcess&) = delete;

    bool Started() const { return m_Pid > 0; }

private:
    void OnEnded();

    pid_t m_Pid = -1;
    int m_PidFd = -1;
    std::unique_ptr<QSocketNotifier> m_pNotifier;
    std::function<void()> m_Ended;
};
