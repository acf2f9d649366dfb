#include "engine/listing/ListingCache.h"

#include "core/OptionTable.h"
#include "core/SettingsStore.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

using platform::CTime;

namespace {

// The one store behind every handle. It is made on first use and never destroyed, so
// a handle that lives until program exit (a static one, or one of a thread still
// running) never meets a destroyed store; its entries are freed with the last handle.
struct SharedStore {
    std::recursive_mutex lock;
    std::list<CListingCacheEntry> entries;
    int handleCount = 0;
};

SharedStore& Shared()
{
    alignas(SharedStore) static unsigned char storage[sizeof(SharedStore)];
    static SharedStore* const store = ::new (static_cast<void*>(storage)) SharedStore();
    return *store;
}

std::atomic<CListingCache::OptionsReader> g_OptionsReader{nullptr};
std::atomic<CListingCache::Clock> g_Clock{nullptr};

CListingCache::Options ReadOptions()
{
    if (const CListingCache::OptionsReader reader = g_OptionsReader.load())
        return reader();
    return {CSettingsStore::GetNumber(OPTION_USEDIRECTORYCACHE), CSettingsStore::GetNumber(OPTION_MAXDIRCACHETIME)};
}

CTime Now()
{
    const CListingCache::Clock clock = g_Clock.load();
    return clock ? clock() : CTime::GetCurrentTime();
}

bool HasLink(const CListingCacheEntry& entry, const CRemotePath& parent, const std::string& subdir)
{
    return std::any_of(entry.m_ParentLinks.begin(), entry.m_ParentLinks.end(),
                       [&](const CListingCacheParentLink& link) {
                           return link.m_Path == parent && link.m_SubDir == subdir;
                       });
}

// When path lies at or below from, the same path with from replaced by to. The
// segments below from are carried over through the stored form, which keeps them
// byte for byte: a path below another serializes as the other's text, a blank and the
// groups of its further segments.
bool MoveBelow(CRemotePath& path, const CRemotePath& from, const CRemotePath& to)
{
    if (path == from) {
        path = to;
        return true;
    }
    if (!path.IsSubdirOf(from, false))
        return false;
    const std::string head = from.Serialize() + " ";
    const std::string whole = path.Serialize();
    if (whole.compare(0, head.size(), head) != 0)
        return false;
    CRemotePath moved = to;
    if (!moved.AddSerializedSubdirs(whole.substr(head.size())))
        return false;
    path = std::move(moved);
    return true;
}

} // namespace

