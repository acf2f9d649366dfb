/*
 * Holds one thread's messages and lets that thread sleep until a post, a timer or a watched
 * descriptor needs it. Other threads add to the posted and sent lists under mutex_ and then write
 * to an eventfd; the owner waits in Poll on an epoll set holding that eventfd, one timerfd and the
 * watched descriptors. Timers and watches are touched without the lock, so their methods belong to
 * the owner thread alone. Poll itself queues no WM_TIMER: ExpireTimers must run afterwards to turn
 * due timers into messages and set the timerfd again. End shuts the queue down and makes later
 * posts and sends fail.
 */
#include "platform/MessageQueue.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace platform {

namespace {

// Watch ids travel in the same epoll tag field, so a watch must never get the id 0 or 1.
constexpr std::uint64_t kWakeTag = 0;
constexpr std::uint64_t kTimerTag = 1;
constexpr int kEventsPerWait = 64;
// While messages wait, how many looks at the queue may pass without asking the
// descriptors: few enough that the sockets stay heard, many enough that a thread busy
// with its own messages does not pay a wait call for each.
constexpr int kLooksPerPoll = 16;

// Thread timer ids are unique in the process, so a WM_TIMER never names another
// thread's timer.
std::atomic<UINT_PTR> nextThreadTimerId{1};

bool AddToEpoll(int epoll, int fd, std::uint64_t tag)
{
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = tag;
    return epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event) == 0;
}

} // namespace

MessageQueue::MessageQueue(ThreadId owner) : owner_(owner) {}

// Returns null when a descriptor cannot be made or added; the destructor then closes those that
// were opened, as it skips negative ones.
std::shared_ptr<MessageQueue> MessageQueue::Create(ThreadId owner)
{
    std::shared_ptr<MessageQueue> queue(new MessageQueue(owner));
    queue->epoll_ = epoll_create1(EPOLL_CLOEXEC);
    queue->wakeEvent_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    queue->timerDescriptor_ = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    if (queue->epoll_ < 0 || queue->wakeEvent_ < 0 || queue->timerDescriptor_ < 0)
        return nullptr;
    if (!AddToEpoll(queue->epoll_, queue->wakeEvent_, kWakeTag) ||
        !AddToEpoll(queue->epoll_, queue->timerDescriptor_, kTimerTag))
        return nullptr;
    return queue;
}

MessageQueue::~MessageQueue()
{
    for (int fd : {timerDescriptor_, wakeEvent_, epoll_}) {
        if (fd >= 0)
            close(fd);
    }
}

// --- Any thread ----------------------------------------------------------------------

bool MessageQueue::Post(const MSG& msg, bool fromOwner)
{
    {
        // The ended and window checks share one lock with the insertion, so End or RemoveWindow
        // cannot slip in between and leave a message behind for a window that is gone.
        std::lock_guard lock(mutex_);
        if (ended_)
            return false;
        if (msg.hwnd != kNoWindow && !windows_.contains(msg.hwnd))
            return false;
        posted_.push_back(QueuedMessage{msg, false});
    }
    // The message is queued before the wake, so a woken owner finds it. An owner posting to itself
    // needs no wake unless foreignLoop_ is set.
    if (!fromOwner || foreignLoop_)
        Wake();
    return true;
}

// False once the queue has ended, so the sender knows that no reply will come. The call is shared,
// and stays alive after TakeSent removes it from the list.
bool MessageQueue::QueueSent(const std::shared_ptr<SentMessage>& call)
{
    {
        std::lock_guard lock(mutex_);
        if (ended_)
            return false;
        sent_.push_back(call);
    }
    // The owner may itself be blocked in SendMessage, waiting on this condition.
    replyArrived_.notify_all();
    Wake();
    return true;
}

// Runs on the sender's queue, as End shows with call->sender. The result is stored before `done`,
// both under the lock, so a waiter that tests `done` under it sees a complete reply and misses no
// notification.
void MessageQueue::CompleteSent(SentMessage& call, LRESULT result)
{
    {
        std::lock_guard lock(mutex_);
        call.result = result;
        call.done = true;
    }
    replyArrived_.notify_all();
}

void MessageQueue::Wake()
{
    const std::uint64_t one = 1;
    // A full counter still leaves the descriptor readable, which is all that matters.
    [[maybe_unused]] const ssize_t written = write(wakeEvent_, &one, sizeof one);
}

// --- Windows and messages --------------------------------------------------------------

void MessageQueue::AddWindow(HWND hwnd)
{
    std::lock_guard lock(mutex_);
    windows_.insert(hwnd);
}

bool MessageQueue::HasWindow(HWND hwnd) const
{
    std::lock_guard lock(mutex_);
    return windows_.contains(hwnd);
}

