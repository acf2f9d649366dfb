/*
 * Runs real threads to check suspended starts, waiting, exit codes, ids and priorities. The thread
 * bodies share atomics with the test by reference, so a test waits for its thread to end before
 * those variables go away.
 */
#include "platform/Messages.h"
#include "platform/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sys/resource.h>
#include <unistd.h>

using namespace platform;

namespace {

TEST(ThreadTest, ASuspendedThreadWaitsForResumeAndItsHandleSignalsTheEnd)
{
    std::atomic<bool> ran{false};
    std::atomic<bool> finish{false};
    const ThreadHandle thread = CreateThread(
        [&]() -> DWORD {
            ran = true;
            while (!finish)
                Sleep(1);
            return 42;
        },
        CREATE_SUSPENDED);
    ASSERT_TRUE(thread);
    EXPECT_NE(thread.GetId(), 0u);
    EXPECT_NE(thread.GetId(), GetCurrentThreadId());
    // The time runs out because the body has not started.
    EXPECT_EQ(thread.Wait(30), WAIT_TIMEOUT);
    EXPECT_FALSE(ran);

    // Returns the suspend count from before the call: 1 for the suspended thread, then 0 once it
    // runs.
    EXPECT_EQ(thread.Resume(), 1u);
    EXPECT_EQ(thread.Resume(), 0u);
    EXPECT_EQ(thread.Wait(30), WAIT_TIMEOUT);
    DWORD code = 0;
    ASSERT_TRUE(thread.GetExitCode(code));
    // The body loops until finish is set, so there is no exit code yet.
    EXPECT_EQ(code, STILL_ACTIVE);

    finish = true;
    EXPECT_EQ(thread.Wait(INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(ran);
    ASSERT_TRUE(thread.GetExitCode(code));
    EXPECT_EQ(code, 42u);
    // Copies designate the same thread and still answer after its end.
    const ThreadHandle copy = thread;
    EXPECT_EQ(copy.Wait(0), WAIT_OBJECT_0);

    EXPECT_EQ(ThreadHandle().Wait(0), WAIT_FAILED);
}

TEST(ThreadTest, ThreadIdsAreNeverReused)
{
    ThreadId previous = 0;
    for (int i = 0; i < 5; ++i) {
        std::atomic<ThreadId> inside{0};
        const ThreadHandle thread = CreateThread([&]() -> DWORD {
            inside = GetCurrentThreadId();
            return 0;
        });
        ASSERT_EQ(thread.Wait(10000), WAIT_OBJECT_0);
        EXPECT_EQ(inside.load(), thread.GetId());
        // Each thread has ended before the next starts, yet the ids must keep rising.
        EXPECT_GT(thread.GetId(), previous);
        previous = thread.GetId();
    }
}

TEST(ThreadTest, BelowNormalPriorityLowersTheThread)
{
    const int processNice = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
    // Nice values end at 19, so the lowered thread needs some room above the process.
    if (processNice > 14)
        GTEST_SKIP() << "the process already runs at nice " << processNice;
    // Outside the range of nice values, so a body that never ran fails the check.
    std::atomic<int> niceInside{-100};
    const ThreadHandle thread = CreateThread(
        [&]() -> DWORD {
            // Linux keeps a nice value per thread, hence gettid().
            niceInside = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
            return 0;
        },
        CREATE_SUSPENDED, THREAD_PRIORITY_BELOW_NORMAL);
    EXPECT_EQ(thread.GetPriority(), THREAD_PRIORITY_BELOW_NORMAL);
    thread.Resume();
    ASSERT_EQ(thread.Wait(10000), WAIT_OBJECT_0);
    EXPECT_GT(niceInside.load(), processNice);
    EXPECT_FALSE(thread.SetPriority(12345));
}

} // namespace
