// The listing command against the scripted peer: the commands sent, the cache flags, the
// passive reply checks, the empty-listing replies and the data connection's time-out.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/EngineCommand.h"
#include "FtpEngineSession.h"
#include "engine/listing/ListingCache.h"
#include "engine/listing/ListingParser.h"
#include "MessagePump.h"
#include "ScriptedFtpPeer.h"
#include "core/DirectoryListing.h"
#include "core/LogLine.h"
#include "core/NotifyKinds.h"
#include "core/OptionTable.h"
#include "core/SettingsStore.h"

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

const std::string kListing =
    "drwxr-xr-x   2 alice    users        4096 Jan 01  2024 sub dir\r\n"
    "-rw-r--r--   1 alice    users          12 Jan 01  2024 a file.txt\r\n"
    "-rw-r--r--   1 alice    users           5 Jan 01  2024 \xc3\xbcnicode \xe2\x82\xac.txt\r\n";
const std::vector<std::string> kNames{"sub dir", "a file.txt", "\xc3\xbcnicode \xe2\x82\xac.txt"};

FtpScript LoggedOn()
{
    FtpScript script;
    script.Logon("alice", "secret").Expect("SYST").Reply(215, "UNIX Type: L8").Expect("FEAT").Reply(211, "No features");
    return script;
}

// PWD, then the listing of the current folder in passive mode.
FtpScript& PassiveListing(FtpScript& script, const std::string& listing = kListing)
{
    return script.Expect("TYPE A")
        .Reply(200, "Type A")
        .Expect("PASV")
        .ReplyPasv()
        .Expect("LIST")
        .Reply(150, "Here it comes")
        .DataSend(listing)
        .Reply(226, "Done");
}

std::vector<std::string> Names(const CDirectoryListing& listing)
{
    std::vector<std::string> names;
    for (int i = 0; i < listing.m_nCount; ++i)
        names.push_back(listing.m_pEntries[i].m_Name);
    return names;
}

std::vector<std::string> CachedNames(const CServerInfo& server, const std::string& path)
{
    CListingCache cache;
    CDirectoryListing listing;
    if (!cache.Lookup(CRemotePath(path), server, listing, true))
        return {"<not cached>"};
    return Names(listing);
}

class FtpListTest : public testing::Test {
protected:
    void SetUp() override
    {
        CSettingsStore::SetValue(OPTION_LOGONTYPE, 0);
        CSettingsStore::SetValue(OPTION_USEDIRECTORYCACHE, 1);
        CSettingsStore::SetValue(OPTION_PASV, 1);
        CSettingsStore::SetValue(OPTION_PROXYTYPE, 0);
    }

    // Runs the script's session: logs on, runs `body`, disconnects, and checks that the
    // peer saw exactly what it expected.
    void Play(FtpScript script, const std::function<void(FtpEngineSession&)>& body,
              ScriptedFtpPeer::Options options = {})
    {
        script.ExpectClose();
        ScriptedFtpPeer peer({script}, options);
        ASSERT_TRUE(peer.Start()) << peer.Why();
        server_ = FtpServerRecord(peer.host(), peer.port(), "alice", "secret");
        server_.m_nPasvMode = pasvMode_;
        {
            FtpEngineSession session;
            ASSERT_EQ(session.Connect(server_), REPLY_OK);
            body(session);
            session.Disconnect();
            log_ = session.LogLines();
        }
        EXPECT_TRUE(peer.WaitUntilDone(options.stepTimeout + 5s));
        EXPECT_EQ(peer.Report(), "");
        commands_ = peer.Commands(0);
    }

    // The commands after the logon.
    std::vector<std::string> Sent() const
    {
        return std::vector<std::string>(commands_.begin() + std::min<size_t>(4, commands_.size()), commands_.end());
    }
    bool Logged(const std::string& part) const
    {
        for (const auto& line : log_)
            if (line.find(part) != std::string::npos)
                return true;
        return false;
    }

    CServerInfo server_;
    int pasvMode_ = PASVMODE_DEFAULT;
    std::vector<std::string> commands_;
    std::vector<std::string> log_;
    CListingCache cacheHandle_; // keeps cached listings across sessions
};

} // namespace

