/*
 * Runs functions on detached threads whose state is shared between the running thread and its
 * handles. CreateThread makes the message queue and the state first, then starts RunThread, which
 * adopts the queue, waits while suspended, applies the priority and calls the body. When the body
 * returns, the queue is ended before the state is marked ended, so whoever returns from Wait finds
 * that posts already fail. The handle's methods change or read that state under its mutex, and one
 * condition variable announces both resuming and ending.
 */
#include "platform/Thread.h"

#include "platform/MessageQueue.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sys/resource.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace platform {

class ThreadState {
public:
    ThreadId id = 0;
    // The offsets of NiceOffset are added to this: in a process at nice 5, THREAD_PRIORITY_LOWEST
    // gives 15.
    int baseNice = 0; // the process's nice value when the thread was made

    // Guards the fields below. The id is set before the thread starts and does not change, so
    // GetId reads it without the lock.
    std::mutex mutex;
    std::condition_variable changed;
    bool suspended = false;
    bool ended = false;
    DWORD exitCode = STILL_ACTIVE;
    int priority = THREAD_PRIORITY_NORMAL;
    pid_t systemId = 0; // 0 until the thread runs
};

namespace {

bool IsKnownPriority(int priority)
{
    switch (priority) {
    case THREAD_PRIORITY_IDLE:
    case THREAD_PRIORITY_LOWEST:
    case THREAD_PRIORITY_BELOW_NORMAL:
    case THREAD_PRIORITY_NORMAL:
    case THREAD_PRIORITY_ABOVE_NORMAL:
    case THREAD_PRIORITY_HIGHEST:
    case THREAD_PRIORITY_TIME_CRITICAL:
        return true;
    default:
        return false;
    }
}

int NiceOffset(int priority)
{
    switch (priority) {
    case THREAD_PRIORITY_IDLE:
        return 19;
    case THREAD_PRIORITY_LOWEST:
        return 10;
    case THREAD_PRIORITY_BELOW_NORMAL:
        return 5;
    case THREAD_PRIORITY_ABOVE_NORMAL:
        return -5;
    case THREAD_PRIORITY_HIGHEST:
        return -10;
    case THREAD_PRIORITY_TIME_CRITICAL:
        return -19;
    default:
        return 0;
    }
}

// A hint: raising a thread above the process needs privileges that we may lack, and a
// refusal leaves the thread as it was.
void ApplyPriority(pid_t systemId, int baseNice, int priority)
{
    // The sum can leave the range of nice values: base 15 with THREAD_PRIORITY_LOWEST gives 25,
    // cut to 19.
    const int nice = std::clamp(baseNice + NiceOffset(priority), -20, 19);
    setpriority(PRIO_PROCESS, static_cast<id_t>(systemId), nice);
}

void RunThread(const std::shared_ptr<ThreadState>& state, std::shared_ptr<MessageQueue> queue,
               const std::function<DWORD()>& body)
{
    AdoptThreadQueue(std::move(queue));
    {
        std::unique_lock lock(state->mutex);
        // The condition is tested before sleeping, so a Resume that came before this point is not
        // lost.
        state->changed.wait(lock, [&] { return !state->suspended; });
        // Only the thread itself can ask for its own number. Storing it under the lock means a
        // concurrent SetPriority either left its value for the next line to apply or sees the
        // number and applies it itself.
        state->systemId = gettid();
        ApplyPriority(state->systemId, state->baseNice, state->priority);
    }
    const DWORD exitCode = body();
    // Posts fail from here on, before the handle says the thread has ended.
    EndCurrentThreadQueue();
    std::lock_guard lock(state->mutex);
    state->exitCode = exitCode;
    state->ended = true;
    state->changed.notify_all();
}

} // namespace

ThreadHandle::ThreadHandle(std::shared_ptr<ThreadState> state) : state_(std::move(state)) {}

ThreadId ThreadHandle::GetId() const { return state_ ? state_->id : 0; }

DWORD ThreadHandle::Resume() const
{
    if (!state_)
        return static_cast<DWORD>(-1);
    std::lock_guard lock(state_->mutex);
    if (!state_->suspended)
        return 0;
    state_->suspended = false;
    state_->changed.notify_all();
    return 1;
}

bool ThreadHandle::SetPriority(int priority) const
{
    if (!state_ || !IsKnownPriority(priority))
        return false;
    std::lock_guard lock(state_->mutex);
    state_->priority = priority;
    // Before the thread runs, the value is only stored and RunThread applies it. After the end,
    // the system may have given the number to another thread, which must not be touched.
    if (state_->systemId != 0 && !state_->ended)
        ApplyPriority(state_->systemId, state_->baseNice, priority);
    return true;
}

int ThreadHandle::GetPriority() const
{
    if (!state_)
        return THREAD_PRIORITY_NORMAL;
    std::lock_guard lock(state_->mutex);
    return state_->priority;
}

DWORD ThreadHandle::Wait(DWORD milliseconds) const
{
    if (!state_)
        return WAIT_FAILED;
    std::unique_lock lock(state_->mutex);
    const auto hasEnded = [&] { return state_->ended; };
    if (milliseconds == INFINITE) {
        state_->changed.wait(lock, hasEnded);
        return WAIT_OBJECT_0;
    }
    // wait_for returns the final state of the condition, so 0 milliseconds polls, and a thread
    // that ends just at the time-out still counts as ended.
    return state_->changed.wait_for(lock, std::chrono::milliseconds(milliseconds), hasEnded) ? WAIT_OBJECT_0
                                                                                             : WAIT_TIMEOUT;
}

bool ThreadHandle::GetExitCode(DWORD& exitCode) const
{
    if (!state_)
        return false;
    std::lock_guard lock(state_->mutex);
    // A body that returns 259 looks like a running thread here; Wait(0) tells the two apart.
    exitCode = state_->exitCode;
    return true;
}

ThreadHandle CreateThread(std::function<DWORD()> body, DWORD creationFlags, int priority)
{
    if (!body || !IsKnownPriority(priority))
        return {};
    std::shared_ptr<MessageQueue> queue = NewThreadQueue();
    if (!queue)
        return {};
    auto state = std::make_shared<ThreadState>();
    // The queue comes first because its owner id becomes the thread's id.
    state->id = queue->Owner();
    state->baseNice = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
    state->suspended = (creationFlags & CREATE_SUSPENDED) != 0;
    state->priority = priority;
    try {
        // The thread gets its own references to the state and the queue, so both outlive the
        // caller's handles.
        std::thread(RunThread, state, queue, std::move(body)).detach();
    } catch (const std::system_error&) {
        // The queue exists already although no thread will ever run to end it.
        EndThreadQueue(*queue);
        return {};
    }
    return ThreadHandle(std::move(state));
}

void Sleep(DWORD milliseconds)
{
    if (milliseconds == 0) {
        std::this_thread::yield();
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void YieldThread() { std::this_thread::yield(); }

} // namespace platform
