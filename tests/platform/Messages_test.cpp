/*
 * Exercises a message queue that belongs to a thread, together with its windows, timers,
 * registered message numbers and watched descriptors. Windows come from MakeWindow, whose
 * procedure hands what it receives to the Recorder kept in the window's user data. Messages are
 * posted or sent from the test thread or from worker threads, then taken with GetMessage,
 * PeekMessage or ProcessPendingMessages and compared with what was posted. The tests share the
 * queue of one thread; the fixture drains it afterwards but removes no window, timer or watch, so
 * a test has to take those down itself.
 */
#include "platform/Messages.h"
#include "platform/Thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/epoll.h>
#include <time.h>
#include <unistd.h>
#include <vector>

using namespace platform;

namespace {

// Records what a test window receives; the window finds it through its user data.
struct Recorder {
    // Written without a lock by the thread that runs the procedure, so another thread may read it
    // only once that thread has stopped or cannot be writing.
    std::vector<MSG> seen;
    // May be left empty; the procedure then answers 0.
    std::function<LRESULT(const MSG&)> answer;
};

LRESULT RecordingProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* recorder = reinterpret_cast<Recorder*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
    // A window has no recorder until MakeWindow stores one after creation, so a message that comes
    // earlier takes the default path.
    if (recorder == nullptr)
        return DefWindowProc(hwnd, message, wParam, lParam);
    const MSG msg{hwnd, message, wParam, lParam};
    // Recorded before the answer runs, so an answer that sends or posts again already finds this
    // message in the list.
    recorder->seen.push_back(msg);
    return recorder->answer ? recorder->answer(msg) : 0;
}

// The window borrows the recorder through a raw pointer, so the recorder has to outlive the
// window.
HWND MakeWindow(Recorder* recorder)
{
    // This runs for every window, so registering the same class name with the same procedure again
    // is expected to succeed.
    EXPECT_TRUE(RegisterClass("Test Window", RecordingProcedure));
    const HWND hwnd = CreateWindow("Test Window", "test");
    SetWindowLongPtr(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(recorder));
    return hwnd;
}

// With the default arguments nothing is filtered out. Peeking rather than getting lets the loop
// end at an empty queue instead of waiting there.
std::vector<UINT> TakeAll(HWND filter = kNoWindow, UINT first = 0, UINT last = 0)
{
    std::vector<UINT> numbers;
    MSG msg;
    while (PeekMessage(&msg, filter, first, last, PM_REMOVE))
        numbers.push_back(msg.message);
    return numbers;
}

// The tests run on the test program's main thread: leave its queue empty for the next.
class MessagesTest : public testing::Test {
protected:
    void TearDown() override { TakeAll(); }
};

// Order is promised for each sender only, while the four senders may interleave freely. The
// receiver therefore checks one running number per sender over all 2000 messages.
TEST_F(MessagesTest, PostsFromSeveralThreadsArriveInPostingOrder)
{
    Recorder recorder;
    const HWND hwnd = MakeWindow(&recorder);
    constexpr int kSenders = 4;
    constexpr int kPerSender = 500;
    std::vector<ThreadHandle> senders;
    for (int sender = 0; sender < kSenders; ++sender) {
        // The sender number is captured by value because the loop variable changes while the
        // thread runs.
        senders.push_back(CreateThread([hwnd, sender]() -> DWORD {
            for (int i = 0; i < kPerSender; ++i) {
                // Window and thread messages share one order.
                const bool ok = (i % 3 == 0) ? PostThreadMessage(GetWindowThreadId(hwnd), WM_APP, sender, i)
                                             : PostMessage(hwnd, WM_APP, sender, i);
                // A failed post becomes exit code 1, which the main thread checks after the last
                // message has been received.
                if (!ok)
                    return 1;
            }
            return 0;
        }));
    }
    // Starting at -1 makes 0 the first number accepted. If sender 2 was last seen at 4, only 5
    // passes next, so a lost, doubled or swapped message fails.
    std::vector<LPARAM> lastSeen(kSenders, -1);
    MSG msg;
    for (int received = 0; received < kSenders * kPerSender; ++received) {
        ASSERT_EQ(GetMessage(msg, kNoWindow, 0, 0), 1);
        ASSERT_EQ(msg.message, WM_APP);
        // The lParam is the sender's counter, and multiples of 3 were posted to the thread: 6 must
        // come without a window, 7 with one.
        EXPECT_EQ(msg.hwnd, (msg.lParam % 3 == 0) ? kNoWindow : hwnd);
        // Checked before the value is used as an index into lastSeen.
        ASSERT_LT(msg.wParam, static_cast<WPARAM>(kSenders));
        EXPECT_EQ(msg.lParam, lastSeen[msg.wParam] + 1) << "sender " << msg.wParam;
        lastSeen[msg.wParam] = msg.lParam;
    }
    for (const ThreadHandle& sender : senders) {
        DWORD code = STILL_ACTIVE;
        ASSERT_EQ(sender.Wait(10000), WAIT_OBJECT_0);
        ASSERT_TRUE(sender.GetExitCode(code));
        EXPECT_EQ(code, 0u);
    }
    // A peek that removes nothing may pass a null message; only the question whether anything is
    // left matters, which would reveal duplicates.
    EXPECT_FALSE(PeekMessage(nullptr, kNoWindow, 0, 0, PM_NOREMOVE));
    EXPECT_TRUE(DestroyWindow(hwnd));
}

