/*
 * Checks which calls the API object turns down on the spot, in which order it applies its tests,
 * and what the accepted ones hand to the protocol thread. The same calls go through tables in
 * three states: before Init, initialised but not connected, and connected, both idle and busy. A
 * refusal is the return value alone, while an accepted command returns REPLY_PENDING and is
 * followed through journal_, which records connection calls, and owner_, which collects notices.
 * Cached listings take a shorter way: they are answered at once, even while the engine is busy.
 */
#include "EngineTestSupport.h"

#include <functional>

#include "engine/listing/ListingCache.h"
#include "core/OptionTable.h"
#include "core/SettingsStore.h"
#include "SettingsFixture.h"
#include "engine/protocols/ProgramConnections.h"

using namespace enginetest;
using namespace platform;

namespace {

// One call and the code it must return. The call is a function on the API object, so a single loop
// can run calls with quite different arguments.
struct Refusal {
    const char* call;
    std::function<int(CMorovantaApi&)> run;
    int expected;
};

const CRemotePath kPub("/pub/");

CTransferFileInfo Transfer(std::string local, std::string remote, CRemotePath folder)
{
    CTransferFileInfo file;
    file.m_LocalFile = std::move(local);
    file.m_RemoteFile = std::move(remote);
    file.m_RemotePath = std::move(folder);
    return file;
}

// This and the next three helpers take the server by value and return it with one field replaced.
// The caller's good server is untouched, and each row differs from it in just one respect.
CServerInfo WithHost(CServerInfo server, std::string host)
{
    server.m_Host = std::move(host);
    return server;
}
CServerInfo WithPort(CServerInfo server, int port)
{
    server.m_nPort = port;
    return server;
}
CServerInfo WithUser(CServerInfo server, std::string user)
{
    server.m_User = std::move(user);
    return server;
}
CServerInfo WithType(CServerInfo server, int type)
{
    server.m_nServerType = type;
    return server;
}

// Sets nothing but the id, so that Command can be tried with an id it does not know and with one
// that needs no other fields.
CEngineCommand CommandWithId(int id)
{
    CEngineCommand command;
    command.m_nCommand = id;
    return command;
}

// Rows run in table order on the same API object, so a row sees the state left by those before it.
// A failing row does not stop the rest, and its name is printed.
void ExpectRefusals(const std::vector<Refusal>& table, CMorovantaApi& api)
{
    for (const Refusal& row : table)
        EXPECT_EQ(row.run(api), row.expected) << row.call;
}

// A listing of `path` on `server` with one entry.
CDirectoryListing Listing(const CRemotePath& path, const CServerInfo& server, bool dir, std::int64_t size)
{
    CDirectoryListing listing;
    listing.m_Path = path;
    listing.m_Server = server;
    CDirectoryEntry entry;
    // The name is lower case already, so the same text serves for both fields.
    entry.m_Name = entry.m_LowerName = "item";
    entry.m_bDir = dir;
    entry.m_nSize = size;
    // Cleared so that a listing can only be held back for a missing size, not for an entry marked
    // unsure.
    entry.m_bUnsure = false;
    listing.SetEntries({entry});
    return listing;
}

using ApiTest = EngineTest;

} // namespace

