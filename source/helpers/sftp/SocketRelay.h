#pragma once

#include "helpers/sftp/HelperChannel.h"

#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Carries the SSH bytes between libssh and the engine's TCP connection.
//
// libssh is given one end of a socket pair; the relay owns the other. Bytes from the server
// come as answers to read requests, of which a few are kept outstanding while libssh has
// not fallen behind, so the engine always has one to answer; once a request found nothing,
// new ones wait for the engine's readable notice. A read answer of 0 bytes is the end of
// the stream: libssh then reads the end of its socket. Bytes that libssh writes go to the
// engine as write requests, one at a time (the engine answers how much it sent; the rest
// is sent again, after a writable notice when the socket was full).
//
// THREADS. The engine's answers are handled on the channel's receiving thread as they come:
// an answer to a read goes into the pair and the next read is asked for, an answer to a
// write sends what libssh has written meanwhile, with no other thread woken. The relay's
// own thread only waits for what nobody else will notice: libssh writing while no write
// is outstanding, and room in the pair once libssh has fallen behind.
class SocketRelay {
public:
    explicit SocketRelay(HelperChannel& channel) : channel_(channel) {}
    ~SocketRelay();
    SocketRelay(const SocketRelay&) = delete;
    SocketRelay& operator=(const SocketRelay&) = delete;

    // Makes the pair and starts the thread; the descriptor for libssh, or -1.
    int Start();
    // An engine message of the relay (readable, writable, read or write result).
    void Deliver(int id, const char* data, std::size_t length);
    void Stop();
    // The engine has ended: libssh finds the end of its stream at once instead of waiting
    // for bytes that can no longer come.
    void EngineGone();
    // From now on the relay asks for the server's bytes: the engine's TCP connection is up
    // once it has sent CONNECT.
    void Activate();

private:
    void Run();
    void HandleReadResult(const char* data, std::size_t length);
    void HandleWriteResult(const char* data, std::size_t length);
    // Moves what can move now; under lock_.
    void Pump();
    void FlushIncoming();
    void RequestReads();
    void SendOutgoing();
    bool WantsLibsshBytes() const;
    // Wakes the relay thread when it does not watch what it now has to.
    void WakeIfUnwatched();
    void Wake();

    HelperChannel& channel_;
    int relayEnd_ = -1;
    int wake_ = -1;
    std::thread thread_;

    // Everything below. Held while a request goes to the engine, so that the requests
    // leave in the order their state was decided.
    std::mutex lock_;
    bool stop_ = false;
    bool active_ = false;
    bool broken_ = false;
    bool watchingIn_ = false;  // the relay thread waits for libssh's bytes
    bool watchingOut_ = false; // the relay thread waits for room in the pair

    // From the server, not yet taken by libssh (bytes from incomingStart_ on).
    std::string incoming_;
    std::size_t incomingStart_ = 0;
    int readsOutstanding_ = 0;
    bool waitingReadable_ = false;
    bool endOfStream_ = false;
    bool shutDown_ = false;

    // From libssh, sent to the engine and not yet confirmed (outgoingStart_ to outgoingEnd_).
    std::vector<char> outgoing_;
    std::size_t outgoingStart_ = 0;
    std::size_t outgoingEnd_ = 0;
    bool writeOutstanding_ = false;
    bool waitingWritable_ = false;
    bool libsshClosed_ = false;
};