void MessageQueue::RemoveWindow(HWND hwnd)
{
    // Dropped messages are gathered under the lock but freed after it is released.
    std::vector<MSG> dropped;
    {
        std::lock_guard lock(mutex_);
        windows_.erase(hwnd);
        std::erase_if(posted_, [&](const QueuedMessage& queued) {
            if (queued.msg.hwnd != hwnd)
                return false;
            dropped.push_back(queued.msg);
            return true;
        });
    }
    // The window's queued WM_TIMER messages went with the posted ones above; the timers themselves
    // go here, and the descriptor is set again in case the nearest one was among them.
    std::erase_if(timers_, [hwnd](const Timer& timer) { return timer.hwnd == hwnd; });
    ArmTimerDescriptor();
    FreeDroppedMessages(dropped);
}

std::shared_ptr<SentMessage> MessageQueue::TakeSent()
{
    std::lock_guard lock(mutex_);
    if (sent_.empty())
        return nullptr;
    std::shared_ptr<SentMessage> call = std::move(sent_.front());
    sent_.pop_front();
    return call;
}

// The filter is either kThreadMessagesOnly, kNoWindow for every message, or one window. The
// message range includes both ends, and 0 to 0 means no range: 0x100 to 0x109 accepts 0x109 but
// not 0x10A.
bool MessageQueue::Matches(const MSG& msg, HWND filter, UINT firstMessage, UINT lastMessage)
{
    if (filter == kThreadMessagesOnly) {
        if (msg.hwnd != kNoWindow)
            return false;
    } else if (filter != kNoWindow && msg.hwnd != filter) {
        return false;
    }
    if (firstMessage == 0 && lastMessage == 0)
        return true;
    return msg.message >= firstMessage && msg.message <= lastMessage;
}

// Takes the oldest match, not simply the front, so messages outside the filter keep their place.
// With `remove` false the message stays queued; `msg` may be null to test only.
bool MessageQueue::Take(MSG* msg, HWND filter, UINT firstMessage, UINT lastMessage, bool remove)
{
    QueuedMessage found;
    {
        std::lock_guard lock(mutex_);
        const auto it = std::find_if(posted_.begin(), posted_.end(), [&](const QueuedMessage& queued) {
            return Matches(queued.msg, filter, firstMessage, lastMessage);
        });
        if (it == posted_.end())
            return false;
        found = *it;
        if (remove)
            posted_.erase(it);
    }
    // Only a removed WM_TIMER lets its timer queue another. After a mere peek the message is still
    // there, and a second one would pile up.
    if (remove && found.fromTimer)
        MarkTimerTaken(found.msg);
    if (msg != nullptr)
        *msg = found.msg;
    return true;
}

std::size_t MessageQueue::PendingCount() const
{
    std::lock_guard lock(mutex_);
    return posted_.size();
}

bool MessageQueue::PollDue()
{
    // An empty queue always polls. With messages pending the counter decides: 15 looks answer
    // false, the 16th answers true and starts the count again.
    if (PendingCount() == 0 || ++looksWithoutPoll_ >= kLooksPerPoll) {
        looksWithoutPoll_ = 0;
        return true;
    }
    return false;
}

// Returns the windows that were still registered, for the caller to deal with; a second call
// returns none.
std::vector<HWND> MessageQueue::End()
{
    std::deque<std::shared_ptr<SentMessage>> abandoned;
    std::deque<QueuedMessage> dropped;
    std::vector<HWND> windows;
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
        abandoned.swap(sent_);
        dropped.swap(posted_);
        windows.assign(windows_.begin(), windows_.end());
        windows_.clear();
    }
    // Each abandoned sender gets the result 0 instead of waiting forever. This takes the sender's
    // mutex, so ours must be released first: two queues ending with calls to each other would
    // otherwise deadlock.
    for (const std::shared_ptr<SentMessage>& call : abandoned)
        call->sender->CompleteSent(*call, 0);
    timers_.clear();
    ArmTimerDescriptor();
    // Watched descriptors only leave the epoll set; they are not closed here.
    for (const auto& [id, entry] : watches_) {
        if (entry.inEpollSet)
            epoll_ctl(epoll_, EPOLL_CTL_DEL, entry.fd, nullptr);
    }
    watches_.clear();
    watchIdByFd_.clear();
    std::vector<MSG> droppedMessages;
    droppedMessages.reserve(dropped.size());
    for (const QueuedMessage& queued : dropped)
        droppedMessages.push_back(queued.msg);
    FreeDroppedMessages(droppedMessages);
    return windows;
}

// --- Waiting ---------------------------------------------------------------------------

