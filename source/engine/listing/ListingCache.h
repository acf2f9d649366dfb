#pragma once

#include "engine/listing/ListingCacheEntry.h"
#include "core/DirectoryListing.h"
#include "core/RemotePath.h"
#include "core/ServerInfo.h"
#include "platform/Time.h"

#include <list>
#include <memory>
#include <string>

// The process-wide listing cache.
//
// WHAT IT HOLDS: every folder listing that any engine has read, keyed by server and
// path, newest first; every search takes the first match from the front. Each cached
// folder also remembers how it was reached (from which folder, by which subfolder
// name, or ".." as the parent of a folder), so "subfolder X of P" and "the parent of
// P" can be answered without knowing the server's path syntax.
//
// HANDLES: a CListingCache object is a cheap handle on the one shared store. The store
// lives while any handle does; when the last handle goes away every entry is freed.
//
// LOCKING: one process-wide lock guards the store. A handle takes it once however
// deeply it nests (m_nLockCount), so a caller may hold it with Lock() across a lookup,
// a change and a store, and the operations may call each other. A handle belongs to
// one thread at a time.
//
// EXPIRY: an entry is valid for the configured number of seconds after it was stored.
// Nothing sweeps the store: an expired entry is dropped when a lookup meets it.
//
// SIZE: folders are found through hash indexes (server and path; server, parent and
// name), so a look-up or a store costs the same at any number of cached folders, and a
// hit hands out the shared listing (LookupShared) without copying its entries. A
// removal or a rename finds the folders it changes (entered from the folder, at or below
// it, linked from there) through indexes too, so its cost grows with what it changes.
class CListingCache {
public:
    CListingCache();
    virtual ~CListingCache();
    CListingCache(const CListingCache&) = delete;
    CListingCache& operator=(const CListingCache&) = delete;

    void Lock();
    void Unlock();

    // Holds the lock of one handle for as long as it lives, so that a lookup, a change and
    // a store made under it are one step for every other handle, and no return path can
    // leave the store locked.
    class ScopedLock {
    public:
        explicit ScopedLock(CListingCache& cache) : m_Cache(cache) { m_Cache.Lock(); }
        ~ScopedLock() { m_Cache.Unlock(); }
        ScopedLock(const ScopedLock&) = delete;
        ScopedLock& operator=(const ScopedLock&) = delete;

    private:
        CListingCache& m_Cache;
    };

    // Copies the cached listing of path on server into listing, marked as cached.
    // Without bForce nothing is answered while the cache is switched off.
    bool Lookup(const CRemotePath& path, const CServerInfo& server, CDirectoryListing& listing, bool bForce = false);
    // The same look-up without a copy: the cached listing itself (marked as cached), which
    // stays as it is while it is held; null when Lookup would answer false.
    std::shared_ptr<const CDirectoryListing> LookupShared(const CRemotePath& path, const CServerInfo& server,
                                                          bool bForce = false);
    // The listing of the folder reached from parent by subdir, or with ".." the listing
    // of the folder that parent was entered from.
    bool LookupSubdir(const CRemotePath& parent, const std::string& subdir, const CServerInfo& server,
                      CDirectoryListing& listing, bool bForce = false);

    // Stores a copy of listing. bKeepTime patches an entry without making it look
    // fresh, and never brings back one that is no longer cached.
    void Store(const CDirectoryListing& listing, bool bKeepTime = false);
    void StoreWithParent(const CDirectoryListing& listing, const CRemotePath& parent, const std::string& subdir,
                         bool bKeepTime = false);

    // The folder path on server was removed: drops it and every folder reached from it,
    // and takes it out of the cached listings that show it.
    void RemoveDir(const CRemotePath& path, const CServerInfo& server);
    // The item oldName in the folder path was renamed to newName: moves the cached
    // folder and everything below it, and the parent links that name it.
    void Rename(const CRemotePath& path, const std::string& oldName, const std::string& newName,
                const CServerInfo& server);

    // Writes the whole cache as text; false when the file cannot be created or written.
    bool Dump(const std::string& fileName);

    // The two settings the cache reads at every lookup, from the settings store unless
    // another reader is installed (tests install one they can change).
    struct Options {
        int useCache = 1;         // 0: lookups answer nothing unless forced
        int maxAgeSeconds = 1800; // how long a stored entry stays valid
    };
    using OptionsReader = Options (*)();
    static void SetOptionsReader(OptionsReader reader); // nullptr: the settings store again

    // The clock for store and expiry times; tests install one they can move.
    using Clock = platform::CTime (*)();
    static void SetClock(Clock clock); // nullptr restores the system clock

private:
    using EntryList = std::list<CListingCacheEntry>;
    static EntryList& Entries();
    EntryList::iterator FindEntry(const CServerInfo& server, const CRemotePath& path);
    EntryList::iterator FindByLink(const CServerInfo& server, const CRemotePath& parent, const std::string& subdir);
    // The entry of a fresh listing of path, or end() (an expired one is dropped).
    EntryList::iterator FindFresh(const CServerInfo& server, const CRemotePath& path, int maxAgeSeconds);
    void EraseEntry(EntryList::iterator entry);
    bool IsExpired(const CListingCacheEntry& entry, int maxAgeSeconds) const;
    void RemoveNamedItem(const CRemotePath& folder, const std::string& name, const CServerInfo& server);
    void StoreEntry(const CDirectoryListing& listing, const CRemotePath* parent, const std::string& subdir,
                    bool bKeepTime);

    int m_nLockCount = 0;
};

// The unsure test of LIST_NO_UNSURE: a cached listing fails it when an entry is unsure
// or is a file whose size is unknown.
bool PassesUnsureTest(const CDirectoryListing& listing);

// Writes the listing cache to the named file through a temporary handle.
bool DumpDirectoryCache(const std::string& fileName);