// Rows with several faults show the order of the tests. Delete with an empty name gives
// REPLY_NOT_INITIALISED here, so the state is looked at before the arguments; Connect does it the
// other way round.
TEST_F(ApiTest, EveryCallBeforeInitIsRefused)
{
    const CServerInfo server = Server();
    auto request = std::make_unique<CFileExistsRequest>();
    // The raw address is kept so that the request can be looked up after it is gone. The last row
    // wraps it in a unique_ptr again and hands it over, so this table may be run only once.
    CAsyncRequest* raw = request.release();
    // Ports 0 and 65536 are the values just outside the valid range 1 to 65535. SERVERTYPE_SFTP by
    // itself is refused because it has to be combined with SERVERTYPE_FTP. Answering with no
    // request at all is a critical error even before Init.
    const std::vector<Refusal> table = {
        // Connect checks its arguments before anything else.
        {"Connect empty host", [&](auto& a) { return a.Connect(WithHost(server, "")); }, REPLY_INVALID_PARAM},
        {"Connect port 0", [&](auto& a) { return a.Connect(WithPort(server, 0)); }, REPLY_INVALID_PARAM},
        {"Connect port 65536", [&](auto& a) { return a.Connect(WithPort(server, 65536)); }, REPLY_INVALID_PARAM},
        {"Connect empty user", [&](auto& a) { return a.Connect(WithUser(server, "")); }, REPLY_INVALID_PARAM},
        {"Connect no family", [&](auto& a) { return a.Connect(WithType(server, SERVERTYPE_SFTP)); },
         REPLY_INVALID_PARAM},
        {"Connect", [&](auto& a) { return a.Connect(server); }, REPLY_NOT_INITIALISED},
        {"IsConnected", [](auto& a) { return a.IsConnected(); }, REPLY_NOT_INITIALISED},
        {"IsBusy", [](auto& a) { return a.IsBusy(); }, REPLY_NOT_INITIALISED},
        {"List", [](auto& a) { return a.List(LIST_REFRESH); }, REPLY_NOT_INITIALISED},
        {"ListPath", [](auto& a) { return a.ListPath(CRemotePath(), 0); }, REPLY_NOT_INITIALISED},
        {"ListSubdir", [](auto& a) { return a.ListSubdir(kPub, "", 0); }, REPLY_NOT_INITIALISED},
        {"FileTransfer", [](auto& a) { return a.FileTransfer(CTransferFileInfo()); }, REPLY_NOT_INITIALISED},
        {"Cancel", [](auto& a) { return a.Cancel(); }, REPLY_NOT_INITIALISED},
        {"Disconnect", [](auto& a) { return a.Disconnect(); }, REPLY_NOT_INITIALISED},
        {"GetCurrentServer",
         [](auto& a) {
             CServerInfo s;
             return a.GetCurrentServer(s);
         },
         REPLY_NOT_INITIALISED},
        {"RawCommand", [](auto& a) { return a.RawCommand(""); }, REPLY_NOT_INITIALISED},
        {"Delete", [](auto& a) { return a.Delete("", kPub); }, REPLY_NOT_INITIALISED},
        {"RemoveDir", [](auto& a) { return a.RemoveDir("", kPub); }, REPLY_NOT_INITIALISED},
        {"MakeDir", [](auto& a) { return a.MakeDir(CRemotePath()); }, REPLY_NOT_INITIALISED},
        {"Rename", [](auto& a) { return a.Rename("", "", kPub, kPub); }, REPLY_NOT_INITIALISED},
        {"Chmod", [](auto& a) { return a.Chmod(644, "", kPub); }, REPLY_NOT_INITIALISED},
        {"Command", [](auto& a) { return a.Command(CommandWithId(3)); }, REPLY_NOT_INITIALISED},
        {"SetEngineOption", [](auto& a) { return a.SetEngineOption(2, 1); }, REPLY_NOT_INITIALISED},
        {"SetDebugLevel", [](auto& a) { return a.SetDebugLevel(9); }, REPLY_NOT_INITIALISED},
        {"AnswerAsyncRequest no request", [](auto& a) { return a.AnswerAsyncRequest(1, nullptr); },
         REPLY_CRITICAL | REPLY_INVALID_PARAM},
        {"AnswerAsyncRequest", [&](auto& a) { return a.AnswerAsyncRequest(1, std::unique_ptr<CAsyncRequest>(raw)); },
         REPLY_NOT_INITIALISED},
    };
    ExpectRefusals(table, Api());
    EXPECT_FALSE(CAsyncRequest::IsLive(raw)) << "a refused request is freed";
    EXPECT_FALSE(CMorovantaApi::IsValid(&Api()));
    // Destroy without a running engine has to be harmless, and must not announce the end of
    // something that never started.
    Api().Destroy();
    testsupport::PumpFor(std::chrono::milliseconds(20));
    EXPECT_TRUE(owner_.notices.empty()) << "refusals and a Destroy before Init post nothing";
}

