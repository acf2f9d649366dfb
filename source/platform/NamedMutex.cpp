#include "platform/NamedMutex.h"

#include <cerrno>
#include <filesystem>
#include <thread>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// The runtime folder, or "" when it is missing, not ours or open to others.
std::string LockFolder()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string folder = (runtime != nullptr && *runtime != '\0')
                                   ? std::string(runtime) + "/morovanta/"
                                   : "/tmp/morovanta-" + std::to_string(::getuid()) + "/";
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid() ||
        (info.st_mode & 0077) != 0)
        return {};
    return folder;
}

std::string FileNamePart(const std::string& name)
{
    std::string file;
    for (char c : name)
        file += (c == '/' || c == ' ') ? '-' : c;
    return file;
}

std::string LockFileName(const std::string& name) { return FileNamePart(name) + ".lock"; }

// Whether another open file description holds a lock on the file: a shared lock that
// cannot be had (a shared probe never stands in the way of another probe).
bool LockedElsewhere(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false; // gone meanwhile
    const bool locked = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return locked;
}

} // namespace

CNamedMutex::CNamedMutex(const std::string& name, Wait wait)
{
    const std::string folder = LockFolder();
    if (!folder.empty())
        Lock(folder + LockFileName(name), wait);
}

CNamedMutex::CNamedMutex(const std::string& name, std::chrono::milliseconds limit)
{
    const std::string folder = LockFolder();
    if (!folder.empty())
        LockWithin(folder + LockFileName(name), limit);
}

std::unique_ptr<CNamedMutex> CNamedMutex::AtPath(const std::string& path, Wait wait)
{
    std::unique_ptr<CNamedMutex> mutex(new CNamedMutex());
    mutex->Lock(path, wait);
    return mutex;
}

void CNamedMutex::Lock(const std::string& path, Wait wait)
{
    m_Fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_Fd < 0)
        return;
    m_Path = path;
    const int operation = wait == Wait::Yes ? LOCK_EX : LOCK_EX | LOCK_NB;
    while (::flock(m_Fd, operation) != 0) {
        if (errno != EINTR) {
            const int error = errno; // EWOULDBLOCK: held by another process
            ::close(m_Fd);
            m_Fd = -1;
            errno = error;
            return;
        }
    }
}

void CNamedMutex::LockWithin(const std::string& path, std::chrono::milliseconds limit)
{
    // flock has no time limit of its own: the free lock is tried for until the limit.
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        Lock(path, Wait::No);
        if (Held())
            return;
        if (errno != EWOULDBLOCK)
            return; // the lock file cannot be used at all
        if (std::chrono::steady_clock::now() >= end) {
            m_bTimedOut = true;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool CNamedMutex::AnyHeld(const std::string& prefix, const std::string& except)
{
    const std::string folder = LockFolder();
    if (folder.empty())
        return true;
    const std::string start = FileNamePart(prefix);
    const std::string skipped = LockFileName(except);
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string file = entry->path().filename().string();
        if (file.rfind(start, 0) == 0 && file.size() > 5 && file.compare(file.size() - 5, 5, ".lock") == 0 &&
            file != skipped && LockedElsewhere(entry->path().string()))
            return true;
    }
    return static_cast<bool>(error);
}

void CNamedMutex::RemoveFile()
{
    if (m_Fd >= 0)
        ::unlink(m_Path.c_str());
}

CNamedMutex::~CNamedMutex()
{
    if (m_Fd >= 0) {
        ::flock(m_Fd, LOCK_UN);
        ::close(m_Fd);
    }
}

} // namespace platform
