/*
 * Starts a program in its own process group, watches it and ends it together with what it spawned;
 * two helpers build on this to run a command to its end. Start prepares the arguments, forks and
 * leaves the child's half to RunChild, which becomes the program or exits. Afterwards Alive polls
 * for the end and Stop forces it, and both record the outcome through Reap. pid_ stays set when
 * the process ends by itself and returns to -1 in Stop.
 */
#include "PeerProcess.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

extern char** environ;

namespace testsupport {
namespace {

// Everything the child needs is built before fork: after it only async-signal-safe calls
// are made (the test process has threads).
struct ExecArguments {
    // Owns the environment strings that envp points into. argv points straight into the plan, so
    // the plan has to outlive this object.
    std::vector<std::string> storage;
    std::vector<char*> argv;
    std::vector<char*> envp;
};

// Fills the two null-terminated arrays that execve expects. With PATH=/a in the plan, the
// inherited PATH entry is left out and PATH=/a is appended, so the program does not see the old
// value.
void BuildArguments(const ProcessPlan& plan, ExecArguments& out)
{
    for (const std::string& argument : plan.argv) {
        out.argv.push_back(const_cast<char*>(argument.c_str()));
    }
    out.argv.push_back(nullptr);
    std::set<std::string> overridden;
    for (const std::string& entry : plan.environment) {
        overridden.insert(entry.substr(0, entry.find('=')));
    }
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        if (overridden.count(text.substr(0, text.find('='))) == 0) {
            out.storage.push_back(text);
        }
    }
    for (const std::string& entry : plan.environment) {
        out.storage.push_back(entry);
    }
    // Pointers are taken only when storage is complete: growing the vector moves the strings, and
    // a short string keeps its text inside the object that moves.
    for (std::string& entry : out.storage) {
        out.envp.push_back(entry.data());
    }
    out.envp.push_back(nullptr);
}

[[noreturn]] void ChildFail(int outputFd, const char* what)
{
    const char* reason = strerror(errno);
    if (write(outputFd, what, strlen(what)) < 0 || write(outputFd, ": ", 2) < 0 ||
        write(outputFd, reason, strlen(reason)) < 0 || write(outputFd, "\n", 1) < 0) {
        // Nothing more can be reported.
    }
    // _exit skips the exit handlers and stdio buffers copied from the parent, which would
    // otherwise run or be written twice. 127 is also the shell's status for a command it cannot
    // find.
    _exit(127);
}

[[noreturn]] void RunChild(const ProcessPlan& plan, const ExecArguments& arguments, int outputFd, pid_t parent)
{
    setpgid(0, 0);
    // Opened before the chdir and the account change, so a relative path counts from the test's
    // folder and the account needs no right to read the file.
    const int nullFd = open(plan.inputFile.empty() ? "/dev/null" : plan.inputFile.c_str(), O_RDONLY);
    if (nullFd >= 0) {
        dup2(nullFd, 0);
    }
    dup2(outputFd, 1);
    dup2(outputFd, 2);
    // The output is already on 1 and 2, so the test's other descriptors can go. This closes
    // outputFd as well, which is why failures are reported to 2 from here on.
    close_range(3, ~0U, 0);
    // The signal mask survives fork and exec; a SIGTERM blocked in the calling thread would stay
    // blocked in the server and make Stop wait for its SIGKILL.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (!plan.workingFolder.empty() && chdir(plan.workingFolder.c_str()) != 0) {
        ChildFail(2, "chdir");
    }
    if (plan.dropToAccount) {
        // The user id goes last, because the groups can be changed only while the process still
        // has root's rights.
        if (setgroups(0, nullptr) != 0 || setgid(plan.gid) != 0 || setuid(plan.uid) != 0) {
            ChildFail(2, "dropping to the test account");
        }
    }
    // Set after the account change, which would clear it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before the prctl, no death signal will come; a different parent id shows
    // that this has happened.
    if (getppid() != parent) {
        _exit(126);
    }
    execve(arguments.argv[0], arguments.argv.data(), arguments.envp.data());
    ChildFail(2, arguments.argv[0]);
}

// Every process whose chain of parents leads to root, found through /proc.
std::vector<pid_t> Descendants(pid_t root)
{
    std::vector<std::pair<pid_t, pid_t>> parents; // (pid, parent)
    if (DIR* proc = opendir("/proc")) {
        while (dirent* entry = readdir(proc)) {
            // Names that are not numbers, such as "self", give 0 and are skipped.
            const pid_t pid = static_cast<pid_t>(atoi(entry->d_name));
            if (pid <= 0) {
                continue;
            }
            std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
            std::string line;
            std::getline(stat, line);
            // The program name stands in parentheses and may itself contain spaces or parentheses,
            // so the fields are read after the last one: "42 (a) b) S 7" gives state S and parent
            // 7.
            const size_t close = line.rfind(')');
            if (close == std::string::npos) {
                continue;
            }
            std::istringstream rest(line.substr(close + 1));
            char state = 0;
            pid_t parent = 0;
            rest >> state >> parent;
            parents.emplace_back(pid, parent);
        }
        closedir(proc);
    }
    // The list grows while it is walked, one generation after another. With the pairs (11,10),
    // (12,11) and (13,1), root 10 brings in 11, then 12, and leaves 13 out.
    std::vector<pid_t> found{root};
    for (size_t next = 0; next < found.size(); ++next) {
        for (const auto& [pid, parent] : parents) {
            if (parent == found[next]) {
                found.push_back(pid);
            }
        }
    }
    found.erase(found.begin());
    return found;
}

} // namespace

