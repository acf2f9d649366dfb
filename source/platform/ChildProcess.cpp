/*
 * Starts helper processes with fork and exec, and follows processes through pidfds.
 * StartChildProcess prepares what the child needs before the fork, learns through a pipe whether
 * exec worked, and hands the pidfd to ProcessHandle::Adopt. Adopt starts a thread that polls the
 * pidfd and sets the end event, which Wait and HasEnded look at. The exit status is collected
 * apart from that, by GetExitCode or at the latest by the destructor.
 */
#include "platform/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace platform {

struct ProcessHandle::Watcher {
    std::thread thread;
};

ProcessHandle::ProcessHandle() = default;

ProcessHandle::~ProcessHandle()
{
    // The thread polls pidfd_ and sets ended_, so it must be joined before either goes away.
    StopWatcher();
    if (isChild_ && !reaped_ && pidfd_ >= 0) {
        // A child nobody waits for any more must not stay a zombie.
        siginfo_t info{};
        // With WNOHANG a running child gives success and si_pid 0; it is killed and then waited
        // for. A child that has ended is reaped by this very call.
        if (waitid(P_PIDFD, static_cast<id_t>(pidfd_), &info, WEXITED | WNOHANG) != 0 || info.si_pid == 0) {
            syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0);
            waitid(P_PIDFD, static_cast<id_t>(pidfd_), &info, WEXITED);
        }
    }
    if (pidfd_ >= 0)
        close(pidfd_);
}

void ProcessHandle::StopWatcher()
{
    if (watcher_) {
        const std::uint64_t one = 1;
        // Makes the eventfd readable, which ends the thread's unlimited poll; otherwise the join
        // would last as long as the process.
        [[maybe_unused]] const ssize_t written = write(wakeDescriptor_, &one, sizeof one);
        watcher_->thread.join();
        watcher_.reset();
    }
    if (wakeDescriptor_ >= 0)
        close(wakeDescriptor_);
    wakeDescriptor_ = -1;
}

bool ProcessHandle::Adopt(int pidfd, bool isChild)
{
    // A handle adopts one process in its life; a second pidfd is refused.
    if (pidfd < 0 || pidfd_ >= 0 || !ended_.Create(false))
        return false;
    wakeDescriptor_ = eventfd(0, EFD_CLOEXEC);
    if (wakeDescriptor_ < 0)
        return false;
    pidfd_ = pidfd;
    isChild_ = isChild;
    watcher_ = std::make_unique<Watcher>();
    watcher_->thread = std::thread([this, pidfd, wake = wakeDescriptor_] {
        pollfd descriptors[2] = {{pidfd, POLLIN, 0}, {wake, POLLIN, 0}};
        for (;;) {
            if (poll(descriptors, 2, -1) < 0 && errno == EINTR)
                continue;
            // A pidfd turns readable when its process ends. If only the wake descriptor fired, the
            // thread leaves without setting the event.
            if (descriptors[0].revents != 0)
                ended_.Set();
            return;
        }
    });
    return true;
}

DWORD ProcessHandle::Wait(DWORD milliseconds) const
{
    if (pidfd_ < 0)
        return WAIT_FAILED;
    return WaitForEvents({&ended_}, milliseconds);
}

bool ProcessHandle::Terminate(int exitCode)
{
    if (pidfd_ < 0)
        return false;
    // A process already seen to end keeps its own exit status.
    if (!HasEnded()) {
        terminated_ = true;
        terminateCode_ = exitCode;
    }
    // ESRCH means the process is already gone, which counts as success.
    return syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0) == 0 || errno == ESRCH;
}

bool ProcessHandle::GetExitCode(DWORD& exitCode)
{
    if (pidfd_ < 0 || !isChild_)
        return false;
    if (!reaped_) {
        siginfo_t info{};
        if (waitid(P_PIDFD, static_cast<id_t>(pidfd_), &info, WEXITED | WNOHANG) != 0)
            return false;
        if (info.si_pid == 0) {
            exitCode = STILL_ACTIVE;
            return true;
        }
        // The status can be collected only once, so later calls answer from exitCode_.
        reaped_ = true;
        // After Terminate(5) the code reads 5, not 128 + 9 = 137 for SIGKILL; a plain exit(3)
        // reads 3.
        if (terminated_)
            exitCode_ = static_cast<DWORD>(terminateCode_);
        else
            exitCode_ = info.si_code == CLD_EXITED ? static_cast<DWORD>(info.si_status)
                                                   : static_cast<DWORD>(128 + info.si_status);
    }
    exitCode = exitCode_;
    return true;
}

int OpenOwnProcessDescriptor() { return static_cast<int>(syscall(SYS_pidfd_open, getpid(), 0)); }

bool StartChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                       const std::vector<int>& inherited, ProcessHandle& process)
{
    if (access(program.c_str(), X_OK) != 0)
        return false;
    // Everything the child needs is made before fork: after it only async-signal-safe
    // calls run.
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devNull < 0)
        return false;
    int reportPipe[2];
    // Close-on-exec makes the pipe the signal: a successful exec closes the child's write end
    // without a byte written.
    if (pipe2(reportPipe, O_CLOEXEC) != 0) {
        close(devNull);
        return false;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        for (int standard = 0; standard < 3; ++standard)
            dup2(devNull, standard);
        // Every descriptor above the standard three closes at exec, but the given ones.
        syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
        // Must follow close_range, which has just marked these descriptors too.
        for (const int descriptor : inherited)
            fcntl(descriptor, F_SETFD, 0);
        execv(program.c_str(), argv.data());
        // Reached only when exec failed, since a successful one does not return.
        const int error = errno;
        [[maybe_unused]] const ssize_t written = write(reportPipe[1], &error, sizeof error);
        _exit(127);
    }
    close(devNull);
    // The parent's copy has to go before the read below, or the end of the pipe would never come.
    close(reportPipe[1]);
    if (pid < 0) {
        close(reportPipe[0]);
        return false;
    }
    int execError = 0;
    const ssize_t got = read(reportPipe[0], &execError, sizeof execError);
    close(reportPipe[0]);
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (got > 0 || pidfd < 0) {
        // Reaps the child that left with 127 after its failed exec.
        waitpid(pid, nullptr, 0);
        if (pidfd >= 0)
            close(pidfd);
        return false;
    }
    return process.Adopt(pidfd, true);
}

} // namespace platform
