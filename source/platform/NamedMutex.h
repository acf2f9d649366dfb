#pragma once

#include <string>

// A mutex shared by every instance of the program run by the same user, known by name:
// an exclusive flock on a file named after it in the user's private runtime folder
// ($XDG_RUNTIME_DIR/morovanta/, else /tmp/morovanta-<uid>/, mode 0700). The lock is held
// for the object's lifetime; the kernel lets it go when the process dies.
namespace platform {

class CNamedMutex {
public:
    // Opens (creating when missing) the mutex `name` and waits for it.
    explicit CNamedMutex(const std::string& name);
    ~CNamedMutex();
    CNamedMutex(const CNamedMutex&) = delete;
    CNamedMutex& operator=(const CNamedMutex&) = delete;

    // False when the lock file could not be opened or locked.
    bool Held() const { return m_Fd >= 0; }

private:
    int m_Fd = -1;
};

} // namespace platform
