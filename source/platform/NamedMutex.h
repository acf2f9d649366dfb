#pragma once

#include <string>

namespace platform {

// A mutex shared by every process of the user under one name: an exclusive flock on a
// lock file in $XDG_RUNTIME_DIR, else in /tmp/morovanta-<uid>/ (mode 0700). Held from
// construction until destruction; the wait has no time limit. When the lock file cannot
// be made the object holds nothing (Held() is false) and the caller goes on unguarded.
class CNamedMutexLock
{
public:
    explicit CNamedMutexLock(const std::string& name);
    ~CNamedMutexLock();
    CNamedMutexLock(const CNamedMutexLock&) = delete;
    CNamedMutexLock& operator=(const CNamedMutexLock&) = delete;

    bool Held() const { return m_Fd >= 0; }

private:
    int m_Fd = -1;
};

} // namespace platform
