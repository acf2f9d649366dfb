#include "core/DirectoryListing.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <string_view>
#include <unordered_map>
#include <utility>

void CListingEntries::Adopt(std::unique_ptr<CDirectoryEntry[]> entries, std::size_t count)
{
    m_nSize = entries ? count : 0;
    m_Shared = std::move(entries);
}

void CListingEntries::Adopt(std::shared_ptr<CDirectoryEntry[]> entries, std::size_t count)
{
    m_nSize = entries ? count : 0;
    m_Shared = std::move(entries);
}

void CListingEntries::reset()
{
    m_Shared.reset();
    m_nSize = 0;
}

CDirectoryEntry* CListingEntries::Writable()
{
    if (m_Shared && m_Shared.use_count() > 1) {
        // Only this listing can make another copy of it, so a count of one cannot rise
        // behind this test.
        auto own = std::make_unique<CDirectoryEntry[]>(m_nSize);
        std::copy(m_Shared.get(), m_Shared.get() + m_nSize, own.get());
        m_Shared = std::move(own);
    } else {
        // The last other holder may have let go on another thread just now: its reads of
        // the entries come before the writes that follow here.
        std::atomic_thread_fence(std::memory_order_acquire);
    }
    return m_Shared.get();
}

CDirectoryListing::CDirectoryListing(const CDirectoryListing& other)
{
    *this = other;
}

CDirectoryListing& CDirectoryListing::operator=(const CDirectoryListing& other)
{
    if (this == &other)
        return *this;
    m_Path = other.m_Path;
    m_nCount = other.m_nCount;
    m_pEntries = other.m_pEntries; // shared until one of the two changes them
    m_Server = other.m_Server;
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
    auto array = std::make_unique<CDirectoryEntry[]>(entries.size());
    std::move(entries.begin(), entries.end(), array.get());
    m_pEntries.Adopt(std::move(array), entries.size());
}

void CDirectoryListing::SetEntries(std::unique_ptr<CDirectoryEntry[]> entries, int count)
{
    m_nCount = entries && count > 0 ? count : 0;
    if (m_nCount == 0)
        m_pEntries.reset();
    else
        m_pEntries.Adopt(std::move(entries), static_cast<std::size_t>(count));
}

void CDirectoryListing::SetEntries(std::shared_ptr<CDirectoryEntry[]> entries, int count)
{
    m_nCount = entries && count > 0 ? count : 0;
    if (m_nCount == 0)
        m_pEntries.reset();
    else
        m_pEntries.Adopt(std::move(entries), static_cast<std::size_t>(count));
}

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
        const CDirectoryEntry* entries = std::as_const(m_pEntries).get();
        platform::CTime oldest = platform::CTime::GetCurrentTime();
        for (int i = 0; i < m_nCount; ++i)
            oldest = std::min(oldest, entries[i].m_EntryTime);

        // The first entry of each lower-case name; later namesakes are never looked at.
        // The keys point into this listing's names, which stay untouched until every
        // older entry has been looked up: the replacements are made afterwards.
        std::unordered_map<std::string_view, int> firstByName;
        firstByName.reserve(static_cast<std::size_t>(m_nCount));
        for (int i = 0; i < m_nCount; ++i)
            firstByName.emplace(entries[i].m_LowerName, i);

        // What each replaced entry is replaced by; a later namesake of the older listing
        // is weighed against the entry as the one before it left it.
        std::unordered_map<int, const CDirectoryEntry*> replacements;
        for (const CDirectoryEntry* old = oldFirst; old != oldLast; ++old) {
            const auto found = firstByName.find(old->m_LowerName);
            if (found == firstByName.end()) {
                if (old->m_EntryTime >= oldest)
                    taken.push_back(old);
                continue;
            }
            const auto replacement = replacements.find(found->second);
            const CDirectoryEntry& current =
                replacement != replacements.end() ? *replacement->second : entries[found->second];
            if (current.m_bDir == old->m_bDir && old->m_EntryTime > current.m_EntryTime)
                replacements[found->second] = old;
        }
        firstByName = {};
        for (const auto& [index, old] : replacements)
            m_pEntries[static_cast<std::size_t>(index)] = *old;
    }

    if (taken.empty())
        return;
    std::vector<CDirectoryEntry> merged;
    merged.reserve(static_cast<std::size_t>(m_nCount) + taken.size());
    CDirectoryEntry* own = m_pEntries.Writable();
    std::move(own, own + m_nCount, std::back_inserter(merged));
    for (const CDirectoryEntry* old : taken)
        merged.push_back(*old);
    SetEntries(std::move(merged));
}
