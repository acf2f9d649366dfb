// The SFTP connection as the GUI drives it, through CMorovantaApi, against sshd
// (internal-sftp): logons, host keys, listings, transfers and the file commands.
#include <gtest/gtest.h>

#include <openssl/evp.h>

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

std::string Sha256(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "missing";
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
    std::vector<char> buffer(1 << 20);
    while (in) {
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

std::string PatternData(std::size_t size)
{
    std::string data(size, '\0');
    std::uint32_t state = 12345;
    for (char& c : data) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 24);
    }
    return data;
}

// An ssh-agent of the test's own holding the server's test key; the helper finds it
// through SSH_AUTH_SOCK like the user's agent.
class TestAgent {
public:
    bool Start(const std::string& folder, const std::string& keyFile, std::string& why)
    {
        socket_ = folder + "/agent.sock";
        ProcessPlan plan;
        plan.argv = {"/usr/bin/ssh-agent", "-D", "-a", socket_};
        plan.outputFile = folder + "/agent.log";
        if (!process_.Start(plan, why))
            return false;
        PumpUntil(
            [&] {
                struct stat s {};
                return stat(socket_.c_str(), &s) == 0;
            },
            std::chrono::seconds(5));
        const CommandResult added = RunAndCapture({"/usr/bin/ssh-add", keyFile}, {"SSH_AUTH_SOCK=" + socket_});
        why = added.output;
        return added.ok();
    }
    const std::string& socket() const { return socket_; }

private:
    PeerProcess process_;
    std::string socket_;
};

class SftpApiTest : public SettingsFixture {
protected:
    void TearDown() override
    {
        unsetenv("SSH_AUTH_SOCK");
        SettingsFixture::TearDown();
    }

    // Lets the helper log on with the server's test key.
    bool UseAgent(SshdServer& server)
    {
        std::string why;
        if (!agent_.Start(folder_->path(), server.userKeyFile(), why)) {
            ADD_FAILURE() << "ssh-agent: " << why;
            return false;
        }
        setenv("SSH_AUTH_SOCK", agent_.socket().c_str(), 1);
        return true;
    }

    static CServerInfo Record(const SshdServer& server, const std::string& password)
    {
        return FtpServerRecord(server.host(), server.port(), server.user(), password, SERVERTYPE_FTP | SERVERTYPE_SFTP);
    }

    // Connects, answering host-key questions with `hostKeyAnswer` and prompts with
    // `promptAnswer` (empty: cancel); the REPLY_ bits or -1.
    int Connect(FtpEngineSession& session, const CServerInfo& server, int hostKeyAnswer = 1,
                const std::string& promptAnswer = "")
    {
        const int before = session.Count(NOTIFY_REPLY, ENGINECMD_CONNECT);
        if (session.Api().Connect(server) != REPLY_PENDING)
            return -1;
        std::size_t answered = 0;
        const bool done = PumpUntil(
            [&] {
                auto& requests = session.Requests();
                for (; answered < requests.size(); ++answered) {
                    std::unique_ptr<CAsyncRequest>& request = requests[answered];
                    if (!request)
                        continue; // answered before
                    int action = hostKeyAnswer;
                    if (request->m_nRequestType == ASYNCREQ_PROMPT) {
                        auto* prompt = static_cast<CPromptRequest*>(request.get());
                        prompts_.push_back(prompt->GetText());
                        prompt->SetText(promptAnswer);
                        action = promptAnswer.empty() ? 0 : 1;
                    } else {
                        hostKeyQuestions_.push_back(request->m_nRequestType);
                    }
                    request->m_nAnswer = action;
                    session.Api().AnswerAsyncRequest(action, std::move(request));
                }
                return session.Count(NOTIFY_REPLY, ENGINECMD_CONNECT) > before;
            },
            std::chrono::seconds(30));
        if (!done)
            return -1;
        for (auto it = session.Notices().rbegin(); it != session.Notices().rend(); ++it)
            if (it->kind == NOTIFY_REPLY && it->lowWord == ENGINECMD_CONNECT)
                return static_cast<int>(it->value);
        return -1;
    }

