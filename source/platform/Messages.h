#pragma once

#include "platform/Types.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// Message queues, windows and timers.
//
// QUEUES. Every thread that owns a window, asks for its id or calls a message function
// has one FIFO queue. Thread messages (no window) and the messages of the thread's
// windows share that queue in posting order. WM_QUIT is an ordinary message in that
// order: a loop ends after what was queued before it. Posting works from any thread and
// fails for a destroyed window or an ended thread, so the sender can free the record it
// meant to hand over.
//
// WINDOWS. A window is a message target owned by the thread that created it: a handle
// that is never reused while the process lives, a window procedure of its class and a
// user-data value. Destroying a window (or the end of its thread) drops the messages
// still queued for it.
//
// RECORDS. A message may carry a heap record in lParam. Posting it is a hand-over:
// the unique_ptr overloads of PostMessage and PostThreadMessage give the record to the
// queue on success and free it on failure, so the sender never frees by hand. Which
// type a record has is known only to the layer that posts it, by message number and
// wParam; that layer registers a DroppedMessageHandler for its message number, and the
// queue calls it for every message of that number it drops undelivered (its window was
// destroyed, its thread ended, or it reached DispatchMessage after its window was gone),
// on the dropping thread, with no lock of the queue held. The receiver of a delivered
// message takes the record into a unique_ptr of its type.
//
// SENT MESSAGES. SendMessage to a window of the calling thread calls its procedure
// directly. To a window of another thread it queues the call and blocks until that
// thread has run the procedure (inside its GetMessage/PeekMessage); while blocked, the
// sender still runs calls sent to its own windows, so two threads sending to each other
// do not deadlock. A target that is destroyed or whose thread ends returns 0.
//
// TIMERS. A timer belongs to the thread that set it. When it is due, one WM_TIMER is
// appended to the queue; while that one is still waiting, further ticks are dropped, so
// a busy thread finds at most one WM_TIMER per timer. The next tick is due one interval
// after the last one was taken into account.
//
// WAITING. GetMessage waits in one epoll_wait on the queue's eventfd (posts and sends),
// a timerfd armed for the nearest timer and the descriptors watched by the thread
// (WatchDescriptor). An idle thread uses no CPU.
namespace platform {

inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_USER = 0x0400;
inline constexpr UINT WM_APP = 0x8000;

// Registered message numbers.
inline constexpr UINT kFirstRegisteredMessage = 0xC000;
inline constexpr UINT kLastRegisteredMessage = 0xFFFF;

inline constexpr UINT PM_NOREMOVE = 0x0000;
inline constexpr UINT PM_REMOVE = 0x0001;

// Window filter of GetMessage/PeekMessage that selects thread messages only.
inline constexpr HWND kThreadMessagesOnly = static_cast<HWND>(-1);

// Index of the user-data value for Get/SetWindowLongPtr.
inline constexpr int GWLP_USERDATA = -21;

// Timers shorter than this run at this interval.
inline constexpr UINT USER_TIMER_MINIMUM = 10;

using LONG_PTR = std::intptr_t;
using WNDPROC = LRESULT (*)(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

struct MSG {
    HWND hwnd = kNoWindow; // kNoWindow for a thread message
    UINT message = WM_NULL;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

// --- Windows ------------------------------------------------------------------------

// Registers a window class for this process. Registering a name again with the same
// procedure succeeds and changes nothing; with another procedure it fails.
bool RegisterClass(const std::string& className, WNDPROC windowProcedure);

// Creates a window of a registered class owned by the calling thread. Returns
// kNoWindow when the class is unknown.
HWND CreateWindow(const std::string& className, const std::string& windowName);

// Destroys a window of the calling thread: its queued messages and its timers go with
// it, and later posts to it fail. Fails for another thread's window.
bool DestroyWindow(HWND hwnd);

bool IsWindow(HWND hwnd);

// The thread that owns the window, 0 when there is none.
ThreadId GetWindowThreadId(HWND hwnd);

std::string GetWindowText(HWND hwnd);

// The window's user data (index GWLP_USERDATA, the only one). Set returns the old value.
LONG_PTR SetWindowLongPtr(HWND hwnd, int index, LONG_PTR value);
LONG_PTR GetWindowLongPtr(HWND hwnd, int index);

// Default handling: WM_CLOSE destroys the window; everything else returns 0.
LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// --- Posting and sending ------------------------------------------------------------

// Appends a message for the window to its thread's queue. kNoWindow posts a thread
// message to the calling thread. Fails for a destroyed window.
bool PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Appends a thread message (no window) to the queue of the thread. Fails for an ended
// or unknown thread.
bool PostThreadMessage(ThreadId threadId, UINT message, WPARAM wParam, LPARAM lParam);

// Appends WM_QUIT with the exit code in wParam to the calling thread's queue.
void PostQuitMessage(int exitCode);

// The same with a record in lParam (see RECORDS above): true when the queue owns it,
// false when it has been freed here.
template <typename Record>
bool PostMessage(HWND hwnd, UINT message, WPARAM wParam, std::unique_ptr<Record> record)
{
    if (!PostMessage(hwnd, message, wParam, reinterpret_cast<LPARAM>(record.get())))
        return false;
    record.release(); // the receiver, or the message's dropped-message handler, frees it
    return true;
}

template <typename Record>
bool PostThreadMessage(ThreadId threadId, UINT message, WPARAM wParam, std::unique_ptr<Record> record)
{
    if (!PostThreadMessage(threadId, message, wParam, reinterpret_cast<LPARAM>(record.get())))
        return false;
    record.release(); // the receiver, or the message's dropped-message handler, frees it
    return true;
}

// Frees the record of a message of its number that was dropped undelivered.
using DroppedMessageHandler = void (*)(const MSG& msg);

// Registers the handler of one message number for the whole process, replacing any
// earlier one; null removes it. Messages without a handler are dropped as they are.
void SetDroppedMessageHandler(UINT message, DroppedMessageHandler handler);

// Calls the window procedure and returns its result, on the window's own thread (see
// SENT MESSAGES above). 0 for a window that does not exist.
LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// --- Retrieving ---------------------------------------------------------------------

// Filters: hwnd kNoWindow takes messages of every window of the thread and thread
// messages, a window handle only that window's, kThreadMessagesOnly only thread
// messages. firstMessage..lastMessage (inclusive) limits the message numbers; 0..0
// takes all. WM_QUIT is filtered like any other thread message.

// Waits for the next matching message and removes it. Returns 1 for a message, 0 for
// WM_QUIT (msg holds it) and -1 when the window filter is not a window of this thread.
int GetMessage(MSG& msg, HWND hwnd, UINT firstMessage, UINT lastMessage);

// Looks for a matching message without waiting. PM_REMOVE takes it out of the queue,
// PM_NOREMOVE leaves it. msg may be null for a mere look.
bool PeekMessage(MSG* msg, HWND hwnd, UINT firstMessage, UINT lastMessage, UINT removeFlags);

// Kept for the shape of message loops; there are no keyboard messages to translate.
inline bool TranslateMessage(const MSG&) { return false; }

// Calls the procedure of the message's window (on its own thread) and returns its
// result; 0 for a thread message or a destroyed window.
LRESULT DispatchMessage(const MSG& msg);

// --- Timers -------------------------------------------------------------------------

// A window timer (hwnd of the calling thread, id nonzero) returns the id; setting it
// again restarts it. A thread timer (hwnd kNoWindow) returns a new id unless id names
// a thread timer of this thread, which is restarted; WM_TIMER carries that id in
// wParam. Returns 0 on failure.
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMilliseconds);

// Stops a timer of the calling thread and drops its waiting WM_TIMER.
bool KillTimer(HWND hwnd, UINT_PTR id);

// --- Registered messages ------------------------------------------------------------

// The same name gives the same number (names compare without regard to ASCII case),
// from kFirstRegisteredMessage up. Returns 0 for an empty name or when the range is
// used up.
UINT RegisterWindowMessage(const std::string& name);

// --- Descriptor watching (for the socket layer) -------------------------------------
//
// A thread can ask its own queue to watch descriptors. The descriptors are part of the
// epoll set that GetMessage waits on; `epollEvents` are EPOLLIN, EPOLLOUT, EPOLLRDHUP,
// ... as epoll_ctl takes them (level-triggered unless EPOLLET is given). Whenever a
// watched descriptor is ready, `onReady(fd, readyEvents)` runs on the watching thread
// from inside its GetMessage, PeekMessage or ProcessPendingMessages, before those look
// at the queue, so messages the callback posts are delivered in order with the rest.
// A callback may watch, modify or unwatch any descriptor, its own included; events of a
// descriptor unwatched meanwhile are not delivered. Callbacks do not run from a
// GetMessage/PeekMessage called inside a callback. A level-triggered descriptor that the
// callback leaves ready is reported again at the next look: pause it with ModifyWatch
// until it is wanted again.
//
// ModifyWatch with 0 events takes the descriptor out of the epoll set but keeps its
// callback (epoll would otherwise keep reporting EPOLLHUP/EPOLLERR); nonzero events put
// it back. Unwatch before closing the descriptor: Linux reuses numbers at once.

using DescriptorCallback = std::function<void(int fd, std::uint32_t readyEvents)>;

bool WatchDescriptor(int fd, std::uint32_t epollEvents, DescriptorCallback onReady);
bool ModifyWatch(int fd, std::uint32_t epollEvents);
bool UnwatchDescriptor(int fd);

// --- A foreign event loop -----------------------------------------------------------
//
// A thread that runs another event loop (the GUI's) drains its queue without blocking:
// it watches the wake descriptor for readability and then calls ProcessPendingMessages.

// The calling thread's wake descriptor: an epoll descriptor that is readable whenever
// a message was posted or sent, a timer is due or a watched descriptor is ready.
int GetQueueWakeDescriptor();

// Runs watched-descriptor callbacks, due timers and sent messages, then dispatches the
// messages that were waiting, without blocking. Messages posted meanwhile keep the wake
// descriptor readable. Returns false when it took WM_QUIT (the messages behind it stay).
bool ProcessPendingMessages();

} // namespace platform
