// File transfers against the scripted peer: resumed downloads and uploads after a broken
// data connection, a final reply that comes before the data, and answers or replies that
// come after the transfer has ended.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <zlib.h>

#include "engine/ControlSocket.h"
#include "engine/EngineCommand.h"
#include "engine/FileExistsCheck.h"
#include "FtpEngineSession.h"
#include "engine/MainThread.h"
#include "MessagePump.h"
#include "ScriptedFtpPeer.h"
#include "TempFolder.h"
#include "core/LogLine.h"
#include "engine/listing/ListingCache.h"
#include "core/PathHelpers.h"
#include "core/NotifyKinds.h"
#include "core/OptionTable.h"
#include "core/SettingsStore.h"

using namespace testsupport;

namespace {

// Gives the same bytes for the same size, so a test can compute the expected rest of a file with
// substr(). The i / 253 term stops the data from repeating every 256 bytes: byte 0 is 0, while
// byte 256 is (1792 + 1) & 0xff = 1. A piece written 256 bytes off therefore shows up in a
// comparison.
std::string Pattern(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 253) & 0xff);
    return bytes;
}

// Builds one line in the style of a UNIX "ls -l" listing. The name goes in as raw bytes, so a test
// can list names in different encodings. The date is fixed and has a year but no time of day;
// DownloadKeepsTheServersFileTime depends on it being 1 January 2020.
std::string ListingLine(const std::string& name, std::size_t size)
{
    return "-rw-r--r--   1 user     group    " + std::to_string(size) + " Jan 01  2020 " + name + "\r\n";
}

// Logon, then the way into "/" and the folder's listing, up to the file's TYPE I.
// USER, PASS, SYST, FEAT.
constexpr std::size_t kLogonCommandCount = 4;

FtpScript LoggedOnAndListed(const std::string& listing)
{
    FtpScript script;
    // The FEAT reply names no features, so the client goes straight on to PWD. Tests that offer
    // UTF8 or MODE Z need their own logon, because OPTS UTF8 ON or MODE Z then comes as an
    // additional command that the script has to expect.
    script.Logon("alice", "secret")
        .Expect("SYST")
        .Reply(215, "UNIX Type: L8")
        .Expect("FEAT")
        .Reply(211, "No features")
        .Expect("PWD")
        .Reply(257, "\"/\" is the current directory")
        .Expect("TYPE A")
        .Reply(200, "Type set to A")
        .Expect("PASV")
        .ReplyPasv()
        .Expect("LIST")
        .Reply(150, "Here comes the listing")
        .DataSend(listing)
        .Reply(226, "Done");
    return script;
}

// Takes the scripts by value and changes them through a reference, so the pause lands in the
// vector that is handed to the peer while the caller's own script stays as it was.
std::vector<FtpScript> Lingering(std::vector<FtpScript> scripts)
{
    for (FtpScript& script : scripts)
        script.Delay(std::chrono::milliseconds(400));
    return scripts;
}

// Ties one scripted peer to one engine session. Call Connect() first, because it starts the peer
// and fills record_, which Transfer() copies into each request. Then use Run() for a transfer that
// asks nothing, or RunAnswering() for one that raises a single file-exists question.
class ScriptedTransfer {
public:
    // Each script keeps its connection open a while after its last step, as a server does.
    explicit ScriptedTransfer(std::vector<FtpScript> scripts) : peer_(Lingering(std::move(scripts))) {}

    // Returns false both when the peer cannot start and when the logon does not end with REPLY_OK;
    // callers print the peer's Why() in either case.
    bool Connect()
    {
        // Compression is switched off before the logon so that the scripts need no MODE Z step. A
        // test that wants it must set the option after Connect(), or this line undoes the setting.
        CSettingsStore::SetValue(OPTION_USEMODEZ, 0);
        if (!peer_.Start())
            return false;
        record_ = FtpServerRecord(peer_.host(), peer_.port(), "alice", "secret");
        // The scripts expect PASV as the first way to a data connection, so the mode is fixed here
        // instead of being left to the record's default.
        record_.m_nPasvMode = PASVMODE_PASSIVE;
        return session_.Connect(record_) == REPLY_OK;
    }

    // Copies record_, so the request names the peer's real host and port only after Connect() has
    // run. The remote folder is "/" here; a test for another folder replaces m_RemotePath in the
    // result, as CommandSequences does.
    CTransferFileInfo Transfer(const std::string& local, const std::string& remoteName, bool download)
    {
        CTransferFileInfo transfer;
        transfer.m_LocalFile = local;
        transfer.m_RemoteFile = remoteName;
        transfer.m_RemotePath = CRemotePath("/");
        transfer.m_bDownload = download ? 1 : 0;
        transfer.m_Server = record_;
        return transfer;
    }

    // Nothing here answers a file-exists question, so this fits only transfers whose target is new
    // or which end before the question would come.
    int Run(const CTransferFileInfo& transfer)
    {
        return session_.Run([&](CMorovantaApi& api) { return api.FileTransfer(transfer); }, ENGINECMD_TRANSFER);
    }

    // Runs the transfer and answers its file-exists question with `action`.
    int RunAnswering(const CTransferFileInfo& transfer, int action)
    {
        // The count is taken before the transfer starts, so the reply of an earlier transfer on
        // the same session is not taken for this one. After one finished transfer it is 1, and the
        // wait below ends when it reaches 2.
        const int before = session_.Count(NOTIFY_REPLY, ENGINECMD_TRANSFER);
        if (session_.Api().FileTransfer(transfer) != REPLY_PENDING)
            return -1;
        if (!PumpUntil([&] { return !session_.Requests().empty(); }))
            return -1;
        // The request is moved out and its empty slot removed, because AnswerAsyncRequest takes
        // ownership and a later wait for a non-empty queue must not be met by a question already
        // answered.
        std::unique_ptr<CAsyncRequest> request = std::move(session_.Requests().back());
        session_.Requests().pop_back();
        if (session_.Api().AnswerAsyncRequest(action, std::move(request)) != REPLY_OK)
            return -1;
        // The answer lets the transfer go on but does not finish it, so the result is read only
        // after a further reply has been counted.
        if (!PumpUntil([&] { return session_.Count(NOTIFY_REPLY, ENGINECMD_TRANSFER) > before; }))
            return -1;
        return LastTransferBits();
    }

    // Searches the notices from the newest back, so after several transfers it gives the bits of
    // the last one. Without any transfer reply it gives -1, which has every bit set and would pass
    // a test with &. Wait for a counted reply before masking the result.
    int LastTransferBits() const
    {
        for (auto it = session_.Notices().rbegin(); it != session_.Notices().rend(); ++it)
            if (it->kind == NOTIFY_REPLY && it->lowWord == ENGINECMD_TRANSFER)
                return static_cast<int>(it->value);
        return -1;
    }

    // The members still exist while this body runs, so the log and the peer's report can be
    // printed. HasFailure() covers the whole running test: in a test that loops over cases, the
    // cases after a failed one print their logs too.
    ~ScriptedTransfer()
    {
        if (testing::Test::HasFailure()) {
            for (const std::string& line : session_.LogLines())
                std::cerr << line << "\n";
            std::cerr << peer_.Report() << "\n";
        }
    }

    ScriptedFtpPeer& peer() { return peer_; }
    FtpEngineSession& session() { return session_; }

private:
    // Declared before session_ and so destroyed after it: the client side is taken down while the
    // peer object still exists.
    ScriptedFtpPeer peer_;
    CServerInfo record_;
    FtpEngineSession session_;
};

