/*
 * Works out folder paths from the running executable, the environment and the password database,
 * asking the system afresh on each call and keeping no state. Paths derived from the executable
 * take its folder as an argument, so a caller can supply another one. Folder results pass through
 * one normalising step or end in a literal separator, which lets file names be appended directly.
 * Creating folders is a separate step: the registry code calls it before locking its file.
 */
#include "platform/Paths.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

std::string Environment(const char* name)
{
    const char* value = std::getenv(name);
    // Unset and empty variables both come back as "", so callers test only for empty.
    return value != nullptr ? std::string(value) : std::string();
}

std::string HomeFolder()
{
    std::string home = Environment("HOME");
    if (!home.empty())
        return home;
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr)
        return entry->pw_dir;
    return "/";
}

bool IsFolder(const std::string& path)
{
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

} // namespace

std::string WithTrailingSeparator(std::string folder)
{
    // Surplus separators go first: "a//" becomes "a/", while a lone "/" stays.
    while (folder.size() > 1 && folder.back() == kPathSeparator && folder[folder.size() - 2] == kPathSeparator)
        folder.pop_back();
    if (!folder.empty() && folder.back() != kPathSeparator)
        folder += kPathSeparator;
    return folder;
}

std::string ProgramFolder()
{
    char buffer[PATH_MAX];
    // readlink adds no terminating zero, so the string below is built from the returned length.
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (length <= 0)
        return WithTrailingSeparator(".");
    std::string path(buffer, static_cast<std::size_t>(length));
    const std::size_t slash = path.rfind(kPathSeparator);
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

std::string ProgramLibraryFolder(const std::string& programFolder)
{
    // The installed layout's path from the program's folder to the library folder, set by
    // the build from the installation folders.
    const std::filesystem::path folder =
        std::filesystem::path(WithTrailingSeparator(programFolder)) / MOROVANTA_LIBRARY_FOLDER_FROM_PROGRAM;
    // Normalising works on the text alone, so ".." parts are resolved even when the folder does
    // not exist.
    return WithTrailingSeparator(folder.lexically_normal().string());
}

std::string ProgramDataFolder(const std::string& programFolder)
{
    const std::filesystem::path folder =
        std::filesystem::path(WithTrailingSeparator(programFolder)) / MOROVANTA_DATA_FOLDER_FROM_PROGRAM;
    return WithTrailingSeparator(folder.lexically_normal().string());
}

std::string ProgramLibraryFile(const std::string& name, const std::string& programFolder)
{
    const std::string installed = ProgramLibraryFolder(programFolder) + name;
    if (access(installed.c_str(), F_OK) == 0)
        return installed;
    return WithTrailingSeparator(programFolder) + name;
}

std::string UserConfigFolder()
{
    if (std::string overridden = Environment("MOROVANTA_CONFIG_DIR"); !overridden.empty())
        return WithTrailingSeparator(overridden);
    // Only an absolute XDG_CONFIG_HOME counts; a relative one is to be ignored.
    if (std::string xdg = Environment("XDG_CONFIG_HOME"); !xdg.empty() && xdg.front() == kPathSeparator)
        return WithTrailingSeparator(xdg) + "morovanta/";
    return WithTrailingSeparator(HomeFolder()) + ".config/morovanta/";
}

std::string ProgramWriteFolder(const std::string& programFolder)
{
    const std::string program = WithTrailingSeparator(programFolder);
    // Creating a file in a folder needs both write and search permission.
    if (!program.empty() && access(program.c_str(), W_OK | X_OK) == 0)
        return program;
    return UserConfigFolder();
}

bool EnsureFolder(const std::string& folder)
{
    if (folder.empty())
        return false;
    std::string path;
    std::size_t start = 0;
    while (start < folder.size()) {
        std::size_t end = folder.find(kPathSeparator, start);
        if (end == std::string::npos)
            end = folder.size();
        path = folder.substr(0, end);
        // For "/a/b/" the prefixes are "", "/a" and "/a/b"; the empty one is skipped. Existing
        // folders keep their mode.
        if (!path.empty() && mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        start = end + 1;
    }
    // EEXIST is also reported for a plain file, so the final path is checked here.
    return IsFolder(folder);
}

} // namespace platform
