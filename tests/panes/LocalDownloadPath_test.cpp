// Local paths of folder downloads built from names a server listed: every name becomes one
// step inside the chosen folder or none at all, and no step passes through a link.
#include "TempFolder.h"

#include "panes/LocalDownloadPath.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using localdownload::CleanName;
using localdownload::FilePath;
using localdownload::FolderPath;

// Separators and control characters each turn into one underscore, and the result is then judged
// as a name. So "../.." becomes the harmless-looking but ordinary step ".._..", while a bare "..",
// "." or empty name refuses the whole path, even when it is only one of the folders.
TEST(LocalDownloadPath, HostileNamesBecomeOneStepInsideTheFolderOrNothing)
{
    struct Case {
        std::vector<std::string> folders;
        std::string name;
        std::string path; // below the root; "" when refused
    };
    // The name with a NUL is built with its length, 3 + 1 + 4 = 8, because a plain literal would
    // end at the NUL.
    const Case cases[] = {
        {{}, "plain.txt", "plain.txt"},
        {{"a", "b"}, "c.txt", "a/b/c.txt"},
        {{}, "../x", ".._x"},
        {{}, "/etc/x", "_etc_x"},
        {{}, "a/b", "a_b"},
        {{}, "a\\..\\b", "a_.._b"},
        {{}, "line\nbreak", "line_break"},
        {{}, std::string("nul\0byte", 8), "nul_byte"},
        {{}, "..", ""},
        {{}, ".", ""},
        {{}, "", ""},
        {{".."}, "x", ""},
        {{"", "a"}, "x", ""},
        {{"../.."}, "x", ".._../x"},
        {{"/"}, "x", "_/x"},
        {{"sub"}, "..", ""},
    };
    testsupport::TempFolder root;
    for (const Case& c : cases) {
        const std::string path = FilePath(root.path(), c.folders, c.name);
        // A refusal is an entirely empty string, never the root itself.
        const std::string expected = c.path.empty() ? std::string() : root.path() + "/" + c.path;
        EXPECT_EQ(path, expected) << "name " << c.name;
    }
    EXPECT_EQ(CleanName("tab\there\x7f"), "tab_here_");
}

TEST(LocalDownloadPath, LinksOnTheWayAreRefusedAndFoldersAreMadeLevelByLevel)
{
    testsupport::TempFolder root;
    testsupport::TempFolder outside;
    ASSERT_EQ(::symlink(outside.path().c_str(), root.Sub("link").c_str()), 0);
    // Its target is never created, so a check that follows links would find nothing there and let
    // the name through.
    ASSERT_EQ(::symlink(outside.Sub("target").c_str(), root.Sub("file-link").c_str()), 0);

    EXPECT_EQ(FilePath(root.path(), {"link"}, "x"), "") << "a folder step that is a link";
    EXPECT_EQ(FilePath(root.path(), {}, "file-link"), "") << "a file that is a link";
    EXPECT_EQ(FolderPath(root.path(), {"link", "deeper"}), "");
    // The path is written by hand because FolderPath already refuses it; CreateFolders has to
    // notice the link by itself.
    EXPECT_FALSE(localdownload::CreateFolders(root.path(), root.path() + "/link/deeper/"));
    struct stat status {};
    EXPECT_NE(::lstat(outside.Sub("deeper").c_str(), &status), 0) << "nothing made through the link";

    const std::string folder = FolderPath(root.path(), {"new", "deep", "er"});
    // FolderPath accepts levels that do not exist yet and ends the path with a slash.
    ASSERT_EQ(folder, root.path() + "/new/deep/er/");
    EXPECT_TRUE(localdownload::CreateFolders(root.path(), folder));
    EXPECT_EQ(::lstat(folder.c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_TRUE(localdownload::CreateFolders(root.path(), folder)) << "existing levels are fine";
    EXPECT_FALSE(localdownload::CreateFolders(root.path(), outside.path() + "/x/")) << "only below the root";
}

} // namespace