void MessageQueue::DrainDescriptor(int fd)
{
    // Reading the eight-byte counter resets it, however many wakes or expiries it gathered.
    // Without this the descriptor would stay readable and each wait would return at once. Both
    // descriptors are non-blocking, so an empty one just fails the read.
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t got = read(fd, &count, sizeof count);
}

// Waits up to timeoutMs (-1 without limit, 0 not at all) for one round of at most 64 events;
// descriptors left over are still ready and show up in the next round.
void MessageQueue::Poll(int timeoutMs)
{
    if (inCallback_) {
        PollWithoutCallbacks(timeoutMs);
        return;
    }
    epoll_event events[kEventsPerWait];
    int ready = epoll_wait(epoll_, events, kEventsPerWait, timeoutMs);
    if (ready < 0)
        return; // EINTR: the caller looks at the queue and waits again
    for (int i = 0; i < ready; ++i) {
        const std::uint64_t tag = events[i].data.u64;
        if (tag == kWakeTag) {
            DrainDescriptor(wakeEvent_);
        } else if (tag == kTimerTag) {
            DrainDescriptor(timerDescriptor_);
            // The timerfd fires once per setting. Clearing the flag keeps ArmTimerDescriptor from
            // taking an unchanged deadline as still armed.
            timerArmed_ = false;
        } else {
            RunWatchCallback(tag, events[i].events);
        }
    }
}

// Inside a descriptor callback only posts and timers are waited for: running other
// callbacks there would deliver notifications out of turn.
void MessageQueue::PollWithoutCallbacks(int timeoutMs)
{
    pollfd fds[2] = {{wakeEvent_, POLLIN, 0}, {timerDescriptor_, POLLIN, 0}};
    if (poll(fds, 2, timeoutMs) <= 0)
        return;
    if (fds[0].revents & POLLIN)
        DrainDescriptor(wakeEvent_);
    if (fds[1].revents & POLLIN) {
        DrainDescriptor(timerDescriptor_);
        timerArmed_ = false;
    }
}

void MessageQueue::RunWatchCallback(std::uint64_t watchId, std::uint32_t readyEvents)
{
    const auto it = watches_.find(watchId);
    if (it == watches_.end())
        return; // unwatched by an earlier callback of the same round
    // The callback may unwatch itself, which destroys the entry: call a copy.
    const std::shared_ptr<DescriptorCallback> onReady = it->second.onReady;
    // Copied as well, since `it` may be invalid once the callback returns.
    const int fd = it->second.fd;
    // While this is set, a Poll made from within the callback goes to PollWithoutCallbacks, so
    // callbacks never nest.
    inCallback_ = true;
    (*onReady)(fd, readyEvents);
    inCallback_ = false;
}

// --- Timers ----------------------------------------------------------------------------

UINT_PTR MessageQueue::SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMilliseconds)
{
    // Shorter intervals, 0 included, are raised to USER_TIMER_MINIMUM.
    const auto interval = std::chrono::milliseconds(std::max(elapseMilliseconds, USER_TIMER_MINIMUM));
    auto existing = std::find_if(timers_.begin(), timers_.end(),
                                 [&](const Timer& timer) { return timer.hwnd == hwnd && timer.id == id; });
    // A new timer without a window gets a fresh id and the one passed in is ignored, so callers
    // must keep the returned id. A known window and id pair is restarted with the new interval
    // rather than duplicated.
    if (existing == timers_.end()) {
        if (hwnd == kNoWindow)
            id = nextThreadTimerId.fetch_add(1);
        timers_.push_back(Timer{hwnd, id, interval, {}, false});
        existing = std::prev(timers_.end());
    }
    existing->interval = interval;
    existing->due = Clock::now() + interval;
    ArmTimerDescriptor();
    return id;
}

bool MessageQueue::KillTimer(HWND hwnd, UINT_PTR id)
{
    const auto removed =
        std::erase_if(timers_, [&](const Timer& timer) { return timer.hwnd == hwnd && timer.id == id; });
    if (removed == 0)
        return false;
    // A WM_TIMER already queued is removed too, so none arrives after the timer is killed.
    DropTimerMessage(hwnd, id);
    ArmTimerDescriptor();
    return true;
}

void MessageQueue::DropTimerMessage(HWND hwnd, UINT_PTR id)
{
    std::lock_guard lock(mutex_);
    std::erase_if(posted_, [&](const QueuedMessage& queued) {
        // The fromTimer mark spares a WM_TIMER that somebody sent through Post.
        return queued.fromTimer && queued.msg.hwnd == hwnd && queued.msg.wParam == id;
    });
}

void MessageQueue::MarkTimerTaken(const MSG& msg)
{
    for (Timer& timer : timers_) {
        if (timer.hwnd == msg.hwnd && timer.id == msg.wParam)
            timer.waiting = false;
    }
}

