#pragma once

#include "core/EntryDate.h"
#include "core/EntryText.h"
#include "platform/Time.h"

#include <cstdint>

// One file, folder or link of a listed remote folder. A large listing holds a million
// of them, and copies of it several times over, so an entry is kept small: its texts are
// CEntryText (short ones inline, longer ones shared by every copy), and copying an entry
// copies no text.
class CDirectoryEntry {
public:
    // Starts unsure, with the current time as its entry time; whoever builds an entry
    // sets the name, the folder flag and the size.
    CDirectoryEntry();

    CEntryText m_Name;
    CEntryText m_LowerName; // the key by which listings are compared and merged
    CEntryText m_Permissions;
    CEntryText m_OwnerGroup;   // words separated by one blank
    CEntryText m_LinkTarget;   // meaningful only with m_bLink
    std::int64_t m_nSize = -1; // -1: the server gave no size
    // When the entry came into being here: the start of the listing that produced it,
    // or its construction. Merging keeps the newer of two entries by this time.
    platform::CTime m_EntryTime;
    CEntryDate m_Date;
    // The flags last, together: a large listing holds a million entries, and padding
    // between the fields would cost as much as a field.
    // Set while the program is not sure that the entry exists in this form on the
    // server. Cleared by the listing formats that can vouch for it.
    bool m_bUnsure = true;
    bool m_bDir = false; // a symbolic link counts as a folder too
    bool m_bLink = false;
};
