#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace testsupport {

// The far end of one data connection, with blocking sockets on a thread of its own:
// it accepts on a loopback listener, or connects to a loopback port, then either sends
// bytes and closes or reads until the client closes.
class LoopbackDataPeer {
public:
    LoopbackDataPeer() = default;
    ~LoopbackDataPeer();
    LoopbackDataPeer(const LoopbackDataPeer&) = delete;
    LoopbackDataPeer& operator=(const LoopbackDataPeer&) = delete;

    // Listens on 127.0.0.1 (or ::1); returns the port, 0 on failure.
    int Listen(bool ipv6 = false);
    // Binds a port of 127.0.0.1 without listening: a connect there is refused, and no other
    // program can listen there while the peer lives. Returns the port, 0 on failure.
    int BindWithoutListening();

    // On the peer's thread: accept one connection (or connect to 127.0.0.1:connectPort),
    // then send `bytes` and close, or with `receive` read until the client closes.
    void Serve(std::string bytes, bool receive = false, int connectPort = 0);

    // Connects to 127.0.0.1:port and tells whether the other side closed the connection
    // without sending a byte (within five seconds).
    static bool ConnectAndSeeClosed(int port);

    void Join();
    std::string Received();

private:
    static int ConnectTo(int port);

    int m_nListener = -1;
    std::thread m_Thread;
    std::mutex m_Lock;
    std::string m_Received;
};

} // namespace testsupport