TEST_F(MessagesTest, QuitEndsTheLoopAfterWhatWasQueuedBeforeIt)
{
    std::vector<UINT> handled;
    // Starts at -1 so that a worker that never got this far differs from one that found nothing,
    // which stores 0.
    std::atomic<int> leftBehind{-1};
    // Everything is posted while the thread is still suspended.
    const ThreadHandle worker = CreateThread(
        [&]() -> DWORD {
            MSG msg;
            int result;
            // The loop ends both on WM_QUIT, where the result is 0, and on an error, where it is
            // negative; the next statement turns the error into exit code 99.
            while ((result = GetMessage(msg, kNoWindow, 0, 0)) > 0)
                handled.push_back(msg.message);
            const DWORD quitCode = result == 0 ? static_cast<DWORD>(msg.wParam) : 99;
            // Quitting the loop does not empty the queue, so the message posted behind WM_QUIT
            // must still be found here.
            leftBehind = PeekMessage(&msg, kNoWindow, 0, 0, PM_REMOVE) ? static_cast<int>(msg.message) : 0;
            return quitCode;
        },
        CREATE_SUSPENDED);
    ASSERT_TRUE(worker);
    const ThreadId id = worker.GetId();
    // The thread has not run yet, so its queue has to accept posts from the moment the thread is
    // created.
    ASSERT_TRUE(PostThreadMessage(id, WM_USER + 1, 0, 0));
    ASSERT_TRUE(PostThreadMessage(id, WM_USER + 2, 0, 0));
    ASSERT_TRUE(PostThreadMessage(id, WM_QUIT, 7, 0));
    ASSERT_TRUE(PostThreadMessage(id, WM_USER + 3, 0, 0));
    // Resume returns the suspend count from before the call, which is 1 for a thread created
    // suspended.
    EXPECT_EQ(worker.Resume(), 1u);
    ASSERT_EQ(worker.Wait(10000), WAIT_OBJECT_0);
    DWORD code = 0;
    ASSERT_TRUE(worker.GetExitCode(code));
    EXPECT_EQ(code, 7u);
    // The vector has no lock; reading it is sound because the wait above saw the worker end.
    EXPECT_EQ(handled, (std::vector<UINT>{WM_USER + 1, WM_USER + 2}));
    EXPECT_EQ(leftBehind, static_cast<int>(WM_USER + 3));
    // The thread has ended: a poster learns it and keeps its record.
    EXPECT_FALSE(PostThreadMessage(id, WM_USER, 0, 0));
}

// The quit request keeps its place in the queue: the earlier WM_USER is returned first with result
// 1, then the quit with result 0 and its code 3 in wParam.
TEST_F(MessagesTest, PostQuitMessageTakesItsTurnToo)
{
    PostMessage(kNoWindow, WM_USER, 0, 0);
    PostQuitMessage(3);
    MSG msg;
    EXPECT_EQ(GetMessage(msg, kNoWindow, 0, 0), 1);
    EXPECT_EQ(msg.message, WM_USER);
    EXPECT_EQ(GetMessage(msg, kNoWindow, 0, 0), 0);
    EXPECT_EQ(msg.wParam, 3u);
}

