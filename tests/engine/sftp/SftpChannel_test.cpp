// The SFTP connection against a scripted stand-in for its helper (ChannelPeer.cpp): the
// channel's framing limits, the hand-over of the TCP connection, the allowances of the
// file data and the helper's failures.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "FtpEngineSession.h"
#include "MessagePump.h"
#include "SettingsFixture.h"
#include "core/LogLine.h"
#include "core/NotifyKinds.h"
#include "engine/AsyncRequest.h"
#include "engine/BandwidthShare.h"
#include "engine/EngineCommand.h"

using namespace testsupport;

namespace {

// The server's end of the TCP connection: accepts one connection on 127.0.0.1, then
// writes or closes when told.
class LoopbackServer {
public:
    // Port 0 in the zeroed address makes the kernel choose a free port, which getsockname then
    // reads back, so parallel runs do not collide on a fixed one. The accept runs on its own
    // thread because it blocks, while the test has to go on and start the connection.
    LoopbackServer()
    {
        // Close-on-exec keeps a program started meanwhile from inheriting the descriptor. The
        // accepted socket gets the same flag, as an inherited copy would keep the connection open
        // after Close().
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener_, 1);
        socklen_t length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this] { connection_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC); });
    }
    ~LoopbackServer()
    {
        // Wakes the accept if no client ever came; without it the join would wait forever. The
        // listener is closed only after the join, so the thread never works on a closed
        // descriptor.
        shutdown(listener_, SHUT_RDWR);
        acceptor_.join();
        if (connection_ >= 0)
            close(connection_);
        close(listener_);
    }
    int port() const { return port_; }
    // False again after Close(), since that puts the descriptor back to -1.
    bool Accepted() const { return connection_ >= 0; }
    // Needs an accepted connection. The result is dropped, so a failed write shows only through
    // what the test then misses.
    void Write(const std::string& data) { [[maybe_unused]] auto n = write(connection_, data.data(), data.size()); }
    void Close()
    {
        close(connection_);
        // Tells the destructor that there is nothing left to close; a second close could hit a
        // descriptor number that has been reused.
        connection_ = -1;
    }

private:
    int listener_ = -1;
    int port_ = 0;
    // Atomic because the accepting thread stores it while the test thread polls it through
    // Accepted().
    std::atomic<int> connection_{-1};
    std::thread acceptor_;
};

enum class ServerAction { None, WriteHelloSoon, CloseAtOnce };

struct ChannelCase {
    const char* name;
    const char* script;
    ServerAction action;
    int reply;             // REPLY_ bits of the connect
    const char* logged;    // a log line that must appear ("" none)
    const char* notLogged; // a text that must not appear ("" none)
    const char* recorded;  // lines the stand-in must have taken, in order ("" none)
};

// The reply is compared as a whole value, so a case that expects a further bit, such as
// REPLY_CRITICAL, has to add it.
constexpr int kClosed = REPLY_ERROR | REPLY_DISCONNECTED;

