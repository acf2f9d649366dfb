// The SFTP connection as the GUI drives it, through CMorovantaApi, against sshd
// (internal-sftp): logons, host keys, listings, transfers and the file commands.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include "FtpEngineSession.h"
#include "MessagePump.h"
#include "PeerProcess.h"
#include "SettingsFixture.h"
#include "SshdServer.h"
#include "core/DirectoryListing.h"
#include "core/LogLine.h"
#include "core/NotifyKinds.h"
#include "core/OptionTable.h"
#include "core/SettingsStore.h"
#include "engine/AsyncRequest.h"
#include "engine/EngineCommand.h"
#include "engine/FileExistsCheck.h"
#include "engine/listing/ListingCache.h"
#include "TempFolder.h"
#include "DanteServer.h"
#include "TinyproxyServer.h"
#include "platform/Paths.h"

using namespace testsupport;

namespace {

constexpr int kConnectFailed = REPLY_ERROR | REPLY_DISCONNECTED;

// The file goes to OpenSSL in pieces of 1 MiB, so that even the 100 MB files of these tests are
// not held in memory whole.
std::string Sha256(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "missing";
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
    std::vector<char> buffer(1 << 20);
    while (in) {
        // The last read usually comes up short and sets the stream's failure bits, but gcount
        // still tells how many bytes it brought. Those must be hashed before the loop ends. An
        // empty file adds 0 bytes and gives the digest of no data.
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        EVP_DigestUpdate(context, buffer.data(), static_cast<std::size_t>(in.gcount()));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context, digest, &length);
    EVP_MD_CTX_free(context);
    std::ostringstream text;
    for (unsigned i = 0; i < length; ++i)
        text << std::hex << static_cast<int>(digest[i]);
    return text.str();
}

// The seed is fixed, so the same size gives the same data on each call, and a shorter result is
// the beginning of a longer one. Tests of broken transfers rely on this when they build the
// content again and compare a part of it.
std::string PatternData(std::size_t size)
{
    std::string data(size, '\0');
    std::uint32_t state = 12345;
    for (char& c : data) {
        // Unsigned arithmetic wraps at 32 bits, which this generator needs. The top byte is taken
        // because the low bits of such a generator repeat after a few steps.
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 24);
    }
    return data;
}

// An ssh-agent of the test's own holding the server's test key; the helper finds it
// through SSH_AUTH_SOCK like the user's agent.
class TestAgent {
public:
    // On success the agent runs and holds the key. The folder must exist, since both the socket
    // and the log are put there.
    bool Start(const std::string& folder, const std::string& keyFile, std::string& why)
    {
        socket_ = folder + "/agent.sock";
        ProcessPlan plan;
        // -D keeps the agent in the foreground, so the started process is the agent itself and can
        // be ended through process_. Otherwise it would fork and go on by itself. -a fixes the
        // socket's path, which the test has to know.
        plan.argv = {"/usr/bin/ssh-agent", "-D", "-a", socket_};
        plan.outputFile = folder + "/agent.log";
        if (!process_.Start(plan, why))
            return false;
        // The socket's file appears before the agent listens on it: on a busy machine the
        // first tries are refused, so the key is offered until the agent takes it.
        CommandResult added;
        // Each try runs ssh-add anew. The result is declared outside the lambda so that the output
        // of the last try is still there to explain a failure.
        PumpUntil(
            [&] {
                // The variable is set for this one ssh-add run. UseAgent puts it into the test's
                // own environment later, when the key is already in the agent.
                added = RunAndCapture({"/usr/bin/ssh-add", keyFile}, {"SSH_AUTH_SOCK=" + socket_});
                return added.ok();
            },
            std::chrono::seconds(60));
        why = added.output;
        return added.ok();
    }
    // Empty until Start has been called.
    const std::string& socket() const { return socket_; }

private:
    PeerProcess process_;
    std::string socket_;
};

// Connect notes each question and prompt it answers in the vectors below. They grow over the whole
// test, so a test that checks one connection clears them first. The agent lives as long as the
// fixture.
class SftpApiTest : public SettingsFixture {
protected:
    void TearDown() override
    {
        // The environment belongs to the whole test program. Left set, the path would lead the
        // next test to the socket of an agent that has ended.
        unsetenv("SSH_AUTH_SOCK");
        SettingsFixture::TearDown();
    }

    // Lets the helper log on with the server's test key.
    bool UseAgent(SshdServer& server)
    {
        // A server that takes the test key needs this before the first Connect. A failure is
        // recorded here, so callers have only to stop.
        std::string why;
        if (!agent_.Start(folder_->path(), server.userKeyFile(), why)) {
            ADD_FAILURE() << "ssh-agent: " << why;
            return false;
        }
        // setenv copies the text, so the pointer need not outlive the call.
        setenv("SSH_AUTH_SOCK", agent_.socket().c_str(), 1);
        return true;
    }

    // An empty password is passed where the agent or a prompt does the logon.
    static CServerInfo Record(const SshdServer& server, const std::string& password)
    {
        return FtpServerRecord(server.host(), server.port(), server.user(), password, SERVERTYPE_FTP | SERVERTYPE_SFTP);
    }

    // Connects, answering host-key questions with `hostKeyAnswer` and prompts with
    // `promptAnswer` (empty: cancel); the REPLY_ bits or -1.
    int Connect(FtpEngineSession& session, const CServerInfo& server, int hostKeyAnswer = 1,
                const std::string& promptAnswer = "")
    {
        // A session may be connected more than once, so the replies of earlier connects are
        // counted first and the wait is for one more.
        const int before = session.Count(NOTIFY_REPLY, ENGINECMD_CONNECT);
        // Without REPLY_PENDING no reply is waited for, since the wait below would then run to its
        // limit.
        if (session.Api().Connect(server) != REPLY_PENDING)
            return -1;
        // The index keeps its place between the pump's calls, so each call looks just at requests
        // that came since. A second Connect on the same session starts at 0 again and passes over
        // the entries it finds empty.
        std::size_t answered = 0;
        const bool done = PumpUntil(
            [&] {
                auto& requests = session.Requests();
                for (; answered < requests.size(); ++answered) {
                    std::unique_ptr<CAsyncRequest>& request = requests[answered];
                    if (!request)
                        continue; // answered before
                    // For a host key the tests use -1 to refuse it, 0 to trust it this once and 1
                    // to store it.
                    int action = hostKeyAnswer;
                    if (request->m_nRequestType == ASYNCREQ_PROMPT) {
                        // The request type has been checked just above, which is what makes the
                        // unchecked cast right.
                        auto* prompt = static_cast<CPromptRequest*>(request.get());
                        prompts_.push_back(prompt->GetText());
                        prompt->SetText(promptAnswer);
                        // A prompt has its own scale: 0 cancels, 1 sends the text.
                        action = promptAnswer.empty() ? 0 : 1;
                    } else {
                        hostKeyQuestions_.push_back(request->m_nRequestType);
                        // The two kinds of question keep the key text in classes of their own, so
                        // the real type decides where it is read from.
                        if (auto* changed = dynamic_cast<CChangedHostKeyRequest*>(request.get()))
                            hostKeyTexts_.push_back(changed->m_HostKey);
                        else if (auto* unknown = dynamic_cast<CUnknownHostKeyRequest*>(request.get()))
                            hostKeyTexts_.push_back(unknown->m_HostKey);
                    }
                    // The answer is written while the request is still held here, because the next
                    // line hands its ownership over. The emptied entry is what the null check
                    // above passes over.
                    request->m_nAnswer = action;
                    session.Api().AnswerAsyncRequest(action, std::move(request));
                }
                return session.Count(NOTIFY_REPLY, ENGINECMD_CONNECT) > before;
            },
            std::chrono::seconds(60));
        if (!done)
            return -1;
        // The search runs from the newest notice backwards, since older replies to a connect may
        // still be in the list.
        for (auto it = session.Notices().rbegin(); it != session.Notices().rend(); ++it)
            if (it->kind == NOTIFY_REPLY && it->lowWord == ENGINECMD_CONNECT)
                return static_cast<int>(it->value);
        return -1;
    }

    // Runs a command; the REPLY_ bits or -1.
    static int Run(FtpEngineSession& session, int command, const std::function<int(CMorovantaApi&)>& call,
                   std::chrono::seconds limit = std::chrono::seconds(60))
    {
        // session.Run takes the call first and the command second, the reverse of this helper.
        // Tests that use it directly must mind the order.
        return session.Run(call, command, limit);
    }

