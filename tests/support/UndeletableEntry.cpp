/*
 * Guards one entry against deletion by the means that suits the effective user, and on destruction
 * undoes only what took hold.
 */
#include "UndeletableEntry.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {

namespace {

std::string ParentOf(const std::string& path)
{
    // Trailing slashes go first, or "/a/b/" would give "/a/b" instead of "/a".
    std::string bare = path;
    while (bare.size() > 1 && bare.back() == '/')
        bare.pop_back();
    return bare.substr(0, bare.rfind('/'));
}

} // namespace

CUndeletableEntry::CUndeletableEntry(std::string path) : m_Path(std::move(path))
{
    if (::geteuid() == 0)
        m_bImmutable = SetImmutable(true);
    else
        m_bParentLocked = ::chmod(ParentOf(m_Path).c_str(), 0555) == 0;
}

CUndeletableEntry::~CUndeletableEntry()
{
    if (m_bImmutable)
        SetImmutable(false);
    if (m_bParentLocked)
        ::chmod(ParentOf(m_Path).c_str(), 0755);
}

bool CUndeletableEntry::SetImmutable(bool on)
{
    // O_NONBLOCK keeps the open from waiting for a writer when the entry is a FIFO.
    const int fd = ::open(m_Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        // The flags are read, changed and written back so that the entry's other flags survive.
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

} // namespace testsupport