// The result of the read is not looked at, so an unreadable file is not reported here. A test that
// has to tell a missing file from an empty one must check for existence itself.
std::string Content(const std::string& path)
{
    std::string content;
    ReadWholeFile(path, content);
    return content;
}

// A download whose data connection breaks fails; resumed, it goes on from the length of
// the local file (REST) and the file is whole.
TEST(FtpFileTransferScripted, DownloadResumesWhereTheBrokenOneStopped)
{
    // The folder lives outside the inner block, so the partial file outlasts the first peer and
    // session and is found by the second transfer.
    TempFolder local;
    const std::string path = local.Sub("big.bin");
    const std::string content = Pattern(300000);
    const std::size_t breakAt = 120000;
    {
        // The local file does not exist yet, so this first download raises no question and Run()
        // is enough. Of the 300000 listed bytes the peer sends 120000 before it breaks the data
        // connection.
        FtpScript broken = LoggedOnAndListed(ListingLine("big.bin", content.size()));
        broken.Expect("TYPE I")
            .Reply(200, "Type set to I")
            .Expect("PASV")
            .ReplyPasv()
            .Expect("RETR big.bin")
            .Reply(150, "Sending")
            .DataSend(content, breakAt)
            .Delay(std::chrono::milliseconds(200))
            .Reply(426, "Connection closed; transfer aborted");
        ScriptedTransfer first({broken});
        ASSERT_TRUE(first.Connect()) << first.peer().Why();
        EXPECT_EQ(first.Run(first.Transfer(path, "big.bin", true)), REPLY_ERROR);
    }
    const std::string part = Content(path);
    // At most breakAt, not exactly: bytes that were sent but not yet read can be lost when the
    // connection breaks. What did arrive has to be an unchanged start of the content, or resuming
    // after it could not give a whole file.
    ASSERT_LE(part.size(), breakAt);
    ASSERT_TRUE(part == content.substr(0, part.size()));

    FtpScript resumed = LoggedOnAndListed(ListingLine("big.bin", content.size()));
    // The script is built from the length really on disk. If all 120000 bytes arrived, it expects
    // REST 120000 and sends the remaining 180000. REST has to come after PASV and directly before
    // RETR, since it applies to the transfer command that follows it.
    resumed.Expect("TYPE I")
        .Reply(200, "Type set to I")
        .Expect("PASV")
        .ReplyPasv()
        .Expect("REST " + std::to_string(part.size()))
        .Reply(350, "Restarting")
        .Expect("RETR big.bin")
        .Reply(150, "Sending")
        .DataSend(content.substr(part.size()))
        .Reply(226, "Done");
    ScriptedTransfer second({resumed});
    ASSERT_TRUE(second.Connect()) << second.peer().Why();
    // The partial file now exists, so the engine asks first, and the resume happens only because
    // of this answer.
    EXPECT_EQ(second.RunAnswering(second.Transfer(path, "big.bin", true), FILEEXISTS_AUTORESUME), REPLY_OK);
    EXPECT_TRUE(Content(path) == content) << Content(path).size();
    EXPECT_TRUE(second.peer().WaitUntilDone()) << second.peer().Report();
}

// An upload broken at a known offset resumes with APPE from the remote size, whether the
// listing or SIZE gave it; the server receives exactly the rest.
TEST(FtpFileTransferScripted, UploadResumesFromTheRemoteSizeHoweverLearned)
{
    TempFolder local;
    const std::string path = local.Sub("up.bin");
    const std::string content = Pattern(250000);
    ASSERT_TRUE(WriteWholeFile(path, content));
    // This is the size that the scripted servers will claim, not a count of what the broken upload
    // delivered. Resuming from it must send 250000 - 98765 = 151235 bytes.
    const std::size_t offset = 98765;

    {
        // The upload breaks: the server drops both connections mid-way.
        FtpScript broken = LoggedOnAndListed("");
        // The empty listing leaves up.bin unknown to the client, so it sends STOR without asking.
        // The data connection is opened but not read before both ends are dropped.
        broken.Expect("TYPE I")
            .Reply(200, "Type set to I")
            .Expect("PASV")
            .ReplyPasv()
            .Expect("STOR up.bin")
            .Reply(150, "Go ahead")
            .DataOpen()
            .Delay(std::chrono::milliseconds(50))
            .Close();
        ScriptedTransfer first({broken});
        ASSERT_TRUE(first.Connect()) << first.peer().Why();
        const int bits = first.Run(first.Transfer(path, "up.bin", false));
        // Only the error bit is tested, because the control connection is lost as well and further
        // bits may be set with it.
        EXPECT_TRUE(bits & REPLY_ERROR) << bits;
    }

    struct Case {
        const char* what;
        FtpScript script;
    };
    FtpScript fromListing = LoggedOnAndListed(ListingLine("up.bin", offset));
    // Here LIST is refused, which makes the client ask for the file itself with SIZE and MDTM.
    // MDTM is refused too, which shows that a known size is enough for a resume even without a
    // time.
    FtpScript fromSize;
    fromSize.Logon("alice", "secret")
        .Expect("SYST")
        .Reply(215, "UNIX Type: L8")
        .Expect("FEAT")
        .Reply(211, "No features")
        .Expect("PWD")
        .Reply(257, "\"/\" is the current directory")
        .Expect("TYPE A")
        .Reply(200, "Type set to A")
        .Expect("PASV")
        .ReplyPasv()
        .Expect("LIST")
        .Reply(550, "Listing not allowed")
        .Expect("SIZE up.bin")
        .Reply(213, std::to_string(offset))
        .Expect("MDTM up.bin")
        .Reply(550, "No time");
    Case cases[] = {{"size from the listing", fromListing}, {"size from SIZE", fromSize}};
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both cases go on with the same steps, so any difference in the result can come only from
        // the way the size was learned. The cases are not const because the steps are added to
        // their own scripts.
        c.script.Expect("TYPE I")
            .Reply(200, "Type set to I")
            .Expect("PASV")
            .ReplyPasv()
            .Expect("APPE up.bin")
            .Reply(150, "Appending")
            .DataReceive()
            .Reply(226, "Done");
        ScriptedTransfer resumed({c.script});
        ASSERT_TRUE(resumed.Connect()) << resumed.peer().Why();
        EXPECT_EQ(resumed.RunAnswering(resumed.Transfer(path, "up.bin", false), FILEEXISTS_RESUME), REPLY_OK);
        EXPECT_TRUE(resumed.peer().WaitUntilDone()) << resumed.peer().Report();
        const std::vector<std::string> uploads = resumed.peer().Uploads();
        ASSERT_EQ(uploads.size(), 1u);
        // The server has to receive the bytes from 98765 to the end. A resume that started from 0
        // would give 250000 bytes, and one from a wrong offset would differ in length and content.
        EXPECT_TRUE(uploads[0] == content.substr(offset)) << uploads[0].size();
    }
}

