/*
 * Runs tinyproxy as a test peer. Prepare writes the host filter, chooses the login and registers
 * the log file; Configure writes a tinyproxy.conf that refers to all of these and sets the command
 * line. Prepare therefore has to run first, and the file names in folder() must stay the same in
 * both.
 */
#include "TinyproxyServer.h"

#include <unistd.h>

namespace testsupport {
namespace {

constexpr const char* kTinyproxy = "/usr/bin/tinyproxy";

} // namespace

TinyproxyServer::TinyproxyServer(Options options)
    : PeerServer("tinyproxy", options.family), options_(std::move(options))
{}

bool TinyproxyServer::Prepare(std::string& why)
{
    if (access(kTinyproxy, X_OK) != 0) {
        why = std::string(kTinyproxy) + " is not installed (run scripts/install-deps)";
        return false;
    }
    RunUnprivileged();
    if (options_.requireLogin) {
        user_ = "tester";
        // The password is drawn anew at each Prepare, so a test has to ask the object for it.
        password_ = RandomText(16);
    }
    // Only tunnels to the loopback addresses; everything else is refused.
    if (!WriteWholeFile(folder() + "/allowed-hosts", "^127\\.0\\.0\\.1$\n^::1$\n^\\[::1\\]$\n^localhost$\n")) {
        why = "cannot write the host filter";
        return false;
    }
    AddLogFile(folder() + "/tinyproxy.log");
    return true;
}

bool TinyproxyServer::Configure(ProcessPlan& plan, std::string& why)
{
    std::string config = "Port " + std::to_string(port()) +
                         "\n"
                         "Listen " +
                         host() +
                         "\n"
                         "Timeout 60\n"
                         "LogFile \"" +
                         folder() +
                         "/tinyproxy.log\"\n"
                         "LogLevel Info\n"
                         "PidFile \"" +
                         folder() +
                         "/tinyproxy.pid\"\n"
                         "MaxClients 50\n"
                         "Allow 127.0.0.1\n"
                         "Allow ::1\n"
                         "DisableViaHeader Yes\n"
                         "Filter \"" +
                         folder() +
                         "/allowed-hosts\"\n"
                         "FilterDefaultDeny Yes\n"
                         "FilterExtended Yes\n";
    if (options_.requireLogin) {
        config += "BasicAuth " + user() + " " + password() + "\n";
    }
    for (const std::string& line : options_.extraConfig) {
        config += line + "\n";
    }
    const std::string configFile = folder() + "/tinyproxy.conf";
    if (!WriteWholeFile(configFile, config)) {
        why = "cannot write " + configFile;
        return false;
    }
    // -d keeps tinyproxy in the foreground, so the started process is the proxy itself.
    plan.argv = {kTinyproxy, "-d", "-c", configFile};
    return true;
}

} // namespace testsupport