// The first listing asks for the folder with PWD; LIST_USE_CACHE then answers from the
// cache without a word to the server, and LIST_REFRESH enters the folder again.
TEST_F(FtpListTest, FirstListingThenCacheHitThenRefresh)
{
    FtpScript script = LoggedOn();
    script.Expect("PWD").Reply(257, "\"/home/alice\" is current");
    PassiveListing(script);
    script.Expect("CWD /home/alice/").Reply(250, "OK").Expect("PWD").Reply(257, "\"/home/alice\"");
    PassiveListing(script, "-rw-r--r--   1 alice    users          12 Jan 01  2024 new.txt\r\n");

    Play(script, [&](FtpEngineSession& session) {
        EXPECT_EQ(session.Run([](CMorovantaApi& api) { return api.List(0); }, ENGINECMD_LIST), REPLY_OK);
        EXPECT_EQ(CachedNames(server_, "/home/alice"), kNames);
        EXPECT_TRUE(session.HasLogLine("Directory listing successful"));

        const int listings = session.Count(NOTIFY_LISTING);
        EXPECT_EQ(session.Api().List(LIST_USE_CACHE), REPLY_OK) << "answered at once from the cache";
        session.Pump(200ms);
        EXPECT_EQ(session.Count(NOTIFY_LISTING), listings + 1);

        EXPECT_EQ(session.Run([](CMorovantaApi& api) { return api.ListPath(CRemotePath("/home/alice"), LIST_REFRESH); },
                              ENGINECMD_LIST),
                  REPLY_OK);
        // The fresh listing keeps the cached entries that are newer than its LIST.
        const auto names = CachedNames(server_, "/home/alice");
        ASSERT_FALSE(names.empty());
        EXPECT_EQ(names.front(), "new.txt");
    });
    EXPECT_EQ(Sent(), (std::vector<std::string>{"PWD", "TYPE A", "PASV", "LIST", "CWD /home/alice/", "PWD", "TYPE A",
                                                "PASV", "LIST"}));
}

// After logon the engine does not know its folder, so the cache cannot answer before the
// thread has asked with PWD; then a cached listing answers unless LIST_NO_UNSURE refuses it.
TEST_F(FtpListTest, CachedListingAfterPwdAndTheUnsureTest)
{
    struct Case {
        const char* name;
        int flags;
        bool unsure;
        bool asksServer;
    };
    for (const Case& test : {Case{"cache hit", LIST_USE_CACHE, false, false},
                             Case{"unsure entry refused", LIST_USE_CACHE | LIST_NO_UNSURE, true, true},
                             Case{"unsure entry accepted", LIST_USE_CACHE, true, false}}) {
        SCOPED_TRACE(test.name);
        FtpScript script = LoggedOn();
        script.Expect("PWD").Reply(257, "\"/home/alice\" is current");
        if (test.asksServer)
            PassiveListing(script);
        Play(script, [&](FtpEngineSession& session) {
            CDirectoryListing cached;
            cached.m_Path = CRemotePath("/home/alice");
            cached.m_Server = server_;
            CDirectoryEntry entry;
            entry.m_Name = entry.m_LowerName = "cached.txt";
            entry.m_nSize = 3;
            entry.m_bUnsure = test.unsure;
            cached.SetEntries({entry});
            CListingCache().Store(cached);

            EXPECT_EQ(session.Run([&](CMorovantaApi& api) { return api.List(test.flags); }, ENGINECMD_LIST), REPLY_OK);
            EXPECT_EQ(CachedNames(server_, "/home/alice").size(), test.asksServer ? kNames.size() + 1 : 1u);
        });
        EXPECT_EQ(Sent().size(), test.asksServer ? 4u : 1u) << "PWD, and the listing only when asked";
        CListingCache().RemoveDir(CRemotePath("/home/alice"), server_);
    }
}

