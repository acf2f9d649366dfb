// The trash and the starting of programs by byte paths.
#include "TempFolder.h"

#include "platform/DesktopLaunch.h"
#include "platform/Trash.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

std::string Read(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Looks up to 500 times with a pause of 10 ms, so it gives up after about five seconds. It tests
// existence only, so the writer has to put the file in place complete.
bool WaitForFile(const std::string& path)
{
    for (int i = 0; i < 500; ++i) {
        if (::access(path.c_str(), F_OK) == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(TrashTest, EntriesOfTheSameNameGetNamesOfTheirOwn)
{
    testsupport::TempFolder folder;
    // The trash is found through this variable, so pointing it into the temporary folder keeps the
    // test out of the user's own trash.
    setenv("XDG_DATA_HOME", folder.Sub("data").c_str(), 1);
    const std::string trash = platform::HomeTrashFolder();
    EXPECT_EQ(trash, folder.Sub("data/Trash"));
    // The first move frees the path, so the same name can be created and trashed again; the second
    // entry then has to become "a b.1".
    for (const char* content : {"first", "second"}) {
        std::ofstream(folder.Sub("a b")) << content;
        ASSERT_TRUE(platform::MoveToTrash(folder.Sub("a b")));
    }
    ::mkdir(folder.Sub("dir").c_str(), 0755);
    std::ofstream(folder.Sub("dir/inner")) << "in";
    ASSERT_TRUE(platform::MoveToTrash(folder.Sub("dir/")));
    EXPECT_EQ(Read(trash + "/files/a b"), "first");
    EXPECT_EQ(Read(trash + "/files/a b.1"), "second");
    EXPECT_EQ(Read(trash + "/files/dir/inner"), "in");
    // A backward search from position 0 can match only at the start, so this is a prefix test. The
    // record holds the original path with its space as %20, not the numbered name.
    EXPECT_EQ(Read(trash + "/info/a b.1.trashinfo").rfind("[Trash Info]\nPath=" + folder.path() + "/a%20b\n", 0), 0u);
    struct stat info {};
    ASSERT_EQ(::stat((trash + "/info").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    EXPECT_FALSE(platform::MoveToTrash(folder.Sub("missing")));
    EXPECT_FALSE(platform::MoveToTrash("relative"));
    EXPECT_EQ(::access((trash + "/info/missing.trashinfo").c_str(), F_OK), -1);
    unsetenv("XDG_DATA_HOME");
}

TEST(TrashTest, AnotherFileSystemUsesTheTrashAtItsTop)
{
    testsupport::TempFolder home;
    setenv("XDG_DATA_HOME", home.Sub("data").c_str(), 1);
    ::mkdir(home.Sub("data").c_str(), 0700);
    struct stat homeStatus {
    }, shm{};
    // The device numbers must differ, or the file would belong in the home trash and the test
    // would prove nothing.
    if (::stat("/dev/shm", &shm) != 0 || ::access("/dev/shm", W_OK) != 0 ||
        ::stat(home.path().c_str(), &homeStatus) != 0 || shm.st_dev == homeStatus.st_dev) {
        unsetenv("XDG_DATA_HOME");
        GTEST_SKIP() << "no writable /dev/shm on a file system of its own";
    }
    const std::string top = "/dev/shm/.Trash-" + std::to_string(::getuid());
    // The process id keeps parallel runs apart, and the byte 0xff is never valid UTF-8, so the
    // name has to be carried as plain bytes.
    const std::string name = "morovanta-trash-" + std::to_string(::getpid()) + "\xff";
    std::ofstream("/dev/shm/" + name) << "x";
    ASSERT_TRUE(platform::MoveToTrash("/dev/shm/" + name));
    EXPECT_EQ(Read(top + "/files/" + name), "x");
    // Paths there are relative to the top of that file system.
    EXPECT_EQ(Read(top + "/info/" + name + ".trashinfo").rfind("[Trash Info]\nPath=morovanta-trash-", 0), 0u);
    ::unlink((top + "/files/" + name).c_str());
    ::unlink((top + "/info/" + name + ".trashinfo").c_str());
    unsetenv("XDG_DATA_HOME");
}

TEST(DesktopLaunchTest, ArgumentsKeepTheirBytes)
{
    testsupport::TempFolder folder;
    const std::string record = folder.Sub("record");
    const std::string argument = "; echo \"x\" \xff$(y)";
    // The shell receives the record path as $0 and the argument as $1, so the argument is expanded
    // within quotes and not parsed as script. The final mv makes the record appear only once it is
    // fully written.
    ASSERT_TRUE(platform::StartDetached(
        {"/bin/sh", "-c", "pwd > \"$0.tmp\"; printf '%s' \"$1\" >> \"$0.tmp\"; mv \"$0.tmp\" \"$0\"", record, argument},
        folder.path()));
    ASSERT_TRUE(WaitForFile(record));
    EXPECT_EQ(Read(record), folder.path() + "\n" + argument);
    EXPECT_FALSE(platform::StartDetached({folder.Sub("no such program")}));
    EXPECT_FALSE(platform::StartDetached({"/bin/true"}, folder.Sub("no such folder")));
    EXPECT_FALSE(platform::StartDetached({}));
}

} // namespace
