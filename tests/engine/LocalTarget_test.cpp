/*
 * Checks the helpers that turn a remote name into a local path: joining and confining it to the
 * user's folder, judging and altering single names, splitting paths, and creating the folders a
 * file needs. The path and name checks work on text, while the folder creation runs on a real
 * temporary folder.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "engine/LocalTarget.h"
#include "core/PathHelpers.h"
#include "TempFolder.h"

using namespace localtarget;

namespace {

// Both paths are normalised first, which also works for paths that do not exist. The "/" added to
// the base keeps a sibling such as /home/user/downloads2/x from counting as inside
// /home/user/downloads.
bool IsInside(const std::string& path, const std::string& folder)
{
    const std::string canonical = std::filesystem::weakly_canonical(path).string();
    const std::string base = std::filesystem::weakly_canonical(folder).string() + "/";
    return canonical.compare(0, base.size(), base) == 0;
}

// A remote name joined to the user's folder either stays inside that folder or is
// refused; it never names a file elsewhere.
TEST(LocalTarget, HostileRemoteNamesStayInsideTheFolder)
{
    const std::string folder = "/home/user/downloads";
    struct Case {
        const char* remoteName;
        bool accepted;
        const char* confined;
    };
    // An absolute name is placed below the folder, so "/etc/passwd" becomes downloads/etc/passwd.
    // Climbing with ".." is refused, and so are names that leave no file name at the end, such as
    // "dir/" and ".".
    const Case cases[] = {
        {"file.txt", true, "/home/user/downloads/file.txt"},
        {"/etc/passwd", true, "/home/user/downloads/etc/passwd"},
        {"a/b.txt", true, "/home/user/downloads/a/b.txt"},
        {"./x", true, "/home/user/downloads/x"},
        {"a//b", true, "/home/user/downloads/a/b"},
        {"../x", false, ""},
        {"a/../../x", false, ""},
        {"..", false, ""},
        {".", false, ""},
        {"dir/", false, ""},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        // Starts with a marker so that a refusal is seen to clear the output, not merely to leave
        // it alone.
        std::string confined = "unchanged";
        const std::string joined = JoinPath(folder, c.remoteName);
        EXPECT_EQ(ConfineLocalFile(joined, confined), c.accepted) << c.remoteName;
        EXPECT_EQ(confined, c.confined) << c.remoteName;
        if (c.accepted) {
            EXPECT_TRUE(IsInside(confined, folder)) << c.remoteName;
        }
    }
    std::string confined;
    // The explicit length 4 keeps the zero byte inside the string; without it the text would end
    // at "/a", an acceptable name.
    EXPECT_FALSE(ConfineLocalFile(folder + std::string("/a\0b", 4), confined));
}

TEST(LocalTarget, PlainNamesAndColons)
{
    for (const char* name : {"a.txt", ".hidden", "a:b", "..."})
        EXPECT_TRUE(IsPlainFileName(name)) << name;
    for (const char* name : {"", ".", "..", "a/b", "/x"})
        EXPECT_FALSE(IsPlainFileName(name)) << name;
    EXPECT_FALSE(IsPlainFileName(std::string("a\0b", 3)));

    EXPECT_EQ(ReplaceColonsInName("/dir/a:b.txt"), "/dir/a_b.txt");
    // Only the last part of the path is changed, so a colon in a folder name survives.
    EXPECT_EQ(ReplaceColonsInName("/di:r/a.txt"), "/di:r/a.txt");
    EXPECT_EQ(FileNameOf("/a/b/c.txt"), "c.txt");
    EXPECT_EQ(FolderOf("/a/b/c.txt"), "/a/b/");
    EXPECT_EQ(FolderOf("c.txt"), "");
}

TEST(LocalTarget, CreatesTheMissingFoldersOfTheFile)
{
    testsupport::TempFolder temp;
    ASSERT_TRUE(temp.ok());
    EXPECT_TRUE(CreateLocalFolders(temp.Sub("a/b/c/file.txt")));
    EXPECT_TRUE(std::filesystem::is_directory(temp.Sub("a/b/c")));
    EXPECT_FALSE(std::filesystem::exists(temp.Sub("a/b/c/file.txt")));
    EXPECT_TRUE(CreateLocalFolders(temp.Sub("a/b/c/other.txt"))); // already there

    // A folder cannot be made below a regular file.
    std::ofstream(temp.Sub("plain")) << "x";
    EXPECT_FALSE(CreateLocalFolders(temp.Sub("plain/sub/file.txt")));
}

} // namespace