TEST_F(ApiTest, CallsThatNeedAConnectionAreRefusedUntilConnected)
{
    InitApi();
    auto request = std::make_unique<CAsyncRequest>(ASYNCREQ_GSS_FAILED);
    CAsyncRequest* raw = request.release();
    // Most checks here stop at the missing connection, even for contradictory flags or empty
    // names. Calls that do not depend on a connection behave differently: IsBusy and Cancel report
    // idle, an unknown command id or option is an invalid parameter, and a debug level of 5 or -1
    // is an error.
    const std::vector<Refusal> table = {
        {"IsConnected", [](auto& a) { return a.IsConnected(); }, REPLY_NOT_CONNECTED},
        {"IsBusy", [](auto& a) { return a.IsBusy(); }, REPLY_IDLE},
        {"List", [](auto& a) { return a.List(LIST_REFRESH); }, REPLY_NOT_CONNECTED},
        {"ListPath", [](auto& a) { return a.ListPath(CRemotePath(), LIST_CACHE_ONLY | LIST_REFRESH); },
         REPLY_NOT_CONNECTED},
        {"ListSubdir", [](auto& a) { return a.ListSubdir(kPub, "", 0); }, REPLY_NOT_CONNECTED},
        {"FileTransfer", [](auto& a) { return a.FileTransfer(CTransferFileInfo()); }, REPLY_NOT_CONNECTED},
        {"Cancel", [](auto& a) { return a.Cancel(); }, REPLY_IDLE},
        {"Disconnect", [](auto& a) { return a.Disconnect(); }, REPLY_NOT_CONNECTED},
        {"GetCurrentServer",
         [](auto& a) {
             CServerInfo s;
             return a.GetCurrentServer(s);
         },
         REPLY_NOT_CONNECTED},
        {"RawCommand", [](auto& a) { return a.RawCommand(""); }, REPLY_NOT_CONNECTED},
        {"Delete", [](auto& a) { return a.Delete("", kPub); }, REPLY_NOT_CONNECTED},
        {"RemoveDir", [](auto& a) { return a.RemoveDir("", kPub); }, REPLY_NOT_CONNECTED},
        {"MakeDir", [](auto& a) { return a.MakeDir(CRemotePath()); }, REPLY_NOT_CONNECTED},
        {"Rename", [](auto& a) { return a.Rename("", "", kPub, kPub); }, REPLY_NOT_CONNECTED},
        {"Chmod", [](auto& a) { return a.Chmod(644, "", kPub); }, REPLY_NOT_CONNECTED},
        {"Command unknown id", [](auto& a) { return a.Command(CommandWithId(3)); }, REPLY_INVALID_PARAM},
        {"Command disconnect", [](auto& a) { return a.Command(CommandWithId(ENGINECMD_DISCONNECT)); },
         REPLY_NOT_CONNECTED},
        {"SetEngineOption unknown", [](auto& a) { return a.SetEngineOption(2, 1); }, REPLY_INVALID_PARAM},
        {"SetDebugLevel 5", [](auto& a) { return a.SetDebugLevel(5); }, REPLY_ERROR},
        {"SetDebugLevel -1", [](auto& a) { return a.SetDebugLevel(-1); }, REPLY_ERROR},
        {"AnswerAsyncRequest", [&](auto& a) { return a.AnswerAsyncRequest(1, std::unique_ptr<CAsyncRequest>(raw)); },
         REPLY_NOT_CONNECTED},
    };
    ExpectRefusals(table, Api());
    EXPECT_FALSE(CAsyncRequest::IsLive(raw));
    // A second Init is turned down while the first engine runs, even with a good window.
    EXPECT_EQ(Api().Init(owner_.hwnd, 0, ProgramConnections()), REPLY_ALREADY_INITIALISED);
    EXPECT_TRUE(journal_->Calls().empty()) << "nothing reached the protocol thread";
}