// A PASV reply is read but its address is never used: the data connection goes to the
// control connection's peer. A reply whose numbers do not fit makes the listing go on in
// active mode, and says so.
TEST_F(FtpListTest, PassiveReplyAddressIsNotTrusted)
{
    struct Case {
        const char* name;
        const char* reply;
        bool active;
    };
    for (const Case& test : {Case{"another address", "227 Entering Passive Mode (127,0,0,2,%P1%,%P2%)\r\n", false},
                             Case{"number above 255", "227 Entering Passive Mode (127,0,0,1,%P1%,300)\r\n", true},
                             Case{"no parentheses", "227 Entering Passive Mode 127,0,0,1,%P1%,%P2%\r\n", true}}) {
        SCOPED_TRACE(test.name);
        FtpScript script = LoggedOn();
        script.Expect("PWD").Reply(257, "\"/\"").Expect("TYPE A").Reply(200, "Type A").Expect("PASV");
        if (test.active) {
            script.Send(std::string(test.reply)).ExpectPrefix("PORT 127,0,0,1,").Reply(200, "PORT fine");
        } else {
            script.OpenPassive().Send(test.reply);
        }
        script.Expect("LIST").Reply(150, "Here").DataSend(kListing).Reply(226, "Done");
        Play(script, [&](FtpEngineSession& session) {
            EXPECT_EQ(session.Run([](CMorovantaApi& api) { return api.List(0); }, ENGINECMD_LIST), REPLY_OK);
            EXPECT_EQ(CachedNames(server_, "/"), kNames);
            // The change of mode is said at the normal level.
            EXPECT_EQ(session.HasLogLine("refused passive mode, trying active mode", LOGTYPE_STATUS), test.active);
        });
    }
}

// The empty-listing replies give an empty listing; a LIST answered without a preliminary
// reply, or a negative final reply, fails the listing.
TEST_F(FtpListTest, EmptyListingRepliesAndFailedLists)
{
    struct Case {
        const char* name;
        std::string afterList; // raw replies
        bool data;
        int bits;
    };
    const Case cases[] = {
        {"no files found", "550 No files found.\r\n", false, REPLY_OK},
        {"no members, any case", "550 NO MEMBERS FOUND.\r\n", false, REPLY_OK},
        {"226 without 150", "226 Done\r\n", false, REPLY_ERROR},
        {"refused", "550 Permission denied\r\n", false, REPLY_ERROR},
        {"negative final reply", "150 Here\r\n", true, REPLY_ERROR},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        FtpScript script = LoggedOn();
        script.Expect("PWD")
            .Reply(257, "\"/empty\"")
            .Expect("TYPE A")
            .Reply(200, "Type A")
            .Expect("PASV")
            .ReplyPasv()
            .Expect("LIST")
            .Send(test.afterList);
        if (test.data)
            script.DataSend(kListing).Reply(451, "Aborted");
        Play(script, [&](FtpEngineSession& session) {
            EXPECT_EQ(session.Run([](CMorovantaApi& api) { return api.List(0); }, ENGINECMD_LIST) & ~REPLY_DISCONNECTED,
                      test.bits);
            if (test.bits == REPLY_OK) {
                EXPECT_TRUE(CachedNames(server_, "/empty").empty());
            } else {
                EXPECT_TRUE(session.HasLogLine("Could not retrieve directory listing"));
            }
        });
    }
}

// Listing ".." of the folder the server is in: CDUP first, "CWD .." when the server does
// not know CDUP; the listing is that of the parent.
TEST_F(FtpListTest, ParentFolderTriesCdupThenCwd)
{
    FtpScript script = LoggedOn();
    script.Expect("PWD")
        .Reply(257, "\"/home/alice\"")
        .Expect("CDUP")
        .Reply(502, "CDUP not implemented")
        .Expect("CWD ..")
        .Reply(250, "OK")
        .Expect("PWD")
        .Reply(257, "\"/home\"");
    PassiveListing(script);
    Play(script, [&](FtpEngineSession& session) {
        EXPECT_EQ(session.Run([](CMorovantaApi& api) { return api.ListSubdir(CRemotePath("/home/alice"), "..", 0); },
                              ENGINECMD_LIST),
                  REPLY_OK);
        EXPECT_EQ(CachedNames(server_, "/home"), kNames);
    });
}

