// The GSS layer's framing, buffering and failures, over loopback, with the stand-in library
// of tests/sockets/fakegss (protected line "632 <text>", command "ENC <text>", block "TOK:<bytes>").
#include "SocketFixture.h"

#include "core/ProgramDir.h"
#include "platform/SharedLibrary.h"
#include "platform/SocketErrors.h"
#include "sockets/GssLayer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/types.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

using platform::SharedLibrary;
using platform::SOCKET_ERROR;
using platform::WSAECONNABORTED;
using platform::WSAEMSGSIZE;
using platform::WSAESHUTDOWN;
using platform::WSAEWOULDBLOCK;
using platform::WSAGetLastError;
using namespace std::chrono_literals;
using testsupport::PumpFor;
using testsupport::PumpUntil;

namespace {

// Puts a four-byte length, high byte first, in front of a token. The length counts the token and
// not itself: Frame("TOK:abc") gives 00 00 00 07 and then the seven bytes. Each cast to char keeps
// the low eight bits of the shifted value.
std::string Frame(const std::string& token)
{
    const std::uint32_t size = static_cast<std::uint32_t>(token.size());
    std::string bytes;
    bytes += static_cast<char>(size >> 24);
    bytes += static_cast<char>(size >> 16);
    bytes += static_cast<char>(size >> 8);
    bytes += static_cast<char>(size);
    return bytes + token;
}

// A plain loopback peer on the far side of the layer.
class RawPeer {
public:
    // Port 0 in the zeroed address lets the system choose a free port, which getsockname reads
    // back into port. The socket listens before the constructor returns, so a client can connect
    // before Accept is called.
    RawPeer()
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 1);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~RawPeer()
    {
        Close();
        ::close(listener_);
    }
    bool Accept()
    {
        // Waits at most five seconds, so a client that does not come fails the test instead of
        // blocking it in accept.
        pollfd wait{listener_, POLLIN, 0};
        if (::poll(&wait, 1, 5000) != 1)
            return false;
        fd_ = ::accept(listener_, nullptr, nullptr);
        return fd_ >= 0;
    }
    // Blocks while the socket buffers are full, so a large write needs a thread of its own while
    // the test thread reads. MSG_NOSIGNAL keeps a connection the layer has already closed from
    // ending the program with SIGPIPE.
    void Write(const std::string& bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    // What arrives while the test thread's messages are dispatched: waits up to `wait` for
    // the first byte, then until nothing more comes for a moment.
    std::string Read(std::chrono::milliseconds wait = 60s)
    {
        std::string data;
        auto deadline = std::chrono::steady_clock::now() + wait;
        char buffer[65536];
        while (std::chrono::steady_clock::now() < deadline) {
            // The layer works through messages of this same thread, so its output does not leave
            // unless they are dispatched between two looks at the socket.
            PumpFor(2ms);
            const ssize_t got = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got > 0) {
                data.append(buffer, static_cast<std::size_t>(got));
                // The first bytes replace the long wait by 50 ms of silence, counted afresh from
                // each further arrival. A result of -1 leaves the deadline as it is and the loop
                // goes on.
                deadline = std::chrono::steady_clock::now() + 50ms;
            } else if (got == 0) {
                break;
            }
        }
        return data;
    }
    void Close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        // A test may close early and the destructor closes again; -1 turns the second call into a
        // no-op.
        fd_ = -1;
    }

    unsigned port = 0;

private:
    int listener_ = -1;
    int fd_ = -1;
};

class GssLayerTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The program directory is shared by the whole process, so the old one is kept here and
        // put back in TearDown for the tests that follow.
        savedProgramDir_ = CProgramDir::Get();
        CProgramDir::Set(MOROVANTA_FAKE_GSS_DIR);
    }
    void TearDown() override { CProgramDir::Set(savedProgramDir_); }

    // Connects `owner` through `layer` to the peer.
    void Connect(CRecordingSocket& owner, CGssLayer& layer)
    {
        owner.AddLayer(&layer);
        ASSERT_TRUE(owner.Create(0, platform::SOCK_STREAM, kAllNetworkEvents, "", AF_INET));
        owner.Connect("127.0.0.1", peer.port);
        ASSERT_TRUE(peer.Accept());
        ASSERT_TRUE(PumpUntil([&] { return owner.Count("OnConnect") == 1; }));
    }

    // A control connection whose logon exchange has succeeded.
    void Authenticate()
    {
        ASSERT_TRUE(control.LoadGss(false, 0)) << control.LoadError();
        Connect(owner, control);
        // The exchange takes one round: GetClientAuth sends AUTH TEST and reports that it
        // continues, the 334 line answers, and GSSEVT_AUTH_DONE marks the end. The command must be
        // read here, or it would stand in front of what a later peer.Read returns.
        ASSERT_EQ(control.GetClientAuth("host"), gsslib::kAuthContinues);
        ASSERT_EQ(peer.Read(), "AUTH TEST\r\n");
        peer.Write("334 go ahead\r\n");
        ASSERT_TRUE(PumpUntil([&] { return HasEvent(GSSEVT_AUTH_DONE); }));
        ASSERT_TRUE(control.IsAuthenticated());
    }

    bool HasEvent(int code) const
    {
        for (const auto& event : owner.layerEvents)
            if (event.kind == LAYEREVT_LAYER_SPECIFIC && event.code == code)
                return true;
        return false;
    }

    // Reads what the owner gets until its close; the close's error in `closeError`.
    std::string ReadUntilClose(CRecordingSocket& socket, int& closeError)
    {
        std::string data;
        // -1 stands for not closed yet, because 0 is the value of an orderly close. If no close
        // comes before PumpUntil gives up, -1 remains and the caller's comparison fails.
        closeError = -1;
        socket.onNotice = [&](const std::string& what, int error) {
            if (what == "OnReceive")
                data += ReceiveAll(socket);
            if (what == "OnClose")
                closeError = error;
        };
        PumpUntil([&] { return closeError != -1; });
        // The handler refers to locals of this call, so it must be gone before they are.
        socket.onNotice = nullptr;
        return data;
    }

    RawPeer peer;
    Log log;
    CGssLayer control; // outlives the socket that carries it
    CRecordingSocket owner{log, "owner"};
    std::string savedProgramDir_;
};

