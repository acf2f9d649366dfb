// NOTIFICATION RULES
//
// WSAAsyncSelect reports socket events as messages to a window, with the rules the
// engine was designed against:
// - FD_READ is posted when data is waiting, then not again until the next recv on the
//   socket, which re-arms it; if data remains then, it is posted again at once.
// - FD_WRITE is posted once when the connection is up (connect completed, or the first
//   selection of an accepted socket), then only after a send failed with
//   WSAEWOULDBLOCK and the socket became writable again.
// - FD_ACCEPT is posted when a connection waits; accept re-arms it.
// - FD_CONNECT is posted once when a connect ends, with its error (SO_ERROR).
// - FD_CLOSE is posted once when the peer has closed (EPOLLRDHUP or EPOLLHUP), with
//   error 0 for a graceful close, even while unread data remains.
// - After a reset, recv returns the data that arrived before it and then fails once
//   with the reset's error, as it does when the system still holds that error.
// - Selecting a mask (again) re-arms everything and posts at once what already holds.
// - Closing a socket ends its selection and removes its queued notifications.
//
// HOW. The descriptor is watched level-triggered on the window thread's queue, but only
// for the events that are armed and selected; an event that has been posted leaves the
// watched set until it is re-armed, so an idle socket with unread data does not spin.
// A wake-up takes what holds from the readiness epoll reported: the callback runs on
// the watching thread right after the wait, before anything there can have read the
// socket, and what epoll did not report stays watched (level-triggered), so a condition
// that came after the wait is reported by the next one. End of stream is watched with
// every read interest, so that a readable descriptor with nothing to read is told from
// one with data. The calls that re-arm an event (a receive, a blocked send, an accept)
// ask the descriptor afresh (poll with no wait): while data streams in, the next bytes
// are mostly there already, and the poll posts them at once, where handing the event
// to the watch would cost two changes of the watched set and a wait. A socket with
// nothing left to report is taken out of the epoll set, since epoll keeps reporting a
// hang-up whatever events are asked for.
#include "platform/SocketTable.h"

#include "platform/Messages.h"
#include "platform/Thread.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <vector>

