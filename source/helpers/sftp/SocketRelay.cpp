/*
 * Moves bytes both ways between a local socket pair and the engine's messages, as a state machine
 * guarded by lock_. Deliver, Activate and the relay thread each change or look at the state and
 * then call Pump, which does whatever is possible without blocking. What cannot move now is left
 * to an engine message or to the thread's poll. Start comes first and hands out the other end of
 * the pair; Stop ends the thread before it closes the relay's descriptors.
 */
#include "helpers/sftp/SocketRelay.h"

#include "sftpwire/SftpWire.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {

// libssh may fall this far behind the server before the relay stops asking for more.
constexpr std::size_t kIncomingLimit = 512 * 1024;
// Read requests kept outstanding at once: enough that the engine finds the next one
// waiting when it has answered one.
constexpr int kReadsOutstanding = 4;
// Each end of the pair buffers this much, so that neither side waits on the other for
// the usual amounts in flight.
constexpr int kPairBuffer = 1 << 20;

} // namespace

SocketRelay::~SocketRelay() { Stop(); }

int SocketRelay::Start()
{
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return -1;
    for (const int end : pair) {
        setsockopt(end, SOL_SOCKET, SO_SNDBUF, &kPairBuffer, sizeof kPairBuffer);
        setsockopt(end, SOL_SOCKET, SO_RCVBUF, &kPairBuffer, sizeof kPairBuffer);
    }
    relayEnd_ = pair[0];
    // The relay's end must not block, because it is read and written while lock_ is held.
    fcntl(relayEnd_, F_SETFL, fcntl(relayEnd_, F_GETFL) | O_NONBLOCK);
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    outgoing_.resize(sftpwire::kMaxData);
    thread_ = std::thread([this] { Run(); });
    // This end is the caller's from here on; Stop closes only the relay's own end.
    return pair[1];
}

void SocketRelay::Stop()
{
    {
        std::lock_guard guard(lock_);
        if (stop_ && !thread_.joinable())
            return;
        stop_ = true;
    }
    // Called with the lock released, as Run needs it to see stop_; holding it through the join
    // would leave both threads waiting. The descriptors are closed after the join, so the thread
    // does not poll a closed one.
    Wake();
    if (thread_.joinable())
        thread_.join();
    std::lock_guard guard(lock_);
    if (relayEnd_ >= 0)
        close(relayEnd_);
    if (wake_ >= 0)
        close(wake_);
    relayEnd_ = wake_ = -1;
}

void SocketRelay::EngineGone()
{
    std::lock_guard guard(lock_);
    broken_ = true;
    // Shutting down both directions also ends a read that libssh is already waiting in.
    if (relayEnd_ >= 0)
        shutdown(relayEnd_, SHUT_RDWR);
}

void SocketRelay::Activate()
{
    std::lock_guard guard(lock_);
    if (stop_)
        return;
    active_ = true;
    Pump();
    WakeIfUnwatched();
}

void SocketRelay::Deliver(int id, const char* data, std::size_t length)
{
    std::lock_guard guard(lock_);
    if (stop_)
        return;
    switch (id) {
    case sftpwire::ENGINE_READABLE:
        waitingReadable_ = false;
        break;
    case sftpwire::ENGINE_WRITABLE:
        waitingWritable_ = false;
        break;
    case sftpwire::ENGINE_READ_RESULT:
        HandleReadResult(data, length);
        break;
    case sftpwire::ENGINE_WRITE_RESULT:
        HandleWriteResult(data, length);
        break;
    default:
        return;
    }
    Pump();
    WakeIfUnwatched();
}

// An answer starts with a 4-byte count: a count of 100 needs a length of at least 104. A zero
// count with a 4-byte would-block code pauses further reads; any other form, such as a count
// larger than the data that came, ends the stream.
void SocketRelay::HandleReadResult(const char* data, std::size_t length)
{
    if (readsOutstanding_ > 0)
        --readsOutstanding_;
    if (length < 4) {
        broken_ = true;
        return;
    }
    const std::int32_t count = sftpwire::GetInt(data);
    if (count > 0 && static_cast<std::size_t>(count) <= length - 4) {
        if (incomingStart_ == incoming_.size()) {
            incoming_.clear();
            incomingStart_ = 0;
        }
        incoming_.append(data + 4, static_cast<std::size_t>(count));
    } else if (count == 0 && length == 8 && sftpwire::GetInt(data + 4) == sftpwire::kWouldBlock) {
        waitingReadable_ = true;
    } else {
        endOfStream_ = true; // the peer closed, or the connection failed
    }
}

void SocketRelay::HandleWriteResult(const char* data, std::size_t length)
{
    if (!writeOutstanding_)
        return; // no write was asked for: nothing to confirm
    writeOutstanding_ = false;
    if (length < 8) {
        broken_ = true;
        return;
    }
    const std::int32_t sent = sftpwire::GetInt(data);
    const std::int32_t error = sftpwire::GetInt(data + 4);
    if (error == sftpwire::kWouldBlock) {
        waitingWritable_ = true;
    } else if (error != 0 || sent < 0) {
        broken_ = true;
    } else {
        // If 600 of 1000 bytes were sent, the start moves to 600 and the next Pump sends the other
        // 400. The bound keeps the start from passing the end.
        outgoingStart_ = std::min(outgoingEnd_, outgoingStart_ + static_cast<std::size_t>(sent));
    }
}

