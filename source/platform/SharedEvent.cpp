/*
 * Builds events on one shared futex word: setting stores 1 and wakes the sleepers, while a waiter
 * sleeps in the kernel only as long as the words it watches are 0. The wait loop rechecks the
 * words after each wake-up, so their state, not the kernel's return value, picks the event
 * reported.
 */
#include "platform/SharedEvent.h"

#include "platform/Thread.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>
#include <vector>

namespace platform {

namespace {

constexpr std::size_t kEventPageSize = 4096;

timespec DeadlineAfter(DWORD milliseconds)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Carries whole seconds out of the sum: 1500 ms added at tv_nsec 700000000 gives 1200000000,
    // so tv_sec grows by 2 and tv_nsec becomes 200000000.
    const long long nanoseconds = now.tv_nsec + static_cast<long long>(milliseconds % 1000) * 1'000'000;
    now.tv_sec += milliseconds / 1000 + nanoseconds / 1'000'000'000;
    now.tv_nsec = nanoseconds % 1'000'000'000;
    return now;
}

bool Passed(const timespec& deadline)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec > deadline.tv_sec || (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec);
}

} // namespace

bool SharedEvent::Create(bool initiallySet)
{
    if (!page_.Create(kEventPageSize))
        return false;
    Word()->store(initiallySet ? 1 : 0);
    return true;
}

bool SharedEvent::Open(int descriptor) { return page_.Open(descriptor, sizeof(std::uint32_t)); }

void SharedEvent::Set()
{
    if (!page_)
        return;
    // The store must precede the wake, or a woken waiter could still read 0 and sleep again.
    Word()->store(1);
    syscall(SYS_futex, Word(), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

void SharedEvent::Reset()
{
    if (page_)
        Word()->store(0);
}

bool SharedEvent::IsSet() const { return page_ && Word()->load() != 0; }

DWORD WaitForEvents(std::initializer_list<const SharedEvent*> events, DWORD milliseconds)
{
    if (events.size() == 0 || events.size() > FUTEX_WAITV_MAX)
        return WAIT_FAILED;
    std::vector<futex_waitv> waiters;
    for (const SharedEvent* event : events) {
        if (event == nullptr || !*event)
            return WAIT_FAILED;
        futex_waitv waiter{};
        // The kernel sleeps only if the word still equals this value, so a Set between the check
        // and the call gives EAGAIN instead of a lost wake-up.
        waiter.val = 0;
        waiter.uaddr = reinterpret_cast<std::uintptr_t>(event->Word());
        waiter.flags = FUTEX_32;
        waiters.push_back(waiter);
    }
    const timespec deadline = DeadlineAfter(milliseconds == INFINITE ? 0 : milliseconds);
    for (;;) {
        DWORD index = 0;
        // Runs before the deadline test, so a time-out of 0 still reports a set event; the lowest
        // index wins.
        for (const SharedEvent* event : events) {
            if (event->IsSet())
                return WAIT_OBJECT_0 + index;
            ++index;
        }
        if (milliseconds != INFINITE && Passed(deadline))
            return WAIT_TIMEOUT;
        // The deadline is absolute, so retries do not lengthen the wait.
        const long result = syscall(SYS_futex_waitv, waiters.data(), waiters.size(), 0,
                                    milliseconds == INFINITE ? nullptr : &deadline, CLOCK_MONOTONIC);
        if (result < 0 && errno != EAGAIN && errno != EINTR && errno != ETIMEDOUT)
            return WAIT_FAILED;
    }
}

} // namespace platform
