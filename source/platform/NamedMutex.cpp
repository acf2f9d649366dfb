#include "platform/NamedMutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace platform {

namespace {

std::string LockFolder()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string folder = runtime && *runtime ? std::string(runtime) + "/morovanta"
                                             : "/tmp/morovanta-" + std::to_string(::getuid());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    struct stat info {};
    // A folder of someone else's (or one others may write to) is not trusted.
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()
        || (info.st_mode & 0077) != 0)
        return {};
    return folder;
}

// Names become file names: anything but letters and digits turns into '_'.
std::string FileNameOf(const std::string& name)
{
    std::string file;
    for (const char c : name)
        file += (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ? c : '_';
    return file + ".lock";
}

} // namespace

CNamedMutexLock::CNamedMutexLock(const std::string& name)
{
    const std::string folder = LockFolder();
    if (folder.empty())
        return;
    const std::string path = folder + "/" + FileNameOf(name);
    m_Fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_Fd < 0)
        return;
    while (::flock(m_Fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            ::close(m_Fd);
            m_Fd = -1;
            return;
        }
    }
}

CNamedMutexLock::~CNamedMutexLock()
{
    if (m_Fd >= 0)
        ::close(m_Fd); // closing drops the lock
}

} // namespace platform
