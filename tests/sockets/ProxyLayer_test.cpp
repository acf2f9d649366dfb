// The proxy layer against a scripted proxy of the tests' own, for what real proxies do not
// produce: SOCKS4A, odd and malformed SOCKS5 replies, cut replies, HTTP refusals, and
// the BIND replies. The real SOCKS and HTTP proxies carry whole FTP sessions in
// tests/engine/ftp/FtpProxy_test.cpp.
#include "SocketFixture.h"

#include "platform/SocketErrors.h"
#include "sockets/ProxyLayer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

using namespace platform;
using namespace std::chrono_literals;
using namespace std::string_literals;
using testsupport::PumpFor;
using testsupport::PumpUntil;

namespace {

constexpr unsigned kTargetPort = 2121; // 0x08 0x49 on the wire
// Port 2121 is 0x0849, high byte first. Strings in this file with the s suffix keep their zero
// bytes, where a plain literal would end at the first. This constant must stand above the tables
// that use it, since objects of one file are initialized in order.
const std::string kPort = "\x08\x49"s;

// One exchange of the proxy's side: wait for `expect` (compared byte for byte), then send
// `reply`, then close when asked.
struct Step {
    // An empty string matches at once, so such a step sends its reply without waiting for
    // anything.
    std::string expect;
    std::string reply;
    bool close = false;
};

// A proxy that plays its steps on the first connection it accepts.
class ScriptedProxy {
public:
    // The server listens from here on, so port is valid before the client starts.
    ScriptedProxy(Log& log, std::vector<Step> steps) : server_(log, AF_INET), steps_(std::move(steps)) {}

    unsigned port() const { return server_.port; }
    bool Connected() const { return !server_.peers.empty(); }
    bool Done() const { return next_ == steps_.size(); }
    // Stays empty while the script fits. Once set, it stops the play, so the first difference is
    // the one reported.
    const std::string& Mismatch() const { return mismatch_; }
    // Everything received after the last step, i.e. what the owner sent through.
    const std::string& Rest() const { return received_; }

    // Holds the last step back until Release.
    void HoldLast() { held_ = 1; }
    // Sets no message going by itself: the step is played at the next Advance.
    void Release() { held_ = 0; }

    // Plays what the bytes received so far allow; call it while pumping.
    void Advance()
    {
        // Without an accepted connection there is no peer to read from.
        if (!Connected())
            return;
        CRecordingSocket& peer = server_.Peer();
        received_ += ReceiveAll(peer);
        // Waits until as many bytes have arrived as the step expects, because TCP may split a
        // request. What is beyond them stays for the next step, and several steps may be played in
        // one call. With three steps and one held, the play stops at next_ 2, since 2 + 1 is not
        // below 3.
        while (next_ + held_ < steps_.size() && mismatch_.empty() && received_.size() >= steps_[next_].expect.size()) {
            const Step& step = steps_[next_];
            if (received_.compare(0, step.expect.size(), step.expect) != 0) {
                mismatch_ = "step " + std::to_string(next_) + " got " + Hex(received_);
                return;
            }
            // Takes away just what the step expected, so that bytes sent too early or too many
            // show up in the next comparison or in Rest.
            received_.erase(0, step.expect.size());
            if (!step.reply.empty())
                peer.Send(step.reply.data(), static_cast<int>(step.reply.size()));
            // The close comes after the reply, so a cut reply still reaches the client before the
            // end of the connection.
            if (step.close)
                peer.Close();
            ++next_;
        }
    }

    static std::string Hex(const std::string& bytes)
    {
        std::string text;
        // Room for two digits, a blank and the closing zero. The loop reads unsigned characters,
        // so 0xff prints as ff and not as a sign-extended number that would not fit.
        char buffer[4];
        for (unsigned char c : bytes) {
            std::snprintf(buffer, sizeof buffer, "%02x ", c);
            text += buffer;
        }
        return text;
    }

private:
    LoopbackServer server_;
    std::vector<Step> steps_;
    std::size_t next_ = 0;
    // The number of steps at the end of the script that may not be played yet, 0 or 1.
    std::size_t held_ = 0;
    std::string received_;
    std::string mismatch_;
};

// A client socket carrying a proxy layer, and what it heard.
class ProxyClient {
public:
    explicit ProxyClient(Log& log) : socket(log, "client")
    {
        // Collects what the layer lets through. Since the proxy's replies are not for the owner, a
        // byte of them in received means that the layer passed on too much.
        socket.onNotice = [this](const std::string& what, int) {
            if (what == "OnReceive")
                received += ReceiveAll(socket);
        };
    }

