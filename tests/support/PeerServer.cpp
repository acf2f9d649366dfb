/*
 * Base for test servers that run as separate processes on a loopback port, each with a temporary
 * folder for its files and logs. Start runs Prepare until it has succeeded once, picks a port and
 * calls Launch, which lets Configure fill in the plan, starts the process and polls Ready. A port
 * lost to another program is replaced and the launch repeated. RunUnprivileged or
 * RequireRootAndAccount decides who owns the files, so it has to be called before files are made.
 */
#include "PeerServer.h"

#include "PeerAccount.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <thread>

namespace testsupport {
namespace {

constexpr int kLaunchAttempts = 4;
constexpr auto kStartTimeout = std::chrono::seconds(60);
constexpr size_t kLogTail = 64 * 1024;

std::mt19937& Random()
{
    // One generator per thread needs no lock, and seeding it from the random device lets test
    // processes that run side by side try different ports.
    thread_local std::mt19937 generator(std::random_device{}());
    return generator;
}

// Takes numeric addresses only; a host name is not resolved and gives false. length becomes the
// size of the chosen family's own structure, as bind and connect expect.
bool FillAddress(const std::string& host, int port, sockaddr_storage& address, socklen_t& length)
{
    std::memset(&address, 0, sizeof(address));
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(port));
        length = sizeof(sockaddr_in);
        return true;
    }
    if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(port));
        length = sizeof(sockaddr_in6);
        return true;
    }
    return false;
}

// Binds for real and lets go at once, so the answer can be out of date when the server binds;
// Start allows for that with further attempts.
bool Bindable(const std::string& host, int port)
{
    sockaddr_storage address;
    socklen_t length = 0;
    if (!FillAddress(host, port, address, length)) {
        return false;
    }
    const int fd = socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    const int yes = 1;
    // Without this, old connections in TIME_WAIT would make the port of a server that is being
    // restarted look taken.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0;
    close(fd);
    return bound;
}

std::string Tail(const std::string& path)
{
    std::string content;
    if (!ReadWholeFile(path, content)) {
        return {};
    }
    // A file of 70000 bytes loses its first 4464 and keeps the last 65536, with "..." marking the
    // cut.
    if (content.size() > kLogTail) {
        content = "...\n" + content.substr(content.size() - kLogTail);
    }
    return content;
}

} // namespace

std::string LoopbackAddress(Loopback family) { return family == Loopback::V6 ? "::1" : "127.0.0.1"; }

int FreePort(Loopback family)
{
    const std::string host = LoopbackAddress(family);
    // The range ends below 32768, where Linux by default begins to hand out ports for outgoing
    // connections, so these do not compete for the same numbers.
    std::uniform_int_distribution<int> pick(20000, 32000);
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int port = pick(Random());
        if (Bindable(host, port)) {
            return port;
        }
    }
    return 0;
}

bool Accepts(const std::string& host, int port)
{
    sockaddr_storage address;
    socklen_t length = 0;
    if (!FillAddress(host, port, address, length)) {
        return false;
    }
    const int fd = socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    // A successful probe reaches the server as a connection that closes without sending anything.
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0;
    close(fd);
    return connected;
}

bool ReadWholeFile(const std::string& path, std::string& content)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return false;
    }
    std::ostringstream buffer;
    // An empty file sets the failbit of buffer here, but str() still gives an empty text and the
    // result is true.
    buffer << file.rdbuf();
    content = buffer.str();
    return true;
}

bool WriteWholeFile(const std::string& path, const std::string& content, int mode)
{
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        if (!file) {
            return false;
        }
        file << content;
        // Buffered text may reach the disk only now, so an error such as a full disk shows up
        // here. The block closes the file before its mode is changed.
        if (!file.flush()) {
            return false;
        }
    }
    // Sets the exact mode, which the umask would otherwise narrow.
    return chmod(path.c_str(), static_cast<mode_t>(mode)) == 0;
}

std::string RandomText(size_t length)
{
    static constexpr char kAlphabet[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    // Both ends are included and sizeof counts the final zero: 57 characters give a size of 58 and
    // a highest index of 56.
    std::uniform_int_distribution<size_t> pick(0, sizeof(kAlphabet) - 2);
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        text += kAlphabet[pick(Random())];
    }
    return text;
}