TEST_F(ApiTest, BadArgumentsAreRefusedWhileConnectedAndIdle)
{
    InitApi();
    Connect();
    // Now that the state tests pass, the arguments decide. A cache-only request that finds nothing
    // gives REPLY_ERROR, not REPLY_INVALID_PARAM: the request is well formed, but it may not go to
    // the server. List takes no refresh flag, unlike ListPath, and cache-only contradicts refresh.
    // The root folder has no name of its own, so MakeDir refuses it like an empty path.
    const std::vector<Refusal> table = {
        {"List refresh", [](auto& a) { return a.List(LIST_REFRESH); }, REPLY_INVALID_PARAM},
        {"List refresh with cache", [](auto& a) { return a.List(LIST_REFRESH | LIST_USE_CACHE); }, REPLY_INVALID_PARAM},
        {"List cache-only miss", [](auto& a) { return a.List(LIST_CACHE_ONLY); }, REPLY_ERROR},
        {"ListPath cache-only and refresh", [](auto& a) { return a.ListPath(kPub, LIST_CACHE_ONLY | LIST_REFRESH); },
         REPLY_INVALID_PARAM},
        {"ListPath empty", [](auto& a) { return a.ListPath(CRemotePath(), 0); }, REPLY_INVALID_PARAM},
        {"ListPath cache-only miss", [](auto& a) { return a.ListPath(kPub, LIST_CACHE_ONLY); }, REPLY_ERROR},
        {"ListSubdir cache-only and refresh",
         [](auto& a) { return a.ListSubdir(kPub, "x", LIST_CACHE_ONLY | LIST_REFRESH); }, REPLY_INVALID_PARAM},
        {"ListSubdir empty name, empty parent", [](auto& a) { return a.ListSubdir(CRemotePath(), "", 0); },
         REPLY_INVALID_PARAM},
        {"ListSubdir empty parent", [](auto& a) { return a.ListSubdir(CRemotePath(), "x", 0); }, REPLY_INVALID_PARAM},
        {"ListSubdir cache-only miss", [](auto& a) { return a.ListSubdir(kPub, "x", LIST_CACHE_ONLY); }, REPLY_ERROR},
        {"FileTransfer no remote file", [](auto& a) { return a.FileTransfer(Transfer("/tmp/a", "", kPub)); },
         REPLY_INVALID_PARAM},
        {"FileTransfer no local file", [](auto& a) { return a.FileTransfer(Transfer("", "a", kPub)); },
         REPLY_INVALID_PARAM},
        {"FileTransfer no remote folder",
         [](auto& a) { return a.FileTransfer(Transfer("/tmp/a", "a", CRemotePath())); }, REPLY_INVALID_PARAM},
        {"RawCommand empty", [](auto& a) { return a.RawCommand(""); }, REPLY_INVALID_PARAM},
        {"Delete empty name", [](auto& a) { return a.Delete("", kPub); }, REPLY_INVALID_PARAM},
        {"RemoveDir empty name", [](auto& a) { return a.RemoveDir("", kPub); }, REPLY_INVALID_PARAM},
        {"MakeDir empty", [](auto& a) { return a.MakeDir(CRemotePath()); }, REPLY_INVALID_PARAM},
        {"MakeDir root", [](auto& a) { return a.MakeDir(CRemotePath("/")); }, REPLY_INVALID_PARAM},
        {"Rename empty old", [](auto& a) { return a.Rename("", "b", kPub, kPub); }, REPLY_INVALID_PARAM},
        {"Rename empty new", [](auto& a) { return a.Rename("a", "", kPub, kPub); }, REPLY_INVALID_PARAM},
        {"Chmod empty name", [](auto& a) { return a.Chmod(644, "", kPub); }, REPLY_INVALID_PARAM},
    };
    ExpectRefusals(table, Api());
    EXPECT_TRUE(journal_->Has("ftp:Connect 127.0.0.1 path=")) << "the refusals reached nothing";
    // The one call is the connect itself, so none of the rows got through.
    EXPECT_EQ(journal_->Calls().size(), 1u);
}

