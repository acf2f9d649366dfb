/*
 * Starts programs with posix_spawnp, so a failed start is reported to the caller at once, and
 * leaves reaping the child to a detached thread. OpenDocument is the same path with xdg-open as
 * the program.
 */
#include "platform/DesktopLaunch.h"

#include <cerrno>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace platform {

namespace {

pid_t Spawn(const std::vector<std::string>& command, const std::string& folder)
{
    // The pointers borrow the strings of `command`, which outlive the spawn call; the list must
    // end in a null pointer.
    std::vector<char*> argv;
    for (const std::string& word : command)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    if (::posix_spawn_file_actions_init(&actions) != 0)
        return -1;
    pid_t pid = -1;
    // The folder change happens in the child, so the caller's own folder stays put.
    if (folder.empty() || ::posix_spawn_file_actions_addchdir_np(&actions, folder.c_str()) == 0) {
        if (::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;
    }
    ::posix_spawn_file_actions_destroy(&actions);
    return pid;
}

} // namespace

bool StartDetached(const std::vector<std::string>& command, const std::string& folder)
{
    if (command.empty() || command.front().empty())
        return false;
    const pid_t pid = Spawn(command, folder);
    if (pid <= 0)
        return false;
    // Nobody waits for the program; a thread of its own collects its end.
    std::thread([pid] {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

bool OpenDocument(const std::string& path) { return StartDetached({"xdg-open", path}); }

} // namespace platform
