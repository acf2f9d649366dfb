/*
 * Moves a file or folder to the trash by renaming it, which works only within one file system.
 * MoveToTrash therefore compares devices to choose between the home trash and one at the top of
 * the entry's own file system. ReserveEntry then claims a free name by creating the info file, and
 * only after that is the entry renamed into the files folder. If the rename fails, the info file
 * is removed again.
 */
#include "platform/Trash.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Trailing slashes are ignored: "/a/b/" gives "/a", and "/a" gives "/". A path without a slash
// also gives "/", so repeated calls end there.
std::string Parent(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string BaseName(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole text is returned.
    // "/" gives an empty name.
    return path.substr(path.rfind('/') + 1);
}

bool MakeFolder(const std::string& folder)
{
    if (::mkdir(folder.c_str(), 0700) == 0)
        return true;
    struct stat status {};
    // An existing folder counts as success, but lstat does not follow links, so a link of that
    // name is refused.
    return errno == EEXIST && ::lstat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Creates `folder` and its missing parents with mode 0700.
bool MakeFolders(const std::string& folder)
{
    struct stat status {};
    if (::lstat(folder.c_str(), &status) == 0)
        return S_ISDIR(status.st_mode);
    // The recursion climbs to the nearest ancestor that exists, then creates the folders downwards
    // on its way back.
    if (folder != "/" && !MakeFolders(Parent(folder)))
        return false;
    return MakeFolder(folder);
}

dev_t DeviceOf(const std::string& path)
{
    struct stat status {};
    // A link is judged by where it lies itself, not by its target, since rename moves the link.
    return ::lstat(path.c_str(), &status) == 0 ? status.st_dev : static_cast<dev_t>(-1);
}

// The top folder of the file system that holds `path`.
std::string TopOf(const std::string& path, dev_t device)
{
    // With /mnt/usb mounted, "/mnt/usb/a/b" starts at "/mnt/usb/a" and climbs to "/mnt/usb";
    // "/mnt" is on another device, so the climb stops there.
    std::string top = Parent(path);
    while (top != "/") {
        const std::string up = Parent(top);
        if (DeviceOf(up) != device)
            break;
        top = up;
    }
    return top;
}

// The trash folder for an entry on the file system `device` that tops out at `top`:
// $top/.Trash/$uid when the administrator made a shared .Trash (a sticky folder, not a
// link), else $top/.Trash-$uid.
std::string TopTrash(const std::string& top)
{
    // An empty base for the root avoids a doubled slash in "/.Trash".
    const std::string base = top == "/" ? std::string() : top;
    const std::string uid = std::to_string(::getuid());
    struct stat shared {};
    const std::string sharedFolder = base + "/.Trash";
    if (::lstat(sharedFolder.c_str(), &shared) == 0 && S_ISDIR(shared.st_mode) && (shared.st_mode & S_ISVTX)) {
        const std::string own = sharedFolder + "/" + uid;
        if (MakeFolder(own))
            return own;
    }
    const std::string own = base + "/.Trash-" + uid;
    return MakeFolder(own) ? own : std::string();
}

// Bytes of a path as the trash's info files keep them: percent-encoded, "/" kept.
std::string EncodePath(const std::string& path)
{
    static const char* const hex = "0123456789ABCDEF";
    std::string encoded;
    // The unsigned type keeps bytes above 127 positive, so c >> 4 stays a valid index. A space
    // (0x20) becomes "%20".
    for (const unsigned char c : path) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                           c == '-' || c == '_' || c == '.' || c == '~';
        if (plain) {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += hex[c >> 4];
            encoded += hex[c & 15];
        }
    }
    return encoded;
}

std::string DeletionDate()
{
    const time_t now = ::time(nullptr);
    struct tm local {};
    ::localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

// Writes the info file of a new trash entry under a name no other entry has; returns
// the name, "" on failure.
std::string ReserveEntry(const std::string& trash, const std::string& name, const std::string& recordedPath)
{
    const std::string info =
        "[Trash Info]\nPath=" + EncodePath(recordedPath) + "\nDeletionDate=" + DeletionDate() + "\n";
    for (int attempt = 0; attempt < 10000; ++attempt) {
        // The name is tried as it is, then as "name.1", "name.2" and so on.
        const std::string entry = attempt == 0 ? name : name + "." + std::to_string(attempt);
        struct stat existing {};
        // A file may lie here without an info file, and the later rename could replace it.
        if (::lstat((trash + "/files/" + entry).c_str(), &existing) == 0)
            continue;
        const std::string infoPath = trash + "/info/" + entry + ".trashinfo";
        // O_EXCL makes claiming the name atomic: of two processes trying the same one, the loser
        // gets EEXIST and tries the next.
        const int fd = ::open(infoPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return {};
        }
        const bool written = ::write(fd, info.data(), info.size()) == static_cast<ssize_t>(info.size());
        // close is called first in the test so that the descriptor is released even after a short
        // write.
        if (::close(fd) != 0 || !written) {
            ::unlink(infoPath.c_str());
            return {};
        }
        return entry;
    }
    return {};
}

} // namespace

std::string HomeTrashFolder()
{
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && data[0] == '/')
        return std::string(data) + "/Trash";
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.local/share/Trash";
}

bool MoveToTrash(const std::string& path)
{
    const std::string name = path.empty() || path[0] != '/' ? std::string() : BaseName(path);
    if (name.empty() || name == "/" || name == "." || name == "..") {
        errno = EINVAL;
        return false;
    }
    const dev_t device = DeviceOf(path);
    if (device == static_cast<dev_t>(-1))
        return false;
    std::string trash = HomeTrashFolder();
    std::string recordedPath = path; // the home trash keeps absolute paths
    const std::string dataHome = Parent(trash);
    // The data folder must exist before its device is compared; a missing one would yield -1 and
    // look like another file system.
    MakeFolders(dataHome);
    if (DeviceOf(dataHome) != device) {
        const std::string top = TopOf(path, device);
        trash = TopTrash(top);
        if (trash.empty())
            return false;
        // Trash folders at the top of a file system keep paths relative to that top.
        recordedPath = top == "/" ? path.substr(1) : path.substr(top.size() + 1);
    }
    if (!MakeFolders(trash + "/files") || !MakeFolders(trash + "/info"))
        return false;
    const std::string entry = ReserveEntry(trash, name, recordedPath);
    if (entry.empty())
        return false;
    if (::rename(path.c_str(), (trash + "/files/" + entry).c_str()) != 0) {
        // unlink may overwrite errno, and the caller needs the reason for the failed rename.
        const int why = errno;
        ::unlink((trash + "/info/" + entry + ".trashinfo").c_str());
        errno = why;
        return false;
    }
    return true;
}

} // namespace platform
