/*
 * Runs a private sshd that serves SFTP to the tests. Prepare makes the host and user keys, the
 * authorized_keys file and the link the daemon is started through; Configure then turns these and
 * the options into an sshd_config and a command line, so it depends on Prepare having run. Both
 * return false with a reason in why when a step they check fails. The public key accessors read
 * the .pub files at each call, so after SwapHostKey they give the new host key.
 */
#include "SshdServer.h"

#include "PeerAccount.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

namespace testsupport {
namespace {

// sshd names its PAM service after the name it was started by, so a link of this name
// makes it use the test account's service (password only, no login shell demanded).
constexpr const char* kPamServiceName = "morovanta-peer";
constexpr const char* kSshd = "/usr/sbin/sshd";

// Without a newline, find gives npos and the whole text comes back.
std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

} // namespace

SshdServer::SshdServer(Options options) : PeerServer("sshd", options.family), options_(std::move(options)) {}

bool SshdServer::MakeKey(const std::string& path, const std::string& type, std::string& why)
{
    // ssh-keygen asks before it overwrites a file, which would stall an unattended run, so an old
    // pair is removed first. SwapHostKey depends on this, as it makes a key at a path already in
    // use. Removing a file that does not exist is no error.
    std::filesystem::remove(path);
    std::filesystem::remove(path + ".pub");
    const std::string output = folder() + "/ssh-keygen.log";
    if (!RunCommand({"/usr/bin/ssh-keygen", "-q", "-t", type, "-N", "", "-C", "morovanta-test", "-f", path}, output)) {
        std::string said;
        ReadWholeFile(output, said);
        why = "ssh-keygen could not make a " + type + " key: " + said;
        return false;
    }
    // Both halves of either pair go through here; for the user key, Prepare afterwards sets the
    // private file's owner to the tests' user.
    GiveToServer(path);
    GiveToServer(path + ".pub");
    return true;
}

bool SshdServer::Prepare(std::string& why)
{
    if (access(kSshd, X_OK) != 0) {
        why = std::string(kSshd) + " is not installed (run scripts/install-deps)";
        return false;
    }
    // The scripted server is started through the account's login shell, which the test
    // account lacks: that server runs as the tests' own user (public-key logins only).
    if (!options_.useScriptedSftp)
        RunUnprivileged();
    else if (geteuid() == 0)
        mkdir("/run/sshd", 0755); // sshd running as root confines its unprivileged part there
    if (dropsToAccount()) {
        user_ = TestAccount().name;
        password_ = TestAccount().password;
    } else {
        const passwd* self = getpwuid(getuid());
        user_ = self != nullptr ? self->pw_name : "";
        // The empty password is also what makes checksPasswords() return false.
        password_.clear(); // unknown: only public-key logins work
    }
    hostKeyFile_ = folder() + "/host_key";
    userKeyFile_ = folder() + "/user_key";
    // The user key is ed25519 whatever hostKeyType says. If the host key fails, the user key is
    // not tried, so why keeps the first failure.
    if (!MakeKey(hostKeyFile_, options_.hostKeyType, why) || !MakeKey(userKeyFile_, "ed25519", why)) {
        return false;
    }
    // The user key is the test's: the client runs as the tests' user and insists the key is
    // private to it.
    if (chown(userKeyFile_.c_str(), getuid(), getgid()) != 0) {
        why = "cannot hand the user key to the tests' user";
        return false;
    }
    std::string publicKey;
    ReadWholeFile(userKeyFile_ + ".pub", publicKey);
    const std::string authorized = folder() + "/authorized_keys";
    if (!WriteWholeFile(authorized, publicKey)) {
        why = "cannot write " + authorized;
        return false;
    }
    const std::string link = folder() + "/" + kPamServiceName;
    std::error_code ignored;
    // create_symlink does not replace an existing name, so any link already there has to go first.
    std::filesystem::remove(link, ignored);
    std::filesystem::create_symlink(kSshd, link, ignored);
    return true;
}

bool SshdServer::Configure(ProcessPlan& plan, std::string& why)
{
    const auto yesNo = [](bool value) { return value ? "yes" : "no"; };
    std::string config;
    config += "ListenAddress " + hostForUrl() + ":" + std::to_string(port()) + "\n";
    // StrictModes no keeps sshd from rejecting authorized_keys because of the owner or mode of the
    // file or the folders above it. prohibit-password lets root in by key, which the scripted
    // server needs when the tests run as root.
    config += "HostKey " + hostKeyFile_ +
              "\n"
              "PidFile none\n"
              "UsePAM yes\n"
              "StrictModes no\n"
              "UseDNS no\n"
              "PrintMotd no\n"
              "PermitRootLogin " +
              std::string(options_.useScriptedSftp ? "prohibit-password" : "no") +
              "\n"
              "LogLevel VERBOSE\n"
              "AuthorizedKeysFile " +
              folder() +
              "/authorized_keys\n"
              "AllowUsers " +
              user() +
              "\n"
              "";
    if (options_.useScriptedSftp) {
        // The options are joined with single spaces into one command line that a shell splits
        // again, so an option holding a space arrives as two arguments unless it carries its own
        // quotes.
        std::string command = "/usr/bin/python3 " + std::string(MOROVANTA_SOURCE_DIR) +
                              "/tests/support/scripted_sftp_server.py" + " --root " + root();
        for (const std::string& option : options_.scriptedSftp)
            command += " " + option;
        config += "Subsystem sftp " + command + "\n";
    } else {
        // ForceCommand replaces whatever the client asks to run, so a shell request gets SFTP as
        // well; -d sets the folder the session starts in.
        config += "Subsystem sftp internal-sftp\nForceCommand internal-sftp -d " + root() + "\n";
    }
    config += std::string("PasswordAuthentication ") + yesNo(options_.passwordLogin) + "\n";
    config += std::string("PubkeyAuthentication ") + yesNo(options_.publicKeyLogin) + "\n";
    config += std::string("KbdInteractiveAuthentication ") + yesNo(options_.keyboardInteractiveLogin) + "\n";
    // For a keyword with a single value sshd keeps the first one it reads, so a line here can add
    // a setting but not override one written above.
    for (const std::string& line : options_.extraConfig) {
        config += line + "\n";
    }
    const std::string configFile = folder() + "/sshd_config";
    if (!WriteWholeFile(configFile, config)) {
        why = "cannot write " + configFile;
        return false;
    }
    // -D keeps sshd in the foreground, so the started process is the daemon itself, and -e sends
    // its log to stderr.
    plan.argv = {folder() + "/" + kPamServiceName, "-D", "-e", "-f", configFile};
    return true;
}

std::string SshdServer::userPublicKey() const
{
    std::string key;
    ReadWholeFile(userKeyFile_ + ".pub", key);
    return FirstLine(key);
}

std::string SshdServer::hostPublicKey() const
{
    std::string key;
    ReadWholeFile(hostKeyFile_ + ".pub", key);
    return FirstLine(key);
}

std::string SshdServer::hostKeyFingerprint() const
{
    const CommandResult result =
        RunAndCapture({"/usr/bin/ssh-keygen", "-l", "-E", "sha256", "-f", hostKeyFile_ + ".pub"});
    // "256 SHA256:xxxx comment (ED25519)"
    const std::string line = FirstLine(result.output);
    // For "256 SHA256:xxxx comment (ED25519)" start is 3 and end is 15, so the 11 characters from
    // index 4 are returned: "SHA256:xxxx". Output without a space gives an empty string.
    const size_t start = line.find(' ');
    const size_t end = line.find(' ', start + 1);
    return start == std::string::npos ? std::string() : line.substr(start + 1, end - start - 1);
}

std::string SshdServer::knownHostsLine() const
{
    // In "ssh-ed25519 AAAA comment" the spaces are at 11 and 16, so the first 16 characters are
    // kept; a key without a comment is kept whole. The "[host]:port" form is the one known_hosts
    // uses for ports other than 22.
    const std::string key = hostPublicKey();
    // Type and key only, without the comment.
    const size_t second = key.find(' ', key.find(' ') + 1);
    return "[" + host() + "]:" + std::to_string(port()) + " " + key.substr(0, second);
}

// sshd loads its host key when it starts, so the pair is replaced between Stop and Start. If no
// new key can be made, the server stays stopped.
bool SshdServer::SwapHostKey()
{
    std::string why;
    Stop();
    if (!MakeKey(hostKeyFile_, options_.hostKeyType, why)) {
        return false;
    }
    return Start();
}

} // namespace testsupport
