#pragma once

#include "helpers/sftp/HelperChannel.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

// Carries the SSH bytes between libssh and the engine's TCP connection.
//
// libssh is given one end of a socket pair; the relay thread owns the other. Bytes that
// libssh writes go to the engine as write requests (the engine answers how much it sent;
// the rest is sent again, after a writable notice when the socket was full). Bytes from
// the server come as answers to read requests, of which a few are kept outstanding while
// libssh has not fallen behind, so the engine always has one to answer; once a request
// found nothing, new ones wait for the engine's readable notice. A read answer of 0 bytes is the end of the stream: libssh then reads
// the end of its socket.
class SocketRelay {
public:
    explicit SocketRelay(HelperChannel& channel) : channel_(channel) {}
    ~SocketRelay();
    SocketRelay(const SocketRelay&) = delete;
    SocketRelay& operator=(const SocketRelay&) = delete;

    // Makes the pair and starts the thread; the descriptor for libssh, or -1.
    int Start();
    // An engine message of the relay (readable, writable, read or write result).
    void Deliver(int id, std::string data);
    void Stop();
    // From now on the relay asks for the server's bytes: the engine's TCP connection is up
    // once it has sent CONNECT.
    void Activate();

private:
    struct Event {
        int id;
        std::string data;
    };
    void Run();
    void Handle(const Event& event);
    bool RequestRead();
    bool SendOutgoing();
    void Wake();

    HelperChannel& channel_;
    int relayEnd_ = -1;
    int wake_ = -1;
    std::thread thread_;
    std::mutex lock_;
    std::deque<Event> events_;
    bool stop_ = false;
    bool active_ = false;

    // Relay thread only.
    std::string outgoing_;      // sent to the engine, not yet confirmed
    bool writeOutstanding_ = false;
    bool waitingWritable_ = false;
    std::string incoming_;      // from the server, not yet taken by libssh
    int readsOutstanding_ = 0;
    bool waitingReadable_ = false;
    bool endOfStream_ = false;
    bool broken_ = false;
};
