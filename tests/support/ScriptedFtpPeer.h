#pragma once

// A small FTP-speaking server of the tests' own that plays a script per control connection.
//
// SCRIPTS
// Each accepted control connection gets the next FtpScript, in the order of acceptance, and
// runs it on a thread of its own, step by step: expect a command line, send a reply (any
// code, several lines, raw bytes without a line end), wait, close the connection even in the
// middle of a reply. A connection beyond the last script is closed at once and counted as
// an error. Every line received is recorded, so a test can check the exact command sequence.
//
// DATA CONNECTIONS
// ReplyPasv()/ReplyEpsv() (or OpenPassive() and a Reply with %PASV% or %PORT% in it, for odd
// announcements) open a listener on the control connection's loopback address; the next
// data step accepts on it. Without a listener, a data step connects to the address of the
// last PORT or EPRT command received (active mode; loopback addresses only, anything else is
// an error). DataSend sends a listing or file and closes (or resets the connection after N
// bytes); DataReceive reads an upload until the client closes and records it.
//
// Steps wait at most Options::stepTimeout; a step that fails (a different command, a time-out,
// a refused data connection) is recorded in Errors() and ends that connection.

#include "PeerServer.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class FtpScript {
public:
    // Sends text as it is (no line end is added): "220-Hello\r\n220 ready\r\n".
    FtpScript& Send(std::string text);
    // Sends one reply line: "<code> <text>\r\n".
    FtpScript& Reply(int code, const std::string& text);
    // Sends each line of text (separated by "\n") with "\r\n": multi-line replies.
    FtpScript& ReplyLines(const std::string& text);
    // The next command line must be exactly this (without its line end).
    FtpScript& Expect(std::string command);
    // The next command line must start with this ("PASS ", "PORT ").
    FtpScript& ExpectPrefix(std::string prefix);
    // Takes the next command line whatever it is.
    FtpScript& ExpectAny();
    // Waits until the client closes the control connection.
    FtpScript& ExpectClose();
    FtpScript& Delay(std::chrono::milliseconds time);
    // Closes the control connection (and any data connection) at once.
    FtpScript& Close();
    // Sends one reply line and closes the control connection with it, in one TCP segment:
    // the client reads the reply and the close at the same moment, as happens with a
    // server that closes right after its last reply. Ends the script.
    FtpScript& ReplyAndClose(int code, const std::string& text);

    // Opens the passive listener; replies sent later may use %PASV% ("127,0,0,1,p1,p2"),
    // %PORT% (the port number), and %P1% and %P2% (its high and low byte, for PASV replies
    // that announce some other address).
    FtpScript& OpenPassive();
    // OpenPassive() and "227 Entering Passive Mode (%PASV%)."
    FtpScript& ReplyPasv();
    // OpenPassive() and "229 Entering Extended Passive Mode (|||%PORT%|)"
    FtpScript& ReplyEpsv();
    // Sends bytes on the data connection and closes it. With breakAfter, sends only that many
    // bytes and then resets the connection.
    FtpScript& DataSend(std::string bytes, size_t breakAfter = static_cast<size_t>(-1));
    // Reads the data connection until the client closes it; the bytes become an upload.
    FtpScript& DataReceive();
    // Accepts (passive) or makes (active) the data connection now, so that a reply can follow
    // it; DataSend and DataReceive then use it.
    FtpScript& DataOpen();
    // Accepts or connects the data connection and closes it without sending anything.
    FtpScript& DataClose();

    // The usual opening: "220 <banner>", USER, 331, PASS, 230.
    FtpScript& Logon(const std::string& user = "user", const std::string& password = "pass");

    struct Step;
    const std::vector<std::shared_ptr<Step>>& steps() const { return steps_; }

private:
    FtpScript& Add(std::shared_ptr<Step> step);
    std::vector<std::shared_ptr<Step>> steps_;
};

class ScriptedFtpPeer {
public:
    struct Options {
        Loopback family = Loopback::V4;
        std::chrono::milliseconds stepTimeout = std::chrono::seconds(10);
    };

    explicit ScriptedFtpPeer(std::vector<FtpScript> scripts) : ScriptedFtpPeer(std::move(scripts), Options{}) {}
    ScriptedFtpPeer(std::vector<FtpScript> scripts, Options options);
    ~ScriptedFtpPeer();
    ScriptedFtpPeer(const ScriptedFtpPeer&) = delete;
    ScriptedFtpPeer& operator=(const ScriptedFtpPeer&) = delete;

    // Listens on a free port of the loopback address. False with Why() set on failure.
    bool Start();
    // Closes every connection and ends the threads (the destructor does it too).
    void Stop();
    const std::string& Why() const { return why_; }

    const std::string& host() const { return host_; }
    int port() const { return port_; }

    // Waits until every script has run to its end (or failed). False on time-out.
    bool WaitUntilDone(std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // Control connections accepted so far.
    size_t Connections() const;
    // Command lines received on a connection, in order, without their line ends.
    std::vector<std::string> Commands(size_t connection = 0) const;
    // Uploads received on a connection's data connections, in order.
    std::vector<std::string> Uploads(size_t connection = 0) const;
    // Every failed step and unexpected connection; empty when all went as scripted.
    std::vector<std::string> Errors() const;
    // Errors() as one text, for test messages.
    std::string Report() const;

    struct Session;

private:
    void AcceptLoop();

    std::vector<FtpScript> scripts_;
    Options options_;
    std::string host_;
    int port_ = 0;
    int listener_ = -1;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::string why_;
    std::thread acceptThread_;
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<Session>> sessions_;
    std::vector<std::string> errors_;
    std::atomic<bool> stopping_{false};
};

} // namespace testsupport