TEST_F(ApiTest, CommandsAreRefusedWhileBusyButCancelIsAccepted)
{
    InitApi();
    Connect();
    // Starts a raw NOOP that stays unfinished, which is why the reply awaited below is for
    // ENGINECMD_CUSTOM.
    MakeBusy();
    // Busy is tested before the arguments of a command, so an empty name gives REPLY_BUSY here but
    // REPLY_INVALID_PARAM when idle. A cache-only miss also changes, from REPLY_ERROR to
    // REPLY_BUSY.
    const std::vector<Refusal> table = {
        {"Connect", [](auto& a) { return a.Connect(Server()); }, REPLY_BUSY},
        {"List", [](auto& a) { return a.List(0); }, REPLY_BUSY},
        {"List cache-only miss", [](auto& a) { return a.List(LIST_CACHE_ONLY); }, REPLY_BUSY},
        {"ListPath", [](auto& a) { return a.ListPath(kPub, LIST_REFRESH); }, REPLY_BUSY},
        {"ListSubdir", [](auto& a) { return a.ListSubdir(kPub, "x", 0); }, REPLY_BUSY},
        {"FileTransfer", [](auto& a) { return a.FileTransfer(Transfer("/tmp/a", "a", kPub)); }, REPLY_BUSY},
        {"Disconnect", [](auto& a) { return a.Disconnect(); }, REPLY_BUSY},
        {"RawCommand (busy before the empty line)", [](auto& a) { return a.RawCommand(""); }, REPLY_BUSY},
        {"Delete (busy before the empty name)", [](auto& a) { return a.Delete("", kPub); }, REPLY_BUSY},
        {"RemoveDir", [](auto& a) { return a.RemoveDir("x", kPub); }, REPLY_BUSY},
        {"MakeDir", [](auto& a) { return a.MakeDir(CRemotePath("/a/")); }, REPLY_BUSY},
        {"Rename", [](auto& a) { return a.Rename("a", "b", kPub, kPub); }, REPLY_BUSY},
        {"Chmod", [](auto& a) { return a.Chmod(644, "a", kPub); }, REPLY_BUSY},
    };
    ExpectRefusals(table, Api());
    // Cancel only asks for the end of the operation. The outcome comes later as a reply for the
    // cancelled command, and after it the engine is idle again.
    EXPECT_EQ(Api().Cancel(), REPLY_PENDING);
    ASSERT_TRUE(owner_.WaitForReply(ENGINECMD_CUSTOM));
    EXPECT_EQ(owner_.LastReply()->value, REPLY_CANCELLED | REPLY_ERROR);
    EXPECT_TRUE(journal_->Has("ftp:Cancel user"));
    EXPECT_EQ(Api().IsBusy(), REPLY_IDLE);
}

TEST_F(ApiTest, RawCommandsAreNotSupportedOnSftpAfterTheStateTests)
{
    InitApi();
    Connect(SERVERTYPE_FTP | SERVERTYPE_SFTP);
    EXPECT_EQ(Api().RawCommand(""), REPLY_NOT_SUPPORTED) << "before the empty-line test";
    // Keeps the MakeDir from finishing, so the engine is sure to be busy when the next raw command
    // comes.
    journal_->holdOperations = true;
    ASSERT_EQ(Api().MakeDir(CRemotePath("/a/")), REPLY_PENDING);
    // The same kind of call now gives REPLY_BUSY, so the busy test comes before the test for the
    // protocol.
    EXPECT_EQ(Api().RawCommand("NOOP"), REPLY_BUSY);
    EXPECT_TRUE(testsupport::PumpUntil([&] { return journal_->Has("sftp:MakeDir /a/"); }));
}