    // Runs a command; the REPLY_ bits or -1.
    static int Run(FtpEngineSession& session, int command, const std::function<int(CMorovantaApi&)>& call,
                   std::chrono::seconds limit = std::chrono::seconds(30))
    {
        return session.Run(call, command, limit);
    }

    static CRemotePath Remote(const std::string& path)
    {
        CRemotePath remote;
        CServerInfo server;
        server.m_nServerType = SERVERTYPE_FTP | SERVERTYPE_SFTP;
        remote.SetServer(server);
        remote.SetPath(path);
        return remote;
    }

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

    static std::string Log(const FtpEngineSession& session)
    {
        std::string text;
        for (const std::string& line : session.LogLines())
            text += line + "\n";
        return text;
    }

    static bool Has(const std::vector<std::string>& names, const std::string& name)
    {
        return std::find(names.begin(), names.end(), name) != names.end();
    }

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
    std::vector<int> hostKeyQuestions_;
    std::vector<std::string> prompts_;
};

enum class Logon { PublicKey, Password, KeyboardInteractive };

struct LogonCase {
    const char* name;
    Logon logon;
    Loopback family;
};

class SftpLogons : public SftpApiTest, public testing::WithParamInterface<LogonCase> {};

TEST_P(SftpLogons, LogsOnAsksTheUnknownKeyOnceAndLists)
{
    const LogonCase& test = GetParam();
    SshdServer server({.family = test.family,
                       .passwordLogin = test.logon == Logon::Password,
                       .publicKeyLogin = test.logon == Logon::PublicKey});
    MOROVANTA_START_PEER(server);
    if (test.logon != Logon::PublicKey && !server.checksPasswords()) {
        MOROVANTA_SKIP_PEER("sshd checks passwords only when the tests run as root");
    }
    if (test.logon == Logon::PublicKey) {
        ASSERT_TRUE(UseAgent(server));
    }
    CSettingsStore::SetValue(OPTION_ENABLEIPV6, test.family == Loopback::V6 ? 1 : 0);
    ASSERT_TRUE(server.PutFile("hello.txt", "hi"));
    const std::string password = test.logon == Logon::Password ? server.password() : "";
    const std::string prompt = test.logon == Logon::KeyboardInteractive ? server.password() : "";
    {
        FtpEngineSession session;
        ASSERT_EQ(REPLY_OK, Connect(session, Record(server, password), 1, prompt)) << Log(session);
        EXPECT_EQ(std::vector<int>{ASYNCREQ_HOSTKEY_UNKNOWN}, hostKeyQuestions_);
        EXPECT_EQ(test.logon == Logon::KeyboardInteractive, !prompts_.empty());
        EXPECT_FALSE(session.HasLogLine(server.password().empty() ? "\x01" : server.password()));
        ASSERT_EQ(REPLY_OK, Run(session, ENGINECMD_LIST,
                                [&](CMorovantaApi& api) { return api.ListPath(Remote(server.root()), LIST_REFRESH); }));
        EXPECT_TRUE(Has(Names(session), "hello.txt"));
        EXPECT_EQ(REPLY_ERROR | REPLY_DISCONNECTED, session.Disconnect());
    }
    // The stored key is accepted without a question.
    hostKeyQuestions_.clear();
    FtpEngineSession again;
    EXPECT_EQ(REPLY_OK, Connect(again, Record(server, password), 1, prompt));
    EXPECT_TRUE(hostKeyQuestions_.empty());
    struct stat status {};
    ASSERT_EQ(0, stat((platform::UserConfigFolder() + "sftp_known_hosts").c_str(), &status));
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
    void SetUp() override
    {
        SftpApiTest::SetUp();
        if (!server_.Start()) {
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
        session_.reset();
        SftpApiTest::TearDown();
    }

    int List(const CRemotePath& path, int mode = LIST_REFRESH, std::chrono::seconds limit = std::chrono::seconds(30))
    {
        return Run(
            *session_, ENGINECMD_LIST, [&](CMorovantaApi& api) { return api.ListPath(path, mode); }, limit);
    }
    int Get(const std::string& local, const CRemotePath& folder, const std::string& name)
    {
        return Run(
            *session_, ENGINECMD_TRANSFER,
            [&](CMorovantaApi& api) { return api.FileTransfer(Transfer(local, folder, name, true)); },
            std::chrono::seconds(120));
    }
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
                    auto& requests = session_->Requests();
                    for (; answered < requests.size(); ++answered) {
                        if (!requests[answered])
                            continue;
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

    SshdServer server_;
    std::unique_ptr<FtpEngineSession> session_;
    std::unique_ptr<TempFolder> local_;
    CRemotePath root_;
    int fileExistsQuestions_ = 0;
};

TEST_F(SftpApiTest, AChangedHostKeyIsAskedAndRefusedBeforeTheLogon)
{
    SshdServer server;
    MOROVANTA_START_PEER(server);
    ASSERT_TRUE(UseAgent(server));
    {
        FtpEngineSession first;
        ASSERT_EQ(REPLY_OK, Connect(first, Record(server, "")));
    }
    ASSERT_TRUE(server.SwapHostKey()) << server.Why();
    hostKeyQuestions_.clear();
    const std::size_t logBefore = server.log().size();
    FtpEngineSession session;
    const int refused = Connect(session, Record(server, ""), -1);
    EXPECT_EQ(std::vector<int>{ASYNCREQ_HOSTKEY_CHANGED}, hostKeyQuestions_);
    EXPECT_EQ(REPLY_ERROR | REPLY_DISCONNECTED | REPLY_CRITICAL, refused) << Log(session);
    EXPECT_TRUE(session.HasLogLine("Host key refused", LOGTYPE_RESPONSE)) << Log(session);
    // Nothing was offered to the server: no logon was tried.
    const std::string newLog = server.log().substr(std::min(logBefore, server.log().size()));
    EXPECT_EQ(std::string::npos, newLog.find("Accepted")) << newLog;
    EXPECT_EQ(std::string::npos, newLog.find("Failed")) << newLog;

    // Trusted this time only: asked again at the next connection.
    hostKeyQuestions_.clear();
    FtpEngineSession once;
    EXPECT_EQ(REPLY_OK, Connect(once, Record(server, ""), 0));
    hostKeyQuestions_.clear();
    FtpEngineSession again;
    EXPECT_EQ(REPLY_OK, Connect(again, Record(server, ""), 1));
    EXPECT_EQ(std::vector<int>{ASYNCREQ_HOSTKEY_CHANGED}, hostKeyQuestions_);
    // Stored now: the old key no longer counts and the new one is not asked.
    hostKeyQuestions_.clear();
    FtpEngineSession last;
    EXPECT_EQ(REPLY_OK, Connect(last, Record(server, "")));
    EXPECT_TRUE(hostKeyQuestions_.empty());
}

TEST_F(SftpApiTest, ARefusedPasswordFailsOnceAndCleanly)
{
    SshdServer server({.publicKeyLogin = false});
    MOROVANTA_START_PEER(server);
    if (!server.checksPasswords()) {
        MOROVANTA_SKIP_PEER("sshd checks passwords only when the tests run as root");
    }
    FtpEngineSession session;
    EXPECT_EQ(REPLY_ERROR | REPLY_DISCONNECTED | REPLY_CRITICAL, Connect(session, Record(server, "wrong-password")))
        << Log(session);
    EXPECT_TRUE(session.HasLogLine("Unable to connect!", LOGTYPE_ERROR)) << Log(session);
    EXPECT_TRUE(prompts_.empty());
    EXPECT_FALSE(session.HasLogLine("wrong-password")) << Log(session);
    // One attempt reached the server, no second behind the user's back.
    const std::string log = server.log();
    std::size_t failures = 0;
    for (std::size_t at = log.find("Failed password"); at != std::string::npos;
         at = log.find("Failed password", at + 1))
        ++failures;
    EXPECT_EQ(1u, failures) << log;
}

struct SizeCase {
    const char* name;
    std::size_t size;
};

class SftpTransfers : public SftpSessionTest, public testing::WithParamInterface<SizeCase> {};

TEST_P(SftpTransfers, DownloadAndUploadAreByteExact)
{
    const std::string content = PatternData(GetParam().size);
    ASSERT_TRUE(server_.PutFile("source.bin", content));
    const std::string local = local_->Sub("sub/down.bin");
    ASSERT_EQ(REPLY_OK, Get(local, root_, "source.bin")) << Log(*session_);
    EXPECT_EQ(Sha256(server_.root() + "/source.bin"), Sha256(local));

    ASSERT_EQ(REPLY_OK, Put(local, root_, "back.bin")) << Log(*session_);
    EXPECT_EQ(Sha256(local), Sha256(server_.root() + "/back.bin"));
    EXPECT_TRUE(session_->HasLogLine("Upload successful", LOGTYPE_STATUS));
}

const SizeCase kSizes[] = {{"Empty", 0}, {"OneByte", 1}, {"OddSize", 200'001}, {"HundredMegabytes", 100'000'000}};

INSTANTIATE_TEST_SUITE_P(Sizes, SftpTransfers, testing::ValuesIn(kSizes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SftpSessionTest, ResumesABrokenDownloadAndUpload)
{
    const std::string content = PatternData(3'000'000);
    ASSERT_TRUE(server_.PutFile("big.bin", content));
    const std::string local = local_->Sub("big.bin");
    WriteWholeFile(local, content.substr(0, 1'234'567));
    ASSERT_EQ(REPLY_OK, RunAnswering(ENGINECMD_TRANSFER, FILEEXISTS_RESUME,
                                     [&](CMorovantaApi& api) {
                                         return api.FileTransfer(Transfer(local, root_, "big.bin", true));
                                     }))
        << Log(*session_);
    EXPECT_EQ(1, fileExistsQuestions_);
    EXPECT_EQ(Sha256(server_.root() + "/big.bin"), Sha256(local));
    EXPECT_TRUE(session_->HasLogLine("GET big.bin " + local + " TRUE", LOGTYPE_COMMAND)) << Log(*session_);

    ASSERT_TRUE(server_.PutFile("up.bin", content.substr(0, 777'777)));
    ASSERT_EQ(REPLY_OK, List(root_));
    ASSERT_EQ(REPLY_OK, RunAnswering(ENGINECMD_TRANSFER, FILEEXISTS_RESUME,
                                     [&](CMorovantaApi& api) {
                                         return api.FileTransfer(Transfer(local, root_, "up.bin", false));
                                     }))
        << Log(*session_);
    EXPECT_EQ(Sha256(local), Sha256(server_.root() + "/up.bin"));
    EXPECT_TRUE(session_->HasLogLine("PUT up.bin " + local + " TRUE", LOGTYPE_COMMAND)) << Log(*session_);
}

TEST_F(SftpSessionTest, AFileThatEndsEarlyIsAnIncompleteDownloadThatCanBeResumed)
{
    const std::string content = PatternData(100'000'000);
    ASSERT_TRUE(server_.PutFile("shrinks.bin", content));
    const std::string remote = server_.root() + "/shrinks.bin";
    const std::string local = local_->Sub("shrinks.bin");
    ASSERT_EQ(REPLY_PENDING, session_->Api().FileTransfer(Transfer(local, root_, "shrinks.bin", true)));
    // The file shrinks on the server while it is read: its data ends before the size the
    // server gave when the download began.
    ASSERT_TRUE(PumpUntil([&] { return session_->Count(NOTIFY_TRANSFER_STATUS) > 0; }, std::chrono::seconds(30)));
    ASSERT_EQ(0, truncate(remote.c_str(), 60'000'000));
    ASSERT_TRUE(
        PumpUntil([&] { return session_->Count(NOTIFY_REPLY, ENGINECMD_TRANSFER) > 0; }, std::chrono::seconds(120)));
    EXPECT_EQ(REPLY_ERROR, LastReply(*session_, ENGINECMD_TRANSFER)) << Log(*session_);
    EXPECT_TRUE(session_->HasLogLine("Download failed", LOGTYPE_ERROR));
    EXPECT_FALSE(session_->HasLogLine("Download successful"));
    struct stat status {};
    ASSERT_EQ(0, stat(local.c_str(), &status));
    EXPECT_LE(status.st_size, 60'000'000);
    std::string partial;
    ASSERT_TRUE(ReadWholeFile(local, partial));
    EXPECT_TRUE(content.compare(0, partial.size(), partial) == 0);

    // The file whole again: the download resumes where the local part ends.
    ASSERT_TRUE(server_.PutFile("shrinks.bin", content));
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
    const auto download = [&](CMorovantaApi& api) { return api.FileTransfer(Transfer(local, root_, "f.txt", true)); };
    std::string text;
    EXPECT_EQ(REPLY_OK, RunAnswering(ENGINECMD_TRANSFER, FILEEXISTS_SKIP, download));
    ReadWholeFile(local, text);
    EXPECT_EQ("local", text);
    EXPECT_EQ(REPLY_OK, RunAnswering(ENGINECMD_TRANSFER, FILEEXISTS_OVERWRITE, download));
    ReadWholeFile(local, text);
    EXPECT_EQ("remote", text);
    // A rename to a name that is taken is refused.
    const int renamed = RunAnswering(ENGINECMD_TRANSFER, FILEEXISTS_RENAME, download);
    EXPECT_EQ(REPLY_ERROR | REPLY_CRITICAL, renamed);
}

TEST_F(SftpSessionTest, DownloadTargetsStayInsideTheChosenFolder)
{
    ASSERT_TRUE(server_.PutFile("plain.txt", "x"));
    const std::string outside = local_->Sub("escaped.txt");
    const std::string hostile = local_->Sub("in/../escaped.txt");
    EXPECT_EQ(REPLY_ERROR | REPLY_CRITICAL, Get(hostile, root_, "plain.txt"));
    struct stat status {};
    EXPECT_NE(0, stat(outside.c_str(), &status));

    // A FIFO or a link in the target's place is not written through, and nothing waits.
    const std::string fifo = local_->Sub("fifo");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0644));
    EXPECT_EQ(REPLY_ERROR, RunAnswering(ENGINECMD_TRANSFER, FILEEXISTS_OVERWRITE,
                                        [&](CMorovantaApi& api) {
                                            return api.FileTransfer(Transfer(fifo, root_, "plain.txt", true));
                                        }))
        << Log(*session_);
    const std::string victim = local_->Sub("victim");
    ASSERT_TRUE(WriteWholeFile(victim, "unchanged"));
    const std::string link = local_->Sub("link");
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
    session_.reset();
    CSettingsStore::SetValue(OPTION_SSHUSECOMPRESSION, 1);
    session_ = std::make_unique<FtpEngineSession>();
    ASSERT_EQ(REPLY_OK, Connect(*session_, Record(server_, "")));
    const std::string content = std::string(2'000'000, 'z') + PatternData(500'000);
    ASSERT_TRUE(server_.PutFile("packed.bin", content));
    const std::string local = local_->Sub("packed.bin");
    ASSERT_EQ(REPLY_OK, Get(local, root_, "packed.bin")) << Log(*session_);
    EXPECT_EQ(Sha256(server_.root() + "/packed.bin"), Sha256(local));
    CSettingsStore::SetValue(OPTION_SSHUSECOMPRESSION, 0);
}

TEST_F(SftpSessionTest, FileCommandsKeepTheListingsInLine)
{
    ASSERT_TRUE(server_.PutFile("a/b", "1"));
    ASSERT_TRUE(server_.PutFile("a/B", "2"));
    ASSERT_TRUE(server_.MakeFolder("target"));
    const CRemotePath a = Remote(server_.root() + "/a");
    const CRemotePath target = Remote(server_.root() + "/target");
    ASSERT_EQ(REPLY_OK, List(target));
    ASSERT_EQ(REPLY_OK, List(a));

    EXPECT_EQ(REPLY_OK, Run(*session_, ENGINECMD_DELETE, [&](CMorovantaApi& api) { return api.Delete("b", a); }));
    EXPECT_TRUE(session_->HasLogLine("DELE " + server_.root() + "/a/b", LOGTYPE_COMMAND));
    EXPECT_FALSE(server_.Exists("a/b"));
    EXPECT_EQ(std::vector<std::string>{"B"}, Names(*session_));

    EXPECT_EQ(REPLY_OK, Run(*session_, ENGINECMD_RENAME,
                            [&](CMorovantaApi& api) { return api.Rename("B", "C", a, CRemotePath()); }));
    EXPECT_EQ(std::vector<std::string>{"C"}, Names(*session_));
    EXPECT_EQ(REPLY_OK, Run(*session_, ENGINECMD_CHMOD, [&](CMorovantaApi& api) { return api.Chmod(640, "C", a); }));
    EXPECT_TRUE(session_->HasLogLine("CHMOD 640 " + server_.root() + "/a/C", LOGTYPE_COMMAND));
    struct stat status {};
    ASSERT_EQ(0, stat((server_.root() + "/a/C").c_str(), &status));
    EXPECT_EQ(0640u, status.st_mode & 0777);

    EXPECT_EQ(REPLY_OK,
              Run(*session_, ENGINECMD_RENAME, [&](CMorovantaApi& api) { return api.Rename("C", "D", a, target); }));
    EXPECT_TRUE(server_.Exists("target/D"));
    CListingCache cache;
    CDirectoryListing moved;
    ASSERT_TRUE(cache.Lookup(target, session_->LastListing()->m_Server, moved));
    ASSERT_EQ(1, moved.m_nCount);
    EXPECT_EQ("D", moved.m_pEntries[0].m_Name);

    const CRemotePath nested = Remote(server_.root() + "/a/x/y/z");
    EXPECT_EQ(REPLY_OK, Run(*session_, ENGINECMD_MAKEDIR, [&](CMorovantaApi& api) { return api.MakeDir(nested); }));
    EXPECT_TRUE(server_.Exists("a/x/y/z"));
    // A folder that exists already: the last MKD is refused, and so is the command.
    EXPECT_EQ(REPLY_ERROR, Run(*session_, ENGINECMD_MAKEDIR, [&](CMorovantaApi& api) { return api.MakeDir(nested); }));

    const CRemotePath y = Remote(server_.root() + "/a/x/y");
    EXPECT_EQ(REPLY_OK, Run(*session_, ENGINECMD_REMOVEDIR, [&](CMorovantaApi& api) { return api.RemoveDir("z", y); }));
    EXPECT_FALSE(server_.Exists("a/x/y/z"));
    EXPECT_EQ(REPLY_ERROR,
              Run(*session_, ENGINECMD_DELETE, [&](CMorovantaApi& api) { return api.Delete("missing", a); }));
    EXPECT_EQ(REPLY_ERROR, Get(local_->Sub("missing"), a, "missing"));
}

TEST_F(SftpSessionTest, AnUploadMakesItsMissingFoldersAndAFolderWithoutRightsIsRefused)
{
    const std::string local = local_->Sub("up.txt");
    ASSERT_TRUE(WriteWholeFile(local, "made its folders"));
    ASSERT_EQ(REPLY_OK, Put(local, Remote(server_.root() + "/new/deeper"), "up.txt")) << Log(*session_);
    std::string text;
    EXPECT_TRUE(server_.ReadFile("new/deeper/up.txt", text));
    EXPECT_EQ("made its folders", text);
    EXPECT_TRUE(session_->HasLogLine("MKD new", LOGTYPE_COMMAND)) << Log(*session_);
    EXPECT_TRUE(session_->HasLogLine("MKD deeper", LOGTYPE_COMMAND)) << Log(*session_);

    ASSERT_TRUE(server_.MakeFolder("closed"));
    ASSERT_EQ(0, chmod((server_.root() + "/closed").c_str(), 0));
    EXPECT_EQ(REPLY_ERROR, List(Remote(server_.root() + "/closed")));
    EXPECT_TRUE(session_->HasLogLine("Could not retrieve directory listing", LOGTYPE_ERROR));
    EXPECT_TRUE(session_->HasLogLine("Permission denied", LOGTYPE_RESPONSE)) << Log(*session_);
    chmod((server_.root() + "/closed").c_str(), 0755);
}

// The server refuses the writes of an upload while many are in flight (its /dev/full has no
// room): the upload fails, every answer is taken in, and the connection goes on in step.
TEST_F(SftpSessionTest, AnUploadWhoseWritesTheServerRefusesFailsAndTheConnectionGoesOn)
{
    const std::string local = local_->Sub("big.bin");
    ASSERT_TRUE(WriteWholeFile(local, PatternData(5'000'000)));
    const int refused = RunAnswering(ENGINECMD_TRANSFER, FILEEXISTS_OVERWRITE, [&](CMorovantaApi& api) {
        return api.FileTransfer(Transfer(local, Remote("/dev"), "full", false));
    });
    EXPECT_EQ(REPLY_ERROR, refused) << Log(*session_);
    EXPECT_TRUE(session_->HasLogLine("Upload failed", LOGTYPE_ERROR)) << Log(*session_);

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
    for (int i = 0; i < 10000; ++i)
        ASSERT_TRUE(WriteWholeFile(server_.root() + "/many/f" + std::to_string(i), ""));
    ASSERT_TRUE(server_.MakeFolder("empty"));
    ASSERT_EQ(REPLY_OK, List(Remote(server_.root() + "/empty")));
    EXPECT_TRUE(Names(*session_).empty());
    ASSERT_EQ(REPLY_OK, List(Remote(server_.root() + "/many"), LIST_REFRESH, std::chrono::seconds(150)));
    const std::vector<std::string> names = Names(*session_);
    EXPECT_EQ(10002u, names.size());
    EXPECT_TRUE(Has(names, "with space.txt"));
    EXPECT_TRUE(Has(names, "\xc3\xa4rger.txt"));
    EXPECT_TRUE(Has(names, "f9999"));
    EXPECT_FALSE(Has(names, "evil"));
    EXPECT_FALSE(Has(names, "line"));
    EXPECT_TRUE(session_->HasLogLine("evil\\x0Aline")) << Log(*session_);
}

TEST_F(SftpSessionTest, CancellingATransferEndsTheConnectionAndAReconnectWorks)
{
    ASSERT_TRUE(server_.PutFile("large.bin", PatternData(200'000'000)));
    const std::string local = local_->Sub("large.bin");
    ASSERT_EQ(REPLY_PENDING, session_->Api().FileTransfer(Transfer(local, root_, "large.bin", true)));
    ASSERT_TRUE(PumpUntil([&] { return session_->Count(NOTIFY_TRANSFER_STATUS) > 2; }, std::chrono::seconds(30)));
    const int before = session_->Count(NOTIFY_REPLY);
    ASSERT_EQ(REPLY_PENDING, session_->Api().Cancel());
    ASSERT_TRUE(PumpUntil([&] { return session_->Count(NOTIFY_REPLY) > before; }, std::chrono::seconds(15)));
    EXPECT_EQ(REPLY_ERROR | REPLY_DISCONNECTED | REPLY_CANCELLED, LastReply(*session_, ENGINECMD_TRANSFER));
    EXPECT_TRUE(session_->HasLogLine("Download failed", LOGTYPE_ERROR));
    EXPECT_TRUE(session_->HasLogLine("Interrupted by user!", LOGTYPE_ERROR));
    EXPECT_EQ(REPLY_OK, Connect(*session_, Record(server_, "")));
    EXPECT_EQ(REPLY_OK, List(root_));
}

struct ProxyCase {
    const char* name;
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
    PeerServer& proxy = GetParam().type == 4 ? static_cast<PeerServer&>(http) : static_cast<PeerServer&>(socks);
    MOROVANTA_START_PEER(proxy);
    ASSERT_TRUE(UseAgent(server));
    const std::string content = PatternData(5'000'011);
    ASSERT_TRUE(server.PutFile("through.bin", content));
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

} // namespace
