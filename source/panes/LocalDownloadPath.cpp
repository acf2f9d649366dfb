/*
 * Turns names listed by a server into local paths below a chosen root folder, and makes the
 * folders for them. A name passes CleanName, the steps are joined, and the folder steps are then
 * looked up on disk, so FilePath builds on FolderPath. An empty string means refusal throughout.
 * CreateFolders repeats the disk check itself, because folders can change between building the
 * path and making it.
 */
#include "panes/LocalDownloadPath.h"

#include "engine/LocalTarget.h"

#include <cerrno>
#include <sys/stat.h>

namespace localdownload {

namespace {

std::string WithSeparator(std::string folder)
{
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}

// False when a step of `path` below `root` exists and is a symbolic link or no folder.
bool StepsAreRealFolders(const std::string& root, const std::string& folderPart)
{
    // Starts behind the root, whose own links are accepted. With root "/d/" and "/d/a/b/" the
    // steps looked at are "/d/a" and "/d/a/b".
    for (std::size_t pos = root.size(); pos < folderPart.size(); ++pos) {
        if (folderPart[pos] != '/')
            continue;
        struct stat status {};
        const std::string step = folderPart.substr(0, pos);
        if (::lstat(step.c_str(), &status) != 0)
            return errno == ENOENT; // the rest is made later, level by level
        if (S_ISLNK(status.st_mode) || !S_ISDIR(status.st_mode))
            return false;
    }
    return true;
}

std::string JoinedFolder(const std::string& root, const std::vector<std::string>& remoteFolders)
{
    std::string folder = WithSeparator(root);
    for (const std::string& remote : remoteFolders) {
        const std::string step = CleanName(remote);
        // One refused step refuses the whole path; skipping it would put the files into a
        // different folder.
        if (step.empty())
            return {};
        folder += step + '/';
    }
    return folder;
}

} // namespace

std::string CleanName(const std::string& remoteName)
{
    std::string name;
    name.reserve(remoteName.size());
    for (const char c : remoteName) {
        // Bytes from 0x80 up are negative where char is signed and would pass for control
        // characters, breaking UTF-8 names.
        const auto byte = static_cast<unsigned char>(c);
        name += c == '/' || c == '\\' || byte < 0x20 || byte == 0x7f ? '_' : c;
    }
    // "../x" has become ".._x" by now, so just the bare dots are left to refuse.
    if (name == "." || name == "..")
        return {};
    return name;
}

std::string FolderPath(const std::string& root, const std::vector<std::string>& remoteFolders)
{
    if (root.empty())
        return {};
    const std::string top = WithSeparator(root);
    const std::string folder = JoinedFolder(top, remoteFolders);
    if (folder.empty() || !StepsAreRealFolders(top, folder))
        return {};
    return folder;
}

std::string FilePath(const std::string& root, const std::vector<std::string>& remoteFolders,
                     const std::string& remoteName)
{
    const std::string folder = FolderPath(root, remoteFolders);
    const std::string name = CleanName(remoteName);
    if (folder.empty() || name.empty())
        return {};
    std::string confined;
    if (!localtarget::ConfineLocalFile(folder + name, confined))
        return {};
    const std::string top = WithSeparator(root);
    std::string confinedTop;
    localtarget::ConfineLocalFile(top + "x", confinedTop);
    confinedTop.pop_back();
    // Must start with the root and be longer, so the root itself is no valid file path.
    if (confined.compare(0, confinedTop.size(), confinedTop) != 0 || confined.size() <= confinedTop.size())
        return {};
    struct stat status {};
    if (::lstat(confined.c_str(), &status) == 0 && S_ISLNK(status.st_mode))
        return {}; // writing would follow the link
    return confined;
}

bool CreateFolders(const std::string& root, const std::string& folder)
{
    const std::string top = WithSeparator(root);
    if (folder.compare(0, top.size(), top) != 0)
        return false;
    for (std::size_t pos = top.size(); pos < folder.size(); ++pos) {
        if (folder[pos] != '/')
            continue;
        const std::string step = folder.substr(0, pos);
        // An existing entry is fine at first; the lstat below then decides whether it is a real
        // folder.
        if (::mkdir(step.c_str(), 0777) != 0 && errno != EEXIST)
            return false;
        struct stat status {};
        if (::lstat(step.c_str(), &status) != 0 || S_ISLNK(status.st_mode) || !S_ISDIR(status.st_mode))
            return false;
    }
    return true;
}

} // namespace localdownload