TEST_F(GssLayerTest, ProtectsCommandsAndTakesRepliesWholeAtTheirLineEnd)
{
    Authenticate();
    ASSERT_EQ(owner.Send("CWD .\r\n", 7), 7);
    EXPECT_EQ(peer.Read(), "ENC CWD .\r\n");

    std::string got;
    owner.onNotice = [&](const std::string& what, int) {
        if (what == "OnReceive")
            got += ReceiveAll(owner);
    };
    peer.Write("632 250 he");
    // The line has no end yet, so nothing of it may reach the owner. The second write completes it
    // and brings another one along, 11 and 9 characters without their 632 prefixes.
    PumpFor(100ms);
    EXPECT_EQ(got, "");
    peer.Write("llo\r\n632 257 two\r\n");
    ASSERT_TRUE(PumpUntil([&] { return got.size() >= 20; }));
    EXPECT_EQ(got, "250 hello\r\n257 two\r\n");
}

TEST_F(GssLayerTest, AReplyThatDoesNotVerifyEndsTheConnectionWithAnError)
{
    Authenticate();
    // Without the 632 prefix this is no protected reply: the owner gets no byte of it, and its
    // close carries the error.
    peer.Write("500 sent in the clear\r\n");
    int closeError = 0;
    const std::string data = ReadUntilClose(owner, closeError);
    EXPECT_EQ(data, "");
    EXPECT_EQ(closeError, WSAECONNABORTED);
    char buffer[64];
    EXPECT_EQ(owner.Receive(buffer, sizeof buffer), SOCKET_ERROR);
}

TEST_F(GssLayerTest, APlainExchangeReplyKeepsItsFirst4095Characters)
{
    ASSERT_TRUE(control.LoadGss(false, 0));
    Connect(owner, control);
    ASSERT_EQ(control.GetClientAuth("host"), gsslib::kAuthContinues);
    ASSERT_EQ(peer.Read(), "AUTH TEST\r\n");
    // The text has 5000 characters before its line end, 4 of "334 " and 4996 of x. The library is
    // to see the first 4095, which leaves 4091 x, and then the line end.
    peer.Write("334 " + std::string(4996, 'x') + "\r\n");
    ASSERT_TRUE(PumpUntil([&] { return HasEvent(GSSEVT_AUTH_DONE); }));
    // Loading the library again gives access to the reply it recorded. That relies on the loader
    // returning the copy the layer already uses, with the same data.
    SharedLibrary fake;
    ASSERT_TRUE(fake.Load(std::string(MOROVANTA_FAKE_GSS_DIR) + gsslib::kLibraryName));
    auto lastReply = reinterpret_cast<const char* (*)()>(fake.Symbol("FakeLastReply"));
    ASSERT_NE(lastReply, nullptr);
    EXPECT_EQ(std::string(lastReply()), "334 " + std::string(4091, 'x') + "\r\n");
}

// A data connection through a layer that took over the authenticated control context.
struct DataLink {
    // The context is taken over before the layer is attached, and connecting comes last. A failing
    // step leaves ok false, which callers must check, since ASSERT cannot be used in a
    // constructor.
    DataLink(Log& log, const CGssLayer& controlLayer) : socket(log, "data" + std::to_string(++links))
    {
        ok = layer.InitDataChannel(controlLayer);
        socket.AddLayer(&layer);
        ok = ok && socket.Create(0, platform::SOCK_STREAM, kAllNetworkEvents, "", AF_INET);
        socket.Connect("127.0.0.1", peer.port);
        ok = ok && peer.Accept() && PumpUntil([&] { return socket.Count("OnConnect") == 1; });
    }
    static inline int links = 0;
    // Declared before the socket so that it is destroyed after it.
    CGssLayer layer;
    CRecordingSocket socket;
    RawPeer peer;
    bool ok = false;
};