// Active mode when a proxy is to be used and cannot be reached: the listing fails at once
// with a clear error instead of waiting.
TEST_F(FtpListTest, ActiveModeThroughAnUnreachableProxyFailsClearly)
{
    FtpScript script = LoggedOn();
    script.Expect("PWD")
        .Reply(257, "\"/\"")
        .Expect("TYPE A")
        .Reply(200, "Type A")
        .Expect("PASV")
        .Reply(227, "Entering Passive Mode, no address given");
    Play(script, [&](FtpEngineSession& session) {
        CSettingsStore::SetValue(OPTION_PROXYTYPE, 1);
        EXPECT_EQ(session.Run([](CMorovantaApi& api) { return api.List(0); }, ENGINECMD_LIST), REPLY_ERROR);
        CSettingsStore::SetValue(OPTION_PROXYTYPE, 0);
    });
    EXPECT_TRUE(Logged("Could not retrieve directory listing"));
}

// A server that never opens the data connection: after the time-out length the data
// connection gives up with "Timeout detected!", and the control connection is closed.
TEST_F(FtpListTest, DataConnectionThatNeverOpensTimesOut)
{
    pasvMode_ = PASVMODE_ACTIVE;
    FtpScript script = LoggedOn();
    script.Expect("PWD")
        .Reply(257, "\"/\"")
        .Expect("TYPE A")
        .Reply(200, "Type A")
        .ExpectPrefix("PORT 127,0,0,1,")
        .Reply(200, "PORT fine")
        .Expect("LIST")
        .Reply(150, "Opening data connection");
    ScriptedFtpPeer::Options options;
    options.stepTimeout = 60s;
    const auto started = std::chrono::steady_clock::now();
    Play(
        script,
        [&](FtpEngineSession& session) {
            const int bits = session.Run([](CMorovantaApi& api) { return api.List(0); }, ENGINECMD_LIST, 60s);
            EXPECT_TRUE(bits & REPLY_ERROR);
            EXPECT_TRUE(bits & REPLY_DISCONNECTED) << "a data time-out closes the control connection";
        },
        options);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 29s) << "the time-out length is 30 seconds";
    EXPECT_TRUE(Logged("Timeout detected!"));
    EXPECT_TRUE(Logged("Could not retrieve directory listing"));
}

// The final reply of LIST may come before the data connection has ended or after it;
// either way the listing completes once.
TEST_F(FtpListTest, FinalReplyBeforeOrAfterTheDataCompletesOnce)
{
    for (const bool replyFirst : {true, false}) {
        SCOPED_TRACE(replyFirst ? "226 before the data" : "226 after the data");
        FtpScript script = LoggedOn();
        script.Expect("PWD")
            .Reply(257, "\"/\"")
            .Expect("TYPE A")
            .Reply(200, "Type A")
            .Expect("PASV")
            .ReplyPasv()
            .Expect("LIST")
            .Reply(150, "Here");
        if (replyFirst)
            script.Reply(226, "Done").Delay(200ms).DataSend(kListing);
        else
            script.DataSend(kListing).Delay(200ms).Reply(226, "Done");
        Play(script, [&](FtpEngineSession& session) {
            EXPECT_EQ(session.Run([](CMorovantaApi& api) { return api.List(0); }, ENGINECMD_LIST), REPLY_OK);
            session.Pump(300ms);
            EXPECT_EQ(session.Count(NOTIFY_REPLY, ENGINECMD_LIST), 1);
            EXPECT_EQ(session.Count(NOTIFY_LISTING), 1);
            EXPECT_EQ(CachedNames(server_, "/"), kNames);
        });
    }
}