// Members are initialised in the order of their declaration, so name_ has to be declared before
// folder_, and folder_ before root_ and outputFile_.
PeerServer::PeerServer(std::string name, Loopback family)
    : name_(std::move(name)),
      family_(family),
      folder_("morovanta-peer-" + name_),
      host_(LoopbackAddress(family)),
      root_(folder_.Sub("root")),
      outputFile_(folder_.Sub("output.log"))
{
    mkdir(root_.c_str(), 0755);
    ownerUid_ = getuid();
    ownerGid_ = getgid();
}

PeerServer::~PeerServer()
{
    // Tested before Stop resets the pid. A server that was stopped earlier in the test prints no
    // log.
    if (process_.pid() > 0 && ::testing::Test::HasFailure()) {
        std::cerr << "---- log of " << name_ << " on " << hostForUrl() << ":" << port_ << " ----\n"
                  << log() << "---- end of the log of " << name_ << " ----\n";
    }
    Stop();
}

bool PeerServer::Prepare(std::string&) { return true; }

bool PeerServer::Ready() { return Accepts(host_, port_); }

void PeerServer::RunUnprivileged()
{
    const PeerAccount& account = TestAccount();
    // A uid of 0 is what the lookup leaves when the account does not exist. The password plays no
    // part here, so usable is not asked for.
    if (!RunningAsRoot() || account.uid == 0) {
        return; // runs as the user running the tests
    }
    dropToAccount_ = true;
    ownerUid_ = account.uid;
    ownerGid_ = account.gid;
    chownFiles_ = true;
    // The server also starts in this folder and may create files next to root_, so owning root_
    // alone would not be enough.
    Own(folder_.path());
    Own(root_);
}

// For servers that log users in themselves: the process keeps root's rights, as dropToAccount_ is
// not set, but the served files belong to the account that logs in.
bool PeerServer::RequireRootAndAccount(std::string& why)
{
    if (!RunningAsRoot()) {
        why = name_ + " logs in system accounts and so must be started as root";
        return false;
    }
    const PeerAccount& account = TestAccount();
    if (!account.usable) {
        why = account.why;
        return false;
    }
    ownerUid_ = account.uid;
    ownerGid_ = account.gid;
    chownFiles_ = true;
    Own(root_);
    return true;
}

void PeerServer::Own(const std::string& path) const
{
    if (chownFiles_ && chown(path.c_str(), ownerUid_, ownerGid_) != 0) {
        // A file the server cannot change shows up as a failing test, with the log.
    }
}

void PeerServer::GiveToServer(const std::string& path) const
{
    // A server that stays root keeps root as the owner of its private files, even when the served
    // files belong to the account.
    if (dropToAccount_) {
        Own(path);
    }
}

bool PeerServer::MakeCertificate(std::string& why)
{
    certificateFile_ = folder_.Sub("certificate.pem");
    keyFile_ = folder_.Sub("key.pem");
    const std::string output = folder_.Sub("openssl.log");
    // The certificate is self-signed, carries both loopback addresses for clients that check the
    // name, and leaves the key without a passphrase so that the server can start unattended.
    if (!RunCommand({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                     "-nodes", "-days", "7", "-subj", "/CN=localhost/O=Morovanta test peer", "-addext",
                     "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1", "-keyout", keyFile_, "-out", certificateFile_},
                    output)) {
        why = "openssl could not make a certificate: " + Tail(output);
        return false;
    }
    chmod(keyFile_.c_str(), 0600);
    // openssl ran as the test's own user, and with mode 0600 a server under the other account
    // could not read the key unless it owned it.
    GiveToServer(keyFile_);
    GiveToServer(certificateFile_);
    return true;
}

