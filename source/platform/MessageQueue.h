#pragma once

#include "platform/Messages.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// The queue of one thread, used by the message functions (Messages.cpp) and by thread
// creation (Thread.cpp). Not for use above the platform layer.
namespace platform {

class MessageQueue;

// A call queued by SendMessage for another thread. The target runs it and completes it
// on the sender's queue, which the sender waits on.
struct SentMessage {
    MSG msg;
    std::shared_ptr<MessageQueue> sender;
    LRESULT result = 0; // guarded by the sender queue's mutex
    bool done = false;  // guarded by the sender queue's mutex
};

class MessageQueue {
public:
    // Returns null when the system gives no descriptors.
    static std::shared_ptr<MessageQueue> Create(ThreadId owner);
    ~MessageQueue();
    MessageQueue(const MessageQueue&) = delete;
    MessageQueue& operator=(const MessageQueue&) = delete;

    ThreadId Owner() const { return owner_; }
    // For a foreign event loop, which waits on it: from then on every post wakes it.
    int WakeDescriptor() const
    {
        foreignLoop_ = true;
        return epoll_;
    }

    // --- Any thread ---
    // Appends a message; fails once the queue has ended or when the message's window
    // is not (or no longer) one of this queue's. A post by the owning thread itself
    // writes no wake-up: that thread looks at the queue before it waits again.
    bool Post(const MSG& msg, bool fromOwner = false);
    // Queues a call for this queue's thread; fails once the queue has ended.
    bool QueueSent(const std::shared_ptr<SentMessage>& call);
    // Marks a call that this queue's thread sent as done and wakes it.
    void CompleteSent(SentMessage& call, LRESULT result);
    void Wake();

    // --- The owning thread only ---
    // Blocks until the call is done, running calls sent to this thread meanwhile.
    template <typename RunCall>
    void WaitForReply(SentMessage& call, RunCall runIncoming);

    void AddWindow(HWND hwnd);
    bool HasWindow(HWND hwnd) const;
    // Forgets the window: drops its queued messages (freeing their records) and its
    // timers.
    void RemoveWindow(HWND hwnd);

    std::shared_ptr<SentMessage> TakeSent();
    bool Take(MSG* msg, HWND filter, UINT firstMessage, UINT lastMessage, bool remove);
    std::size_t PendingCount() const;
    // Whether a look at the queue should ask the descriptors first: always when nothing
    // is queued, otherwise every kLooksPerPoll-th look.
    bool PollDue();

    // Waits up to timeoutMs (-1 without limit) for a post, a due timer or a watched
    // descriptor, and runs the callbacks of the ready descriptors.
    void Poll(int timeoutMs);
    // Appends WM_TIMER for every due timer that has none waiting.
    void ExpireTimers();

    UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMilliseconds);
    bool KillTimer(HWND hwnd, UINT_PTR id);

    bool Watch(int fd, std::uint32_t events, DescriptorCallback onReady);
    bool ModifyWatch(int fd, std::uint32_t events);
    bool Unwatch(int fd);

    // The thread ends: later posts and sends fail, waiting senders get 0, queued
    // messages (their records freed), timers and watches are dropped. Returns the
    // windows it owned.
    std::vector<HWND> End();

private:
    using Clock = std::chrono::steady_clock;

    struct QueuedMessage {
        MSG msg;
        bool fromTimer = false;
    };
    struct Timer {
        HWND hwnd = kNoWindow;
        UINT_PTR id = 0;
        Clock::duration interval{};
        Clock::time_point due{};
        bool waiting = false; // its WM_TIMER is in the queue
    };
    struct WatchEntry {
        int fd = -1;
        std::uint32_t events = 0;
        bool inEpollSet = false;
        std::shared_ptr<DescriptorCallback> onReady;
    };

    explicit MessageQueue(ThreadId owner);
    static bool Matches(const MSG& msg, HWND filter, UINT firstMessage, UINT lastMessage);
    void MarkTimerTaken(const MSG& msg);
    void DropTimerMessage(HWND hwnd, UINT_PTR id);
    void ArmTimerDescriptor();
    void DrainDescriptor(int fd);
    void PollWithoutCallbacks(int timeoutMs);
    void RunWatchCallback(std::uint64_t watchId, std::uint32_t readyEvents);
    bool SetEpollMembership(WatchEntry& entry, std::uint64_t watchId, std::uint32_t events);

    const ThreadId owner_;
    int epoll_ = -1;
    int wakeEvent_ = -1;
    int timerDescriptor_ = -1;

    // Shared with other threads.
    mutable std::mutex mutex_;
    std::condition_variable replyArrived_;
    bool ended_ = false;
    std::deque<QueuedMessage> posted_;
    std::deque<std::shared_ptr<SentMessage>> sent_;
    std::unordered_set<HWND> windows_;

    // The owning thread's alone.
    std::vector<Timer> timers_;
    Clock::time_point armedDeadline_{};
    bool timerArmed_ = false;
    std::unordered_map<std::uint64_t, WatchEntry> watches_;
    std::unordered_map<int, std::uint64_t> watchIdByFd_;
    std::uint64_t nextWatchId_ = 2; // 0 and 1 tag the wake and timer descriptors
    bool inCallback_ = false;
    int looksWithoutPoll_ = 0;
    mutable std::atomic<bool> foreignLoop_{false};
};

template <typename RunCall>
void MessageQueue::WaitForReply(SentMessage& call, RunCall runIncoming)
{
    std::unique_lock lock(mutex_);
    while (!call.done) {
        if (!sent_.empty()) {
            std::shared_ptr<SentMessage> incoming = std::move(sent_.front());
            sent_.pop_front();
            lock.unlock();
            runIncoming(*incoming);
            lock.lock();
            continue;
        }
        replyArrived_.wait(lock);
    }
}

// Hands messages dropped undelivered to the handlers registered for their numbers
// (Messages.cpp). Called with no queue lock held.
void FreeDroppedMessages(const std::vector<MSG>& dropped);

// The calling thread's queue, made on first use; null when it cannot be made.
std::shared_ptr<MessageQueue> CurrentQueue();

// Thread creation: a queue with a fresh id for a thread that is about to start, taken
// over by that thread with AdoptThreadQueue, ended with EndCurrentThreadQueue (or with
// EndThreadQueue when the thread could not be started).
std::shared_ptr<MessageQueue> NewThreadQueue();
void AdoptThreadQueue(std::shared_ptr<MessageQueue> queue);
void EndThreadQueue(MessageQueue& queue);
void EndCurrentThreadQueue();

} // namespace platform