    // Just the server type is filled in, and it is set before the path, so that the path is given
    // to an object that already knows its kind of server.
    static CRemotePath Remote(const std::string& path)
    {
        CRemotePath remote;
        CServerInfo server;
        server.m_nServerType = SERVERTYPE_FTP | SERVERTYPE_SFTP;
        remote.SetServer(server);
        remote.SetPath(path);
        return remote;
    }

    // The result is empty both without a listing and for an empty folder, so the reply to the list
    // command should be checked first.
    static std::vector<std::string> Names(const FtpEngineSession& session)
    {
        std::vector<std::string> names;
        if (const CDirectoryListing* listing = session.LastListing()) {
            for (int i = 0; i < listing->m_nCount; ++i)
                names.push_back(listing->m_pEntries[i].m_Name);
        }
        return names;
    }

    // The REPLY_ bits of the last reply to `command`, -1 without one.
    static int LastReply(const FtpEngineSession& session, int command)
    {
        for (auto it = session.Notices().rbegin(); it != session.Notices().rend(); ++it)
            if (it->kind == NOTIFY_REPLY && it->lowWord == command)
                return static_cast<int>(it->value);
        return -1;
    }

    // Meant for failure messages: the whole log of the session, one entry a line.
    static std::string Log(const FtpEngineSession& session)
    {
        std::string text;
        for (const std::string& line : session.LogLines())
            text += line + "\n";
        return text;
    }

    // Whole names are compared, so evil is not found in a longer name that begins with it.
    static bool Has(const std::vector<std::string>& names, const std::string& name)
    {
        return std::find(names.begin(), names.end(), name) != names.end();
    }

    // The local side is one full path, while the remote side is split into folder and name. The
    // same fields serve both directions, and the flag alone tells which side is the source.
    static CTransferFileInfo Transfer(const std::string& local, const CRemotePath& folder, const std::string& name,
                                      bool download)
    {
        CTransferFileInfo file;
        file.m_LocalFile = local;
        file.m_RemotePath = folder;
        file.m_RemoteFile = name;
        file.m_bDownload = download ? 1 : 0;
        return file;
    }

    TestAgent agent_;
    // The request types of the host-key questions, in the order they were asked. The key texts are
    // kept beside them in hostKeyTexts_, and prompts do not appear in either.
    std::vector<int> hostKeyQuestions_;
    std::vector<std::string> hostKeyTexts_;
    std::vector<std::string> prompts_;
};

// KeyboardInteractive means that the password is held back from the server record and given when
// the server prompts for it.
enum class Logon { PublicKey, Password, KeyboardInteractive };

struct LogonCase {
    const char* name;
    Logon logon;
    Loopback family;
};

// SftpApiTest already is a gtest fixture, so just the parameter part is added. TestWithParam would
// bring a second fixture base along.
class SftpLogons : public SftpApiTest, public testing::WithParamInterface<LogonCase> {};

TEST_P(SftpLogons, LogsOnAsksTheUnknownKeyOnceAndLists)
{
    const LogonCase& test = GetParam();
    // For keyboard-interactive both other kinds of logon are switched off, so a success cannot
    // have come from one of them.
    SshdServer server({.family = test.family,
                       .passwordLogin = test.logon == Logon::Password,
                       .publicKeyLogin = test.logon == Logon::PublicKey});
    MOROVANTA_START_PEER(server);
    // The public-key rows do without a password check and so run under any account.
    if (test.logon != Logon::PublicKey && !server.checksPasswords()) {
        MOROVANTA_SKIP_PEER("sshd checks passwords only when the tests run as root");
    }
    if (test.logon == Logon::PublicKey) {
        ASSERT_TRUE(UseAgent(server));
    }
    // The setting has to be in place before the session connects.
    CSettingsStore::SetValue(OPTION_ENABLEIPV6, test.family == Loopback::V6 ? 1 : 0);
    ASSERT_TRUE(server.PutFile("hello.txt", "hi"));
    // At most one of the two texts is filled. With a public key both are empty, so an unexpected
    // prompt would be cancelled and the logon would fail.
    const std::string password = test.logon == Logon::Password ? server.password() : "";
    const std::string prompt = test.logon == Logon::KeyboardInteractive ? server.password() : "";
    {
        FtpEngineSession session;
        ASSERT_EQ(REPLY_OK, Connect(session, Record(server, password), 1, prompt)) << Log(session);
        // The whole vector is compared: a second question, or one of another kind, fails as well.
        EXPECT_EQ(std::vector<int>{ASYNCREQ_HOSTKEY_UNKNOWN}, hostKeyQuestions_);
        EXPECT_EQ(test.logon == Logon::KeyboardInteractive, !prompts_.empty());
        // The password must not show up in the log. An empty one could be found in any line, so a
        // byte that should not be there is looked for in its stead.
        EXPECT_FALSE(session.HasLogLine(server.password().empty() ? "\x01" : server.password()));
        ASSERT_EQ(REPLY_OK, Run(session, ENGINECMD_LIST,
                                [&](CMorovantaApi& api) { return api.ListPath(Remote(server.root()), LIST_REFRESH); }));
        EXPECT_TRUE(Has(Names(session), "hello.txt"));
        // A wanted disconnect is answered with the error and disconnected bits too, so this value
        // is the normal one.
        EXPECT_EQ(REPLY_ERROR | REPLY_DISCONNECTED, session.Disconnect());
    }
    // The stored key is accepted without a question.
    hostKeyQuestions_.clear();
    // A new session on the same settings: what it knows of the server's key must come from the
    // file the first one wrote.
    FtpEngineSession again;
    EXPECT_EQ(REPLY_OK, Connect(again, Record(server, password), 1, prompt));
    EXPECT_TRUE(hostKeyQuestions_.empty());
    struct stat status {};
    ASSERT_EQ(0, stat((platform::UserConfigFolder() + "sftp_known_hosts").c_str(), &status));
    // The mask drops the file-type bits and leaves the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(0600u, status.st_mode & 0777);
}

const LogonCase kLogons[] = {
    {"PublicKey", Logon::PublicKey, Loopback::V4},
    {"Password", Logon::Password, Loopback::V4},
    {"KeyboardInteractive", Logon::KeyboardInteractive, Loopback::V4},
    {"PublicKeyIpv6", Logon::PublicKey, Loopback::V6},
    {"PasswordIpv6", Logon::Password, Loopback::V6},
};

INSTANTIATE_TEST_SUITE_P(Kinds, SftpLogons, testing::ValuesIn(kLogons),
                         [](const auto& info) { return std::string(info.param.name); });

// A connected session with the test key; the server's root as the remote folder.
class SftpSessionTest : public SftpApiTest {
protected:
    // The steps build on each other: the base fixture gives the folder for the agent's socket, the
    // server gives the key, and the logon needs both. A fatal failure or a skip here keeps the
    // test body from running.
    void SetUp() override
    {
        SftpApiTest::SetUp();
        if (!server_.Start()) {
            // On a developer's machine a missing sshd is a reason to skip. In CI it fails, so that
            // these tests cannot drop out unnoticed.
            if (RunningInCi())
                FAIL() << server_.Why();
            GTEST_SKIP() << server_.Why();
        }
        ASSERT_TRUE(UseAgent(server_));
        session_ = std::make_unique<FtpEngineSession>();
        ASSERT_EQ(REPLY_OK, Connect(*session_, Record(server_, ""))) << Log(*session_);
        root_ = Remote(server_.root());
        local_ = std::make_unique<TempFolder>("morovanta-sftp-local");
    }
    void TearDown() override
    {
        // The session ends first, while the settings, the agent and the server it uses are still
        // there.
        session_.reset();
        SftpApiTest::TearDown();
    }

