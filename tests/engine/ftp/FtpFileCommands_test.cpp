// Delete, remove folder, make folder, rename and change permissions against the scripted
// peer: the commands sent, the REPLY_ bits reported, and the cached listings afterwards.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/EngineCommand.h"
#include "FtpEngineSession.h"
#include "engine/listing/ListingCache.h"
#include "ScriptedFtpPeer.h"
#include "core/DirectoryListing.h"
#include "core/OptionTable.h"
#include "core/SettingsStore.h"

using namespace testsupport;

namespace {

// One command the peer must receive and the line it answers with. The reply is written without its
// line end, which RunAgainstPeer adds.
struct Exchange {
    std::string command;
    std::string reply;
};

// What the peer records before a test's own commands. It has to match the script from LoggedOn in
// content and order, as the tests compare whole command lists.
const std::vector<std::string> kLogonCommands{"USER alice", "PASS secret", "SYST", "FEAT"};

// The script is left open at its end: the caller appends its exchanges and then the close.
FtpScript LoggedOn()
{
    FtpScript script;
    script.Logon("alice", "secret").Expect("SYST").Reply(215, "UNIX Type: L8").Expect("FEAT").Reply(211, "No features");
    return script;
}

// The lower-case name is a plain copy, so pass names that are already in lower case. Folders are
// given a size of -1.
CDirectoryEntry Entry(const std::string& name, bool dir, std::int64_t size)
{
    CDirectoryEntry entry;
    entry.m_Name = name;
    entry.m_LowerName = name;
    entry.m_bDir = dir;
    entry.m_nSize = size;
    entry.m_bUnsure = false;
    return entry;
}

// Puts a finished listing in the cache as if the server had sent it. The handle here is gone on
// return, so the listing lasts only while another one lives, which is the fixture's cacheHandle_.
void StoreListing(const CServerInfo& server, const std::string& path, std::vector<CDirectoryEntry> entries)
{
    CDirectoryListing listing;
    listing.m_Path = CRemotePath(path);
    listing.m_Server = server;
    listing.SetEntries(std::move(entries));
    CListingCache cache;
    cache.Store(listing);
}

// Names of the cached listing of path, or {"<none>"}.
std::vector<std::string> CachedNames(const CServerInfo& server, const std::string& path)
{
    CListingCache cache;
    CDirectoryListing listing;
    if (!cache.Lookup(CRemotePath(path), server, listing, true))
        return {"<none>"};
    std::vector<std::string> names;
    for (int i = 0; i < listing.m_nCount; ++i)
        names.push_back(listing.m_pEntries[i].m_Name);
    return names;
}

// The result points into holder's entries, so holder must outlive it and must not be filled again
// meanwhile. Null means either that the listing is not cached or that it has no such name.
const CDirectoryEntry* CachedEntry(const CServerInfo& server, const std::string& path, const std::string& name,
                                   CDirectoryListing& holder)
{
    CListingCache cache;
    if (!cache.Lookup(CRemotePath(path), server, holder, true))
        return nullptr;
    for (int i = 0; i < holder.m_nCount; ++i)
        if (holder.m_pEntries[i].m_Name == name)
            return &holder.m_pEntries[i];
    return nullptr;
}

// One row of the command table: the API call to make, the id under which its reply arrives, the
// dialogue the peer plays and the REPLY_ bits expected at the end.
struct CommandCase {
    const char* name;
    int command; // ENGINECMD_ id
    std::function<int(CMorovantaApi&)> call;
    std::vector<Exchange> exchanges;
    int bits;
};

class FtpFileCommands : public testing::Test {
protected:
    void SetUp() override
    {
        CSettingsStore::SetValue(OPTION_LOGONTYPE, 0);
        // The listing checks rest on this: they seed the cache, run a command and look the
        // listings up again.
        CSettingsStore::SetValue(OPTION_USEDIRECTORYCACHE, 1);
    }

