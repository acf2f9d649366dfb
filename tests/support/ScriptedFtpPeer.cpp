/*
 * Plays scripted FTP server conversations over loopback sockets for tests. The FtpScript builders
 * append steps to a list, and ScriptedFtpPeer pairs the nth accepted connection with the nth
 * script. Start launches an accept thread, which gives each scripted connection a Session whose
 * own thread executes the steps until one returns false. Sockets are non-blocking and socket waits
 * go through one poll helper that also watches the stop pipe, so Stop can interrupt them and join
 * the threads. Recorded commands, uploads, errors and done flags are shared with the test's thread
 * under mutex_.
 */
#include "ScriptedFtpPeer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <sstream>

namespace testsupport {

// One scripted action. Which fields matter depends on kind: limit belongs to DataSend and delay to
// Delay, while text is a reply, an expected command or data bytes. Copies of an FtpScript share
// their steps through shared_ptr, so a step must not change once it has been added.
struct FtpScript::Step {
    enum class Kind {
        Send,
        Expect,
        ExpectPrefix,
        ExpectAny,
        ExpectClose,
        Delay,
        Close,
        SendAndClose,
        OpenPassive,
        DataOpen,
        DataSend,
        DataReceive,
        DataClose,
    };
    Kind kind;
    std::string text;
    size_t limit = static_cast<size_t>(-1);
    std::chrono::milliseconds delay{0};
};

using Step = FtpScript::Step;
using Kind = FtpScript::Step::Kind;

FtpScript& FtpScript::Add(std::shared_ptr<Step> step)
{
    steps_.push_back(std::move(step));
    return *this;
}

FtpScript& FtpScript::Send(std::string text) { return Add(std::make_shared<Step>(Step{Kind::Send, std::move(text)})); }

FtpScript& FtpScript::Reply(int code, const std::string& text)
{
    return Send(std::to_string(code) + " " + text + "\r\n");
}

// getline gives no extra line for a trailing "\n", so "220-Hi\n220 ready" becomes "220-Hi\r\n220
// ready\r\n" with or without a final "\n".
FtpScript& FtpScript::ReplyLines(const std::string& text)
{
    std::string wire;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        wire += line + "\r\n";
    }
    return Send(wire);
}

FtpScript& FtpScript::Expect(std::string command)
{
    return Add(std::make_shared<Step>(Step{Kind::Expect, std::move(command)}));
}

FtpScript& FtpScript::ExpectPrefix(std::string prefix)
{
    return Add(std::make_shared<Step>(Step{Kind::ExpectPrefix, std::move(prefix)}));
}

FtpScript& FtpScript::ExpectAny() { return Add(std::make_shared<Step>(Step{Kind::ExpectAny, {}})); }

FtpScript& FtpScript::ExpectClose() { return Add(std::make_shared<Step>(Step{Kind::ExpectClose, {}})); }

FtpScript& FtpScript::Delay(std::chrono::milliseconds time)
{
    auto step = std::make_shared<Step>(Step{Kind::Delay, {}});
    step->delay = time;
    return Add(step);
}

FtpScript& FtpScript::Close() { return Add(std::make_shared<Step>(Step{Kind::Close, {}})); }

FtpScript& FtpScript::ReplyAndClose(int code, const std::string& text)
{
    return Add(std::make_shared<Step>(Step{Kind::SendAndClose, std::to_string(code) + " " + text + "\r\n"}));
}

FtpScript& FtpScript::OpenPassive() { return Add(std::make_shared<Step>(Step{Kind::OpenPassive, {}})); }

// The listener step comes first because opening it provides the text for %PASV%; the port is
// unknown while the script is being built.
FtpScript& FtpScript::ReplyPasv() { return OpenPassive().Send("227 Entering Passive Mode (%PASV%).\r\n"); }

FtpScript& FtpScript::ReplyEpsv() { return OpenPassive().Send("229 Entering Extended Passive Mode (|||%PORT%|)\r\n"); }

FtpScript& FtpScript::DataSend(std::string bytes, size_t breakAfter)
{
    auto step = std::make_shared<Step>(Step{Kind::DataSend, std::move(bytes)});
    step->limit = breakAfter;
    return Add(step);
}