// Without any known remote size a resumed upload is no resume: the whole file goes with
// STOR rather than being appended to whatever the server holds.
TEST(FtpFileTransferScripted, UploadResumeWithoutARemoteSizeStoresTheWholeFile)
{
    TempFolder local;
    const std::string path = local.Sub("up.bin");
    const std::string content = Pattern(5000);
    ASSERT_TRUE(WriteWholeFile(path, content));
    FtpScript script;
    // SIZE is refused but MDTM gives a time. The time is enough to know that the file exists, so
    // the question is asked, yet there is no offset to resume from.
    script.Logon("alice", "secret")
        .Expect("SYST")
        .Reply(215, "UNIX Type: L8")
        .Expect("FEAT")
        .Reply(211, "No features")
        .Expect("PWD")
        .Reply(257, "\"/\" is the current directory")
        .Expect("TYPE A")
        .Reply(200, "Type set to A")
        .Expect("PASV")
        .ReplyPasv()
        .Expect("LIST")
        .Reply(550, "Listing not allowed")
        .Expect("SIZE up.bin")
        .Reply(550, "No size")
        .Expect("MDTM up.bin")
        .Reply(213, "20200101120000")
        .Expect("TYPE I")
        .Reply(200, "Type set to I")
        .Expect("PASV")
        .ReplyPasv()
        .Expect("STOR up.bin")
        .Reply(150, "Go ahead")
        .DataReceive()
        .Reply(226, "Done");
    ScriptedTransfer transfer({script});
    ASSERT_TRUE(transfer.Connect()) << transfer.peer().Why();
    // The answer is a resume, while the script accepts only STOR as the transfer command. An APPE
    // would add 5000 bytes to a remote file of unknown length.
    EXPECT_EQ(transfer.RunAnswering(transfer.Transfer(path, "up.bin", false), FILEEXISTS_RESUME), REPLY_OK);
    EXPECT_TRUE(transfer.peer().WaitUntilDone()) << transfer.peer().Report();
    ASSERT_EQ(transfer.peer().Uploads().size(), 1u);
    EXPECT_TRUE(transfer.peer().Uploads()[0] == content);
}

// A positive final reply that comes before the data does not end the transfer: it ends
// once the data has arrived, and the file is whole. Both with and without a 150 first.
TEST(FtpFileTransferScripted, FinalReplyBeforeTheDataWaitsForTheData)
{
    const std::string content = Pattern(400000);
    for (bool preliminary : {true, false}) {
        SCOPED_TRACE(preliminary ? "150 then 226" : "226 alone");
        TempFolder local;
        const std::string path = local.Sub("f.bin");
        FtpScript script = LoggedOnAndListed(ListingLine("f.bin", content.size()));
        // The steps up to RETR are the same in both rounds. In the second round the first reply to
        // RETR is already the final 226, so the client cannot count on seeing a 150 before it.
        script.Expect("TYPE I").Reply(200, "Type set to I").Expect("PASV").ReplyPasv().Expect("RETR f.bin");
        if (preliminary)
            script.Reply(150, "Sending");
        // The 300 ms pause keeps the data back until the 226 has had time to be handled. A client
        // that ended the transfer on that reply would be left with an empty or short file.
        script.Reply(226, "Transfer complete").Delay(std::chrono::milliseconds(300)).DataSend(content);
        ScriptedTransfer transfer({script});
        ASSERT_TRUE(transfer.Connect()) << transfer.peer().Why();
        EXPECT_EQ(transfer.Run(transfer.Transfer(path, "f.bin", true)), REPLY_OK);
        EXPECT_TRUE(Content(path) == content) << Content(path).size();
    }
}

