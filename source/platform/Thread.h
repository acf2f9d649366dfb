#pragma once

#include "platform/Types.h"

#include <functional>
#include <memory>

// Threads with a message queue from birth, a priority hint and waitable handles.
//
// A thread made by CreateThread has its id and its message queue before it first runs,
// so PostThreadMessage to it succeeds even while it is still suspended; the messages
// wait for its first GetMessage. When its function returns, its queue ends (later posts
// fail, its windows are destroyed) and then its handle becomes signalled.
namespace platform {

inline constexpr DWORD CREATE_SUSPENDED = 0x00000004;

// Priority hints, mapped to the thread's nice value relative to the process's. Lower
// priorities always apply; higher ones only where the system allows.
inline constexpr int THREAD_PRIORITY_IDLE = -15;
inline constexpr int THREAD_PRIORITY_LOWEST = -2;
inline constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
inline constexpr int THREAD_PRIORITY_NORMAL = 0;
inline constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
inline constexpr int THREAD_PRIORITY_HIGHEST = 2;
inline constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;

// Wait results and the endless time-out.
inline constexpr DWORD INFINITE = 0xFFFFFFFF;
inline constexpr DWORD WAIT_OBJECT_0 = 0x00000000;
inline constexpr DWORD WAIT_TIMEOUT = 0x00000102;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;

// Exit code of a thread that has not ended.
inline constexpr DWORD STILL_ACTIVE = 259;

class ThreadState;

// A handle of a thread. Copies designate the same thread; the thread runs on when every
// handle is gone. An empty handle designates none.
class ThreadHandle {
public:
    ThreadHandle() = default;
    explicit ThreadHandle(std::shared_ptr<ThreadState> state);

    explicit operator bool() const { return state_ != nullptr; }

    ThreadId GetId() const;

    // Starts a thread created suspended. Returns the previous suspend count: 1 when it
    // was suspended, 0 when it was already running, (DWORD)-1 for an empty handle.
    DWORD Resume() const;

    bool SetPriority(int priority) const;
    int GetPriority() const;

    // WAIT_OBJECT_0 once the thread has ended, WAIT_TIMEOUT when it did not end within
    // the time (INFINITE waits without limit), WAIT_FAILED for an empty handle.
    DWORD Wait(DWORD milliseconds) const;

    // The value its function returned, STILL_ACTIVE while it runs.
    bool GetExitCode(DWORD& exitCode) const;

private:
    std::shared_ptr<ThreadState> state_;
};

// Creates a thread running `body`, suspended when creationFlags has CREATE_SUSPENDED.
// Returns an empty handle when the system cannot create it.
ThreadHandle CreateThread(std::function<DWORD()> body, DWORD creationFlags = 0, int priority = THREAD_PRIORITY_NORMAL);

// The calling thread's id: nonzero, never reused while the process lives.
ThreadId GetCurrentThreadId();

// Sleep(0) gives up the time slice, like YieldThread.
void Sleep(DWORD milliseconds);

// Gives the rest of the time slice to another ready thread.
void YieldThread();

} // namespace platform
