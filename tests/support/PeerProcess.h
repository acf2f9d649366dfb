#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace testsupport {

// How a server process is started: its command line, extra environment, the account it
// runs as, and the file that takes its standard output and error.
struct ProcessPlan {
    std::vector<std::string> argv;        // argv[0] is the program's path
    std::vector<std::string> environment; // "NAME=value", added to the test's own
    std::string workingFolder;            // empty: the test's
    std::string outputFile;               // stdout and stderr go here (appended)
    std::string inputFile;                // stdin from here (empty: /dev/null)
    bool dropToAccount = false;           // start as uid/gid below (needs root)
    uid_t uid = 0;
    gid_t gid = 0;
};

// One running server process in a process group of its own. Stopping ends the whole group
// and every descendant (servers that put their per-connection children in new sessions
// included), and the process is also ended by the kernel when the thread that started it
// dies, so a crashed test leaves no server behind.
class PeerProcess {
public:
    PeerProcess() = default;
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // False with the reason in why when the process could not be started.
    bool Start(const ProcessPlan& plan, std::string& why);
    // True while the process has not ended; reaps it when it has.
    bool Alive();
    // Exit description once it has ended ("exit 1", "signal 9").
    std::string ExitDescription() const { return exitDescription_; }
    // Ends the process and its descendants: SIGTERM, then SIGKILL after the grace period.
    void Stop(std::chrono::milliseconds grace = std::chrono::milliseconds(500));
    pid_t pid() const { return pid_; }

private:
    void Reap(int status);

    pid_t pid_ = -1;
    bool ended_ = true;
    std::string exitDescription_;
};

// Runs a command to completion (for openssl and ssh-keygen), its output into outputFile.
// True when it exited with status 0.
bool RunCommand(const std::vector<std::string>& argv, const std::string& outputFile,
                std::chrono::milliseconds timeout = std::chrono::seconds(60));

// Runs a command to completion and returns its exit status (-1 when it could not start or
// ran past the timeout) with its standard output and error in output. For the smoke tests'
// use of curl, sftp and ssh.
struct CommandResult {
    int status = -1;
    std::string output;
    bool ok() const { return status == 0; }
};
CommandResult RunAndCapture(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {},
                            std::chrono::milliseconds timeout = std::chrono::seconds(30),
                            const std::string& input = {});

} // namespace testsupport
