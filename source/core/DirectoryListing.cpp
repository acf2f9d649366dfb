#include "core/DirectoryListing.h"

#include <algorithm>
#include <iterator>
#include <utility>

CDirectoryListing::CDirectoryListing(const CDirectoryListing& other)
{
    *this = other;
}

CDirectoryListing& CDirectoryListing::operator=(const CDirectoryListing& other)
{
    if (this == &other)
        return *this;
    m_pEntries.reset();
    m_Path = other.m_Path;
    m_nCount = other.m_nCount;
    m_Server = other.m_Server;
    if (m_nCount > 0) {
        m_pEntries = std::make_unique<CDirectoryEntry[]>(static_cast<std::size_t>(m_nCount));
        std::copy(other.m_pEntries.get(), other.m_pEntries.get() + m_nCount, m_pEntries.get());
    }
    m_bCached = other.m_bCached;
    return *this;
}

CDirectoryListing::CDirectoryListing(CDirectoryListing&& other) noexcept
    : m_Path(std::move(other.m_Path))
    , m_nCount(std::exchange(other.m_nCount, 0))
    , m_pEntries(std::move(other.m_pEntries))
    , m_Server(std::move(other.m_Server))
    , m_bCached(other.m_bCached)
{
}

CDirectoryListing& CDirectoryListing::operator=(CDirectoryListing&& other) noexcept
{
    if (this == &other)
        return *this;
    m_Path = std::move(other.m_Path);
    m_nCount = std::exchange(other.m_nCount, 0);
    m_pEntries = std::move(other.m_pEntries);
    m_Server = std::move(other.m_Server);
    m_bCached = other.m_bCached;
    return *this;
}

void CDirectoryListing::SetEntries(std::vector<CDirectoryEntry> entries)
{
    m_nCount = static_cast<int>(entries.size());
    if (entries.empty()) {
        m_pEntries.reset();
        return;
    }
    m_pEntries = std::make_unique<CDirectoryEntry[]>(entries.size());
    std::move(entries.begin(), entries.end(), m_pEntries.get());
}

namespace {

// The first entry whose lower-case name is the key; later namesakes are never looked at.
CDirectoryEntry* FindFirstByLowerName(CDirectoryEntry* first, int count, const std::string& key)
{
    CDirectoryEntry* last = first + count;
    CDirectoryEntry* found = std::find_if(first, last, [&](const CDirectoryEntry& entry) {
        return entry.m_LowerName == key;
    });
    return found == last ? nullptr : found;
}

} // namespace

void CDirectoryListing::Merge(const CDirectoryListing& previous, platform::CTime since)
{
    std::vector<const CDirectoryEntry*> taken;
    const CDirectoryEntry* oldFirst = previous.m_pEntries.get();
    const CDirectoryEntry* oldLast = oldFirst + (oldFirst ? previous.m_nCount : 0);

    if (m_nCount == 0) {
        for (const CDirectoryEntry* old = oldFirst; old != oldLast; ++old) {
            if (old->m_EntryTime >= since)
                taken.push_back(old);
        }
    } else {
        // Entries changed or created after this listing was requested survive it.
        platform::CTime oldest = platform::CTime::GetCurrentTime();
        for (int i = 0; i < m_nCount; ++i)
            oldest = std::min(oldest, m_pEntries[i].m_EntryTime);

        for (const CDirectoryEntry* old = oldFirst; old != oldLast; ++old) {
            CDirectoryEntry* current = FindFirstByLowerName(m_pEntries.get(), m_nCount, old->m_LowerName);
            if (current == nullptr) {
                if (old->m_EntryTime >= oldest)
                    taken.push_back(old);
            } else if (current->m_bDir == old->m_bDir && old->m_EntryTime > current->m_EntryTime) {
                *current = *old;
            }
        }
    }

    if (taken.empty())
        return;
    std::vector<CDirectoryEntry> merged;
    merged.reserve(static_cast<std::size_t>(m_nCount) + taken.size());
    std::move(m_pEntries.get(), m_pEntries.get() + m_nCount, std::back_inserter(merged));
    for (const CDirectoryEntry* old : taken)
        merged.push_back(*old);
    SetEntries(std::move(merged));
}
