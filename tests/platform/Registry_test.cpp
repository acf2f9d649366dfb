/*
 * Exercises the registry calls against hive files on disk, in a folder named by the
 * MOROVANTA_CONFIG_DIR environment variable. The fixture points that variable at a fresh folder
 * for every test, and Reopen() switches it away and back so that the following checks read what
 * really reached the file. Key handles stay usable across such a switch. Forked children play the
 * part of other programs or of a crash; they leave through _exit, so they never run on into the
 * rest of the test, and report by exit status. The batch tests also compare the file's bytes and
 * inode to tell whether it was written.
 */
#include <gtest/gtest.h>

#include "platform/Registry.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <utility>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace platform;

namespace {

// Each test gets empty hive files of its own.
class RegistryTest : public testing::Test {
protected:
    void SetUp() override
    {
        const char* saved = std::getenv("MOROVANTA_CONFIG_DIR");
        // Copied at once, because the setenv below may invalidate the pointer that getenv
        // returned. The test for null is needed since std::string must not be built from a null
        // pointer.
        saved_ = saved != nullptr ? saved : "";
        // Comes after saved_ is set, because MakeFolder() builds the new path below it, and before
        // the variable is changed.
        folder_ = MakeFolder();
        setenv("MOROVANTA_CONFIG_DIR", folder_.c_str(), 1);
    }
    void TearDown() override
    {
        setenv("MOROVANTA_CONFIG_DIR", saved_.c_str(), 1);
        // The hook belongs to the process, not to the fixture, so it would outlive the test and
        // act on the next test's writes.
        registry_testing::SetBeforeRenameHook(nullptr);
    }

    // Made inside the test process's own configuration folder, which goes when the
    // process ends, so no run leaves folders behind.
    std::string MakeFolder() const
    {
        // mkdtemp overwrites the six X characters in place, so it needs this writable string,
        // which afterwards holds the real name. A failure gives an empty string.
        std::string name = (saved_.empty() ? std::string("/tmp") : saved_) + "/registry-XXXXXX";
        return mkdtemp(name.data()) != nullptr ? name : std::string();
    }

    // Makes the next call read the hive files afresh, as a newly started program would.
    void Reopen()
    {
        // A brand new folder, so nothing already held in memory can belong to it. Handles opened
        // earlier are not touched; tests keep using them after this call.
        setenv("MOROVANTA_CONFIG_DIR", MakeFolder().c_str(), 1);
        HKEY key = 0;
        // There has to be a registry call between the two setenv calls. Without one the library
        // would only meet the same folder name again and have no reason to load anything.
        RegOpenKey(HKEY_CURRENT_USER, "", &key); // loads the empty folder
        RegCloseKey(key);
        setenv("MOROVANTA_CONFIG_DIR", folder_.c_str(), 1);
    }

    // Stores the terminating NUL as part of the value, so "abcdef" takes 7 bytes. A failed ASSERT
    // leaves only this helper; the calling test is marked as failed but goes on.
    static void SetText(HKEY key, const std::string& name, const std::string& text)
    {
        ASSERT_EQ(RegSetValueEx(key, name, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                static_cast<DWORD>(text.size() + 1)),
                  ERROR_SUCCESS);
    }

