/*
 * Checks an ident service over real loopback connections: which port pairs it answers, how it
 * treats malformed, split and overlong requests, and when its listeners exist. The fixture gives
 * the service a free port and fixed settings, ConnectAndRegister makes a connection and registers
 * its two ends, and Ask then plays the remote asker and collects the whole reply. Ask blocks the
 * test thread without dispatching messages, so the service has to answer without that thread's
 * help. Its log lines do come as window messages of the test thread and appear in RecordedLog once
 * Has pumps them. Settings are written before the registration that is to work under them.
 */
#include "SettingsFixture.h"
#include "SocketFixture.h"

#include "core/LogLine.h"
#include "core/NotifyKinds.h"
#include "core/OptionTable.h"
#include "core/SettingsStore.h"
#include "platform/Messages.h"
#include "sockets/IdentServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

using namespace std::chrono_literals;
using testsupport::PumpFor;
using testsupport::PumpUntil;

namespace {

// A root log whose lines land in a window of the test thread.
class RecordedLog {
public:
    RecordedLog()
    {
        platform::RegisterClass("IdentTestLog", &Procedure);
        m_Window = platform::CreateWindow("IdentTestLog", "");
        // The window carries the object's address so that the static Procedure can find it. It is
        // set before the log gets the window as its target, because a line that arrives without it
        // is dropped.
        platform::SetWindowLongPtr(m_Window, platform::GWLP_USERDATA, reinterpret_cast<platform::LONG_PTR>(this));
        root.SetTarget(m_Window, kMessage);
        root.SetDebugLevel(4);
    }
    ~RecordedLog()
    {
        // Dispatches the lines still queued while the window exists. Each message carries a
        // CLogLine that is freed in Procedure, and this object must still be alive to take the
        // text.
        PumpFor(0ms);
        platform::DestroyWindow(m_Window);
    }
    bool Has(const std::string& text)
    {
        // Lines logged during a blocking Ask are still in the queue, so the search has to pump. A
        // text that does not come ends in PumpUntil's time limit, and the second search then gives
        // false.
        PumpUntil([&] { return Contains(text); });
        return Contains(text);
    }
    bool Contains(const std::string& text) const
    {
        for (const auto& line : lines)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

    CEngineLog root;
    std::vector<std::string> lines;

private:
    static constexpr platform::UINT kMessage = platform::WM_APP + 7;
    static platform::LRESULT Procedure(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                                       platform::LPARAM lParam)
    {
        if (message != kMessage)
            return platform::DefWindowProc(hwnd, message, wParam, lParam);
        auto* self = reinterpret_cast<RecordedLog*>(platform::GetWindowLongPtr(hwnd, platform::GWLP_USERDATA));
        // Takes the line over at once, so it is freed on every path out of here, including kinds
        // that are not recorded. The kind is in the upper part of wParam.
        std::unique_ptr<CLogLine> line(reinterpret_cast<CLogLine*>(lParam));
        if ((wParam >> 16) == NOTIFY_LOG_LINE && self)
            self->lines.push_back(line->m_Text);
        // A line without m_bDelete does not belong to the receiver, so the pointer is let go
        // without freeing it.
        if (!line->m_bDelete)
            line.release();
        return 0;
    }
    platform::HWND m_Window;
};

// Binds to port 0, reads the number the system chose and closes the socket, so that the service
// can bind the same number. The socket has neither listened nor connected, so no old connection
// lingers on the port.
unsigned FreePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

struct Asked {
    // Tells a refused connection from one that was accepted and closed without a word; both leave
    // the reply empty.
    bool connected = false;
    std::string reply; // everything until the service closed
};

// Asks the service as an ident client would, from the given source address, sending the
// request in the given pieces.
Asked Ask(unsigned port, const std::vector<std::string>& pieces, const char* from = "127.0.0.1", int family = AF_INET)
{
    Asked asked;
    const int fd = ::socket(family, SOCK_STREAM, 0);
    // A service that neither answers nor closes ends the receive loop after three seconds, and the
    // comparison of the reply then fails instead of the test hanging.
    timeval timeout{3, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_storage target{};
    socklen_t length = 0;
    if (family == AF_INET) {
        sockaddr_in source{};
        source.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &source.sin_addr);
        ::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source);
        auto* v4 = reinterpret_cast<sockaddr_in*>(&target);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(port));
        v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof *v4;
    } else {
        // The source address is not used for IPv6, which is why callers may pass a null pointer
        // for it.
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&target);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(port));
        v6->sin6_addr = in6addr_loopback;
        length = sizeof *v6;
    }
    asked.connected = ::connect(fd, reinterpret_cast<sockaddr*>(&target), length) == 0;
    if (asked.connected) {
        for (const std::string& piece : pieces) {
            ::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL);
            // The pause gives each piece time to arrive by itself; sent back to back, TCP could
            // deliver them joined.
            std::this_thread::sleep_for(30ms);
        }
        char buffer[2048];
        for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
            asked.reply.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return asked;
}

