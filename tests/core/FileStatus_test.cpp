/*
 * Checks the functions that read a local file's status and length, against real files in a
 * temporary folder. Each fixture test gets a new folder, so it may add files or change permissions
 * freely. The status tests cover the resolved full name, attributes, links and names that must be
 * refused; the length tests cover sizes above 4 GiB and open descriptors. The last test uses no
 * files and checks how CompleteFileTimes fills in missing times.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/FileStatus.h"

namespace {

// A fresh folder with one 10-byte file, one subfolder, a hidden file and a file whose
// name is literally "*.txt"; removed afterwards.
class LocalFolder : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the six X characters, so it needs a modifiable
        // string and pattern holds the real folder afterwards.
        std::string pattern = (std::filesystem::temp_directory_path() / "morovanta-files-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        Write("file.bin", "0123456789");
        Write(".hidden", "h");
        std::filesystem::create_directory(folder + "/sub");
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    void Write(const std::string& name, const std::string& content)
    {
        // The stream is a temporary that closes at the end of the statement, so the content is in
        // the file when Write returns.
        std::ofstream(folder + "/" + name, std::ios::binary) << content;
    }

    std::string folder;
};

} // namespace

TEST_F(LocalFolder, StatusOfFileFolderAndMissingName)
{
    CFileStatus64 status;
    // Five seconds of slack, since file times can be coarser than the clock and lie slightly
    // before it.
    const std::time_t before = std::time(nullptr) - 5;
    ASSERT_TRUE(GetFileStatus64(folder + "/file.bin", status));
    EXPECT_EQ(status.m_size, 10);
    EXPECT_EQ(status.m_szFullName, folder + "/file.bin");
    EXPECT_EQ(status.m_attribute & CFileStatus64::kDirectory, 0);
    EXPECT_EQ(status.m_attribute & CFileStatus64::kHidden, 0);
    EXPECT_TRUE(status.m_bMTimeValid && status.m_bATimeValid && status.m_bCTimeValid);
    EXPECT_GE(status.m_mtime.GetTime(), before);
    EXPECT_GT(status.m_ctime.GetTime(), 0);

    // The trailing slash is accepted for a folder and kept in the full name.
    ASSERT_TRUE(GetFileStatus64(folder + "/sub/", status));
    EXPECT_NE(status.m_attribute & CFileStatus64::kDirectory, 0);
    EXPECT_EQ(status.m_szFullName, folder + "/sub/");

    // A leading dot in the name is what makes a file hidden here.
    ASSERT_TRUE(GetFileStatus64(folder + "/.hidden", status));
    EXPECT_NE(status.m_attribute & CFileStatus64::kHidden, 0);

    EXPECT_FALSE(GetFileStatus64(folder + "/missing", status));
    EXPECT_EQ(status.m_szFullName, folder + "/missing"); // resolved even when missing
    // file.bin is a file, so nothing can exist below it; this must fail like a missing name.
    EXPECT_FALSE(GetFileStatus64(folder + "/file.bin/x", status));

    EXPECT_FALSE(GetFileStatus64("", status));
    EXPECT_EQ(status.m_szFullName, "");
    // The 11 bytes are "/file.bin", a null character and "x". Passed on as a C string, the name
    // would end at the null and find file.bin, so it must be refused, with the full name left
    // empty.
    EXPECT_FALSE(GetFileStatus64(folder + std::string("/file.bin\0x", 11), status));
    EXPECT_EQ(status.m_szFullName, "");
}

TEST_F(LocalFolder, RelativeNamesAndDotSegmentsResolveToTheAbsolutePath)
{
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(folder + "/sub");
    CFileStatus64 status;
    const bool found = GetFileStatus64("../file.bin", status);
    // The working directory belongs to the whole process. It is restored before the ASSERT, which
    // would otherwise leave the test early and the process inside a folder that TearDown removes.
    std::filesystem::current_path(previous);
    ASSERT_TRUE(found);
    EXPECT_EQ(status.m_szFullName, folder + "/file.bin");
    EXPECT_EQ(status.m_size, 10);
}

// A pattern never stands for another file: the file-exists check of a remote "*.bin"
// must not see file.bin.
TEST_F(LocalFolder, WildcardsAreOrdinaryCharacters)
{
    CFileStatus64 status;
    std::int64_t size = 0;
    EXPECT_FALSE(GetFileStatus64(folder + "/*.bin", status));
    EXPECT_FALSE(GetFileStatus64(folder + "/file.?in", status));
    EXPECT_FALSE(GetFileLength64(folder + "/*", size));

    // Now a file really has this name. The size of 3 tells it from file.bin with its 10 bytes,
    // which the pattern would also match.
    Write("*.bin", "abc");
    ASSERT_TRUE(GetFileStatus64(folder + "/*.bin", status));
    EXPECT_EQ(status.m_size, 3);
    ASSERT_TRUE(GetFileLength64(folder + "/*.bin", size));
    EXPECT_EQ(size, 3);
}

TEST_F(LocalFolder, LinksReportTheirTargetAndADanglingLinkStillExists)
{
    std::filesystem::create_symlink(folder + "/file.bin", folder + "/link");
    std::filesystem::create_symlink(folder + "/gone", folder + "/dangling");
    CFileStatus64 status;
    ASSERT_TRUE(GetFileStatus64(folder + "/link", status));
    EXPECT_EQ(status.m_size, 10);
    // The target is gone, so following the link fails, but the name itself is taken and must be
    // reported as existing.
    EXPECT_TRUE(GetFileStatus64(folder + "/dangling", status));
}

TEST_F(LocalFolder, ReadOnlyFileCarriesTheReadOnlyBit)
{
    std::filesystem::permissions(folder + "/file.bin", std::filesystem::perms::owner_read);
    CFileStatus64 status;
    ASSERT_TRUE(GetFileStatus64(folder + "/file.bin", status));
    EXPECT_NE(status.m_attribute & CFileStatus64::kReadOnly, 0);
    // Written by SetUp with normal permissions, so the bit must be clear again although the same
    // status object is reused.
    ASSERT_TRUE(GetFileStatus64(folder + "/.hidden", status));
    EXPECT_EQ(status.m_attribute & CFileStatus64::kReadOnly, 0);
}

TEST_F(LocalFolder, LengthsBeyond4GiBAndOfOpenFiles)
{
    const std::string big = folder + "/big";
    // 5368709127 bytes. Cut to 32 bits this would become 1073741831, so a narrow type anywhere on
    // the way would show.
    const std::int64_t bigSize = (std::int64_t{5} << 30) + 7;
    {
        const int fd = open(big.c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, bigSize), 0); // sparse: costs no disk space
        EXPECT_EQ(GetOpenFileLength64(fd), bigSize);
        close(fd);
    }
    std::int64_t size = 0;
    ASSERT_TRUE(GetFileLength64(big, size));
    EXPECT_EQ(size, bigSize);

    // A value no length can have, to show that a failed call leaves the caller's variable alone.
    size = -5;
    EXPECT_FALSE(GetFileLength64(folder + "/missing", size));
    EXPECT_EQ(size, -5);
    // The size of a folder depends on the file system, so it is compared with what stat reports
    // instead of a fixed number.
    struct stat folderInfo {};
    ASSERT_EQ(stat((folder + "/sub").c_str(), &folderInfo), 0);
    ASSERT_TRUE(GetFileLength64(folder + "/sub", size));
    EXPECT_EQ(size, folderInfo.st_size);

    EXPECT_EQ(GetOpenFileLength64(-1), -1);
}

// Creation and write time borrow from each other, and the access time borrows from the write time.
// The access time must not use a write time that was itself borrowed: with only creation time 100
// given, the write time becomes 100 but the access time stays missing.
TEST(FileTimes, MissingTimesBorrowTheWriteOrCreationTime)
{
    const struct {
        // A flag alone does not make a time present: a time of 0 counts as missing even when its
        // flag is true, as the third case shows.
        bool cValid, mValid, aValid;
        std::time_t c, m, a;
        bool wantC, wantM, wantA;
        std::time_t expectC, expectM, expectA;
    } cases[] = {
        // all there: unchanged
        {true, true, true, 100, 200, 300, true, true, true, 100, 200, 300},
        // no creation time (a file system without birth times): the write time
        {false, true, true, 0, 200, 300, true, true, true, 200, 200, 300},
        // creation time 0 counts as missing, so does access time 0
        {true, true, true, 0, 200, 0, true, true, true, 200, 200, 200},
        // no write time: it takes the creation time, the access time cannot borrow
        {true, false, false, 100, 0, 0, true, true, false, 100, 100, 0},
        // nothing at all stays nothing
        {false, false, false, 0, 0, 0, false, false, false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        CFileStatus64 status;
        status.m_bCTimeValid = c.cValid;
        status.m_bMTimeValid = c.mValid;
        status.m_bATimeValid = c.aValid;
        status.m_ctime = platform::CTime(c.c);
        status.m_mtime = platform::CTime(c.m);
        status.m_atime = platform::CTime(c.a);
        CompleteFileTimes(status);
        EXPECT_EQ(status.m_bCTimeValid, c.wantC);
        EXPECT_EQ(status.m_bMTimeValid, c.wantM);
        EXPECT_EQ(status.m_bATimeValid, c.wantA);
        EXPECT_EQ(status.m_ctime.GetTime(), c.expectC);
        EXPECT_EQ(status.m_mtime.GetTime(), c.expectM);
        EXPECT_EQ(status.m_atime.GetTime(), c.expectA);
    }
}
