#pragma once

#include "platform/Types.h"

// Hands open descriptors (a connected socket, an open file) from one process to another.
//
// A channel is a pair of connected local sockets: one end stays with its maker, the other
// is handed to a child like a file mapping (its number on the command line, in the inherit
// list). Each Send passes one descriptor; the receiver takes them in the order they were
// sent, each as a new descriptor of its own. The sender keeps its own descriptor.
namespace platform {

class DescriptorChannel {
public:
    DescriptorChannel() = default;
    ~DescriptorChannel();
    DescriptorChannel(const DescriptorChannel&) = delete;
    DescriptorChannel& operator=(const DescriptorChannel&) = delete;

    // Makes the pair: this object's end, and PeerDescriptor() for the child.
    bool Create();
    // The end behind an inherited descriptor, which this object then owns.
    bool Open(int descriptor);

    // The other end while this object holds it (-1 after ClosePeer or Open).
    int PeerDescriptor() const { return peer_; }
    // Once the child has its copy, the maker's is not needed.
    void ClosePeer();

    bool Send(int descriptor);
    // The descriptor behind a socket handle (a platform SOCKET) of this process. The
    // handle's type is spelled out so that this header may follow the system's socket
    // headers (the SFTP helper includes both).
    bool SendSocket(UINT_PTR socket);
    // The next descriptor, owned by the caller; -1 when none comes within the time or
    // the other end has closed.
    int Receive(unsigned milliseconds);

    explicit operator bool() const { return own_ >= 0; }

private:
    int own_ = -1;
    int peer_ = -1;
};

} // namespace platform
