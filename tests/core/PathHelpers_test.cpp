/*
 * Checks the helpers that cut and join path texts, mostly with tables of inputs and expected
 * results. StripArguments, RemoveQuotes and ReduceToFolder change the string they are given, so
 * each case works on a copy. The last test chains these three on the running program's own path to
 * get its folder.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/PathHelpers.h"

TEST(PathHelpers, StripArgumentsCutsACommandLineToTheProgram)
{
    const struct {
        const char* commandLine;
        const char* program;
    } cases[] = {
        {"\"/opt/my apps/morovanta\" -x", "\"/opt/my apps/morovanta\""},
        {"/opt/my apps/morovanta -x", "/opt/my apps/morovanta"}, // blanks in folders pass
        {"app -x", "app"},
        {"\"app\" -x", "\"app\""},
        {"\"my app\" -x", "\"my app\""},
        {"  /usr/bin/morovanta  ", "/usr/bin/morovanta"},
        {"/usr/bin/morovanta", "/usr/bin/morovanta"},
        {"\t/usr/bin/morovanta\t-v", "/usr/bin/morovanta"},
        {"   ", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        std::string text = c.commandLine;
        StripArguments(text);
        EXPECT_EQ(text, c.program) << '[' << c.commandLine << ']';
    }
}

// The results are those of turning each quote into a blank and then trimming both ends: a"b
// becomes "a b", while a text of only quotes and blanks becomes empty.
TEST(PathHelpers, RemoveQuotes)
{
    const struct {
        const char* text;
        const char* result;
    } cases[] = {
        {"\"/opt/my apps/morovanta\"", "/opt/my apps/morovanta"},
        {"\" \" \"", ""},
        {"a\"b", "a b"},
        {"plain", "plain"},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        RemoveQuotes(text);
        EXPECT_EQ(text, c.result) << '[' << c.text << ']';
    }
}

TEST(PathHelpers, GetExtensionAndJoinPath)
{
    EXPECT_EQ(GetExtension("archive.tar.gz"), ".gz");
    EXPECT_EQ(GetExtension("README"), "");
    // The last dot of the whole text counts, even if it belongs to a folder, so callers should
    // pass a bare file name.
    EXPECT_EQ(GetExtension("a.b/c"), ".b/c");
    EXPECT_EQ(GetExtension(".profile"), ".profile");
    EXPECT_EQ(GetExtension("name."), ".");
    EXPECT_EQ(GetExtension(""), "");

    EXPECT_EQ(JoinPath("/tmp", "a.txt"), "/tmp/a.txt");
    EXPECT_EQ(JoinPath("/tmp/", "a.txt"), "/tmp/a.txt");
    EXPECT_EQ(JoinPath("/", "a.txt"), "/a.txt");
    EXPECT_EQ(JoinPath("relative", "a.txt"), "relative/a.txt");
}

TEST(PathHelpers, ReduceToFolderOnExistingAndMissingPaths)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "morovanta-reduce-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::string folder = pattern;
    // Needed because ReduceToFolder treats existing paths differently: a folder is kept and gets a
    // slash, a file loses its name. A missing path is cut after its last slash.
    std::ofstream(folder + "/file.txt") << "x";

    const struct {
        std::string path;
        // Not the fixture folder above but the expected result, which ends in a slash unless it is
        // empty.
        std::string folder;
    } cases[] = {
        {folder, folder + "/"}, // an existing folder keeps its name
        {folder + "//", folder + "/"},
        {folder + "/file.txt", folder + "/"},
        {"/", "/"},
        {"/nonexistent-morovanta/x/y/", "/nonexistent-morovanta/x/y/"}, // missing, ends in '/': unchanged
        {"/nonexistent-morovanta/x/file", "/nonexistent-morovanta/x/"},
        {"nonexistent-morovanta-file.txt", ""},
    };
    for (const auto& c : cases) {
        std::string path = c.path;
        ReduceToFolder(path);
        EXPECT_EQ(path, c.folder) << '[' << c.path << ']';
    }
    // Removed only after the loop, since the first three cases need the folder to exist.
    std::filesystem::remove_all(folder);
}

// The program folder is found by these helpers in this order.
TEST(PathHelpers, ProgramFileGivesTheProgramFolder)
{
    std::string path = GetProgramFile();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.front(), platform::kPathSeparator);
    EXPECT_TRUE(std::filesystem::is_regular_file(path)) << path;
    // Worked out with std::filesystem before the helpers change path, so the two results are
    // independent.
    const std::string expectedFolder = std::filesystem::path(path).parent_path().string() + "/";
    // Arguments go first, while quotes can still mark where the program name ends. Quotes go
    // before ReduceToFolder, which has to find the real file on disk.
    StripArguments(path);
    RemoveQuotes(path);
    ReduceToFolder(path);
    EXPECT_EQ(path, expectedFolder);
}
