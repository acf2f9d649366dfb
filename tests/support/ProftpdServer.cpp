/*
 * Writes a virtual user and a complete configuration into the fixture's folder, then runs a small
 * Python listener that hands each accepted connection to a new proftpd process. The client's
 * socket becomes descriptors 0 and 1 of that process, which is where a server in inetd mode
 * expects it. Prepare() makes the login and records in asRoot_ whether sessions can switch to the
 * test account; Configure() depends on both and writes the configuration again for the port of
 * each launch. Subclasses extend the result through RoleConfig() and LocksSessions().
 */
#include "ProftpdServer.h"

#include "PeerAccount.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace testsupport {
namespace {

std::string ProftpdBinary() { return PeersDir() + "/root/usr/sbin/proftpd"; }

std::string ModuleFolder() { return PeersDir() + "/root/usr/lib/proftpd"; }

// proftpd's own listener pauses for 0.2 s and more whenever a session ends (it sleeps after
// every interrupted wait), so back-to-back connections would each wait. This listener starts
// one proftpd per connection instead, in its inetd mode.
constexpr const char* kListener = R"PY(import os, signal, socket, sys
host, port, program, config = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
signal.signal(signal.SIGCHLD, signal.SIG_IGN)  # sessions are reaped by the kernel
listener = socket.socket(socket.AF_INET6 if ":" in host else socket.AF_INET)
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind((host, port))
listener.listen(32)
while True:
    connection, _ = listener.accept()
    if os.fork() == 0:
        listener.close()
        signal.signal(signal.SIGCHLD, signal.SIG_DFL)
        os.dup2(connection.fileno(), 0)
        os.dup2(connection.fileno(), 1)
        connection.close()
        os.execv(program, [program, "--nodaemon", "--config", config])
    connection.close()
)PY";

// Falls back to the number as text when the gid has no entry in the group database, so the Group
// line is never left empty.
std::string GroupName(gid_t gid)
{
    const group* entry = getgrgid(gid);
    return entry != nullptr ? entry->gr_name : std::to_string(gid);
}

} // namespace

ProftpdServer::ProftpdServer(Options options) : ProftpdServer("proftpd", std::move(options)) {}

// The base is built before options_, so options.family is read while options is still intact, and
// the move comes after it.
ProftpdServer::ProftpdServer(std::string name, Options options)
    : PeerServer(std::move(name), options.family), options_(std::move(options))
{}

bool ProftpdServer::Prepare(std::string& why)
{
    if (access(ProftpdBinary().c_str(), X_OK) != 0) {
        why = ProftpdBinary() + " is not unpacked (run scripts/install-deps)";
        return false;
    }
    // The reason is dropped because running without root is a supported mode here, not a failure.
    // The result selects the uid and gid for the user file and, later, the branch in Configure().
    std::string ignored;
    asRoot_ = RequireRootAndAccount(ignored);
    const uid_t uid = asRoot_ ? TestAccount().uid : getuid();
    const gid_t gid = asRoot_ ? TestAccount().gid : getgid();
    user_ = "tester";
    password_ = RandomText(16);
    // Makes a salted SHA-512 crypt hash, since the user file holds hashes and not plain passwords.
    // The plain text stays in password_ for the test to log in with.
    const CommandResult hash = RunAndCapture({"/usr/bin/openssl", "passwd", "-6", password_});
    if (!hash.ok()) {
        why = "openssl could not hash the password: " + hash.output;
        return false;
    }
    // Cuts the hash at the first newline, which would otherwise split the user's record over two
    // lines. With uid and gid 1001 the record reads tester:HASH:1001:1001::ROOT:/bin/false, where
    // the empty field is the comment and ROOT, the home folder, is root().
    const std::string crypted = hash.output.substr(0, hash.output.find('\n'));
    // proftpd refuses user files that others can read.
    if (!WriteWholeFile(folder() + "/passwd",
                        user_ + ":" + crypted + ":" + std::to_string(uid) + ":" + std::to_string(gid) + "::" + root() +
                            ":/bin/false\n",
                        0600) ||
        !WriteWholeFile(folder() + "/group", "testers:x:" + std::to_string(gid) + ":" + user_ + "\n", 0600)) {
        why = "cannot write the user files";
        return false;
    }
    AddLogFile(folder() + "/proftpd.log");
    AddLogFile(folder() + "/commands.log");
    if (options_.tls != Tls::None) {
        AddLogFile(folder() + "/tls.log");
        return MakeCertificate(why);
    }
    return true;
}