// A binary download whose length differs from the size the listing gave is no success,
// unless a fresh SIZE after the final reply names the length received (the file changed).
TEST(FtpFileTransferScripted, DownloadOfAnotherLengthThanListedFailsUnlessSizeNowAgrees)
{
    const std::string content = Pattern(3000);
    // The listing says 3000 bytes. Leaving out the first 12 gives 2988 and adding "twelve bytes"
    // gives 3012. Only the last case succeeds, since its fresh SIZE of 2988 matches what was
    // received; a refused SIZE settles nothing, so the listed size stands.
    const struct {
        const char* name;
        std::string sent;
        std::string sizeReply;
        int bits;
    } cases[] = {
        {"FirstBytesMissing", content.substr(12), "213 3000", REPLY_ERROR},
        {"BytesAdded", content + "twelve bytes", "213 3000", REPLY_ERROR},
        {"SizeRefused", content.substr(12), "550 No such file", REPLY_ERROR},
        {"FileChangedOnTheServer", content.substr(12), "213 2988", REPLY_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder local;
        const std::string path = local.Sub("f.bin");
        FtpScript script = LoggedOnAndListed(ListingLine("f.bin", content.size()));
        // SIZE is expected after the 226 because the lengths differ in each of these cases. The
        // reply to it is sent as raw text, since the cases need different reply codes.
        script.Expect("TYPE I")
            .Reply(200, "Type set to I")
            .Expect("PASV")
            .ReplyPasv()
            .Expect("RETR f.bin")
            .Reply(150, "Sending")
            .DataSend(c.sent)
            .Delay(std::chrono::milliseconds(100))
            .Reply(226, "Transfer complete")
            .Expect("SIZE f.bin")
            .Send(c.sizeReply + "\r\n");
        ScriptedTransfer transfer({script});
        ASSERT_TRUE(transfer.Connect()) << transfer.peer().Why();
        EXPECT_EQ(transfer.Run(transfer.Transfer(path, "f.bin", true)), c.bits);
        EXPECT_TRUE(transfer.peer().WaitUntilDone()) << transfer.peer().Report();
        // The received bytes stay in the local file even when the transfer is reported as failed,
        // so the content is compared with what was sent, not with the original.
        EXPECT_TRUE(Content(path) == c.sent) << Content(path).size();
        if (c.bits != REPLY_OK) {
            // The message names both lengths. For the case with added bytes it is "Received 3012
            // bytes, but the file has 3000 bytes"; when SIZE is refused, the 3000 comes from the
            // listing.
            EXPECT_TRUE(transfer.session().HasLogLine(
                "Received " + std::to_string(c.sent.size()) + " bytes, but the file has 3000 bytes", LOGTYPE_ERROR));
            EXPECT_FALSE(transfer.session().HasLogLine("Download successful"));
        }
    }
}

// On a server that speaks UTF-8, a reply that echoes a name in another code page changes
// nothing: later UTF-8 names still go out as UTF-8; a name listed in another code page
// goes out as the bytes it was listed in, with its 0xFF bytes doubled for Telnet.
TEST(FtpFileTransferScripted, NamesGoOutInTheEncodingTheyWereListedIn)
{
    // A hex escape in a C++ string runs on for as long as hex digits follow. Here each one is
    // followed by another escape, a dot or a letter above f, so it ends where it should. Keep to
    // that when changing these names.
    const std::string cafe = "caf\xC3\xA9.txt";   // UTF-8
    const std::string naive = "na\xC3\xAFve.txt"; // UTF-8
    const std::string latin = "y\xFFy.txt";       // Windows-1252, shown as "y\xC3\xBFy.txt"
    FtpScript script;
    // The listed sizes 4, 5 and 6 match the lengths of "cafe", "naive" and "latin1"; a different
    // length would make the client send a SIZE that is not in this script. The folder is listed
    // once, and the later transfers use that listing.
    script.Logon("alice", "secret")
        .Expect("SYST")
        .Reply(215, "UNIX Type: L8")
        .Expect("FEAT")
        .Send("211-Features:\r\n UTF8\r\n211 End\r\n")
        .Expect("OPTS UTF8 ON")
        .Reply(200, "OK")
        .Expect("PWD")
        .Reply(257, "\"/\" is the current directory")
        .Expect("TYPE A")
        .Reply(200, "Type set to A")
        .Expect("PASV")
        .ReplyPasv()
        .Expect("LIST")
        .Reply(150, "Here comes the listing")
        .DataSend(ListingLine(cafe, 4) + ListingLine(naive, 5) + ListingLine(latin, 6))
        .Reply(226, "Done")
        .Expect("TYPE I")
        .Reply(200, "Type set to I")
        .Expect("PASV")
        .ReplyPasv()
        .Expect("RETR " + cafe)
        .Reply(150, "Opening BINARY mode data connection for caf\xE9.txt")
        .DataSend("cafe")
        .Reply(226, "Done")
        .Expect("TYPE I")
        .Reply(200, "Type set to I")
        .Expect("PASV")
        .ReplyPasv()
        .Expect("RETR " + naive)
        .Reply(150, "Sending")
        .DataSend("naive")
        .Reply(226, "Done")
        .Expect("TYPE I")
        .Reply(200, "Type set to I")
        .Expect("PASV")
        .ReplyPasv()
        .Expect("RETR y\xFF\xFFy.txt")
        .Reply(150, "Sending")
        .DataSend("latin1")
        .Reply(226, "Done");
    ScriptedTransfer transfer({script});
    ASSERT_TRUE(transfer.Connect()) << transfer.peer().Why();
    TempFolder local;
    // The first transfer is the one whose 150 reply echoes the name with a single byte 0xE9, which
    // is not valid UTF-8. The second shows whether that reply changed the encoding of later names.
    EXPECT_EQ(transfer.Run(transfer.Transfer(local.Sub("1"), cafe, true)), REPLY_OK);
    EXPECT_EQ(transfer.Run(transfer.Transfer(local.Sub("2"), naive, true)), REPLY_OK);
    // The file is asked for by its shown text, where the listed byte 0xFF has become the UTF-8
    // pair C3 BF. The client has to find the listed bytes again and then send FF twice, because a
    // single 0xFF starts a Telnet command.
    EXPECT_EQ(transfer.Run(transfer.Transfer(local.Sub("3"), "y\xC3\xBFy.txt", true)), REPLY_OK);
    EXPECT_EQ(Content(local.Sub("2")), "naive");
    EXPECT_EQ(Content(local.Sub("3")), "latin1");
    EXPECT_TRUE(transfer.peer().WaitUntilDone()) << transfer.peer().Report();
    EXPECT_EQ(transfer.peer().Report(), "");
}

// A server that closes the connection right after its final reply: the transfer is
// complete once that reply and all the data are in, whether the data connection's end was
// handled well before the close, still waits to be handled, or its data is still being
// read; the close is reported after it. A download whose data connection was reset fails.
TEST(FtpFileTransferScripted, ServerClosingRightAfterTheFinalReply)
{
    // The largest size_t value lies beyond any content used here, so the peer sends everything and
    // does not break off. A breakAfter of 0 breaks the connection before the first byte.
    constexpr std::size_t whole = static_cast<std::size_t>(-1);
    struct Case {
        const char* what;
        bool download;
        std::size_t size;
        std::chrono::milliseconds pause; // between the end of data and the reply
        std::size_t breakAfter;
        int bits;
    };
    const Case cases[] = {
        {"download, data ended well before", true, 3000, std::chrono::milliseconds(200), whole, REPLY_OK},
        {"download, data ended just before", true, 3000, std::chrono::milliseconds(0), whole, REPLY_OK},
        {"large download still being read", true, 3000000, std::chrono::milliseconds(0), whole, REPLY_OK},
        {"upload", false, 200000, std::chrono::milliseconds(0), whole, REPLY_OK},
        {"download reset", true, 300000, std::chrono::milliseconds(0), 0, REPLY_ERROR},
        {"download reset after some data", true, 3000, std::chrono::milliseconds(0), 1000, REPLY_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder local;
        const std::string path = local.Sub("f.bin");
        const std::string content = Pattern(c.size);
        if (!c.download) {
            ASSERT_TRUE(WriteWholeFile(path, content));
        }
        // An upload gets an empty listing, so its target counts as new and no question holds it
        // up. A download needs the listed size.
        FtpScript script = LoggedOnAndListed(c.download ? ListingLine("f.bin", c.size) : "");
        script.Expect("TYPE I").Reply(200, "Type set to I").Expect("PASV").ReplyPasv();
        if (c.download)
            script.Expect("RETR f.bin").Reply(150, "Sending").DataSend(content, c.breakAfter);
        else
            script.Expect("STOR f.bin").Reply(150, "Go ahead").DataReceive();
        // With a pause of 0 no step is added at all, so the reply and the close follow the end of
        // the data as closely as the peer can manage.
        if (c.pause.count() > 0)
            script.Delay(c.pause);
        script.ReplyAndClose(226, "Transfer complete");
        ScriptedTransfer transfer({script});
        ASSERT_TRUE(transfer.Connect()) << transfer.peer().Why();
        FtpEngineSession& session = transfer.session();
        const int bits = transfer.Run(transfer.Transfer(path, "f.bin", c.download));
        // A success must be exactly REPLY_OK, without a disconnect bit: the close belongs to the
        // connection and must not leak into the result of a transfer that was already complete.
        if (c.bits == REPLY_OK) {
            EXPECT_EQ(bits, REPLY_OK);
            EXPECT_TRUE(session.HasLogLine(c.download ? "Download successful" : "Upload successful"));
            if (c.download) {
                EXPECT_TRUE(Content(path) == content) << Content(path).size();
            } else {
                ASSERT_EQ(transfer.peer().Uploads().size(), 1u);
                EXPECT_TRUE(transfer.peer().Uploads()[0] == content);
            }
        } else {
            // In a failed transfer the close may be noticed before or after the result is given,
            // so the disconnect bit is masked out and the rest must match.
            EXPECT_EQ(bits & ~REPLY_DISCONNECTED, c.bits);
            EXPECT_FALSE(session.HasLogLine("Download successful"));
        }
        // The transfer's reply can come before the close is handled, so the messages have to be
        // pumped on until the session sees itself as not connected.
        EXPECT_TRUE(PumpUntil([&] { return session.Api().IsConnected() == REPLY_NOT_CONNECTED; }));
        EXPECT_TRUE(session.HasLogLine("Disconnected from server"));
        EXPECT_TRUE(transfer.peer().WaitUntilDone()) << transfer.peer().Report();
    }
}

// The end report of a data connection that has been deleted since (here that of the
// transfer's own listing, the first data connection of the control connection), handled
// late, is not taken for the end of the file's data connection: the transfer still waits
// for its own data, and the file is whole.
TEST(FtpFileTransferScripted, LateEndReportOfAnEarlierDataConnectionIsIgnored)
{
    TempFolder local;
    const std::string path = local.Sub("f.bin");
    const std::string content = Pattern(400000);
    FtpScript script = LoggedOnAndListed(ListingLine("f.bin", content.size()));
    // The 226 comes first and the data 500 ms later. In that gap the transfer is waiting for
    // nothing but the end of its data connection, which is when a mistaken end report would do
    // harm.
    script.Expect("TYPE I")
        .Reply(200, "Type set to I")
        .Expect("PASV")
        .ReplyPasv()
        .Expect("RETR f.bin")
        .Reply(150, "Sending")
        .Reply(226, "Transfer complete")
        .Delay(std::chrono::milliseconds(500))
        .DataSend(content);
    ScriptedTransfer transfer({script});
    ASSERT_TRUE(transfer.Connect()) << transfer.peer().Why();
    FtpEngineSession& session = transfer.session();
    // Started directly instead of through Run(), which would return only after the transfer's end
    // and leave no moment to post the report.
    ASSERT_EQ(session.Api().FileTransfer(transfer.Transfer(path, "f.bin", true)), REPLY_PENDING);
    // Both replies are in, and handled before the report posted next.
    ASSERT_TRUE(PumpUntil([&] { return session.HasLogLine("226 Transfer complete", LOGTYPE_RESPONSE); }));
    // The low bits hold the kind of transfer and the bits from TRANSFEREND_NUMBER_SHIFT up hold
    // the number of the data connection. The listing used number 1, so a report with that number
    // does not fit the file's later connection.
    const platform::LPARAM lateReport = OPMODE_LIST | (1 << TRANSFEREND_NUMBER_SHIFT);
    ASSERT_TRUE(session.PostToProtocolThread(THREADMSG_TRANSFER_END, lateReport));
    ASSERT_TRUE(PumpUntil([&] { return session.Count(NOTIFY_REPLY, ENGINECMD_TRANSFER) > 0; }));
    EXPECT_EQ(transfer.LastTransferBits(), REPLY_OK);
    // Had the late report been accepted, the transfer would have ended during the pause with none
    // of the 400000 bytes in the file.
    EXPECT_TRUE(Content(path) == content) << Content(path).size();
}

// A transfer cancelled while it waits for a reply asks nothing when the reply comes; an
// answer that comes after a cancel changes nothing.
TEST(FtpFileTransferScripted, NothingIsAskedOrDoneForAnEndedTransfer)
{
    TempFolder local;
    const std::string path = local.Sub("f.bin");
    // The existing local file matters: it is what would raise the question once the remote file is
    // known, so a missing question later really is due to the cancel.
    ASSERT_TRUE(WriteWholeFile(path, "local"));

    FtpScript script;
    // The first pause holds back the reply to SIZE so that the cancel falls into the wait for it.
    // The second keeps the connection open after the late 213, giving the client time to react
    // wrongly.
    script.Logon("alice", "secret")
        .Expect("SYST")
        .Reply(215, "UNIX Type: L8")
        .Expect("FEAT")
        .Reply(211, "No features")
        .Expect("PWD")
        .Reply(257, "\"/\" is the current directory")
        .Expect("TYPE A")
        .Reply(200, "Type set to A")
        .Expect("PASV")
        .ReplyPasv()
        .Expect("LIST")
        .Reply(550, "Listing not allowed")
        .Expect("SIZE f.bin")
        .Delay(std::chrono::milliseconds(500))
        .Reply(213, "100")
        .Delay(std::chrono::milliseconds(500));
    ScriptedTransfer transfer({script});
    ASSERT_TRUE(transfer.Connect()) << transfer.peer().Why();
    FtpEngineSession& session = transfer.session();
    ASSERT_EQ(session.Api().FileTransfer(transfer.Transfer(path, "f.bin", true)), REPLY_PENDING);
    // Waits until the command has been logged, so the cancel hits a transfer that is waiting for
    // this reply and not one still busy with the listing.
    ASSERT_TRUE(PumpUntil([&] { return session.HasLogLine("SIZE f.bin", LOGTYPE_COMMAND); }));
    session.Api().Cancel();
    ASSERT_TRUE(PumpUntil([&] { return session.Count(NOTIFY_REPLY, ENGINECMD_TRANSFER) > 0; }));
    EXPECT_TRUE(transfer.LastTransferBits() & REPLY_CANCELLED);
    // 800 ms is longer than the 500 ms by which the 213 is delayed, so the late reply arrives
    // while the messages are still being pumped.
    session.Pump(std::chrono::milliseconds(800));
    EXPECT_EQ(session.Count(NOTIFY_ASYNC_REQUEST), 0);
    // MDTM is the command that normally follows SIZE on this path, so its absence shows that the
    // ended transfer did not go on.
    EXPECT_FALSE(session.HasLogLine("MDTM", LOGTYPE_COMMAND));
    EXPECT_TRUE(transfer.peer().WaitUntilDone()) << transfer.peer().Report();
}

// Covers the opposite order to the test above: the question is already out when the transfer is
// cancelled, and the answer arrives afterwards. It must neither start a command, nor give a second
// reply, nor touch the local file.
TEST(FtpFileTransferScripted, AnswerAfterACancelChangesNothing)
{
    TempFolder local;
    const std::string path = local.Sub("f.bin");
    ASSERT_TRUE(WriteWholeFile(path, "local"));
    FtpScript script = LoggedOnAndListed(ListingLine("f.bin", 10));
    script.Delay(std::chrono::milliseconds(800));
    ScriptedTransfer transfer({script});
    ASSERT_TRUE(transfer.Connect()) << transfer.peer().Why();
    FtpEngineSession& session = transfer.session();
    ASSERT_EQ(session.Api().FileTransfer(transfer.Transfer(path, "f.bin", true)), REPLY_PENDING);
    ASSERT_TRUE(PumpUntil([&] { return !session.Requests().empty(); }));
    session.Api().Cancel();
    ASSERT_TRUE(PumpUntil([&] { return session.Count(NOTIFY_REPLY, ENGINECMD_TRANSFER) > 0; }));
    std::unique_ptr<CAsyncRequest> request = std::move(session.Requests().back());
    session.Requests().pop_back();
    // The return value is not checked, because the test is about the effects: whether the engine
    // turns the answer down or takes it and drops it, the checks below have to hold.
    session.Api().AnswerAsyncRequest(FILEEXISTS_OVERWRITE, std::move(request));
    session.Pump(std::chrono::milliseconds(300));
    // Exactly one reply, the one for the cancel. A second would mean that the answer had brought
    // the transfer back to life.
    EXPECT_EQ(session.Count(NOTIFY_REPLY, ENGINECMD_TRANSFER), 1);
    EXPECT_FALSE(session.HasLogLine("TYPE I", LOGTYPE_COMMAND));
    EXPECT_EQ(Content(path), "local");
}

// With the file time kept, a download takes the server's time: a listed date as the
// local time it shows, an MDTM time as UTC.
TEST(FtpFileTransferScripted, DownloadKeepsTheServersFileTime)
{
    CSettingsStore::SetValue(OPTION_PRESERVEDLFILETIME, 1);
    const std::string content = "dated";
    // Matches the "Jan 01  2020" of ListingLine as midnight local time: the year counts from 1900,
    // the month from 0, and the hours stay 0. With tm_isdst at -1, mktime works out itself whether
    // summer time applies. In UTC the result is 43200 seconds before the MDTM time below.
    std::tm listed{};
    listed.tm_year = 2020 - 1900;
    listed.tm_mon = 0;
    listed.tm_mday = 1;
    listed.tm_isdst = -1;
    const std::time_t listedTime = std::mktime(&listed);
    const std::time_t mdtmTime = 1577880000; // 2020-01-01 12:00:00 UTC

    FtpScript fromListing = LoggedOnAndListed(ListingLine("f.bin", content.size()));
    FtpScript fromMdtm;
    // With LIST refused there is no listed date, so the time can only come from the MDTM reply,
    // which gives it in UTC.
    fromMdtm.Logon("alice", "secret")
        .Expect("SYST")
        .Reply(215, "UNIX Type: L8")
        .Expect("FEAT")
        .Reply(211, "No features")
        .Expect("PWD")
        .Reply(257, "\"/\" is the current directory")
        .Expect("TYPE A")
        .Reply(200, "Type set to A")
        .Expect("PASV")
        .ReplyPasv()
        .Expect("LIST")
        .Reply(550, "Listing not allowed")
        .Expect("SIZE f.bin")
        .Reply(213, std::to_string(content.size()))
        .Expect("MDTM f.bin")
        .Reply(213, "20200101120000");
    struct Case {
        const char* what;
        FtpScript script;
        std::time_t expected;
    };
    Case cases[] = {{"listed date", fromListing, listedTime}, {"MDTM", fromMdtm, mdtmTime}};
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.script.Expect("TYPE I")
            .Reply(200, "Type set to I")
            .Expect("PASV")
            .ReplyPasv()
            .Expect("RETR f.bin")
            .Reply(150, "Sending")
            .DataSend(content)
            .Reply(226, "Done");
        TempFolder local;
        const std::string path = local.Sub("f.bin");
        ScriptedTransfer transfer({c.script});
        ASSERT_TRUE(transfer.Connect()) << transfer.peer().Why();
        ASSERT_EQ(transfer.Run(transfer.Transfer(path, "f.bin", true)), REPLY_OK);
        EXPECT_EQ(Content(path), content);
        struct stat status {};
        ASSERT_EQ(stat(path.c_str(), &status), 0);
        // st_mtime counts seconds in UTC, so both expected values can be compared directly,
        // whatever the time zone of the machine.
        EXPECT_EQ(status.st_mtime, c.expected);
    }
    // The option is set through a static call and outlives this test's sessions, so it is switched
    // back for the tests that run after it.
    CSettingsStore::SetValue(OPTION_PRESERVEDLFILETIME, 0);
}

// Stops after FEAT, before the first PWD, for cases that script their own way into a folder.
// LoggedOnAndListed would already have fixed that way to "/".
FtpScript LoggedOn()
{
    FtpScript script;
    script.Logon("alice", "secret").Expect("SYST").Reply(215, "UNIX Type: L8").Expect("FEAT").Reply(211, "No features");
    return script;
}

// The command sequences of folder changes, folder creation, REST refusals and data
// channel fallbacks, with the REPLY_ bits they end with.
TEST(FtpFileTransferScripted, CommandSequences)
{
    const std::string content = Pattern(3000);
    struct Case {
        const char* what;
        FtpScript script;
        std::string remoteFolder;
        bool download;
        std::string localContent; // "" : no local file
        int answer;               // -1: no question expected
        int bits;
        std::string result; // the local file afterwards, or the upload received
    };
    std::vector<Case> cases;

    // A download whose folder cannot be entered names the file with its full path.
    cases.push_back({"CWD refused",
                     LoggedOn()
                         .Expect("PWD")
                         .Reply(257, "\"/\" is the current directory")
                         .Expect("CWD /pub/")
                         .Reply(550, "No such folder")
                         .Expect("SIZE /pub/f.bin")
                         .Reply(213, std::to_string(content.size()))
                         .Expect("MDTM /pub/f.bin")
                         .Reply(550, "No time")
                         .Expect("TYPE I")
                         .Reply(200, "ok")
                         .Expect("PASV")
                         .ReplyPasv()
                         .Expect("RETR /pub/f.bin")
                         .Reply(150, "Sending")
                         .DataSend(content)
                         .Reply(226, "Done"),
                     "/pub/", true, "", -1, REPLY_OK, content});

    // An upload into /a/b/c/ where only /a/ exists climbs, then makes and enters each level.
    cases.push_back({"folders made for an upload",
                     LoggedOn()
                         .Expect("PWD")
                         .Reply(257, "\"/\" is the current directory")
                         .Expect("CWD /a/b/c/")
                         .Reply(550, "No such folder")
                         .Expect("CWD /a/b/")
                         .Reply(550, "No such folder")
                         .Expect("CWD /a/")
                         .Reply(250, "ok")
                         .Expect("MKD b")
                         .Reply(257, "\"/a/b\" created")
                         .Expect("CWD /a/b/")
                         .Reply(250, "ok")
                         .Expect("MKD c")
                         .Reply(550, "Directory already exists")
                         .Expect("CWD /a/b/c/")
                         .Reply(250, "ok")
                         .Expect("PWD")
                         .Reply(257, "\"/a/b/c\" is the current directory")
                         .Expect("TYPE A")
                         .Reply(200, "ok")
                         .Expect("PASV")
                         .ReplyPasv()
                         .Expect("LIST")
                         .Reply(150, "Listing")
                         .DataSend("")
                         .Reply(226, "Done")
                         .Expect("TYPE I")
                         .Reply(200, "ok")
                         .Expect("PASV")
                         .ReplyPasv()
                         .Expect("STOR f.bin")
                         .Reply(150, "Go ahead")
                         .DataReceive()
                         .Reply(226, "Done"),
                     "/a/b/c/", false, content, -1, REPLY_OK, content});

    // REST refused while the local file is already whole: done.
    FtpScript restEqual = LoggedOnAndListed(ListingLine("f.bin", content.size()));
    // Nothing is expected after the refused REST, so a client that went on to RETR would leave the
    // script. The local file and the listed size are both 3000 bytes, and there is nothing left to
    // fetch.
    restEqual.Expect("TYPE I")
        .Reply(200, "ok")
        .Expect("PASV")
        .ReplyPasv()
        .Expect("REST " + std::to_string(content.size()))
        .Reply(502, "REST not implemented");
    cases.push_back({"REST refused, sizes equal", restEqual, "/", true, content, FILEEXISTS_RESUME, REPLY_OK, content});

    // REST refused with a shorter local file: the whole file is fetched again.
    FtpScript restShorter = LoggedOnAndListed(ListingLine("f.bin", content.size()));
    // The data connection prepared by PASV is still used for the RETR that follows. The expected
    // result is the plain 3000 bytes: appending the full data to the old 1000 would give 4000.
    restShorter.Expect("TYPE I")
        .Reply(200, "ok")
        .Expect("PASV")
        .ReplyPasv()
        .Expect("REST 1000")
        .Reply(502, "REST not implemented")
        .Expect("RETR f.bin")
        .Reply(150, "Sending")
        .DataSend(content)
        .Reply(226, "Done");
    cases.push_back({"REST refused, local file shorter", restShorter, "/", true, content.substr(0, 1000),
                     FILEEXISTS_RESUME, REPLY_OK, content});

    // PASV refused: active mode once; the peer connects to the announced port.
    FtpScript toActive = LoggedOnAndListed(ListingLine("f.bin", content.size()));
    // Only the start of the PORT command is fixed, since the last two numbers carry the port the
    // client happens to listen on, as high byte and low byte.
    toActive.Expect("TYPE I")
        .Reply(200, "ok")
        .Expect("PASV")
        .Reply(500, "No passive mode")
        .ExpectPrefix("PORT 127,0,0,1,")
        .Reply(200, "PORT ok")
        .Expect("RETR f.bin")
        .Reply(150, "Sending")
        .DataSend(content)
        .Reply(226, "Done");
    cases.push_back({"PASV refused", toActive, "/", true, "", -1, REPLY_OK, content});

    // Both modes refused.
    FtpScript noChannel = LoggedOnAndListed(ListingLine("f.bin", content.size()));
    // Ends with the plain error bit, unlike the refused RETR below, which is critical as well. The
    // empty result means that the local file is not examined.
    noChannel.Expect("TYPE I")
        .Reply(200, "ok")
        .Expect("PASV")
        .Reply(500, "No passive mode")
        .ExpectPrefix("PORT ")
        .Reply(500, "No active mode either");
    cases.push_back({"both modes refused", noChannel, "/", true, "", -1, REPLY_ERROR, ""});

    // A PASV reply naming another host: the data connection goes to the server itself.
    FtpScript elsewhere = LoggedOnAndListed(ListingLine("f.bin", content.size()));
    elsewhere.Expect("TYPE I")
        .Reply(200, "ok")
        .Expect("PASV")
        .OpenPassive()
        .Reply(227, "Entering Passive Mode (10,9,8,7,%P1%,%P2%)")
        .Expect("RETR f.bin")
        .Reply(150, "Sending")
        .DataSend(content)
        .Reply(226, "Done");
    cases.push_back({"PASV naming another host", elsewhere, "/", true, "", -1, REPLY_OK, content});

    // The transfer command refused with code 5 is critical.
    FtpScript refused = LoggedOnAndListed(ListingLine("f.bin", content.size()));
    refused.Expect("TYPE I")
        .Reply(200, "ok")
        .Expect("PASV")
        .ReplyPasv()
        .Expect("RETR f.bin")
        .Reply(550, "Permission denied");
    cases.push_back({"RETR refused", refused, "/", true, "", -1, REPLY_ERROR | REPLY_CRITICAL, ""});

    // Each case gets its own folder, peer and session, so neither a leftover local file nor a
    // connection's state can affect the next one.
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder local;
        const std::string path = local.Sub("f.bin");
        if (!c.localContent.empty()) {
            ASSERT_TRUE(WriteWholeFile(path, c.localContent));
        }
        ScriptedTransfer transfer({c.script});
        ASSERT_TRUE(transfer.Connect()) << transfer.peer().Why();
        CTransferFileInfo info = transfer.Transfer(path, "f.bin", c.download);
        info.m_RemotePath = CRemotePath(c.remoteFolder);
        // The answer doubles as a switch: -1 means that no question may come, and any FILEEXISTS_
        // value from 0 up is given as the answer to one.
        const int bits = c.answer >= 0 ? transfer.RunAnswering(info, c.answer) : transfer.Run(info);
        EXPECT_EQ(bits, c.bits);
        EXPECT_TRUE(transfer.peer().WaitUntilDone()) << transfer.peer().Report();
        if (c.download) {
            // An empty result skips the comparison, so for the failing downloads only the bits and
            // the command sequence are checked.
            if (!c.result.empty()) {
                EXPECT_TRUE(Content(path) == c.result) << Content(path).size();
            }
        } else {
            ASSERT_EQ(transfer.peer().Uploads().size(), 1u);
            EXPECT_TRUE(transfer.peer().Uploads()[0] == c.result);
        }
    }
}

