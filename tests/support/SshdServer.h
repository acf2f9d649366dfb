#pragma once

#include "PeerServer.h"

namespace testsupport {

// OpenSSH's sshd serving SFTP only (internal-sftp), with password, public-key and
// keyboard-interactive logins of the test account (PeerAccount.h). It runs unprivileged, as
// that account, and checks the password through the account's own PAM service; so password
// and keyboard-interactive logins need the tests to run as root (public-key logins work
// for any user). There is no chroot: an SFTP session starts in root(), and absolute paths
// are the machine's.
class SshdServer : public PeerServer {
public:
    struct Options {
        Loopback family = Loopback::V4;
        bool passwordLogin = true;
        bool publicKeyLogin = true;
        bool keyboardInteractiveLogin = true;
        std::string hostKeyType = "ed25519";       // ssh-keygen -t: ed25519, ecdsa, rsa
        std::vector<std::string> extraConfig = {}; // further sshd_config lines
        // With useScriptedSftp the scripted SFTP server (scripted_sftp_server.py) serves
        // SFTP in place of internal-sftp, started in root() with these options. It needs a
        // login shell, so that server runs as the tests' own user: public-key logins only.
        std::vector<std::string> scriptedSftp = {};
        bool useScriptedSftp = false;
    };

    SshdServer() : SshdServer(Options{}) {}
    explicit SshdServer(Options options);

    // False when password and keyboard-interactive logins cannot succeed (the tests do not run
    // as root, so the server runs as the tests' user, whose password it does not know).
    bool checksPasswords() const { return !password().empty(); }
    // The user's key pair for public-key logins (private key in OpenSSH format, no passphrase).
    const std::string& userKeyFile() const { return userKeyFile_; }
    std::string userPublicKey() const;
    // The server's current public host key ("ssh-ed25519 AAAA... comment").
    std::string hostPublicKey() const;
    // Its SHA256 fingerprint as ssh-keygen prints it ("SHA256:...").
    std::string hostKeyFingerprint() const;
    // A known_hosts line for the current host key ("[127.0.0.1]:port ssh-ed25519 AAAA...").
    std::string knownHostsLine() const;
    // Replaces the host key with a new one and restarts the server on the same port: the
    // changed-host-key case. False with Why() set on failure.
    bool SwapHostKey();

protected:
    bool Prepare(std::string& why) override;
    bool Configure(ProcessPlan& plan, std::string& why) override;

private:
    bool MakeKey(const std::string& path, const std::string& type, std::string& why);

    Options options_;
    std::string hostKeyFile_;
    std::string userKeyFile_;
};

} // namespace testsupport
