#include "engine/listing/ListingCache.h"

#include "core/OptionTable.h"
#include "core/SettingsStore.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <iterator>
#include <map>
#include <memory>
#include <functional>
#include <mutex>
#include <new>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

using platform::CTime;

namespace {

// The one store behind every handle. It is made on first use and never destroyed, so
// a handle that lives until program exit (a static one, or one of a thread still
// running) never meets a destroyed store; its entries are freed with the last handle.
using EntryIterator = std::list<CListingCacheEntry>::iterator;
using Index = std::unordered_multimap<std::size_t, EntryIterator>;

// The entries with a link from a folder, under the key of the server and that folder.
// Many entries share one key (every subfolder of a large folder), so each key holds a
// set from which one entry leaves at once; the count is its links under the key.
struct LinkedEntry {
    EntryIterator entry;
    int links = 0;
};
using FolderLinkIndex = std::unordered_map<std::size_t, std::unordered_map<const CListingCacheEntry*, LinkedEntry>>;

// Entries in the order of the stored form of a path, under the key of their server. The
// stored form gives each segment its length, so the paths at and below a folder are one
// run of this order: the ones whose text is the folder's, or starts with it and a blank.
// The entry's insertion number ends the key, so one of the many entries under the same
// folder (every subfolder entered from it) is found at once.
using PathKeyType = std::tuple<std::size_t, std::string, std::uint64_t>;
using PathOrder = std::multimap<PathKeyType, EntryIterator>;

struct SharedStore {
    std::recursive_mutex lock;
    std::list<CListingCacheEntry> entries;
    // Every entry once under the key of its server and path, and once per parent link
    // under the key of its server, the link's folder and name, and under the key of its
    // server and the link's folder alone (the folders entered from a folder). A key only
    // narrows the search: the candidates are still compared in full.
    Index byFolder;
    Index byLink;
    FolderLinkIndex byLinkFolder;
    // The same in path order, for renames that move a folder and what lies below it:
    // each entry once by its own path, and once per parent link by the link's folder.
    PathOrder byPath;
    PathOrder byLinkPath;
    std::uint64_t nextOrder = 0;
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

// Keys built from fields that the equality of servers and paths compares exactly, so
// equal ones always give the same key.
std::size_t Combine(std::size_t seed, std::size_t value)
{
    return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

std::size_t ServerKey(const CServerInfo& server)
{
    const std::hash<std::string> text;
    const std::size_t key = Combine(text(server.m_Host), static_cast<std::size_t>(server.m_nPort));
    return Combine(key, text(server.m_User));
}

std::size_t FolderKey(const CServerInfo& server, const CRemotePath& path)
{
    return Combine(ServerKey(server), std::hash<std::string>()(path.GetPath()));
}

PathKeyType PathKey(const CListingCacheEntry& entry, const CRemotePath& path)
{
    return {ServerKey(entry.m_Listing->m_Server), path.Serialize(), entry.m_nOrder};
}

std::size_t LinkKey(const CServerInfo& server, const CListingCacheParentLink& link)
{
    return Combine(FolderKey(server, link.m_Path), std::hash<std::string>()(link.m_SubDir));
}

const CServerInfo& ServerOf(const CListingCacheEntry& entry) { return entry.m_Listing->m_Server; }

// Takes entry out from under key in a hash index or a path order.
template <typename EntryIndex>
void EraseFromIndex(EntryIndex& index, const typename EntryIndex::key_type& key, EntryIterator entry)
{
    auto [at, end] = index.equal_range(key);
    for (; at != end; ++at) {
        if (at->second == entry) {
            index.erase(at);
            return;
        }
    }
}

void IndexLink(SharedStore& store, EntryIterator entry, const CListingCacheParentLink& link)
{
    store.byLink.emplace(LinkKey(ServerOf(*entry), link), entry);
    store.byLinkPath.emplace(PathKey(*entry, link.m_Path), entry);
    LinkedEntry& linked = store.byLinkFolder[FolderKey(ServerOf(*entry), link.m_Path)][&*entry];
    linked.entry = entry;
    ++linked.links;
}

void UnindexLink(SharedStore& store, EntryIterator entry, const CListingCacheParentLink& link)
{
    EraseFromIndex(store.byLink, LinkKey(ServerOf(*entry), link), entry);
    EraseFromIndex(store.byLinkPath, PathKey(*entry, link.m_Path), entry);
    const auto group = store.byLinkFolder.find(FolderKey(ServerOf(*entry), link.m_Path));
    if (group == store.byLinkFolder.end())
        return;
    const auto linked = group->second.find(&*entry);
    if (linked != group->second.end() && --linked->second.links <= 0)
        group->second.erase(linked);
    if (group->second.empty())
        store.byLinkFolder.erase(group);
}

// The distinct entries with a link from folder on server, in list order (front first).
std::vector<EntryIterator> LinkedFrom(SharedStore& store, const CServerInfo& server, const CRemotePath& folder)
{
    std::vector<EntryIterator> found;
    const auto group = store.byLinkFolder.find(FolderKey(server, folder));
    if (group == store.byLinkFolder.end())
        return found;
    for (const auto& [key, linked] : group->second) {
        if (ServerOf(*linked.entry) == server)
            found.push_back(linked.entry);
    }
    std::sort(found.begin(), found.end(), [](EntryIterator a, EntryIterator b) { return a->m_nOrder > b->m_nOrder; });
    return found;
}

void IndexEntry(SharedStore& store, EntryIterator entry)
{
    store.byFolder.emplace(FolderKey(ServerOf(*entry), entry->m_Listing->m_Path), entry);
    store.byPath.emplace(PathKey(*entry, entry->m_Listing->m_Path), entry);
    for (const CListingCacheParentLink& link : entry->m_ParentLinks)
        IndexLink(store, entry, link);
}

void UnindexEntry(SharedStore& store, EntryIterator entry)
{
    EraseFromIndex(store.byFolder, FolderKey(ServerOf(*entry), entry->m_Listing->m_Path), entry);
    EraseFromIndex(store.byPath, PathKey(*entry, entry->m_Listing->m_Path), entry);
    for (const CListingCacheParentLink& link : entry->m_ParentLinks)
        UnindexLink(store, entry, link);
}

// The distinct candidates under key that `matches` accepts, in list order (front first).
template <typename Matches>
std::vector<EntryIterator> InListOrder(const Index& index, std::size_t key, Matches matches)
{
    std::vector<EntryIterator> found;
    auto [at, end] = index.equal_range(key);
    for (; at != end; ++at) {
        if (matches(*at->second) && std::find(found.begin(), found.end(), at->second) == found.end())
            found.push_back(at->second);
    }
    std::sort(found.begin(), found.end(), [](EntryIterator a, EntryIterator b) { return a->m_nOrder > b->m_nOrder; });
    return found;
}

// Of the candidates under key that `matches` accepts, the one nearest the front of the
// list. Normally there is one; only renames can make two folders alike.
template <typename Matches>
EntryIterator FirstInListOrder(SharedStore& store, const Index& index, std::size_t key, Matches matches)
{
    const std::vector<EntryIterator> found = InListOrder(index, key, matches);
    return found.empty() ? store.entries.end() : found.front();
}

// Adds the entries of order at folder and below it on server to found.
void CollectAtAndBelow(const PathOrder& order, const CServerInfo& server, const CRemotePath& folder,
                       std::vector<EntryIterator>& found)
{
    const std::size_t serverKey = ServerKey(server);
    const std::string text = folder.Serialize();
    const std::string below = text + " ";
    const auto collect = [&](const std::string& start, auto inRun) {
        for (auto next = order.lower_bound({serverKey, start, 0});
             next != order.end() && std::get<0>(next->first) == serverKey && inRun(std::get<1>(next->first)); ++next)
            found.push_back(next->second);
    };
    collect(text, [&](const std::string& key) { return key == text; });
    collect(below, [&](const std::string& key) { return key.starts_with(below); });
}

// The listing to change: the entry's own when nobody else holds it, else a copy that
// takes its place, so a listing handed out never changes under its holder.
CDirectoryListing& Writable(CListingCacheEntry& entry)
{
    if (entry.m_Listing.use_count() > 1)
        entry.m_Listing = std::make_shared<CDirectoryListing>(*entry.m_Listing);
    return *entry.m_Listing;
}

std::shared_ptr<CDirectoryListing> CachedCopy(const CDirectoryListing& listing)
{
    auto copy = std::make_shared<CDirectoryListing>(listing);
    copy->m_bCached = 1; // it only ever leaves the cache as a cached listing
    return copy;
}

bool HasLink(const CListingCacheEntry& entry, const CRemotePath& parent, const std::string& subdir)
{
    return std::any_of(
        entry.m_ParentLinks.begin(), entry.m_ParentLinks.end(),
        [&](const CListingCacheParentLink& link) { return link.m_Path == parent && link.m_SubDir == subdir; });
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
    if (--Shared().handleCount == 0) {
        Shared().byFolder.clear();
        Shared().byLink.clear();
        Shared().byLinkFolder.clear();
        Shared().byPath.clear();
        Shared().byLinkPath.clear();
        Shared().entries.clear();
    }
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

void CListingCache::SetOptionsReader(OptionsReader reader) { g_OptionsReader.store(reader); }

void CListingCache::SetClock(Clock clock) { g_Clock.store(clock); }

CListingCache::EntryList& CListingCache::Entries() { return Shared().entries; }

CListingCache::EntryList::iterator CListingCache::FindEntry(const CServerInfo& server, const CRemotePath& path)
{
    return FirstInListOrder(Shared(), Shared().byFolder, FolderKey(server, path), [&](const CListingCacheEntry& entry) {
        return entry.m_Listing->m_Path == path && entry.m_Listing->m_Server == server;
    });
}

CListingCache::EntryList::iterator CListingCache::FindByLink(const CServerInfo& server, const CRemotePath& parent,
                                                             const std::string& subdir)
{
    const CListingCacheParentLink link{parent, subdir};
    return FirstInListOrder(Shared(), Shared().byLink, LinkKey(server, link), [&](const CListingCacheEntry& entry) {
        return entry.m_Listing->m_Server == server && HasLink(entry, parent, subdir);
    });
}

void CListingCache::EraseEntry(EntryList::iterator entry)
{
    UnindexEntry(Shared(), entry);
    Entries().erase(entry);
}

CListingCache::EntryList::iterator CListingCache::FindFresh(const CServerInfo& server, const CRemotePath& path,
                                                            int maxAgeSeconds)
{
    const auto found = FindEntry(server, path);
    if (found == Entries().end() || !IsExpired(*found, maxAgeSeconds))
        return found;
    EraseEntry(found);
    return Entries().end();
}

bool CListingCache::IsExpired(const CListingCacheEntry& entry, int maxAgeSeconds) const
{
    return Now() - entry.m_CreationTime > maxAgeSeconds;
}

bool CListingCache::Lookup(const CRemotePath& path, const CServerInfo& server, CDirectoryListing& listing, bool bForce)
{
    // Read before the cache lock is taken, so the settings lock never nests inside it
    // unless the caller already holds the cache.
    const Options options = ReadOptions();
    if (!bForce && options.useCache == 0)
        return false;
    {
        ScopedLock lock(*this);
        const auto found = FindFresh(server, path, options.maxAgeSeconds);
        if (found == Entries().end())
            return false;
        listing = *found->m_Listing;
    }
    listing.m_bCached = 1;
    return true;
}

std::shared_ptr<const CDirectoryListing> CListingCache::LookupShared(const CRemotePath& path, const CServerInfo& server,
                                                                     bool bForce)
{
    const Options options = ReadOptions();
    if (!bForce && options.useCache == 0)
        return nullptr;
    ScopedLock lock(*this);
    const auto found = FindFresh(server, path, options.maxAgeSeconds);
    if (found == Entries().end())
        return nullptr;
    return found->m_Listing;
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
    const auto entry = FindByLink(server, parent, subdir);
    if (entry == Entries().end())
        return false;
    if (IsExpired(*entry, options.maxAgeSeconds)) {
        EraseEntry(entry);
        return false;
    }
    listing = *entry->m_Listing;
    listing.m_bCached = 1;
    return true;
}

void CListingCache::StoreEntry(const CDirectoryListing& listing, const CRemotePath* parent, const std::string& subdir,
                               bool bKeepTime)
{
    ScopedLock lock(*this);
    const auto found = FindEntry(listing.m_Server, listing.m_Path);
    if (found != Entries().end()) {
        if (!bKeepTime)
            found->m_CreationTime = Now();
        // A new listing object: holders of the old one keep what they were given.
        found->m_Listing = CachedCopy(listing);
        if (parent && !HasLink(*found, *parent, subdir)) {
            found->m_ParentLinks.push_front({*parent, subdir});
            IndexLink(Shared(), found, found->m_ParentLinks.front());
        }
        return;
    }
    if (bKeepTime)
        return;
    CListingCacheEntry& added = Entries().emplace_front();
    added.m_Listing = CachedCopy(listing);
    added.m_CreationTime = Now();
    added.m_nOrder = ++Shared().nextOrder;
    if (parent)
        added.m_ParentLinks.push_front({*parent, subdir});
    IndexEntry(Shared(), Entries().begin());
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
    UnindexEntry(Shared(), found);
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
    // folder stays. Entries of other servers are not touched. The entries with a link
    // from the removed folder are found through the index, in list order.
    std::vector<CRemotePath> reachedFromRemoved;
    for (const EntryIterator entry : LinkedFrom(Shared(), server, path)) {
        auto& links = entry->m_ParentLinks;
        const auto link = std::find_if(links.begin(), links.end(), [&](const CListingCacheParentLink& candidate) {
            return candidate.m_Path == path;
        });
        if (link == links.end())
            continue;
        const bool enteredFromRemoved = link->m_SubDir != "..";
        UnindexLink(Shared(), entry, *link);
        links.erase(link);
        if (enteredFromRemoved)
            reachedFromRemoved.push_back(entry->m_Listing->m_Path);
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
    // The entries that the rename can change: at or below the old folder, with a link
    // from there, or with a link naming the item in path. Each changes on its own, so
    // they are taken in any order, each once.
    std::vector<EntryIterator> candidates;
    CollectAtAndBelow(Shared().byPath, server, oldPath, candidates);
    CollectAtAndBelow(Shared().byLinkPath, server, oldPath, candidates);
    const auto [named, namedEnd] = Shared().byLink.equal_range(LinkKey(server, {path, oldName}));
    for (auto match = named; match != namedEnd; ++match)
        candidates.push_back(match->second);
    std::sort(candidates.begin(), candidates.end(),
              [](EntryIterator a, EntryIterator b) { return a->m_nOrder > b->m_nOrder; });
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

    for (const EntryIterator entry : candidates) {
        if (entry->m_Listing->m_Server != server)
            continue;
        CRemotePath folder = entry->m_Listing->m_Path;
        bool changed = MoveBelow(folder, oldPath, newPath);
        std::list<CListingCacheParentLink> links;
        for (const CListingCacheParentLink& link : entry->m_ParentLinks) {
            CListingCacheParentLink moved = link;
            if (MoveBelow(moved.m_Path, oldPath, newPath))
                changed = true;
            else if (moved.m_Path == path && moved.m_SubDir == oldName) {
                moved.m_SubDir = newName;
                changed = true;
            }
            links.push_back(std::move(moved));
        }
        if (!changed)
            continue;
        UnindexEntry(Shared(), entry);
        if (!(folder == entry->m_Listing->m_Path))
            Writable(*entry).m_Path = std::move(folder);
        entry->m_ParentLinks = std::move(links);
        IndexEntry(Shared(), entry);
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
        date =
            Format("%4d-%02d-%02d %s", entry.m_Date.m_nYear, entry.m_Date.m_nMonth, entry.m_Date.m_nDay, time.c_str());
    }
    return Format("%s %s%s %10" PRId64 " %16s", columns.c_str(), entry.m_bDir ? "D" : " ", entry.m_bUnsure ? "U" : " ",
                  entry.m_nSize, date.c_str()) +
           "  " + entry.m_Name;
}

// Lines written by the dump; each one is followed by CR LF.
std::vector<std::string> DumpLines(const std::list<CListingCacheEntry>& entries)
{
    std::vector<std::string> lines{"Morovanta Directory Cache Dump\r\n",
                                   Format("Dumping %d cached directories\r\n", static_cast<int>(entries.size()))};
    int number = 0;
    for (const CListingCacheEntry& entry : entries) {
        const CDirectoryListing& listing = *entry.m_Listing;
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