namespace platform::select_rules {

namespace {

using socket_table::Entry;
using socket_table::Phase;

struct Notification {
    HWND window;
    UINT message;
    SOCKET handle;
    long event;
    int error;
};
using Notifications = std::vector<Notification>;

short CurrentConditions(int fd)
{
    pollfd probe{fd, POLLIN | POLLOUT | POLLRDHUP, 0};
    if (::poll(&probe, 1, 0) <= 0)
        return 0;
    return probe.revents;
}

// Reads and clears the descriptor's pending error, as a socket error code.
int TakeSocketError(int fd)
{
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return WsaErrorFromErrno(errno);
    return WsaErrorFromErrno(error);
}

int UnreadBytes(int fd)
{
    int unread = 0;
    if (::ioctl(fd, FIONREAD, &unread) != 0)
        return 0;
    return unread;
}

void Notify(Notifications& out, const Entry& entry, long event, int error)
{
    if ((entry.selection.events & event) == 0)
        return;
    out.push_back({entry.selection.window, entry.selection.message, entry.handle, event, error});
}

// epoll's event bits for the conditions that poll reports with the same meaning.
static_assert(EPOLLIN == POLLIN && EPOLLOUT == POLLOUT && EPOLLERR == POLLERR && EPOLLHUP == POLLHUP &&
              EPOLLRDHUP == POLLRDHUP);

// Decides what to post for the conditions `now` (poll bits) and returns the epoll
// events still worth watching.
std::uint32_t Evaluate(Entry& entry, Notifications& out, short now)
{
    socket_table::Selection& selection = entry.selection;
    if (selection.window == kNoWindow || selection.events == 0)
        return 0;

    if (entry.phase == Phase::Connecting) {
        if ((now & (POLLOUT | POLLERR | POLLHUP)) == 0)
            return EPOLLOUT;
        const int error = TakeSocketError(entry.fd);
        Notify(out, entry, platform::FD_CONNECT, error);
        if (error != 0) {
            entry.phase = Phase::Failed;
            return 0;
        }
        entry.phase = Phase::Connected;
        return Evaluate(entry, out, CurrentConditions(entry.fd));
    }

    if (entry.phase == Phase::Listening) {
        const bool wanted = selection.acceptArmed && (selection.events & platform::FD_ACCEPT) != 0;
        if (wanted && (now & POLLIN) != 0) {
            Notify(out, entry, platform::FD_ACCEPT, 0);
            selection.acceptArmed = false;
            return 0;
        }
        return wanted ? std::uint32_t{EPOLLIN} : 0u;
    }

    if (entry.phase != Phase::Connected)
        return 0;

    // A pending error (a reset) travels with FD_CLOSE; reading it also stops epoll
    // from reporting it again and again. The system forgets it then, so it is kept for
    // the recv that reaches the end of the buffered data.
    const int pendingError = (now & POLLERR) != 0 ? TakeSocketError(entry.fd) : 0;
    if (pendingError != 0)
        entry.takenCloseError = pendingError;
    std::uint32_t interest = 0;

    if (selection.readArmed && (selection.events & platform::FD_READ) != 0) {
        // Readable with no hang-up or error can only mean bytes are waiting; only at
        // the end of the stream is the count asked.
        const bool ended = (now & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
        if ((now & POLLIN) == 0) {
            interest |= EPOLLIN | EPOLLRDHUP;
        } else if (!ended || UnreadBytes(entry.fd) > 0) {
            Notify(out, entry, platform::FD_READ, 0);
            selection.readArmed = false;
            entry.knownUnread = true;
        }
        // Readable without data means end of stream: nothing more will arrive, so the
        // descriptor is not watched for reading until the next recv asks again.
    }
    if (selection.writeArmed && (selection.events & platform::FD_WRITE) != 0) {
        if ((now & POLLOUT) != 0) {
            Notify(out, entry, platform::FD_WRITE, 0);
            selection.writeArmed = false;
        } else {
            interest |= EPOLLOUT;
        }
    }
    if (selection.closeArmed && (selection.events & platform::FD_CLOSE) != 0) {
        if ((now & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
            Notify(out, entry, platform::FD_CLOSE, pendingError);
            selection.closeArmed = false;
        } else {
            interest |= EPOLLRDHUP;
        }
    }
    return interest;
}

void Deliver(const Notifications& notifications)
{
    for (const Notification& n : notifications)
        PostMessage(n.window, n.message, n.handle,
                    WSAMAKESELECTREPLY(static_cast<WORD>(n.event), static_cast<WORD>(n.error)));
}

void OnDescriptorReady(SOCKET handle, std::uint32_t ready);

// Brings the watch on the calling thread's queue in line with the interest. Only the
// watching thread can change its watch; elsewhere the next evaluation on that thread
// catches up.
void ApplyInterest(Entry& entry, std::uint32_t interest)
{
    socket_table::Selection& selection = entry.selection;
    if (GetCurrentThreadId() != selection.watcher)
        return;
    if (!selection.watching) {
        if (interest == 0)
            return;
        const SOCKET handle = entry.handle;
        selection.watching = WatchDescriptor(entry.fd, interest,
                                             [handle](int, std::uint32_t ready) { OnDescriptorReady(handle, ready); });
        selection.watched = selection.watching ? interest : 0;
        return;
    }
    if (interest != selection.watched && ModifyWatch(entry.fd, interest))
        selection.watched = interest;
}

void Reevaluate(Entry& entry, Notifications& out, short now) { ApplyInterest(entry, Evaluate(entry, out, now)); }

void Reevaluate(Entry& entry, Notifications& out) { Reevaluate(entry, out, CurrentConditions(entry.fd)); }

void OnDescriptorReady(SOCKET handle, std::uint32_t ready)
{
    Notifications notifications;
    {
        std::lock_guard guard(socket_table::Lock());
        std::shared_ptr<Entry> entry = socket_table::Find(handle);
        if (!entry)
            return;
        Reevaluate(*entry, notifications, static_cast<short>(ready));
    }
    Deliver(notifications);
}

// Runs `change` on the socket's entry and then re-evaluates it.
template <typename Change>
void ChangeAndReevaluate(SOCKET s, Change change)
{
    const int savedError = WSAGetLastError();
    Notifications notifications;
    {
        std::lock_guard guard(socket_table::Lock());
        std::shared_ptr<Entry> entry = socket_table::Find(s);
        if (entry && change(*entry))
            Reevaluate(*entry, notifications);
    }
    Deliver(notifications);
    WSASetLastError(savedError);
}

void Unwatch(socket_table::Selection& selection, int fd)
{
    if (selection.watching && GetCurrentThreadId() == selection.watcher)
        UnwatchDescriptor(fd);
    selection.watching = false;
    selection.watched = 0;
}

// Removes the queued notifications of a closed handle. Other sockets' notifications
// that share the message number are put back in their order.
void PurgeQueued(HWND window, UINT message, SOCKET handle)
{
    if (window == kNoWindow || GetWindowThreadId(window) != GetCurrentThreadId())
        return;
    std::vector<MSG> others;
    MSG msg;
    while (PeekMessage(&msg, window, message, message, PM_REMOVE)) {
        if (msg.wParam != handle)
            others.push_back(msg);
    }
    for (const MSG& other : others)
        PostMessage(other.hwnd, other.message, other.wParam, other.lParam);
}

} // namespace

void ConnectStarted(SOCKET s)
{
    ChangeAndReevaluate(s, [](Entry& entry) {
        entry.phase = Phase::Connecting;
        entry.selection.writeArmed = true;
        entry.selection.readArmed = true;
        entry.selection.closeArmed = true;
        return true;
    });
}

void ListenStarted(SOCKET s)
{
    ChangeAndReevaluate(s, [](Entry& entry) {
        entry.phase = Phase::Listening;
        entry.selection.acceptArmed = true;
        return true;
    });
}

void ReceiveCalled(SOCKET s)
{
    ChangeAndReevaluate(s, [](Entry& entry) {
        entry.knownUnread = false;
        if (entry.selection.readArmed)
            return false;
        entry.selection.readArmed = true;
        return true;
    });
}

void SendBlocked(SOCKET s)
{
    ChangeAndReevaluate(s, [](Entry& entry) {
        if (entry.selection.writeArmed)
            return false;
        entry.selection.writeArmed = true;
        return true;
    });
}

void AcceptCalled(SOCKET s)
{
    ChangeAndReevaluate(s, [](Entry& entry) {
        if (entry.selection.acceptArmed)
            return false;
        entry.selection.acceptArmed = true;
        return true;
    });
}

bool KnownUnread(SOCKET s)
{
    std::lock_guard guard(socket_table::Lock());
    std::shared_ptr<Entry> entry = socket_table::Find(s);
    return entry && entry->knownUnread;
}

int TakeCloseError(SOCKET s, bool peeking)
{
    std::lock_guard guard(socket_table::Lock());
    std::shared_ptr<Entry> entry = socket_table::Find(s);
    if (!entry)
        return 0;
    const int error = entry->takenCloseError;
    if (!peeking)
        entry->takenCloseError = 0;
    return error;
}

void Closing(Entry& entry)
{
    HWND window;
    UINT message;
    {
        std::lock_guard guard(socket_table::Lock());
        Unwatch(entry.selection, entry.fd);
        window = entry.selection.window;
        message = entry.selection.message;
        entry.selection = {};
    }
    PurgeQueued(window, message, entry.handle);
}

} // namespace platform::select_rules

namespace platform {

int WSAAsyncSelect(SOCKET s, HWND window, UINT message, long events)
{
    select_rules::Notifications notifications;
    {
        std::lock_guard guard(socket_table::Lock());
        std::shared_ptr<socket_table::Entry> entry = socket_table::Find(s);
        if (!entry)
            return SOCKET_ERROR;
        socket_table::Selection& selection = entry->selection;
        const ThreadId caller = GetCurrentThreadId();
        if (events != 0 && GetWindowThreadId(window) != caller) {
            WSASetLastError(WSAEINVAL);
            return SOCKET_ERROR;
        }
        if (selection.watching && selection.watcher != caller) {
            // The watch lives in another thread's queue, which only that thread can change.
            WSASetLastError(WSAEINVAL);
            return SOCKET_ERROR;
        }
        if (events == 0) {
            select_rules::Unwatch(selection, entry->fd);
            selection = {};
            return 0;
        }
        selection.window = window;
        selection.message = message;
        selection.events = events;
        selection.watcher = caller;
        selection.readArmed = selection.writeArmed = selection.acceptArmed = selection.closeArmed = true;
        select_rules::Reevaluate(*entry, notifications);
    }
    select_rules::Deliver(notifications);
    return 0;
}

} // namespace platform