bool ProftpdServer::Configure(ProcessPlan& plan, std::string& why)
{
    const bool v6 = host().find(':') != std::string::npos;
    std::string config = "ServerName \"Morovanta test peer\"\n"
                         "ServerType inetd\n"
                         "DefaultServer on\n"
                         "Port " +
                         std::to_string(port()) +
                         "\n"
                         "DefaultAddress " +
                         host() +
                         "\n"
                         "SocketBindTight on\n" +
                         std::string(v6 ? "UseIPv6 on\n" : "UseIPv6 off\n") + "PidFile " + folder() +
                         "/proftpd.pid\n"
                         "ScoreboardFile " +
                         folder() +
                         "/proftpd.scoreboard\n"
                         "DelayTable none\n"
                         "WtmpLog off\n"
                         "UseFtpUsers off\n"
                         "UseReverseDNS off\n"
                         "AuthOrder mod_auth_file.c\n"
                         "AuthUserFile " +
                         folder() +
                         "/passwd\n"
                         "AuthGroupFile " +
                         folder() +
                         "/group\n"
                         "RequireValidShell off\n"
                         "SystemLog " +
                         folder() +
                         "/proftpd.log\n"
                         "TransferLog none\n"
                         "LogFormat commands \"%{iso8601} %m %J -> %s %S\"\n"
                         "ExtendedLog " +
                         folder() +
                         "/commands.log ALL commands\n"
                         "AllowStoreRestart on\n"
                         "AllowRetrieveRestart on\n"
                         "Umask 022\n"
                         "ModulePath " +
                         ModuleFolder() +
                         "\n"
                         "<Directory />\n  AllowOverwrite on\n</Directory>\n";
    // Started as root, proftpd needs a User and Group to switch to. They name the same account
    // whose ids Prepare() put into the user file.
    if (asRoot_) {
        config += "User " + TestAccount().name + "\nGroup " + GroupName(TestAccount().gid) + "\n";
        if (LocksSessions()) {
            // "~" is the home folder from the user file, that is root(), so the client sees root()
            // as "/".
            config += "DefaultRoot ~\n";
        }
    } else {
        // Unprivileged, it must be told to stay the user it is.
        const passwd* self = getpwuid(getuid());
        config +=
            "User " + std::string(self != nullptr ? self->pw_name : "nobody") + "\nGroup " + GroupName(getgid()) + "\n";
    }
    if (options_.deflate) {
        config += "LoadModule mod_deflate.c\n"
                  "<IfModule mod_deflate.c>\n  DeflateEngine on\n  DeflateLog " +
                  folder() + "/deflate.log\n</IfModule>\n";
    }
    if (options_.identLookups) {
        config += "LoadModule mod_ident.c\n"
                  "<IfModule mod_ident.c>\n  IdentLookups on\n</IfModule>\n";
    }
    // TLSRequired on covers both the control and the data connections, so a client that stays in
    // plain text cannot log in or transfer files.
    if (options_.tls != Tls::None) {
        config += "LoadModule mod_tls.c\n"
                  "<IfModule mod_tls.c>\n"
                  "  TLSEngine on\n"
                  "  TLSLog " +
                  folder() +
                  "/tls.log\n"
                  "  TLSProtocol TLSv1.2 TLSv1.3\n"
                  "  TLSECCertificateFile " +
                  certificateFile() +
                  "\n"
                  "  TLSECCertificateKeyFile " +
                  keyFile() +
                  "\n"
                  "  TLSVerifyClient off\n"
                  "  TLSRequired on\n"
                  "  TLSRenegotiate none\n";
        // Explicit and implicit TLS share the whole block except this option, which makes the
        // session start with the handshake instead of waiting for AUTH TLS.
        if (options_.tls == Tls::Implicit) {
            config += "  TLSOptions UseImplicitSSL\n";
        }
        config += "</IfModule>\n";
    }
    // The role's lines come before the test's own, and both follow the module blocks above, so
    // extraConfig can use directives of modules loaded there.
    config += RoleConfig();
    for (const std::string& line : options_.extraConfig) {
        config += line + "\n";
    }
    const std::string configFile = folder() + "/proftpd.conf";
    if (!WriteWholeFile(configFile, config)) {
        why = "cannot write " + configFile;
        return false;
    }
    // Sessions start only when a client connects, so the configuration is checked now.
    const std::string check = folder() + "/configtest.log";
    // Without this check the listener would still accept connections, and Start() could succeed
    // although every session then died on the bad configuration. What proftpd prints goes to the
    // check file and from there into why.
    if (!RunCommand({ProftpdBinary(), "--configtest", "--config", configFile}, check)) {
        std::string said;
        ReadWholeFile(check, said);
        why = "proftpd refuses its configuration: " + said;
        return false;
    }
    const std::string listener = folder() + "/listener.py";
    if (!WriteWholeFile(listener, kListener)) {
        why = "cannot write " + listener;
        return false;
    }
    // The order after the script name must match sys.argv[1] to sys.argv[4] in kListener: host,
    // port, program, configuration file.
    plan.argv = {"/usr/bin/python3", listener, host(), std::to_string(port()), ProftpdBinary(), configFile};
    return true;
}

} // namespace testsupport