    // Logs on to a peer that plays `exchanges` after the logon, runs `call`, and gives its bits.
    int RunAgainstPeer(const std::vector<Exchange>& exchanges, int command,
                       const std::function<int(CMorovantaApi&)>& call, std::vector<std::string>* commands = nullptr,
                       const std::function<void(const CServerInfo&)>& prepare = nullptr)
    {
        // Each call uses a fresh peer and a fresh session, so no connection state passes from one
        // run to the next. What does carry over is the cache, through the fixture's handle.
        FtpScript script = LoggedOn();
        for (const Exchange& e : exchanges)
            script.Expect(e.command).Send(e.reply + "\r\n");
        // The script expects the close directly after the last exchange, so a surplus command from
        // the engine breaks it and shows in the report.
        script.ExpectClose();
        ScriptedFtpPeer peer({script});
        EXPECT_TRUE(peer.Start()) << peer.Why();
        // The port is known once the peer has started. The record is kept in the fixture because
        // the caller needs the same server afterwards to look up the cached listings.
        server_ = FtpServerRecord(peer.host(), peer.port(), "alice", "secret");
        // Seeding has to happen here: later than the server record, which the listings are stored
        // under, and earlier than the command that is to change them.
        if (prepare)
            prepare(server_);
        FtpEngineSession session;
        EXPECT_EQ(session.Connect(server_), REPLY_OK);
        const int bits = session.Run(call, command);
        // The disconnect comes before WaitUntilDone, as the peer's script ends by waiting for the
        // connection to close.
        session.Disconnect();
        EXPECT_TRUE(peer.WaitUntilDone());
        EXPECT_EQ(peer.Report(), "");
        if (commands)
            *commands = peer.Commands(0);
        return bits;
    }

