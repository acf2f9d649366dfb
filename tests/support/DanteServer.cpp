/*
 * Writes the danted.conf for one danted process and the command line that runs it. Prepare comes
 * first: it checks the program, takes over the login and records whether the tests run as root,
 * and Configure then builds its text from that state and from options_.
 */
#include "DanteServer.h"

#include "PeerAccount.h"

#include <unistd.h>

namespace testsupport {
namespace {

constexpr const char* kDanted = "/usr/sbin/danted";
const char* const kLoopbacks[] = {"127.0.0.0/8", "::1/128"};

} // namespace

DanteServer::DanteServer(Options options) : PeerServer("danted", options.family), options_(std::move(options)) {}

bool DanteServer::Prepare(std::string& why)
{
    if (access(kDanted, X_OK) != 0) {
        why = std::string(kDanted) + " is not installed (run scripts/install-deps)";
        return false;
    }
    if (options_.requireLogin) {
        if (!RequireRootAndAccount(why)) {
            return false;
        }
        user_ = TestAccount().name;
        password_ = TestAccount().password;
    }
    asRoot_ = RunningAsRoot();
    return true;
}

bool DanteServer::Configure(ProcessPlan& plan, std::string& why)
{
    std::string config = "logoutput: stderr\n"
                         "internal: " +
                         host() + " port = " + std::to_string(port()) +
                         "\n"
                         "external: 127.0.0.1\n"
                         "external: ::1\n"
                         "clientmethod: none\n";
    config += options_.requireLogin ? "socksmethod: username\n" : "socksmethod: none\n";
    // Only a process started as root can switch users, so the user lines are left out otherwise.
    if (asRoot_) {
        config += "user.privileged: root\nuser.unprivileged: nobody\n";
    }
    for (const char* from : kLoopbacks) {
        config += std::string("client pass { from: ") + from + " to: 0/0 log: error }\n";
    }
    for (const char* from : kLoopbacks) {
        for (const char* to : kLoopbacks) {
            config += std::string("socks pass { from: ") + from + " to: " + to + " log: connect error }\n";
        }
    }
    // Dante applies the first rule that matches, so this catch-all has to follow the passes. The
    // extra lines come after it, so a socks rule among them is considered last.
    config += "socks block { from: 0/0 to: 0/0 log: connect error }\n";
    for (const std::string& line : options_.extraConfig) {
        config += line + "\n";
    }
    const std::string configFile = folder() + "/danted.conf";
    if (!WriteWholeFile(configFile, config)) {
        why = "cannot write " + configFile;
        return false;
    }
    plan.argv = {kDanted, "-f", configFile, "-p", folder() + "/danted.pid"};
    return true;
}

} // namespace testsupport