// Remote names that a hostile server could hand out: a local name joined from one that
// climbs out of the folder is refused before any command; one holding a line break never
// reaches the server as a second command.
TEST(FtpFileTransferScripted, HostileRemoteNames)
{
    TempFolder outer;
    const std::string folder = outer.Sub("downloads");
    ASSERT_TRUE(std::filesystem::create_directory(folder));

    // The steps after the listing are for the name with the line break, as the climbing names must
    // fail before they use up any of the script. No RETR is expected, since that name must not be
    // sent.
    FtpScript script = LoggedOnAndListed(ListingLine("x", 1));
    script.Expect("TYPE I").Reply(200, "ok").Expect("PASV").ReplyPasv();
    ScriptedTransfer transfer({script});
    ASSERT_TRUE(transfer.Connect()) << transfer.peer().Why();

    // The second name goes down one level and up two, so it leaves the folder although it does not
    // start with "..". The third holds a zero byte; its length is given explicitly because
    // building it from the literal alone would stop after "esc".
    const std::vector<std::string> climbing{"../escaped.txt", "a/../../escaped.txt", std::string("esc\0aped.txt", 11)};
    for (const std::string& name : climbing) {
        EXPECT_EQ(transfer.Run(transfer.Transfer(JoinPath(folder, name), name, true)), REPLY_ERROR | REPLY_CRITICAL)
            << name;
    }
    EXPECT_FALSE(std::filesystem::exists(outer.Sub("escaped.txt")));
    // Still just the four commands of the logon: not even the PWD that starts the way into a
    // folder was sent for the refused names.
    EXPECT_EQ(transfer.peer().Commands().size(), kLogonCommandCount);

    const std::string injected = "x\r\nDELE important";
    // The local name is a harmless "x" here, so the refusal has to come from the remote name. It
    // ends with the plain error bit, not the critical one of the climbing names.
    EXPECT_EQ(transfer.Run(transfer.Transfer(JoinPath(folder, "x"), injected, true)), REPLY_ERROR);
    // Gives a wrongly sent command time to reach the peer before its list of commands is searched.
    transfer.session().Pump(std::chrono::milliseconds(200));
    for (const std::string& command : transfer.peer().Commands())
        EXPECT_EQ(command.find("DELE"), std::string::npos) << command;
}