    // Creates the socket, sets the proxy and attaches the layer, in that order. Connect or Listen
    // is left to the test, so the layer is in place before either. The type is one of the PROXY_
    // constants.
    bool Start(int type, unsigned proxyPort, bool login)
    {
        if (!socket.Create(0, SOCK_STREAM, kAllNetworkEvents, "", AF_INET))
            return false;
        if (login)
            layer.SetProxy(type, "127.0.0.1", proxyPort, "alice", "s3cret");
        else
            layer.SetProxy(type, "127.0.0.1", proxyPort);
        return socket.AddLayer(&layer);
    }

    // In the order they were raised, so the comparison also finds an event too many or the wrong
    // one first.
    std::vector<int> ProxyEvents() const
    {
        std::vector<int> codes;
        for (const auto& event : socket.layerEvents) {
            if (event.kind == LAYEREVT_LAYER_SPECIFIC)
                codes.push_back(event.code);
        }
        return codes;
    }
    std::string FirstEventText() const
    {
        for (const auto& event : socket.layerEvents) {
            if (event.kind == LAYEREVT_LAYER_SPECIFIC)
                return event.text;
        }
        return "";
    }

    CProxyLayer layer; // outlives the socket that carries it
    CRecordingSocket socket;
    std::string received;
};

// The error of the owner's first notification of `what`; -1 when none came.
int ErrorOf(const Log& log, const std::string& what)
{
    // A log line reads like "client:OnConnect(0)". The text after the bracket begins with the
    // error, and stoi stops at the closing bracket. The name in front keeps out the sockets of the
    // proxy's side, which write to the same log.
    const std::string prefix = "client:" + what + "(";
    for (const std::string& line : log) {
        if (line.rfind(prefix, 0) == 0)
            return std::stoi(line.substr(prefix.size()));
    }
    return -1;
}

// Builds a success reply: version 5, result 0, a reserved zero, the address type, the address, and
// port 21. A name needs its length byte in address. The whole length follows from the type: 4 + 4
// + 2 = 10 bytes for IPv4, 4 + 16 + 2 = 22 for IPv6, and 4 + 1 + 20 + 2 = 27 for a name of 20
// characters.
std::string Socks5Reply(unsigned char type, const std::string& address)
{
    return "\x05\x00\x00"s + static_cast<char>(type) + address + "\x00\x15"s;
}

// One row of the table below: what the client is set to, the script for the proxy, and what the
// owner must have seen at the end.
struct NegotiationCase {
    const char* name;
    int type;
    bool login;
    std::string target;
    std::vector<Step> steps;
    int connectError;          // of the owner's OnConnect
    std::vector<int> events;   // the PROXYEVT_ codes raised
    std::string eventText;     // the first event's text
    std::string ownerReceives; // what the target sent right after the reply
};

// Gives the test framework a readable name for a failing row in place of its raw bytes. It must
// stay in the same namespace as the type to be found.
void PrintTo(const NegotiationCase& c, std::ostream* out) { *out << c.name; }

// Exactly 20 characters, to agree with the length byte 0x14 in the reply that carries it.
const std::string kName20 = "twenty.chars.example";
// The complete request without a login; since the script compares it byte for byte, a header added
// to the layer's request shows up as a mismatch.
const std::string kHttpRequest = "CONNECT ftp.example:2121 HTTP/1.1\r\nHost: ftp.example:2121\r\n\r\n";

// Rows with text behind the last reply show that the layer stops reading at the reply's exact end:
// a byte too many would be lost to the owner. In SOCKS4 a result of 0x5a grants and 0x5b refuses.
// In SOCKS5 05 01 00 offers no login, and 05 02 02 00 offers a login as well. Literals are split
// after an escape where the next letter or digit would be read as part of it: \x0b and the f of
// ftp.example.
const NegotiationCase kNegotiationCases[] = {
    {"Socks4aSendsANameAfterAddress0001",
     PROXY_SOCKS4A,
     false,
     "ftp.example",
     {{"\x04\x01"s + kPort + "\x00\x00\x00\x01\x00"s + "ftp.example" + "\x00"s,
       "\x00\x5a\x00\x00\x00\x00\x00\x00"s + "220 hi"}},
     0,
     {},
     "",
     "220 hi"},
    {"Socks4aSendsAnAddressWithoutName",
     PROXY_SOCKS4A,
     false,
     "127.0.0.9",
     {{"\x04\x01"s + kPort + "\x7f\x00\x00\x09\x00"s, "\x00\x5a\x00\x00\x00\x00\x00\x00"s}},
     0,
     {},
     "",
     ""},
    {"Socks4RefusedByTheProxy",
     PROXY_SOCKS4,
     false,
     "127.0.0.9",
     {{"\x04\x01"s + kPort + "\x7f\x00\x00\x09\x00"s, "\x00\x5b\x00\x00\x00\x00\x00\x00"s}},
     WSAECONNABORTED,
     {PROXYEVT_REQUEST_FAILED},
     "",
     ""},
    {"Socks5NameReplyIsCompleteAfter27Bytes",
     PROXY_SOCKS5,
     false,
     "ftp.example",
     {{"\x05\x01\x00"s, "\x05\x00"s},
      {"\x05\x01\x00\x03\x0b"s + "ftp.example" + kPort, Socks5Reply(3, "\x14"s + kName20) + "220 after"}},
     0,
     {},
     "",
     "220 after"},
    {"Socks5Ipv6ReplyIs22Bytes",
     PROXY_SOCKS5,
     false,
     "::1",
     {{"\x05\x01\x00"s, "\x05\x00"s},
      {"\x05\x01\x00\x04"s + std::string(15, '\0') + "\x01"s + kPort, Socks5Reply(4, std::string(16, '\x01')) + "X"}},
     0,
     {},
     "",
     "X"},
    {"Socks5Ipv4ReplyIs10Bytes",
     PROXY_SOCKS5,
     false,
     "127.0.0.9",
     {{"\x05\x01\x00"s, "\x05\x00"s},
      {"\x05\x01\x00\x01\x7f\x00\x00\x09"s + kPort, Socks5Reply(1, "\x7f\x00\x00\x01"s) + "Y"}},
     0,
     {},
     "",
     "Y"},
    {"Socks5LoginThenConnect",
     PROXY_SOCKS5,
     true,
     "ftp.example",
     {{"\x05\x02\x02\x00"s, "\x05\x02"s},
      {"\x01\x05"s + "alice" + "\x06"s + "s3cret", "\x01\x00"s},
      {"\x05\x01\x00\x03\x0b"s + "ftp.example" + kPort, Socks5Reply(1, "\x7f\x00\x00\x01"s)}},
     0,
     {},
     "",
     ""},
    {"Socks5WrongLogin",
     PROXY_SOCKS5,
     true,
     "ftp.example",
     {{"\x05\x02\x02\x00"s, "\x05\x02"s}, {"\x01\x05"s + "alice" + "\x06"s + "s3cret", "\x01\x01"s}},
     WSAECONNABORTED,
     {PROXYEVT_AUTH_FAILED},
     "",
     ""},
    {"Socks5NoAcceptableMethod",
     PROXY_SOCKS5,
     true,
     "ftp.example",
     {{"\x05\x02\x02\x00"s, "\x05\xff"s}},
     WSAECONNABORTED,
     {PROXYEVT_AUTH_UNSUPPORTED},
     "",
     ""},
    {"Socks5LoginDemandedButNoneSet",
     PROXY_SOCKS5,
     false,
     "ftp.example",
     {{"\x05\x01\x00"s, "\x05\x02"s}},
     WSAECONNABORTED,
     {PROXYEVT_AUTH_REQUIRED},
     "",
     ""},
    {"Socks5UnknownAddressTypeFails",
     PROXY_SOCKS5,
     false,
     "ftp.example",
     {{"\x05\x01\x00"s, "\x05\x00"s},
      {"\x05\x01\x00\x03\x0b"s + "ftp.example" + kPort, "\x05\x00\x00\x09\x01\x02\x03\x04\x05\x06"s}},
     WSAECONNABORTED,
     {PROXYEVT_REQUEST_FAILED},
     "",
     ""},
    {"Socks5ReplyCutShortFails",
     PROXY_SOCKS5,
     false,
     "ftp.example",
     {{"\x05\x01\x00"s, "\x05\x00"s},
      {"\x05\x01\x00\x03\x0b"s + "ftp.example" + kPort, "\x05\x00\x00\x01\x7f\x00\x00"s, true}},
     WSAECONNABORTED,
     {PROXYEVT_REQUEST_FAILED},
     "",
     ""},
    {"Socks5TargetRefused",
     PROXY_SOCKS5,
     false,
     "ftp.example",
     {{"\x05\x01\x00"s, "\x05\x00"s},
      {"\x05\x01\x00\x03\x0b"s + "ftp.example" + kPort, Socks5Reply(1, std::string(4, '\0')).replace(1, 1, "\x05")}},
     WSAECONNABORTED,
     {PROXYEVT_REQUEST_FAILED},
     "",
     ""},
    {"ProxyClosesMidNegotiation",
     PROXY_SOCKS5,
     false,
     "ftp.example",
     {{"\x05\x01\x00"s, "", true}},
     WSAECONNABORTED,
     {PROXYEVT_REQUEST_FAILED},
     "",
     ""},
    {"HttpConnectLeavesTheTargetsDataInTheConnection",
     PROXY_HTTP11,
     false,
     "ftp.example",
     {{kHttpRequest, "HTTP/1.1 200 Connection established\r\nVia: x\r\n\r\n220 ready\r\n"}},
     0,
     {},
     "",
     "220 ready\r\n"},
    // The login goes in Proxy-Authorization only, never in Authorization.
    {"HttpLoginGoesToTheProxyOnly",
     PROXY_HTTP11,
     true,
     "ftp.example",
     {{"CONNECT ftp.example:2121 HTTP/1.1\r\nHost: ftp.example:2121\r\nProxy-Authorization: Basic "
       "YWxpY2U6czNjcmV0\r\n\r\n",
       "HTTP/1.1 200 OK\r\n\r\n"}},
     0,
     {},
     "",
     ""},
    {"HttpRefusalFailsAtTheStatusLine",
     PROXY_HTTP11,
     false,
     "ftp.example",
     {{kHttpRequest, "HTTP/1.1 407 Proxy Authentication Required\r\n"}},
     WSAECONNABORTED,
     {PROXYEVT_REQUEST_FAILED},
     "HTTP/1.1 407 Proxy Authentication Required",
     ""},
    {"HttpReplyThatIsNotHttp",
     PROXY_HTTP11,
     false,
     "ftp.example",
     {{kHttpRequest, "SSH-2.0-x\r\n"}},
     WSAECONNABORTED,
     {PROXYEVT_REQUEST_FAILED},
     "No valid HTTP reponse",
     ""},
    {"HttpToAnIpv6AddressBracketsIt",
     PROXY_HTTP11,
     false,
     "::1",
     {{"CONNECT [::1]:2121 HTTP/1.1\r\nHost: [::1]:2121\r\n\r\n", "HTTP/1.0 200 OK\r\n\r\n"}},
     0,
     {},
     "",
     ""},
};

class ProxyNegotiation : public testing::TestWithParam<NegotiationCase> {};

TEST_P(ProxyNegotiation, FollowsTheScriptedProxy)
{
    const NegotiationCase& c = GetParam();
    // Both sides write to this log; the client's name at the start of its lines tells them apart.
    Log log;
    ScriptedProxy proxy(log, c.steps);
    ProxyClient client(log);
    ASSERT_TRUE(client.Start(c.type, proxy.port(), c.login));
    // The connect normally finishes later, so WSAEWOULDBLOCK means that it has started and any
    // other error that it failed.
    ASSERT_TRUE(client.socket.Connect(c.target, kTargetPort) || WSAGetLastError() == WSAEWOULDBLOCK);

    // Sending before the negotiation has ended would block.
    EXPECT_EQ(client.socket.Send("x", 1), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);

    ASSERT_TRUE(PumpUntil([&] {
        proxy.Advance();
        // OnConnect comes for failures too, with its error. The data behind the reply may arrive
        // after it, so both are waited for.
        return client.socket.Count("OnConnect") > 0 && client.received.size() >= c.ownerReceives.size();
    })) << proxy.Mismatch();
    EXPECT_EQ(proxy.Mismatch(), "");
    // Without a mismatch the script could still have stopped early; this makes sure that the
    // client went through all of its steps.
    EXPECT_TRUE(proxy.Done());
    EXPECT_EQ(ErrorOf(log, "OnConnect"), c.connectError);
    EXPECT_EQ(client.ProxyEvents(), c.events);
    // An empty text in the table means that the row does not check it, not that the event must
    // have none.
    if (!c.eventText.empty()) {
        EXPECT_EQ(client.FirstEventText(), c.eventText);
    }
    EXPECT_EQ(client.received, c.ownerReceives);

    if (c.connectError == 0) {
        // The owner may send now: its write notification came with the connect.
        ASSERT_TRUE(PumpUntil([&] { return client.socket.Count("OnSend") > 0; }));
        ASSERT_EQ(client.socket.Send("QUIT\r\n", 6), 6);
        ASSERT_TRUE(PumpUntil([&] {
            proxy.Advance();
            // Exact equality shows that the negotiation left nothing behind it and that the
            // refused x was not kept and sent later.
            return proxy.Rest() == "QUIT\r\n";
        }));
    }
}

// The rows' names become part of the test names, so they must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Replies, ProxyNegotiation, testing::ValuesIn(kNegotiationCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A SOCKS5 reply that names one address type and carries the address of another fails;
// reading the length its type names would take the target's first bytes as address.
TEST(ProxyLayerTest, Socks5ReplyShorterThanItsAddressTypeFails)
{
    // Both replies have 10 bytes. The IPv6 type calls for 22, so 12 are lacking. The name type
    // takes 0x20 as a length of 32 and calls for 4 + 1 + 32 + 2 = 39, so 29 are lacking.
    const struct {
        const char* name;
        std::string reply;
    } cases[] = {
        {"Ipv6TypeWithAnIpv4Address", Socks5Reply(4, "\x7f\x00\x00\x01"s)},
        {"NameTypeWithAnIpv4Address", Socks5Reply(3, "\x20\x00\x00\x01"s)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Log log;
        ScriptedProxy proxy(log, {{"\x05\x01\x00"s, "\x05\x00"s},
                                  {"\x05\x01\x00\x03\x0b"s + "ftp.example" + kPort, c.reply},
                                  {"", "220 the server greets you\r\n"}});
        proxy.HoldLast(); // the target's bytes come after the reply, as through a real proxy
        ProxyClient client(log);
        ASSERT_TRUE(client.Start(PROXY_SOCKS5, proxy.port(), false));
        ASSERT_TRUE(client.socket.Connect("ftp.example", kTargetPort) || WSAGetLastError() == WSAEWOULDBLOCK);
        // The result is left aside on purpose: the layer may fail the connect now, or later when
        // more bytes come. The wait sees to it that the reply arrives on its own, ahead of the
        // greeting.
        PumpUntil(
            [&] {
                proxy.Advance();
                return client.socket.Count("OnConnect") > 0;
            },
            500ms);
        proxy.Release();
        ASSERT_TRUE(PumpUntil([&] {
            proxy.Advance();
            return client.socket.Count("OnConnect") > 0;
        })) << proxy.Mismatch();
        EXPECT_EQ(ErrorOf(log, "OnConnect"), WSAECONNABORTED);
        EXPECT_EQ(client.ProxyEvents(), std::vector<int>{PROXYEVT_REQUEST_FAILED});
        // The greeting belongs to a connection that has failed, so no part of it may reach the
        // owner.
        EXPECT_EQ(client.received, "");
    }
}

struct RefusedTarget {
    const char* name;
    int type;
    std::string target;
};

void PrintTo(const RefusedTarget& c, std::ostream* out) { *out << c.name; }

class ProxyRefusedTarget : public testing::TestWithParam<RefusedTarget> {};

// Targets the proxy type cannot carry fail at once, with a reason, before anything is
// sent: not even the connection to the proxy is made.
TEST_P(ProxyRefusedTarget, FailsBeforeConnectingToTheProxy)
{
    const RefusedTarget& c = GetParam();
    Log log;
    // The script is empty, because this proxy serves just to show whether somebody connects.
    ScriptedProxy proxy(log, {});
    ProxyClient client(log);
    ASSERT_TRUE(client.Start(c.type, proxy.port(), false));
    EXPECT_FALSE(client.socket.Connect(c.target, kTargetPort));
    // WSAEWOULDBLOCK would mean that a connection is on its way, so the failure must carry another
    // error.
    EXPECT_NE(WSAGetLastError(), WSAEWOULDBLOCK);
    // Gives a connection that was started in spite of the failure time to arrive, so that the next
    // check can see it.
    PumpFor(100ms);
    EXPECT_FALSE(proxy.Connected());
    EXPECT_EQ(client.ProxyEvents(), std::vector<int>{PROXYEVT_REQUEST_FAILED});
    EXPECT_NE(client.FirstEventText(), "");
}

// A SOCKS4 request has four bytes for the address, too few for IPv6. SOCKS5 gives the length of a
// name in one byte, at most 255, and these names have 252 + 4 = 256. The same name is refused for
// HTTP.
const RefusedTarget kRefusedTargets[] = {
    {"Socks4ToIpv6", PROXY_SOCKS4, "::1"},
    {"Socks4aToIpv6", PROXY_SOCKS4A, "::1"},
    {"Socks5NameOf256Bytes", PROXY_SOCKS5, std::string(252, 'a') + ".com"},
    {"HttpNameOf256Bytes", PROXY_HTTP11, std::string(252, 'a') + ".com"},
};

INSTANTIATE_TEST_SUITE_P(Targets, ProxyRefusedTarget, testing::ValuesIn(kRefusedTargets),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ProxyLayerTest, Socks4ResolvesANameItselfAndSendsTheAddress)
{
    Log log;
    ScriptedProxy proxy(log, {{"\x04\x01"s + kPort + "\x7f\x00\x00\x01\x00"s, "\x00\x5a\x00\x00\x00\x00\x00\x00"s}});
    ProxyClient client(log);
    ASSERT_TRUE(client.Start(PROXY_SOCKS4, proxy.port(), false));
    ASSERT_TRUE(client.socket.Connect("localhost", kTargetPort));
    ASSERT_TRUE(PumpUntil([&] {
        proxy.Advance();
        return client.socket.Count("OnConnect") > 0;
    })) << proxy.Mismatch();
    EXPECT_EQ(ErrorOf(log, "OnConnect"), 0);
    // The owner sees the target as its peer, not the proxy.
    std::string address;
    unsigned port = 0;
    // The address is the one the name resolved to and the port is the one given to Connect,
    // although the socket is really connected to the proxy's port.
    ASSERT_TRUE(client.socket.GetPeerName(address, port));
    EXPECT_EQ(address, "127.0.0.1");
    EXPECT_EQ(port, kTargetPort);
}

TEST(ProxyLayerTest, Socks4NameThatDoesNotResolveFailsTheConnect)
{
    Log log;
    ScriptedProxy proxy(log, {});
    ProxyClient client(log);
    ASSERT_TRUE(client.Start(PROXY_SOCKS4, proxy.port(), false));
    // Resolved after the proxy took the connection, so the call itself only starts.
    ASSERT_TRUE(client.socket.Connect("morovanta-test.invalid", kTargetPort) || WSAGetLastError() == WSAEWOULDBLOCK);
    ASSERT_TRUE(PumpUntil([&] {
        proxy.Advance();
        return client.socket.Count("OnConnect") > 0;
    }));
    // The exact code is left open, since it comes from the failed name lookup; names under
    // .invalid are reserved and do not resolve. The event tells the cause apart from a refusal by
    // the proxy.
    EXPECT_NE(ErrorOf(log, "OnConnect"), 0);
    EXPECT_EQ(client.ProxyEvents(), std::vector<int>{PROXYEVT_HOST_UNRESOLVED});
}

struct ListenCase {
    const char* name;
    int type;
    std::vector<Step> steps;
    // Taken from the first reply, which tells where the proxy waits for the server.
    std::string listening; // address and port the layer reports
    std::string peer;      // the peer of the accepted connection
};

void PrintTo(const ListenCase& c, std::ostream* out) { *out << c.name; }

// The request is command 2, bind, and gets two replies: the first says where the proxy listens,
// the second who has connected. Ports are high byte first: 0x1388 is 5000 and 0x3039 is 12345. The
// step with the second reply expects nothing, so it is played as soon as it is released, and it
// brings the first data of the connection with it.
const ListenCase kListenCases[] = {
    // Address 0.0.0.0 in the first reply: the proxy's own address is reported instead.
    {"Socks4",
     PROXY_SOCKS4,
     {{"\x04\x02\x00\x00\x7f\x00\x00\x05\x00"s, "\x00\x5a\x13\x88\x00\x00\x00\x00"s},
      {"", "\x00\x5a\x30\x39\x7f\x00\x00\x05"s + "150 data"}},
     "127.0.0.1:5000",
     "127.0.0.5:12345"},
    {"Socks5",
     PROXY_SOCKS5,
     {{"\x05\x01\x00"s, "\x05\x00"s},
      {"\x05\x02\x00\x01\x7f\x00\x00\x05\x00\x00"s, "\x05\x00\x00\x01\x7f\x00\x00\x03\x13\x88"s},
      {"", "\x05\x00\x00\x01\x7f\x00\x00\x05\x30\x39"s + "150 data"}},
     "127.0.0.3:5000",
     "127.0.0.5:12345"},
};

class ProxyListen : public testing::TestWithParam<ListenCase> {};

TEST_P(ProxyListen, ReportsWhereTheProxyListensAndAcceptsThroughIt)
{
    const ListenCase& c = GetParam();
    Log log;
    ScriptedProxy proxy(log, c.steps);
    proxy.HoldLast(); // the server connects only after it has been told where
    ProxyClient client(log);
    ASSERT_TRUE(client.Start(c.type, proxy.port(), false));
    // inet_addr gives the address in network order, the order in which it appears in the request
    // as 7f 00 00 05. It names the server that is expected to connect.
    ASSERT_TRUE(client.socket.Listen(static_cast<int>(inet_addr("127.0.0.5"))));

    const sockaddr* listening = nullptr;
    ASSERT_TRUE(PumpUntil([&] {
        proxy.Advance();
        // The events are searched again after each Advance, as the listening event appears once
        // the first reply has been read.
        for (const auto& event : client.socket.layerEvents) {
            if (event.kind == LAYEREVT_LAYER_SPECIFIC && event.code == PROXYEVT_LISTENING)
                listening = reinterpret_cast<const sockaddr*>(event.value);
        }
        return listening != nullptr;
    })) << proxy.Mismatch();
    std::string address;
    unsigned port = 0;
    ASSERT_TRUE(CAsyncSocketEx::FormatAddress(listening, sizeof(sockaddr_in), address, port));
    EXPECT_EQ(address + ":" + std::to_string(port), c.listening);
    PumpFor(50ms);
    // The first reply just announces the address. An OnAccept now would tell the owner of a
    // connection that nobody has made yet.
    EXPECT_EQ(client.socket.Count("OnAccept"), 0);

    proxy.Release();
    ASSERT_TRUE(PumpUntil([&] {
        proxy.Advance();
        // The data comes in the same bytes as the second reply, so this also checks that the layer
        // stops reading at that reply's end: 8 bytes for SOCKS4, 10 for SOCKS5.
        return client.socket.Count("OnAccept") > 0 && client.received == "150 data";
    })) << proxy.Mismatch();
    EXPECT_EQ(ErrorOf(log, "OnAccept"), 0);
    // The peer is now the address from the second reply, and no longer the proxy or the place
    // where it listened.
    ASSERT_TRUE(client.socket.GetPeerName(address, port));
    EXPECT_EQ(address + ":" + std::to_string(port), c.peer);
}

INSTANTIATE_TEST_SUITE_P(Bind, ProxyListen, testing::ValuesIn(kListenCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ProxyLayerTest, AnHttpProxyCannotListen)
{
    Log log;
    ScriptedProxy proxy(log, {});
    ProxyClient client(log);
    ASSERT_TRUE(client.Start(PROXY_HTTP11, proxy.port(), false));
    // The HTTP method used here opens connections outward and has no counterpart to bind, so the
    // call fails at once and the proxy is not contacted.
    EXPECT_FALSE(client.socket.Listen(0));
    PumpFor(50ms);
    EXPECT_FALSE(proxy.Connected());
    EXPECT_EQ(client.ProxyEvents(), std::vector<int>{PROXYEVT_REQUEST_FAILED});
}

TEST(ProxyLayerTest, AfterCloseTheLayerHasForgottenTheProxy)
{
    Log log;
    ProxyClient client(log);
    // Nothing connects in this test, so no proxy has to run on the port. The login is set so that
    // the layer has a full set of values to drop.
    ASSERT_TRUE(client.Start(PROXY_SOCKS5, 1080, true));
    client.socket.Close();
    // Close on the socket also resets the layer attached to it, so a socket that is used again
    // needs SetProxy and AddLayer anew.
    EXPECT_EQ(client.layer.GetProxyType(), PROXY_NONE);
    EXPECT_EQ(client.layer.GetTargetHost(), "");
}

} // namespace