PeerProcess::~PeerProcess() { Stop(); }

bool PeerProcess::Start(const ProcessPlan& plan, std::string& why)
{
    // One object holds at most one process, so an earlier one is ended first; a failure further
    // down then leaves pid_ at -1.
    Stop();
    if (plan.argv.empty()) {
        why = "no program to start";
        return false;
    }
    if (access(plan.argv[0].c_str(), X_OK) != 0) {
        why = plan.argv[0] + " is not installed (run scripts/install-deps)";
        return false;
    }
    const int outputFd = open(plan.outputFile.empty() ? "/dev/null" : plan.outputFile.c_str(),
                              O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (outputFd < 0) {
        why = "cannot open " + plan.outputFile + ": " + strerror(errno);
        return false;
    }
    if (plan.dropToAccount && !plan.outputFile.empty() && fchown(outputFd, plan.uid, plan.gid) != 0) {
        // The file stays root's; the server still writes to the inherited descriptor.
    }
    ExecArguments arguments;
    BuildArguments(plan, arguments);
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0) {
        why = std::string("fork: ") + strerror(errno);
        close(outputFd);
        return false;
    }
    if (child == 0) {
        RunChild(plan, arguments, outputFd, parent);
    }
    close(outputFd);
    setpgid(child, child); // also from here, so a stop right away finds the group
    pid_ = child;
    ended_ = false;
    exitDescription_.clear();
    return true;
}

// RunToEnd turns the "exit " form back into a number, so the two have to change together.
void PeerProcess::Reap(int status)
{
    ended_ = true;
    if (WIFEXITED(status)) {
        exitDescription_ = "exit " + std::to_string(WEXITSTATUS(status));
    } else if (WIFSIGNALED(status)) {
        exitDescription_ = "signal " + std::to_string(WTERMSIG(status));
    }
}

bool PeerProcess::Alive()
{
    if (ended_) {
        return false;
    }
    int status = 0;
    // WNOHANG gives 0 while the process runs. The process id is returned once, when the zombie is
    // collected, so the status has to be kept then.
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
        Reap(status);
        return false;
    }
    return done == 0;
}

void PeerProcess::Stop(std::chrono::milliseconds grace)
{
    if (pid_ <= 0) {
        return;
    }
    // Gathered before anything is signalled: once the server has gone its children no
    // longer lead back to it.
    const std::vector<pid_t> descendants = Descendants(pid_);
    const pid_t group = pid_;
    // A negative id addresses the whole group. Descendants that moved to a group or session of
    // their own are out of its reach and get the signal one by one.
    kill(-group, SIGTERM);
    for (pid_t pid : descendants) {
        kill(pid, SIGTERM);
    }
    const auto deadline = std::chrono::steady_clock::now() + grace;
    // The wait ends as soon as the server does, so the grace period is an upper limit.
    while (Alive() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Sent even when the server ended in time, because children may have ignored the SIGTERM.
    kill(-group, SIGKILL);
    for (pid_t pid : descendants) {
        kill(pid, SIGKILL);
    }
    if (!ended_) {
        int status = 0;
        if (waitpid(pid_, &status, 0) == pid_) {
            Reap(status);
        }
    }
    pid_ = -1;
}

namespace {

// Returns -1 when the command could not start, ran too long or was ended by a signal. The first
// two reasons are added to the output file, where the caller finds them along with the command's
// own output.
int RunToEnd(const ProcessPlan& plan, std::chrono::milliseconds timeout)
{
    PeerProcess process;
    std::string why;
    if (!process.Start(plan, why)) {
        if (!plan.outputFile.empty()) {
            std::ofstream(plan.outputFile, std::ios::app) << why << "\n";
        }
        return -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (process.Alive()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            process.Stop(std::chrono::milliseconds(0));
            if (!plan.outputFile.empty()) {
                std::ofstream(plan.outputFile, std::ios::app) << "(stopped: ran past its time)\n";
            }
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const std::string ended = process.ExitDescription();
    // "exit 3" gives 3, while "signal 9" gives -1.
    return ended.rfind("exit ", 0) == 0 ? std::stoi(ended.substr(5)) : -1;
}

} // namespace

CommandResult RunAndCapture(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                            std::chrono::milliseconds timeout, const std::string& input)
{
    char pattern[] = "/tmp/morovanta-command-XXXXXX";
    // Creates the file and replaces the XXXXXX in pattern with the name it chose. Only the name is
    // used further, since Start opens the file again by its path.
    const int fd = mkstemp(pattern);
    CommandResult result;
    if (fd < 0) {
        result.output = "cannot make a temporary file";
        return result;
    }
    close(fd);
    ProcessPlan plan;
    plan.argv = argv;
    plan.environment = environment;
    plan.outputFile = pattern;
    const std::string inputFile = std::string(pattern) + ".input";
    if (!input.empty()) {
        std::ofstream(inputFile, std::ios::binary) << input;
        plan.inputFile = inputFile;
    }
    result.status = RunToEnd(plan, timeout);
    if (!input.empty()) {
        unlink(inputFile.c_str());
    }
    std::ifstream file(pattern, std::ios::binary);
    result.output.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    unlink(pattern);
    return result;
}

bool RunCommand(const std::vector<std::string>& argv, const std::string& outputFile, std::chrono::milliseconds timeout)
{
    ProcessPlan plan;
    plan.argv = argv;
    plan.outputFile = outputFile;
    return RunToEnd(plan, timeout) == 0;
}

} // namespace testsupport