class CListingCache::ScopedLock {
public:
    explicit ScopedLock(CListingCache& cache) : m_Cache(cache) { m_Cache.Lock(); }
    ~ScopedLock() { m_Cache.Unlock(); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    CListingCache& m_Cache;
};

CListingCache::CListingCache()
{
    std::lock_guard guard(Shared().lock);
    ++Shared().handleCount;
}

CListingCache::~CListingCache()
{
    // A handle that goes away while holding the lock gives it back.
    if (m_nLockCount > 0) {
        m_nLockCount = 1;
        Unlock();
    }
    std::lock_guard guard(Shared().lock);
    if (--Shared().handleCount == 0)
        Shared().entries.clear();
}

void CListingCache::Lock()
{
    if (m_nLockCount == 0)
        Shared().lock.lock();
    ++m_nLockCount;
}

void CListingCache::Unlock()
{
    if (m_nLockCount == 0)
        return;
    if (--m_nLockCount == 0)
        Shared().lock.unlock();
}

void CListingCache::SetOptionsReader(OptionsReader reader)
{
    g_OptionsReader.store(reader);
}

void CListingCache::SetClock(Clock clock)
{
    g_Clock.store(clock);
}

CListingCache::EntryList& CListingCache::Entries()
{
    return Shared().entries;
}

CListingCache::EntryList::iterator CListingCache::FindEntry(const CServerInfo& server, const CRemotePath& path)
{
    return std::find_if(Entries().begin(), Entries().end(), [&](const CListingCacheEntry& entry) {
        return entry.m_Listing.m_Path == path && entry.m_Listing.m_Server == server;
    });
}

bool CListingCache::IsExpired(const CListingCacheEntry& entry, int maxAgeSeconds) const
{
    return Now() - entry.m_CreationTime > maxAgeSeconds;
}

bool CListingCache::Lookup(const CRemotePath& path, const CServerInfo& server, CDirectoryListing& listing,
                           bool bForce)
{
    // Read before the cache lock is taken, so the settings lock never nests inside it
    // unless the caller already holds the cache.
    const Options options = ReadOptions();
    if (!bForce && options.useCache == 0)
        return false;
    {
        ScopedLock lock(*this);
        const auto found = FindEntry(server, path);
        if (found == Entries().end())
            return false;
        if (IsExpired(*found, options.maxAgeSeconds)) {
            Entries().erase(found);
            return false;
        }
        listing = found->m_Listing;
    }
    listing.m_bCached = 1;
    return true;
}

bool CListingCache::LookupSubdir(const CRemotePath& parent, const std::string& subdir, const CServerInfo& server,
                                 CDirectoryListing& listing, bool bForce)
{
    const Options options = ReadOptions();
    if (!bForce && options.useCache == 0)
        return false;
    ScopedLock lock(*this);
    if (subdir == "..") {
        const auto child = FindEntry(server, parent);
        if (child == Entries().end())
            return false;
        const auto& links = child->m_ParentLinks;
        const auto link = std::find_if(links.begin(), links.end(), [](const CListingCacheParentLink& candidate) {
            return candidate.m_SubDir != "..";
        });
        if (link == links.end())
            return false;
        // Copied first: the lookup may drop expired entries.
        const CRemotePath enteredFrom = link->m_Path;
        return Lookup(enteredFrom, server, listing, false);
    }
    for (auto entry = Entries().begin(); entry != Entries().end(); ++entry) {
        if (entry->m_Listing.m_Server != server || !HasLink(*entry, parent, subdir))
            continue;
        if (IsExpired(*entry, options.maxAgeSeconds)) {
            Entries().erase(entry);
            return false;
        }
        listing = entry->m_Listing;
        listing.m_bCached = 1;
        return true;
    }
    return false;
}

void CListingCache::StoreEntry(const CDirectoryListing& listing, const CRemotePath* parent,
                               const std::string& subdir, bool bKeepTime)
{
    ScopedLock lock(*this);
    const auto found = FindEntry(listing.m_Server, listing.m_Path);
    if (found != Entries().end()) {
        if (!bKeepTime)
            found->m_CreationTime = Now();
        found->m_Listing = listing;
        if (parent && !HasLink(*found, *parent, subdir))
            found->m_ParentLinks.push_front({*parent, subdir});
        return;
    }
    if (bKeepTime)
        return;
    CListingCacheEntry& added = Entries().emplace_front();
    added.m_Listing = listing;
    added.m_CreationTime = Now();
    if (parent)
        added.m_ParentLinks.push_front({*parent, subdir});
}

void CListingCache::Store(const CDirectoryListing& listing, bool bKeepTime)
{
    StoreEntry(listing, nullptr, std::string(), bKeepTime);
}

void CListingCache::StoreWithParent(const CDirectoryListing& listing, const CRemotePath& parent,
                                    const std::string& subdir, bool bKeepTime)
{
    StoreEntry(listing, &parent, subdir, bKeepTime);
}

// Takes the item name out of the cached listing of folder, leaving its time alone.
void CListingCache::RemoveNamedItem(const CRemotePath& folder, const std::string& name, const CServerInfo& server)
{
    CDirectoryListing listing;
    if (!Lookup(folder, server, listing, false))
        return;
    std::vector<CDirectoryEntry> kept;
    kept.reserve(static_cast<std::size_t>(listing.m_nCount));
    for (int i = 0; i < listing.m_nCount; ++i) {
        const CDirectoryEntry& entry = std::as_const(listing.m_pEntries)[i];
        if (entry.m_Name != name)
            kept.push_back(entry);
    }
    if (static_cast<int>(kept.size()) == listing.m_nCount)
        return;
    listing.SetEntries(std::move(kept));
    Store(listing, true);
}

void CListingCache::RemoveDir(const CRemotePath& path, const CServerInfo& server)
{
    if (path.HasParent())
        RemoveNamedItem(path.GetParent(), path.GetLastSegment(), server);

    ScopedLock lock(*this);
    const auto found = FindEntry(server, path);
    if (found == Entries().end())
        return;
    EntryList removed;
    removed.splice(removed.begin(), Entries(), found);

    // The same folder may have been reached by other names (symbolic links): take it
    // out of those listings too.
    for (const CListingCacheParentLink& link : removed.front().m_ParentLinks) {
        if (link.m_SubDir != "..")
            RemoveNamedItem(link.m_Path, link.m_SubDir, server);
    }

    // Folders entered from the removed one go with it. A ".." link only says that its
    // folder is the removed folder's parent, which still exists: the link goes, the
    // folder stays. Entries of other servers are not touched.
    std::vector<CRemotePath> reachedFromRemoved;
    for (CListingCacheEntry& entry : Entries()) {
        if (entry.m_Listing.m_Server != server)
            continue;
        auto& links = entry.m_ParentLinks;
        const auto link = std::find_if(links.begin(), links.end(), [&](const CListingCacheParentLink& candidate) {
            return candidate.m_Path == path;
        });
        if (link == links.end())
            continue;
        const bool enteredFromRemoved = link->m_SubDir != "..";
        links.erase(link);
        if (enteredFromRemoved)
            reachedFromRemoved.push_back(entry.m_Listing.m_Path);
    }
    removed.clear();

    for (const CRemotePath& reached : reachedFromRemoved)
        RemoveDir(reached, server);
}

void CListingCache::Rename(const CRemotePath& path, const std::string& oldName, const std::string& newName,
                           const CServerInfo& server)
{
    CRemotePath oldPath = path;
    oldPath.AddSubdir(oldName);
    CRemotePath newPath = path;
    newPath.AddSubdir(newName);

    ScopedLock lock(*this);
    for (CListingCacheEntry& entry : Entries()) {
        if (entry.m_Listing.m_Server != server)
            continue;
        MoveBelow(entry.m_Listing.m_Path, oldPath, newPath);
        for (CListingCacheParentLink& link : entry.m_ParentLinks) {
            if (!MoveBelow(link.m_Path, oldPath, newPath) && link.m_Path == path && link.m_SubDir == oldName)
                link.m_SubDir = newName;
        }
    }
}

bool PassesUnsureTest(const CDirectoryListing& listing)
{
    for (int i = 0; i < listing.m_nCount; ++i) {
        const CDirectoryEntry& entry = listing.m_pEntries[i];
        if (entry.m_bUnsure || (!entry.m_bDir && entry.m_nSize == -1))
            return false;
    }
    return true;
}

bool DumpDirectoryCache(const std::string& fileName)
{
    CListingCache cache;
    return cache.Dump(fileName);
}

namespace {

std::string Format(const char* format, auto... values)
{
    const int length = std::snprintf(nullptr, 0, format, values...);
    std::string text(static_cast<std::size_t>(std::max(length, 0)), '\0');
    std::snprintf(text.data(), text.size() + 1, format, values...);
    return text;
}

std::string PadRight(std::string text, std::size_t width)
{
    if (text.size() < width)
        text.append(width - text.size(), ' ');
    return text;
}

std::string DumpLine(const CDirectoryEntry& entry)
{
    std::string columns = PadRight("  " + entry.m_Permissions, 12);
    columns = PadRight(columns + " " + entry.m_OwnerGroup, 25);
    std::string date;
    if (entry.m_Date.m_bHasDate) {
        const std::string time =
            entry.m_Date.m_bHasTime ? Format("%02d:%02d", entry.m_Date.m_nHour, entry.m_Date.m_nMinute) : "";
        date = Format("%4d-%02d-%02d %s", entry.m_Date.m_nYear, entry.m_Date.m_nMonth, entry.m_Date.m_nDay,
                      time.c_str());
    }
    return Format("%s %s%s %10" PRId64 " %16s", columns.c_str(), entry.m_bDir ? "D" : " ",
                  entry.m_bUnsure ? "U" : " ", entry.m_nSize, date.c_str()) +
           "  " + entry.m_Name;
}

// Lines written by the dump; each one is followed by CR LF.
std::vector<std::string> DumpLines(const std::list<CListingCacheEntry>& entries)
{
    std::vector<std::string> lines{"Morovanta Directory Cache Dump\r\n",
                                   Format("Dumping %d cached directories\r\n", static_cast<int>(entries.size()))};
    int number = 0;
    for (const CListingCacheEntry& entry : entries) {
        const CDirectoryListing& listing = entry.m_Listing;
        lines.push_back(Format("Entry %d:\r\nPath: %s", ++number, listing.m_Path.GetPath().c_str()));
        if (!entry.m_ParentLinks.empty()) {
            lines.push_back("Parents:");
            for (const CListingCacheParentLink& link : entry.m_ParentLinks)
                lines.push_back(Format("  %s - %s", link.m_SubDir.c_str(), link.m_Path.GetPath().c_str()));
        }
        const CServerInfo& server = listing.m_Server;
        lines.push_back(Format("Server: %s@%s:%d, type: %d", server.m_User.c_str(), server.m_Host.c_str(),
                               server.m_nPort, server.m_nServerType));
        lines.push_back(Format("Directory contains %d items:", listing.m_nCount));
        for (int i = 0; i < listing.m_nCount; ++i)
            lines.push_back(DumpLine(listing.m_pEntries[i]));
        lines.push_back("");
    }
    return lines;
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

} // namespace

bool CListingCache::Dump(const std::string& fileName)
{
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(fileName.c_str(), "wb"));
    if (!file)
        return false;
    {
        ScopedLock lock(*this);
        for (const std::string& line : DumpLines(Entries())) {
            const std::string text = line + "\r\n";
            if (std::fwrite(text.data(), 1, text.size(), file.get()) != text.size())
                return false;
        }
    }
    return std::fclose(file.release()) == 0;
}