    // The text of a REG_SZ value, or "<absent>".
    static std::string Text(HKEY key, const std::string& name)
    {
        char buffer[256];
        DWORD size = sizeof(buffer);
        DWORD type = 0;
        // Every error ends up as "<absent>": a missing value, a deleted key, and also a value
        // longer than the 256 bytes of the buffer. Tests that care which error it was call
        // RegQueryValueEx themselves.
        if (RegQueryValueEx(key, name, &type, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS)
            return "<absent>";
        // Drops one trailing NUL: "1" is stored as 2 bytes and comes back with length 1. The check
        // for size 0 keeps buffer[size - 1] from reading before the array.
        return std::string(buffer, size > 0 && buffer[size - 1] == '\0' ? size - 1 : size);
    }

    // Creates missing keys along the path too, so "A\\child" makes both A and child. The caller
    // owns the returned handle and has to close it. EXPECT is used because ASSERT cannot be used
    // in a function that returns a value.
    static HKEY Create(HKEY parent, const std::string& path)
    {
        HKEY key = 0;
        EXPECT_EQ(RegCreateKeyEx(parent, path, &key), ERROR_SUCCESS);
        return key;
    }

    std::string saved_;
    // The folder the test's hive files live in, to which Reopen() returns after its detour.
    std::string folder_;
};

TEST_F(RegistryTest, ValuesOfEveryTypeSurviveAReopenAndTheFileIsPrivate)
{
    // Tab and newline separate fields and lines in the hive file and the percent sign starts an
    // escape, so each of them would break the file if written raw. 0x00 and 0xFF check that the
    // data is not treated as text.
    const BYTE binary[] = {0x00, '%', '\n', '\t', 0xFF, 'x'};
    // Four different bytes, so a swapped or lost byte would show in the comparison.
    const DWORD number = 0x12345678;
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\Morovanta\\Recent Servers\\Server 1");
    SetText(key, "Server.Host", "ftp.example.org");
    SetText(key, "Odd\tname%", "line one\nline two");
    ASSERT_EQ(RegSetValueEx(key, "Blob", REG_BINARY, binary, sizeof(binary)), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueEx(key, "Count", REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4), ERROR_SUCCESS);
    RegCloseKey(key);

    Reopen();
    // Spelled in other upper and lower case than at creation: key names match regardless of case,
    // and so do value names below.
    ASSERT_EQ(RegOpenKey(HKEY_CURRENT_USER, "software\\MOROVANTA\\recent servers\\server 1", &key), ERROR_SUCCESS);
    EXPECT_EQ(Text(key, "Server.Host"), "ftp.example.org");
    EXPECT_EQ(Text(key, "odd\tNAME%"), "line one\nline two");
    BYTE buffer[16];
    // Goes in as the room in the buffer and comes back as the length of the data, here 6.
    DWORD size = sizeof(buffer);
    DWORD type = 0;
    ASSERT_EQ(RegQueryValueEx(key, "Blob", &type, buffer, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(std::vector<BYTE>(buffer, buffer + size), std::vector<BYTE>(binary, binary + sizeof(binary)));
    DWORD read = 0;
    // Has to be set again, because the query for "Blob" left its own length here.
    size = sizeof(read);
    ASSERT_EQ(RegQueryValueEx(key, "Count", &type, reinterpret_cast<BYTE*>(&read), &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(read, number);
    RegCloseKey(key);

    struct stat status {};
    ASSERT_EQ(stat(RegistryFilePath(HKEY_CURRENT_USER).c_str(), &status), 0);
    // The mask removes the file type bits. What remains must be read and write for the owner and
    // nothing for group or others.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(RegistryTest, QueryReportsSizesAndTooSmallBuffersAndMissingValues)
{
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\Morovanta");
    SetText(key, "Name", "abcdef"); // 7 bytes with the NUL

    DWORD size = 0;
    // With no buffer the call succeeds and reports only the length, which lets a caller allocate
    // before reading.
    EXPECT_EQ(RegQueryValueEx(key, "Name", nullptr, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 7u);
    char small[6];
    size = sizeof(small);
    // One byte short of the 7 needed: the call fails but still reports the full length, so the
    // caller can retry with enough room.
    EXPECT_EQ(RegQueryValueEx(key, "Name", nullptr, reinterpret_cast<BYTE*>(small), &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 7u);
    char exact[7];
    size = sizeof(exact);
    EXPECT_EQ(RegQueryValueEx(key, "Name", nullptr, reinterpret_cast<BYTE*>(exact), &size), ERROR_SUCCESS);
    EXPECT_STREQ(exact, "abcdef");

    EXPECT_EQ(RegQueryValueEx(key, "Missing", nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
    HKEY other = 0;
    EXPECT_EQ(RegOpenKey(HKEY_CURRENT_USER, "Software\\Elsewhere", &other), ERROR_FILE_NOT_FOUND);
    // A number that no call in this test handed out as a handle.
    EXPECT_EQ(RegQueryValueEx(0x4242, "Name", nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
    RegCloseKey(key);
    // Closing ends the handle for good; the same number is then refused like an unknown one,
    // although the key itself still exists.
    EXPECT_EQ(RegQueryValueEx(key, "Name", nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
}

TEST_F(RegistryTest, EnumerationDeletionAndDeletedKeys)
{
    HKEY top = Create(HKEY_CURRENT_USER, "Software\\Morovanta");
    RegCloseKey(Create(top, "b"));
    // Adds just "A" to the direct sub-keys of top; "child" sits one level lower and must not show
    // up in the enumeration.
    RegCloseKey(Create(top, "A\\child"));
    SetText(top, "zeta", "1");
    SetText(top, "Alpha", "2");

    std::vector<std::string> keys;
    std::string name;
    for (DWORD i = 0; RegEnumKey(top, i, &name) == ERROR_SUCCESS; ++i)
        keys.push_back(name);
    // Created as b, then A, but listed as A, then b: the order follows the names and not the time
    // of creation. The values below, set as zeta and then Alpha, show the same.
    EXPECT_EQ(keys, (std::vector<std::string>{"A", "b"}));
    std::vector<std::string> values;
    for (DWORD i = 0; RegEnumValue(top, i, &name, nullptr, nullptr, nullptr) == ERROR_SUCCESS; ++i)
        values.push_back(name);
    EXPECT_EQ(values, (std::vector<std::string>{"Alpha", "zeta"}));

    EXPECT_EQ(RegDeleteKey(top, "A"), ERROR_ACCESS_DENIED); // still has a sub-key
    HKEY child = 0;
    // Opened before the deletion, to see what a handle does once its key is gone.
    ASSERT_EQ(RegOpenKey(top, "A\\child", &child), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKey(top, "a\\CHILD"), ERROR_SUCCESS);
    // The handle is still known, so the answer is ERROR_KEY_DELETED and not ERROR_INVALID_HANDLE,
    // and the write must not bring the key back. The handle still has to be closed.
    EXPECT_EQ(RegSetValueEx(child, "x", REG_SZ, reinterpret_cast<const BYTE*>(""), 1), ERROR_KEY_DELETED);
    EXPECT_EQ(RegEnumValue(child, 0, &name, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
    RegCloseKey(child);
    // Works now that the sub-key is gone. Keys with sub-keys have to be deleted from the bottom
    // up.
    EXPECT_EQ(RegDeleteKey(top, "A"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValue(top, "ZETA"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValue(top, "zeta"), ERROR_FILE_NOT_FOUND);

    Reopen();
    keys.clear();
    for (DWORD i = 0; RegEnumKey(top, i, &name) == ERROR_SUCCESS; ++i)
        keys.push_back(name);
    // Read from the file again, so the deletions must have been written and not just made in
    // memory.
    EXPECT_EQ(keys, std::vector<std::string>{"b"});
    EXPECT_EQ(Text(top, "zeta"), "<absent>");
    EXPECT_EQ(Text(top, "Alpha"), "2");
    RegCloseKey(top);
}

TEST_F(RegistryTest, MachineHiveIsReadFromItsFileAndRefusesWrites)
{
    {
        // The stream sits in a block of its own so that it is flushed and closed before the
        // registry reads the file.
        std::ofstream machine(RegistryFilePath(HKEY_LOCAL_MACHINE));
        // The fields are separated by tabs: a value line holds the name, the type number and the
        // data with percent escapes. Type 1 is read back below as text and type 4 as a DWORD.
        machine << "MOROVANTA-REGISTRY\t1\n"
                   "key\tSoftware\\Morovanta\n"
                   "value\tRun in Secure Mode\t1\t1%00\n"
                   "value\tbroken line\n"
                   "value\tTimeout Length\t4\t%3C%00%00%00\n";
    }
    HKEY user = Create(HKEY_CURRENT_USER, "Software\\Morovanta");
    // The same path in the user's hive: values of the machine hive must not shine through.
    EXPECT_EQ(Text(user, "Run in Secure Mode"), "<absent>");

    HKEY machine = 0;
    ASSERT_EQ(RegOpenKey(HKEY_LOCAL_MACHINE, "Software\\Morovanta", &machine), ERROR_SUCCESS);
    EXPECT_EQ(Text(machine, "Run in Secure Mode"), "1");
    DWORD timeout = 0;
    DWORD size = sizeof(timeout);
    DWORD type = 0;
    ASSERT_EQ(RegQueryValueEx(machine, "Timeout Length", &type, reinterpret_cast<BYTE*>(&timeout), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    // The bytes 3C 00 00 00 with the lowest byte first are 0x3C, which is 60.
    EXPECT_EQ(timeout, 60u);
    // A line with too few fields is skipped by itself; "Timeout Length", which stands after it,
    // was still read.
    EXPECT_EQ(Text(machine, "broken line"), "<absent>");

    // Opening a machine key works, so the refusal comes with each change: setting a value,
    // creating a key and deleting a value all give ERROR_ACCESS_DENIED.
    EXPECT_EQ(RegSetValueEx(machine, "x", REG_SZ, reinterpret_cast<const BYTE*>(""), 1), ERROR_ACCESS_DENIED);
    HKEY created = 0;
    EXPECT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Software\\New", &created), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteValue(machine, "Run in Secure Mode"), ERROR_ACCESS_DENIED);
    RegCloseKey(machine);
    RegCloseKey(user);
}

// Ends the process on the spot without running destructors, much as a crash would. Status 0 tells
// the parent that the hook was reached, since a child whose hook did not run leaves with 1.
void StopBeforeRename() { _exit(0); }

TEST_F(RegistryTest, WriteInterruptedBeforeRenameLeavesTheOldFileIntact)
{
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\Morovanta");
    SetText(key, "Value", "old");

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Set in the child only. The parent has its own copy of the process state, so its later
        // writes go through to the end.
        registry_testing::SetBeforeRenameHook(StopBeforeRename);
        const std::string text = "new";
        RegSetValueEx(key, "Value", REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), 4);
        _exit(1); // the hook did not run
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    Reopen();
    // After the Reopen() this comes from the disk, where the interrupted write must have left no
    // trace.
    EXPECT_EQ(Text(key, "Value"), "old");
    SetText(key, "Value", "newer"); // the lock died with the writer
    Reopen();
    EXPECT_EQ(Text(key, "Value"), "newer");
    RegCloseKey(key);
}

TEST_F(RegistryTest, OtherProcessesWritesAreSeenAndNoneIsLost)
{
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\Morovanta");
    SetText(key, "Shared", "mine");
    // Read once before the children start, so that this process already holds the contents and the
    // check after their end shows that it notices newer ones.
    EXPECT_EQ(Text(key, "Shared"), "mine");

    // Two writers at once, each adding values of its own: every value must arrive.
    constexpr int kWriters = 2;
    constexpr int kValuesEach = 40;
    std::vector<pid_t> children;
    // Both children are started before either is waited for, so their writes overlap. A writer
    // that saved the whole hive from an outdated copy would wipe out values of the other.
    for (int writer = 0; writer < kWriters; ++writer) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int i = 0; i < kValuesEach; ++i) {
                // The writer's number is part of the name, from "w0-0" to "w1-39", so no value can
                // replace another and the final count is exact.
                const std::string name = "w" + std::to_string(writer) + "-" + std::to_string(i);
                if (RegSetValueEx(key, name, REG_SZ, reinterpret_cast<const BYTE*>("x"), 2) != ERROR_SUCCESS)
                    _exit(2);
            }
            if (writer == 0 &&
                RegSetValueEx(key, "Shared", REG_SZ, reinterpret_cast<const BYTE*>("theirs"), 7) != ERROR_SUCCESS)
                _exit(2);
            _exit(0);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    EXPECT_EQ(Text(key, "Shared"), "theirs"); // no reopen: the next read sees the change
    int found = 0;
    std::string name;
    // Counts the names starting with 'w', which leaves out "Shared". Two writers with 40 values
    // each must give 80.
    for (DWORD i = 0; RegEnumValue(key, i, &name, nullptr, nullptr, nullptr) == ERROR_SUCCESS; ++i)
        found += name[0] == 'w' ? 1 : 0;
    EXPECT_EQ(found, kWriters * kValuesEach);
    RegCloseKey(key);
}

// An open key that was read, then deleted or changed by another process: the next read
// sees the file as it is now, never the key as it was.
TEST_F(RegistryTest, AKeyReadBeforeAnotherProcessDeletedItReadsAsDeleted)
{
    HKEY top = Create(HKEY_CURRENT_USER, "Software\\Morovanta");
    HKEY gone = Create(top, "gone");
    HKEY kept = Create(top, "kept");
    SetText(gone, "v", "1");
    SetText(kept, "v", "1");
    // These reads make sure both keys were in use here before the child changes them.
    EXPECT_EQ(Text(gone, "v"), "1");
    EXPECT_EQ(Text(kept, "v"), "1");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The parts run from left to right and stop at the first failure, so status 0 means that
        // all three changes were made.
        const bool done = RegDeleteValue(gone, "v") == ERROR_SUCCESS && RegDeleteKey(top, "gone") == ERROR_SUCCESS &&
                          RegSetValueEx(kept, "v", REG_SZ, reinterpret_cast<const BYTE*>("2"), 2) == ERROR_SUCCESS;
        _exit(done ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::string name;
    // The handle must report the deletion made elsewhere, just as it does for a deletion in its
    // own process.
    EXPECT_EQ(RegEnumValue(gone, 0, &name, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
    HKEY below = 0;
    // Says that the parent key is deleted, not that "x" was not found.
    EXPECT_EQ(RegOpenKey(gone, "x", &below), ERROR_KEY_DELETED);
    EXPECT_EQ(Text(kept, "v"), "2");
    RegCloseKey(gone);
    RegCloseKey(kept);
    RegCloseKey(top);
}

// A hive file holding a key 100,000 levels deep (a damaged or hostile file) is read, written
// with one line for the branch, and dropped again without a recursion as deep as the tree.
TEST_F(RegistryTest, AKeyTreeAHundredThousandLevelsDeepIsReadWrittenAndDropped)
{
    // The path "a\\a\\...\\a": 100,000 names joined by 99,999 backslashes.
    std::string below;
    for (int level = 0; level < 100'000; ++level)
        below += level == 0 ? "a" : "\\a";
    const std::string file = RegistryFilePath(HKEY_CURRENT_USER);
    // The stream is a temporary that is destroyed at the end of this statement, so the file is
    // complete before the first registry call.
    std::ofstream(file, std::ios::binary)
        << "MOROVANTA-REGISTRY\t1\nkey\tSoftware\\" << below << "\nvalue\tv\t1\tdeep%00\n";
    HKEY top = 0;
    ASSERT_EQ(RegOpenKey(HKEY_CURRENT_USER, "Software", &top), ERROR_SUCCESS);
    HKEY deepest = 0;
    ASSERT_EQ(RegOpenKey(top, below, &deepest), ERROR_SUCCESS);
    EXPECT_EQ(Text(deepest, "v"), "deep");
    SetText(top, "written", "1"); // writes the whole tree
    const std::string text = [&] {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();
    std::size_t keyLines = 0;
    // The newline in front makes sure that only the start of a line counts. No key line is missed
    // by this, as the header is the first line.
    for (std::size_t at = text.find("\nkey\t"); at != std::string::npos; at = text.find("\nkey\t", at + 1))
        ++keyLines;
    EXPECT_EQ(keyLines, 2u) << "the top key's values and the deepest key's; the keys between are implied";
    Reopen();
    EXPECT_EQ(Text(deepest, "v"), "deep");
    EXPECT_EQ(Text(top, "written"), "1");

    // Changed behind the registry's back: the next call must notice the new contents and let go of
    // the whole tree in memory, while two handles into it are still open.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << "MOROVANTA-REGISTRY\t1\n"; // drops the tree
    HKEY gone = 0;
    EXPECT_EQ(RegOpenKey(HKEY_CURRENT_USER, "Software", &gone), ERROR_FILE_NOT_FOUND);
    RegCloseKey(deepest);
    RegCloseKey(top);
}

// The hive file's bytes as they are on disk now.
std::string HiveText()
{
    // A file that cannot be opened gives an empty string.
    std::ifstream in(RegistryFilePath(HKEY_CURRENT_USER), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Identifies the hive file itself, with 0 when there is none. A write puts a new file in place by
// renaming, so the number changes even if the bytes stay the same, which comparing HiveText()
// would miss.
ino_t HiveInode()
{
    struct stat status {};
    return stat(RegistryFilePath(HKEY_CURRENT_USER).c_str(), &status) == 0 ? status.st_ino : 0;
}

TEST_F(RegistryTest, BatchWritesTheFileOnceAtTheEndOfTheOutermostBatch)
{
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\Morovanta");
    SetText(key, "Kept", "before");
    const std::string before = HiveText();
    const ino_t inode = HiveInode();
    {
        RegistryWriteBatch outer;
        SetText(key, "Kept", "after");
        HKEY sub = Create(key, "Queue\\0");
        SetText(sub, "Localfile", "/tmp/a");
        {
            // The inner batch ends while the outer one is still open, so its Finish() succeeds
            // without writing; the checks below still find the old file.
            RegistryWriteBatch inner;
            SetText(sub, "Size", "12");
            EXPECT_EQ(inner.Finish(), ERROR_SUCCESS);
        }
        // Deleted and then set again within the batch: only the final state, "last", may reach the
        // file.
        EXPECT_EQ(RegDeleteValue(key, "Kept"), ERROR_SUCCESS);
        SetText(key, "Kept", "last");
        // This process sees its changes at once; the file holds none of them yet.
        EXPECT_EQ(Text(sub, "Size"), "12");
        EXPECT_EQ(Text(key, "Kept"), "last");
        EXPECT_EQ(HiveText(), before);
        EXPECT_EQ(HiveInode(), inode);
        // Closed before the batch ends. What was set through the handle must be written all the
        // same.
        RegCloseKey(sub);
        EXPECT_EQ(outer.Finish(), ERROR_SUCCESS);
        EXPECT_EQ(outer.Finish(), ERROR_SUCCESS); // a second call does nothing
    }
    EXPECT_NE(HiveInode(), inode);
    Reopen();
    EXPECT_EQ(Text(key, "Kept"), "last");
    HKEY sub = 0;
    ASSERT_EQ(RegOpenKey(key, "Queue\\0", &sub), ERROR_SUCCESS);
    EXPECT_EQ(Text(sub, "Localfile"), "/tmp/a");
    EXPECT_EQ(Text(sub, "Size"), "12");
    RegCloseKey(sub);

    // A batch that changes nothing leaves the file alone.
    const ino_t written = HiveInode();
    {
        // Has no Finish() call: leaving the block ends the batch. The value set is the one already
        // stored, so there is nothing to write.
        RegistryWriteBatch batch;
        SetText(key, "Kept", "last");
    }
    EXPECT_EQ(HiveInode(), written);
    RegCloseKey(key);
}

// Runs `work` in a child process that starts when `go` is written to and ends with exit
// status 0 when `work` gave true.
template <typename Work>
pid_t StartWriter(int (&go)[2], Work work)
{
    // The caller gets the write end of the pipe in go[1] and must write one byte to it and close
    // it. A failure of pipe or of fork gives -1.
    if (pipe(go) != 0)
        return -1;
    const pid_t child = fork();
    if (child == 0) {
        // Without this the child would itself keep the pipe open, and its read would never end if
        // the parent closed its side without writing. As it is, read returns 0 and the child
        // leaves with status 1.
        close(go[1]);
        char byte = 0;
        const bool started = read(go[0], &byte, 1) == 1;
        _exit(started && work() ? 0 : 1);
    }
    close(go[0]);
    return child;
}

// Waits for the child and collects it, so it can be used once per child.
bool ExitedWell(pid_t child)
{
    int status = 0;
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(RegistryTest, OtherWritersWaitForABatchAndTheirChangesAreKeptAroundIt)
{
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\Morovanta");
    {
        RegistryWriteBatch batch;
        SetText(key, "First batch", "1");
    }
    // Between two batches: another instance writes, and the file is changed directly.
    int go[2];
    pid_t child = StartWriter(go, [key] {
        return RegSetValueEx(key, "Other instance", REG_SZ, reinterpret_cast<const BYTE*>("2"), 2) == ERROR_SUCCESS;
    });
    ASSERT_GT(child, 0);
    ASSERT_EQ(write(go[1], "x", 1), 1);
    close(go[1]);
    // The child must be done before the file is changed by hand, or the two changes could collide.
    ASSERT_TRUE(ExitedWell(child));
    {
        std::ofstream out(RegistryFilePath(HKEY_CURRENT_USER), std::ios::app);
        // Names a key that the file already has. Both sections count: the values from before are
        // still expected at the end, next to "By hand".
        out << "key\tSoftware\\Morovanta\nvalue\tBy hand\t1\t3%00\n";
    }
    // During a batch: the other instance waits for its end and then adds its value.
    child = StartWriter(go, [key] {
        return RegSetValueEx(key, "Waited", REG_SZ, reinterpret_cast<const BYTE*>("4"), 2) == ERROR_SUCCESS;
    });
    ASSERT_GT(child, 0);
    {
        // Begun after the fork, so the child has no copy of an open batch and competes as a
        // separate program.
        RegistryWriteBatch batch;
        SetText(key, "Second batch", "5");
        ASSERT_EQ(write(go[1], "x", 1), 1);
        close(go[1]);
        // Gives the child 0.3 seconds to reach its write. If it did not wait for the batch, it
        // would normally have finished by then.
        usleep(300000);
        int status = 0;
        // With WNOHANG a result of 0 means the child is still running. It has not been collected,
        // so ExitedWell() can still wait for it.
        EXPECT_EQ(waitpid(child, &status, WNOHANG), 0) << "the other writer did not wait for the batch";
        SetText(key, "Second batch, later", "6");
    }
    ASSERT_TRUE(ExitedWell(child));

    EXPECT_EQ(Text(key, "Waited"), "4"); // no reopen: seen at the next read
    Reopen();
    // One value for each write before, between, during and after the batches; a missing one would
    // mean that some writer saved an outdated copy.
    for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{{"First batch", "1"},
                                                                                     {"Other instance", "2"},
                                                                                     {"By hand", "3"},
                                                                                     {"Waited", "4"},
                                                                                     {"Second batch", "5"},
                                                                                     {"Second batch, later", "6"}})
        EXPECT_EQ(Text(key, name), text) << name;
    RegCloseKey(key);
}

TEST_F(RegistryTest, ACrashInsideABatchLeavesTheOldFileAndAnExceptionTheNewOne)
{
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\Morovanta");
    SetText(key, "Value", "old");
    const std::string old = HiveText();

    // The writer dies in the middle of the batch, and at its worst moment while writing it.
    for (const bool inTheWrite : {false, true}) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            RegistryWriteBatch batch;
            for (int i = 0; i < 100; ++i) {
                const std::string name = "v" + std::to_string(i);
                RegSetValueEx(key, name, REG_SZ, reinterpret_cast<const BYTE*>("x"), 2);
            }
            RegSetValueEx(key, "Value", REG_SZ, reinterpret_cast<const BYTE*>("new"), 4);
            // _exit skips the destructor of the batch, so none of the 101 changes is written.
            if (!inTheWrite)
                _exit(0);
            registry_testing::SetBeforeRenameHook(StopBeforeRename);
            // Starts the real write, which the hook cuts off just before the rename.
            batch.Finish();
            _exit(1); // the hook did not run
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << inTheWrite;
        EXPECT_EQ(HiveText(), old) << inTheWrite;
        EXPECT_EQ(Text(key, "v0"), "<absent>") << inTheWrite;
    }

    // An exception leaving a batch writes what was set before it, whole.
    try {
        // The exception destroys the batch on its way out, and the destructor writes both values.
        RegistryWriteBatch batch;
        SetText(key, "Value", "new");
        SetText(key, "Also", "new");
        throw std::runtime_error("stop");
    } catch (const std::runtime_error&) {
    }
    Reopen();
    EXPECT_EQ(Text(key, "Value"), "new");
    EXPECT_EQ(Text(key, "Also"), "new");
    SetText(key, "Value", "newer"); // no lock was left behind
    Reopen();
    EXPECT_EQ(Text(key, "Value"), "newer");
    RegCloseKey(key);
}

} // namespace
