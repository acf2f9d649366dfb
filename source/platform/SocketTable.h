#pragma once

// The process's table of socket handles, shared by the socket calls (Sockets.cpp), the
// notification rules (AsyncSelect.cpp) and the host look-ups. Not for use above the
// platform layer.
#include "platform/Sockets.h"

#include <cstdint>
#include <memory>
#include <mutex>

namespace platform::socket_table {

// What the socket is doing, as far as notifications care.
enum class Phase {
    Created,    // no connect or listen yet
    Connecting, // connect started, FD_CONNECT not yet decided
    Connected,  // connected (or accepted)
    Listening,
    Failed, // the connect failed
};

// The notification state of a socket (see AsyncSelect.cpp).
struct Selection {
    HWND window = kNoWindow;
    UINT message = 0;
    long events = 0;
    ThreadId watcher = 0;      // the thread whose queue watches the descriptor
    bool watching = false;     // a watch is registered on the watcher's queue
    std::uint32_t watched = 0; // the epoll events of that watch (0: paused)
    bool readArmed = true;
    bool writeArmed = true;
    bool acceptArmed = true;
    bool closeArmed = true;
};

struct Entry {
    SOCKET handle = INVALID_SOCKET;
    int fd = -1;
    int family = 0; // the program's family number
    Phase phase = Phase::Created;
    Selection selection;
    // The pending error (a reset) that the notification rules took from the descriptor
    // for FD_CLOSE. Taking it clears it in the system, whose recv would then read a
    // clean end after the buffered data; recv reports this error there instead, once.
    int takenCloseError = 0;
    // The notification rules saw bytes waiting and no recv has been made since, so
    // they are still there: a check before reading needs no system call.
    bool knownUnread = false;
};

// Guards every Entry and the table itself.
std::mutex& Lock();

// Takes a descriptor into the table; returns its new handle (INVALID_SOCKET when out
// of handles, which does not happen in practice).
SOCKET Add(int fd, int family, Phase phase);

// The entry of a handle, null (and the last error WSAENOTSOCK) when there is none.
// Call with Lock() held.
std::shared_ptr<Entry> Find(SOCKET handle);

// Removes the entry of a handle; returns it (null when unknown). Call with Lock() held.
std::shared_ptr<Entry> Remove(SOCKET handle);

// The descriptor of a handle, -1 with WSAENOTSOCK when it is none.
int DescriptorOf(SOCKET handle);

} // namespace platform::socket_table

namespace platform::select_rules {

// Hooks of the socket calls into the notification rules. Each takes the table lock
// itself.
void ConnectStarted(SOCKET s);
void ListenStarted(SOCKET s);
void ReceiveCalled(SOCKET s);
void SendBlocked(SOCKET s);
void AcceptCalled(SOCKET s);
// The close error taken from the socket's descriptor and not yet reported by recv (0:
// none); a call that is not peeking hands it over, so it is reported once.
int TakeCloseError(SOCKET s, bool peeking);
// Whether the rules know that bytes wait (see Entry::knownUnread).
bool KnownUnread(SOCKET s);
// Ends the selection of a socket that is being closed: its watch goes and its queued
// notifications are removed when the calling thread owns the window.
void Closing(socket_table::Entry& entry);

} // namespace platform::select_rules