// A resumed upload that the queue chose on its own (FILEEXISTS_AUTORESUME) and that the
// server refuses asks again; the second answer is applied like the first.
TEST(FtpFileTransferScripted, RefusedAutoResumeAsksAgain)
{
    TempFolder local;
    const std::string path = local.Sub("up.bin");
    const std::string content = Pattern(9000);
    ASSERT_TRUE(WriteWholeFile(path, content));
    FtpScript script = LoggedOnAndListed(ListingLine("up.bin", 4000));
    script.Expect("TYPE I")
        .Reply(200, "ok")
        .Expect("PASV")
        .ReplyPasv()
        .Expect("APPE up.bin")
        .Reply(550, "Appending not allowed")
        .Expect("TYPE I")
        .Reply(200, "ok")
        .Expect("PASV")
        .ReplyPasv()
        .Expect("STOR up.bin")
        .Reply(150, "Go ahead")
        .DataReceive()
        .Reply(226, "Done");
    ScriptedTransfer transfer({script});
    ASSERT_TRUE(transfer.Connect()) << transfer.peer().Why();
    FtpEngineSession& session = transfer.session();
    ASSERT_EQ(session.Api().FileTransfer(transfer.Transfer(path, "up.bin", false)), REPLY_PENDING);
    // Two questions belong to one transfer, which RunAnswering() cannot handle, as it answers once
    // and then waits for the final reply. Taking each request out of the queue is what makes the
    // second wait see the second question and not the first again.
    for (int answer : {FILEEXISTS_AUTORESUME, FILEEXISTS_OVERWRITE}) {
        ASSERT_TRUE(PumpUntil([&] { return !session.Requests().empty(); })) << answer;
        std::unique_ptr<CAsyncRequest> request = std::move(session.Requests().back());
        session.Requests().pop_back();
        ASSERT_EQ(session.Api().AnswerAsyncRequest(answer, std::move(request)), REPLY_OK);
    }
    ASSERT_TRUE(PumpUntil([&] { return session.Count(NOTIFY_REPLY, ENGINECMD_TRANSFER) > 0; }));
    EXPECT_EQ(transfer.LastTransferBits(), REPLY_OK);
    EXPECT_TRUE(transfer.peer().WaitUntilDone()) << transfer.peer().Report();
    ASSERT_EQ(transfer.peer().Uploads().size(), 1u);
    // The overwrite has to send the whole 9000 bytes. If the offset of the refused resume were
    // kept, only 5000 would arrive.
    EXPECT_TRUE(transfer.peer().Uploads()[0] == content);
}

} // namespace