// A server that closes the connection right after the final reply of LIST: the listing
// is complete once that reply and the data are in, whether the data connection's end was
// handled well before the close, still waits to be handled, or its data is still being
// read; the close is reported after it. A data connection that was reset fails.
TEST_F(FtpListTest, ServerClosingRightAfterTheFinalReply)
{
    std::string large;
    for (int i = 0; i < 10000; ++i)
        large += "-rw-r--r--   1 alice    users          12 Jan 01  2024 file" + std::to_string(i) + ".txt\r\n";
    constexpr size_t whole = static_cast<size_t>(-1);
    struct Case {
        const char* name;
        const std::string& listing;
        std::chrono::milliseconds pause; // between the end of data and the reply
        size_t breakAfter;
        int bits;
        size_t entries;
    };
    const Case cases[] = {
        {"data ended well before", kListing, 200ms, whole, REPLY_OK, kNames.size()},
        {"data ended just before", kListing, 0ms, whole, REPLY_OK, kNames.size()},
        {"large listing still being read", large, 0ms, whole, REPLY_OK, 10000},
        {"data connection reset", large, 0ms, 0, REPLY_ERROR, 0},
        {"data connection reset after some data", kListing, 0ms, 100, REPLY_ERROR, 0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        FtpScript script = LoggedOn();
        script.Expect("PWD")
            .Reply(257, "\"/\"")
            .Expect("TYPE A")
            .Reply(200, "Type A")
            .Expect("PASV")
            .ReplyPasv()
            .Expect("LIST")
            .Reply(150, "Here")
            .DataSend(test.listing, test.breakAfter);
        if (test.pause > 0ms)
            script.Delay(test.pause);
        script.ReplyAndClose(226, "Done");
        Play(script, [&](FtpEngineSession& session) {
            const int bits = session.Run([](CMorovantaApi& api) { return api.List(0); }, ENGINECMD_LIST);
            if (test.bits == REPLY_OK) {
                EXPECT_EQ(bits, REPLY_OK);
                EXPECT_EQ(session.Count(NOTIFY_LISTING), 1);
                EXPECT_EQ(CachedNames(server_, "/").size(), test.entries);
            } else {
                EXPECT_EQ(bits & ~REPLY_DISCONNECTED, test.bits);
            }
            EXPECT_TRUE(PumpUntil([&] { return session.Api().IsConnected() == REPLY_NOT_CONNECTED; }));
            EXPECT_TRUE(session.HasLogLine("Disconnected from server"));
        });
    }
}

// A server whose SYST reply named MVS is taken for an MVS server once its PWD names a
// data set rather than a folder of the UNIX side.
TEST_F(FtpListTest, MvsServerIsRecognisedByItsWorkingDirectory)
{
    struct Case {
        const char* pwdReply;
        bool mvs;
    };
    for (const Case& test : {Case{"257 \"'ALICE.'\" is the working directory", true},
                             Case{"257 \"/u/alice\" is the HFS working directory", false}}) {
        SCOPED_TRACE(test.pwdReply);
        FtpScript script;
        script.Logon("alice", "secret")
            .Expect("SYST")
            .Reply(215, "MVS is the operating system of this server.")
            .Expect("FEAT")
            .Reply(211, "No features")
            .Expect("PWD")
            .Send(std::string(test.pwdReply) + "\r\n")
            .Expect("TYPE A")
            .Reply(200, "Type A")
            .Expect("PASV")
            .ReplyPasv()
            .Expect("LIST")
            .Reply(550, "No data sets found.");
        Play(script, [&](FtpEngineSession& session) {
            EXPECT_EQ(session.Run([](CMorovantaApi& api) { return api.List(0); }, ENGINECMD_LIST), REPLY_OK);
            CServerInfo server;
            ASSERT_EQ(session.Api().GetCurrentServer(server), REPLY_OK);
            EXPECT_EQ((server.m_nServerType & SERVERTYPE_MVS) != 0, test.mvs);
        });
    }
}

namespace {

// A listing of many entries, each name once.
std::string ManyEntries(int count)
{
    std::string listing;
    listing.reserve(static_cast<std::size_t>(count) * 64);
    char line[96];
    for (int i = 0; i < count; ++i) {
        std::snprintf(line, sizeof line, "-rw-r--r--   1 alice    users %11d Jan 01  2024 file%07d.txt\r\n", i, i);
        listing += line;
    }
    return listing;
}

} // namespace

// Refreshing a large folder that is cached merges the two listings without stalling the
// engine, and a Cancel ends a listing whose data is still coming within a second.
TEST_F(FtpListTest, RefreshOfALargeCachedFolderAndCancelOfARunningListing)
{
    constexpr int kEntries = 100000;
    const std::string listing = ManyEntries(kEntries);
    FtpScript script = LoggedOn();
    script.Expect("PWD").Reply(257, "\"/big\"");
    PassiveListing(script, listing);
    script.Expect("CWD /big/").Reply(250, "OK").Expect("PWD").Reply(257, "\"/big\"");
    PassiveListing(script, listing);
    script.Expect("CWD /big/")
        .Reply(250, "OK")
        .Expect("PWD")
        .Reply(257, "\"/big\"")
        .Expect("TYPE A")
        .Reply(200, "Type A")
        .Expect("PASV")
        .ReplyPasv()
        .Expect("LIST")
        .Reply(150, "Here it comes")
        .DataOpen()
        .Delay(20s) // long enough for the Cancel to come first however busy the machine is
        .Reply(226, "Done");

    ScriptedFtpPeer::Options options;
    options.stepTimeout = 30s;
    Play(
        script,
        [&](FtpEngineSession& session) {
            ASSERT_EQ(session.Run([](CMorovantaApi& api) { return api.List(0); }, ENGINECMD_LIST, 60s), REPLY_OK);
            const auto refresh = [](CMorovantaApi& api) { return api.ListPath(CRemotePath("/big"), LIST_REFRESH); };
            ASSERT_EQ(session.Run(refresh, ENGINECMD_LIST, 60s), REPLY_OK);
            EXPECT_EQ(CachedNames(server_, "/big").size(), static_cast<std::size_t>(kEntries));

            ASSERT_EQ(session.Api().ListPath(CRemotePath("/big"), LIST_REFRESH), REPLY_PENDING);
            session.Pump(500ms); // the data connection is open and silent
            const int bits = session.Run([](CMorovantaApi& api) { return api.Cancel(); }, ENGINECMD_LIST, 60s);
            ASSERT_NE(bits, -1) << "no answer to the Cancel";
            EXPECT_TRUE(bits & REPLY_CANCELLED);
        },
        options);
}

// A listing stopped after LIST went out still owes the server's final reply for it (the
// closed data connection makes the server end the command): that reply, and a preliminary
// one before it, are taken for the listing, and the next command gets its own reply,
// wherever the listing stood when it was stopped.
TEST_F(FtpListTest, StoppedListingTakesItsOwnRepliesAndTheNextCommandGetsItsReply)
{
    enum class StopAt { BeforeThePreliminaryReply, WhileTheDataFlows, AfterTheFinalReply, WhileTheServerIsBusy };
    const struct {
        const char* name;
        StopAt stop;
    } cases[] = {
        {"before 150", StopAt::BeforeThePreliminaryReply},
        {"while the data flows", StopAt::WhileTheDataFlows},
        {"after 226, before the data ended", StopAt::AfterTheFinalReply},
        // The server refuses the next command for now, then ends the listing: the refused
        // command goes again.
        {"while the server is still busy", StopAt::WhileTheServerIsBusy},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FtpScript script = LoggedOn();
        script.Expect("PWD")
            .Reply(257, "\"/big\"")
            .Expect("TYPE A")
            .Reply(200, "Type A")
            .Expect("PASV")
            .ReplyPasv()
            .Expect("LIST");
        switch (c.stop) {
        case StopAt::BeforeThePreliminaryReply:
            script.Delay(800ms).Reply(150, "Here it comes").DataClose().Reply(426, "Transfer aborted");
            break;
        case StopAt::WhileTheDataFlows:
            script.Reply(150, "Here it comes").DataOpen().Delay(800ms).DataSend("").Reply(426, "Transfer aborted");
            break;
        case StopAt::AfterTheFinalReply:
            script.Reply(150, "Here it comes").DataOpen().Reply(226, "Done").Delay(800ms).DataSend("");
            break;
        case StopAt::WhileTheServerIsBusy:
            script.Reply(150, "Here it comes")
                .DataOpen()
                .Expect("NOOP")
                .Reply(450, "NOOP: data transfer in progress")
                .Reply(426, "Transfer aborted");
            break;
        }
        script.Expect("NOOP").Reply(200, "NOOP done");
        Play(script, [&](FtpEngineSession& session) {
            ASSERT_EQ(session.Api().List(0), REPLY_PENDING);
            const std::string seen = c.stop == StopAt::BeforeThePreliminaryReply ? "LIST"
                                     : c.stop == StopAt::AfterTheFinalReply      ? "226 Done"
                                                                                 : "150 Here it comes";
            ASSERT_TRUE(PumpUntil([&] { return session.HasLogLine(seen); }));
            const int bits = session.Run([](CMorovantaApi& api) { return api.Cancel(); }, ENGINECMD_LIST);
            EXPECT_TRUE(bits & REPLY_CANCELLED);
            EXPECT_EQ(session.Run([](CMorovantaApi& api) { return api.RawCommand("NOOP"); }, ENGINECMD_CUSTOM),
                      REPLY_OK);
            EXPECT_TRUE(session.HasLogLine("200 NOOP done"));
        });
    }
}

// The stopped listing's end comes first as a refusal and the next command succeeds with
// 250, as a delete does: the command ran once and succeeded; it is not sent again.
TEST_F(FtpListTest, ACommandAfterAStoppedListingThatEndsWithARefusalIsSentOnce)
{
    FtpScript script = LoggedOn();
    script.Expect("PWD")
        .Reply(257, "\"/big\"")
        .Expect("TYPE A")
        .Reply(200, "Type A")
        .Expect("PASV")
        .ReplyPasv()
        .Expect("LIST")
        .Reply(150, "Here it comes")
        .DataOpen()
        .Expect("DELE old.txt")
        .Reply(426, "Transfer aborted")
        .Reply(250, "DELE command successful")
        .Expect("NOOP")
        .Reply(200, "NOOP done");
    Play(script, [&](FtpEngineSession& session) {
        ASSERT_EQ(session.Api().List(0), REPLY_PENDING);
        ASSERT_TRUE(PumpUntil([&] { return session.HasLogLine("150 Here it comes"); }));
        EXPECT_TRUE(session.Run([](CMorovantaApi& api) { return api.Cancel(); }, ENGINECMD_LIST) & REPLY_CANCELLED);
        EXPECT_EQ(session.Run([](CMorovantaApi& api) { return api.RawCommand("DELE old.txt"); }, ENGINECMD_CUSTOM),
                  REPLY_OK);
        // The script expects NOOP next: a second DELE would break it.
        EXPECT_EQ(session.Run([](CMorovantaApi& api) { return api.RawCommand("NOOP"); }, ENGINECMD_CUSTOM), REPLY_OK);
    });
}

// What a listing leaves out is said at the normal level: names that cannot be file names,
// and a listing of more entries than one may hold, which fails instead of filling memory.
TEST_F(FtpListTest, LeftOutNamesAndTooManyEntriesAreSaid)
{
    struct Case {
        const char* name;
        std::string listing;
        std::size_t limit;
        int bits;
        const char* logged;
    };
    const Case cases[] = {
        {"a name with a path separator", kListing + "-rw-r--r--   1 alice    users   5 Jan 01  2024 a/b\r\n",
         CFtpListResult::kMaxEntries, REPLY_OK, "1 names left out of the listing"},
        {"past the entry limit", kListing, 2, REPLY_ERROR, "The listing has more than 2 entries"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        CFtpListResult::SetEntryLimit(test.limit);
        FtpScript script = LoggedOn();
        script.Expect("PWD").Reply(257, "\"/odd\"");
        PassiveListing(script, test.listing);
        Play(script, [&](FtpEngineSession& session) {
            EXPECT_EQ(session.Run([](CMorovantaApi& api) { return api.List(0); }, ENGINECMD_LIST), test.bits);
            EXPECT_TRUE(session.HasLogLine(test.logged, test.bits == REPLY_OK ? LOGTYPE_STATUS : LOGTYPE_ERROR));
            if (test.bits == REPLY_OK) {
                EXPECT_EQ(CachedNames(server_, "/odd"), kNames);
            }
        });
        CFtpListResult::SetEntryLimit(CFtpListResult::kMaxEntries);
    }
}