TEST_F(MessagesTest, PostToADestroyedWindowFails)
{
    Recorder recorder;
    const HWND hwnd = MakeWindow(&recorder);
    ASSERT_TRUE(PostMessage(hwnd, WM_USER, 1, 0));
    ASSERT_TRUE(PostMessage(kNoWindow, WM_USER, 2, 0));
    ASSERT_TRUE(DestroyWindow(hwnd));

    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_FALSE(PostMessage(hwnd, WM_USER, 3, 0));
    // A send to a window that no longer exists returns 0 at once instead of waiting for an answer.
    EXPECT_EQ(SendMessage(hwnd, WM_USER, 4, 0), 0);
    EXPECT_FALSE(DestroyWindow(hwnd));
    // Its queued message went with it; the thread message stays.
    MSG msg;
    ASSERT_TRUE(PeekMessage(&msg, kNoWindow, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 2u);
    EXPECT_FALSE(PeekMessage(&msg, kNoWindow, 0, 0, PM_REMOVE));
    // Destroying the window discards its queued message without handing it to the procedure.
    EXPECT_TRUE(recorder.seen.empty());

    // A new window never gets the old number, so the old one still fails.
    const HWND next = MakeWindow(&recorder);
    EXPECT_NE(next, hwnd);
    EXPECT_FALSE(PostMessage(hwnd, WM_USER, 5, 0));
    EXPECT_TRUE(DestroyWindow(next));
}

TEST_F(MessagesTest, WindowsOfAnEndedThreadAreGone)
{
    std::atomic<HWND> created{kNoWindow};
    const ThreadHandle worker = CreateThread([&]() -> DWORD {
        // The window lives until its thread is cleaned up, which is after the locals of this
        // function are gone, so the recorder is static.
        static Recorder unused;
        created = MakeWindow(&unused);
        return 0;
    });
    ASSERT_EQ(worker.Wait(10000), WAIT_OBJECT_0);
    ASSERT_NE(created.load(), kNoWindow);
    // The worker never destroyed its window, so the thread's end alone must have made the handle
    // invalid.
    EXPECT_FALSE(IsWindow(created));
    EXPECT_FALSE(PostMessage(created, WM_USER, 0, 0));
}

namespace {

// What the dropped-message handler of the record test saw; its records are ints.
std::mutex g_DroppedLock;
// Guarded by g_DroppedLock, because a record can be dropped on another thread than the one that
// reads the list.
std::vector<int> g_DroppedRecords;

// Takes over the record whose address is in lParam: the value is copied to the list, then the
// unique_ptr frees the record on return.
void FreeDroppedInt(const MSG& msg)
{
    std::unique_ptr<int> record(reinterpret_cast<int*>(msg.lParam));
    std::lock_guard guard(g_DroppedLock);
    g_DroppedRecords.push_back(*record);
}

// Swapping the list out makes each call return only the drops since the previous one. Sorting
// keeps the tests independent of the order in which messages were dropped.
std::vector<int> TakeDroppedRecords()
{
    std::lock_guard guard(g_DroppedLock);
    std::vector<int> seen;
    seen.swap(g_DroppedRecords);
    std::sort(seen.begin(), seen.end());
    return seen;
}

} // namespace

// Every way a message with a record can miss its receiver hands the record to the
// handler of its number, and only messages of that number; the leak checker of the
// sanitizer build reports any record left behind.
TEST_F(MessagesTest, RecordsOfMessagesDroppedUndeliveredAreFreed)
{
    const UINT withRecords = RegisterWindowMessage("Messages test records");
    const UINT withValues = RegisterWindowMessage("Messages test values");
    // The handler is set for one number only. The other number carries the plain value 77, which
    // would be followed as an address if its message reached this handler.
    SetDroppedMessageHandler(withRecords, FreeDroppedInt);

    // The window is destroyed with its messages queued; the thread message stays.
    Recorder recorder;
    const HWND hwnd = MakeWindow(&recorder);
    // The unique_ptr passes ownership along with the post; from then on the record travels as a
    // raw pointer in lParam.
    ASSERT_TRUE(PostMessage(hwnd, withRecords, 0, std::make_unique<int>(1)));
    ASSERT_TRUE(PostMessage(hwnd, withRecords, 0, std::make_unique<int>(2)));
    ASSERT_TRUE(PostMessage(hwnd, withValues, 0, 77));
    ASSERT_TRUE(PostMessage(kNoWindow, withRecords, 0, std::make_unique<int>(3)));
    ASSERT_TRUE(DestroyWindow(hwnd));
    EXPECT_EQ(TakeDroppedRecords(), (std::vector<int>{1, 2}));
    MSG msg;
    ASSERT_TRUE(PeekMessage(&msg, kNoWindow, 0, 0, PM_REMOVE));
    // A delivered record belongs to the receiver, so it is wrapped again here to be freed at the
    // end of the test.
    std::unique_ptr<int> delivered(reinterpret_cast<int*>(msg.lParam));
    EXPECT_EQ(*delivered, 3);

    // A post that fails frees the record at once, and no handler sees it.
    EXPECT_FALSE(PostMessage(hwnd, withRecords, 0, std::make_unique<int>(4)));
    EXPECT_TRUE(TakeDroppedRecords().empty());

    // Taken from the queue, but the window went before the dispatch.
    const HWND second = MakeWindow(&recorder);
    ASSERT_TRUE(PostMessage(second, withRecords, 0, std::make_unique<int>(5)));
    // From here the local message holds the only pointer to record 5, so the dispatch to the
    // vanished window has to pass it to the handler.
    ASSERT_TRUE(PeekMessage(&msg, second, 0, 0, PM_REMOVE));
    ASSERT_TRUE(DestroyWindow(second));
    EXPECT_EQ(DispatchMessage(msg), 0);
    EXPECT_EQ(TakeDroppedRecords(), (std::vector<int>{5}));
    EXPECT_TRUE(recorder.seen.empty());

    // A thread ends with window and thread messages still queued.
    std::atomic<HWND> created{kNoWindow};
    std::atomic<ThreadId> workerId{0};
    // Keeps the worker alive until both records are queued. It never looks at its queue, so both
    // are dropped when it ends.
    std::atomic<bool> posted{false};
    const ThreadHandle worker = CreateThread([&]() -> DWORD {
        static Recorder unused;
        workerId = GetCurrentThreadId();
        created = MakeWindow(&unused);
        while (!posted)
            Sleep(1);
        return 0;
    });
    while (created.load() == kNoWindow)
        Sleep(1);
    ASSERT_TRUE(PostMessage(created.load(), withRecords, 0, std::make_unique<int>(6)));
    ASSERT_TRUE(PostThreadMessage(workerId.load(), withRecords, 0, std::make_unique<int>(7)));
    posted = true;
    ASSERT_EQ(worker.Wait(10000), WAIT_OBJECT_0);
    // Read only after the wait, by which time the ending thread must have handed over the records
    // of its window message and its thread message.
    EXPECT_EQ(TakeDroppedRecords(), (std::vector<int>{6, 7}));
    SetDroppedMessageHandler(withRecords, nullptr);
}

// Six messages for two windows and the thread are interleaved, so each filter below has to skip
// entries in the middle of the queue and leave the rest in order.
TEST_F(MessagesTest, PeekWithARangeRemovesOnlyThatRangeInOrder)
{
    Recorder recorder;
    const HWND first = MakeWindow(&recorder);
    const HWND second = MakeWindow(&recorder);
    PostMessage(first, WM_USER + 1, 0, 0);
    PostMessage(second, WM_APP + 1, 0, 0);
    PostMessage(kNoWindow, WM_USER + 2, 0, 0);
    PostMessage(first, WM_APP + 2, 0, 0);
    PostMessage(second, WM_USER + 3, 0, 0);
    PostMessage(kNoWindow, WM_APP + 3, 0, 0);

    // A look that does not remove sees the head and leaves it.
    MSG msg;
    // The head of the queue is WM_USER + 1, outside this range, so the peek has to pass over it to
    // reach WM_APP + 1.
    ASSERT_TRUE(PeekMessage(&msg, kNoWindow, WM_APP, WM_APP + 0xFF, PM_NOREMOVE));
    EXPECT_EQ(msg.message, WM_APP + 1);
    ASSERT_TRUE(PeekMessage(&msg, kNoWindow, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(msg.message, WM_USER + 1);

    // Both ends of the range count. What remains is WM_USER + 1 for the first window, + 2 for the
    // thread and + 3 for the second window.
    EXPECT_EQ(TakeAll(kNoWindow, WM_APP, WM_APP + 0xFF), (std::vector<UINT>{WM_APP + 1, WM_APP + 2, WM_APP + 3}));
    // Window and thread filters pick their own, in order.
    EXPECT_EQ(TakeAll(second), (std::vector<UINT>{WM_USER + 3}));
    EXPECT_EQ(TakeAll(kThreadMessagesOnly), (std::vector<UINT>{WM_USER + 2}));
    EXPECT_EQ(TakeAll(), (std::vector<UINT>{WM_USER + 1}));

    // A filter on a window that is not ours is an error, not an endless wait.
    EXPECT_TRUE(DestroyWindow(second));
    EXPECT_EQ(GetMessage(msg, second, 0, 0), -1);
    EXPECT_FALSE(PeekMessage(&msg, second, 0, 0, PM_REMOVE));
    EXPECT_TRUE(DestroyWindow(first));
}

// A window on its own thread, pumped by a message loop until WM_QUIT.
class WindowThread {
public:
    // Returns only once the window exists, so Window() is valid straight away. The thread keeps a
    // pointer to this object, which therefore must stay where it is while the thread runs.
    explicit WindowThread(std::function<LRESULT(const MSG&)> answer)
    {
        // Stored before the thread starts, so the procedure can read it without a lock.
        recorder_.answer = std::move(answer);
        thread_ = CreateThread([this]() -> DWORD {
            hwnd_ = MakeWindow(&recorder_);
            // Set after the handle is stored; the waiting constructor relies on that order.
            ready_ = true;
            MSG msg;
            while (GetMessage(msg, kNoWindow, 0, 0) > 0)
                DispatchMessage(msg);
            return 0;
        });
        while (!ready_)
            YieldThread();
    }
    // WM_QUIT ends the loop, and the wait must finish before the members go, since the thread
    // still uses the recorder until then.
    ~WindowThread()
    {
        PostThreadMessage(thread_.GetId(), WM_QUIT, 0, 0);
        thread_.Wait(INFINITE);
    }
    HWND Window() const { return hwnd_; }
    ThreadId Id() const { return thread_.GetId(); }

private:
    Recorder recorder_;
    ThreadHandle thread_;
    std::atomic<HWND> hwnd_{kNoWindow};
    // Initialised before the constructor's body starts the thread, although it is declared after
    // the thread handle.
    std::atomic<bool> ready_{false};
};

TEST_F(MessagesTest, SendMessageToAnotherThreadReturnsTheProcedureResult)
{
    std::atomic<ThreadId> ranOn{0};
    // The answer mixes both parameters so that the result proves they arrived: 42 * 1000 + 7 gives
    // 42007.
    WindowThread other([&](const MSG& msg) -> LRESULT {
        ranOn = GetCurrentThreadId();
        return static_cast<LRESULT>(msg.wParam) * 1000 + msg.lParam;
    });
    EXPECT_EQ(SendMessage(other.Window(), WM_USER, 42, 7), 42007);
    EXPECT_EQ(ranOn.load(), other.Id());

    // The same thread's window is called directly, without a loop.
    Recorder local;
    local.answer = [](const MSG&) -> LRESULT { return 5; };
    const HWND own = MakeWindow(&local);
    EXPECT_EQ(SendMessage(own, WM_USER, 0, 0), 5);
    EXPECT_EQ(local.seen.size(), 1u);

    // A procedure that sends back to the blocked sender's window does not deadlock.
    WindowThread caller([own](const MSG&) -> LRESULT { return SendMessage(own, WM_USER, 0, 0) + 1; });
    // This thread is blocked in its send while the other one sends to a window here, so the
    // blocked send has to serve incoming sends. The local window answers 5 and the caller adds 1,
    // giving 6.
    EXPECT_EQ(SendMessage(caller.Window(), WM_USER, 0, 0), 6);
    EXPECT_EQ(local.seen.size(), 2u);
    EXPECT_TRUE(DestroyWindow(own));
}

TEST_F(MessagesTest, SendMessageToAThreadThatEndsUnhandledReturnsZero)
{
    std::atomic<HWND> hwnd{kNoWindow};
    std::atomic<bool> release{false};
    const ThreadHandle worker = CreateThread([&]() -> DWORD {
        static Recorder recorder;
        recorder.answer = [](const MSG&) -> LRESULT { return 1; };
        hwnd = MakeWindow(&recorder);
        while (!release)
            Sleep(1);
        return 0; // ends without ever looking at its queue
    });
    while (hwnd == kNoWindow)
        YieldThread();
    // The delay lets the send below start waiting before the worker ends. If the worker ended
    // first, the window would be gone and the result would still be 0.
    const ThreadHandle releaser = CreateThread([&]() -> DWORD {
        Sleep(50);
        release = true;
        return 0;
    });
    EXPECT_EQ(SendMessage(hwnd, WM_USER, 0, 0), 0);
    EXPECT_EQ(worker.Wait(10000), WAIT_OBJECT_0);
    releaser.Wait(10000);
}

TEST_F(MessagesTest, TimerTicksCoalesceWhileTheThreadIsBusy)
{
    Recorder recorder;
    const HWND hwnd = MakeWindow(&recorder);
    // For a window timer the caller picks the id, and SetTimer returns the same one.
    ASSERT_EQ(SetTimer(hwnd, 5, 40), 5u);
    PostMessage(hwnd, WM_USER, 0, 0);
    Sleep(250); // busy: some six ticks fall due

    MSG msg;
    ASSERT_TRUE(PeekMessage(&msg, kNoWindow, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_USER);
    ASSERT_TRUE(PeekMessage(&msg, kNoWindow, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_TIMER);
    EXPECT_EQ(msg.hwnd, hwnd);
    EXPECT_EQ(msg.wParam, 5u);
    // Ticks fell due at about 40, 80, 120, 160, 200 and 240 ms, but only the one taken above was
    // kept. The next is a full period away, so this peek must run right after it.
    EXPECT_FALSE(PeekMessage(&msg, kNoWindow, WM_TIMER, WM_TIMER, PM_REMOVE));

    // Taking it re-arms the timer.
    ASSERT_EQ(GetMessage(msg, hwnd, 0, 0), 1);
    EXPECT_EQ(msg.message, WM_TIMER);
    EXPECT_EQ(msg.wParam, 5u);

    // Killing it drops the tick that waits.
    Sleep(60);
    ASSERT_TRUE(KillTimer(hwnd, 5));
    EXPECT_FALSE(PeekMessage(&msg, kNoWindow, 0, 0, PM_REMOVE));
    EXPECT_FALSE(KillTimer(hwnd, 5));
    EXPECT_TRUE(DestroyWindow(hwnd));
}

TEST_F(MessagesTest, ThreadTimersCarryTheirId)
{
    // Without a window, id 0 asks for a new timer, and the returned id is the only way to
    // recognise its ticks or to kill it.
    const UINT_PTR fast = SetTimer(kNoWindow, 0, 15);
    const UINT_PTR slow = SetTimer(kNoWindow, 0, 40);
    ASSERT_NE(fast, 0u);
    ASSERT_NE(slow, 0u);
    ASSERT_NE(fast, slow);
    std::vector<UINT_PTR> ticks;
    MSG msg;
    // Runs until the 40 ms timer has ticked once; the 15 ms timer falls due before that, so both
    // ids must be in the list by then.
    while (std::find(ticks.begin(), ticks.end(), slow) == ticks.end()) {
        ASSERT_EQ(GetMessage(msg, kNoWindow, 0, 0), 1);
        ASSERT_EQ(msg.message, WM_TIMER);
        EXPECT_EQ(msg.hwnd, kNoWindow);
        ticks.push_back(msg.wParam);
    }
    EXPECT_NE(std::find(ticks.begin(), ticks.end(), fast), ticks.end());

    // Setting a thread timer again by its id restarts it instead of adding one.
    EXPECT_EQ(SetTimer(kNoWindow, fast, 15), fast);
    ASSERT_TRUE(KillTimer(kNoWindow, slow));
    // Cleared so that the list holds only ticks taken after the slow timer was killed; a late slow
    // tick would show up among the three.
    ticks.clear();
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(GetMessage(msg, kNoWindow, 0, 0), 1);
        ticks.push_back(msg.wParam);
    }
    EXPECT_EQ(ticks, (std::vector<UINT_PTR>{fast, fast, fast}));
    EXPECT_TRUE(KillTimer(kNoWindow, fast));
}

TEST_F(MessagesTest, RegisteredMessagesShareNumbersByName)
{
    const UINT first = RegisterWindowMessage("MessagesTest first");
    const UINT second = RegisterWindowMessage("MessagesTest second");
    EXPECT_GE(first, kFirstRegisteredMessage);
    EXPECT_LE(second, kLastRegisteredMessage);
    EXPECT_NE(first, second);
    EXPECT_EQ(RegisterWindowMessage("MessagesTest first"), first);
    // Names are matched without regard to case, so this spelling gets the existing number.
    EXPECT_EQ(RegisterWindowMessage("MESSAGESTEST FIRST"), first);
    // An empty name is refused with 0, which lies outside the range of registered numbers.
    EXPECT_EQ(RegisterWindowMessage(""), 0u);
    // The same number from another thread.
    std::atomic<UINT> there{0};
    // The temporary handle lives until the end of the statement, so the wait completes before the
    // result is read.
    CreateThread([&]() -> DWORD {
        there = RegisterWindowMessage("MessagesTest second");
        return 0;
    }).Wait(10000);
    EXPECT_EQ(there.load(), second);
}

// Owns both ends of a pipe, so a test can make a descriptor readable by writing one byte and make
// it quiet again by reading it.
class Pipe {
public:
    // A fatal assertion returns from its function and cannot be used in a constructor, hence the
    // non-fatal check.
    Pipe() { EXPECT_EQ(pipe(fds_), 0); }
    ~Pipe()
    {
        close(fds_[0]);
        close(fds_[1]);
    }
    int ReadEnd() const { return fds_[0]; }
    void Write() const { ASSERT_EQ(write(fds_[1], "x", 1), 1); }
    void Read() const
    {
        char c;
        ASSERT_EQ(read(fds_[0], &c, 1), 1);
    }

private:
    int fds_[2] = {-1, -1};
};

TEST_F(MessagesTest, WatchedDescriptorsPostInTurnWithTheQueue)
{
    Pipe pipe;
    int calls = 0;
    // The callback runs on the watching thread, inside its GetMessage or PeekMessage call. It is
    // not a message itself, so it posts one to give the waiting call something to return.
    ASSERT_TRUE(WatchDescriptor(pipe.ReadEnd(), EPOLLIN, [&](int fd, std::uint32_t events) {
        EXPECT_EQ(fd, pipe.ReadEnd());
        EXPECT_TRUE(events & EPOLLIN);
        ++calls;
        // Empties the pipe; a byte left there would keep the descriptor readable and upset the
        // call counts below.
        pipe.Read();
        PostMessage(kNoWindow, WM_USER + 1, 0, 0);
    }));
    // A descriptor takes one watch at a time. The refused second one leaves the first callback in
    // place, as the later counts show.
    EXPECT_FALSE(WatchDescriptor(pipe.ReadEnd(), EPOLLIN, [](int, std::uint32_t) {}));
    // Another thread makes it ready while this one waits in GetMessage.
    const ThreadHandle writer = CreateThread([&]() -> DWORD {
        Sleep(20);
        pipe.Write();
        return 0;
    });
    MSG msg;
    ASSERT_EQ(GetMessage(msg, kNoWindow, 0, 0), 1);
    EXPECT_EQ(msg.message, WM_USER + 1);
    EXPECT_EQ(calls, 1);
    writer.Wait(10000);

    // Paused, a ready descriptor is not reported; resumed, it is.
    ASSERT_TRUE(ModifyWatch(pipe.ReadEnd(), 0));
    pipe.Write();
    EXPECT_FALSE(PeekMessage(&msg, kNoWindow, 0, 0, PM_REMOVE));
    ASSERT_TRUE(ModifyWatch(pipe.ReadEnd(), EPOLLIN));
    EXPECT_TRUE(PeekMessage(&msg, kNoWindow, 0, 0, PM_REMOVE));
    EXPECT_EQ(calls, 2);

    ASSERT_TRUE(UnwatchDescriptor(pipe.ReadEnd()));
    pipe.Write();
    EXPECT_FALSE(PeekMessage(&msg, kNoWindow, 0, 0, PM_REMOVE));
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(UnwatchDescriptor(pipe.ReadEnd()));
}

// A thread whose queue never runs dry (a transfer posting to itself block after block)
// asks its descriptors less often, but still within a few messages.
TEST_F(MessagesTest, AThreadBusyWithItsOwnPostsStillHearsItsDescriptors)
{
    Pipe pipe;
    int rounds = 0;
    int heardAfter = -1;
    // Notes how many messages had been handled before the callback ran, then removes its own watch
    // from within the call, so it is recorded once.
    ASSERT_TRUE(WatchDescriptor(pipe.ReadEnd(), EPOLLIN, [&](int fd, std::uint32_t) {
        heardAfter = rounds;
        UnwatchDescriptor(fd);
    }));
    ASSERT_TRUE(PostThreadMessage(GetCurrentThreadId(), WM_APP, 0, 0));
    pipe.Write();
    MSG msg;
    // The bound of 1000 rounds ends the test if the descriptor is never heard; heardAfter then
    // stays at -1 and fails the check below.
    while (heardAfter < 0 && rounds < 1000) {
        ASSERT_EQ(GetMessage(msg, kNoWindow, 0, 0), 1);
        ASSERT_EQ(msg.message, static_cast<UINT>(WM_APP));
        ++rounds;
        // Reposting in every round keeps a message queued, so GetMessage never has to wait and
        // must look at the descriptors on its own account.
        ASSERT_TRUE(PostThreadMessage(GetCurrentThreadId(), WM_APP, 0, 0));
    }
    EXPECT_GE(heardAfter, 0);
    EXPECT_LE(heardAfter, 20);
}

TEST_F(MessagesTest, ACallbackMayUnwatchAnotherReadyDescriptor)
{
    Pipe first;
    Pipe second;
    int calls = 0;
    // Whichever descriptor is served first removes both watches. The other is ready as well, but
    // its callback must no longer run, so the count ends at 1 in either order.
    const auto onReady = [&](int fd, std::uint32_t) {
        ++calls;
        UnwatchDescriptor(first.ReadEnd());
        UnwatchDescriptor(second.ReadEnd());
        (void)fd;
    };
    ASSERT_TRUE(WatchDescriptor(first.ReadEnd(), EPOLLIN, onReady));
    ASSERT_TRUE(WatchDescriptor(second.ReadEnd(), EPOLLIN, onReady));
    first.Write();
    second.Write();
    // The peek runs the callback, yet returns false because the callback posts nothing.
    EXPECT_FALSE(PeekMessage(nullptr, kNoWindow, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(calls, 1);
}

// A zero timeout makes poll report the present state without waiting.
bool Readable(int fd)
{
    pollfd entry{fd, POLLIN, 0};
    return poll(&entry, 1, 0) == 1;
}

TEST_F(MessagesTest, WakeDescriptorDrivesAForeignLoop)
{
    const int wake = GetQueueWakeDescriptor();
    ASSERT_GE(wake, 0);
    // Clears anything pending so that the descriptor starts out quiet.
    ProcessPendingMessages();
    EXPECT_FALSE(Readable(wake));

    // A handler that posts again does not keep the call busy; the new post waits.
    Recorder recorder;
    recorder.answer = [&](const MSG& msg) -> LRESULT {
        PostMessage(msg.hwnd, WM_USER, 0, 0);
        return 0;
    };
    const HWND hwnd = MakeWindow(&recorder);
    CreateThread([hwnd]() -> DWORD { return PostMessage(hwnd, WM_USER, 0, 0) ? 0 : 1; }).Wait(10000);
    EXPECT_TRUE(Readable(wake));
    // True means that no quit was met. The handler's own new post is left for a later call, so one
    // message is seen and the descriptor stays readable.
    EXPECT_TRUE(ProcessPendingMessages());
    EXPECT_EQ(recorder.seen.size(), 1u);
    EXPECT_TRUE(Readable(wake));
    // Stops the handler from posting again, so the next call can run the queue empty. The
    // procedure runs on this same thread, so no lock is needed.
    recorder.answer = nullptr;
    EXPECT_TRUE(ProcessPendingMessages());
    EXPECT_EQ(recorder.seen.size(), 2u);
    EXPECT_FALSE(Readable(wake));

    // A timer makes it readable when due.
    ASSERT_EQ(SetTimer(hwnd, 1, 20), 1u);
    pollfd entry{wake, POLLIN, 0};
    // The timeout is only an upper limit; poll returns as soon as the 20 ms timer is due.
    EXPECT_EQ(poll(&entry, 1, 5000), 1);
    EXPECT_TRUE(ProcessPendingMessages());
    ASSERT_EQ(recorder.seen.size(), 3u);
    EXPECT_EQ(recorder.seen.back().message, WM_TIMER);
    KillTimer(hwnd, 1);

    PostQuitMessage(0);
    PostMessage(hwnd, WM_USER, 0, 0);
    // The quit stands ahead of WM_USER, so the call returns false there and does not dispatch what
    // follows; the count stays at 3.
    EXPECT_FALSE(ProcessPendingMessages());
    EXPECT_EQ(recorder.seen.size(), 3u);
    EXPECT_TRUE(DestroyWindow(hwnd));
}

// The clock counts the calling thread alone, so it has to be read on the thread being measured.
// One second and 500000000 ns give 1500.
double ThreadCpuMilliseconds()
{
    timespec spent{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &spent);
    return spent.tv_sec * 1000.0 + spent.tv_nsec / 1e6;
}

TEST_F(MessagesTest, AnIdleLoopUsesNoCpu)
{
    std::atomic<double> spent{-1};
    const ThreadHandle idle = CreateThread([&]() -> DWORD {
        SetTimer(kNoWindow, 0, 1000000); // a far timer must not make it spin either
        const double before = ThreadCpuMilliseconds();
        MSG msg;
        // Only WM_USER ends this wait. The WM_APP message stays in the queue meanwhile, and its
        // presence must not turn the wait into a busy loop.
        GetMessage(msg, kNoWindow, WM_USER, WM_USER);
        spent = ThreadCpuMilliseconds() - before;
        return 0;
    });
    Sleep(300);
    PostThreadMessage(idle.GetId(), WM_APP, 0, 0); // filtered out: wakes it, and it waits on
    Sleep(50);
    PostThreadMessage(idle.GetId(), WM_USER, 0, 0);
    ASSERT_EQ(idle.Wait(10000), WAIT_OBJECT_0);
    EXPECT_GE(spent.load(), 0.0);
    // The thread waits for about 350 ms, so a loop that spun all that time would use far more than
    // this limit.
    EXPECT_LT(spent.load(), 50.0);
}

} // namespace
