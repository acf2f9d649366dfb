// The local file of a transfer: a download's file is written in place, never through a
// symbolic link that stands where the file should be.
#include "TempFolder.h"

#include "engine/LocalFile.h"

#include <gtest/gtest.h>

#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(LocalFile, WritingModesRefuseALinkAndCreateOrExtendAPlainFile)
{
    testsupport::TempFolder folder;
    testsupport::TempFolder outside;
    ASSERT_EQ(::symlink(outside.Sub("planted").c_str(), folder.Sub("link").c_str()), 0);
    for (const CLocalFile::Mode mode : {CLocalFile::Mode::Truncate, CLocalFile::Mode::Append}) {
        CLocalFile file;
        EXPECT_FALSE(file.Open(folder.Sub("link"), mode));
        EXPECT_FALSE(file.GetErrorText().empty());
        struct stat status {};
        EXPECT_NE(::lstat(outside.Sub("planted").c_str(), &status), 0) << "nothing made at the link's target";
    }

    CLocalFile file;
    ASSERT_TRUE(file.Open(folder.Sub("plain"), CLocalFile::Mode::Truncate));
    ASSERT_TRUE(file.Write("abc", 3));
    file.Close();
    ASSERT_TRUE(file.Open(folder.Sub("plain"), CLocalFile::Mode::Append));
    ASSERT_TRUE(file.Write("de", 2));
    file.Close();
    ASSERT_TRUE(file.Open(folder.Sub("plain"), CLocalFile::Mode::Read));
    char buffer[8] = {};
    EXPECT_EQ(file.Read(buffer, sizeof(buffer)), 5);
    EXPECT_EQ(std::string(buffer, 5), "abcde");
}

} // namespace