class IdentServerTest : public testsupport::SettingsFixture {
protected:
    void SetUp() override
    {
        SettingsFixture::SetUp();
        CSettingsStore::SetValue(OPTION_IDENTOS, "UNIX");
        CSettingsStore::SetValue(OPTION_IDENTUSERID, "tester");
        // IPv6 and the same-address rule are off unless a test turns them on, which it does before
        // it makes a registration.
        CSettingsStore::SetValue(OPTION_ENABLEIPV6, 0);
        CSettingsStore::SetValue(OPTION_IDENTREPLYSAMEIP, 0);
        port = FreePort();
        CIdentServer::SetListenPort(port);
    }
    void TearDown() override
    {
        // The listen port is static and outlives the fixture, so the standard ident port is put
        // back.
        CIdentServer::SetListenPort(113);
        SettingsFixture::TearDown();
    }

    // A control connection to a loopback server, registered with the service.
    void ConnectAndRegister()
    {
        server = std::make_unique<LoopbackServer>(socketLog, AF_INET);
        client = std::make_unique<CRecordingSocket>(socketLog, "client");
        ASSERT_TRUE(client->Create(0, platform::SOCK_STREAM, kAllNetworkEvents, "", AF_INET));
        client->Connect("127.0.0.1", server->port);
        // Both sides must be finished, the client with its connect and the server with its accept,
        // before the connection's ends are read.
        ASSERT_TRUE(PumpUntil([&] { return client->Count("OnConnect") == 1 && server->peers.size() == 1; }));
        registration = std::make_unique<CIdentServer>(*client, log.root);
        // Called once the connection stands, because the local port and the peer are not known
        // before that.
        registration->UpdateConnectionEnds();
        std::string address;
        client->GetSockName(address, localPort);
        // The asker names the port on this side, then the server's.
        pair = std::to_string(localPort) + ", " + std::to_string(server->port);
    }

    unsigned port = 0;
    RecordedLog log;
    Log socketLog;
    std::unique_ptr<LoopbackServer> server;
    std::unique_ptr<CRecordingSocket> client;
    // Refers to the client and the log, and is declared after both so that it is destroyed first.
    std::unique_ptr<CIdentServer> registration;
    unsigned localPort = 0;
    std::string pair;
};

TEST_F(IdentServerTest, AnswersOnlyThePortPairOfARegisteredConnectionAskedByItsPeer)
{
    ConnectAndRegister();
    const std::string serverPort = std::to_string(server->port);
    const std::string local = std::to_string(localPort);
    struct Case {
        std::string request;
        std::string reply;
        const char* from = "127.0.0.1";
    };
    // A reply repeats the request as it was written, inner blanks included, but without blanks at
    // the end. Ports 1 to 65535 are valid, so 21 gets NO-USER, while 0 and 65536 get
    // UNKNOWN-ERROR. The twenty nines exceed even 64 bits and must not wrap round to a valid port.
    const Case cases[] = {
        {pair + "\r\n", pair + " : USERID : UNIX : tester\r\n"},
        {local + "  ,\t" + serverPort + " \r\n", local + "  ,\t" + serverPort + " : USERID : UNIX : tester\r\n"},
        {local + "," + serverPort + "\n", local + "," + serverPort + " : USERID : UNIX : tester\r\n"},
        // Another pair, or the right pair asked from another address: no user to tell.
        {local + ", 21\r\n", local + ", 21 : ERROR : NO-USER\r\n"},
        {"65535, " + serverPort + "\r\n", "65535, " + serverPort + " : ERROR : NO-USER\r\n"},
        {pair + "\r\n", pair + " : ERROR : NO-USER\r\n", "127.0.0.2"},
        // Malformed or out of range.
        {"0, " + serverPort + "\r\n", "0, " + serverPort + " : ERROR : UNKNOWN-ERROR\r\n"},
        {local + ", 65536\r\n", local + ", 65536 : ERROR : UNKNOWN-ERROR\r\n"},
        {local + ", 99999999999999999999\r\n", local + ", 99999999999999999999 : ERROR : UNKNOWN-ERROR\r\n"},
        {"who are you\r\n", "who are you : ERROR : UNKNOWN-ERROR\r\n"},
        {"\r\n", " : ERROR : UNKNOWN-ERROR\r\n"},
        // Control bytes are not repeated: the reply stays one line.
        {"who\rare" + std::string(1, '\0') + "you\r\n", "who?are?you : ERROR : UNKNOWN-ERROR\r\n"},
        {local + ", 21\x7f\x01\r\n", local + ", 21?? : ERROR : NO-USER\r\n"},
    };
    for (const Case& c : cases) {
        const Asked asked = Ask(port, {c.request}, c.from);
        ASSERT_TRUE(asked.connected);
        EXPECT_EQ(asked.reply, c.reply) << c.request << " from " << c.from;
    }
    EXPECT_TRUE(log.Has("Ident server started"));
    EXPECT_TRUE(log.Has("Ident request from: 127.0.0.2"));
    EXPECT_TRUE(log.Has("Sending ident response: " + pair + " : USERID : UNIX : tester"));
}

