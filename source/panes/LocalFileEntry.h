#pragma once

#include <cstdint>
#include <ctime>
#include <string>

// One row of the local file list: a file, a folder, the ".." row or a mounted file system.
struct CLocalFileEntry {
    std::string m_Name;    // as the file system spells it (bytes, usually UTF-8)
    std::string m_SortKey; // collation key of the case-folded name
    bool m_bDir = false;   // folders, mounts and the ".." row
    int64_t m_nSize = -1;  // -1 for folders
    bool m_bHasTime = false;
    time_t m_Time = 0; // last write
    bool m_bExecutable = false;
    std::string m_TypeKey; // case-folded type text once a sort by type needed it

    // Fills m_SortKey from m_Name.
    void MakeSortKey();
};

// The entry `name` in `folder` read from the file system; false when it is gone.
// A link is described by what it points to, a dangling one as a file.
bool ReadLocalEntry(const std::string& folder, const std::string& name, CLocalFileEntry& entry);
