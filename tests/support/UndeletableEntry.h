#pragma once

#include <string>

namespace testsupport {

// Makes an entry that nobody can delete or rename while this object lives: the immutable
// flag for root (which may delete anything else), a folder without write permission
// around it for other users. `Active` is false where neither can be set.
class CUndeletableEntry {
public:
    explicit CUndeletableEntry(std::string path);
    ~CUndeletableEntry();
    CUndeletableEntry(const CUndeletableEntry&) = delete;
    CUndeletableEntry& operator=(const CUndeletableEntry&) = delete;
    bool Active() const { return m_bImmutable || m_bParentLocked; }

private:
    bool SetImmutable(bool on);

    std::string m_Path;
    bool m_bImmutable = false;
    bool m_bParentLocked = false;
};

} // namespace testsupport
