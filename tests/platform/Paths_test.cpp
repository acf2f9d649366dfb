/*
 * Checks which folders the program chooses for its own files, its configuration, its writable data
 * and its shipped files. Environment variables are replaced through ScopedEnvironment, which puts
 * the old values back so that one case cannot influence the next. Tests that need real files build
 * a small tree under a fresh temporary folder and delete it at the end. The folder functions
 * return paths ending in a slash, so a file name can be appended directly.
 */
#include <gtest/gtest.h>

#include "platform/Paths.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <unistd.h>

using namespace platform;

namespace {

// Sets or clears an environment variable for one scope.
class ScopedEnvironment {
public:
    // A null value removes the variable, while an empty string sets it to empty; the configuration
    // cases need both. The name is kept as a pointer, so it must outlive the object.
    ScopedEnvironment(const char* name, const char* value) : name_(name)
    {
        // The old value is copied before the change, because setenv may invalidate the pointer
        // that getenv returned.
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnvironment()
    {
        // No stored value means the variable was unset before, which is kept apart from having
        // been empty.
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }
    // A copy would restore the old value a second time, possibly over a later change.
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(Paths, ProgramFolderHoldsTheRunningExecutable)
{
    const std::string folder = ProgramFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.front(), '/');
    EXPECT_EQ(folder.back(), '/');
    EXPECT_EQ(access((folder + "platform_tests").c_str(), X_OK), 0) << folder;
}

TEST(Paths, ConfigurationFolderFollowsOverrideThenXdgThenHome)
{
    struct Case {
        const char* override;
        const char* xdg;
        const char* home;
        const char* expected;
    };
    // A null entry means unset. An empty override and a relative XDG path are both passed over in
    // favour of the next source, and extra trailing slashes shrink to one.
    const Case cases[] = {
        {"/tmp/m-conf", "/x/xdg", "/home/u", "/tmp/m-conf/"},
        {"/tmp/m-conf//", nullptr, "/home/u", "/tmp/m-conf/"},
        {nullptr, "/x/xdg/", "/home/u", "/x/xdg/morovanta/"},
        {"", "/x/xdg", "/home/u", "/x/xdg/morovanta/"},
        {nullptr, "relative/xdg", "/home/u", "/home/u/.config/morovanta/"},
        {nullptr, nullptr, "/home/u/", "/home/u/.config/morovanta/"},
    };
    for (const Case& c : cases) {
        ScopedEnvironment overrideFolder("MOROVANTA_CONFIG_DIR", c.override);
        ScopedEnvironment xdg("XDG_CONFIG_HOME", c.xdg);
        ScopedEnvironment home("HOME", c.home);
        EXPECT_EQ(UserConfigFolder(), c.expected);
    }
}

TEST(Paths, WriteFolderIsTheProgramFolderWhenWritable)
{
    if (access(ProgramFolder().c_str(), W_OK) == 0)
        EXPECT_EQ(ProgramWriteFolder(), ProgramFolder());
    else
        EXPECT_EQ(ProgramWriteFolder(), UserConfigFolder());
}

TEST(Paths, ShippedFilesComeFromTheLibraryFolderThenFromBesideTheProgram)
{
    // A writable array is needed because mkdtemp replaces the X characters in place with the name
    // it chose.
    char base[] = "/tmp/morovanta-paths-XXXXXX";
    ASSERT_NE(mkdtemp(base), nullptr);
    const std::string program = std::string(base) + "/bin/";
    // The library folder is derived from the program folder passed in, so the lookup can be tested
    // on a temporary tree.
    const std::string library = ProgramLibraryFolder(program);
    ASSERT_TRUE(EnsureFolder(program));
    ASSERT_TRUE(EnsureFolder(library));
    // The library folder is a folder of its own, outside the program's (a binary folder
    // on everyone's PATH), named without "." or ".." steps.
    EXPECT_EQ(library.rfind(base, 0), 0u) << library;
    EXPECT_EQ(library.find("/bin/"), std::string::npos) << library;
    EXPECT_EQ(library.find("/."), std::string::npos) << library;
    EXPECT_EQ(library.back(), '/');

    const auto place = [](const std::string& path) { EXPECT_EQ(std::system(("touch '" + path + "'").c_str()), 0); };
    place(library + "installed");
    place(program + "built");
    place(library + "both");
    place(program + "both");
    struct Case {
        const char* name;
        // Holds a string of its own, because the expected paths are put together at run time.
        std::string expected;
    };
    // With a file in both places the library folder wins; with none, the path beside the program
    // is returned although nothing exists there.
    const Case cases[] = {
        {"installed", library + "installed"},
        {"built", program + "built"},
        {"both", library + "both"},
        {"missing", program + "missing"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ProgramLibraryFile(c.name, program), c.expected) << c.name;
    EXPECT_EQ(std::system(("rm -rf '" + std::string(base) + "'").c_str()), 0);
}

TEST(Paths, EnsureFolderCreatesMissingParents)
{
    char base[] = "/tmp/morovanta-paths-XXXXXX";
    ASSERT_NE(mkdtemp(base), nullptr);
    const std::string nested = std::string(base) + "/a/b/c/";
    // Only the base exists so far, so one call has to create a, b and c in turn.
    EXPECT_TRUE(EnsureFolder(nested));
    EXPECT_EQ(access(nested.c_str(), W_OK), 0);
    EXPECT_TRUE(EnsureFolder(nested)); // already there
    EXPECT_EQ(std::system(("rm -rf '" + std::string(base) + "'").c_str()), 0);
}

} // namespace