void MessageQueue::ExpireTimers()
{
    const Clock::time_point now = Clock::now();
    for (Timer& timer : timers_) {
        if (timer.due > now)
            continue;
        // The next deadline counts from now, so missed periods are not made up. A 100 ms timer due
        // at 1000 and looked at only at 1350 queues one message and is next due at 1450.
        timer.due = now + timer.interval;
        if (timer.waiting)
            continue; // coalesced: one WM_TIMER of this timer is still queued
        timer.waiting = true;
        std::lock_guard lock(mutex_);
        posted_.push_back(QueuedMessage{MSG{timer.hwnd, WM_TIMER, timer.id, 0}, true});
    }
    // Needed even when nothing had expired, because Poll may have cleared the armed state.
    ArmTimerDescriptor();
}

void MessageQueue::ArmTimerDescriptor()
{
    itimerspec setting{};
    // With no timers left, the all-zero setting disarms the descriptor.
    if (timers_.empty()) {
        if (timerArmed_) {
            timerfd_settime(timerDescriptor_, 0, &setting, nullptr);
            timerArmed_ = false;
        }
        return;
    }
    const auto nearest = std::min_element(timers_.begin(), timers_.end(), [](const Timer& a, const Timer& b) {
                             return a.due < b.due;
                         })->due;
    // Saves a system call when the nearest deadline has not moved.
    if (timerArmed_ && nearest == armedDeadline_)
        return;
    // An overdue deadline gives a wait of zero or less, and zero would disarm the timerfd; one
    // nanosecond makes it fire at once. A wait of 1500 ms becomes tv_sec 1 and tv_nsec 500000000.
    const auto wait = std::max(nearest - Clock::now(), Clock::duration(std::chrono::nanoseconds(1)));
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait);
    setting.it_value.tv_sec = static_cast<time_t>(seconds.count());
    setting.it_value.tv_nsec =
        static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(wait - seconds).count());
    if (timerfd_settime(timerDescriptor_, 0, &setting, nullptr) == 0) {
        armedDeadline_ = nearest;
        timerArmed_ = true;
    }
}

// --- Watched descriptors ------------------------------------------------------------------

bool MessageQueue::SetEpollMembership(WatchEntry& entry, std::uint64_t watchId, std::uint32_t events)
{
    // Zero events takes the descriptor out of the set, since epoll reports errors and hang-ups
    // even for an empty mask. The entry changes only after the system call succeeds, so it keeps
    // matching the kernel's state.
    if (events == 0) {
        if (entry.inEpollSet && epoll_ctl(epoll_, EPOLL_CTL_DEL, entry.fd, nullptr) != 0)
            return false;
        entry.inEpollSet = false;
        entry.events = 0;
        return true;
    }
    epoll_event event{};
    event.events = events;
    event.data.u64 = watchId;
    if (epoll_ctl(epoll_, entry.inEpollSet ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, entry.fd, &event) != 0)
        return false;
    entry.inEpollSet = true;
    entry.events = events;
    return true;
}

// One watch per descriptor; a second is refused, as is an empty callback. With events 0 the watch
// is recorded but stays silent until ModifyWatch.
bool MessageQueue::Watch(int fd, std::uint32_t events, DescriptorCallback onReady)
{
    if (fd < 0 || !onReady || watchIdByFd_.contains(fd))
        return false;
    // A new id per watch, not the descriptor number, tags the events: if a descriptor is unwatched
    // and its number watched again within one round, the old event finds no entry.
    const std::uint64_t watchId = nextWatchId_++;
    WatchEntry entry{fd, 0, false, std::make_shared<DescriptorCallback>(std::move(onReady))};
    // Done before either map changes, so a failure leaves nothing to undo.
    if (!SetEpollMembership(entry, watchId, events))
        return false;
    watches_.emplace(watchId, std::move(entry));
    watchIdByFd_.emplace(fd, watchId);
    return true;
}

// Keeps the id and the callback; events 0 pauses the watch.
bool MessageQueue::ModifyWatch(int fd, std::uint32_t events)
{
    const auto id = watchIdByFd_.find(fd);
    if (id == watchIdByFd_.end())
        return false;
    return SetEpollMembership(watches_.at(id->second), id->second, events);
}

bool MessageQueue::Unwatch(int fd)
{
    const auto id = watchIdByFd_.find(fd);
    if (id == watchIdByFd_.end())
        return false;
    WatchEntry& entry = watches_.at(id->second);
    if (entry.inEpollSet)
        epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr); // fails harmlessly if already closed
    // `entry` dangles from here on, and the id must be read before its own map entry goes.
    watches_.erase(id->second);
    watchIdByFd_.erase(id);
    return true;
}

} // namespace platform
