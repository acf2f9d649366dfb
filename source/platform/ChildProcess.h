#pragma once

#include "platform/SharedEvent.h"
#include "platform/Types.h"

#include <memory>
#include <string>
#include <vector>

// Processes: starting a helper with exactly the descriptors it is given, and process
// handles that can be waited on together with events.
//
// A process handle is a pidfd. A watcher thread sets the handle's end event when the
// process ends, so a wait on "this event or the end of that process" is one
// WaitForEvents call, and a process that dies never leaves a waiter blocked.
namespace platform {

class ProcessHandle {
public:
    ProcessHandle();
    ~ProcessHandle();
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;

    // Takes over a pidfd (own or inherited). False when it is none.
    bool Adopt(int pidfd, bool isChild);

    int Descriptor() const { return pidfd_; }
    explicit operator bool() const { return pidfd_ >= 0; }
    // Set once the process has ended.
    const SharedEvent& EndEvent() const { return ended_; }
    bool HasEnded() const { return ended_.IsSet(); }
    // WAIT_OBJECT_0 once ended, else WAIT_TIMEOUT.
    DWORD Wait(DWORD milliseconds) const;
    // Kills the process; its exit code then reads as `exitCode`.
    bool Terminate(int exitCode);
    // The exit status of a child that has ended (a signal reads as 128 + its number, a
    // terminated process as the code given to Terminate); STILL_ACTIVE while it runs.
    bool GetExitCode(DWORD& exitCode);

private:
    void StopWatcher();

    int pidfd_ = -1;
    bool isChild_ = false;
    bool reaped_ = false;
    bool terminated_ = false;
    int terminateCode_ = 0;
    DWORD exitCode_ = STILL_ACTIVE;
    SharedEvent ended_;
    int wakeDescriptor_ = -1;
    struct Watcher;
    std::unique_ptr<Watcher> watcher_;
};

// Starts `program` with `arguments` (argv[0] included) in the caller's environment and
// folder. Of the caller's descriptors the child keeps exactly `inherited`, under the same
// numbers; its standard input, output and error read and write /dev/null; every other
// descriptor is closed at exec. False when it cannot be started (a missing program
// included).
bool StartChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                       const std::vector<int>& inherited, ProcessHandle& process);

// A new pidfd of the calling process (close-on-exec, as every descriptor here).
int OpenOwnProcessDescriptor();

} // namespace platform
