#include "helpers/sftp/SocketRelay.h"

#include "engine/sftp/wire/SftpWire.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {

// libssh may fall this far behind the server before the relay stops asking for more.
constexpr std::size_t kIncomingLimit = 512 * 1024;
// Read requests kept outstanding at once.
constexpr int kReadsOutstanding = 4;

} // namespace

SocketRelay::~SocketRelay()
{
    Stop();
}

int SocketRelay::Start()
{
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return -1;
    const int size = 1 << 20;
    for (const int end : pair) {
        setsockopt(end, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        setsockopt(end, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    relayEnd_ = pair[0];
    fcntl(relayEnd_, F_SETFL, fcntl(relayEnd_, F_GETFL) | O_NONBLOCK);
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([this] { Run(); });
    return pair[1];
}

void SocketRelay::Stop()
{
    {
        std::lock_guard guard(lock_);
        stop_ = true;
    }
    Wake();
    if (thread_.joinable())
        thread_.join();
    if (relayEnd_ >= 0)
        close(relayEnd_);
    if (wake_ >= 0)
        close(wake_);
    relayEnd_ = wake_ = -1;
}

void SocketRelay::Activate()
{
    {
        std::lock_guard guard(lock_);
        active_ = true;
    }
    Wake();
}

void SocketRelay::Deliver(int id, std::string data)
{
    {
        std::lock_guard guard(lock_);
        events_.push_back({id, std::move(data)});
    }
    Wake();
}

void SocketRelay::Wake()
{
    if (wake_ < 0)
        return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(wake_, &one, sizeof one);
}

bool SocketRelay::RequestRead()
{
    ++readsOutstanding_;
    return channel_.SendInt(sftpwire::HELPER_READ, sftpwire::kMaxReadRequest);
}

bool SocketRelay::SendOutgoing()
{
    writeOutstanding_ = true;
    return channel_.Send(sftpwire::HELPER_WRITE, outgoing_.data(), outgoing_.size());
}

void SocketRelay::Handle(const Event& event)
{
    switch (event.id) {
    case sftpwire::ENGINE_READABLE:
        waitingReadable_ = false;
        break;
    case sftpwire::ENGINE_WRITABLE:
        if (waitingWritable_) {
            waitingWritable_ = false;
            SendOutgoing();
        }
        break;
    case sftpwire::ENGINE_READ_RESULT: {
        --readsOutstanding_;
        if (event.data.size() < 4) {
            broken_ = true;
            break;
        }
        const std::int32_t count = sftpwire::GetInt(event.data.data());
        if (count > 0 && static_cast<std::size_t>(count) <= event.data.size() - 4) {
            incoming_.append(event.data, 4, static_cast<std::size_t>(count));
        } else if (count == 0 && event.data.size() == 8 &&
                   sftpwire::GetInt(event.data.data() + 4) == sftpwire::kWouldBlock) {
            waitingReadable_ = true;
        } else {
            endOfStream_ = true; // the peer closed, or the connection failed
        }
        break;
    }
    case sftpwire::ENGINE_WRITE_RESULT: {
        writeOutstanding_ = false;
        if (event.data.size() < 8) {
            broken_ = true;
            break;
        }
        const std::int32_t sent = sftpwire::GetInt(event.data.data());
        const std::int32_t error = sftpwire::GetInt(event.data.data() + 4);
        if (error == sftpwire::kWouldBlock) {
            waitingWritable_ = true;
        } else if (error != 0 || sent < 0) {
            broken_ = true;
        } else {
            outgoing_.erase(0, std::min<std::size_t>(static_cast<std::size_t>(sent), outgoing_.size()));
            if (!outgoing_.empty())
                SendOutgoing();
        }
        break;
    }
    default:
        break;
    }
}

void SocketRelay::Run()
{
    bool libsshClosed = false;
    char buffer[sftpwire::kMaxData];
    for (;;) {
        std::deque<Event> events;
        bool active = false;
        {
            std::lock_guard guard(lock_);
            if (stop_)
                return;
            events.swap(events_);
            active = active_;
        }
        for (const Event& event : events)
            Handle(event);
        if (broken_ && !endOfStream_) {
            endOfStream_ = true;
        }
        if (endOfStream_ && incoming_.empty()) {
            shutdown(relayEnd_, SHUT_WR); // libssh reads the end of the stream
        }
        while (active && readsOutstanding_ < kReadsOutstanding && !waitingReadable_ && !endOfStream_ &&
               incoming_.size() < kIncomingLimit) {
            if (!RequestRead())
                return;
        }
        // Hand what came from the server to libssh.
        while (!incoming_.empty()) {
            const ssize_t written = send(relayEnd_, incoming_.data(), incoming_.size(), MSG_NOSIGNAL);
            if (written <= 0)
                break;
            incoming_.erase(0, static_cast<std::size_t>(written));
        }
        const bool takeFromLibssh = !libsshClosed && !broken_ && outgoing_.empty() && !writeOutstanding_;
        pollfd descriptors[2] = {{wake_, POLLIN, 0}, {relayEnd_, 0, 0}};
        if (takeFromLibssh)
            descriptors[1].events |= POLLIN;
        if (!incoming_.empty())
            descriptors[1].events |= POLLOUT;
        if (poll(descriptors, 2, -1) < 0 && errno != EINTR)
            return;
        if (descriptors[0].revents & POLLIN) {
            std::uint64_t count;
            [[maybe_unused]] const ssize_t got = read(wake_, &count, sizeof count);
        }
        if (takeFromLibssh && (descriptors[1].revents & (POLLIN | POLLHUP))) {
            const ssize_t got = recv(relayEnd_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got > 0) {
                outgoing_.assign(buffer, static_cast<std::size_t>(got));
                if (!SendOutgoing())
                    return;
            } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                libsshClosed = true;
            }
        }
    }
}
