/*
 * Runs two cooperating programs: pure-ftpd serves the files and asks pure-authd, over a Unix
 * socket, whether a login is good. Prepare() writes the script that pure-authd consults,
 * Configure() writes a launcher that starts both, and Ready() waits for both. socket_ ties the
 * three together, so it must be set before Configure() runs.
 */
#include "PureFtpdServer.h"

#include "PeerAccount.h"

#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {
namespace {

std::string Binary(const char* name) { return PeersDir() + "/root/usr/sbin/" + name; }

// A word for a single-quoted shell argument.
std::string Quoted(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text) {
        // A single quote cannot be escaped inside single quotes, so each one closes the text, adds
        // an escaped quote and opens it again: it's becomes 'it'\''s'.
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

} // namespace

PureFtpdServer::PureFtpdServer(Options options) : PeerServer("pure-ftpd", options.family), options_(std::move(options))
{}

bool PureFtpdServer::Prepare(std::string& why)
{
    if (access(Binary("pure-ftpd").c_str(), X_OK) != 0 || access(Binary("pure-authd").c_str(), X_OK) != 0) {
        why = Binary("pure-ftpd") + " is not unpacked (run scripts/install-deps)";
        return false;
    }
    if (options_.tls == Tls::Implicit) {
        why = "pure-ftpd has no implicit TLS";
        return false;
    }
    // There is no unprivileged fallback: without root the fixture reports why and does not start.
    if (!RequireRootAndAccount(why)) {
        return false;
    }
    user_ = "tester";
    password_ = RandomText(16);
    // pure-authd runs this for every login with the account and password in its environment;
    // "/./" at the end of the folder locks the session into it.
    const std::string script = "#!/bin/sh\n"
                               "if [ \"$AUTHD_ACCOUNT\" = " +
                               Quoted(user_) + " ] && [ \"$AUTHD_PASSWORD\" = " + Quoted(password_) +
                               " ]; then\n"
                               "  printf 'auth_ok:1\\nuid:" +
                               std::to_string(TestAccount().uid) + "\\ngid:" + std::to_string(TestAccount().gid) +
                               "\\ndir:%s/./\\nend\\n' " + Quoted(root()) +
                               "\n"
                               "else\n"
                               "  printf 'auth_ok:-1\\nend\\n'\n"
                               "fi\n";
    // The mode makes the script executable and keeps the password in it from other accounts. In
    // the script root() is an argument of printf and not part of its format, so a percent sign in
    // the path stays literal.
    if (!WriteWholeFile(folder() + "/check-login", script, 0700)) {
        why = "cannot write the login script";
        return false;
    }
    socket_ = folder() + "/authd.socket";
    AddLogFile(folder() + "/transfers.log");
    return options_.tls == Tls::None || MakeCertificate(why);
}

bool PureFtpdServer::Configure(ProcessPlan& plan, std::string& why)
{
    // A socket file left by an earlier launch would make Ready() see pure-authd as up before the
    // new one had created its own.
    unlink(socket_.c_str());
    std::string command = "exec 2>&1\n" + Quoted(Binary("pure-authd")) + " -s " + Quoted(socket_) + " -r " +
                          Quoted(folder() + "/check-login") + " &\n";
    // exec replaces the shell, so the process the fixture started becomes pure-ftpd itself, while
    // pure-authd keeps running beside it in the background.
    command += "exec " + Quoted(Binary("pure-ftpd")) + " -S " + Quoted(host() + "," + std::to_string(port())) + " -l " +
               Quoted("extauth:" + socket_) + " -E -A -H -f none -O " + Quoted("clf:" + folder() + "/transfers.log");
    if (options_.tls == Tls::Explicit) {
        command += std::string(" -Y ") + (options_.tlsDataRequired ? "3" : "2") + " -2 " +
                   Quoted(certificateFile() + "," + keyFile());
    }
    // Each argument is quoted on its own, so an option and its value must be two entries.
    for (const std::string& argument : options_.extraArguments) {
        command += " " + Quoted(argument);
    }
    const std::string launcher = folder() + "/start";
    if (!WriteWholeFile(launcher, "#!/bin/sh\n" + command + "\n", 0700)) {
        why = "cannot write " + launcher;
        return false;
    }
    plan.argv = {"/bin/sh", launcher};
    return true;
}

bool PureFtpdServer::Ready()
{
    struct stat info;
    // The port alone is not enough: pure-ftpd may accept a client before pure-authd can answer its
    // login.
    return stat(socket_.c_str(), &info) == 0 && PeerServer::Ready();
}

} // namespace testsupport
