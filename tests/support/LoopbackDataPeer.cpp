/*
 * Plays one side of a TCP data connection over loopback with blocking sockets. A caller gets a
 * port from Listen, or hands the port of another listener to Serve, which starts the thread that
 * makes the connection and moves the bytes. That thread and the caller share the received text
 * under a lock, and Join returns once the transfer has ended. ConnectAndSeeClosed runs on the
 * calling thread and touches no members.
 */
#include "LoopbackDataPeer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace testsupport {

LoopbackDataPeer::~LoopbackDataPeer()
{
    // The thread uses the listener and the members, so it has to end before either goes away;
    // destruction waits as long as the transfer lasts.
    Join();
    if (m_nListener >= 0)
        ::close(m_nListener);
}

int LoopbackDataPeer::Listen(bool ipv6)
{
    m_nListener = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage address{};
    socklen_t length;
    if (ipv6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&address);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_loopback;
        length = sizeof(sockaddr_in6);
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&address);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof(sockaddr_in);
    }
    // The port was left at zero, so the kernel picks a free one at bind, and getsockname below
    // reads it back into address.
    if (::bind(m_nListener, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(m_nListener, 4) != 0)
        return 0;
    ::getsockname(m_nListener, reinterpret_cast<sockaddr*>(&address), &length);
    return ipv6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port)
                : ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

int LoopbackDataPeer::BindWithoutListening()
{
    m_nListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_nListener < 0 || ::bind(m_nListener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(m_nListener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

void LoopbackDataPeer::Serve(std::string bytes, bool receive, int connectPort)
{
    // The closure owns the bytes, so they outlive this call. Assigning over a thread that is still
    // joinable ends the program, so a second Serve needs a Join first.
    m_Thread = std::thread([this, bytes = std::move(bytes), receive, connectPort] {
        const int fd = connectPort != 0 ? ConnectTo(connectPort) : ::accept(m_nListener, nullptr, nullptr);
        if (fd < 0)
            return;
        if (receive) {
            char block[65536];
            for (;;) {
                const ssize_t count = ::recv(fd, block, sizeof block, 0);
                if (count <= 0)
                    break;
                // Locked per block, so Received can be called during the transfer and returns what
                // has arrived so far.
                std::lock_guard guard(m_Lock);
                m_Received.append(block, static_cast<size_t>(count));
            }
        } else {
            size_t sent = 0;
            while (sent < bytes.size()) {
                // One send may take only part of the rest. MSG_NOSIGNAL turns a client that closed
                // early into an error return; a SIGPIPE would by default end the whole test
                // process.
                const ssize_t count = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
                if (count <= 0)
                    break;
                sent += static_cast<size_t>(count);
            }
        }
        ::close(fd);
    });
}

bool LoopbackDataPeer::ConnectAndSeeClosed(int port)
{
    const int fd = ConnectTo(port);
    if (fd < 0)
        return false;
    timeval wait{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char byte;
    const ssize_t count = ::recv(fd, &byte, 1, 0);
    // Read before the close below, which may change errno.
    const bool timedOut = count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    ::close(fd);
    // An orderly close (0) and a reset (-1) both count as closed; a received byte or the timeout
    // does not.
    return count <= 0 && !timedOut;
}

void LoopbackDataPeer::Join()
{
    if (m_Thread.joinable())
        m_Thread.join();
}

std::string LoopbackDataPeer::Received()
{
    std::lock_guard guard(m_Lock);
    return m_Received;
}

int LoopbackDataPeer::ConnectTo(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace testsupport