// A MODE Z download is inflated into the file byte for byte; one whose data is no deflate
// stream fails, and its failure is not reported as success.
TEST(FtpFileTransferScripted, CompressedDownloadIsInflatedOrFailsWhenCorrupt)
{
    const std::string content = Pattern(70000);
    // compressBound gives the largest size the output can reach, so compress2 cannot run out of
    // room.
    std::string deflated(compressBound(static_cast<uLong>(content.size())), '\0');
    // Used in both directions: compress2 reads the room available from it and writes back the
    // length really used, to which the buffer is then cut.
    uLongf length = static_cast<uLongf>(deflated.size());
    ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(deflated.data()), &length,
                        reinterpret_cast<const Bytef*>(content.data()), static_cast<uLong>(content.size()), 6),
              Z_OK);
    deflated.resize(length);
    // The last case starts as a valid stream and stops halfway, so it fails only if the missing
    // end of the stream is noticed, not just wrong data.
    const struct {
        const char* name;
        std::string sent;
        int bits;
    } cases[] = {
        {"Deflated", deflated, REPLY_OK},
        {"NoDeflateStream", "this is not a deflate stream, and it goes on for a while", REPLY_ERROR},
        {"CutShort", deflated.substr(0, deflated.size() / 2), REPLY_ERROR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder local;
        const std::string path = local.Sub("f.bin");
        FtpScript script;
        // FEAT offers MODE Z, so the client switches it on before the listing. The listing is
        // empty, which means no size is known for f.bin: the two failing cases have to be caught
        // by the inflating and not by a comparison of lengths.
        script.Logon("alice", "secret")
            .Expect("SYST")
            .Reply(215, "UNIX Type: L8")
            .Expect("FEAT")
            .Send("211-Features:\r\n MODE Z\r\n211 End\r\n")
            .Expect("PWD")
            .Reply(257, "\"/\" is the current directory")
            .Expect("MODE Z")
            .Reply(200, "MODE Z ok")
            .Expect("TYPE A")
            .Reply(200, "Type set to A")
            .Expect("PASV")
            .ReplyPasv()
            .Expect("LIST")
            .Reply(150, "Here comes the listing")
            .DataSend(std::string())
            .Reply(226, "Done")
            .Expect("TYPE I")
            .Reply(200, "Type set to I")
            .Expect("PASV")
            .ReplyPasv()
            .Expect("RETR f.bin")
            .Reply(150, "Sending")
            .DataSend(c.sent)
            .Delay(std::chrono::milliseconds(100))
            .Reply(226, "Transfer complete");
        ScriptedTransfer transfer({script});
        ASSERT_TRUE(transfer.Connect()) << transfer.peer().Why();
        // Set only after Connect(), which switches the option off. That is early enough, since
        // MODE Z is sent at the start of the transfer and not during the logon.
        CSettingsStore::SetValue(OPTION_USEMODEZ, 2);
        // Other bits that may come with a failure are masked out; the test separates success from
        // error and nothing finer.
        EXPECT_EQ(transfer.Run(transfer.Transfer(path, "f.bin", true)) & (REPLY_OK | REPLY_ERROR), c.bits);
        CSettingsStore::SetValue(OPTION_USEMODEZ, 0);
        if (c.bits == REPLY_OK) {
            EXPECT_TRUE(Content(path) == content) << Content(path).size();
        } else {
            EXPECT_TRUE(transfer.session().HasLogLine("Download failed", LOGTYPE_ERROR));
            EXPECT_FALSE(transfer.session().HasLogLine("Download successful"));
        }
    }
}

