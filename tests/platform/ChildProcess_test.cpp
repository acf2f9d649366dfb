/*
 * Starts real shell and sleep processes and checks what they inherit, how their end is reported
 * and how events in shared memory pass between processes and threads. Descriptors named at the
 * start of a child are its only link to the parent's mappings and events. Waits return the index
 * of the object that is set, so tests put an event that stays unset first to prove which one ended
 * the wait.
 */
#include "platform/ChildProcess.h"
#include "platform/SharedEvent.h"
#include "platform/SharedMemory.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>

using namespace platform;

namespace {

// The process id in the name keeps test runs at the same time from writing to one file.
std::string TempFile(const char* name) { return std::string(::testing::TempDir()) + name + std::to_string(getpid()); }

TEST(ChildProcessTest, TheChildKeepsExactlyTheDescriptorsItIsGiven)
{
    FileMapping given;
    FileMapping other;
    ASSERT_TRUE(given.Create(4096));
    ASSERT_TRUE(other.Create(4096));
    const int plain = open("/dev/null", O_RDONLY); // not close-on-exec: still never inherited
    const std::string out = TempFile("descriptors");
    ProcessHandle child;
    // The shell replaces $$ with its own process id, so the listing shows the descriptors of the
    // started child. They go to a file, as the parent has no pipe to it.
    ASSERT_TRUE(StartChildProcess("/bin/sh", {"sh", "-c", "ls /proc/$$/fd > " + out}, {given.Descriptor()}, child));
    ASSERT_EQ(WAIT_OBJECT_0, child.Wait(60000));
    DWORD code = 1;
    ASSERT_TRUE(child.GetExitCode(code));
    EXPECT_EQ(0u, code);
    std::ifstream in(out);
    std::set<int> seen;
    // Reads numbers until the file ends; a set is enough, since only presence and count matter.
    for (int fd; in >> fd;)
        seen.insert(fd);
    // The standard three, the given one, and the one the shell opens for its redirection.
    EXPECT_TRUE(seen.count(given.Descriptor()));
    EXPECT_FALSE(seen.count(other.Descriptor()));
    EXPECT_FALSE(seen.count(plain));
    EXPECT_LE(seen.size(), 5u);
    close(plain);
    unlink(out.c_str());
}

TEST(ChildProcessTest, AMissingProgramIsNotStarted)
{
    ProcessHandle child;
    // The failure must come from the start call itself, not later as an exit code, and the handle
    // must stay empty.
    EXPECT_FALSE(StartChildProcess("/nonexistent/program", {"program"}, {}, child));
    EXPECT_FALSE(child);
}

TEST(ChildProcessTest, TheEndEventWakesAWaiterAtOnceAndTerminateSetsTheCode)
{
    SharedEvent never;
    ASSERT_TRUE(never.Create(false));
    ProcessHandle child;
    ASSERT_TRUE(StartChildProcess("/bin/sleep", {"sleep", "600"}, {}, child));
    // The child is still asleep, so neither event is set and the short wait has to run out.
    EXPECT_EQ(WAIT_TIMEOUT, WaitForEvents({&never, &child.EndEvent()}, 50));
    std::thread killer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // The number given here is the exit code that the parent reads back below.
        child.Terminate(7);
    });
    // The child sleeps ten minutes: within this minute only the termination ends the wait.
    EXPECT_EQ(WAIT_OBJECT_0 + 1, WaitForEvents({&never, &child.EndEvent()}, 60000));
    killer.join();
    DWORD code = 0;
    ASSERT_TRUE(child.GetExitCode(code));
    EXPECT_EQ(7u, code);
}

TEST(SharedEventTest, AnEventSetThroughItsDescriptorInAChildIsSetInTheParent)
{
    SharedEvent event;
    ASSERT_TRUE(event.Create(false));
    FileMapping block;
    ASSERT_TRUE(block.Create(64));
    // The child writes into the shared block and sets the event through its descriptors,
    // as a helper process does.
    const std::string command = "printf hello >&" + std::to_string(block.Descriptor()) +
                                " && printf '\\001' | dd of=/proc/self/fd/" + std::to_string(event.Descriptor()) +
                                " conv=notrunc status=none";
    ProcessHandle child;
    ASSERT_TRUE(StartChildProcess("/bin/sh", {"sh", "-c", command}, {block.Descriptor(), event.Descriptor()}, child));
    ASSERT_EQ(WAIT_OBJECT_0, child.Wait(60000));
    EXPECT_EQ(0, std::memcmp(block.View(), "hello", 5));
    // A write through the file is no futex wake; the word itself is set.
    EXPECT_TRUE(event.IsSet());
    // With a timeout of 0 the wait can't rely on being woken; it must look at the stored state.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForEvents({&event}, 0));
    event.Reset();
    EXPECT_EQ(WAIT_TIMEOUT, WaitForEvents({&event}, 10));
}

TEST(SharedEventTest, SetWakesAWaiterOfAnotherThreadAndStaysSet)
{
    SharedEvent first;
    SharedEvent second;
    ASSERT_TRUE(first.Create(false));
    ASSERT_TRUE(second.Create(false));
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        second.Set();
    });
    EXPECT_EQ(WAIT_OBJECT_0 + 1, WaitForEvents({&first, &second}, 60000));
    setter.join();
    // A wait that succeeds does not reset the event, so the same wait succeeds again without a new
    // Set.
    EXPECT_EQ(WAIT_OBJECT_0 + 1, WaitForEvents({&first, &second}, 0));
    SharedEvent opened;
    // The duplicate gives the second object a descriptor of its own for the same memory, which is
    // why resetting it also clears the original event.
    ASSERT_TRUE(opened.Open(dup(second.Descriptor())));
    EXPECT_TRUE(opened.IsSet());
    opened.Reset();
    EXPECT_FALSE(second.IsSet());
}

} // namespace
