/*
 * Plays the proxy over loopback TCP with non-blocking sockets, so one thread can poll for a
 * connection and its request while it also drives the client. The listener lasts for the whole
 * process; each accepted connection is the caller's to close.
 */
#include "ProxyPeer.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fuzzsupport {

int ProxyPeerListener(unsigned& port)
{
    static unsigned listenPort = 0;
    static const int listener = [] {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The zeroed address asks for port 0, so the system picks a free one, known only after
        // bind.
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            std::abort();
        listenPort = ntohs(address.sin_port);
        return fd;
    }();
    port = listenPort;
    return listener;
}

int ProxyPeerAccept(int listener) { return ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC); }

bool ProxyPeerAnswer(int connection, const std::string& reply)
{
    char request[1024];
    // No data yet gives -1, so the caller can ask again.
    if (::recv(connection, request, sizeof request, 0) <= 0)
        return false;
    ::send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
    ::shutdown(connection, SHUT_WR);
    return true;
}

void ProxyPeerClose(int connection) { ::close(connection); }

} // namespace fuzzsupport