// Two names of a folder that differ only in encoding (e-acute in UTF-8 and in Windows-1252)
// are shown as one text: the one listed later is left out and reported, so the shown name
// stands for one file only and a download of it fetches the file listed first.
TEST(FtpFileTransferScripted, NamesShownAlikeKeepOnlyTheFirstListed)
{
    // The byte E9 alone is not valid UTF-8, so that name is read as Windows-1252 and shown as the
    // same text as the first one.
    const std::string utf8 = "same-\xC3\xA9.txt";
    const std::string latin1 = "same-\xE9.txt";
    for (const bool utf8First : {true, false}) {
        SCOPED_TRACE(utf8First ? "UTF-8 listed first" : "Windows-1252 listed first");
        const std::string& first = utf8First ? utf8 : latin1;
        const std::string& second = utf8First ? latin1 : utf8;
        FtpScript script;
        // Only the name listed first is expected after RETR, in its own bytes: C3 A9 in the first
        // round and the single E9 in the second. Its listed size of 5 matches the data "first", so
        // the lengths agree at the end.
        script.Logon("alice", "secret")
            .Expect("SYST")
            .Reply(215, "UNIX Type: L8")
            .Expect("FEAT")
            .Send("211-Features:\r\n UTF8\r\n211 End\r\n")
            .Expect("OPTS UTF8 ON")
            .Reply(200, "OK")
            .Expect("PWD")
            .Reply(257, "\"/\" is the current directory")
            .Expect("TYPE A")
            .Reply(200, "Type set to A")
            .Expect("PASV")
            .ReplyPasv()
            .Expect("LIST")
            .Reply(150, "Here comes the listing")
            .DataSend(ListingLine(first, 5) + ListingLine(second, 6) + ListingLine("other.txt", 7))
            .Reply(226, "Done")
            .Expect("TYPE I")
            .Reply(200, "Type set to I")
            .Expect("PASV")
            .ReplyPasv()
            .Expect("RETR " + first)
            .Reply(150, "Sending")
            .DataSend("first")
            .Reply(226, "Done");
        ScriptedTransfer transfer({script});
        ASSERT_TRUE(transfer.Connect()) << transfer.peer().Why();
        TempFolder local;
        // The shown name is asked for in both rounds, even when the server listed the Windows-1252
        // bytes first; turning it back into those bytes is the client's task.
        const CTransferFileInfo download = transfer.Transfer(local.Sub("f"), utf8, true);
        EXPECT_EQ(transfer.Run(download), REPLY_OK);
        EXPECT_EQ(Content(local.Sub("f")), "first");
        CDirectoryListing listing;
        // A fresh cache object finds the listing that the session stored, so the cached entries
        // are shared between objects. This checks what was kept for the folder, beyond the one
        // file that was fetched.
        ASSERT_TRUE(CListingCache().Lookup(CRemotePath("/"), download.m_Server, listing, true));
        std::vector<std::string> names;
        for (int i = 0; i < listing.m_nCount; ++i)
            names.push_back(std::as_const(listing).m_pEntries[static_cast<std::size_t>(i)].m_Name.str());
        // The kept entry appears as UTF-8 in both rounds, and other.txt shows that leaving out the
        // double does not drop the entries after it.
        EXPECT_EQ(names, (std::vector<std::string>{utf8, "other.txt"}));
        EXPECT_TRUE(transfer.session().HasLogLine(
            "1 names left out of the listing: shown like another name of the folder", LOGTYPE_STATUS));
        EXPECT_TRUE(transfer.peer().WaitUntilDone()) << transfer.peer().Report();
        EXPECT_EQ(transfer.peer().Report(), "");
    }
}
