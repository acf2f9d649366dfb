#include "queue/ViewerProcess.h"

#include <QSocketNotifier>

#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

CViewerProcess::CViewerProcess(const std::vector<std::string>& command, std::function<void()> ended)
    : m_Ended(std::move(ended))
{
    if (command.empty())
        return;
    std::vector<char*> argv;
    for (const std::string& argument : command)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawnp reports a program that cannot be run as its result.
    if (::posix_spawnp(&pid, argv.front(), nullptr, nullptr, argv.data(), environ) != 0)
        return;
    m_Pid = pid;
    // The process's end makes its pidfd readable; without one the end goes unnoticed and
    // the file stays until the user or the program's end removes it.
    // Called directly: the C library's header does not declare it for C++ here.
    m_PidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (m_PidFd < 0)
        return;
    m_pNotifier = std::make_unique<QSocketNotifier>(m_PidFd, QSocketNotifier::Read);
    QObject::connect(m_pNotifier.get(), &QSocketNotifier::activated, [this] { OnEnded(); });
}

CViewerProcess::~CViewerProcess()
{
    m_pNotifier.reset();
    if (m_PidFd >= 0)
        ::close(m_PidFd);
    // A process that already ended is reaped; one still running goes on.
    if (m_Pid > 0)
        ::waitpid(m_Pid, nullptr, WNOHANG);
}

void CViewerProcess::OnEnded()
{
    m_pNotifier->setEnabled(false);
    ::waitpid(m_Pid, nullptr, WNOHANG);
    m_Pid = 0; // reaped: the number may belong to another process now
    if (m_Ended)
        m_Ended();
}
