#pragma once

#include "core/DirectoryEntry.h"
#include "core/RemotePath.h"
#include "core/ServerInfo.h"
#include "platform/Time.h"

#include <cstddef>
#include <memory>
#include <vector>

// The entry array of a listing. Copies of a listing share one array until one of them
// changes it: every non-const access first gives that copy an array of its own, so a
// listing stays a value (what one copy changes, no other sees) while the cache, the
// connection, the protocol thread and the window that shows a large folder hold it once.
// An array is never changed while shared, so copies may live on different threads.
// Reading through a non-const listing detaches it too; readers take it const.
class CListingEntries {
public:
    CListingEntries() = default;
    CListingEntries(std::nullptr_t) {}
    CListingEntries& operator=(std::nullptr_t)
    {
        reset();
        return *this;
    }

    // Takes over an array of `count` entries (null when count is 0).
    void Adopt(std::unique_ptr<CDirectoryEntry[]> entries, std::size_t count);
    void Adopt(std::shared_ptr<CDirectoryEntry[]> entries, std::size_t count);
    void reset();

    const CDirectoryEntry* get() const { return m_Shared.get(); }
    const CDirectoryEntry& operator[](std::size_t index) const { return m_Shared[static_cast<std::ptrdiff_t>(index)]; }
    CDirectoryEntry& operator[](std::size_t index) { return Writable()[index]; }
    // The array for changing, this listing's own.
    CDirectoryEntry* Writable();
    explicit operator bool() const { return m_Shared != nullptr; }
    friend bool operator==(const CListingEntries& entries, std::nullptr_t) { return !entries; }

    // Whether two listings hold the same array (a copy that neither has changed).
    bool SharesWith(const CListingEntries& other) const { return m_Shared && m_Shared == other.m_Shared; }

private:
    std::shared_ptr<CDirectoryEntry[]> m_Shared;
    std::size_t m_nSize = 0;
};

// The engine's picture of one remote folder: its path, its server and one entry per
// item, in the order the server listed them. Listings are values: a copy can be handed
// to another thread, which then owns it; copies share their entries only until one of
// them changes them (CListingEntries).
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
    // The same with an array of `count` entries, taken over without a copy.
    void SetEntries(std::unique_ptr<CDirectoryEntry[]> entries, int count);
    void SetEntries(std::shared_ptr<CDirectoryEntry[]> entries, int count);

    CRemotePath m_Path;
    int m_nCount = 0;
    CListingEntries m_pEntries; // exactly m_nCount entries; null when 0
    CServerInfo m_Server;
    int m_bCached = 0; // 1: answered from the listing cache, not read from the server now
};
