#pragma once

#include <chrono>
#include <memory>
#include <string>

// A mutex shared by every instance of the program run by the same user, known by name:
// an exclusive flock on a file named after it in the user's private runtime folder
// ($XDG_RUNTIME_DIR/morovanta/, else /tmp/morovanta-<uid>/, mode 0700). The lock is held
// for the object's lifetime; the kernel lets it go when the process dies.
//
// AtPath locks a lock file at a given path instead (the settings file's lock lies beside
// the settings file, so that every instance using that file meets on it whatever its
// runtime folder).
namespace platform {

class CNamedMutex {
public:
    enum class Wait { Yes, No };

    // Opens (creating when missing) the mutex `name` and waits for it, or with Wait::No
    // takes it only when it is free.
    explicit CNamedMutex(const std::string& name, Wait wait = Wait::Yes);
    // Waits for the mutex `name` at most `limit`; Held() tells whether it came.
    CNamedMutex(const std::string& name, std::chrono::milliseconds limit);
    ~CNamedMutex();
    CNamedMutex(const CNamedMutex&) = delete;
    CNamedMutex& operator=(const CNamedMutex&) = delete;

    static std::unique_ptr<CNamedMutex> AtPath(const std::string& path, Wait wait = Wait::Yes);

    // True when a mutex whose name begins with `prefix`, other than `except`, is held by
    // some process (this one too, through another object), or when the runtime folder
    // cannot be read, so that a caller that acts only when none is held stays on the safe
    // side.
    static bool AnyHeld(const std::string& prefix, const std::string& except);

    // False when the lock file could not be opened or locked (or, with Wait::No, was held).
    bool Held() const { return m_Fd >= 0; }
    // The bounded wait ended with the mutex held by another process.
    bool TimedOut() const { return m_bTimedOut; }
    // Deletes the lock file while the lock is held: for a mutex whose name no other process
    // will use again.
    void RemoveFile();

private:
    CNamedMutex() = default;
    void Lock(const std::string& path, Wait wait);
    void LockWithin(const std::string& path, std::chrono::milliseconds limit);

    int m_Fd = -1;
    bool m_bTimedOut = false;
    std::string m_Path;
};

} // namespace platform