// Recorded lines read as message type, payload length and payload in hex. The allowance case asks
// for 100000, which is 0x186A0, so its grant is the four little-endian bytes a0 86 01 00. The
// first two cases sit on both sides of the size limit: 20480 bytes pass, and a header announcing
// 20481 is refused.
const ChannelCase kCases[] = {
    {"AMessageOf20480BytesIsTaken", "expect 1\nfill 1 20480\ntext 4 -\n", ServerAction::None, REPLY_OK, "Connected",
     "Invalid data", ""},
    {"AMessageOf20481BytesIsInvalid", "expect 1\nheader 2 20481\n", ServerAction::None, kClosed,
     "Invalid data was found in the SFtp data channel, terminating connection.", "", ""},
    {"TheConnectedSocketIsHandedOverWithConnect", "expect 1\nsocket\nreadsocket 5\ntext 4 -\n",
     ServerAction::WriteHelloSoon, REPLY_OK, "Connected", "", "socket hello\n"},
    {"AnAllowanceOutsideATransferIsGrantedWhole", "expect 1\ntext 4 -\nint 23 100000\nexpect 19\n", ServerAction::None,
     REPLY_OK, "Connected", "", "19 4 a0860100\n"},
    {"TheHelperEndingWhileTheEngineWaitsIsSeenAtOnce", "holdafter 9\nexpect 9\nsleep 300\nexit 0\n", ServerAction::None,
     kClosed, "RiZIve.exe was closed, terminating connection.", "", ""},
    {"AHelperThatDoesNotAnswerFor5SecondsIsGivenUp", "holdafter 9\nexpect 9\n", ServerAction::None, kClosed,
     "RiZIve.exe did not respond, terminating connection.", "", ""},
    {"NothingReachesTheEngineAfterAFatalMessage", "expect 1\ntext 10 fatal reason\ntext 2 after the end\n",
     ServerAction::None, kClosed | REPLY_CRITICAL, "fatal reason", "after the end", ""},
    {"NothingReachesTheEngineAfterAnErrorMessage", "expect 1\ntext 11 failed here\ntext 2 after the end\n",
     ServerAction::None, kClosed, "failed here", "after the end", ""},
    {"AnAnswerTextOfNoCharacterEndsTheOperation", "expect 1\ntext 7 \n", ServerAction::None, kClosed, "", "", ""},
    {"AResponseThatIsNoExactTextIsIgnored", "expect 1\nbytes 2 30\ntext 4 -\n", ServerAction::None, REPLY_OK,
     "Connected", "aaaaaaaaaa", ""},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ChannelCase. Failures then show the case's name instead of the bytes of the struct.
void PrintTo(const ChannelCase& test, std::ostream* out) { *out << test.name; }

// Serves the table's cases and the single tests alike. The TEST_F tests have no parameter, so they
// must not call GetParam().
class SftpChannel : public SettingsFixture, public testing::WithParamInterface<ChannelCase> {
protected:
    void SetUp() override
    {
        // The base goes first because the paths below need its folder_. The variables are set
        // before a test creates its session, so a helper started later inherits them.
        SettingsFixture::SetUp();
        script_ = folder_->Sub("script");
        record_ = folder_->Sub("record");
        setenv("MOROVANTA_CHANNEL_SCRIPT", script_.c_str(), 1);
        setenv("MOROVANTA_CHANNEL_RECORD", record_.c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("MOROVANTA_CHANNEL_SCRIPT");
        unsetenv("MOROVANTA_CHANNEL_RECORD");
        SettingsFixture::TearDown();
    }
    // What the stand-in took, without the writable notices that come with every change of
    // the socket's events.
    std::string Recorded() const
    {
        std::ifstream in(record_);
        std::string text;
        for (std::string line; std::getline(in, line);) {
            // Type 3 with length 0 and an empty payload, hence the space at the end. Dropping
            // these lines keeps expected sequences of several lines contiguous.
            if (line != "3 0 ")
                text += line + "\n";
        }
        return text;
    }
    static std::string Log(const FtpEngineSession& session)
    {
        std::string text;
        for (const std::string& line : session.LogLines())
            text += line + "\n";
        return text;
    }

    std::string script_;
    std::string record_;
};

TEST_P(SftpChannel, HandlesTheHelpersMessages)
{
    const ChannelCase& test = GetParam();
    {
        std::ofstream(script_) << test.script;
    }
    // Declared before the session and so destroyed after it: the server's end outlives the
    // engine's use of the connection.
    LoopbackServer server;
    FtpEngineSession session;
    CServerInfo record =
        FtpServerRecord("127.0.0.1", server.port(), "user", "secret-password", SERVERTYPE_FTP | SERVERTYPE_SFTP);
    ASSERT_EQ(REPLY_PENDING, session.Api().Connect(record));
    // The predicate runs again and again while pumping; this flag makes the server act just once.
    bool acted = false;
    const bool ended = PumpUntil(
        [&] {
            if (!acted && server.Accepted()) {
                acted = true;
                if (test.action == ServerAction::CloseAtOnce)
                    server.Close();
                if (test.action == ServerAction::WriteHelloSoon) {
                    // Pumping instead of sleeping keeps the engine working during the delay. The
                    // five bytes written afterwards are what the script's "readsocket 5" asks for,
                    // and they have to turn up in the record as "socket hello".
                    PumpFor(std::chrono::milliseconds(300));
                    server.Write("hello");
                }
            }
            return session.Count(NOTIFY_REPLY, ENGINECMD_CONNECT) > 0 ||
                   (test.reply == -1 && Recorded().find(test.recorded) != std::string::npos);
        },
        std::chrono::seconds(60));
    ASSERT_TRUE(ended) << Log(session) << "\nrecorded:\n" << Recorded();
    if (test.reply != -1) {
        // Looks at the last notice, so it has to come before the further pumping below, which
        // could add others behind the reply.
        EXPECT_EQ(test.reply, session.Notices().back().value) << Log(session);
    }
    // Gives late messages time to arrive. Without this wait, the checks that nothing follows a
    // fatal or error message could pass merely because they ran too early.
    PumpFor(std::chrono::milliseconds(200));
    if (*test.logged) {
        EXPECT_TRUE(session.HasLogLine(test.logged)) << Log(session);
    }
    if (*test.notLogged) {
        EXPECT_FALSE(session.HasLogLine(test.notLogged)) << Log(session);
    }
    if (*test.recorded) {
        EXPECT_NE(std::string::npos, Recorded().find(test.recorded)) << Recorded();
    }
    EXPECT_FALSE(session.HasLogLine("secret-password")) << Log(session);
    // The command line must name user, host and port. Scripts that begin with "holdafter 9" are
    // exempt: they fail the connection at message 9 and contain no "expect 1".
    EXPECT_TRUE(session.HasLogLine("CONNECT user@127.0.0.1:" + std::to_string(server.port()), LOGTYPE_COMMAND) ||
                std::string(test.script).rfind("holdafter 9", 0) == 0)
        << Log(session);
}

// The case names become test names, so they must be unique and consist of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, SftpChannel, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SftpChannel, APromptWithoutItsZeroIsCutWithinTheBuffer)
{
    {
        // Message 22 carries 20480 bytes of 'a', the largest size the channel takes, and no
        // terminating zero. The text must come out as kTextSize - 1 characters, which leaves room
        // for the zero.
        std::ofstream(script_) << "expect 1\nbytes 22 20480\nexpect 18\ntext 4 -\n";
    }
    LoopbackServer server;
    FtpEngineSession session;
    ASSERT_EQ(REPLY_PENDING, session.Api().Connect(FtpServerRecord("127.0.0.1", server.port(), "user", "",
                                                                   SERVERTYPE_FTP | SERVERTYPE_SFTP)));
    ASSERT_TRUE(PumpUntil([&] { return !session.Requests().empty(); })) << Log(session);
    auto* prompt = static_cast<CPromptRequest*>(session.Requests().front().get());
    ASSERT_EQ(ASYNCREQ_PROMPT, prompt->m_nRequestType);
    EXPECT_EQ(std::string(CPromptRequest::kTextSize - 1, 'a'), prompt->GetText());
    prompt->SetText("answer");
    // The request moves to the engine here, so the answer has to be set before, and prompt must
    // not be used afterwards.
    session.Api().AnswerAsyncRequest(1, std::move(session.Requests().front()));
    ASSERT_TRUE(PumpUntil([&] { return session.Count(NOTIFY_REPLY, ENGINECMD_CONNECT) > 0; }));
    EXPECT_EQ(REPLY_OK, session.Notices().back().value);
    // Type 18 with 7 bytes: the six letters of "answer" in hex and the closing 00.
    EXPECT_NE(std::string::npos, Recorded().find("18 7 616e7377657200")) << Recorded();
}

// The server closing the connection while no command runs ends it at once, although the
// helper holds the socket.
TEST_F(SftpChannel, TheServerClosingWhileNoCommandRunsDisconnects)
{
    {
        std::ofstream(script_) << "expect 1\nsocket\ntext 4 -\n";
    }
    LoopbackServer server;
    FtpEngineSession session;
    ASSERT_EQ(REPLY_OK, session.Connect(
                            FtpServerRecord("127.0.0.1", server.port(), "user", "", SERVERTYPE_FTP | SERVERTYPE_SFTP)))
        << Log(session);
    // The connect can succeed before the accepting thread has stored its descriptor. Closing
    // earlier would act on -1 and leave the real connection open.
    ASSERT_TRUE(PumpUntil([&] { return server.Accepted(); }));
    server.Close();
    EXPECT_TRUE(PumpUntil([&] { return session.HasLogLine("Disconnected from server", LOGTYPE_ERROR); }))
        << Log(session);
}

// An allowance asked while the download limit of this second is spent: the engine waits
// for the next second, and when a cancel breaks that wait off it grants nothing.
TEST_F(SftpChannel, AnAllowanceWhileTheDownloadLimitIsSpentWaitsAndACancelGrantsNothing)
{
    {
        std::ofstream(script_) << "expect 1\ntext 4 -\nexpect 7\ntext 7 /folder\nexpect 8\ntext 9 -\nexpect 11\n"
                                  "int 23 4096\nexpect 19\nint 23 4096\nexpect 19\nsleep 300\n";
    }
    // 1 kB/s, and a clock that never reaches the next second: the first grant is the
    // whole allowance, the second one has to wait.
    CSettingsStore::SetValue(OPTION_SPEEDLIMITDOWNLOADTYPE, SPEEDLIMIT_CONSTANT);
    CSettingsStore::SetValue(OPTION_SPEEDLIMITDOWNLOADVALUE, 1);
    // The clock stands at 7 for good, and the second function only sleeps 10 ms without moving it,
    // so the wait for a new second lasts until the cancel.
    CBandwidthShare::SetClockForTesting([] { return std::int64_t{7}; },
                                        [] { std::this_thread::sleep_for(std::chrono::milliseconds(10)); });
    LoopbackServer server;
    FtpEngineSession session;
    const CServerInfo record =
        FtpServerRecord("127.0.0.1", server.port(), "user", "", SERVERTYPE_FTP | SERVERTYPE_SFTP);
    ASSERT_EQ(REPLY_OK, session.Connect(record)) << Log(session);

    CTransferFileInfo transfer;
    transfer.m_LocalFile = folder_->Sub("file.bin");
    transfer.m_RemoteFile = "file.bin";
    CRemotePath remote;
    remote.SetServer(record);
    // The same folder as the script gives in its answer "text 7 /folder".
    remote.SetPath("/folder");
    transfer.m_RemotePath = remote;
    transfer.m_bDownload = 1;
    transfer.m_Server = record;
    ASSERT_EQ(REPLY_PENDING, session.Api().FileTransfer(transfer));
    // 1,024 is 0x400, which gives the little-endian bytes 00 04 00 00. The script asks for 4,096,
    // so the limit decides the amount.
    const std::string firstGrant = "19 4 00040000"; // 1,024 bytes, the whole allowance
    ASSERT_TRUE(PumpUntil([&] { return Recorded().find(firstGrant) != std::string::npos; }))
        << Log(session) << "\nrecorded:\n"
        << Recorded();
    PumpFor(std::chrono::milliseconds(300)); // the second one waits for the next allowance
    // The search starts at the first grant itself, whose own line break lies before that position,
    // so only a later message 19 can match.
    EXPECT_EQ(std::string::npos, Recorded().find("\n19 ", Recorded().find(firstGrant))) << Recorded();
    session.Api().Cancel();
    ASSERT_TRUE(PumpUntil([&] { return session.Count(NOTIFY_REPLY, ENGINECMD_TRANSFER) > 0; })) << Log(session);
    PumpFor(std::chrono::milliseconds(200));
    const std::string recorded = Recorded();
    const std::size_t second = recorded.find("\n19 ", recorded.find(firstGrant));
    ASSERT_NE(std::string::npos, second) << recorded;
    // The cancelled wait still answers the helper, with an amount of zero. The 15 characters are
    // both line breaks, "19 4 " and eight hex digits.
    EXPECT_EQ("\n19 4 00000000\n", recorded.substr(second, 15)) << recorded;
    // The clock was set through a static function and would otherwise stay in place for later
    // tests in the same process.
    CBandwidthShare::SetClockForTesting(nullptr, nullptr);
}

} // namespace