TEST_F(ApiTest, AcceptedCommandsReachTheConnectionWithTheirFields)
{
    InitApi();
    Connect();
    struct Accepted {
        std::function<int(CMorovantaApi&)> run;
        int command;
        std::string call;
    };
    // Has no path, so Command must fill in the current folder: the journal shows "ftp:Rename
    // /home/ a b " for it.
    CEngineCommand stored;
    stored.m_nCommand = ENGINECMD_RENAME;
    stored.m_Param1 = "a";
    stored.m_Param2 = "b";
    // The expected texts show where an empty path is filled in. Delete and the first path of
    // Rename get /home/, while Chmod and the second path of Rename stay empty, which leaves a
    // double or trailing space. List(0) also sends no path, but with LIST_USE_CACHE it names the
    // current folder. The list flags arrive as numbers, so LIST_USE_CACHE is 1 and LIST_REFRESH is
    // 4.
    const std::vector<Accepted> table = {
        {[](auto& a) { return a.List(0); }, ENGINECMD_LIST, "ftp:List   0 hidden=0"},
        {[](auto& a) { return a.List(LIST_USE_CACHE); }, ENGINECMD_LIST, "ftp:List /home/  1 hidden=0"},
        {[](auto& a) { return a.ListPath(kPub, LIST_REFRESH); }, ENGINECMD_LIST, "ftp:List /pub/  4 hidden=0"},
        {[](auto& a) { return a.ListSubdir(kPub, "..", LIST_USE_CACHE); }, ENGINECMD_LIST,
         "ftp:List /pub/ .. 1 hidden=0"},
        {[](auto& a) { return a.FileTransfer(Transfer("/tmp/f", "f", kPub)); }, ENGINECMD_TRANSFER,
         "ftp:FileTransfer /pub/f /tmp/f"},
        {[](auto& a) { return a.RawCommand("SITE HELP"); }, ENGINECMD_CUSTOM, "ftp:FtpCommand SITE HELP"},
        {[](auto& a) { return a.Delete("f", CRemotePath()); }, ENGINECMD_DELETE, "ftp:Delete /home/ f"},
        {[](auto& a) { return a.RemoveDir("d", kPub); }, ENGINECMD_REMOVEDIR, "ftp:RemoveDir /pub/ d"},
        {[](auto& a) { return a.MakeDir(CRemotePath("/pub/new/")); }, ENGINECMD_MAKEDIR, "ftp:MakeDir /pub/new/"},
        {[](auto& a) { return a.Rename("a", "b", kPub, CRemotePath()); }, ENGINECMD_RENAME, "ftp:Rename /pub/ a b "},
        {[&](auto& a) { return a.Command(stored); }, ENGINECMD_RENAME, "ftp:Rename /home/ a b "},
        {[](auto& a) { return a.Chmod(755, "x", CRemotePath()); }, ENGINECMD_CHMOD, "ftp:Chmod  x 755"},
    };
    for (const Accepted& row : table) {
        // Several rows share a command, such as the four listings. Counting the earlier replies
        // first makes the wait below accept only a new one.
        const int before = owner_.Count(NOTIFY_REPLY, row.command);
        ASSERT_EQ(row.run(Api()), REPLY_PENDING) << row.call;
        ASSERT_TRUE(owner_.WaitForReply(row.command, before + 1)) << row.call;
        // The reply is sent after the connection was called, so by now the last journal line
        // belongs to this row.
        EXPECT_EQ(journal_->Calls().back(), row.call);
    }
    CServerInfo server;
    ASSERT_EQ(Api().GetCurrentServer(server), REPLY_OK);
    EXPECT_EQ(server, Server());
}

