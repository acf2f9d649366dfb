// The SFTP connection as the GUI drives it, through CMorovantaApi, against sshd
// (internal-sftp): logons, host keys, listings, transfers and the file commands.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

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
        PumpUntil([&] { struct stat s {}; return stat(socket_.c_str(), &s) == 0; }, std::chrono::seconds(5));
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
        if (session.Api().Connect(server) != REPLY_PENDING)
            return -1;
        std::size_t answered = 0;
        const bool done = PumpUntil(
            [&] {
                auto& requests = session.Requests();
                for (; answered < requests.size(); ++answered) {
                    std::unique_ptr<CAsyncRequest>& request = requests[answered];
                    int action = 1;
                    if (request->m_nRequestType == ASYNCREQ_PROMPT) {
                        auto* prompt = static_cast<CPromptRequest*>(request.get());
                        prompts_.push_back(prompt->GetText());
                        prompt->SetText(promptAnswer);
                        action = promptAnswer.empty() ? 0 : 1;
                    } else {
                        hostKeyQuestions_.push_back(request->m_nRequestType);
                        request->m_nAnswer = hostKeyAnswer;
                    }
                    request->m_nAnswer = request->m_nRequestType == ASYNCREQ_PROMPT ? action : hostKeyAnswer;
                    session.Api().AnswerAsyncRequest(action, request.release());
                }
                return session.Count(NOTIFY_REPLY, ENGINECMD_CONNECT) > 0;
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
    SshdServer server({.family = test.family, .passwordLogin = test.logon == Logon::Password,
                       .publicKeyLogin = test.logon == Logon::PublicKey});
    MOROVANTA_START_PEER(server);
    if (test.logon != Logon::PublicKey && !server.checksPasswords()) {
        MOROVANTA_SKIP_PEER("sshd checks passwords only when the tests run as root");
    }
    if (test.logon == Logon::PublicKey) {
        ASSERT_TRUE(UseAgent(server));
    }
    ASSERT_TRUE(server.PutFile("hello.txt", "hi"));
    const std::string password = test.logon == Logon::Password ? server.password() : "";
    const std::string prompt = test.logon == Logon::KeyboardInteractive ? server.password() : "";
    {
        FtpEngineSession session;
        ASSERT_EQ(REPLY_OK, Connect(session, Record(server, password), 1, prompt)) << Log(session);
        EXPECT_EQ(std::vector<int>{ASYNCREQ_HOSTKEY_UNKNOWN}, hostKeyQuestions_);
        EXPECT_EQ(test.logon == Logon::KeyboardInteractive, !prompts_.empty());
        EXPECT_FALSE(session.HasLogLine(server.password().empty() ? "\x01" : server.password()));
        ASSERT_EQ(REPLY_OK, Run(session, ENGINECMD_LIST, [&](CMorovantaApi& api) {
                      return api.ListPath(Remote(server.root()), LIST_REFRESH);
                  }));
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

} // namespace