bool PeerServer::Launch(std::string& why)
{
    ProcessPlan plan;
    plan.outputFile = outputFile_;
    plan.dropToAccount = dropToAccount_;
    plan.uid = ownerUid_;
    plan.gid = ownerGid_;
    // Called for each attempt, because the port may have changed since the last one.
    if (!Configure(plan, why)) {
        return false;
    }
    // The server starts in its own folder: a server that drops to the test account could
    // not enter the test's folder when the tree lies below a private (0700) folder.
    if (plan.workingFolder.empty()) {
        plan.workingFolder = folder_.path();
    }
    if (!process_.Start(plan, why)) {
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // Checked before Ready: when the server lost its port, the program that took it could
        // answer the probe in its place.
        if (!process_.Alive()) {
            why = name_ + " ended at start (" + process_.ExitDescription() + ")";
            return false;
        }
        if (Ready()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    why = name_ + " did not accept connections on " + hostForUrl() + ":" + std::to_string(port_) + " within " +
          std::to_string(kStartTimeout.count()) + " s";
    process_.Stop();
    return false;
}

bool PeerServer::Start()
{
    Stop();
    why_.clear();
    const auto started = std::chrono::steady_clock::now();
    if (!folder_.ok()) {
        why_ = "cannot make a temporary folder for " + name_;
        return false;
    }
    // Prepare's results are kept across restarts; after a failure the next Start tries it again.
    if (!prepared_) {
        if (!Prepare(why_)) {
            return false;
        }
        prepared_ = true;
    }
    for (int attempt = 0; attempt < kLaunchAttempts; ++attempt) {
        // A restart keeps its port while that is free, so clients can reconnect.
        if (port_ == 0 || !Bindable(host_, port_)) {
            port_ = FreePort(family_);
        }
        if (port_ == 0) {
            why_ = "no free port on " + host_;
            return false;
        }
        if (Launch(why_)) {
            startMilliseconds_ = static_cast<long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
                    .count());
            return true;
        }
        // A launch that ran out of time has reset the pid too, but its Stop recorded how the
        // process ended, which tells the two cases apart.
        if (process_.pid() <= 0 && process_.ExitDescription().empty()) {
            return false; // not started at all: not a port race
        }
        // Stopped before the port is tested, so that the server's own hold on it does not pass for
        // another program's.
        process_.Stop();
        // Only a port that another test took in the meantime is worth another try.
        const std::string said = log();
        // A port that can still be bound and a log without "in use" point to a fault that a new
        // port would not cure. Otherwise port_ goes back to 0, which makes the next round pick
        // another.
        if (Bindable(host_, port_) && said.find("in use") == std::string::npos) {
            return false;
        }
        port_ = 0;
    }
    return false;
}

void PeerServer::Stop() { process_.Stop(); }

bool PeerServer::Running() { return process_.Alive(); }

std::string PeerServer::log() const
{
    std::string text;
    std::vector<std::string> files{outputFile_};
    files.insert(files.end(), logFiles_.begin(), logFiles_.end());
    for (const std::string& file : files) {
        const std::string content = Tail(file);
        // Files that are missing or empty get no heading.
        if (!content.empty()) {
            text += "== " + std::filesystem::path(file).filename().string() + "\n" + content;
            if (text.back() != '\n') {
                text += '\n';
            }
        }
    }
    return text;
}

// An IPv6 address needs brackets to keep its colons apart from the port's: "::1" becomes "[::1]",
// as in "[::1]:21000".
std::string PeerServer::hostForUrl() const { return host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_; }

std::string PeerServer::Url(const std::string& scheme) const
{
    return scheme + "://" + hostForUrl() + ":" + std::to_string(port_) + "/";
}

bool PeerServer::PutFile(const std::string& relative, const std::string& content) const
{
    const std::filesystem::path path = std::filesystem::path(root_) / relative;
    // "a/b.txt" first makes the folder "a"; for "b.txt" the parent is root_ itself, which already
    // exists.
    if (path.has_parent_path() && path.parent_path() != root_ &&
        !MakeFolder(std::filesystem::relative(path.parent_path(), root_).string())) {
        return false;
    }
    if (!WriteWholeFile(path.string(), content)) {
        return false;
    }
    Own(path.string());
    return true;
}

bool PeerServer::MakeFolder(const std::string& relative) const
{
    std::filesystem::path path(root_);
    for (const auto& part : std::filesystem::path(relative)) {
        path /= part;
        // A level that exists already is accepted, so "a/b" works whether or not "a" is there.
        // Each level is handed over, since the server needs write access to every folder it
        // changes.
        if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
            return false;
        }
        Own(path.string());
    }
    return true;
}

bool PeerServer::ReadFile(const std::string& relative, std::string& content) const
{
    return ReadWholeFile(root_ + "/" + relative, content);
}

bool PeerServer::Exists(const std::string& relative) const
{
    struct stat info;
    // lstat does not follow links, so a symbolic link counts as existing even when its target is
    // gone.
    return lstat((root_ + "/" + relative).c_str(), &info) == 0;
}

} // namespace testsupport