    CServerInfo server_;
    // The cached listings live while a handle does: this one keeps them across the sessions.
    CListingCache cacheHandle_;
};

// Making /a/b/c/ starts at the parent: CWD /a/b/ is refused, CWD /a/ succeeds, and the way down is
// MKD b, CWD /a/b/, MKD c. The last folder is not entered. A refusal at the root leaves nowhere to
// climb to and is an error, as is a new parent that cannot be entered.
TEST_F(FtpFileCommands, EachCommandSendsItsLinesAndReportsTheOutcome)
{
    // The folder the calls work in. File commands carry full paths built from it, such as DELE
    // /pub/a.txt, and RMD ends its path with a slash.
    const CRemotePath pub("/pub/");
    // An empty target path in Rename means the source folder, so b becomes /pub/b; a refused RNFR
    // ends the rename with no RNTO sent. Chmod takes the digits as a decimal number and pads them
    // to three, so 7 goes out as 007. Both "550 Directory already exists" and "550 Permission
    // denied" answer an MKD with the same code, yet the first counts as success: the text decides.
    const std::vector<CommandCase> cases = {
        {"delete",
         ENGINECMD_DELETE,
         [&](CMorovantaApi& a) { return a.Delete("a.txt", pub); },
         {{"DELE /pub/a.txt", "250 Deleted"}},
         REPLY_OK},
        {"refused delete is an error",
         ENGINECMD_DELETE,
         [&](CMorovantaApi& a) { return a.Delete("a.txt", pub); },
         {{"DELE /pub/a.txt", "550 Permission denied"}},
         REPLY_ERROR},
        {"remove folder",
         ENGINECMD_REMOVEDIR,
         [&](CMorovantaApi& a) { return a.RemoveDir("old", pub); },
         {{"RMD /pub/old/", "250 Removed"}},
         REPLY_OK},
        {"refused remove folder",
         ENGINECMD_REMOVEDIR,
         [&](CMorovantaApi& a) { return a.RemoveDir("old", pub); },
         {{"RMD /pub/old/", "550 Not empty"}},
         REPLY_ERROR},
        {"rename",
         ENGINECMD_RENAME,
         [&](CMorovantaApi& a) { return a.Rename("a", "b", pub, CRemotePath()); },
         {{"RNFR /pub/a", "350 Ready"}, {"RNTO /pub/b", "250 Renamed"}},
         REPLY_OK},
        {"move",
         ENGINECMD_RENAME,
         [&](CMorovantaApi& a) { return a.Rename("a", "b", pub, CRemotePath("/archive/")); },
         {{"RNFR /pub/a", "350 Ready"}, {"RNTO /archive/b", "250 Renamed"}},
         REPLY_OK},
        {"refused RNFR",
         ENGINECMD_RENAME,
         [&](CMorovantaApi& a) { return a.Rename("a", "b", pub, CRemotePath()); },
         {{"RNFR /pub/a", "550 No such file"}},
         REPLY_ERROR},
        {"refused RNTO",
         ENGINECMD_RENAME,
         [&](CMorovantaApi& a) { return a.Rename("a", "b", pub, CRemotePath()); },
         {{"RNFR /pub/a", "350 Ready"}, {"RNTO /pub/b", "553 Not allowed"}},
         REPLY_ERROR},
        {"chmod 755",
         ENGINECMD_CHMOD,
         [&](CMorovantaApi& a) { return a.Chmod(755, "run.sh", pub); },
         {{"SITE CHMOD 755 /pub/run.sh", "200 Done"}},
         REPLY_OK},
        {"chmod 7 is zero-filled",
         ENGINECMD_CHMOD,
         [&](CMorovantaApi& a) { return a.Chmod(7, "run.sh", pub); },
         {{"SITE CHMOD 007 /pub/run.sh", "200 Done"}},
         REPLY_OK},
        {"refused chmod",
         ENGINECMD_CHMOD,
         [&](CMorovantaApi& a) { return a.Chmod(644, "run.sh", pub); },
         {{"SITE CHMOD 644 /pub/run.sh", "500 Unknown"}},
         REPLY_ERROR},
        {"make folder, every parent missing but /a",
         ENGINECMD_MAKEDIR,
         [&](CMorovantaApi& a) { return a.MakeDir(CRemotePath("/a/b/c/")); },
         {{"CWD /a/b/", "550 No such folder"},
          {"CWD /a/", "250 OK"},
          {"MKD b", "257 \"/a/b\" created"},
          {"CWD /a/b/", "250 OK"},
          {"MKD c", "257 \"/a/b/c\" created"}},
         REPLY_OK},
        {"make folder that already exists",
         ENGINECMD_MAKEDIR,
         [&](CMorovantaApi& a) { return a.MakeDir(CRemotePath("/a/b/")); },
         {{"CWD /a/", "250 OK"}, {"MKD b", "550 Directory already exists"}},
         REPLY_OK},
        {"make folder whose last MKD is refused",
         ENGINECMD_MAKEDIR,
         [&](CMorovantaApi& a) { return a.MakeDir(CRemotePath("/a/b/")); },
         {{"CWD /a/", "250 OK"}, {"MKD b", "550 Permission denied"}},
         REPLY_ERROR},
        {"make folder when even the root is refused",
         ENGINECMD_MAKEDIR,
         [&](CMorovantaApi& a) { return a.MakeDir(CRemotePath("/x/")); },
         {{"CWD /", "550 No"}},
         REPLY_ERROR},
        {"make folder whose new parent cannot be entered",
         ENGINECMD_MAKEDIR,
         [&](CMorovantaApi& a) { return a.MakeDir(CRemotePath("/a/b/c/")); },
         {{"CWD /a/b/", "550 No such folder"},
          {"CWD /a/", "250 OK"},
          {"MKD b", "257 Created"},
          {"CWD /a/b/", "550 Gone again"}},
         REPLY_ERROR},
    };
    for (const CommandCase& c : cases) {
        // Adds the row's name to a failure message, including failures raised inside
        // RunAgainstPeer, which would otherwise look alike for the whole table.
        SCOPED_TRACE(c.name);
        std::vector<std::string> commands;
        EXPECT_EQ(RunAgainstPeer(c.exchanges, c.command, c.call, &commands), c.bits);
        // The peer's record begins with the logon, so the expected list does too. Comparing
        // complete lists checks the order and rules out extra commands.
        std::vector<std::string> expected = kLogonCommands;
        for (const Exchange& e : c.exchanges)
            expected.push_back(e.command);
        EXPECT_EQ(commands, expected);
    }
}

// With no exchanges in the script, the peer must see the close right after the logon. In the
// rename the source name is fine and the target holds a NUL, so both names have to be checked
// before RNFR is sent; otherwise the list would have a fifth command.
TEST_F(FtpFileCommands, NamesWithLineBreaksAreNeverSent)
{
    const CRemotePath pub("/pub/");
    std::vector<std::string> commands;
    EXPECT_EQ(RunAgainstPeer(
                  {}, ENGINECMD_DELETE, [&](CMorovantaApi& a) { return a.Delete("a\r\nDELE b", pub); }, &commands),
              REPLY_ERROR);
    EXPECT_EQ(commands, kLogonCommands);
    EXPECT_EQ(RunAgainstPeer(
                  {}, ENGINECMD_RENAME,
                  [&](CMorovantaApi& a) { return a.Rename("a", std::string("b\0c", 3), pub, CRemotePath()); },
                  &commands),
              REPLY_ERROR);
    EXPECT_EQ(commands, kLogonCommands);
}

// The runs build on one pattern: seed the listings, let the peer accept or refuse the command,
// then read the cache. Each seeded run stores /pub/ anew, so it does not depend on what the run
// before removed or renamed.
TEST_F(FtpFileCommands, SuccessBringsTheCachedListingsInLine)
{
    const CRemotePath pub("/pub/");
    const auto seedPub = [](const CServerInfo& server) {
        StoreListing(server, "/pub/", {Entry("a.txt", false, 5), Entry("old", true, -1), Entry("keep", false, 1)});
    };

    EXPECT_EQ(RunAgainstPeer(
                  {{"DELE /pub/a.txt", "250 Deleted"}}, ENGINECMD_DELETE,
                  [&](CMorovantaApi& a) { return a.Delete("a.txt", pub); }, nullptr, seedPub),
              REPLY_OK);
    EXPECT_EQ(CachedNames(server_, "/pub/"), (std::vector<std::string>{"old", "keep"}));

    // The counterpart to the delete above: after a 550 the entry must still be listed, so the
    // cache may change only once the server has agreed.
    EXPECT_EQ(RunAgainstPeer(
                  {{"DELE /pub/a.txt", "550 Denied"}}, ENGINECMD_DELETE,
                  [&](CMorovantaApi& a) { return a.Delete("a.txt", pub); }, nullptr, seedPub),
              REPLY_ERROR);
    EXPECT_EQ(CachedNames(server_, "/pub/"), (std::vector<std::string>{"a.txt", "old", "keep"}));

    // Adds a listing for /pub/old/ and stores it with its parent path and its name there, so that
    // the cache knows where the folder hangs.
    const auto seedPubAndOld = [&](const CServerInfo& server) {
        seedPub(server);
        CDirectoryListing old;
        old.m_Path = CRemotePath("/pub/old/");
        old.m_Server = server;
        old.SetEntries({Entry("inside", false, 1)});
        CListingCache cache;
        cache.StoreWithParent(old, CRemotePath("/pub/"), "old");
    };
    EXPECT_EQ(RunAgainstPeer(
                  {{"RMD /pub/old/", "250 Removed"}}, ENGINECMD_REMOVEDIR,
                  [&](CMorovantaApi& a) { return a.RemoveDir("old", pub); }, nullptr, seedPubAndOld),
              REPLY_OK);
    EXPECT_EQ(CachedNames(server_, "/pub/"), (std::vector<std::string>{"a.txt", "keep"}));
    EXPECT_EQ(CachedNames(server_, "/pub/old/"), std::vector<std::string>{"<none>"});

    EXPECT_EQ(RunAgainstPeer(
                  {{"RNFR /pub/a.txt", "350 Ready"}, {"RNTO /pub/b.txt", "250 Renamed"}}, ENGINECMD_RENAME,
                  [&](CMorovantaApi& a) { return a.Rename("a.txt", "b.txt", pub, CRemotePath()); }, nullptr, seedPub),
              REPLY_OK);
    // The entry changes its name in place: b.txt stands first, where a.txt was, and does not move
    // to the end.
    EXPECT_EQ(CachedNames(server_, "/pub/"), (std::vector<std::string>{"b.txt", "old", "keep"}));
    // Declared here, outside the lookup, because renamed points into it.
    CDirectoryListing holder;
    const CDirectoryEntry* renamed = CachedEntry(server_, "/pub/", "b.txt", holder);
    ASSERT_NE(renamed, nullptr);
    EXPECT_EQ(renamed->m_nSize, 5) << "a renamed entry keeps its size";
    // The lower-case name is stored separately and has to follow the rename; otherwise it would
    // still say a.txt.
    EXPECT_EQ(renamed->m_LowerName, "b.txt");

    // A move into a folder whose listing is not at hand: the source loses the item, no
    // target listing is made.
    EXPECT_EQ(RunAgainstPeer(
                  {{"RNFR /pub/a.txt", "350 Ready"}, {"RNTO /archive/a.txt", "250 Renamed"}}, ENGINECMD_RENAME,
                  [&](CMorovantaApi& a) { return a.Rename("a.txt", "a.txt", pub, CRemotePath("/archive/")); }, nullptr,
                  seedPub),
              REPLY_OK);
    EXPECT_EQ(CachedNames(server_, "/pub/"), (std::vector<std::string>{"old", "keep"}));
    EXPECT_EQ(CachedNames(server_, "/archive/"), std::vector<std::string>{"<none>"});

    // A move into a cached folder appends the entry there under its new name.
    const auto seedBoth = [&](const CServerInfo& server) {
        // Two listings are at hand in this run: the source /pub/ and the target /archive/, which
        // holds just x.
        seedPub(server);
        StoreListing(server, "/archive/", {Entry("x", false, 2)});
    };
    EXPECT_EQ(RunAgainstPeer(
                  {{"RNFR /pub/a.txt", "350 Ready"}, {"RNTO /archive/z.txt", "250 Renamed"}}, ENGINECMD_RENAME,
                  [&](CMorovantaApi& a) { return a.Rename("a.txt", "z.txt", pub, CRemotePath("/archive/")); }, nullptr,
                  seedBoth),
              REPLY_OK);
    // The moved entry comes after x and bears the name z.txt from the RNTO, not the a.txt it had
    // in the source.
    EXPECT_EQ(CachedNames(server_, "/archive/"), (std::vector<std::string>{"x", "z.txt"}));

    // Folders made on the way appear in their parents' listings, which are started when
    // none is at hand.
    EXPECT_EQ(RunAgainstPeer({{"CWD /a/b/", "550 No such folder"},
                              {"CWD /a/", "250 OK"},
                              {"MKD b", "257 Created"},
                              {"CWD /a/b/", "250 OK"},
                              {"MKD c", "257 Created"}},
                             ENGINECMD_MAKEDIR, [&](CMorovantaApi& a) { return a.MakeDir(CRemotePath("/a/b/c/")); }),
              REPLY_OK);
    // No listing was seeded for this run, so the started ones hold nothing but the folder just
    // made: b in /a/ and c in /a/b/.
    EXPECT_EQ(CachedNames(server_, "/a/"), std::vector<std::string>{"b"});
    EXPECT_EQ(CachedNames(server_, "/a/b/"), std::vector<std::string>{"c"});
    CDirectoryListing madeHolder;
    const CDirectoryEntry* made = CachedEntry(server_, "/a/", "b", madeHolder);
    ASSERT_NE(made, nullptr);
    // A folder added after its MKD is recorded as a directory of size -1, the value the seeded
    // folder has too, and is not marked unsure, since the server confirmed it.
    EXPECT_TRUE(made->m_bDir);
    EXPECT_EQ(made->m_nSize, -1);
    EXPECT_FALSE(made->m_bUnsure);
}

} // namespace
