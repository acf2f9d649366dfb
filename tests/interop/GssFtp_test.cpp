// Kerberos logon and protected FTP traffic against the tests' RFC 2228 peer, with a
// throw-away realm of Debian's krb5kdc and the GSS helper library built by the project.

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>

#include "FtpEngineSession.h"
#include "KerberosRealm.h"
#include "MessagePump.h"
#include "TempFolder.h"
#include "core/LogLine.h"
#include "core/NotifyKinds.h"
#include "core/OptionTable.h"
#include "core/ProgramDir.h"
#include "core/SettingsStore.h"
#include "engine/AsyncRequest.h"
#include "engine/EngineCommand.h"

using namespace testsupport;

// MIT Kerberos loses the buffer of a token that unwraps to no bytes (the end-of-data block);
// the leak is the library's, not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:gss_krb5int_unseal_token_v3\n"; }

namespace {

// A SHA-256 digest is 32 bytes and a byte becomes two hex digits, so the text has 64 characters.
// Comparing digests keeps a failed transfer from printing whole binary files into the test output.
std::string Sha256(const std::string& bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        // The high half of the byte comes first: 0xA7 gives "a", then "7". The digest is unsigned,
        // so both indexes stay within 0 to 15.
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

// A file that is missing or empty gives an empty string and no error, so a download that wrote
// nothing shows up as a digest mismatch in the caller.
std::string ReadLocal(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream read;
    read << in.rdbuf();
    return read.str();
}

// The fixed seed makes the bytes the same in every run, so a failure can be repeated. It also
// means a shorter result is the beginning of a longer one.
std::string RandomBytes(std::size_t count)
{
    std::mt19937 generator(42);
    std::string bytes(count, '\0');
    for (char& c : bytes)
        c = static_cast<char>(generator());
    return bytes;
}

class GssFtp : public testing::Test {
protected:
    // Starting a realm is costly, so one realm and one ticket serve the suite. A failure here is
    // only remembered, and SetUp turns it into a skip for the test at hand. The early return
    // leaves ticketed_ false and why_ empty.
    static void SetUpTestSuite()
    {
        realm_ = std::make_unique<KerberosRealm>();
        if (!realm_->Start())
            return;
        cache_ = realm_->folder() + "/alice.ccache";
        ticketed_ = realm_->MakeTicket(cache_, why_);
    }
    static void TearDownTestSuite() { realm_.reset(); }

    void SetUp() override
    {
        // The realm is checked before the ticket: if it did not start, no ticket was asked for and
        // why_ has nothing to tell.
        if (!realm_->Running())
            MOROVANTA_SKIP_PEER("the Kerberos realm did not start: " + realm_->Why() + "\n" + realm_->log());
        if (!ticketed_)
            MOROVANTA_SKIP_PEER(why_);
        // The Kerberos library takes its configuration and ticket cache from these variables, so
        // they must be in place before a session starts to authenticate. Without them it would use
        // the machine's own realm and cache.
        setenv("KRB5_CONFIG", realm_->ConfigFile().c_str(), 1);
        setenv("KRB5CCNAME", ("FILE:" + cache_).c_str(), 1);
        // The old folder is saved before the change so that TearDown can put it back. The GSS
        // helper library is looked for in the program folder, as the last test shows by pointing
        // it at an empty one.
        savedProgramDir_ = CProgramDir::Get();
        CProgramDir::Set(std::string(MOROVANTA_BINARY_DIR) + "/");
        CSettingsStore::SetValue(OPTION_ENABLEIPV6, 0);
        CSettingsStore::SetValue(OPTION_LOGONTYPE, 0);
        CSettingsStore::SetValue(OPTION_USEGSS, 1);
        // The entry has to name the host just as Record() does, "localhost", for Kerberos to be
        // tried with the peer.
        CSettingsStore::SetValue(OPTION_GSSENABLEDSERVERS, std::string("localhost;"));
    }
    void TearDown() override
    {
        CSettingsStore::SetValue(OPTION_USEGSS, 0);
        // googletest runs TearDown even when SetUp skipped. The saved folder is still empty then,
        // and writing it back would wipe the real setting.
        if (!savedProgramDir_.empty())
            CProgramDir::Set(savedProgramDir_);
        unsetenv("KRB5CCNAME");
        unsetenv("KRB5_CONFIG");
    }

    // The peer's server as the engine knows it: "localhost", so the service is
    // "ftp/localhost", and no user, so the ticket's user logs on.
    static CServerInfo Record(const PeerServer& peer) { return FtpServerRecord("localhost", peer.port(), "", ""); }

    // The same two names serve both directions: with download set, the local file is the target,
    // otherwise it is the source. The remote name is relative to the peer's root folder.
    static CTransferFileInfo Transfer(const PeerServer& peer, const std::string& local, const std::string& remote,
                                      bool download)
    {
        CTransferFileInfo transfer;
        transfer.m_LocalFile = local;
        transfer.m_RemoteFile = remote;
        transfer.m_RemotePath = CRemotePath("/");
        transfer.m_bDownload = download ? 1 : 0;
        transfer.m_Server = Record(peer);
        transfer.m_nTransferMode = TRANSFERMODE_BINARY;
        return transfer;
    }

    // Connects and waits for the question whether to go on without Kerberos; answers no.
    static void ExpectGssFailedQuestion(FtpEngineSession& session, const PeerServer& peer)
    {
        // The bare API call returns at once. A call that waits for the reply would not do here,
        // because the connect command ends only after the question has been answered.
        ASSERT_EQ(REPLY_PENDING, session.Api().Connect(Record(peer)));
        ASSERT_TRUE(PumpUntil([&] { return !session.Requests().empty(); }))
            << testing::PrintToString(session.LogLines());
        EXPECT_EQ(ASYNCREQ_GSS_FAILED, session.Requests()[0]->m_nRequestType);
        // The request is handed over to the API with the answer, so its type has to be checked
        // before this line.
        ASSERT_EQ(REPLY_OK, session.Api().AnswerAsyncRequest(0, std::move(session.Requests()[0])));
        ASSERT_TRUE(PumpUntil([&] { return session.Count(NOTIFY_REPLY, ENGINECMD_CONNECT) > 0; }));
        // Log lines may trail the reply under load: wait for them rather than look once.
        EXPECT_TRUE(PumpUntil([&] { return session.HasLogLine("Interrupted by user!", LOGTYPE_ERROR); }));
        EXPECT_EQ(0, session.Count(NOTIFY_SECURE_STATE, 1));
    }

    // googletest makes a new fixture object for each test, so what the suite shares has to be
    // static. The saved program folder belongs to one test and is an ordinary member.
    static inline std::unique_ptr<KerberosRealm> realm_;
    static inline std::string cache_;
    static inline bool ticketed_ = false;
    static inline std::string why_;
    std::string savedProgramDir_;
};

TEST_F(GssFtp, LogsOnWithTheTicketAndMovesProtectedData)
{
    // The second peer turns down protection level P (private, encrypted). The engine must then
    // settle for S (safe, integrity only) and still carry the same transfers.
    for (const char* mode : {"normal", "refuse-p"}) {
        SCOPED_TRACE(mode);
        GssFtpPeer peer(*realm_, "ftp/localhost", mode);
        MOROVANTA_START_PEER(peer);
        const std::string content = RandomBytes(100'000);
        ASSERT_TRUE(peer.PutFile("data.bin", content));

        FtpEngineSession session;
        ASSERT_EQ(session.Connect(Record(peer)), REPLY_OK) << testing::PrintToString(session.LogLines()) << peer.log();
        EXPECT_TRUE(session.HasLogLine("AUTH GSSAPI", LOGTYPE_COMMAND));
        EXPECT_TRUE(
            session.HasLogLine(std::string("PROT ") + (std::string(mode) == "normal" ? "P" : "S"), LOGTYPE_COMMAND));
        EXPECT_TRUE(session.HasLogLine("USER alice", LOGTYPE_COMMAND)); // the ticket's user
        EXPECT_TRUE(session.HasLogLine("232 User alice logged in", LOGTYPE_RESPONSE));
        EXPECT_EQ(1, session.Count(NOTIFY_SECURE_STATE, 1));

        EXPECT_EQ(session.Run([](CMorovantaApi& a) { return a.List(0); }, ENGINECMD_LIST), REPLY_OK);
        EXPECT_GE(session.Count(NOTIFY_LISTING), 1);

        TempFolder local("morovanta-gss");
        const std::string downloaded = local.path() + "/data.bin";
        const CTransferFileInfo download = Transfer(peer, downloaded, "data.bin", true);
        EXPECT_EQ(session.Run([&](CMorovantaApi& a) { return a.FileTransfer(download); }, ENGINECMD_TRANSFER), REPLY_OK)
            << peer.log();
        EXPECT_EQ(Sha256(ReadLocal(downloaded)), Sha256(content));

        // These 70,004 bytes begin like data.bin, because the generator restarts from the same
        // seed. The length and the "end" mark make the file differ from the one downloaded before.
        const std::string upload = RandomBytes(70'001) + "end";
        const std::string source = local.path() + "/up.bin";
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before the transfer opens it.
        std::ofstream(source, std::ios::binary) << upload;
        const CTransferFileInfo transfer = Transfer(peer, source, "up.bin", false);
        EXPECT_EQ(session.Run([&](CMorovantaApi& a) { return a.FileTransfer(transfer); }, ENGINECMD_TRANSFER), REPLY_OK)
            << peer.log();
        std::string stored;
        EXPECT_TRUE(peer.ReadFile("up.bin", stored));
        EXPECT_EQ(Sha256(stored), Sha256(upload));
        session.Disconnect();
    }
}

TEST_F(GssFtp, HostileOrTamperedProtectionEndsTheTransferWithAnError)
{
    // The logon has to succeed in all three modes; the harm is done on the data connection, so
    // only the transfer may fail.
    for (const char* mode : {"huge-block", "tiny-block", "tamper-data"}) {
        SCOPED_TRACE(mode);
        GssFtpPeer peer(*realm_, "ftp/localhost", mode);
        MOROVANTA_START_PEER(peer);
        ASSERT_TRUE(peer.PutFile("data.bin", RandomBytes(50'000)));
        FtpEngineSession session;
        ASSERT_EQ(session.Connect(Record(peer)), REPLY_OK) << testing::PrintToString(session.LogLines());
        TempFolder local("morovanta-gss");
        const CTransferFileInfo download = Transfer(peer, local.path() + "/data.bin", "data.bin", true);
        const int reply = session.Run([&](CMorovantaApi& a) { return a.FileTransfer(download); }, ENGINECMD_TRANSFER);
        // This must come before the bit test: -1 has all bits set, so a timeout would pass for
        // REPLY_ERROR.
        ASSERT_NE(reply, -1) << "no reply in time";
        EXPECT_EQ(REPLY_ERROR, reply & REPLY_ERROR) << testing::PrintToString(session.LogLines());
        session.Disconnect();
    }
}

TEST_F(GssFtp, ATamperedReplyEndsTheConnectionInsteadOfBeingShown)
{
    GssFtpPeer peer(*realm_, "ftp/localhost", "tamper-reply");
    MOROVANTA_START_PEER(peer);
    FtpEngineSession session;
    ASSERT_EQ(session.Connect(Record(peer)), REPLY_OK);
    // The listing asks for the current folder first; the reply to PWD does not verify.
    const int reply = session.Run([](CMorovantaApi& a) { return a.List(0); }, ENGINECMD_LIST);
    // An error alone is not enough. Once a reply fails its check, the control connection can't be
    // relied on, so the reply must also carry the disconnected bit.
    EXPECT_EQ(REPLY_ERROR | REPLY_DISCONNECTED, reply & (REPLY_ERROR | REPLY_DISCONNECTED))
        << testing::PrintToString(session.LogLines());
    EXPECT_FALSE(session.HasLogLine("is the current folder", LOGTYPE_RESPONSE));
    EXPECT_NE(session.Api().IsConnected(), REPLY_OK);
}

TEST_F(GssFtp, WithoutATicketOrWithTheWrongServiceKeyTheUserIsAsked)
{
    {
        SCOPED_TRACE("no ticket");
        // Nothing in this test creates that cache file, so the failure arises on the client's
        // side, in gss_init_sec_context, before a token exists to send.
        setenv("KRB5CCNAME", ("FILE:" + realm_->folder() + "/empty.ccache").c_str(), 1);
        GssFtpPeer peer(*realm_);
        MOROVANTA_START_PEER(peer);
        FtpEngineSession session;
        ExpectGssFailedQuestion(session, peer);
        EXPECT_TRUE(PumpUntil([&] { return session.HasLogLine("gss_init_sec_context"); }))
            << testing::PrintToString(session.LogLines());
        // The real cache has to be back for the second case, which would otherwise fail for lack
        // of a ticket and not because of the key.
        setenv("KRB5CCNAME", ("FILE:" + cache_).c_str(), 1);
    }
    {
        SCOPED_TRACE("wrong service key");
        // The client asks for a ticket for ftp/localhost, while this peer holds the key of
        // ftp/otherhost. The token is therefore made but refused by the server, which the 535
        // reply shows.
        GssFtpPeer peer(*realm_, "ftp/otherhost");
        MOROVANTA_START_PEER(peer);
        FtpEngineSession session;
        ExpectGssFailedQuestion(session, peer);
        EXPECT_TRUE(
            PumpUntil([&] { return session.HasLogLine("535 Security data exchange failed", LOGTYPE_RESPONSE); }));
    }
}

TEST_F(GssFtp, AMissingLibraryMakesKerberosUnavailable)
{
    GssFtpPeer peer(*realm_);
    MOROVANTA_START_PEER(peer);
    TempFolder empty("morovanta-nogss");
    // Realm and ticket from SetUp stay valid, so the helper library is the one thing missing.
    // TearDown puts the saved folder back.
    CProgramDir::Set(empty.path() + "/");
    FtpEngineSession session;
    EXPECT_EQ(REPLY_CRITICAL, session.Connect(Record(peer)) & REPLY_CRITICAL);
    EXPECT_TRUE(session.HasLogLine("Unable to initialize GSS api", LOGTYPE_ERROR));
}

} // namespace
