#include "core/DirectoryListing.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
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

CDirectoryListing::CDirectoryListing(const CDirectoryListing& other) { *this = other; }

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
    : m_Path(std::move(other.m_Path)),
      m_nCount(std::exchange(other.m_nCount, 0)),
      m_pEntries(std::move(other.m_pEntries)),
      m_Server(std::move(other.m_Server)),
      m_bCached(other.m_bCached)
{}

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

namespace {

// The index of the first entry of each lower-case name, in one open-addressed table:
// eight bytes a slot (the entry number and bits of the name's hash, so that most slots
// that do not match are passed without reading the entry), so indexing a listing of a
// million entries costs a few megabytes, not a node per entry.
class FirstByName {
public:
    FirstByName(const CDirectoryEntry* entries, int count) : m_pEntries(entries)
    {
        std::size_t slots = 16;
        while (slots < static_cast<std::size_t>(count) * 2)
            slots *= 2;
        m_Slots.assign(slots, Slot{});
        m_nMask = slots - 1;
        for (int i = 0; i < count; ++i) {
            const std::string_view name = entries[i].m_LowerName;
            const std::size_t hash = std::hash<std::string_view>()(name);
            std::size_t place = hash & m_nMask;
            while (m_Slots[place].entry != 0 && !Matches(m_Slots[place], hash, name))
                place = (place + 1) & m_nMask;
            if (m_Slots[place].entry == 0) // else an earlier namesake holds the name
                m_Slots[place] = Slot{static_cast<std::uint32_t>(i) + 1, HashBits(hash)};
        }
    }

    // The entry number, or -1 when no entry has the name.
    int Find(std::string_view lowerName) const
    {
        const std::size_t hash = std::hash<std::string_view>()(lowerName);
        for (std::size_t place = hash & m_nMask; m_Slots[place].entry != 0; place = (place + 1) & m_nMask) {
            if (Matches(m_Slots[place], hash, lowerName))
                return static_cast<int>(m_Slots[place].entry - 1);
        }
        return -1;
    }

private:
    struct Slot {
        std::uint32_t entry = 0; // entry number + 1; 0 is a free slot
        std::uint32_t hashBits = 0;
    };
    static std::uint32_t HashBits(std::size_t hash) { return static_cast<std::uint32_t>(hash >> 32); }
    bool Matches(const Slot& slot, std::size_t hash, std::string_view name) const
    {
        return slot.hashBits == HashBits(hash) && m_pEntries[slot.entry - 1].m_LowerName == name;
    }

    const CDirectoryEntry* m_pEntries;
    std::vector<Slot> m_Slots;
    std::size_t m_nMask = 0;
};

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
        const CDirectoryEntry* entries = std::as_const(m_pEntries).get();
        platform::CTime oldest = platform::CTime::GetCurrentTime();
        for (int i = 0; i < m_nCount; ++i)
            oldest = std::min(oldest, entries[i].m_EntryTime);

        // The first entry of each lower-case name; later namesakes are never looked at.
        // The index reads this listing's names, which stay untouched until every older
        // entry has been looked up: the replacements are made afterwards.
        const FirstByName firstByName(entries, m_nCount);

        // What each replaced entry is replaced by; a later namesake of the older listing
        // is weighed against the entry as the one before it left it.
        std::unordered_map<int, const CDirectoryEntry*> replacements;
        for (const CDirectoryEntry* old = oldFirst; old != oldLast; ++old) {
            const int found = firstByName.Find(old->m_LowerName);
            if (found < 0) {
                if (old->m_EntryTime >= oldest)
                    taken.push_back(old);
                continue;
            }
            const auto replacement = replacements.find(found);
            const CDirectoryEntry& current = replacement != replacements.end() ? *replacement->second : entries[found];
            if (current.m_bDir == old->m_bDir && old->m_EntryTime > current.m_EntryTime)
                replacements[found] = old;
        }
        for (const auto& [index, old] : replacements)
            m_pEntries[static_cast<std::size_t>(index)] = *old;
    }

    if (taken.empty())
        return;
    // Straight into an array of the final size: the entries are held twice only while
    // they move, and then as records alone (moving an entry moves no text).
    const std::size_t count = static_cast<std::size_t>(m_nCount);
    auto merged = std::make_unique<CDirectoryEntry[]>(count + taken.size());
    CDirectoryEntry* own = m_nCount > 0 ? m_pEntries.Writable() : nullptr;
    std::move(own, own + count, merged.get());
    std::transform(taken.begin(), taken.end(), merged.get() + count, [](const CDirectoryEntry* old) { return *old; });
    SetEntries(std::move(merged), static_cast<int>(count + taken.size()));
}
