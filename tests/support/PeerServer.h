#pragma once

// Real servers for the interoperability tests, started by the test itself.
//
// LIFE OF A FIXTURE
// A fixture object owns a private temporary folder (configuration, certificates, keys, log)
// and, inside it, root(): the folder the server serves, where a test puts the files it
// downloads and finds the files it uploads. Start() picks a free high port on the loopback
// address, writes the configuration, starts the server in a process group of its own and
// polls until it accepts connections (no fixed sleeps), so a start takes a few tens of
// milliseconds. The destructor ends the server and every process it spawned, also when the
// test failed or threw; a test that failed gets the server's log printed. Servers listen on
// 127.0.0.1 or ::1 only.
//
// THE SKIP RULE
// A server that is not installed or cannot start makes Start() return false with Why() set.
// Use MOROVANTA_START_PEER(server) in a test (or in SetUp): it skips the test with the reason
// and the log, except under CI (testsupport::RunningInCi()), where every server must be
// there and the test fails instead.
//
// USE
//   testsupport::VsftpdServer server({.tls = testsupport::Tls::Explicit});
//   MOROVANTA_START_PEER(server);
//   ASSERT_TRUE(server.PutFile("dir/a.txt", "content"));
//   ... connect to server.host():server.port() as server.user() / server.password(),
//   trust server.certificate(), then check server.ReadFile("dir/upload.txt", ...) ...
// Peers.h includes every fixture and the scripted FTP peer.
//
// ACCOUNTS
// Servers that check logins against the system (vsftpd, sshd, danted) log in the throw-away
// account of PeerAccount.h and so need the tests to run as root; the others have users of
// their own with fresh random passwords. Servers that can run unprivileged do so: as the
// test account when the tests run as root, else as the user running the tests.

#include "PeerProcess.h"
#include "TempFolder.h"
#include "TestPaths.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace testsupport {

enum class Tls {
    None,     // plain FTP
    Explicit, // AUTH TLS on the ordinary control connection
    Implicit, // TLS from the first byte
};

// A loopback address of either family.
enum class Loopback { V4, V6 };

// "127.0.0.1" or "::1".
std::string LoopbackAddress(Loopback family);

// A TCP port that nothing listens on at the moment, from a range below the kernel's
// ephemeral ports (so it does not meet the client ends of connections), chosen at random so
// that parallel test processes rarely pick the same one; servers that lose the race are
// started again on another port.
int FreePort(Loopback family);

// True once something accepts TCP connections on host:port.
bool Accepts(const std::string& host, int port);

// Reads a whole file; false when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string& content);
// Writes a whole file with the given mode; false on failure.
bool WriteWholeFile(const std::string& path, const std::string& content, int mode = 0644);

// A random text of letters and digits, for throw-away passwords.
std::string RandomText(size_t length);

class PeerServer {
public:
    virtual ~PeerServer();
    PeerServer(const PeerServer&) = delete;
    PeerServer& operator=(const PeerServer&) = delete;

    // Starts the server and waits until it accepts connections. False with Why() set when it
    // is not installed or did not come up; log() then holds what it said.
    bool Start();
    // Ends the server and everything it spawned. Start() may be called again afterwards and
    // keeps the same port when it is still free (the destructor also stops).
    void Stop();
    bool Running();

    const std::string& Why() const { return why_; }
    // Everything the server logged so far: its standard output and error and its log files.
    std::string log() const;

    const std::string& host() const { return host_; }
    int port() const { return port_; }
    const std::string& user() const { return user_; }
    const std::string& password() const { return password_; }
    // The folder the server serves; "/" on the server is this folder (for SFTP: the login's
    // start folder).
    const std::string& root() const { return root_; }
    // The fixture's private folder: configuration, keys, certificates and logs.
    const std::string& folder() const { return folder_.path(); }
    // The host as it is written in a URL ("[::1]" for IPv6).
    std::string hostForUrl() const;
    // scheme://host:port/ (no credentials).
    std::string Url(const std::string& scheme) const;
    // Milliseconds the last successful Start() took.
    long startMilliseconds() const { return startMilliseconds_; }

    // Files under root(), owned by the account the server works as, so that it may also
    // overwrite, rename or delete them. Relative paths; parent folders are made.
    bool PutFile(const std::string& relative, const std::string& content) const;
    bool MakeFolder(const std::string& relative) const;
    bool ReadFile(const std::string& relative, std::string& content) const;
    bool Exists(const std::string& relative) const;

protected:
    PeerServer(std::string name, Loopback family);

    // Once before the first launch: certificates, keys, users. False with why set.
    virtual bool Prepare(std::string& why);
    // For every launch, with port() already chosen: write the configuration and say how to
    // start the server.
    virtual bool Configure(ProcessPlan& plan, std::string& why) = 0;
    // True once the started server is usable; the default checks that port() accepts.
    virtual bool Ready();

    // The account the server process runs as and that owns root() (drops from root to the
    // test account when the tests run as root and the server can run unprivileged).
    void RunUnprivileged();
    // The server starts as root and logs in the test account itself; needs root.
    bool RequireRootAndAccount(std::string& why);
    // Files added to log().
    void AddLogFile(const std::string& path) { logFiles_.push_back(path); }
    // A fresh self-signed certificate and key for localhost, 127.0.0.1 and ::1 in folder().
    bool MakeCertificate(std::string& why);
    const std::string& certificateFile() const { return certificateFile_; }
    const std::string& keyFile() const { return keyFile_; }
    // Hands a file in folder() to the account the server runs as (keys must be its own).
    void GiveToServer(const std::string& path) const;
    const std::string& name() const { return name_; }
    bool dropsToAccount() const { return dropToAccount_; }

    std::string user_;
    std::string password_;

private:
    bool Launch(std::string& why);
    void Own(const std::string& path) const;

    std::string name_;
    Loopback family_;
    TempFolder folder_;
    std::string host_;
    int port_ = 0;
    std::string root_;
    std::string outputFile_;
    std::vector<std::string> logFiles_;
    std::string certificateFile_;
    std::string keyFile_;
    bool prepared_ = false;
    bool dropToAccount_ = false;
    uid_t ownerUid_ = 0;
    gid_t ownerGid_ = 0;
    bool chownFiles_ = false;
    std::string why_;
    long startMilliseconds_ = 0;
    PeerProcess process_;
};

} // namespace testsupport

// Starts a fixture or ends the test: skipped with the reason and log, or failed under CI.
#define MOROVANTA_START_PEER(server)                                                                                   \
    do {                                                                                                               \
        if (!(server).Start()) {                                                                                       \
            if (!::testsupport::RunningInCi()) {                                                                       \
                GTEST_SKIP() << (server).Why() << "\n" << (server).log();                                              \
            } else {                                                                                                   \
                FAIL() << "test peer could not start under CI: " << (server).Why() << "\n" << (server).log();          \
            }                                                                                                          \
        }                                                                                                              \
    } while (false)

// Skips the test with a reason, except under CI, where it fails: for a fixture that started
// but cannot offer what the test needs here.
#define MOROVANTA_SKIP_PEER(reason)                                                                                    \
    do {                                                                                                               \
        if (!::testsupport::RunningInCi()) {                                                                           \
            GTEST_SKIP() << (reason);                                                                                  \
        } else {                                                                                                       \
            FAIL() << "test peer cannot serve this test under CI: " << (reason);                                       \
        }                                                                                                              \
    } while (false)