TEST_F(IdentServerTest, AnswersARequestInPiecesOnceAndOnlyItsFirstLine)
{
    ConnectAndRegister();
    const std::string local = std::to_string(localPort);
    // The last piece completes the first line and brings a whole second request with it. A single
    // reply shows that the rest is ignored.
    const Asked asked = Ask(port, {local, " , " + std::to_string(server->port), "\r", "\n" + pair + "\r\n"});
    EXPECT_EQ(asked.reply, local + " , " + std::to_string(server->port) + " : USERID : UNIX : tester\r\n");
}

TEST_F(IdentServerTest, OverlongRequestIsAnsweredWithAnErrorAndClosed)
{
    // A registration without a connection is enough to start the service; these requests are
    // refused for their form, so no port pair is needed.
    CIdentServer permanent(&log.root);
    struct Case {
        std::size_t length;
        std::string reply;
    };
    const Case cases[] = {
        {1000, std::string(999, '7') + " : ERROR : UNKNOWN-ERROR\r\n"}, // with its LF, it fits
        {1001, "0 , 0 : ERROR : UNKNOWN-ERROR\r\n"},
        {5000, "0 , 0 : ERROR : UNKNOWN-ERROR\r\n"},
    };
    for (const Case& c : cases) {
        // The length counts the line end: 1000 means 999 digits and the LF. At 1001 the request is
        // no longer repeated, and the fixed pair 0 , 0 takes its place.
        std::string request(c.length - 1, '7');
        request += '\n';
        const Asked asked = Ask(port, {request});
        EXPECT_EQ(asked.reply, c.reply) << c.length;
    }
}

TEST_F(IdentServerTest, ListenersRunFromTheFirstRegistrationToTheLast)
{
    CSettingsStore::SetValue(OPTION_ENABLEIPV6, 1);
    EXPECT_FALSE(CIdentServer::IsListening(AF_INET));
    auto first = std::make_unique<CIdentServer>(&log.root);
    EXPECT_TRUE(CIdentServer::IsListening(AF_INET));
    EXPECT_TRUE(CIdentServer::IsListening(AF_INET6));
    EXPECT_EQ(Ask(port, {"1, 2\r\n"}, nullptr, AF_INET6).reply, "1, 2 : ERROR : NO-USER\r\n");
    auto second = std::make_unique<CIdentServer>(&log.root);
    // The first registration goes while the second still stands, so the listeners must not depend
    // on the one that started them.
    first.reset();
    EXPECT_TRUE(CIdentServer::IsListening(AF_INET));
    EXPECT_EQ(Ask(port, {"1, 2\r\n"}).reply, "1, 2 : ERROR : NO-USER\r\n");
    second.reset();
    EXPECT_FALSE(CIdentServer::IsListening(AF_INET));
    EXPECT_FALSE(CIdentServer::IsListening(AF_INET6));
    EXPECT_FALSE(Ask(port, {"1, 2\r\n"}).connected);
    EXPECT_TRUE(log.Has("Ident server stopped"));
    // A later registration starts the service again on the same port.
    CIdentServer again(&log.root);
    EXPECT_TRUE(CIdentServer::IsListening(AF_INET));
}

TEST_F(IdentServerTest, SameAddressOptionDisconnectsOtherAskersWithoutAReply)
{
    CSettingsStore::SetValue(OPTION_IDENTREPLYSAMEIP, 1);
    ConnectAndRegister();
    const Asked refused = Ask(port, {pair + "\r\n"}, "127.0.0.2");
    // The connection itself succeeds and is then closed without a byte, unlike the NO-USER reply
    // this address gets when the option is off.
    EXPECT_TRUE(refused.connected);
    EXPECT_EQ(refused.reply, "");
    EXPECT_EQ(Ask(port, {pair + "\r\n"}).reply, pair + " : USERID : UNIX : tester\r\n");
    EXPECT_TRUE(log.Has("Ident request from : 127.0.0.1"));
}

TEST_F(IdentServerTest, TakenPortIsLoggedAndTheRegistrationStands)
{
    // Holds the port for the whole test, so the service cannot bind it. The registration must
    // still be made and destroyed normally, and the reason is found in the log.
    CAsyncSocketEx holder;
    ASSERT_TRUE(holder.Create(port, platform::SOCK_STREAM, platform::FD_ACCEPT, "", AF_INET));
    ASSERT_TRUE(holder.Listen());
    CIdentServer registration(&log.root);
    EXPECT_FALSE(CIdentServer::IsListening(AF_INET));
    EXPECT_TRUE(log.Has("Ident server could not listen on port " + std::to_string(port) + ": "));
}

TEST_F(IdentServerTest, LinesGoToALiveRegistrationsLogAfterTheFirstOneWent)
{
    auto firstLog = std::make_unique<RecordedLog>();
    auto first = std::make_unique<CIdentServer>(&firstLog->root);
    CIdentServer second(&log.root);
    // The registration goes before the log it writes to. From here on a line sent to the first log
    // would reach a destroyed object, so the service must have moved on to the second one.
    first.reset();
    firstLog.reset();
    Ask(port, {"1, 2\r\n"});
    EXPECT_TRUE(log.Has("Ident request from: 127.0.0.1"));
}

} // namespace
