/*
 * Reads the size, times and attributes of a local file through statx, or the size alone through
 * fstat for an open descriptor. GetFileStatus64 builds the absolute path, looks up the name as
 * given, derives the attributes and lastly fills gaps among the times. GetFileLength64 shares the
 * look-up but needs no absolute path. Failed look-ups come back as false or -1.
 */
#include "core/FileStatus.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

// System calls stop at the first NUL, so without this check "a\0b" would report on the file "a".
bool HasNulByte(const std::string& name) { return name.find('\0') != std::string::npos; }

bool MakeAbsolute(const std::string& name, std::string& absolute)
{
    if (name.empty() || HasNulByte(name))
        return false;
    std::error_code error;
    const std::filesystem::path path = std::filesystem::absolute(name, error);
    if (error)
        return false;
    absolute = path.lexically_normal().string();
    return true;
}

// statx gives the birth time where the file system keeps one; it follows links, and a
// dangling link is looked at itself.
bool LookUp(const std::string& name, struct statx& info)
{
    const unsigned mask = STATX_BASIC_STATS | STATX_BTIME;
    if (statx(AT_FDCWD, name.c_str(), 0, mask, &info) == 0)
        return true;
    // Only ENOENT is tried again, on the link itself; other errors, such as a folder that may not
    // be searched, fail at once.
    return errno == ENOENT && statx(AT_FDCWD, name.c_str(), AT_SYMLINK_NOFOLLOW, mask, &info) == 0;
}

std::uint8_t AttributesOf(const std::string& absolute, const struct statx& info)
{
    std::uint8_t attributes = 0;
    if (S_ISDIR(info.stx_mode))
        attributes |= CFileStatus64::kDirectory;
    // Looks at the owner's bit alone, not at whether this process may write the file.
    if ((info.stx_mode & S_IWUSR) == 0)
        attributes |= CFileStatus64::kReadOnly;
    const std::string leaf = std::filesystem::path(absolute).filename().string();
    // "." and ".." begin with a dot too but are not hidden names.
    if (leaf.size() > 1 && leaf[0] == '.' && leaf != "..")
        attributes |= CFileStatus64::kHidden;
    return attributes & 0x7F;
}

} // namespace

// A missing or zero time borrows another one, so callers always see a usable time when
// the file system gave any.
void CompleteFileTimes(CFileStatus64& status)
{
    if ((!status.m_bCTimeValid || status.m_ctime.GetTime() == 0) && status.m_bMTimeValid) {
        status.m_ctime = status.m_mtime;
        status.m_bCTimeValid = true;
    }
    if ((!status.m_bATimeValid || status.m_atime.GetTime() == 0) && status.m_bMTimeValid) {
        status.m_atime = status.m_mtime;
        status.m_bATimeValid = true;
    }
    // Runs last: with only a creation time of 700, the write time becomes 700, while a missing
    // access time stays missing because its step has passed.
    if ((!status.m_bMTimeValid || status.m_mtime.GetTime() == 0) && status.m_bCTimeValid) {
        status.m_mtime = status.m_ctime;
        status.m_bMTimeValid = true;
    }
}

bool GetFileStatus64(const std::string& name, CFileStatus64& status)
{
    // Clears what an earlier call left, so after a failed look-up the times are invalid and the
    // size is 0; the absolute path stays filled in.
    status = CFileStatus64{};
    if (!MakeAbsolute(name, status.m_szFullName)) {
        status.m_szFullName.clear();
        return false;
    }
    struct statx info {};
    if (!LookUp(name, info))
        return false;

    status.m_attribute = AttributesOf(status.m_szFullName, info);
    status.m_size = static_cast<std::int64_t>(info.stx_size);
    // stx_mask tells which fields the file system really supplied; a time without its bit stays
    // invalid until CompleteFileTimes. Fractions of a second are dropped.
    status.m_bMTimeValid = (info.stx_mask & STATX_MTIME) != 0;
    if (status.m_bMTimeValid)
        status.m_mtime = platform::CTime(static_cast<std::time_t>(info.stx_mtime.tv_sec));
    status.m_bATimeValid = (info.stx_mask & STATX_ATIME) != 0;
    if (status.m_bATimeValid)
        status.m_atime = platform::CTime(static_cast<std::time_t>(info.stx_atime.tv_sec));
    status.m_bCTimeValid = (info.stx_mask & STATX_BTIME) != 0;
    if (status.m_bCTimeValid)
        status.m_ctime = platform::CTime(static_cast<std::time_t>(info.stx_btime.tv_sec));
    CompleteFileTimes(status);
    return true;
}

bool GetFileLength64(const std::string& name, std::int64_t& size)
{
    if (name.empty() || HasNulByte(name))
        return false;
    struct statx info {};
    if (!LookUp(name, info))
        return false;
    size = static_cast<std::int64_t>(info.stx_size);
    return true;
}

// Asking the descriptor gives the size of the opened file even after its name was changed or
// removed.
std::int64_t GetOpenFileLength64(int fd)
{
    struct stat info {};
    if (fstat(fd, &info) != 0)
        return -1;
    return static_cast<std::int64_t>(info.st_size);
}
