/*
 * Runs the calling thread's message queue by emptying it, testing a condition and sleeping a
 * millisecond in turn.
 */
#include "MessagePump.h"

#include "platform/Messages.h"
#include "platform/Thread.h"

namespace testsupport {

namespace {

void DispatchWaiting()
{
    platform::MSG msg;
    while (platform::PeekMessage(&msg, platform::kNoWindow, 0, 0, platform::PM_REMOVE))
        platform::DispatchMessage(msg);
}

} // namespace

bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        DispatchWaiting();
        if (done())
            return true;
        // Checked after done, so even a limit of zero gives one round of dispatching and one test.
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        platform::Sleep(1);
    }
}

void PumpFor(std::chrono::milliseconds duration)
{
    PumpUntil([] { return false; }, duration);
}

} // namespace testsupport
