#pragma once

#include "core/DirectoryEntry.h"
#include "core/RemotePath.h"
#include "core/ServerInfo.h"
#include "platform/Time.h"

#include <memory>
#include <vector>

// The engine's picture of one remote folder: its path, its server and one entry per
// item, in the order the server listed them. Listings are values: copies never share
// their entries, so a copy can be handed to another thread, which then owns it.
class CDirectoryListing {
public:
    CDirectoryListing() = default;
    CDirectoryListing(const CDirectoryListing& other);
    CDirectoryListing& operator=(const CDirectoryListing& other);
    CDirectoryListing(CDirectoryListing&& other) noexcept;
    CDirectoryListing& operator=(CDirectoryListing&& other) noexcept;
    ~CDirectoryListing() = default;

    // Carries entries of an older listing of the same folder into this newer one.
    // An older entry replaces the entry of the same lower-case name and kind when it
    // is strictly newer; an older entry this listing lacks is appended when it is not
    // older than this listing's oldest entry (or, for an empty listing, than since).
    void Merge(const CDirectoryListing& previous, platform::CTime since);

    // Replaces every entry; keeps m_nCount and m_pEntries in step.
    void SetEntries(std::vector<CDirectoryEntry> entries);

    CRemotePath m_Path;
    int m_nCount = 0;
    std::unique_ptr<CDirectoryEntry[]> m_pEntries; // exactly m_nCount entries; null when 0
    CServerInfo m_Server;
    int m_bCached = 0; // 1: answered from the listing cache, not read from the server now
};
