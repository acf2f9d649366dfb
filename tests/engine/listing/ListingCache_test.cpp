/*
 * Runs the directory listing cache through stores, lookups, removals, renames and dumps, and
 * checks what is still answered afterwards. Small helpers build servers, entries and listings; the
 * clock and the two options are read from atomics, so a test ages an entry by adding seconds
 * instead of waiting. All handles work on one shared store, which lives as long as some handle
 * does. The fixture's handle therefore keeps the data of one test together, and the threads of the
 * locking test see each other's changes through handles of their own.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/EngineTypes.h"
#include "engine/listing/ListingCache.h"
#include "SettingsFixture.h"
#include "core/OptionTable.h"
#include "core/SettingsStore.h"

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using platform::CTime;

namespace {

// Kept at namespace level because the hooks installed in SetUp capture nothing. They are atomic so
// that cache calls on several threads can run the hooks.
std::atomic<std::time_t> g_Now{1'000'000'000};
std::atomic<int> g_UseCache{1};
std::atomic<int> g_MaxAge{1800};

// The user is a parameter because it belongs to the cache key: a folder stored for "anonymous" is
// not found for "ftp" on the same host. The type 0x1000 shows up in the dump as 4096.
CServerInfo Server(const std::string& host, const std::string& user = "anonymous")
{
    CServerInfo server;
    server.m_Host = host;
    server.m_nPort = 21;
    server.m_User = user;
    server.m_nServerType = 0x1000;
    return server;
}

// The defaults describe a file with a known size that is not unsure, which is what
// PassesUnsureTest accepts. Callers usually pass -1 as the size of a folder.
CDirectoryEntry Item(const std::string& name, bool dir = false, std::int64_t size = 100)
{
    CDirectoryEntry entry;
    entry.m_Name = name;
    entry.m_LowerName = name;
    entry.m_bDir = dir;
    entry.m_nSize = size;
    entry.m_bUnsure = false;
    return entry;
}

// With no items given, the result is an empty folder. That is still a listing the cache stores and
// finds, so tests about links or age can leave the items out.
CDirectoryListing Listing(const CServerInfo& server, const std::string& path, std::vector<CDirectoryEntry> items = {})
{
    CDirectoryListing listing;
    listing.m_Server = server;
    listing.m_Path = CRemotePath(path);
    listing.SetEntries(std::move(items));
    return listing;
}

// Keeps the order of the listing, so comparing the result checks the order of the entries as well
// as their names.
std::vector<std::string> Names(const CDirectoryListing& listing)
{
    std::vector<std::string> names;
    for (int i = 0; i < listing.m_nCount; ++i)
        names.push_back(listing.m_pEntries[i].m_Name);
    return names;
}

// Binary mode keeps the "\r\n" line ends of the dump as written; text mode would turn them into
// "\n" on Windows and the exact comparisons would fail. A file that cannot be opened gives an
// empty string.
std::string ReadFile(const std::string& name)
{
    std::ifstream in(name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every test owns the cache through its own handle, with a clock it can move and the
// two cache settings it can change; the store empties when the handle goes.
class ListingCacheTest : public testing::Test {
protected:
    // The atomics outlive a single test, so each one is put back to its start value here. The
    // handle m_Cache is a member and already exists when this runs.
    void SetUp() override
    {
        g_Now = 1'000'000'000;
        g_UseCache = 1;
        g_MaxAge = 1800;
        CListingCache::SetClock([] { return CTime(g_Now.load()); });
        CListingCache::SetOptionsReader([] { return CListingCache::Options{g_UseCache.load(), g_MaxAge.load()}; });
    }
    // The hooks belong to the class and not to the handle, so they would stay in force for later
    // tests that do not use this fixture. With no options reader set, the cache goes back to the
    // settings store.
    void TearDown() override
    {
        CListingCache::SetClock(nullptr);
        CListingCache::SetOptionsReader(nullptr);
    }

    // Forced by default, so a miss cannot come from the cache being switched off. Forcing does not
    // skip the age check, which is why the expiry tests can use this too.
    bool Cached(const CServerInfo& server, const std::string& path, bool force = true)
    {
        CDirectoryListing listing;
        return m_Cache.Lookup(CRemotePath(path), server, listing, force);
    }
    // A miss is reported with the path but does not stop the test; the caller then compares the
    // names of a listing that was not filled.
    std::vector<std::string> CachedNames(const CServerInfo& server, const std::string& path)
    {
        CDirectoryListing listing;
        EXPECT_TRUE(m_Cache.Lookup(CRemotePath(path), server, listing, true)) << path;
        return Names(listing);
    }
    // Writes the dump to a file and reads it back, so the tests see the bytes that reach the disk.
    // The environment variable must be set before the tests run, because a std::string cannot be
    // built from a null pointer.
    std::string DumpText()
    {
        // Each test process has its own configuration folder; the shared temporary folder
        // would let parallel test processes overwrite each other's dump.
        const std::string file = std::string(std::getenv("MOROVANTA_CONFIG_DIR")) + "/Directory Cache Dump.txt";
        EXPECT_TRUE(m_Cache.Dump(file));
        return ReadFile(file);
    }

    const CServerInfo m_A = Server("a.example");
    const CServerInfo m_B = Server("b.example");
    CListingCache m_Cache;
};

} // namespace

TEST_F(ListingCacheTest, LookupsHitOnlyTheirOwnServerAndPath)
{
    m_Cache.Store(Listing(m_A, "/pub/", {Item("fromA")}));
    m_Cache.Store(Listing(m_B, "/pub/", {Item("fromB")}));
    m_Cache.Store(Listing(m_A, "/pub/sub/", {Item("deeper")}));

    // Each expected miss differs from a stored key in one respect: the server, the letter case of
    // the path, a parent that was never stored, or the user. An empty list can stand for a miss
    // because each listing stored above has an item.
    struct Case {
        CServerInfo server;
        const char* path;
        std::vector<std::string> expected; // empty: a miss
    } cases[] = {
        {m_A, "/pub/", {"fromA"}},
        {m_B, "/pub/", {"fromB"}},
        {m_A, "/pub/sub/", {"deeper"}},
        {m_B, "/pub/sub/", {}},
        {m_A, "/PUB/", {}},
        {m_A, "/", {}},
        {Server("a.example", "ftp"), "/pub/", {}},
    };
    for (const Case& c : cases) {
        CDirectoryListing listing;
        const bool hit = m_Cache.Lookup(CRemotePath(c.path), c.server, listing);
        EXPECT_EQ(hit, !c.expected.empty()) << c.server.m_Host << " " << c.path;
        if (hit) {
            EXPECT_EQ(Names(listing), c.expected);
            EXPECT_EQ(listing.m_bCached, 1);
        }
    }
}

TEST_F(ListingCacheTest, StoringAFolderAgainReplacesItsListingAndRenewsItsTime)
{
    m_Cache.Store(Listing(m_A, "/pub/", {Item("first")}));
    g_Now += 1000;
    m_Cache.Store(Listing(m_A, "/pub/", {Item("second")}));
    EXPECT_EQ(CachedNames(m_A, "/pub/"), std::vector<std::string>{"second"});
    // A count of 1 proves that the second store replaced the first entry; a hit alone could also
    // come from a newer entry lying in front of an old one.
    EXPECT_NE(DumpText().find("Dumping 1 cached directories"), std::string::npos);

    // The clock is now 2800 seconds past the first store and 1800 past the second. The hit needs
    // both the renewed time and a limit that includes its last second.
    g_Now += 1800; // valid for 1800 seconds from the second store
    EXPECT_TRUE(Cached(m_A, "/pub/"));

    // Patching keeps the time and never adds a folder that is not cached.
    m_Cache.Store(Listing(m_A, "/pub/", {Item("patched")}), true);
    m_Cache.Store(Listing(m_A, "/incoming/", {Item("new")}), true);
    EXPECT_EQ(CachedNames(m_A, "/pub/"), std::vector<std::string>{"patched"});
    EXPECT_FALSE(Cached(m_A, "/incoming/"));
    // The entry is now 1801 seconds old counted from the second store. Had the patch renewed the
    // time, its age would be 1 and the lookup would still hit.
    g_Now += 1;
    EXPECT_FALSE(Cached(m_A, "/pub/"));
}

TEST_F(ListingCacheTest, AnEntryExpiresOneSecondAfterItsMaximumAgeAndIsDropped)
{
    g_MaxAge = 60;
    m_Cache.StoreWithParent(Listing(m_A, "/pub/incoming/"), CRemotePath("/pub/"), "incoming");
    m_Cache.Store(Listing(m_A, "/pub/"));
    // An age of 60 equals the maximum and still counts as valid; the step to 61 below is the first
    // that expires.
    g_Now += 60;
    EXPECT_TRUE(Cached(m_A, "/pub/"));
    CDirectoryListing listing;
    EXPECT_TRUE(m_Cache.LookupSubdir(CRemotePath("/pub/"), "incoming", m_A, listing));

    g_Now += 1;
    EXPECT_FALSE(m_Cache.LookupSubdir(CRemotePath("/pub/"), "incoming", m_A, listing));
    EXPECT_FALSE(Cached(m_A, "/pub/"));
    // Both were dropped on the spot, not merely refused.
    g_MaxAge = 1'000'000;
    // At an age of 61 seconds an entry left in the store would be valid again under the raised
    // limit, so a miss here means it is gone.
    EXPECT_FALSE(Cached(m_A, "/pub/"));
    EXPECT_FALSE(Cached(m_A, "/pub/incoming/"));
}

TEST_F(ListingCacheTest, ASwitchedOffCacheAnswersOnlyForcedLookups)
{
    m_Cache.StoreWithParent(Listing(m_A, "/pub/incoming/", {Item("x")}), CRemotePath("/pub/"), "incoming");
    m_Cache.Store(Listing(m_A, "/pub/", {Item("incoming", true, -1)}));
    // The switch affects answers and not contents: what was stored before stays in place, as the
    // forced lookups below show.
    g_UseCache = 0;
    CDirectoryListing listing;
    EXPECT_FALSE(m_Cache.Lookup(CRemotePath("/pub/"), m_A, listing, false));
    EXPECT_TRUE(m_Cache.Lookup(CRemotePath("/pub/"), m_A, listing, true));
    EXPECT_FALSE(m_Cache.LookupSubdir(CRemotePath("/pub/"), "incoming", m_A, listing, false));
    EXPECT_TRUE(m_Cache.LookupSubdir(CRemotePath("/pub/"), "incoming", m_A, listing, true));
    // The parent step always asks the cache unforced.
    EXPECT_FALSE(m_Cache.LookupSubdir(CRemotePath("/pub/incoming/"), "..", m_A, listing, true));
}

TEST_F(ListingCacheTest, ParentLinksAnswerSubfolderAndParentRequests)
{
    const CDirectoryListing incoming = Listing(m_A, "/pub/incoming/", {Item("upload.bin")});
    m_Cache.StoreWithParent(incoming, CRemotePath("/pub/"), "incoming");
    // Storing the same folder with the same parent and name again must not add a second link. The
    // dump at the end of the test checks this.
    m_Cache.StoreWithParent(incoming, CRemotePath("/pub/"), "incoming");
    m_Cache.StoreWithParent(incoming, CRemotePath("/mirror/"), "in");

    CDirectoryListing listing;
    EXPECT_TRUE(m_Cache.LookupSubdir(CRemotePath("/pub/"), "incoming", m_A, listing));
    EXPECT_EQ(Names(listing), std::vector<std::string>{"upload.bin"});
    EXPECT_EQ(listing.m_bCached, 1);
    EXPECT_TRUE(m_Cache.LookupSubdir(CRemotePath("/mirror/"), "in", m_A, listing));
    // Link names are matched with their letter case, so "Incoming" does not find "incoming".
    EXPECT_FALSE(m_Cache.LookupSubdir(CRemotePath("/pub/"), "Incoming", m_A, listing));
    EXPECT_FALSE(m_Cache.LookupSubdir(CRemotePath("/pub/"), "incoming", m_B, listing));

    // ".." follows the newest link that is not itself a ".." link; the folder it names
    // must be cached.
    EXPECT_FALSE(m_Cache.LookupSubdir(CRemotePath("/pub/incoming/"), "..", m_A, listing));
    m_Cache.Store(Listing(m_A, "/mirror/", {Item("in", true, -1)}));
    // This gives /pub/ a ".." link from /pub/incoming/, which must not decide the answer. Going up
    // from /pub/incoming/ still leads to /mirror/, the parent in its newest ordinary link,
    // although /pub/ is cached too and is the parent by path.
    m_Cache.StoreWithParent(Listing(m_A, "/pub/", {Item("incoming", true, -1)}), CRemotePath("/pub/incoming/"), "..");
    EXPECT_TRUE(m_Cache.LookupSubdir(CRemotePath("/pub/incoming/"), "..", m_A, listing));
    EXPECT_EQ(listing.m_Path, CRemotePath("/mirror/"));

    // Links are written newest first. The match runs from "Parents:" to "Server:", so it also
    // proves there are exactly two links although three stores were made.
    const std::string dump = DumpText();
    EXPECT_NE(dump.find("Parents:\r\n  in - /mirror/\r\n  incoming - /pub/\r\nServer:"), std::string::npos) << dump;
}

TEST_F(ListingCacheTest, RemovingAFolderDropsWhatWasReachedFromItAndPatchesTheListingsShowingIt)
{
    g_MaxAge = 100;
    m_Cache.Store(Listing(m_A, "/pub/", {Item("a", true, -1), Item("keep")}));
    m_Cache.Store(Listing(m_A, "/links/", {Item("alias", true, -1), Item("other", true, -1)}));
    g_Now += 50;
    // The folder /pub/a/ gets two links, as "a" from /pub/ and as "alias" from /links/. Removing
    // it has to take out both names, and the second cannot be worked out from its path. The chain
    // through b to c checks that removal goes on from each dropped folder to those entered from
    // it.
    m_Cache.StoreWithParent(Listing(m_A, "/pub/a/", {Item("b", true, -1)}), CRemotePath("/pub/"), "a");
    m_Cache.StoreWithParent(Listing(m_A, "/pub/a/", {Item("b", true, -1)}), CRemotePath("/links/"), "alias");
    m_Cache.StoreWithParent(Listing(m_A, "/pub/a/b/", {Item("c", true, -1)}), CRemotePath("/pub/a/"), "b");
    m_Cache.StoreWithParent(Listing(m_A, "/pub/a/b/c/"), CRemotePath("/pub/a/b/"), "c");
    m_Cache.StoreWithParent(Listing(m_A, "/elsewhere/"), CRemotePath("/links/"), "other");

    m_Cache.RemoveDir(CRemotePath("/pub/a/"), m_A);

    EXPECT_FALSE(Cached(m_A, "/pub/a/"));
    EXPECT_FALSE(Cached(m_A, "/pub/a/b/"));
    EXPECT_FALSE(Cached(m_A, "/pub/a/b/c/"));
    // Shares the parent /links/ with the removed folder but was not entered from it, so it stays.
    EXPECT_TRUE(Cached(m_A, "/elsewhere/"));
    EXPECT_EQ(CachedNames(m_A, "/pub/"), std::vector<std::string>{"keep"});
    EXPECT_EQ(CachedNames(m_A, "/links/"), std::vector<std::string>{"other"});

    // The patched listings kept their age.
    g_Now += 51;
    // Both listings were stored 101 seconds ago and patched 51 seconds ago. With a limit of 100
    // they expire only if the patch left their time alone.
    EXPECT_FALSE(Cached(m_A, "/pub/"));
    EXPECT_FALSE(Cached(m_A, "/links/"));
}

TEST_F(ListingCacheTest, RemovingAFolderLeavesTheFoldersOfOtherServers)
{
    m_Cache.StoreWithParent(Listing(m_A, "/pub/a/"), CRemotePath("/pub/"), "a");
    m_Cache.StoreWithParent(Listing(m_B, "/pub/a/", {Item("b", true, -1)}), CRemotePath("/pub/"), "a");
    // The folders on the second server have the same paths and links as a chain on the first could
    // have. A removal that compared paths without the server would drop them as well.
    m_Cache.StoreWithParent(Listing(m_B, "/pub/a/b/", {Item("kept")}), CRemotePath("/pub/a/"), "b");

    m_Cache.RemoveDir(CRemotePath("/pub/a/"), m_A);

    EXPECT_FALSE(Cached(m_A, "/pub/a/"));
    CDirectoryListing listing;
    EXPECT_TRUE(m_Cache.LookupSubdir(CRemotePath("/pub/"), "a", m_B, listing));
    EXPECT_TRUE(m_Cache.LookupSubdir(CRemotePath("/pub/a/"), "b", m_B, listing));
    EXPECT_EQ(Names(listing), std::vector<std::string>{"kept"});
}

TEST_F(ListingCacheTest, RemovingAFolderKeepsTheParentItWasLeftByDotDot)
{
    m_Cache.Store(Listing(m_A, "/", {Item("pub", true, -1)}));
    m_Cache.StoreWithParent(Listing(m_A, "/pub/a/"), CRemotePath("/pub/"), "a");
    // The user went up from /pub/a/ to /pub/.
    m_Cache.StoreWithParent(Listing(m_A, "/pub/", {Item("a", true, -1), Item("f")}), CRemotePath("/pub/a/"), "..");

    // By its link /pub/ was entered from /pub/a/, just as a subfolder would be. Only the name ".."
    // tells the two apart; without that exception, removing a folder the user has just left would
    // drop its parent too.
    m_Cache.RemoveDir(CRemotePath("/pub/a/"), m_A);

    EXPECT_FALSE(Cached(m_A, "/pub/a/"));
    EXPECT_EQ(CachedNames(m_A, "/pub/"), std::vector<std::string>{"f"});
    EXPECT_EQ(CachedNames(m_A, "/"), std::vector<std::string>{"pub"});
    EXPECT_EQ(DumpText().find("Parents:"), std::string::npos); // the stale ".." link went
}

// The folders entered from a removed one are found through the links as they stand
// after renames and repeated stores, however many folders share the parent.
TEST_F(ListingCacheTest, RemovingAFolderFollowsLinksMovedByARename)
{
    m_Cache.Store(Listing(m_A, "/pub/"));
    // Fifty siblings share the parent /pub/ with the folder under test. Removing that one folder
    // must pick out its own links and leave theirs.
    for (int i = 0; i < 50; ++i)
        m_Cache.StoreWithParent(Listing(m_A, "/pub/other" + std::to_string(i) + "/"), CRemotePath("/pub/"),
                                "other" + std::to_string(i));
    m_Cache.StoreWithParent(Listing(m_A, "/pub/a/", {Item("b", true, -1)}), CRemotePath("/pub/"), "a");
    m_Cache.StoreWithParent(Listing(m_A, "/pub/a/b/"), CRemotePath("/pub/a/"), "b");
    // A second link from the same parent to the same folder. Both start at /pub/a/, so the rename
    // has to move both to /pub/c/.
    m_Cache.StoreWithParent(Listing(m_A, "/pub/a/b/"), CRemotePath("/pub/a/"), "alias");
    m_Cache.Rename(CRemotePath("/pub/"), "a", "c", m_A);

    m_Cache.RemoveDir(CRemotePath("/pub/c/"), m_A);

    EXPECT_FALSE(Cached(m_A, "/pub/c/"));
    EXPECT_FALSE(Cached(m_A, "/pub/c/b/"));
    EXPECT_TRUE(Cached(m_A, "/pub/other0/"));
    EXPECT_TRUE(Cached(m_A, "/pub/other49/"));
    // The siblings' links from /pub/ stay usable.
    m_Cache.RemoveDir(CRemotePath("/pub/"), m_A);
    EXPECT_FALSE(Cached(m_A, "/pub/other0/"));
    EXPECT_FALSE(Cached(m_A, "/pub/other49/"));
}

TEST_F(ListingCacheTest, RenamingMovesTheFolderItsSubfoldersAndTheLinksNamingIt)
{
    m_Cache.StoreWithParent(Listing(m_A, "/pub/a/", {Item("x", true, -1)}), CRemotePath("/pub/"), "a");
    // /pub/a/x/ itself is not cached, so no chain of links leads from /pub/a/ down to this folder.
    // It has to be found by its path: /pub/a/x/y/ becomes /pub/c/x/y/, and its link moves from
    // /pub/a/x/ to /pub/c/x/.
    m_Cache.StoreWithParent(Listing(m_A, "/pub/a/x/y/", {Item("deep")}), CRemotePath("/pub/a/x/"), "y");
    // The text "/pub/a" also begins this path, but the folder does not lie below /pub/a/. Paths
    // must be compared by whole parts, or it would become /pub/cb/.
    m_Cache.Store(Listing(m_A, "/pub/ab/", {Item("sibling")}));
    m_Cache.StoreWithParent(Listing(m_B, "/pub/a/", {Item("onB")}), CRemotePath("/pub/"), "a");

    m_Cache.Rename(CRemotePath("/pub/"), "a", "c", m_A);

    EXPECT_FALSE(Cached(m_A, "/pub/a/"));
    EXPECT_EQ(CachedNames(m_A, "/pub/c/"), std::vector<std::string>{"x"});
    EXPECT_EQ(CachedNames(m_A, "/pub/c/x/y/"), std::vector<std::string>{"deep"});
    EXPECT_EQ(CachedNames(m_A, "/pub/ab/"), std::vector<std::string>{"sibling"});
    EXPECT_EQ(CachedNames(m_B, "/pub/a/"), std::vector<std::string>{"onB"});

    CDirectoryListing listing;
    EXPECT_TRUE(m_Cache.LookupSubdir(CRemotePath("/pub/"), "c", m_A, listing));
    EXPECT_EQ(listing.m_Path, CRemotePath("/pub/c/"));
    EXPECT_FALSE(m_Cache.LookupSubdir(CRemotePath("/pub/"), "a", m_A, listing));
    EXPECT_TRUE(m_Cache.LookupSubdir(CRemotePath("/pub/c/x/"), "y", m_A, listing));
    EXPECT_TRUE(m_Cache.LookupSubdir(CRemotePath("/pub/"), "a", m_B, listing));
}

// Links are moved on every folder that holds them, also on folders that lie outside the
// renamed one (reached through symbolic links): a ".." link from below it, a link from a
// sub-folder, and a link by the old name. The same links on another server and on
// unrelated folders stay as they were, and the list order does not change.
TEST_F(ListingCacheTest, RenamingMovesTheLinksOfFoldersOutsideTheRenamedOne)
{
    // Gives the other server many links from a path that the rename touches on the first server;
    // none of them may change.
    for (int i = 0; i < 20; ++i)
        m_Cache.StoreWithParent(Listing(m_B, "/pub/a/x/n" + std::to_string(i) + "/"), CRemotePath("/pub/a/x/"),
                                "n" + std::to_string(i));
    m_Cache.StoreWithParent(Listing(m_A, "/pub/", {Item("a", true, -1)}), CRemotePath("/pub/a/"), "..");
    // Stored under its real path but entered as "a" from /pub/. The rename leaves this path alone
    // and changes the name in the link, so "c" from /pub/ must lead here afterwards.
    m_Cache.StoreWithParent(Listing(m_A, "/real/", {Item("target")}), CRemotePath("/pub/"), "a");
    m_Cache.StoreWithParent(Listing(m_A, "/pub/a/x/", {Item("y")}), CRemotePath("/pub/a/"), "x");
    m_Cache.StoreWithParent(Listing(m_A, "/elsewhere/", {Item("far")}), CRemotePath("/pub/a/x/"), "jump");
    // A second link for the same folder, put in front of the first. It starts at /pub/ab/, which
    // merely looks like /pub/a/, so the rename has to move one link of this entry and keep the
    // other.
    m_Cache.StoreWithParent(Listing(m_A, "/elsewhere/"), CRemotePath("/pub/ab/"), "jump");
    m_Cache.StoreWithParent(Listing(m_B, "/elsewhere/", {Item("onB")}), CRemotePath("/pub/a/x/"), "jump");
    const std::string before = DumpText();

    m_Cache.Rename(CRemotePath("/pub/"), "a", "c", m_A);

    CDirectoryListing listing;
    ASSERT_TRUE(m_Cache.LookupSubdir(CRemotePath("/pub/"), "c", m_A, listing));
    EXPECT_EQ(listing.m_Path, CRemotePath("/real/"));
    EXPECT_FALSE(m_Cache.LookupSubdir(CRemotePath("/pub/"), "a", m_A, listing));
    ASSERT_TRUE(m_Cache.LookupSubdir(CRemotePath("/pub/c/x/"), "jump", m_A, listing));
    EXPECT_EQ(listing.m_Path, CRemotePath("/elsewhere/"));
    EXPECT_TRUE(m_Cache.LookupSubdir(CRemotePath("/pub/ab/"), "jump", m_A, listing));
    EXPECT_TRUE(m_Cache.LookupSubdir(CRemotePath("/pub/a/x/"), "jump", m_B, listing));
    EXPECT_TRUE(m_Cache.LookupSubdir(CRemotePath("/pub/a/x/"), "n19", m_B, listing));

    // The whole picture, entry by entry in list order: only the renamed links differ.
    std::string expected = before;
    // Each pattern is replaced at its first match alone, so it must fit the intended entry and no
    // earlier one. The last pattern reaches as far as "anonymous@a" because /elsewhere/ is cached
    // for both servers. Entry numbers are part of the text, so a changed list order would fail the
    // comparison as well.
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"Path: /pub/a/x/\r\nParents:\r\n  x - /pub/a/", "Path: /pub/c/x/\r\nParents:\r\n  x - /pub/c/"},
             {"  a - /pub/\r\n", "  c - /pub/\r\n"},
             {"  .. - /pub/a/\r\n", "  .. - /pub/c/\r\n"},
             {"Path: /elsewhere/\r\nParents:\r\n  jump - /pub/ab/\r\n  jump - /pub/a/x/\r\nServer: anonymous@a",
              "Path: /elsewhere/\r\nParents:\r\n  jump - /pub/ab/\r\n  jump - /pub/c/x/\r\nServer: anonymous@a"}}) {
        const std::size_t at = expected.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        expected.replace(at, from.size(), to);
    }
    EXPECT_EQ(DumpText(), expected);

    // The moved links still lead the removal of a folder to what was entered from it.
    m_Cache.RemoveDir(CRemotePath("/pub/c/x/"), m_A);
    // The link from the removed folder is enough to drop /elsewhere/, even though /pub/ab/ links
    // to it too.
    EXPECT_FALSE(Cached(m_A, "/elsewhere/"));
    EXPECT_TRUE(Cached(m_B, "/elsewhere/"));
    EXPECT_TRUE(Cached(m_B, "/pub/a/x/n0/"));
}

TEST_F(ListingCacheTest, ASharedListingStaysAsHandedOutWhileTheCacheChanges)
{
    m_Cache.StoreWithParent(Listing(m_A, "/pub/a/", {Item("one"), Item("sub", true)}), CRemotePath("/pub/"), "a");
    m_Cache.Store(Listing(m_A, "/pub/a/sub/", {Item("deep")}));
    // The caller keeps this listing without holding a lock, so the cache may not edit it in place.
    // A change has to go into a separate listing that takes its place in the store.
    const std::shared_ptr<const CDirectoryListing> held = m_Cache.LookupShared(CRemotePath("/pub/a/"), m_A);
    ASSERT_TRUE(held);
    EXPECT_EQ(held->m_bCached, 1);
    EXPECT_EQ(m_Cache.LookupShared(CRemotePath("/pub/a/"), m_A), held) << "a hit hands out the same listing";

    // A new store, a patch and a rename each leave the held listing alone.
    m_Cache.Store(Listing(m_A, "/pub/a/", {Item("one"), Item("two"), Item("sub", true)}));
    // Taken after the new store but before the removal and the rename. It must go on showing
    // "sub", while the cache's own listing loses that item and moves to /pub/b/.
    const auto stored = m_Cache.LookupShared(CRemotePath("/pub/a/"), m_A);
    m_Cache.RemoveDir(CRemotePath("/pub/a/sub/"), m_A);
    m_Cache.Rename(CRemotePath("/pub/"), "a", "b", m_A);
    EXPECT_EQ(Names(*held), (std::vector<std::string>{"one", "sub"}));
    EXPECT_EQ(held->m_Path, CRemotePath("/pub/a/"));
    EXPECT_EQ(Names(*stored), (std::vector<std::string>{"one", "two", "sub"}));
    EXPECT_EQ(CachedNames(m_A, "/pub/b/"), (std::vector<std::string>{"one", "two"}));
    EXPECT_FALSE(m_Cache.LookupShared(CRemotePath("/pub/a/"), m_A));

    // Off, expired: nothing, as with a copying look-up.
    g_UseCache = 0;
    EXPECT_FALSE(m_Cache.LookupShared(CRemotePath("/pub/b/"), m_A));
    EXPECT_TRUE(m_Cache.LookupShared(CRemotePath("/pub/b/"), m_A, true));
    // Forcing gets past the switch but not past the age: at 1801 seconds the forced lookup misses
    // as well.
    g_Now += 1801;
    EXPECT_FALSE(m_Cache.LookupShared(CRemotePath("/pub/b/"), m_A, true));
}

// A rename onto a folder that is cached already leaves two entries with one key; the
// one nearer the front answers, as in a search from the front.
TEST_F(ListingCacheTest, ARenameOntoACachedFolderAnswersWithTheNewerEntry)
{
    m_Cache.StoreWithParent(Listing(m_A, "/pub/a/", {Item("wasA")}), CRemotePath("/pub/"), "a");
    m_Cache.StoreWithParent(Listing(m_A, "/pub/c/", {Item("wasC")}), CRemotePath("/pub/"), "c");
    // The entry for /pub/a/ takes the key /pub/c/ but keeps its place in the list, behind the
    // entry stored after it. Both then also carry the link "c" from /pub/, so the lookup by name
    // has to make the same choice.
    m_Cache.Rename(CRemotePath("/pub/"), "a", "c", m_A);
    EXPECT_EQ(CachedNames(m_A, "/pub/c/"), std::vector<std::string>{"wasC"});
    CDirectoryListing listing;
    ASSERT_TRUE(m_Cache.LookupSubdir(CRemotePath("/pub/"), "c", m_A, listing));
    EXPECT_EQ(Names(listing), std::vector<std::string>{"wasC"});
    // Removal takes the entry that answers and not every entry with that key, so the older one
    // comes to light.
    m_Cache.RemoveDir(CRemotePath("/pub/c/"), m_A);
    EXPECT_EQ(CachedNames(m_A, "/pub/c/"), std::vector<std::string>{"wasA"});
}

TEST_F(ListingCacheTest, DumpWritesEveryFolderWithItsLinksServerAndItems)
{
    // The heading and the count are written even when nothing is cached.
    EXPECT_EQ(DumpText(), "Morovanta Directory Cache Dump\r\n\r\nDumping 0 cached directories\r\n\r\n");

    CDirectoryEntry file = Item("readme.txt", false, 1234);
    file.m_Permissions = "-rw-r--r--";
    file.m_OwnerGroup = "ftp ftp";
    file.m_Date.m_bHasDate = true;
    file.m_Date.m_bHasTime = true;
    file.m_Date.m_nYear = 2024;
    file.m_Date.m_nMonth = 3;
    file.m_Date.m_nDay = 7;
    file.m_Date.m_nHour = 9;
    file.m_Date.m_nMinute = 5;
    CDirectoryEntry folder = Item("incoming", true, -1);
    // An unsure folder is marked "DU" in the dump, a plain one "D". This one has a date but no
    // time, so the time column stays blank.
    folder.m_bUnsure = true;
    folder.m_Date.m_bHasDate = true;
    folder.m_Date.m_nYear = 2023;
    folder.m_Date.m_nMonth = 12;
    folder.m_Date.m_nDay = 31;
    CServerInfo server = Server("ftp.example", "joe");
    server.m_nPort = 2121;
    m_Cache.Store(Listing(server, "/", {Item("pub", true, -1)}));
    m_Cache.StoreWithParent(Listing(server, "/pub/", {file, folder}), CRemotePath("/"), "pub");

    // Entries come newest first, so /pub/ precedes the root that was stored before it. The root
    // has no links and therefore no "Parents:" line. Numbers in dates are padded, so month 3, day
    // 7, 9:05 is written as 2024-03-07 09:05.
    EXPECT_EQ(DumpText(), "Morovanta Directory Cache Dump\r\n"
                          "\r\n"
                          "Dumping 2 cached directories\r\n"
                          "\r\n"
                          "Entry 1:\r\n"
                          "Path: /pub/\r\n"
                          "Parents:\r\n"
                          "  pub - /\r\n"
                          "Server: joe@ftp.example:2121, type: 4096\r\n"
                          "Directory contains 2 items:\r\n"
                          "  -rw-r--r-- ftp ftp               1234 2024-03-07 09:05  readme.txt\r\n"
                          "                          DU         -1      2023-12-31   incoming\r\n"
                          "\r\n"
                          "Entry 2:\r\n"
                          "Path: /\r\n"
                          "Server: joe@ftp.example:2121, type: 4096\r\n"
                          "Directory contains 1 items:\r\n"
                          "                          D          -1                   pub\r\n"
                          "\r\n");
}

TEST_F(ListingCacheTest, DumpToAFileThatCannotBeCreatedFails)
{
    // Dumping does not create the missing folder. The free function has to report the failure in
    // the same way as the handle.
    EXPECT_FALSE(m_Cache.Dump(testing::TempDir() + "no-such-folder/Directory Cache Dump.txt"));
    EXPECT_FALSE(DumpDirectoryCache(testing::TempDir() + "no-such-folder/x.txt"));
}

TEST_F(ListingCacheTest, HeldLockMakesReadChangeStoreAtomicAcrossThreads)
{
    m_Cache.Store(Listing(m_A, "/counter/", {Item("n", false, 0)}));
    constexpr int kThreads = 8;
    constexpr int kRounds = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread opens its own handle, so the lock has to guard the shared store and not just
        // one handle. The fixture's handle stays open throughout and keeps the store from being
        // emptied when threads finish.
        threads.emplace_back([this, t] {
            CListingCache cache;
            const std::string own = "/t" + std::to_string(t) + "/";
            for (int round = 0; round < kRounds; ++round) {
                {
                    // Without the lock two threads could both read 5 and both store 6, losing one
                    // count. Lookup and Store are called while this thread holds it, so the lock
                    // must let its owner in again. The inner block releases it before the other
                    // calls.
                    CListingCache::ScopedLock lock(cache);
                    CDirectoryListing listing;
                    if (cache.Lookup(CRemotePath("/counter/"), m_A, listing)) {
                        ++listing.m_pEntries[0].m_nSize;
                        cache.Store(listing, true);
                    }
                }
                // Unlocked traffic on folders of its own and on a shared one beside it.
                cache.StoreWithParent(Listing(m_A, own + "sub/"), CRemotePath(own), "sub");
                cache.Rename(CRemotePath(own), "sub", "moved", m_A);
                cache.RemoveDir(CRemotePath(own + "moved/"), m_A);
                cache.Store(Listing(m_B, "/shared/", {Item(std::to_string(round))}));
                CDirectoryListing shared;
                // The result is ignored: the call is here to read while other threads store the
                // same folder.
                cache.LookupSubdir(CRemotePath("/shared/"), "..", m_B, shared);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    CDirectoryListing counter;
    ASSERT_TRUE(m_Cache.Lookup(CRemotePath("/counter/"), m_A, counter));
    // 8 threads with 300 rounds each give 2400. A lost update, or a lookup that missed and skipped
    // its increment, leaves the number lower.
    EXPECT_EQ(counter.m_pEntries[0].m_nSize, kThreads * kRounds);
    // Each round renames "sub" to "moved" and then removes it, so nothing may be left under that
    // name.
    EXPECT_FALSE(Cached(m_A, "/t0/moved/"));
    EXPECT_TRUE(Cached(m_B, "/shared/"));
}

TEST(ListingCacheHandles, TheLastHandleGoingAwayEmptiesTheCache)
{
    const CServerInfo server = Server("a.example");
    {
        CListingCache first;
        {
            // Closing this second handle must not empty the store, since the first is still open.
            // The test relies on no other handle being open, or the store would outlive both.
            CListingCache second;
            second.Store(Listing(server, "/pub/"));
        }
        CDirectoryListing listing;
        EXPECT_TRUE(first.Lookup(CRemotePath("/pub/"), server, listing));
    }
    // The lookup below is forced, so the miss cannot be put down to a switched-off cache.
    CListingCache fresh;
    CDirectoryListing listing;
    EXPECT_FALSE(fresh.Lookup(CRemotePath("/pub/"), server, listing, true));
}

TEST(ListingCacheUnsureTest, RefusesUnsureEntriesAndFilesWithoutSize)
{
    CDirectoryEntry unsure = Item("u");
    unsure.m_bUnsure = true;
    struct Case {
        const char* what;
        std::vector<CDirectoryEntry> items;
        bool passes;
    } cases[] = {
        {"empty", {}, true},
        {"sized file and sizeless folder", {Item("f", false, 0), Item("d", true, -1)}, true},
        {"unsure entry", {Item("f"), unsure}, false},
        {"file without size", {Item("f", false, -1)}, false},
    };
    for (Case& c : cases)
        EXPECT_EQ(PassesUnsureTest(Listing(Server("a"), "/", c.items)), c.passes) << c.what;
}

// Without a reader of its own the cache follows the settings store at every lookup.
class ListingCacheSettingsTest : public testsupport::SettingsFixture {};

TEST_F(ListingCacheSettingsTest, LookupsFollowTheStoredCacheOptions)
{
    UseRegistryOnly();
    g_Now = 1'000'000'000;
    // Replaces the clock but not the options reader, so age can be controlled while the options
    // still come from the settings store.
    CListingCache::SetClock([] { return CTime(g_Now.load()); });
    CListingCache cache;
    const CServerInfo server = Server("a.example");
    cache.Store(Listing(server, "/pub/"));
    CDirectoryListing listing;

    // The handle and the stored listing stay the same through the test; each changed option has to
    // take effect at the very next lookup.
    CSettingsStore::SetValue(OPTION_USEDIRECTORYCACHE, 0);
    EXPECT_FALSE(cache.Lookup(CRemotePath("/pub/"), server, listing));
    CSettingsStore::SetValue(OPTION_USEDIRECTORYCACHE, 1);
    EXPECT_TRUE(cache.Lookup(CRemotePath("/pub/"), server, listing));

    CSettingsStore::SetValue(OPTION_MAXDIRCACHETIME, 30);
    g_Now += 31;
    // The listing is 31 seconds old against a limit of 30. It was stored before the limit was set,
    // so the limit is applied at lookup and not fixed at the time of storing.
    EXPECT_FALSE(cache.Lookup(CRemotePath("/pub/"), server, listing, true));
    // The hook would outlast this handle and leave later tests on the test clock. The checks above
    // use EXPECT, which does not return early, so a failed check still leads here.
    CListingCache::SetClock(nullptr);
}
