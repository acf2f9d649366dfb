#pragma once

#include <cstdint>
#include <string>

#include "platform/Time.h"

// Status of a local file or folder with 64-bit sizes, as the transfers, the file-exists
// check and the file panes read it.
//
// Names are taken literally: '*' and '?' are ordinary characters of a POSIX file name, so
// a name never matches some other file by pattern (a remote file called "*" must not see
// the size of an unrelated local file). A name holding a NUL byte names nothing.
struct CFileStatus64 {
    // Attribute bits of m_attribute.
    static constexpr std::uint8_t kReadOnly = 0x01; // its owner's write permission is off
    static constexpr std::uint8_t kHidden = 0x02;   // its name starts with '.'
    static constexpr std::uint8_t kDirectory = 0x10;

    bool m_bCTimeValid = false;
    bool m_bMTimeValid = false;
    bool m_bATimeValid = false;
    platform::CTime m_ctime; // creation (birth) time, where the file system keeps it
    platform::CTime m_mtime; // last write time
    platform::CTime m_atime; // last access time
    std::int64_t m_size = 0;
    std::uint8_t m_attribute = 0;
    std::string m_szFullName; // the absolute path, "." and ".." resolved by text
};

// Fills `status` for the file or folder `name` (relative names against the current
// folder). False when the name cannot be made absolute (m_szFullName then "") or nothing
// of that name exists. A symbolic link reports its target; a dangling link reports
// itself, since the name is taken. A missing creation or access time takes the write
// time, and a missing write time the creation time.
bool GetFileStatus64(const std::string& name, CFileStatus64& status);

// Fills the gaps among the three times: a creation or access time that is missing or 0
// takes the write time when there is one; then a missing or zero write time takes the
// creation time. GetFileStatus64 applies it; kept apart for file systems without birth
// times.
void CompleteFileTimes(CFileStatus64& status);

// Size of the file or folder `name`; false when nothing of that name exists.
bool GetFileLength64(const std::string& name, std::int64_t& size);

// Size of the open file behind descriptor `fd`; -1 when the descriptor is not open.
std::int64_t GetOpenFileLength64(int fd);
