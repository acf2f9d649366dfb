/*
 * Passes open descriptors between processes over a Unix socket pair, one per message. Create makes
 * both ends and Open takes over an existing one; Send and Receive then carry the descriptor as
 * SCM_RIGHTS data beside a single byte. The receiver gets its own descriptor for the same open
 * file, so the sender still has to close its copy.
 */
#include "platform/DescriptorChannel.h"

#include "platform/SocketTable.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

DescriptorChannel::~DescriptorChannel()
{
    ClosePeer();
    if (own_ >= 0)
        ::close(own_);
}

bool DescriptorChannel::Create()
{
    int pair[2];
    // Datagrams keep each descriptor with its own message.
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
        return false;
    own_ = pair[0];
    peer_ = pair[1];
    return true;
}

bool DescriptorChannel::Open(int descriptor)
{
    int type = 0;
    socklen_t length = sizeof type;
    // The type query also fails for a closed number or a descriptor that is no socket. On refusal
    // the descriptor stays the caller's.
    if (descriptor < 0 || ::getsockopt(descriptor, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_SEQPACKET)
        return false;
    ::fcntl(descriptor, F_SETFD, FD_CLOEXEC);
    own_ = descriptor;
    return true;
}

void DescriptorChannel::ClosePeer()
{
    if (peer_ >= 0)
        ::close(peer_);
    peer_ = -1;
}

bool DescriptorChannel::Send(int descriptor)
{
    if (own_ < 0 || descriptor < 0)
        return false;
    // A real byte lets Receive tell a message (1) from a closed peer (0).
    char byte = 0;
    iovec data{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    // CMSG_LEN leaves out the trailing padding that CMSG_SPACE reserves: 20 against 24 bytes on
    // 64-bit Linux.
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &descriptor, sizeof descriptor);
    ssize_t sent;
    do
        sent = ::sendmsg(own_, &message, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    return sent == 1;
}

bool DescriptorChannel::SendSocket(UINT_PTR socket) { return Send(socket_table::DescriptorOf(socket)); }

int DescriptorChannel::Receive(unsigned milliseconds)
{
    if (own_ < 0)
        return -1;
    pollfd ready{own_, POLLIN, 0};
    int woken;
    do
        woken = ::poll(&ready, 1, static_cast<int>(milliseconds));
    while (woken < 0 && errno == EINTR);
    if (woken <= 0)
        return -1;
    char byte = 0;
    iovec data{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    // MSG_DONTWAIT keeps the time limit even if the message is gone since the poll;
    // MSG_CMSG_CLOEXEC leaves no moment in which a fork and exec could inherit the new descriptor.
    if (::recvmsg(own_, &message, MSG_CMSG_CLOEXEC | MSG_DONTWAIT) != 1)
        return -1;
    const cmsghdr* header = CMSG_FIRSTHDR(&message);
    if (header == nullptr || header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS ||
        header->cmsg_len != CMSG_LEN(sizeof(int)))
        return -1;
    int descriptor = -1;
    std::memcpy(&descriptor, CMSG_DATA(header), sizeof descriptor);
    // From here the descriptor is the caller's to close.
    return descriptor;
}

} // namespace platform