TEST_F(ApiTest, AnswersAreCheckedAndRefusedOnesFreed)
{
    InitApi();
    Connect();
    auto dangling = std::make_unique<CAsyncRequest>(ASYNCREQ_GSS_FAILED);
    // Keeps the address of a record that is freed on the next line. The test makes no other
    // request before using it, so the address cannot belong to a live one again.
    CAsyncRequest* freed = dangling.get();
    dangling.reset();
    EXPECT_EQ(Api().AnswerAsyncRequest(1, nullptr), REPLY_CRITICAL | REPLY_INVALID_PARAM);
    // The unique_ptr built here owns nothing real, so the API has to recognise the address and let
    // go of it without deleting. The result is REPLY_CRITICAL alone, which sets it apart from the
    // null case above.
    EXPECT_EQ(Api().AnswerAsyncRequest(1, std::unique_ptr<CAsyncRequest>(freed)), REPLY_CRITICAL)
        << "a freed record is neither used nor freed again";

    struct Row {
        std::unique_ptr<CAsyncRequest> request;
        int expected;
    };
    std::vector<Row> rows;
    // The numbers 9 and 0 are not accepted as request types. The rows after them fail on content:
    // the type is right, but the certificate is missing or the record is of the wrong class.
    rows.push_back({std::make_unique<CAsyncRequest>(9), REPLY_INVALID_PARAM});
    rows.push_back({std::make_unique<CAsyncRequest>(0), REPLY_INVALID_PARAM});
    rows.push_back({std::make_unique<CCertificateRequest>(), REPLY_INVALID_PARAM}); // no certificate
    // The type number says certificate, the record is not one: never read as one.
    rows.push_back({std::make_unique<CAsyncRequest>(ASYNCREQ_CERTIFICATE), REPLY_INVALID_PARAM});
    for (Row& row : rows) {
        CAsyncRequest* raw = row.request.get();
        // Read before the call, since the record is freed by the time the message is printed.
        const int type = raw->m_nRequestType;
        EXPECT_EQ(Api().AnswerAsyncRequest(1, std::move(row.request)), row.expected) << type;
        EXPECT_FALSE(CAsyncRequest::IsLive(raw)) << "refused and freed";
    }

    // An accepted answer goes to the protocol thread, which owns the record from then on.
    auto certificate = std::make_unique<CCertificateRequest>();
    // The one difference from the refused certificate request above: with certificate data
    // present, the answer is accepted.
    certificate->m_pCertificate = std::make_unique<CCertificateInfo>();
    CAsyncRequest* raw = certificate.get();
    EXPECT_EQ(Api().AnswerAsyncRequest(2, std::move(certificate)), REPLY_OK);
    // No question is open, yet the thread must still free the record it was given.
    EXPECT_TRUE(testsupport::PumpUntil([&] { return !CAsyncRequest::IsLive(raw); }));
}

TEST_F(ApiTest, CachedListingIsAnsweredAtOnceWithoutReachingTheThread)
{
    InitApi();
    Connect();
    const CServerInfo server = Server();
    // The stored listings are shared between cache objects, so what is put in through this one is
    // found by the API.
    CListingCache cache;
    cache.Store(Listing(CRemotePath("/home/"), server, false, 10));
    // Also records /pub/ as the child "pub" of /home/, which lets ListSubdir find it by parent and
    // name. Its entry is a folder with no size; that does not make it unsure, so the rows with
    // LIST_NO_UNSURE still hit.
    cache.StoreWithParent(Listing(kPub, server, true, -1), CRemotePath("/home/"), "pub");

    MakeBusy(); // a cache hit does not wait for the engine
    // The table type is the one used for refusals, but here REPLY_OK marks a hit. The first two
    // rows name no folder and use the current one, /home/. The last row asks for a refresh, which
    // rules out the cache and sends the call into the busy test.
    const std::vector<Refusal> hits = {
        {"List of the current folder", [](auto& a) { return a.List(LIST_USE_CACHE); }, REPLY_OK},
        {"List cache-only", [](auto& a) { return a.List(LIST_CACHE_ONLY | LIST_NO_UNSURE); }, REPLY_OK},
        {"ListPath", [](auto& a) { return a.ListPath(kPub, LIST_USE_CACHE | LIST_NO_UNSURE); }, REPLY_OK},
        {"ListSubdir", [](auto& a) { return a.ListSubdir(CRemotePath("/home/"), "pub", LIST_CACHE_ONLY); }, REPLY_OK},
        {"ListPath refresh skips the cache", [](auto& a) { return a.ListPath(kPub, LIST_USE_CACHE | LIST_REFRESH); },
         REPLY_BUSY},
    };
    ExpectRefusals(hits, Api());
    // Four hits give four listing notices. They are posted like other notices, so they have to be
    // pumped for.
    ASSERT_TRUE(testsupport::PumpUntil([&] { return owner_.Count(NOTIFY_LISTING) == 4; }));
    std::vector<std::string> paths;
    for (const Notice& notice : owner_.notices)
        if (notice.kind == NOTIFY_LISTING) {
            paths.push_back(notice.text);
            EXPECT_EQ(notice.cached, 1);
        }
    // The order is that of the calls.
    EXPECT_EQ(paths, (std::vector<std::string>{"/home/", "/home/", "/pub/", "/pub/"}));
    // Just the connect and the NOOP that keeps the engine busy; no listing was passed on.
    EXPECT_EQ(journal_->Calls(), (std::vector<std::string>{"ftp:Connect 127.0.0.1 path=", "ftp:FtpCommand NOOP"}));

    // After a hit, List looks up the folder of the last listing, now /pub/.
    EXPECT_EQ(Api().List(LIST_CACHE_ONLY), REPLY_OK);
    ASSERT_TRUE(testsupport::PumpUntil([&] { return owner_.Count(NOTIFY_LISTING) == 5; }));
    EXPECT_EQ(owner_.notices.back().text, "/pub/");
}

