#pragma once

// A one-connection TLS server on a thread of its own, for the cases no real server
// produces on demand: how it ends the stream, which versions it accepts. It accepts one
// connection on 127.0.0.1, runs the handshake with the given certificate file (the
// server's certificate, any chain certificates after it, and the key) and then the test's script with blocking calls.
#include <openssl/ssl.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace testsupport {

class TlsTestPeer {
public:
    using Script = std::function<void(SSL* connection, int socket)>;

    // maxVersion 0: the library's range; else the highest version the server speaks
    // (and every lower one).
    TlsTestPeer(const std::string& certificateFile, Script script, int maxVersion = 0);
    ~TlsTestPeer();
    TlsTestPeer(const TlsTestPeer&) = delete;
    TlsTestPeer& operator=(const TlsTestPeer&) = delete;

    unsigned port = 0; // 0: the peer could not start
    std::atomic<bool> handshakeDone{false};

    // Reads until the client's close-notify or the end of the stream (at most 5 s).
    static void AwaitClientEnd(SSL* connection, int socket);

private:
    void Serve(const Script& script);

    int m_listener = -1;
    SSL_CTX* m_context = nullptr;
    std::thread m_thread;
};

} // namespace testsupport