    // The limit can be raised for large folders; the test with 10000 files does so.
    int List(const CRemotePath& path, int mode = LIST_REFRESH, std::chrono::seconds limit = std::chrono::seconds(60))
    {
        return Run(
            *session_, ENGINECMD_LIST, [&](CMorovantaApi& api) { return api.ListPath(path, mode); }, limit);
    }
    // File-exists questions are not answered here, so the local target should be new. RunAnswering
    // is for targets that exist.
    int Get(const std::string& local, const CRemotePath& folder, const std::string& name)
    {
        return Run(
            *session_, ENGINECMD_TRANSFER,
            [&](CMorovantaApi& api) { return api.FileTransfer(Transfer(local, folder, name, true)); },
            std::chrono::seconds(120));
    }
    // The same call as Get with the direction turned round. The local file is the source, and the
    // remote name should be free for the same reason.
    int Put(const std::string& local, const CRemotePath& folder, const std::string& name)
    {
        return Run(
            *session_, ENGINECMD_TRANSFER,
            [&](CMorovantaApi& api) { return api.FileTransfer(Transfer(local, folder, name, false)); },
            std::chrono::seconds(120));
    }
    // Answers every file-exists question that comes with `action` while `call` runs.
    int RunAnswering(int command, int action, const std::function<int(CMorovantaApi&)>& call)
    {
        if (call(session_->Api()) != REPLY_PENDING)
            return -1;
        const int before = session_->Count(NOTIFY_REPLY, command);
        std::size_t answered = 0;
        if (!PumpUntil(
                [&] {
                    // As in Connect, answered requests leave empty entries behind, and the index
                    // lasts from one pump call to the next.
                    auto& requests = session_->Requests();
                    for (; answered < requests.size(); ++answered) {
                        if (!requests[answered])
                            continue;
                        // The counter runs over the whole test, so a check of its value covers all
                        // transfers made until then.
                        ++fileExistsQuestions_;
                        requests[answered]->m_nAnswer = action;
                        session_->Api().AnswerAsyncRequest(action, std::move(requests[answered]));
                    }
                    return session_->Count(NOTIFY_REPLY, command) > before;
                },
                std::chrono::seconds(120)))
            return -1;
        for (auto it = session_->Notices().rbegin(); it != session_->Notices().rend(); ++it)
            if (it->kind == NOTIFY_REPLY && it->lowWord == command)
                return static_cast<int>(it->value);
        return -1;
    }

    // Members are destroyed in reverse order, so the server goes last, after the session and the
    // local folder.
    SshdServer server_;
    std::unique_ptr<FtpEngineSession> session_;
    std::unique_ptr<TempFolder> local_;
    CRemotePath root_;
    // Raised by RunAnswering for each question it answers, whichever command asked.
    int fileExistsQuestions_ = 0;
};

TEST_F(SftpApiTest, AChangedHostKeyIsAskedAndRefusedBeforeTheLogon)
{
    SshdServer server;
    MOROVANTA_START_PEER(server);
    ASSERT_TRUE(UseAgent(server));
    {
        // The default answer stores the key. That makes the next key of the same host and port a
        // changed one and not an unknown one.
        FtpEngineSession first;
        ASSERT_EQ(REPLY_OK, Connect(first, Record(server, "")));
    }
    // Host and port stay the same, so the stored entry still applies to this server but holds
    // another key.
    ASSERT_TRUE(server.SwapHostKey()) << server.Why();
    hostKeyQuestions_.clear();
    // The log's length marks where the refused connection begins, so the first logon's lines are
    // not searched. The later min keeps substr within range, should the log have become shorter.
    const std::size_t logBefore = server.log().size();
    FtpEngineSession session;
    const int refused = Connect(session, Record(server, ""), -1);
    EXPECT_EQ(std::vector<int>{ASYNCREQ_HOSTKEY_CHANGED}, hostKeyQuestions_);
    // The critical bit comes on top of the usual failed connect: the refusal was a decision, which
    // a further try would not change.
    EXPECT_EQ(REPLY_ERROR | REPLY_DISCONNECTED | REPLY_CRITICAL, refused) << Log(session);
    EXPECT_TRUE(session.HasLogLine("Host key refused", LOGTYPE_ERROR)) << Log(session);
    // Nothing was offered to the server: no logon was tried.
    const std::string newLog = server.log().substr(std::min(logBefore, server.log().size()));
    // sshd writes Accepted or Failed for each logon attempt it judges. With neither word in the
    // new part, the refusal came before any logon.
    EXPECT_EQ(std::string::npos, newLog.find("Accepted")) << newLog;
    EXPECT_EQ(std::string::npos, newLog.find("Failed")) << newLog;

    // Trusted this time only: asked again at the next connection.
    hostKeyQuestions_.clear();
    FtpEngineSession once;
    // With the answer 0 the logon succeeds but the stored key stays as it was, so the next session
    // must find the key changed again.
    EXPECT_EQ(REPLY_OK, Connect(once, Record(server, ""), 0));
    hostKeyQuestions_.clear();
    FtpEngineSession again;
    EXPECT_EQ(REPLY_OK, Connect(again, Record(server, ""), 1));
    // The question is again the one for a changed key, which shows that the old entry was still in
    // place until this answer replaced it.
    EXPECT_EQ(std::vector<int>{ASYNCREQ_HOSTKEY_CHANGED}, hostKeyQuestions_);
    // Stored now: the old key no longer counts and the new one is not asked.
    hostKeyQuestions_.clear();
    FtpEngineSession last;
    EXPECT_EQ(REPLY_OK, Connect(last, Record(server, "")));
    EXPECT_TRUE(hostKeyQuestions_.empty());
}

TEST_F(SftpApiTest, ARefusedPasswordFailsOnceAndCleanly)
{
    // With keys switched off the password decides, and no agent is started that could log on in
    // its place.
    SshdServer server({.publicKeyLogin = false});
    MOROVANTA_START_PEER(server);
    if (!server.checksPasswords()) {
        MOROVANTA_SKIP_PEER("sshd checks passwords only when the tests run as root");
    }
    FtpEngineSession session;
    EXPECT_EQ(REPLY_ERROR | REPLY_DISCONNECTED | REPLY_CRITICAL, Connect(session, Record(server, "wrong-password")))
        << Log(session);
    EXPECT_TRUE(session.HasLogLine("Unable to connect!", LOGTYPE_ERROR)) << Log(session);
    EXPECT_TRUE(session.HasLogLine("Authentication failed: the password was refused", LOGTYPE_ERROR)) << Log(session);
    // A refused password must not turn into a question to the user: the record's password was the
    // answer.
    EXPECT_TRUE(prompts_.empty());
    EXPECT_FALSE(session.HasLogLine("wrong-password")) << Log(session);
    // One attempt reached the server, no second behind the user's back.
    const std::string log = server.log();
    std::size_t failures = 0;
    // The search goes on one character past each hit, so each line is counted once and the loop
    // comes to an end.
    for (std::size_t at = log.find("Failed password"); at != std::string::npos;
         at = log.find("Failed password", at + 1))
        ++failures;
    EXPECT_EQ(1u, failures) << log;
}

struct SizeCase {
    const char* name;
    std::size_t size;
};

// The session fixture with a parameter added, so each size gets its own server, agent and
// connection.
class SftpTransfers : public SftpSessionTest, public testing::WithParamInterface<SizeCase> {};

TEST_P(SftpTransfers, DownloadAndUploadAreByteExact)
{
    const std::string content = PatternData(GetParam().size);
    ASSERT_TRUE(server_.PutFile("source.bin", content));
    const std::string local = local_->Sub("sub/down.bin");
    ASSERT_EQ(REPLY_OK, Get(local, root_, "source.bin")) << Log(*session_);
    EXPECT_EQ(Sha256(server_.root() + "/source.bin"), Sha256(local));

    // The downloaded file is sent back under a new name, so no file-exists question comes up. Its
    // digest is compared with the file on the server's disk, not with a second download.
    ASSERT_EQ(REPLY_OK, Put(local, root_, "back.bin")) << Log(*session_);
    EXPECT_EQ(Sha256(local), Sha256(server_.root() + "/back.bin"));
    EXPECT_TRUE(session_->HasLogLine("Upload successful", LOGTYPE_STATUS));
}