TEST_F(ApiTest, NoUnsureRefusesCachedFilesWithoutSize)
{
    InitApi();
    Connect();
    CListingCache cache;
    cache.Store(Listing(kPub, Server(), false, -1)); // a file without a size
    // The cached listing exists but cannot be used with this flag, and cache-only forbids asking
    // the server, so the call fails as a miss would.
    EXPECT_EQ(Api().ListPath(kPub, LIST_CACHE_ONLY | LIST_NO_UNSURE), REPLY_ERROR);
    // With LIST_USE_CACHE the cache is only a first try, so an unusable listing leads to a real
    // one. The flags arrive as 9, which is LIST_USE_CACHE, 1, plus LIST_NO_UNSURE, 8.
    EXPECT_EQ(Api().ListPath(kPub, LIST_USE_CACHE | LIST_NO_UNSURE), REPLY_PENDING);
    ASSERT_TRUE(owner_.WaitForReply(ENGINECMD_LIST));
    EXPECT_EQ(journal_->Calls().back(), "ftp:List /pub/  9 hidden=0");
    EXPECT_EQ(Api().ListPath(kPub, LIST_USE_CACHE), REPLY_OK) << "without the flag the listing serves";
}

// Hosts that may log on without a user name while Kerberos is on.
using GssServerListTest = EngineTestOn<testsupport::SettingsFixture>;

// The settings are changed between connects on one running engine, so each Connect has to read
// them anew.
TEST_F(GssServerListTest, EmptyUserIsAcceptedOnlyForListedHosts)
{
    InitApi();
    struct Row {
        int useGss;
        const char* list;
        const char* host;
        bool accepted;
    };
    const Row rows[] = {
        {0, "localhost;", "localhost", false},
        {1, "localhost;", "localhost", true},
        {1, "LocalHost;", "localhost", true}, // list entries with capitals match too
        {1, "localhost;", "LOCALHOST", true}, // the host name is lower-cased
        {1, "0.0.1;", "127.0.0.1", true},     // "." + entry ends the name
        {1, "7.0.0.1;", "127.0.0.1", false},  // a suffix that is not at a dot
        {1, "other;127.0.0.1;", "127.0.0.1", true},
        {1, "127.0.0.1", "127.0.0.1", false}, // text after the last ";" is ignored
        {1, "", "127.0.0.1", false},
        {1, ";", "gss.invalid.", false}, // an empty entry matches nothing, not even a name ending in "."
    };
    for (const Row& row : rows) {
        CSettingsStore::SetValue(OPTION_USEGSS, row.useGss);
        CSettingsStore::SetValue(OPTION_GSSENABLEDSERVERS, std::string(row.list));
        // Only the user is emptied and the host replaced. The rest stays valid, so a refusal can
        // come only from the rule for empty users.
        CServerInfo server = WithUser(Server(), "");
        server.m_Host = row.host;
        const int result = Api().Connect(server);
        EXPECT_EQ(result, row.accepted ? REPLY_PENDING : REPLY_INVALID_PARAM) << row.list << " / " << row.host;
        if (result == REPLY_PENDING) {
            // An accepted connect keeps the engine busy for a while, and the next accepted row
            // would then get REPLY_BUSY. A refused row starts nothing, so there is nothing to wait
            // for.
            ASSERT_TRUE(testsupport::PumpUntil([&] { return Api().IsBusy() == REPLY_IDLE; }));
        }
    }
}
