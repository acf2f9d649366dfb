/*
 * Brings up an X server and a window manager as child processes and runs xdotool against them. The
 * order in Start is fixed: the server must report its display number before DISPLAY can be set,
 * and openbox and xdotool both need that variable. A step that fails after the server has started
 * also stops what is already running. XdoTool shares nothing with the class but DISPLAY.
 */
#include "XDisplay.h"

#include "PeerServer.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

#include <unistd.h>

namespace desktoptest {
namespace {

bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// The display number Xvfb wrote to its standard output (-displayfd 1).
std::string DisplayNumberIn(const std::string& log)
{
    // The log is read afresh on each call, and a file that is missing or still empty means "not
    // yet". Only a line made up entirely of digits counts: "99" is taken, "display 99" is not.
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos)
            return line;
    return {};
}

} // namespace

XDisplay::~XDisplay() { Stop(); }

bool XDisplay::Start(const std::string& folder)
{
    for (const char* tool : {"/usr/bin/Xvfb", "/usr/bin/openbox", "/usr/bin/xdotool"})
        if (::access(tool, X_OK) != 0) {
            why_ = std::string(tool) + " is not installed (scripts/install-deps installs it)";
            return false;
        }
    const std::string serverLog = folder + "/xvfb.log";
    testsupport::ProcessPlan server;
    server.argv = {"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"};
    server.outputFile = serverLog;
    if (!server_.Start(server, why_))
        return false;
    std::string number;
    // A server that dies ends the wait early, so the number is checked again afterwards to tell
    // the two outcomes apart.
    if (!WaitFor([&] { return !(number = DisplayNumberIn(serverLog)).empty() || !server_.Alive(); },
                 std::chrono::seconds(30)) ||
        number.empty()) {
        std::string log;
        testsupport::ReadWholeFile(serverLog, log);
        why_ = "Xvfb did not start: " + log;
        Stop();
        return false;
    }
    name_ = ":" + number;
    // Set in this process too, because XdoTool and the test's own Qt windows read it from there.
    setenv("DISPLAY", name_.c_str(), 1);
    testsupport::ProcessPlan manager;
    manager.argv = {"/usr/bin/openbox", "--sm-disable"};
    manager.environment = {"DISPLAY=" + name_};
    manager.outputFile = folder + "/openbox.log";
    if (!windowManager_.Start(manager, why_)) {
        Stop();
        return false;
    }
    // The window manager is there once it names the current desktop.
    if (!WaitFor([] { return XdoTool({"get_desktop"}); }, std::chrono::seconds(30))) {
        why_ = "openbox did not take the display";
        Stop();
        return false;
    }
    return true;
}

void XDisplay::Stop()
{
    // The window manager is a client of the server, so it goes first. The destructor calls this
    // again after an explicit Stop, so stopping twice must do no harm.
    windowManager_.Stop();
    server_.Stop();
}

bool XdoTool(const std::vector<std::string>& arguments, std::string* output)
{
    std::vector<std::string> argv{"/usr/bin/xdotool"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // getenv gives null for an unset variable, which must not be made into a std::string.
    const char* display = std::getenv("DISPLAY");
    const testsupport::CommandResult result = testsupport::RunAndCapture(
        argv, {std::string("DISPLAY=") + (display ? display : "")}, std::chrono::seconds(30));
    if (output)
        *output = result.output;
    if (std::getenv("MOROVANTA_DESKTOP_TRACE")) {
        std::string line = "xdotool";
        for (const std::string& argument : arguments)
            line += " " + argument;
        std::fprintf(stderr, "%s -> %d %s\n", line.c_str(), result.status, result.output.c_str());
    }
    return result.ok();
}

} // namespace desktoptest