// The sizes cover no data at all, a single byte, a length that is no multiple of an even block
// size, and a file that needs a great many requests.
const SizeCase kSizes[] = {{"Empty", 0}, {"OneByte", 1}, {"OddSize", 200'001}, {"HundredMegabytes", 100'000'000}};

INSTANTIATE_TEST_SUITE_P(Sizes, SftpTransfers, testing::ValuesIn(kSizes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SftpSessionTest, ResumesABrokenDownloadAndUpload)
{
    const std::string content = PatternData(3'000'000);
    ASSERT_TRUE(server_.PutFile("big.bin", content));
    const std::string local = local_->Sub("big.bin");
    // The local file holds the true first 1,234,567 of 3,000,000 bytes, so 1,765,433 are left to
    // fetch. Equal digests at the end mean that the rest was joined on at the right place.
    WriteWholeFile(local, content.substr(0, 1'234'567));
    ASSERT_EQ(REPLY_OK, RunAnswering(ENGINECMD_TRANSFER, FILEEXISTS_RESUME,
                                     [&](CMorovantaApi& api) {
                                         return api.FileTransfer(Transfer(local, root_, "big.bin", true));
                                     }))
        << Log(*session_);
    // The resume is settled by one question and not asked again during the transfer.
    EXPECT_EQ(1, fileExistsQuestions_);
    EXPECT_EQ(Sha256(server_.root() + "/big.bin"), Sha256(local));
    EXPECT_TRUE(session_->HasLogLine("GET big.bin " + local + " (resume)", LOGTYPE_COMMAND)) << Log(*session_);

    ASSERT_TRUE(server_.PutFile("up.bin", content.substr(0, 777'777)));
    // The short file was put on the server's disk past the session, so the folder is listed again
    // before the upload meets it.
    ASSERT_EQ(REPLY_OK, List(root_));
    ASSERT_EQ(REPLY_OK, RunAnswering(ENGINECMD_TRANSFER, FILEEXISTS_RESUME,
                                     [&](CMorovantaApi& api) {
                                         return api.FileTransfer(Transfer(local, root_, "up.bin", false));
                                     }))
        << Log(*session_);
    // The server had 777,777 bytes, so 2,222,223 are added. The local file is the source and must
    // be the same as the result.
    EXPECT_EQ(Sha256(local), Sha256(server_.root() + "/up.bin"));
    EXPECT_TRUE(session_->HasLogLine("PUT up.bin " + local + " (resume)", LOGTYPE_COMMAND)) << Log(*session_);
}

TEST_F(SftpSessionTest, AFileThatEndsEarlyIsAnIncompleteDownloadThatCanBeResumed)
{
    // The file is large so that the download is still running when it is cut short below.
    const std::string content = PatternData(100'000'000);
    ASSERT_TRUE(server_.PutFile("shrinks.bin", content));
    const std::string remote = server_.root() + "/shrinks.bin";
    const std::string local = local_->Sub("shrinks.bin");
    // Started directly and not through Get, which would return only after the end, when it is too
    // late to shrink the file.
    ASSERT_EQ(REPLY_PENDING, session_->Api().FileTransfer(Transfer(local, root_, "shrinks.bin", true)));
    // The file shrinks on the server while it is read: its data ends before the size the
    // server gave when the download began.
    ASSERT_TRUE(PumpUntil([&] { return session_->Count(NOTIFY_TRANSFER_STATUS) > 0; }, std::chrono::seconds(30)));
    // The first status notice shows that the transfer has begun and that its size of 100,000,000
    // is fixed. Now 40,000,000 of those bytes go away.
    ASSERT_EQ(0, truncate(remote.c_str(), 60'000'000));
    ASSERT_TRUE(
        PumpUntil([&] { return session_->Count(NOTIFY_REPLY, ENGINECMD_TRANSFER) > 0; }, std::chrono::seconds(120)));
    // The disconnected bit is missing: only the transfer failed, and the same connection serves
    // the resume below.
    EXPECT_EQ(REPLY_ERROR, LastReply(*session_, ENGINECMD_TRANSFER)) << Log(*session_);
    EXPECT_TRUE(session_->HasLogLine("Download failed", LOGTYPE_ERROR));
    EXPECT_FALSE(session_->HasLogLine("Download successful"));
    struct stat status {};
    ASSERT_EQ(0, stat(local.c_str(), &status));
    // Fewer bytes are fine, more are not: anything past 60,000,000 could not have come from the
    // file.
    EXPECT_LE(status.st_size, 60'000'000);
    std::string partial;
    ASSERT_TRUE(ReadWholeFile(local, partial));
    // What was kept must be an exact beginning of the content, since a resume adds to it without
    // checking it again. A plain comparison avoids printing megabytes on failure.
    EXPECT_TRUE(content.compare(0, partial.size(), partial) == 0);

    // The file whole again: the download resumes where the local part ends.
    ASSERT_TRUE(server_.PutFile("shrinks.bin", content));
    // The file has its full size again, and the new listing lets the session see that.
    ASSERT_EQ(REPLY_OK, List(root_));
    ASSERT_EQ(REPLY_OK, RunAnswering(ENGINECMD_TRANSFER, FILEEXISTS_RESUME,
                                     [&](CMorovantaApi& api) {
                                         return api.FileTransfer(Transfer(local, root_, "shrinks.bin", true));
                                     }))
        << Log(*session_);
    EXPECT_EQ(Sha256(remote), Sha256(local));
}

TEST_F(SftpSessionTest, FileExistsAnswersSkipOverwriteAndRename)
{
    ASSERT_TRUE(server_.PutFile("f.txt", "remote"));
    const std::string local = local_->Sub("f.txt");
    WriteWholeFile(local, "local");
    // One download used for all three answers. Each run finds the local file the run before left
    // behind.
    const auto download = [&](CMorovantaApi& api) { return api.FileTransfer(Transfer(local, root_, "f.txt", true)); };
    std::string text;
    // A skipped transfer counts as done, so the reply is OK and just the unchanged text shows that
    // nothing was copied.
    EXPECT_EQ(REPLY_OK, RunAnswering(ENGINECMD_TRANSFER, FILEEXISTS_SKIP, download));
    ReadWholeFile(local, text);
    EXPECT_EQ("local", text);
    EXPECT_EQ(REPLY_OK, RunAnswering(ENGINECMD_TRANSFER, FILEEXISTS_OVERWRITE, download));
    ReadWholeFile(local, text);
    EXPECT_EQ("remote", text);
    // A rename to a name that is taken is refused.
    const int renamed = RunAnswering(ENGINECMD_TRANSFER, FILEEXISTS_RENAME, download);
    // RunAnswering sets the answer but no new name, so the name that is taken remains.
    EXPECT_EQ(REPLY_ERROR | REPLY_CRITICAL, renamed);
}

TEST_F(SftpSessionTest, DownloadTargetsStayInsideTheChosenFolder)
{
    ASSERT_TRUE(server_.PutFile("plain.txt", "x"));
    const std::string outside = local_->Sub("escaped.txt");
    // The path steps out of the folder in and names the same file as outside does, so the check
    // below looks where a followed path would have written.
    const std::string hostile = local_->Sub("in/../escaped.txt");
    EXPECT_EQ(REPLY_ERROR | REPLY_CRITICAL, Get(hostile, root_, "plain.txt"));
    struct stat status {};
    // stat fails when the file is not there, which is the result wanted.
    EXPECT_NE(0, stat(outside.c_str(), &status));

    // A FIFO or a link in the target's place is not written through, and nothing waits.
    const std::string fifo = local_->Sub("fifo");
    // Opening a FIFO to write normally waits until someone reads. Such a wait would end in -1 at
    // the time limit, so REPLY_ERROR also shows that the download did not hang.
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0644));
    EXPECT_EQ(REPLY_ERROR, RunAnswering(ENGINECMD_TRANSFER, FILEEXISTS_OVERWRITE,
                                        [&](CMorovantaApi& api) {
                                            return api.FileTransfer(Transfer(fifo, root_, "plain.txt", true));
                                        }))
        << Log(*session_);
    const std::string victim = local_->Sub("victim");
    ASSERT_TRUE(WriteWholeFile(victim, "unchanged"));
    const std::string link = local_->Sub("link");
    // The link points to an ordinary writable file, so the refusal must come from its being a
    // link. Overwrite is the answer given, so the question itself does not protect the target.
    ASSERT_EQ(0, symlink(victim.c_str(), link.c_str()));
    EXPECT_EQ(REPLY_ERROR, RunAnswering(ENGINECMD_TRANSFER, FILEEXISTS_OVERWRITE,
                                        [&](CMorovantaApi& api) {
                                            return api.FileTransfer(Transfer(link, root_, "plain.txt", true));
                                        }))
        << Log(*session_);
    std::string text;
    ASSERT_TRUE(ReadWholeFile(victim, text));
    EXPECT_EQ("unchanged", text);
}

TEST_F(SftpSessionTest, ADownloadKeepsTheListedTimeWhenAsked)
{
    ASSERT_TRUE(server_.PutFile("dated.txt", "old"));
    const std::string remote = server_.root() + "/dated.txt";
    // The first entry is the time of access and the second that of modification. The 37 seconds
    // are there to be dropped again.
    const timespec when[2] = {{1'500'000'000, 0}, {1'500'000'037, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, remote.c_str(), when, 0));
    CSettingsStore::SetValue(OPTION_PRESERVEDLFILETIME, 1);
    const std::string local = local_->Sub("dated.txt");
    ASSERT_EQ(REPLY_OK, Get(local, root_, "dated.txt")) << Log(*session_);
    struct stat status {};
    ASSERT_EQ(0, stat(local.c_str(), &status));
    // The listing shows minutes: the file gets the listed minute.
    EXPECT_EQ(1'500'000'037 / 60 * 60, status.st_mtime);
    CSettingsStore::SetValue(OPTION_PRESERVEDLFILETIME, 0);
}

TEST_F(SftpSessionTest, CompressedTransfersAreByteExact)
{
    // Compression is agreed when a connection is made, so the session from SetUp is closed and a
    // new one is opened after the setting is changed. The host key is stored by now and brings no
    // question.
    session_.reset();
    CSettingsStore::SetValue(OPTION_SSHUSECOMPRESSION, 1);
    session_ = std::make_unique<FtpEngineSession>();
    ASSERT_EQ(REPLY_OK, Connect(*session_, Record(server_, "")));
    // A long run of one letter packs very well and the pattern hardly at all, so both kinds of
    // data pass through the compression.
    const std::string content = std::string(2'000'000, 'z') + PatternData(500'000);
    ASSERT_TRUE(server_.PutFile("packed.bin", content));
    const std::string local = local_->Sub("packed.bin");
    ASSERT_EQ(REPLY_OK, Get(local, root_, "packed.bin")) << Log(*session_);
    EXPECT_EQ(Sha256(server_.root() + "/packed.bin"), Sha256(local));
    CSettingsStore::SetValue(OPTION_SSHUSECOMPRESSION, 0);
}

TEST_F(SftpSessionTest, FileCommandsKeepTheListingsInLine)
{
    // The names differ only in case, so the delete below also shows that the two are kept apart.
    ASSERT_TRUE(server_.PutFile("a/b", "1"));
    ASSERT_TRUE(server_.PutFile("a/B", "2"));
    ASSERT_TRUE(server_.MakeFolder("target"));
    const CRemotePath a = Remote(server_.root() + "/a");
    const CRemotePath target = Remote(server_.root() + "/target");
    // Both folders are listed so that both are known when a file moves between them. The order
    // matters: a comes last and is the listing that Names reads.
    ASSERT_EQ(REPLY_OK, List(target));
    ASSERT_EQ(REPLY_OK, List(a));

    EXPECT_EQ(REPLY_OK, Run(*session_, ENGINECMD_DELETE, [&](CMorovantaApi& api) { return api.Delete("b", a); }));
    EXPECT_TRUE(session_->HasLogLine("DELE " + server_.root() + "/a/b", LOGTYPE_COMMAND));
    EXPECT_FALSE(server_.Exists("a/b"));
    // No List call stands between the delete and this check, so the command itself has brought the
    // listing up to date.
    EXPECT_EQ(std::vector<std::string>{"B"}, Names(*session_));

    // An empty target path keeps the file in its folder; the move below gives a real one.
    EXPECT_EQ(REPLY_OK, Run(*session_, ENGINECMD_RENAME,
                            [&](CMorovantaApi& api) { return api.Rename("B", "C", a, CRemotePath()); }));
    EXPECT_EQ(std::vector<std::string>{"C"}, Names(*session_));
    // The mode's digits are given as a decimal number and meant as octal: 640 sets the permissions
    // 0640.
    EXPECT_EQ(REPLY_OK, Run(*session_, ENGINECMD_CHMOD, [&](CMorovantaApi& api) { return api.Chmod(640, "C", a); }));
    EXPECT_TRUE(session_->HasLogLine("CHMOD 640 " + server_.root() + "/a/C", LOGTYPE_COMMAND));
    struct stat status {};
    ASSERT_EQ(0, stat((server_.root() + "/a/C").c_str(), &status));
    EXPECT_EQ(0640u, status.st_mode & 0777);

    EXPECT_EQ(REPLY_OK,
              Run(*session_, ENGINECMD_RENAME, [&](CMorovantaApi& api) { return api.Rename("C", "D", a, target); }));
    EXPECT_TRUE(server_.Exists("target/D"));
    // This cache object is new and yet finds the folder's listing, so the entries are shared
    // between such objects and not kept in each.
    CListingCache cache;
    CDirectoryListing moved;
    // The target was empty when it was listed and has not been listed since. The one entry found
    // now was put there by the rename.
    ASSERT_TRUE(cache.Lookup(target, session_->LastListing()->m_Server, moved));
    ASSERT_EQ(1, moved.m_nCount);
    EXPECT_EQ("D", moved.m_pEntries[0].m_Name);

    // x, y and z are all missing, so one command has to make three folders, one inside the other.
    const CRemotePath nested = Remote(server_.root() + "/a/x/y/z");
    EXPECT_EQ(REPLY_OK, Run(*session_, ENGINECMD_MAKEDIR, [&](CMorovantaApi& api) { return api.MakeDir(nested); }));
    EXPECT_TRUE(server_.Exists("a/x/y/z"));
    // A folder that exists already: the last MKD is refused, and so is the command.
    EXPECT_EQ(REPLY_ERROR, Run(*session_, ENGINECMD_MAKEDIR, [&](CMorovantaApi& api) { return api.MakeDir(nested); }));

    // RemoveDir takes the parent and the name apart, as Delete does, while MakeDir takes the whole
    // path.
    const CRemotePath y = Remote(server_.root() + "/a/x/y");
    EXPECT_EQ(REPLY_OK, Run(*session_, ENGINECMD_REMOVEDIR, [&](CMorovantaApi& api) { return api.RemoveDir("z", y); }));
    EXPECT_FALSE(server_.Exists("a/x/y/z"));
    // Plain errors without the disconnected bit: the session is still connected and can take the
    // download after this.
    EXPECT_EQ(REPLY_ERROR,
              Run(*session_, ENGINECMD_DELETE, [&](CMorovantaApi& api) { return api.Delete("missing", a); }));
    EXPECT_EQ(REPLY_ERROR, Get(local_->Sub("missing"), a, "missing"));
}

TEST_F(SftpSessionTest, AnUploadMakesItsMissingFoldersAndAFolderWithoutRightsIsRefused)
{
    const std::string local = local_->Sub("up.txt");
    ASSERT_TRUE(WriteWholeFile(local, "made its folders"));
    // Neither folder exists. The log lines checked below show that each level gets an MKD of its
    // own, with just its name.
    ASSERT_EQ(REPLY_OK, Put(local, Remote(server_.root() + "/new/deeper"), "up.txt")) << Log(*session_);
    std::string text;
    EXPECT_TRUE(server_.ReadFile("new/deeper/up.txt", text));
    EXPECT_EQ("made its folders", text);
    EXPECT_TRUE(session_->HasLogLine("MKD new", LOGTYPE_COMMAND)) << Log(*session_);
    EXPECT_TRUE(session_->HasLogLine("MKD deeper", LOGTYPE_COMMAND)) << Log(*session_);

    ASSERT_TRUE(server_.MakeFolder("closed"));
    // With no rights at all the folder can be named but not opened, so the listing fails on the
    // server's side.
    ASSERT_EQ(0, chmod((server_.root() + "/closed").c_str(), 0));
    EXPECT_EQ(REPLY_ERROR, List(Remote(server_.root() + "/closed")));
    EXPECT_TRUE(session_->HasLogLine("Could not retrieve directory listing", LOGTYPE_ERROR));
    EXPECT_TRUE(session_->HasLogLine("Permission denied", LOGTYPE_ERROR)) << Log(*session_);
    // The rights are given back so that the clean-up can open the folder.
    chmod((server_.root() + "/closed").c_str(), 0755);
}

// The server refuses the writes of an upload while many are in flight (its /dev/full has no
// room): the upload fails, every answer is taken in, and the connection goes on in step.
TEST_F(SftpSessionTest, AnUploadWhoseWritesTheServerRefusesFailsAndTheConnectionGoesOn)
{
    const std::string local = local_->Sub("big.bin");
    // 5 MB needs many write requests, so several are still without an answer when the first
    // refusal comes back.
    ASSERT_TRUE(WriteWholeFile(local, PatternData(5'000'000)));
    // The file exists on the server, so the transfer brings a question, and overwrite is what lets
    // it reach the writes.
    const int refused = RunAnswering(ENGINECMD_TRANSFER, FILEEXISTS_OVERWRITE, [&](CMorovantaApi& api) {
        return api.FileTransfer(Transfer(local, Remote("/dev"), "full", false));
    });
    EXPECT_EQ(REPLY_ERROR, refused) << Log(*session_);
    EXPECT_TRUE(session_->HasLogLine("Upload failed", LOGTYPE_ERROR)) << Log(*session_);

    // Answers left over from the failed upload would be taken for answers to this one. Its success
    // shows that none were left.
    const std::string after = local_->Sub("after.txt");
    ASSERT_TRUE(WriteWholeFile(after, "still in step"));
    ASSERT_EQ(REPLY_OK, Put(after, root_, "after.txt")) << Log(*session_);
    std::string text;
    EXPECT_TRUE(server_.ReadFile("after.txt", text));
    EXPECT_EQ("still in step", text);
}

TEST_F(SftpSessionTest, ListingsLeaveOutNamesWithLineBreaks)
{
    ASSERT_TRUE(server_.PutFile("many/with space.txt", "1"));
    ASSERT_TRUE(server_.PutFile("many/\xc3\xa4rger.txt", "1"));
    ASSERT_TRUE(server_.PutFile("many/evil\nline", "1"));
    // The files are written straight to the served folder; making them over the connection would
    // take far longer.
    for (int i = 0; i < 10000; ++i)
        ASSERT_TRUE(WriteWholeFile(server_.root() + "/many/f" + std::to_string(i), ""));
    ASSERT_TRUE(server_.MakeFolder("empty"));
    ASSERT_EQ(REPLY_OK, List(Remote(server_.root() + "/empty")));
    // The folder's own entries for itself and its parent must not be shown as names.
    EXPECT_TRUE(Names(*session_).empty());
    ASSERT_EQ(REPLY_OK, List(Remote(server_.root() + "/many"), LIST_REFRESH, std::chrono::seconds(150)));
    const std::vector<std::string> names = Names(*session_);
    // 10000 numbered files and the two with a space and an umlaut; the name with the line break is
    // the one left out.
    EXPECT_EQ(10002u, names.size());
    EXPECT_TRUE(Has(names, "with space.txt"));
    EXPECT_TRUE(Has(names, "\xc3\xa4rger.txt"));
    EXPECT_TRUE(Has(names, "f9999"));
    // The name must not come back in pieces either, as a listing split at line breaks would show
    // it.
    EXPECT_FALSE(Has(names, "evil"));
    EXPECT_FALSE(Has(names, "line"));
    // The log shows the line break as the four characters \x0A, so the name cannot make a second
    // log line.
    EXPECT_TRUE(session_->HasLogLine("evil\\x0Aline")) << Log(*session_);
}

TEST_F(SftpSessionTest, CancellingATransferEndsTheConnectionAndAReconnectWorks)
{
    // Large enough to be still under way when the cancel arrives.
    ASSERT_TRUE(server_.PutFile("large.bin", PatternData(200'000'000)));
    const std::string local = local_->Sub("large.bin");
    ASSERT_EQ(REPLY_PENDING, session_->Api().FileTransfer(Transfer(local, root_, "large.bin", true)));
    // More than two status notices show data flowing, so the cancel meets a running transfer and
    // not its preparation.
    ASSERT_TRUE(PumpUntil([&] { return session_->Count(NOTIFY_TRANSFER_STATUS) > 2; }, std::chrono::seconds(30)));
    // Counted before the cancel, so that the reply it causes is seen as a new one.
    const int before = session_->Count(NOTIFY_REPLY);
    ASSERT_EQ(REPLY_PENDING, session_->Api().Cancel());
    ASSERT_TRUE(PumpUntil([&] { return session_->Count(NOTIFY_REPLY) > before; }));
    // The command's own reply carries the cancelled bit, and the disconnected bit shows that the
    // connection was given up with it.
    EXPECT_EQ(REPLY_ERROR | REPLY_DISCONNECTED | REPLY_CANCELLED, LastReply(*session_, ENGINECMD_TRANSFER));
    EXPECT_TRUE(session_->HasLogLine("Download failed", LOGTYPE_ERROR));
    EXPECT_TRUE(session_->HasLogLine("Interrupted by user!", LOGTYPE_ERROR));
    // The same session object connects again, so the cancelled transfer must have left nothing in
    // it that stands in the way.
    EXPECT_EQ(REPLY_OK, Connect(*session_, Record(server_, "")));
    EXPECT_EQ(REPLY_OK, List(root_));
}

struct ProxyCase {
    const char* name;
    // 3 selects the SOCKS5 proxy and 4 the HTTP one, as the table below has them. 0, which the
    // test sets at its end, uses neither.
    int type; // OPTION_PROXYTYPE
};

class SftpThroughProxies : public SftpApiTest, public testing::WithParamInterface<ProxyCase> {};

// The proxy's negotiation is over before the helper takes the socket: nothing of it, and
// nothing of the server's first bytes, is lost or doubled on the way.
TEST_P(SftpThroughProxies, DownloadsAndUploadsByteExact)
{
    SshdServer server;
    MOROVANTA_START_PEER(server);
    DanteServer socks;
    TinyproxyServer http;
    // Both proxies are built and one is started. The casts give the two arms a common type.
    PeerServer& proxy = GetParam().type == 4 ? static_cast<PeerServer&>(http) : static_cast<PeerServer&>(socks);
    MOROVANTA_START_PEER(proxy);
    ASSERT_TRUE(UseAgent(server));
    // The size is no round number, so the last piece is a short one, and a byte lost or doubled
    // anywhere changes the digest.
    const std::string content = PatternData(5'000'011);
    ASSERT_TRUE(server.PutFile("through.bin", content));
    // The proxy settings are written after the proxy's start and before the session connects,
    // which is when they are used.
    CSettingsStore::SetValue(OPTION_PROXYTYPE, GetParam().type);
    CSettingsStore::SetValue(OPTION_PROXYHOST, proxy.host());
    CSettingsStore::SetValue(OPTION_PROXYPORT, proxy.port());
    FtpEngineSession session;
    ASSERT_EQ(REPLY_OK, Connect(session, Record(server, ""))) << Log(session);
    TempFolder local("morovanta-sftp-proxy");
    const std::string file = local.Sub("through.bin");
    EXPECT_EQ(REPLY_OK, session.Run(
                            [&](CMorovantaApi& api) {
                                return api.FileTransfer(Transfer(file, Remote(server.root()), "through.bin", true));
                            },
                            ENGINECMD_TRANSFER))
        << Log(session);
    EXPECT_EQ(Sha256(server.root() + "/through.bin"), Sha256(file));
    // The upload goes over the same proxied connection in the other direction, under a name not
    // yet taken.
    EXPECT_EQ(REPLY_OK, session.Run(
                            [&](CMorovantaApi& api) {
                                return api.FileTransfer(Transfer(file, Remote(server.root()), "back.bin", false));
                            },
                            ENGINECMD_TRANSFER))
        << Log(session);
    EXPECT_EQ(Sha256(file), Sha256(server.root() + "/back.bin"));
    CSettingsStore::SetValue(OPTION_PROXYTYPE, 0);
}

const ProxyCase kProxies[] = {{"Socks5", 3}, {"HttpConnect", 4}};

INSTANTIATE_TEST_SUITE_P(Kinds, SftpThroughProxies, testing::ValuesIn(kProxies),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SftpApiTest, TheChangedKeyQuestionShowsTheStoredKeyAndIpv6HostsAreInBrackets)
{
    SshdServer server({.family = Loopback::V6});
    MOROVANTA_START_PEER(server);
    ASSERT_TRUE(UseAgent(server));
    CSettingsStore::SetValue(OPTION_ENABLEIPV6, 1);
    const std::string hostPort = "[" + server.host() + "]:" + std::to_string(server.port());
    // Taken before the swap, because the server object afterwards tells the new key's fingerprint.
    const std::string oldFingerprint = server.hostKeyFingerprint();
    {
        FtpEngineSession first;
        ASSERT_EQ(REPLY_OK, Connect(first, Record(server, ""))) << Log(first);
        ASSERT_EQ(1u, hostKeyTexts_.size());
        // rfind with the start position 0 can match only at the beginning, so this asks whether
        // the text starts with the host and port.
        EXPECT_EQ(0u, hostKeyTexts_[0].rfind(hostPort + "\n", 0)) << hostKeyTexts_[0];
        EXPECT_TRUE(first.HasLogLine("Connecting to " + hostPort)) << Log(first);
    }
    ASSERT_TRUE(server.SwapHostKey()) << server.Why();
    const std::string newFingerprint = server.hostKeyFingerprint();
    // The checks below would mean nothing if the swap had brought the same key again.
    ASSERT_NE(oldFingerprint, newFingerprint);
    hostKeyTexts_.clear();
    FtpEngineSession session;
    // The refusal's reply is checked in another test; here just the text of the question matters.
    Connect(session, Record(server, ""), -1);
    ASSERT_EQ(1u, hostKeyTexts_.size());
    const std::string& text = hostKeyTexts_[0];
    EXPECT_EQ(0u, text.rfind(hostPort + "\n", 0)) << text;
    // The user needs both fingerprints to judge the change: the new one the server shows now, and
    // the stored one it is compared with.
    EXPECT_NE(std::string::npos, text.find(newFingerprint)) << text;
    EXPECT_NE(std::string::npos, text.find("Stored key: ssh-ed25519 " + oldFingerprint)) << text;
    CSettingsStore::SetValue(OPTION_ENABLEIPV6, 0);
}

TEST_F(SftpSessionTest, NamesThatAreNotUtf8RoundTripAsTheServersBytes)
{
    // The byte E9 is an e with an acute accent in Latin-1, but by itself it is not valid UTF-8.
    const std::string latin1 = "caf\xe9.txt";
    // EF BF BD is the UTF-8 form of U+FFFD, the replacement character. It says nothing about the
    // byte it stands for, so the session has to remember the server's own name.
    const std::string shown = "caf\xEF\xBF\xBD.txt";
    ASSERT_TRUE(server_.PutFile("latin/" + latin1, "from the server"));
    ASSERT_TRUE(server_.PutFile("latin/plain.txt", "plain"));
    const CRemotePath folder = Remote(server_.root() + "/latin");
    ASSERT_EQ(REPLY_OK, List(folder)) << Log(*session_);
    // The server may list in any order, so the names are sorted before they are compared.
    EXPECT_EQ((std::vector<std::string>{shown, "plain.txt"}), [&] {
        std::vector<std::string> names = Names(*session_);
        std::sort(names.begin(), names.end());
        return names;
    }()) << Log(*session_);

    const std::string local = local_->Sub("cafe.txt");
    // Asked for by the shown name, the file has to be fetched under the server's bytes, since no
    // file with the shown name exists.
    ASSERT_EQ(REPLY_OK, Get(local, folder, shown)) << Log(*session_);
    std::string text;
    ASSERT_TRUE(ReadWholeFile(local, text));
    EXPECT_EQ("from the server", text);

    // An upload to the shown name replaces the server's file: no second entry.
    ASSERT_TRUE(WriteWholeFile(local, "uploaded"));
    ASSERT_EQ(REPLY_OK,
              RunAnswering(ENGINECMD_TRANSFER, FILEEXISTS_OVERWRITE,
                           [&](CMorovantaApi& api) { return api.FileTransfer(Transfer(local, folder, shown, false)); }))
        << Log(*session_);
    // Read by the raw name: the upload has to land in the old file.
    EXPECT_TRUE(server_.ReadFile("latin/" + latin1, text));
    EXPECT_EQ("uploaded", text);
    ASSERT_EQ(REPLY_OK, List(folder)) << Log(*session_);
    // Sending the shown name as it stands would have made a third entry.
    EXPECT_EQ(2u, Names(*session_).size());

    // The file commands must turn the name back too; the stat below looks at the raw name.
    EXPECT_EQ(REPLY_OK,
              Run(*session_, ENGINECMD_CHMOD, [&](CMorovantaApi& api) { return api.Chmod(600, shown, folder); }))
        << Log(*session_);
    struct stat status {};
    ASSERT_EQ(0, stat((server_.root() + "/latin/" + latin1).c_str(), &status));
    EXPECT_EQ(0600u, status.st_mode & 0777);
    // Only the old name goes back to the server's bytes. The new one is not in the listing and is
    // sent as the UTF-8 it is, replacement character included.
    EXPECT_EQ(REPLY_OK,
              Run(*session_, ENGINECMD_RENAME,
                  [&](CMorovantaApi& api) { return api.Rename(shown, "other\xEF\xBF\xBD", folder, CRemotePath()); }))
        << Log(*session_);
    EXPECT_TRUE(server_.Exists("latin/other\xEF\xBF\xBD"));
    EXPECT_FALSE(server_.Exists("latin/" + latin1));
    // The rename used the old file up, so it is made again for the delete, and the new listing
    // ties the shown name to it once more.
    ASSERT_TRUE(server_.PutFile("latin/" + latin1, "again"));
    ASSERT_EQ(REPLY_OK, List(folder)) << Log(*session_);
    EXPECT_EQ(REPLY_OK, Run(*session_, ENGINECMD_DELETE, [&](CMorovantaApi& api) { return api.Delete(shown, folder); }))
        << Log(*session_);
    EXPECT_FALSE(server_.Exists("latin/" + latin1));
    // The name the rename made is UTF-8 and its own: it is still there.
    EXPECT_TRUE(server_.Exists("latin/other\xEF\xBF\xBD"));
}

// SFTP served by the scripted server (tests/support/scripted_sftp_server.py) behind sshd.
class SftpScriptedTest : public SftpApiTest {
protected:
    // On false the caller has to stop; most of the members may be unset then. The options go to
    // the scripted server, so they must be known before the start and a fixed SetUp cannot do
    // this.
    bool StartScripted(std::vector<std::string> options)
    {
        // A call in a later round of a loop replaces the server of the round before, whose session
        // must be gone by then.
        server_ = std::make_unique<SshdServer>(
            SshdServer::Options{.scriptedSftp = std::move(options), .useScriptedSftp = true});
        if (!server_->Start()) {
            // As in SftpSessionTest, a server that cannot start fails in CI, while elsewhere the
            // caller skips.
            if (RunningInCi())
                ADD_FAILURE() << server_->Why();
            return false;
        }
        if (!UseAgent(*server_))
            return false;
        session_ = std::make_unique<FtpEngineSession>();
        const int connected = Connect(*session_, Record(*server_, ""));
        EXPECT_EQ(REPLY_OK, connected) << Log(*session_);
        root_ = Remote(server_->root());
        local_ = std::make_unique<TempFolder>("morovanta-sftp-scripted");
        return connected == REPLY_OK;
    }
    void TearDown() override
    {
        // The session goes before the fixture below it, as its server and agent are still needed
        // to end it.
        session_.reset();
        SftpApiTest::TearDown();
    }
    int List(const CRemotePath& path)
    {
        return Run(*session_, ENGINECMD_LIST, [&](CMorovantaApi& api) { return api.ListPath(path, LIST_REFRESH); });
    }
    // The folder is fixed to the server's root, and no question is answered, so each local name
    // should be new.
    int Get(const std::string& local, const std::string& name)
    {
        return Run(
            *session_, ENGINECMD_TRANSFER,
            [&](CMorovantaApi& api) { return api.FileTransfer(Transfer(local, root_, name, true)); },
            std::chrono::seconds(120));
    }

    std::unique_ptr<SshdServer> server_;
    std::unique_ptr<FtpEngineSession> session_;
    std::unique_ptr<TempFolder> local_;
    CRemotePath root_;
};

// The server answers each read with at most 32 KiB: every size around that cap arrives
// whole, and no read asks far past the file's end.
TEST_F(SftpScriptedTest, ShortReadsAreAskedAgainAndTheFileArrivesWhole)
{
    TempFolder logs("morovanta-sftp-reads");
    const std::string readLog = logs.Sub("reads.log");
    // The log must exist before the server writes to it. The wide rights let the server do so
    // under whichever account it runs, and with 0777 the folder can be entered too.
    ASSERT_TRUE(WriteWholeFile(readLog, ""));
    chmod(readLog.c_str(), 0666);
    chmod(logs.path().c_str(), 0777);
    if (!StartScripted({"--read-cap", "32768", "--read-log", readLog}))
        GTEST_SKIP() << "the scripted SFTP server cannot start: " << (server_ ? server_->Why() : "");
    // The sizes stand one below, at and one above the cap of 32,768 and twice that value, where an
    // error of one byte would show. 65,537, for example, needs two full answers and one of a
    // single byte.
    const std::size_t sizes[] = {0, 1, 32'767, 32'768, 32'769, 65'536, 65'537, 100'000, 5'000'000};
    for (const std::size_t size : sizes) {
        SCOPED_TRACE(size);
        const std::string name = "f" + std::to_string(size);
        ASSERT_TRUE(server_->PutFile(name, PatternData(size)));
        // Each file is new on the server, so the folder is listed again to make its size known.
        ASSERT_EQ(REPLY_OK, List(root_));
        // Emptied each round, so the reads counted below belong to this file alone.
        ASSERT_TRUE(WriteWholeFile(readLog, ""));
        const std::string local = local_->Sub(name);
        EXPECT_EQ(REPLY_OK, Get(local, name)) << Log(*session_);
        EXPECT_EQ(Sha256(server_->root() + "/" + name), Sha256(local));
        std::string reads;
        ASSERT_TRUE(ReadWholeFile(readLog, reads));
        std::istringstream lines(reads);
        long long offset = 0;
        long long length = 0;
        int atOrPastEnd = 0;
        // Each entry of the log is an offset and a length. The loop ends when no further pair can
        // be read.
        while (lines >> offset >> length) {
            EXPECT_LE(offset, static_cast<long long>(size));
            atOrPastEnd += offset >= static_cast<long long>(size) ? 1 : 0;
        }
        // Exactly one read may find the end. With 32,768 bytes that is the read at offset 32,768,
        // and with an empty file the read at offset 0. None would mean that the end was not
        // confirmed, more that requests were wasted.
        EXPECT_EQ(1, atOrPastEnd) << reads;
    }
}

// A read the server refuses fails the download with the server's text and leaves the
// connection in step (the next download works); a read answered with more data than it
// asked ends the connection. Either way the local file holds only correct data.
TEST_F(SftpScriptedTest, AFailedOrOverlongReadEndsTheDownloadAndKeepsWhatArrived)
{
    struct Case {
        const char* option;
        int result;
        const char* logText;
        bool connectionGoesOn;
    };
    // A refused read is an ordinary answer, so the connection can go on. An answer that is too
    // long means that the two sides no longer agree, so the connection is dropped.
    const Case cases[] = {
        {"--fail-read-at", REPLY_ERROR, "injected read failure", true},
        {"--overlong-read-at", REPLY_ERROR | REPLY_DISCONNECTED, "Invalid answer to a read request", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        // Both rows go wrong at 3,000,000, inside the 5,000,000-byte file but beyond the end of
        // the 1,000,000-byte one. The second download therefore does not meet it.
        if (!StartScripted({c.option, "3000000"}))
            GTEST_SKIP() << "the scripted SFTP server cannot start: " << (server_ ? server_->Why() : "");
        ASSERT_TRUE(server_->PutFile("broken.bin", PatternData(5'000'000)));
        ASSERT_TRUE(server_->PutFile("small.bin", PatternData(1'000'000)));
        ASSERT_EQ(REPLY_OK, List(root_)) << Log(*session_);
        const std::string local = local_->Sub("broken.bin");
        EXPECT_EQ(c.result, Get(local, "broken.bin")) << Log(*session_);
        EXPECT_TRUE(session_->HasLogLine(c.logText, LOGTYPE_ERROR)) << Log(*session_);
        std::string partial;
        ASSERT_TRUE(ReadWholeFile(local, partial));
        // Data from beyond the bad read may have arrived by then, but it must not be kept, as the
        // file would have a gap before it.
        EXPECT_LE(partial.size(), 3'000'000u);
        EXPECT_EQ(0, PatternData(5'000'000).compare(0, partial.size(), partial));
        if (c.connectionGoesOn) {
            const std::string small = local_->Sub("small.bin");
            EXPECT_EQ(REPLY_OK, Get(small, "small.bin")) << Log(*session_);
            EXPECT_EQ(Sha256(server_->root() + "/small.bin"), Sha256(small));
        }
        // Closed before the next round, where StartScripted replaces the server.
        session_.reset();
    }
}

// The scripted server adds names that no real folder can hold: they are left out and
// reported by count at the default log level, and control bytes are shown escaped.
TEST_F(SftpScriptedTest, HostileNamesAreLeftOutOrEscaped)
{
    TempFolder lists("morovanta-sftp-names");
    const std::string extra = lists.Sub("names.hex");
    // Names go into the file as hex digits, one a line, because they contain null bytes and line
    // breaks themselves: a/b becomes 612f62.
    const auto hex = [](const std::string& name) {
        std::string text;
        // Two digits and the closing null character. The loop's unsigned char keeps bytes from 80
        // up from being widened to negative numbers, which would print as more than two digits.
        char digits[3];
        for (const unsigned char c : name) {
            std::snprintf(digits, sizeof digits, "%02x", c);
            text += digits;
        }
        return text + "\n";
    };
    // The length is given because the text would otherwise end at its null byte: 8 characters, the
    // null and 4 more make 13.
    const std::string names[] = {
        std::string("keep.txt\0more", 13), "a/b", "cr\rname", "lf\nname", "esc\x1b[31mred", "tab\tname"};
    std::string file;
    for (const std::string& name : names)
        file += hex(name);
    ASSERT_TRUE(WriteWholeFile(extra, file));
    chmod(extra.c_str(), 0644);
    chmod(lists.path().c_str(), 0755);
    if (!StartScripted({"--extra-names", extra}))
        GTEST_SKIP() << "the scripted SFTP server cannot start: " << (server_ ? server_->Why() : "");
    // The real file has the name that the first extra one would get if it were cut at its null
    // byte. It must be listed once and not twice.
    ASSERT_TRUE(server_->PutFile("keep.txt", "the real one"));
    ASSERT_EQ(REPLY_OK, List(root_)) << Log(*session_);
    std::vector<std::string> listed = Names(*session_);
    std::sort(listed.begin(), listed.end());
    // Escape and tab are allowed in file names, so these two stay and are shown as text. The
    // doubled backslashes here stand for single ones in the listing.
    EXPECT_EQ((std::vector<std::string>{"esc\\x1B[31mred", "keep.txt", "tab\\x09name"}), listed) << Log(*session_);
    // Four are left out: those with the null byte, the slash, the carriage return and the line
    // feed.
    EXPECT_TRUE(session_->HasLogLine("4 names left out of the listing")) << Log(*session_);
    EXPECT_TRUE(session_->HasLogLine("keep.txt\\x00more")) << Log(*session_);
    EXPECT_TRUE(session_->HasLogLine("lf\\x0Aname")) << Log(*session_);
    EXPECT_FALSE(session_->HasLogLine("\x1b")) << "a raw escape reached the log";
}

// The server stops answering mid-download: the user's time-out ends the connection, and
// the part that arrived stays to be resumed.
TEST_F(SftpScriptedTest, AServerThatStallsMidTransferTimesOut)
{
    if (!StartScripted({"--stall-after", "1000000"}))
        GTEST_SKIP() << "the scripted SFTP server cannot start: " << (server_ ? server_->Why() : "");
    // Set when the connection already stands, so it is the transfer that has to take the new value
    // in. The limit of 150 given below leaves ample time for these 30 seconds to pass.
    CSettingsStore::SetValue(OPTION_TIMEOUTLENGTH, 30);
    ASSERT_TRUE(server_->PutFile("stalls.bin", PatternData(5'000'000)));
    ASSERT_EQ(REPLY_OK, List(root_)) << Log(*session_);
    const std::string local = local_->Sub("stalls.bin");
    // Called through Run and not Get, so that the wait is longer than Get's 120 seconds.
    const int result = Run(
        *session_, ENGINECMD_TRANSFER,
        [&](CMorovantaApi& api) { return api.FileTransfer(Transfer(local, root_, "stalls.bin", true)); },
        std::chrono::seconds(150));
    // Unlike a refused read, a silent server costs the connection: the disconnected bit is set,
    // but the cancelled one is not.
    EXPECT_EQ(REPLY_ERROR | REPLY_DISCONNECTED, result) << Log(*session_);
    EXPECT_TRUE(session_->HasLogLine("Timeout detected!", LOGTYPE_ERROR)) << Log(*session_);
    EXPECT_FALSE(session_->HasLogLine("Download successful"));
    std::string partial;
    ASSERT_TRUE(ReadWholeFile(local, partial));
    EXPECT_LT(partial.size(), 5'000'000u);
    // The part kept is the true beginning of the file, which is what a later resume builds on.
    EXPECT_EQ(0, PatternData(5'000'000).compare(0, partial.size(), partial));
}

} // namespace
