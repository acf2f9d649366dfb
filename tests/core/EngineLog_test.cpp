/*
 * Checks the path of a log line from a CEngineLog to its owner window, and the matching of a
 * format with its arguments. A root log holds the target window and the debug level; other logs
 * attach to it and send through it. A line that passes the level is posted as a record, which the
 * receiver takes over with TakeNotificationRecord. In the fixture, logs and window share a thread,
 * so TakeLines finds the lines queued once the log calls return. One test gives the window its own
 * thread and message loop. The format test needs no window.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/EngineLog.h"
#include "core/NotifyKinds.h"
#include "platform/Messages.h"
#include "platform/Thread.h"

using namespace platform;

namespace {

// Must differ from kDone in the two-thread test, whose window gets both messages and tells them
// apart by number.
constexpr UINT kReplyMessage = WM_APP + 17;

// The windows that use this procedure have their lines read straight from the queue by TakeLines
// and never dispatched, so default handling is enough.
LRESULT IgnoringProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProc(hwnd, message, wParam, lParam);
}

// Holds a copy of the text and type, so a line can still be compared after its record has been
// freed.
struct Received {
    std::string text;
    int type;
};

// Takes the log lines waiting for `window` on this thread, freeing each record as the
// owner window does.
std::vector<Received> TakeLines(HWND window)
{
    std::vector<Received> lines;
    MSG msg;
    // PeekMessage does not wait: the loop ends when nothing is left for this window. That suits
    // lines posted from this same thread, but a line still to come from another thread would be
    // missed.
    while (PeekMessage(&msg, window, 0, 0, PM_REMOVE)) {
        EXPECT_EQ(msg.message, kReplyMessage);
        EXPECT_EQ(msg.wParam, WPARAM{0x60000});
        const auto line = TakeNotificationRecord<NOTIFY_LOG_LINE>(msg.wParam, msg.lParam);
        if (line == nullptr)
            continue; // reported by the check of wParam above
        EXPECT_EQ(line->m_bDelete, 1);
        lines.push_back({line->m_Text, line->m_nType});
    }
    return lines;
}

// An owner window on this thread and a root log posting to it.
class LogFixture : public testing::Test {
protected:
    void SetUp() override
    {
        // When the tests run in one process, the same class name is registered again for each of
        // them, and the call is still expected to succeed.
        ASSERT_TRUE(RegisterClass("Log Owner", IgnoringProcedure));
        window = CreateWindow("Log Owner", "owner");
        ASSERT_NE(window, kNoWindow);
        ASSERT_TRUE(root.SetTarget(window, kReplyMessage));
    }
    void TearDown() override
    {
        // Frees the records of lines that a test left in the queue, for instance after a failed
        // ASSERT, while the window still exists.
        TakeLines(window);
        DestroyWindow(window);
    }

    HWND window = kNoWindow;
    CEngineLog root;
};

} // namespace

// For every level, which types pass: types 0-4 always, debug type t when t - 5 < level.
TEST_F(LogFixture, DebugLevelDecidesWhichTypesAreSent)
{
    CEngineLog child;
    ASSERT_TRUE(child.SetParent(&root));
    for (int level = 0; level <= 4; ++level) {
        // The level is set on the root after the child was attached, so the child's calls below
        // show that it follows the root's current level, not the one at SetParent.
        ASSERT_TRUE(root.SetDebugLevel(level));
        for (int type = LOGTYPE_STATUS; type <= LOGTYPE_DEBUG_VERBOSE; ++type) {
            // At level 2, types 5 and 6 pass (5 - 5 = 0 and 6 - 5 = 1 are below 2), but type 7
            // does not (7 - 5 = 2).
            const bool expected = type < 5 || type - 5 < level;
            EXPECT_EQ(root.LogMessage(type, "root %d", type), expected) << "level " << level << " type " << type;
            EXPECT_EQ(child.LogMessage(type, "child %d", type), expected) << "level " << level << " type " << type;
            EXPECT_EQ(child.LogMessageId(type, 2004, "host"), expected);
            EXPECT_EQ(child.LogMessageAt(__FILE__, __LINE__, type, "at"), expected);
            EXPECT_EQ(child.SendLogMessage(type, "text"), expected);
            // Emptying the queue in every round makes the count below belong to this level and
            // type alone.
            const auto lines = TakeLines(window);
            // Five lines, one for each log call above. The check is fatal because lines[0] is read
            // next.
            ASSERT_EQ(lines.size(), expected ? 5u : 0u);
            if (expected) {
                EXPECT_EQ(lines[0].text, "root " + std::to_string(type));
                EXPECT_EQ(lines[0].type, type);
            }
        }
    }
}

// A filtered line must not even be formatted: formatting this argument would crash.
TEST_F(LogFixture, FilteredDebugLineIsNotFormatted)
{
    ASSERT_TRUE(root.SetDebugLevel(0));
    // Address 1 instead of null, because a formatter may print a null text without reading it.
    const char* unreadable = reinterpret_cast<const char*>(std::uintptr_t{1});
    EXPECT_FALSE(root.LogMessage(LOGTYPE_DEBUG_WARNING, "%s", unreadable));
    // The same holds for texts from the table: the level has to be checked before the argument is
    // put into the text.
    EXPECT_FALSE(root.LogMessageId(LOGTYPE_DEBUG_INFO, 2004, unreadable));
    // Type below 5, so it passes even at level 0. It shows that the log does work, and the single
    // line taken below must be this one.
    EXPECT_TRUE(root.LogMessage(LOGTYPE_TRACE, "trace"));
    EXPECT_EQ(TakeLines(window).size(), 1u);
}

TEST_F(LogFixture, RootsParentsAndLevels)
{
    ASSERT_TRUE(root.SetDebugLevel(3));
    CEngineLog child;
    CEngineLog grandchild;
    ASSERT_TRUE(child.SetParent(&root));
    ASSERT_TRUE(grandchild.SetParent(&child)); // attaches to the root, not to the child

    // Only the root's level counts. A child's attempt returns false and leaves the shared level at
    // 3.
    EXPECT_FALSE(child.SetDebugLevel(1));
    EXPECT_EQ(root.GetDebugLevel(), 3);
    EXPECT_EQ(grandchild.GetDebugLevel(), 3);
    // 5 and -1 lie just outside the accepted range of 0 to 4. A refused value must not change the
    // level or be moved to the nearest valid one.
    EXPECT_FALSE(root.SetDebugLevel(5));
    EXPECT_FALSE(root.SetDebugLevel(-1));
    EXPECT_EQ(root.GetDebugLevel(), 3);

    EXPECT_FALSE(child.SetParent(nullptr));
    EXPECT_FALSE(root.SetParent(&child)); // its own root: would make a loop
    EXPECT_FALSE(root.SetTarget(kNoWindow, kReplyMessage));

    // The child's parent is the root: a level change of the root reaches the grandchild.
    ASSERT_TRUE(root.SetDebugLevel(4));
    // This type passes at level 4 but not at 3, the level in force when the grandchild was
    // attached, so a stale copy of the level would fail here.
    EXPECT_TRUE(grandchild.LogMessage(LOGTYPE_DEBUG_VERBOSE, "deep"));
    ASSERT_EQ(TakeLines(window).size(), 1u);

    CEngineLog loose; // neither root nor attached
    // An error passes at every level, so the false result comes from the lack of a target and not
    // from the filter.
    EXPECT_FALSE(loose.LogMessage(LOGTYPE_ERROR, "nowhere"));
    EXPECT_TRUE(TakeLines(window).empty());
}

TEST_F(LogFixture, LineTexts)
{
    // The highest level, so that the two debug lines logged by LogMessageAt below are sent too.
    ASSERT_TRUE(root.SetDebugLevel(4));
    CEngineLog child;
    ASSERT_TRUE(child.SetParent(&root));
    // Outside text stays exactly what it was, whichever way it goes.
    const std::string reply = "550 %s%n%d %% 100%";
    // Here the reply is an argument; in the next call it is the whole text. If either way used it
    // as a format, its %s, %n and %d would ask for arguments that nobody passed.
    EXPECT_TRUE(child.LogMessage(LOGTYPE_RESPONSE, "%s", reply));
    EXPECT_TRUE(child.SendLogMessage(LOGTYPE_RESPONSE, reply));
    // 1 << 40 is 1099511627776, which needs more than 32 bits, so a count cut to an int would show
    // in the text. The doubled %% must come out as a single one.
    EXPECT_TRUE(
        child.LogMessage(LOGTYPE_STATUS, "%d%% of %" PRId64 " bytes, %u, %s", 50, std::int64_t{1} << 40, 7u, "done"));
    EXPECT_TRUE(child.LogMessageId(LOGTYPE_STATUS, 2004, std::string("ftp.example.org")));
    EXPECT_TRUE(child.LogMessageId(LOGTYPE_STATUS, 2506, "not a number")); // table text does not fit: as it stands
    // Only the part of the path after the last separator is printed, then the line number in
    // parentheses. The next call does the same with backslashes and a name without an extension.
    EXPECT_TRUE(child.LogMessageAt("source/FtpControlSocket.cpp", 1234, LOGTYPE_DEBUG_VERBOSE, "OnReceive(%d)", 0));
    EXPECT_TRUE(child.LogMessageAt("C:\\build\\ControlSocket", 7, LOGTYPE_DEBUG_INFO, "SetActive()"));

    char caller[16];
    // The caller is printed as the low 32 bits of the log object's address in eight hex digits. It
    // is the child on which the call was made, not the root that posts the line.
    std::snprintf(caller, sizeof(caller), "0x%08x",
                  static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(&child) & 0xFFFFFFFFu));
    const auto lines = TakeLines(window);
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0].text, reply);
    EXPECT_EQ(lines[1].text, reply);
    EXPECT_EQ(lines[2].text, "50% of 1099511627776 bytes, 7, done");
    EXPECT_EQ(lines[3].text, "Connecting to ftp.example.org ...");
    // The table text has two %d but the call passed one text, so the placeholders stay visible
    // instead of being filled from a wrong argument.
    EXPECT_EQ(lines[4].text, "The upper border of the Keep Alive interval must be between %d and %d seconds!");
    EXPECT_EQ(lines[5].text, std::string("FtpControlSocket.cpp(1234): OnReceive(0)   caller=") + caller);
    EXPECT_EQ(lines[6].text, std::string("ControlSocket(7): SetActive()   caller=") + caller);
    EXPECT_EQ(lines[5].type, LOGTYPE_DEBUG_VERBOSE);
}

// The record of a post that fails is freed by the sender (the leak checker of the
// sanitizer build sees any record left behind).
TEST(EngineLog, FailedPostFreesTheLine)
{
    ASSERT_TRUE(RegisterClass("Log Owner", IgnoringProcedure));
    const HWND window = CreateWindow("Log Owner", "gone");
    CEngineLog root;
    ASSERT_TRUE(root.SetTarget(window, kReplyMessage));
    // Destroyed only after SetTarget has accepted it, so the root keeps a handle that no longer
    // names a window and the post itself has to fail.
    ASSERT_TRUE(DestroyWindow(window));
    CEngineLog child;
    ASSERT_TRUE(child.SetParent(&root));
    // Both types pass the filter at every level, so false here reports the failed post, once
    // directly on the root and once through a child.
    EXPECT_FALSE(root.LogMessage(LOGTYPE_ERROR, "lost %d", 1));
    EXPECT_FALSE(child.SendLogMessage(LOGTYPE_STATUS, "lost"));
}

// The engine logs on its protocol thread; the owner window lives on another thread and
// must see every line of every attached log in the order they were logged.
TEST(EngineLog, ChildLinesReachTheOwnerOnAnotherThreadInOrder)
{
    constexpr UINT kDone = WM_APP + 18;
    // The lines are written by the owner thread alone and read by the test only after that thread
    // has ended, so they need no lock. The window handle is atomic because both threads use it
    // while running.
    struct Owner {
        std::vector<Received> lines;
        std::atomic<HWND> window{kNoWindow};
    } owner;

    // The lambda captures nothing, so it can serve as a plain window procedure. It finds its Owner
    // through the window's user data instead.
    ASSERT_TRUE(RegisterClass("Log Owner Thread", [](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
        auto* state = reinterpret_cast<Owner*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
        if (message == kReplyMessage && wParam == 0x60000) {
            const auto line = TakeNotificationRecord<NOTIFY_LOG_LINE>(wParam, lParam);
            state->lines.push_back({line->m_Text, line->m_nType});
            return 0;
        }
        // The test posts kDone after its last line to the same window, so by the time it is
        // handled all lines before it have been stored.
        if (message == kDone) {
            PostQuitMessage(0);
            return 0;
        }
        return DefWindowProc(hwnd, message, wParam, lParam);
    }));
    // The window is created on the thread that runs the loop, because a window's messages go to
    // the queue of the thread that created it.
    ThreadHandle ownerThread = CreateThread([&owner]() -> DWORD {
        const HWND window = CreateWindow("Log Owner Thread", "owner");
        // Must come before the handle is published in owner.window: once the test sees the handle
        // it may post lines, and the procedure then needs the state.
        SetWindowLongPtr(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&owner));
        owner.window = window;
        MSG msg;
        // GetMessage returns 0 for the quit message and a negative value on an error; both end the
        // loop.
        while (GetMessage(msg, kNoWindow, 0, 0) > 0)
            DispatchMessage(msg);
        return 0;
    });
    ASSERT_TRUE(ownerThread);
    while (owner.window == kNoWindow)
        Sleep(1);

    CEngineLog root;
    ASSERT_TRUE(root.SetTarget(owner.window, kReplyMessage));
    ASSERT_TRUE(root.SetDebugLevel(1));
    CEngineLog children[3];
    for (CEngineLog& child : children)
        ASSERT_TRUE(child.SetParent(&root));

    constexpr int kLines = 600;
    for (int i = 0; i < kLines; ++i) {
        // Neighbouring lines come from different logs, so the order is checked across the children
        // and not just within one of them.
        CEngineLog& log = children[i % 3];
        const int type = i % 7 == 0 ? LOGTYPE_DEBUG_WARNING : LOGTYPE_STATUS; // filtered at level 1
        log.LogMessage(type, "line %d from child %d", i, i % 3);
    }
    ASSERT_TRUE(PostMessage(owner.window, kDone, 0, 0));
    // Apart from limiting a hang to ten seconds, this wait makes reading owner.lines below valid,
    // since the owner thread no longer changes it.
    ASSERT_EQ(ownerThread.Wait(10000), WAIT_OBJECT_0);

    std::vector<std::string> expected;
    // Leaves out the filtered lines: 86 of the 600 numbers are multiples of 7 (0 to 595), so 514
    // lines are expected.
    for (int i = 0; i < kLines; ++i) {
        if (i % 7 != 0)
            expected.push_back("line " + std::to_string(i) + " from child " + std::to_string(i % 3));
    }
    ASSERT_EQ(owner.lines.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(owner.lines[i].text, expected[i]);
        ASSERT_EQ(owner.lines[i].type, LOGTYPE_STATUS);
    }
}

// Conversions and argument kinds are paired from left to right, and both must run out together. %%
// takes no argument. %n, a * width, %ls and %Lf are refused even when the number of arguments
// fits.
TEST(LogFormat, ConversionsMustMatchTheirArguments)
{
    using K = LogArgKind;
    const struct {
        const char* format;
        // The lists live as long as the cases array because they are written directly in its
        // initializer. Copied into a container that outlives it, they would dangle.
        std::initializer_list<LogArgKind> args;
        bool matches;
    } cases[] = {
        {"plain", {}, true},
        {"100%%", {}, true},
        {"%d %u %x %c", {K::Int32, K::Int32, K::Int32, K::Int32}, true},
        {"%-08.3d|%+5i|%#x", {K::Int32, K::Int32, K::Int32}, true},
        {"%ld %lld %zu %" PRId64, {K::Int64, K::Int64, K::Int64, K::Int64}, true},
        {"%s %p %p", {K::Text, K::Pointer, K::Text}, true},
        {"%.2f %g", {K::Double, K::Double}, true},
        {"%hd", {K::Int32}, true},
        {"%d", {K::Int64}, false},   // a 64-bit value read as int
        {"%lld", {K::Int32}, false}, // an int read as 64 bits
        {"%s", {K::Int32}, false},
        {"%s", {K::Pointer}, false},
        {"%d", {K::Text}, false},
        {"%f", {K::Int32}, false},
        {"%d", {}, false},                   // missing argument
        {"%d", {K::Int32, K::Int32}, false}, // argument left over
        {"%n", {K::Pointer}, false},
        {"%*d", {K::Int32, K::Int32}, false},
        {"%ls", {K::Text}, false},
        {"%Lf", {K::Double}, false},
        {"%s", {K::Unsupported}, false},
        {"ends with %", {}, false},
        {"%", {K::Int32}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LogFormatMatches(c.format, c.args), c.matches) << c.format;

    // Checked by the compiler: the kind follows from the type alone. A short counts as Int32
    // because it is promoted to int when passed on.
    static_assert(KindOfLogArg<std::string>() == LogArgKind::Text);
    static_assert(KindOfLogArg<char[4]>() == LogArgKind::Text);
    static_assert(KindOfLogArg<std::int64_t>() == LogArgKind::Int64);
    static_assert(KindOfLogArg<unsigned short>() == LogArgKind::Int32);
    static_assert(KindOfLogArg<int*>() == LogArgKind::Pointer);
    static_assert(KindOfLogArg<std::vector<int>>() == LogArgKind::Unsupported);
}