void SocketRelay::Pump()
{
    // Flushing goes first because it shrinks the backlog that RequestReads measures against its
    // limit.
    FlushIncoming();
    RequestReads();
    SendOutgoing();
}

// Hands what came from the server to libssh, as far as the pair takes it now.
void SocketRelay::FlushIncoming()
{
    while (incomingStart_ < incoming_.size()) {
        // MSG_NOSIGNAL turns a closed libssh end into an error instead of a signal that would end
        // the process.
        const ssize_t written = send(relayEnd_, incoming_.data() + incomingStart_, incoming_.size() - incomingStart_,
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
        if (written <= 0)
            break;
        incomingStart_ += static_cast<std::size_t>(written);
    }
    if (incomingStart_ == incoming_.size()) {
        incoming_.clear();
        incomingStart_ = 0;
    }
    // The end is passed on only once the backlog is empty, so that libssh gets the last bytes
    // first. Only the write side is shut, which leaves libssh's own bytes readable.
    if ((endOfStream_ || broken_) && incoming_.empty() && !shutDown_) {
        shutDown_ = true;
        shutdown(relayEnd_, SHUT_WR); // libssh reads the end of the stream
    }
}

void SocketRelay::RequestReads()
{
    // The limit counts bytes already here, so the answers to reads still outstanding can land on
    // top of it.
    while (active_ && !broken_ && readsOutstanding_ < kReadsOutstanding && !waitingReadable_ && !endOfStream_ &&
           incoming_.size() - incomingStart_ < kIncomingLimit) {
        ++readsOutstanding_;
        if (!channel_.SendInt(sftpwire::HELPER_READ, sftpwire::kMaxReadRequest)) {
            broken_ = true;
            return;
        }
    }
}

bool SocketRelay::WantsLibsshBytes() const
{
    // Run polls for input only under this condition; otherwise bytes left unread during an
    // outstanding write would make poll return again and again.
    return !libsshClosed_ && !broken_ && !writeOutstanding_ && !waitingWritable_ && outgoingStart_ == outgoingEnd_;
}

// Sends the rest of the last write, or what libssh has written since, when no write is
// outstanding.
void SocketRelay::SendOutgoing()
{
    if (broken_ || writeOutstanding_ || waitingWritable_)
        return;
    // The buffer holds one range at a time, so new bytes are taken only when the last range is
    // fully confirmed.
    if (outgoingStart_ == outgoingEnd_) {
        if (libsshClosed_)
            return;
        const ssize_t got = recv(relayEnd_, outgoing_.data(), outgoing_.size(), MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            libsshClosed_ = true;
        if (got <= 0)
            return;
        outgoingStart_ = 0;
        outgoingEnd_ = static_cast<std::size_t>(got);
    }
    writeOutstanding_ = true;
    if (!channel_.Send(sftpwire::HELPER_WRITE, outgoing_.data() + outgoingStart_, outgoingEnd_ - outgoingStart_))
        broken_ = true;
}

void SocketRelay::WakeIfUnwatched()
{
    // The thread may be asleep in poll with the events of an earlier state. A write answer that
    // leaves nothing to send, for example, makes libssh's bytes wanted while watchingIn_ is still
    // false.
    const bool needIn = WantsLibsshBytes();
    const bool needOut = !broken_ && incomingStart_ < incoming_.size();
    if ((needIn && !watchingIn_) || (needOut && !watchingOut_))
        Wake();
}

void SocketRelay::Wake()
{
    if (wake_ < 0)
        return;
    const std::uint64_t one = 1;
    // The eventfd keeps its count until it is read, so a wake between Run's unlock and its poll is
    // not lost.
    [[maybe_unused]] const ssize_t written = write(wake_, &one, sizeof one);
}

void SocketRelay::Run()
{
    for (;;) {
        // Read without the lock: Start sets both before the thread exists, and Stop changes them
        // after joining it.
        pollfd descriptors[2] = {{wake_, POLLIN, 0}, {relayEnd_, 0, 0}};
        {
            std::lock_guard guard(lock_);
            if (stop_)
                return;
            Pump();
            watchingIn_ = WantsLibsshBytes();
            watchingOut_ = !broken_ && incomingStart_ < incoming_.size();
            if (watchingIn_)
                descriptors[1].events |= POLLIN;
            if (watchingOut_)
                descriptors[1].events |= POLLOUT;
            if (descriptors[1].events == 0)
                descriptors[1].fd = -1; // a closed pair would report its hang-up without end
        }
        if (poll(descriptors, 2, -1) < 0 && errno != EINTR)
            return;
        // One read clears the count of several wakes. The pair's own events need no handling here,
        // as the Pump at the top of the loop acts on them.
        if (descriptors[0].revents & POLLIN) {
            std::uint64_t count;
            [[maybe_unused]] const ssize_t got = read(wake_, &count, sizeof count);
        }
    }
}
