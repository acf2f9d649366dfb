/*
 * Serves one TLS client on a background thread: accept, handshake, script, close. The constructor
 * sets port only after the listener and certificate are ready, so port 0 also means that no thread
 * runs. The destructor joins the thread before it frees the socket and context the thread uses; it
 * may therefore wait up to 10 s for a client that never connects, or until the script returns.
 */
#include "TlsTestPeer.h"

#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>

namespace testsupport {

TlsTestPeer::TlsTestPeer(const std::string& certificateFile, Script script, int maxVersion)
{
    m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Binding with port 0 lets the kernel pick a free one, and getsockname writes it back into
    // address.
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 1) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return;
    }
    m_context = SSL_CTX_new(TLS_server_method());
    if (m_context == nullptr || SSL_CTX_use_certificate_chain_file(m_context, certificateFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(m_context, certificateFile.c_str(), SSL_FILETYPE_PEM) != 1) {
        return;
    }
    if (maxVersion != 0) {
        // OpenSSL's higher security levels refuse old protocol versions, so the level drops to 0;
        // a minimum of 0 means the lowest version the library supports.
        SSL_CTX_set_security_level(m_context, 0);
        SSL_CTX_set_min_proto_version(m_context, 0);
        SSL_CTX_set_max_proto_version(m_context, maxVersion);
    }
    port = ntohs(address.sin_port);
    m_thread = std::thread([this, script = std::move(script)] { Serve(script); });
}

TlsTestPeer::~TlsTestPeer()
{
    if (m_thread.joinable()) {
        m_thread.join();
    }
    if (m_listener >= 0) {
        ::close(m_listener);
    }
    SSL_CTX_free(m_context);
}

void TlsTestPeer::AwaitClientEnd(SSL* connection, int socket)
{
    char buffer[256];
    pollfd wait{socket, POLLIN, 0};
    // SSL_read gives 0 or less on close-notify, end of stream or error, which ends the loop.
    while (::poll(&wait, 1, 5000) > 0 && SSL_read(connection, buffer, sizeof buffer) > 0) {
    }
}

void TlsTestPeer::Serve(const Script& script)
{
    // Writing to a client that has gone fails with EPIPE instead of ending the tests.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    pollfd wait{m_listener, POLLIN, 0};
    if (::poll(&wait, 1, 10000) <= 0) {
        return;
    }
    const int socket = ::accept(m_listener, nullptr, nullptr);
    if (socket < 0) {
        return;
    }
    SSL* connection = SSL_new(m_context);
    SSL_set_fd(connection, socket);
    // A failed handshake skips the script and leaves handshakeDone false.
    if (SSL_accept(connection) == 1) {
        handshakeDone = true;
        script(connection, socket);
    }
    SSL_free(connection);
    ERR_clear_error();
    ::close(socket);
}

} // namespace testsupport