TEST_F(GssLayerTest, DataBlocksAreCheckedAgainstTheirLimitsBeforeAnythingIsCopied)
{
    Authenticate();
    struct Case {
        const char* name;
        std::string bytes; // sent by the server, which then closes
        std::size_t plain; // bytes the owner gets
        int closeError;
    };
    // Exactly 4194304 bytes with the token prefix, the largest length accepted, which leaves
    // 4194300 for the owner. One more is refused from the length alone: that case sends just its
    // first 4096 bytes.
    const std::string fourMiB = "TOK:" + std::string(4 * 1024 * 1024 - 4, 'd');
    // A close between two blocks counts as orderly, with or without the end block. The last row
    // stops after the 4 length bytes and 6 of the 12 announced, so that close is an error.
    const Case cases[] = {
        {"two blocks and the end block", Frame("TOK:abc") + Frame("TOK:defg") + Frame("TOK:"), 7, 0},
        {"a close between blocks", Frame("TOK:abc"), 3, 0},
        {"length 4 MiB", Frame(fourMiB), fourMiB.size() - 4, 0},
        {"length 3", Frame("TOK"), 0, WSAEMSGSIZE},
        {"length 4 MiB + 1", Frame(fourMiB + "x").substr(0, 4096), 0, WSAEMSGSIZE},
        {"a block that does not verify", Frame("XOK:abcd"), 0, WSAECONNABORTED},
        {"cut off in a block", Frame("TOK:abcdefgh").substr(0, 10), 0, WSAECONNABORTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DataLink link(log, control);
        ASSERT_TRUE(link.ok);
        // A writer of its own: 4 MiB do not fit into the socket buffers while this thread
        // is not reading.
        std::thread writer([&] {
            link.peer.Write(c.bytes);
            link.peer.Close();
        });
        int closeError = -1;
        const std::string data = ReadUntilClose(link.socket, closeError);
        // The thread uses link.peer, so it must end before this round destroys the link.
        writer.join();
        EXPECT_EQ(data.size(), c.plain);
        EXPECT_EQ(closeError, c.closeError);
    }
}

TEST_F(GssLayerTest, DataSendsGoInBlocksOfAtMost4000BytesAndEndWithTheEndBlock)
{
    Authenticate();
    DataLink link(log, control);
    ASSERT_TRUE(link.ok);
    const std::string data(10000, 'u');
    // One call takes one block, and the caller has to offer the other 6000 bytes again. The length
    // on the wire is 4004, because the token prefix counts.
    EXPECT_EQ(link.socket.Send(data.data(), static_cast<int>(data.size())), 4000);
    EXPECT_EQ(link.peer.Read(), Frame("TOK:" + std::string(4000, 'u')));
    EXPECT_TRUE(link.socket.ShutDown());
    // The end block carries no data and has length 4; a bare line end follows it outside the
    // frame.
    EXPECT_EQ(link.peer.Read(), Frame("TOK:") + "\r\n");
    EXPECT_TRUE(link.layer.IsShutDownComplete());
    EXPECT_EQ(link.socket.Send(data.data(), 10), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAESHUTDOWN);
}

TEST_F(GssLayerTest, OutputTheNetworkDoesNotTakeWaitsAndStopsFurtherSendsBeyond8192Bytes)
{
    Authenticate();
    DataLink link(log, control);
    ASSERT_TRUE(link.ok);
    const std::string data(4000, 'w');
    std::size_t taken = 0;
    int refusals = 0;
    // The peer reads nothing until the socket buffers are full and the layer keeps the rest.
    for (int i = 0; i < 20000 && refusals == 0; ++i) {
        const int sent = link.socket.Send(data.data(), static_cast<int>(data.size()));
        if (sent == SOCKET_ERROR) {
            EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
            ++refusals;
        } else {
            taken += static_cast<std::size_t>(sent);
        }
    }
    ASSERT_EQ(refusals, 1) << "the network took everything";
    // Once the peer reads, the waiting blocks leave and the owner may send again.
    std::string arrived;
    // OnSend may have come earlier, so it takes a rise above this count to show that sending is
    // possible again.
    const int writesBefore = link.socket.Count("OnSend");
    ASSERT_TRUE(PumpUntil(
        [&] {
            arrived += link.peer.Read(10ms);
            return link.socket.Count("OnSend") > writesBefore;
        },
        10s))
        << arrived.size() << " of " << taken << " taken";
    EXPECT_GT(link.socket.Send(data.data(), static_cast<int>(data.size())), 0);
    arrived += link.peer.Read(200ms);
    // Every 4000 bytes taken travel as 4008, with 4 for the length and 4 for the token prefix:
    // 8000 taken need at least 8016 arrived. More may arrive because of the Send after the wait.
    EXPECT_GE(arrived.size(), taken / 4000 * (4000 + 8));
}

} // namespace