FtpScript& FtpScript::DataReceive() { return Add(std::make_shared<Step>(Step{Kind::DataReceive, {}})); }

FtpScript& FtpScript::DataOpen() { return Add(std::make_shared<Step>(Step{Kind::DataOpen, {}})); }

FtpScript& FtpScript::DataClose() { return Add(std::make_shared<Step>(Step{Kind::DataClose, {}})); }

FtpScript& FtpScript::Logon(const std::string& user, const std::string& password)
{
    return Reply(220, "Scripted peer ready")
        .Expect("USER " + user)
        .Reply(331, "Password required")
        .Expect("PASS " + password)
        .Reply(230, "Logged on");
}

namespace {

using Clock = std::chrono::steady_clock;

// Sets fd to -1 after closing, so a repeated call cannot close a descriptor number that another
// thread has since been given.
void CloseFd(int& fd)
{
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

// Closes with a reset instead of an orderly end, as a broken connection does.
void ResetFd(int& fd)
{
    if (fd >= 0) {
        // Lingering switched on with a time of zero makes close() drop unsent data and send a
        // reset rather than a FIN.
        linger hard{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
        CloseFd(fd);
    }
}

// Waits until fd has the events or the stop pipe fires. False on time-out or stop.
bool WaitFor(int fd, short events, int wakeFd, Clock::time_point deadline)
{
    // The remaining time is worked out again on each pass, so interrupted polls do not extend the
    // deadline. Less than one whole millisecond left counts as expired.
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd fds[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
        const int ready = poll(fds, 2, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        // The stop pipe is checked before fd, so a stop wins even when data is ready. Nobody reads
        // the byte Stop writes, so the pipe stays readable and wakes every thread that polls it,
        // now or later.
        if (ready < 0 || (fds[1].revents & POLLIN) != 0) {
            return false;
        }
        // Any event counts, including POLLERR and POLLHUP, which poll reports unasked; the
        // caller's next socket call finds out what happened.
        if (fds[0].revents != 0) {
            return true;
        }
    }
}

// Sends everything or returns false. The deadline covers the whole buffer, not each piece, and
// size 0 succeeds without touching the socket.
bool SendAll(int fd, const char* data, size_t size, int wakeFd, Clock::time_point deadline)
{
    while (size > 0) {
        if (!WaitFor(fd, POLLOUT, wakeFd, deadline)) {
            return false;
        }
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; otherwise SIGPIPE
        // could end the whole test process.
        const ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
        if (sent < 0 && (errno == EAGAIN || errno == EINTR)) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        data += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

void Replace(std::string& text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

bool IsLoopback(const sockaddr_storage& address)
{
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        return (ntohl(v4.sin_addr.s_addr) >> 24) == 127;
    }
    if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        return IN6_IS_ADDR_LOOPBACK(&v6.sin6_addr);
    }
    return false;
}

// The address a PORT or EPRT command names; false when the line is neither or malformed.
bool ParseActiveAddress(const std::string& line, sockaddr_storage& address)
{
    std::memset(&address, 0, sizeof(address));
    if (line.rfind("PORT ", 0) == 0) {
        unsigned h1, h2, h3, h4, p1, p2;
        if (std::sscanf(line.c_str() + 5, "%u,%u,%u,%u,%u,%u", &h1, &h2, &h3, &h4, &p1, &p2) != 6 || h1 > 255 ||
            h2 > 255 || h3 > 255 || h4 > 255 || p1 > 255 || p2 > 255) {
            return false;
        }
        auto& v4 = reinterpret_cast<sockaddr_in&>(address);
        v4.sin_family = AF_INET;
        v4.sin_addr.s_addr = htonl((h1 << 24) | (h2 << 16) | (h3 << 8) | h4);
        v4.sin_port = htons(static_cast<uint16_t>(p1 * 256 + p2));
        return true;
    }
    if (line.rfind("EPRT ", 0) == 0 && line.size() > 6) {
        // EPRT |family|address|port|
        const char separator = line[5];
        std::vector<std::string> fields;
        std::string field;
        for (size_t i = 6; i < line.size(); ++i) {
            if (line[i] == separator) {
                fields.push_back(field);
                field.clear();
            } else {
                field += line[i];
            }
        }
        if (fields.size() != 3) {
            return false;
        }
        const int port = std::atoi(fields[2].c_str());
        if (port <= 0 || port > 65535) {
            return false;
        }
        if (fields[0] == "1") {
            auto& v4 = reinterpret_cast<sockaddr_in&>(address);
            v4.sin_family = AF_INET;
            v4.sin_port = htons(static_cast<uint16_t>(port));
            return inet_pton(AF_INET, fields[1].c_str(), &v4.sin_addr) == 1;
        }
        if (fields[0] == "2") {
            auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
            v6.sin6_family = AF_INET6;
            v6.sin6_port = htons(static_cast<uint16_t>(port));
            return inet_pton(AF_INET6, fields[1].c_str(), &v6.sin6_addr) == 1;
        }
    }
    return false;
}

} // namespace

// State of one control connection. Once its thread runs, only that thread touches the sockets and
// texts, so they need no lock; the members marked below are also read by the test's thread. The
// peer must outlive the thread, which Stop ensures by joining it.
struct ScriptedFtpPeer::Session {
    ScriptedFtpPeer* peer = nullptr;
    size_t index = 0;
    int control = -1;
    int passive = -1;
    int data = -1;
    bool haveActive = false;
    sockaddr_storage active{};
    std::string pasvText;
    std::string portText;
    std::string highByteText;
    std::string lowByteText;
    std::string buffer;
    std::vector<std::string> commands; // guarded by peer->mutex_
    std::vector<std::string> uploads;  // guarded by peer->mutex_
    bool done = false;                 // guarded by peer->mutex_
    std::thread thread;

    Clock::time_point Deadline() const { return Clock::now() + peer->options_.stepTimeout; }
    int Wake() const { return peer->wakeRead_; }

    // Reports the step counting from 1, while the connection number stays zero-based to match
    // Commands() and Uploads(). It locks the mutex, so the caller must not hold it.
    void Fail(size_t step, const std::string& what)
    {
        std::lock_guard<std::mutex> lock(peer->mutex_);
        peer->errors_.push_back("connection " + std::to_string(index) + ", step " + std::to_string(step + 1) + ": " +
                                what);
    }

    // Reads one line; false when the connection closed or the time ran out (reason in why).
    bool ReadLine(std::string& line, std::string& why)
    {
        const auto deadline = Deadline();
        for (;;) {
            // Buffered input is looked at before the socket. If "USER a\r\nPASS b\r\n" arrives at
            // once, this call returns "USER a" and the next finds "PASS b" without waiting.
            const size_t end = buffer.find('\n');
            if (end != std::string::npos) {
                line = buffer.substr(0, end);
                buffer.erase(0, end + 1);
                if (!line.empty() && line.back() == '\r') {
                    line.pop_back();
                }
                std::lock_guard<std::mutex> lock(peer->mutex_);
                commands.push_back(line);
                return true;
            }
            // A stop also ends the wait, so a session that Stop interrupts here records this
            // message as an error.
            if (!WaitFor(control, POLLIN, Wake(), deadline)) {
                why = "no command within the step's time";
                return false;
            }
            char chunk[4096];
            const ssize_t got = recv(control, chunk, sizeof(chunk), 0);
            if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
                continue;
            }
            if (got <= 0) {
                why = "the client closed the control connection";
                return false;
            }
            buffer.append(chunk, static_cast<size_t>(got));
        }
    }

    // Reads until end of stream. A reset counts as closed too, and commands that still arrive
    // meanwhile are recorded rather than treated as a failure.
    bool WaitClosed(std::string& why)
    {
        const auto deadline = Deadline();
        for (;;) {
            if (!WaitFor(control, POLLIN, Wake(), deadline)) {
                why = "the client did not close the connection";
                return false;
            }
            char chunk[4096];
            const ssize_t got = recv(control, chunk, sizeof(chunk), 0);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
                return true;
            }
            if (got > 0) {
                std::lock_guard<std::mutex> lock(peer->mutex_);
                std::istringstream lines(std::string(chunk, static_cast<size_t>(got)));
                for (std::string line; std::getline(lines, line);) {
                    if (!line.empty() && line.back() == '\r') {
                        line.pop_back();
                    }
                    commands.push_back(line);
                }
            }
        }
    }

    bool OpenPassive(std::string& why)
    {
        CloseFd(passive);
        sockaddr_storage local{};
        socklen_t length = sizeof(local);
        // Takes over the control connection's own address and family, so the listener is reachable
        // the way the client already came; port 0 lets the system choose a free one.
        getsockname(control, reinterpret_cast<sockaddr*>(&local), &length);
        reinterpret_cast<sockaddr_in&>(local).sin_port = 0; // same place in both families
        passive = socket(local.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (passive < 0 || bind(passive, reinterpret_cast<sockaddr*>(&local), length) != 0 || listen(passive, 4) != 0) {
            why = std::string("cannot open the passive listener: ") + strerror(errno);
            CloseFd(passive);
            return false;
        }
        // If the client gives up between poll and accept, a blocking accept would hang past the
        // deadline and past Stop.
        SetNonBlocking(passive);
        length = sizeof(local);
        getsockname(passive, reinterpret_cast<sockaddr*>(&local), &length);
        const int port = ntohs(reinterpret_cast<sockaddr_in&>(local).sin_port);
        portText = std::to_string(port);
        // PASV carries the port as two bytes: 50021 becomes 195 and 101.
        highByteText = std::to_string(port / 256);
        lowByteText = std::to_string(port % 256);
        pasvText = "127,0,0,1," + std::to_string(port / 256) + "," + std::to_string(port % 256);
        return true;
    }

    // Called by every data step. An open connection is reused, which lets DataOpen come before
    // DataSend; otherwise a listener takes precedence over a PORT or EPRT address.
    bool OpenData(std::string& why)
    {
        if (data >= 0) {
            return true;
        }
        const auto deadline = Deadline();
        if (passive >= 0) {
            if (!WaitFor(passive, POLLIN, Wake(), deadline)) {
                why = "the client did not open the passive data connection";
                return false;
            }
            data = accept4(passive, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            // One listener serves one connection; a further passive transfer needs another
            // OpenPassive step.
            CloseFd(passive);
            if (data < 0) {
                why = std::string("accepting the data connection failed: ") + strerror(errno);
                return false;
            }
            return true;
        }
        if (!haveActive) {
            why = "a data step without a passive listener or a PORT/EPRT address";
            return false;
        }
        if (!IsLoopback(active)) {
            why = "PORT/EPRT named an address outside loopback; not connecting there";
            return false;
        }
        data = socket(active.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        const socklen_t length = active.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        // A non-blocking connect normally reports EINPROGRESS. Writability then signals that the
        // attempt has ended, and SO_ERROR tells whether it succeeded.
        if (data < 0 || (connect(data, reinterpret_cast<sockaddr*>(&active), length) != 0 && errno != EINPROGRESS)) {
            why = std::string("cannot connect to the active address: ") + strerror(errno);
            CloseFd(data);
            return false;
        }
        int error = 0;
        socklen_t size = sizeof(error);
        if (!WaitFor(data, POLLOUT, Wake(), deadline) || getsockopt(data, SOL_SOCKET, SO_ERROR, &error, &size) != 0 ||
            error != 0) {
            why = std::string("the active data connection failed: ") + strerror(error);
            CloseFd(data);
            return false;
        }
        // The address is used up, so the next active transfer needs a new PORT or EPRT.
        haveActive = false;
        return true;
    }

    // With 10 bytes of text, a limit of 4 sends 4 and resets, while a limit of 10 or more sends
    // all and closes normally. Placeholders are not replaced in data.
    bool DataSend(const Step& step, std::string& why)
    {
        if (!OpenData(why)) {
            return false;
        }
        const size_t size = std::min(step.text.size(), step.limit);
        if (!SendAll(data, step.text.data(), size, Wake(), Deadline())) {
            why = "sending on the data connection failed";
            CloseFd(data);
            return false;
        }
        if (step.limit < step.text.size()) {
            ResetFd(data);
        } else {
            CloseFd(data);
        }
        return true;
    }

    // The deadline is set once for the whole upload, so a client that keeps sending slowly still
    // runs out of time. An upload without any bytes is recorded as an empty string.
    bool DataReceive(std::string& why)
    {
        if (!OpenData(why)) {
            return false;
        }
        std::string upload;
        const auto deadline = Deadline();
        for (;;) {
            if (!WaitFor(data, POLLIN, Wake(), deadline)) {
                why = "the upload did not end within the step's time";
                CloseFd(data);
                return false;
            }
            char chunk[65536];
            const ssize_t got = recv(data, chunk, sizeof(chunk), 0);
            if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
                continue;
            }
            if (got <= 0) {
                break;
            }
            upload.append(chunk, static_cast<size_t>(got));
        }
        CloseFd(data);
        std::lock_guard<std::mutex> lock(peer->mutex_);
        uploads.push_back(std::move(upload));
        return true;
    }

    // Takes text by value because the placeholders are filled in on a copy; the script's step
    // stays as written.
    bool SendText(std::string text, std::string& why)
    {
        Replace(text, "%PASV%", pasvText);
        Replace(text, "%PORT%", portText);
        Replace(text, "%P1%", highByteText);
        Replace(text, "%P2%", lowByteText);
        if (!SendAll(control, text.data(), text.size(), Wake(), Deadline())) {
            why = "sending on the control connection failed";
            return false;
        }
        return true;
    }

    // One step; false ends the connection (why empty: an intended end).
    bool RunStep(const Step& step, std::string& why)
    {
        std::string line;
        switch (step.kind) {
        case Kind::Send:
            return SendText(step.text, why);
        case Kind::Expect:
        case Kind::ExpectPrefix:
        case Kind::ExpectAny:
            if (!ReadLine(line, why)) {
                why += " (expected \"" + step.text + "\")";
                return false;
            }
            // Looked for in every line an expect step reads, so active mode needs no step of its
            // own. A new address replaces one not yet used.
            if (sockaddr_storage named; ParseActiveAddress(line, named)) {
                active = named;
                haveActive = true;
            }
            if ((step.kind == Kind::Expect && line != step.text) ||
                (step.kind == Kind::ExpectPrefix && line.rfind(step.text, 0) != 0)) {
                why = "expected \"" + step.text + "\", got \"" + line + "\"";
                return false;
            }
            return true;
        case Kind::ExpectClose:
            // False in both cases, so steps placed after this one never run. why stays empty when
            // the client closed as expected, and Run then records no error.
            return WaitClosed(why) && false;
        case Kind::Delay:
            // Both poll entries are the stop pipe, so this sleeps until the delay has passed or
            // Stop is called. The result is ignored: after a stop, the next step that waits fails
            // by itself.
            WaitFor(Wake(), POLLIN, Wake(), Clock::now() + step.delay);
            return true;
        case Kind::Close:
            return false;
        case Kind::SendAndClose: {
            // Corked, the reply stays queued until the shut-down, which sends it with the FIN.
            const int on = 1;
            setsockopt(control, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
            if (!SendText(step.text, why))
                return false;
            shutdown(control, SHUT_WR);
            return false;
        }
        case Kind::OpenPassive:
            return OpenPassive(why);
        case Kind::DataOpen:
            return OpenData(why);
        case Kind::DataSend:
            return DataSend(step, why);
        case Kind::DataReceive:
            return DataReceive(why);
        case Kind::DataClose:
            if (!OpenData(why)) {
                return false;
            }
            CloseFd(data);
            return true;
        }
        return false;
    }

    void Run(const FtpScript& script)
    {
        const auto& steps = script.steps();
        for (size_t i = 0; i < steps.size(); ++i) {
            std::string why;
            if (!RunStep(*steps[i], why)) {
                if (!why.empty()) {
                    Fail(i, why);
                }
                break;
            }
        }
        // The sockets are closed before done is set, so once WaitUntilDone returns true the
        // sessions have disconnected and their recorded lists are complete.
        CloseFd(data);
        CloseFd(passive);
        CloseFd(control);
        std::lock_guard<std::mutex> lock(peer->mutex_);
        done = true;
    }
};

ScriptedFtpPeer::ScriptedFtpPeer(std::vector<FtpScript> scripts, Options options)
    : scripts_(std::move(scripts)), options_(options), host_(LoopbackAddress(options.family))
{}

ScriptedFtpPeer::~ScriptedFtpPeer() { Stop(); }

bool ScriptedFtpPeer::Start()
{
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        why_ = "cannot make the stop pipe";
        return false;
    }
    wakeRead_ = pipeFds[0];
    wakeWrite_ = pipeFds[1];
    sockaddr_storage address{};
    socklen_t length = 0;
    if (options_.family == Loopback::V6) {
        auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
        v6.sin6_family = AF_INET6;
        v6.sin6_addr = in6addr_loopback;
        length = sizeof(v6);
    } else {
        auto& v4 = reinterpret_cast<sockaddr_in&>(address);
        v4.sin_family = AF_INET;
        v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof(v4);
    }
    listener_ = socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener_, 16) != 0) {
        why_ = std::string("cannot listen on ") + host_ + ": " + strerror(errno);
        CloseFd(listener_);
        return false;
    }
    // The address was bound with port 0, so the system picked a free port, which is read back
    // here.
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(reinterpret_cast<sockaddr_in&>(address).sin_port);
    acceptThread_ = std::thread([this] { AcceptLoop(); });
    return true;
}

void ScriptedFtpPeer::AcceptLoop()
{
    for (;;) {
        // The hour is no limit: on a time-out the loop simply waits again, and only stopping_ ends
        // it.
        if (!WaitFor(listener_, POLLIN, wakeRead_, Clock::now() + std::chrono::hours(1))) {
            if (stopping_) {
                return;
            }
            continue;
        }
        const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            continue;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        const size_t index = sessions_.size();
        // Sessions are never removed, so their count is the number of the next script. An
        // unscripted connection gets no session and is therefore not counted by Connections().
        if (index >= scripts_.size()) {
            errors_.push_back("connection " + std::to_string(index) + " was not scripted");
            close(fd);
            continue;
        }
        auto session = std::make_unique<Session>();
        session->peer = this;
        session->index = index;
        session->control = fd;
        // The raw pointer stays valid when sessions_ grows, because the vector moves only the
        // unique_ptr, not the Session. The fields are set before the thread starts, as it reads
        // them without a lock.
        Session* raw = session.get();
        sessions_.push_back(std::move(session));
        raw->thread = std::thread([raw, this, index] { raw->Run(scripts_[index]); });
    }
}

// Returns at once when Start was not called or Stop has already run, as wakeWrite_ is -1 in both
// cases. The accept thread is joined first, so no session can be added while the others are being
// joined.
void ScriptedFtpPeer::Stop()
{
    if (wakeWrite_ < 0) {
        return;
    }
    // Set before the write, so that the accept loop sees it when the pipe wakes it.
    stopping_ = true;
    if (write(wakeWrite_, "x", 1) < 0) {
        // The pipe cannot be full; nothing else to do.
    }
    if (acceptThread_.joinable()) {
        acceptThread_.join();
    }
    // The pointers are copied so that the mutex is free during the joins; a session thread needs
    // it to set done and would otherwise block forever.
    std::vector<Session*> sessions;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& session : sessions_) {
            sessions.push_back(session.get());
        }
    }
    for (Session* session : sessions) {
        if (session->thread.joinable()) {
            session->thread.join();
        }
    }
    CloseFd(listener_);
    CloseFd(wakeRead_);
    CloseFd(wakeWrite_);
}

// Checks every 2 ms. A script whose connection never arrived keeps the session count too low and
// holds this back until the time-out; with no scripts it returns true at once.
bool ScriptedFtpPeer::WaitUntilDone(std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            bool all = sessions_.size() >= scripts_.size();
            for (const auto& session : sessions_) {
                all = all && session->done;
            }
            if (all) {
                return true;
            }
        }
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

size_t ScriptedFtpPeer::Connections() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return sessions_.size();
}

// Returns a copy made under the lock, so a test may call it while the session is still adding
// lines. An unknown connection gives an empty list.
std::vector<std::string> ScriptedFtpPeer::Commands(size_t connection) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return connection < sessions_.size() ? sessions_[connection]->commands : std::vector<std::string>{};
}

std::vector<std::string> ScriptedFtpPeer::Uploads(size_t connection) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return connection < sessions_.size() ? sessions_[connection]->uploads : std::vector<std::string>{};
}

std::vector<std::string> ScriptedFtpPeer::Errors() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
}

// Takes no lock itself, because Errors() does and the mutex is not recursive.
std::string ScriptedFtpPeer::Report() const
{
    std::string text;
    for (const std::string& error : Errors()) {
        text += error + "\n";
    }
    return text;
}

} // namespace testsupport
