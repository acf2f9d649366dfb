/*
 * Drives real sockets over loopback and compares the callbacks they log, written as name, callback
 * and error code, with the sequence a test expects. A recording client and a loopback server share
 * one log, and their notices are dispatched while the test pumps the thread's messages. Tests
 * therefore pump until an expected callback has come, then pump a little longer to show that no
 * further one follows. Where a notice has to stay queued, the test polls the socket without
 * pumping. The cases cover connecting by address and by name, held and stale notices, closing with
 * unread data, deletion inside a callback, thread affinity and growth of the socket table.
 */
#include "SocketFixture.h"

#include "platform/SocketTable.h"
#include "platform/Thread.h"
#include "sockets/SocketHelperWindow.h"
#include "sockets/SocketThreadData.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

using namespace platform;
using namespace std::chrono_literals;
using testsupport::PumpFor;
using testsupport::PumpUntil;

namespace {

// FD_ACCEPT is left out because sockets created with this mask only connect; accepting is the
// server's part.
constexpr long kClientEvents = FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE;

// Connects a client of the given family to the server and waits until both ends are up.
void ConnectClient(CRecordingSocket& client, LoopbackServer& server, int family, const std::string& host)
{
    ASSERT_TRUE(client.Create(0, SOCK_STREAM, kClientEvents, "", family));
    // A connect under way returns false with WSAEWOULDBLOCK, so false alone does not mean failure;
    // the state tells that the attempt is running.
    EXPECT_FALSE(client.Connect(host, server.port));
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    EXPECT_EQ(client.GetState(), SOCKSTATE_CONNECTING);
    // OnSend is logged after OnConnect, so its arrival means both are in the log. The server's
    // accept is a separate notice and may come later, hence the second condition.
    ASSERT_TRUE(PumpUntil([&] { return client.Count("OnSend") == 1 && server.peers.size() == 1; }));
}

// A port on which nothing listens: a socket is bound to it but does not listen.
unsigned RefusingPort(CAsyncSocketEx& holder)
{
    // Port 0 lets the system choose a free port, and the event mask 0 asks for no notices. The
    // caller must keep the holder alive during the attempt, or the port could be given to a socket
    // that does listen. A result of 0 means that no port was obtained.
    if (!holder.Create(0, SOCK_STREAM, 0, "127.0.0.1", AF_INET))
        return 0;
    std::string address;
    unsigned port = 0;
    holder.GetSockName(address, port);
    return port;
}

// The families of the addresses that "localhost" resolves to, in order.
std::vector<int> LocalhostFamilies()
{
    // The zeroed family admits IPv4 and IPv6 alike, while the stream type keeps an address from
    // being listed once more for each other socket type.
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    std::vector<int> families;
    // A failed look-up gives an empty list, which the caller treats like a single family and skips
    // its test.
    if (getaddrinfo("localhost", "21", &hints, &list) != 0)
        return families;
    for (const addrinfo* result = list; result != nullptr; result = result->ai_next)
        families.push_back(result->ai_family);
    freeaddrinfo(list);
    return families;
}

class SocketFamilyTest : public testing::TestWithParam<int> {
protected:
    // A fixture member outlives the sockets local to a test body, so they can still write to the
    // log while they are destroyed.
    Log log;
};

INSTANTIATE_TEST_SUITE_P(Loopback, SocketFamilyTest, testing::Values(AF_INET, AF_INET6),
                         [](const testing::TestParamInfo<int>& info) {
                             return info.param == AF_INET ? "IPv4" : "IPv6";
                         });

TEST_P(SocketFamilyTest, ConnectsAcceptsAndCarriesData)
{
    LoopbackServer server(log, GetParam());
    ASSERT_NE(server.port, 0u);
    CRecordingSocket client(log, "client");
    ConnectClient(client, server, GetParam(), LoopbackText(GetParam()));
    // The whole client log is compared, so a repeated or extra callback fails the test as surely
    // as a missing one.
    EXPECT_EQ(EntriesOf(log, "client"), (Log{"client:OnConnect(0)", "client:OnSend(0)"}));
    EXPECT_EQ(client.GetState(), SOCKSTATE_CONNECTED);
    EXPECT_EQ(server.Peer().GetState(), SOCKSTATE_CONNECTED);
    EXPECT_EQ(server.Peer().GetFamily(), GetParam());

    ASSERT_EQ(client.Send("hello", 5), 5);
    ASSERT_TRUE(PumpUntil([&] { return server.Peer().Count("OnReceive") == 1; }));
    EXPECT_EQ(ReceiveAll(server.Peer()), "hello");

    std::string peerAddress;
    unsigned peerPort = 0;
    ASSERT_TRUE(client.GetPeerName(peerAddress, peerPort));
    // The IPv6 address comes back as eight full groups of four digits, not in the short form
    // "::1", so a textual comparison has to use the long form.
    EXPECT_EQ(peerAddress, GetParam() == AF_INET ? "127.0.0.1" : "0000:0000:0000:0000:0000:0000:0000:0001");
    EXPECT_EQ(peerPort, server.port);
    std::string localAddress;
    unsigned localPort = 0;
    ASSERT_TRUE(client.GetSockName(localAddress, localPort));
    // The connection is checked from both ends: the port the client calls its own must be the one
    // the server sees as its peer's.
    ASSERT_TRUE(server.Peer().GetPeerName(peerAddress, peerPort));
    EXPECT_EQ(peerPort, localPort);
}

// The family goes to Create and the host to Connect. Family 0 leaves the choice to the look-up, so
// several addresses may be tried before the one report.
struct RefusedCase {
    const char* name;
    int family;
    const char* host;
};

// GoogleTest finds this overload by argument type and prints the case name in its messages instead
// of the raw bytes of the struct.
void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }

class RefusedConnectTest : public testing::TestWithParam<RefusedCase> {};

INSTANTIATE_TEST_SUITE_P(Hosts, RefusedConnectTest,
                         testing::Values(RefusedCase{"IPv4", AF_INET, "127.0.0.1"},
                                         RefusedCase{"IPv6", AF_INET6, "::1"},
                                         RefusedCase{"LocalhostAnyFamily", 0, "localhost"},
                                         RefusedCase{"LocalhostIPv4Lookup", AF_INET, "localhost"}),
                         [](const testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

TEST_P(RefusedConnectTest, ReportsTheRefusalOnceAfterEveryAddressFailed)
{
    Log log;
    CAsyncSocketEx holder;
    // The holder stays in scope to the end of the test, so the port remains bound without a
    // listener for the whole attempt.
    const unsigned port = RefusingPort(holder);
    CRecordingSocket client(log, "client");
    ASSERT_TRUE(client.Create(0, SOCK_STREAM, kClientEvents, "", GetParam().family));
    // Queued before the connect's own notice: held during the connect, dropped after its failure.
    if (client.GetSocketHandle() != INVALID_SOCKET) {
        ASSERT_TRUE(client.PostSocketEvent(FD_WRITE));
    }
    EXPECT_FALSE(client.Connect(GetParam().host, port));
    ASSERT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    ASSERT_TRUE(PumpUntil([&] { return client.Count("OnConnect") == 1; }));
    // The first report ends the wait at once; the extra pumping gives a second report, or the
    // write notice posted earlier, time to show up in the log.
    PumpFor(50ms);
    // 10061 is WSAECONNREFUSED. It is the sole entry even when a name gave several addresses that
    // refused in turn.
    EXPECT_EQ(EntriesOf(log, "client"), (Log{"client:OnConnect(10061)"}));
    EXPECT_EQ(client.GetState(), SOCKSTATE_ABORTED);
}

TEST(SocketByNameTest, ConnectsToLocalhostWithEitherLookup)
{
    // The server listens on IPv4 only. With family 0 the look-up may put an IPv6 address first,
    // and the client must then get past it to end up on AF_INET in both rounds.
    for (const int family : {0, AF_INET}) {
        Log log;
        LoopbackServer server(log, AF_INET);
        CRecordingSocket client(log, "client");
        ConnectClient(client, server, family, "localhost");
        EXPECT_EQ(EntriesOf(log, "client"), (Log{"client:OnConnect(0)", "client:OnSend(0)"})) << "family " << family;
        EXPECT_EQ(client.GetFamily(), AF_INET);
    }
}

TEST(SocketByNameTest, TriesTheNextAddressWhenTheFirstRefuses)
{
    const std::vector<int> families = LocalhostFamilies();
    // The first and last address must differ in family for the first to refuse. With {AF_INET6,
    // AF_INET}, for example, the server listens on IPv4, the IPv6 attempt is refused and the
    // second address connects.
    if (families.size() < 2 || families.front() == families.back())
        GTEST_SKIP() << "\"localhost\" resolves to addresses of one family only here, so none of them refuses";
    Log log;
    LoopbackServer server(log, families.back()); // only the last address listens
    CRecordingSocket client(log, "client");
    ConnectClient(client, server, 0, "localhost");
    EXPECT_EQ(EntriesOf(log, "client"), (Log{"client:OnConnect(0)", "client:OnSend(0)"}))
        << "no report for the refusal";
    EXPECT_EQ(client.GetFamily(), families.back());
}

// Members are destroyed in reverse order, client and server before the log, so a socket that logs
// while it goes away still finds the log alive.
class SocketTest : public testing::Test {
protected:
    void ConnectPair(int family = AF_INET)
    {
        server = std::make_unique<LoopbackServer>(log, family);
        client = std::make_unique<CRecordingSocket>(log, "client");
        ConnectClient(*client, *server, family, LoopbackText(family));
    }

    Log log;
    std::unique_ptr<LoopbackServer> server;
    std::unique_ptr<CRecordingSocket> client;
};

TEST_F(SocketTest, ReadNoticeComesAgainOnlyAfterAReceiveWhileDataRemains)
{
    ConnectPair();
    ASSERT_TRUE(client->PostSocketEvent(FD_READ));
    PumpFor(30ms);
    EXPECT_EQ(client->Count("OnReceive"), 0) << "a read notice with nothing unread reaches nobody";

    ASSERT_EQ(server->Peer().Send("0123456789", 10), 10);
    ASSERT_TRUE(PumpUntil([&] { return client->Count("OnReceive") == 1; }));
    // Ten bytes lie unread all this time, yet the count stays at 1: unread data alone does not
    // repeat the notice, a Receive has to come first.
    PumpFor(50ms);
    EXPECT_EQ(client->Count("OnReceive"), 1);

    char buffer[16];
    // Taking 4 of 10 bytes leaves 6, which brings the second notice. The next Receive takes those
    // 6 and leaves nothing, so the count then stays at 2.
    ASSERT_EQ(client->Receive(buffer, 4), 4);
    ASSERT_TRUE(PumpUntil([&] { return client->Count("OnReceive") == 2; })) << "six bytes remain";
    ASSERT_EQ(client->Receive(buffer, sizeof buffer), 6);
    PumpFor(50ms);
    EXPECT_EQ(client->Count("OnReceive"), 2);
    ASSERT_EQ(server->Peer().Send("x", 1), 1);
    EXPECT_TRUE(PumpUntil([&] { return client->Count("OnReceive") == 3; }));
    ASSERT_EQ(client->Receive(buffer, sizeof buffer), 1);

    // A notice queued for data that the owner then read before it was dispatched
    // reaches nobody either.
    ASSERT_EQ(server->Peer().Send("y", 1), 1);
    // Waits up to about five seconds for the byte without pumping, since pumping would dispatch
    // the very notice that has to stay queued.
    for (int wait = 0; wait < 5000; ++wait) {
        DWORD unread = 0;
        if (client->IOCtl(FIONREAD, &unread) && unread == 1)
            break;
        Sleep(1);
    }
    // PM_NOREMOVE proves that a message is waiting for the helper window and leaves it there, so
    // the Receive below empties the socket ahead of the dispatch.
    ASSERT_TRUE(PeekMessage(nullptr, CAsyncSocketEx::GetHelperWindow(), 0, 0, PM_NOREMOVE));
    ASSERT_EQ(client->Receive(buffer, sizeof buffer), 1);
    PumpFor(50ms);
    EXPECT_EQ(client->Count("OnReceive"), 3);
}

TEST_F(SocketTest, WriteNoticeFollowsWhenAFullSendBufferDrains)
{
    ConnectPair();
    // Small buffers on both ends make the sender run full after little data.
    const int small = 4096;
    ASSERT_TRUE(client->SetSockOpt(SO_SNDBUF, &small, sizeof small));
    ASSERT_TRUE(server->Peer().SetSockOpt(SO_RCVBUF, &small, sizeof small));
    const std::string chunk(16384, 'w');
    long long sent = 0;
    // The sum adds a whole chunk even when Send took part of it, as it serves only as a stop: at
    // 256 MiB, or 16384 chunks of 16 KiB, the test fails instead of looping on.
    while (client->Send(chunk.data(), static_cast<int>(chunk.size())) > 0) {
        sent += static_cast<long long>(chunk.size());
        ASSERT_LT(sent, 256LL << 20);
    }
    ASSERT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    PumpFor(50ms);
    // The one OnSend counted here is from the connect; none may come while the buffer is still
    // full.
    EXPECT_EQ(client->Count("OnSend"), 1);

    std::size_t received = 0;
    // The peer is read inside the condition because one read may not free enough room; each poll
    // drains what has arrived until the second OnSend comes.
    EXPECT_TRUE(PumpUntil([&] {
        received += ReceiveAll(server->Peer()).size();
        return client->Count("OnSend") == 2;
    }));
    EXPECT_GT(received, 0u);
}

TEST_F(SocketTest, PeerCloseWithUnreadDataKeepsTheDataThenReportsTheClose)
{
    ConnectPair();
    std::string received;
    client->onNotice = [&](const std::string& what, int) {
        if (what == "OnReceive") {
            // With 10 bytes per call the 100 bytes need at least ten reads, so the close has to
            // wait through several rounds of reading.
            char buffer[10];
            const int count = client->Receive(buffer, sizeof buffer);
            if (count > 0)
                received.append(buffer, static_cast<std::size_t>(count));
        }
    };
    const std::string data(100, 'd');
    ASSERT_EQ(server->Peer().Send(data.data(), 100), 100);
    server->Peer().Close();

    ASSERT_TRUE(PumpUntil([&] { return client->Count("OnClose") == 1; }));
    PumpFor(50ms);
    EXPECT_EQ(received, data);
    const Log entries = EntriesOf(log, "client");
    EXPECT_EQ(entries.back(), "client:OnClose(0)");
    EXPECT_EQ(client->Count("OnClose"), 1);
    EXPECT_GE(client->Count("OnReceive"), 1);
    EXPECT_EQ(client->GetState(), SOCKSTATE_CLOSED);
}

// An owner that does not read (a speed limit holds it back) after the peer closed is
// asked again at the pace of the deferred-close timer, not in a tight loop, and gets
// the data and the close once it reads.
TEST_F(SocketTest, PeerCloseWithUnreadDataDoesNotSpinWhileTheOwnerWaits)
{
    ConnectPair();
    bool holdBack = true;
    int heldBackCalls = 0;
    std::string received;
    client->onNotice = [&](const std::string& what, int) {
        if (what != "OnReceive")
            return;
        // A spinning socket would never let the pump return: give up holding back.
        if (holdBack && ++heldBackCalls > 1000)
            holdBack = false;
        if (!holdBack)
            received += ReceiveAll(*client);
    };
    const std::string data(100, 'd');
    ASSERT_EQ(server->Peer().Send(data.data(), 100), 100);
    server->Peer().Close();

    ASSERT_TRUE(PumpUntil([&] { return client->Count("OnReceive") >= 1; }));
    // At one call per 10 ms tick, 200 ms give about 20 calls; the limit of 40 leaves room for
    // timing differences and is still far below a tight loop.
    PumpFor(200ms);
    // About one call per 10 ms tick; a re-post at once would make thousands.
    EXPECT_LE(heldBackCalls, 40);
    EXPECT_EQ(client->Count("OnClose"), 0);

    // The callback captured the flag by reference, so the next timed OnReceive reads the data.
    // Nothing else prompts the socket here.
    holdBack = false;
    ASSERT_TRUE(PumpUntil([&] { return client->Count("OnClose") == 1; }));
    EXPECT_EQ(received, data);
    PumpFor(50ms);
    EXPECT_EQ(client->Count("OnClose"), 1);
    EXPECT_EQ(client->GetState(), SOCKSTATE_CLOSED);
}

TEST_F(SocketTest, NoticesBeforeTheConnectEndsAreReplayedAfterItInOrder)
{
    server = std::make_unique<LoopbackServer>(log, AF_INET);
    client = std::make_unique<CRecordingSocket>(log, "client");
    ASSERT_TRUE(client->Create(0, SOCK_STREAM, kClientEvents, "", AF_INET));
    // Queued ahead of the connect's notice (a loopback connect may end at once), so
    // they are dispatched while the connect is still under way.
    ASSERT_TRUE(client->PostSocketEvent(FD_WRITE));
    // The notices are posted as write, forced read, read, but the log below has both reads ahead
    // of the write: the replay follows its own order, not that of posting. The two OnReceive
    // entries come although the server sent nothing.
    ASSERT_TRUE(client->PostSocketEvent(SOCKEVT_FORCED_READ));
    ASSERT_TRUE(client->PostSocketEvent(FD_READ));
    client->Connect("127.0.0.1", server->port);
    // Two OnSend are needed: the replayed one and the one the network raises for the new
    // connection.
    ASSERT_TRUE(PumpUntil([&] { return client->Count("OnSend") == 2; }));
    EXPECT_EQ(EntriesOf(log, "client"), (Log{"client:OnConnect(0)", "client:OnReceive(0)", "client:OnReceive(0)",
                                             "client:OnSend(0)", "client:OnSend(0)"}))
        << "held read, forced read and write, then the network's own write notice";
}

TEST_F(SocketTest, SocketDeletedInItsOwnNotificationIsNotTouchedAgain)
{
    struct Case {
        const char* notice;
        bool closeWithUnreadData;
    };
    for (const Case& c : {Case{"OnConnect", false}, Case{"OnReceive", true}, Case{"OnClose", false}}) {
        Log caseLog;
        LoopbackServer caseServer(caseLog, AF_INET);
        auto doomed = std::make_unique<CRecordingSocket>(caseLog, "doomed");
        doomed->onNotice = [&](const std::string& what, int error) {
            // With unread data an ordinary OnReceive(0) may come first. The socket is deleted only
            // in the call carrying WSAESHUTDOWN, which reports data left over after the peer's
            // close.
            if (what == c.notice && (!c.closeWithUnreadData || error == WSAESHUTDOWN))
                doomed.reset();
        };
        ASSERT_TRUE(doomed->Create(0, SOCK_STREAM, kClientEvents, "", AF_INET));
        // Held while the connect is under way, replayed after it: unless the socket is gone.
        ASSERT_TRUE(doomed->PostSocketEvent(FD_READ));
        doomed->Connect("127.0.0.1", caseServer.port);
        // In the OnConnect case the connect notice itself deletes the socket, so the pointer must
        // not be used here and the peer has nothing to do.
        if (std::string(c.notice) != "OnConnect") {
            ASSERT_TRUE(PumpUntil([&] { return caseServer.peers.size() == 1 && doomed->Count("OnSend") == 1; }));
            if (c.closeWithUnreadData)
                caseServer.Peer().Send("unread", 6);
            caseServer.Peer().Close();
        }
        ASSERT_TRUE(PumpUntil([&] { return doomed == nullptr; })) << c.notice;
        // Gives the held read and other queued messages time to reach the deleted socket, which
        // would add a log entry after the last one.
        PumpFor(50ms);
        const Log entries = EntriesOf(caseLog, "doomed");
        ASSERT_FALSE(entries.empty());
        // rfind from position 0 tests for a prefix, so the error code in brackets does not matter.
        EXPECT_EQ(entries.back().rfind(std::string("doomed:") + c.notice, 0), 0u)
            << "nothing after the deleting notice";
    }
}

TEST_F(SocketTest, ReconnectedSocketNeverSeesANoticeOfItsOldHandle)
{
    ConnectPair();
    ASSERT_EQ(server->Peer().Send("stale", 5), 5);
    // Let the data arrive and its notice be queued, without dispatching it.
    for (int wait = 0; wait < 5000; ++wait) {
        DWORD unread = 0;
        if (client->IOCtl(FIONREAD, &unread) && unread == 5)
            break;
        Sleep(1);
    }
    ASSERT_TRUE(PeekMessage(nullptr, CAsyncSocketEx::GetHelperWindow(), 0, 0, PM_NOREMOVE));
    EXPECT_EQ(client->Count("OnReceive"), 0);
    // The second server must open before the client closes: a listener created afterwards could
    // take the freed descriptor number, and the reuse checked below would not happen.
    LoopbackServer second(log, AF_INET);
    const SOCKET oldHandle = client->GetSocketHandle();
    const int oldDescriptor = socket_table::DescriptorOf(oldHandle);
    client->Close();

    ASSERT_TRUE(client->Create(0, SOCK_STREAM, kClientEvents, "", AF_INET));
    EXPECT_EQ(socket_table::DescriptorOf(client->GetSocketHandle()), oldDescriptor)
        << "the descriptor number is reused";
    // The same descriptor under a new handle is the dangerous case: a notice matched by descriptor
    // alone would pass for one of the new connection.
    EXPECT_NE(client->GetSocketHandle(), oldHandle);
    client->Connect("127.0.0.1", second.port);
    // Counts run over the client's whole log: the first OnSend belongs to the old connection, the
    // second to the new one.
    ASSERT_TRUE(PumpUntil([&] { return client->Count("OnSend") == 2; }));
    PumpFor(50ms);
    EXPECT_EQ(client->Count("OnReceive"), 0) << "the old connection's data notice must not reach the new one";
}

TEST_F(SocketTest, DetachedHandleCarriesOnInAnotherSocket)
{
    ConnectPair();
    // Detach lets go of the handle without closing it, so the connection lives on and the returned
    // value is now the caller's to attach.
    const SOCKET handle = client->Detach();
    EXPECT_EQ(client->GetState(), SOCKSTATE_NONE);
    EXPECT_EQ(client->GetSocketHandle(), INVALID_SOCKET);
    CRecordingSocket adopter(log, "adopter");
    ASSERT_TRUE(adopter.Attach(handle, FD_READ | FD_CLOSE));
    EXPECT_EQ(adopter.GetState(), SOCKSTATE_ATTACHED);
    ASSERT_EQ(server->Peer().Send("moved", 5), 5);
    ASSERT_TRUE(PumpUntil([&] { return adopter.Count("OnReceive") == 1; }));
    EXPECT_EQ(adopter.GetState(), SOCKSTATE_CONNECTED) << "the first read decides the state";
    EXPECT_EQ(ReceiveAll(adopter), "moved");
    EXPECT_EQ(client->Count("OnReceive"), 0);
}

TEST_F(SocketTest, NoticesArriveOnTheThreadThatRegisteredTheSocket)
{
    server = std::make_unique<LoopbackServer>(log, AF_INET);
    // The port is copied so that the worker need not touch the server, which belongs to this
    // thread.
    const unsigned port = server->port;
    ThreadId workerId = 0;
    ThreadId connectedOn = 0;
    HWND workerWindow = kNoWindow;
    // The worker writes the captured variables and this thread reads them only after the worker
    // has ended, so they need no lock.
    ThreadHandle worker = CreateThread([&]() -> DWORD {
        Log workerLog;
        CRecordingSocket socket(workerLog, "worker");
        socket.onNotice = [&](const std::string& what, int) {
            if (what == "OnConnect")
                connectedOn = GetCurrentThreadId();
        };
        workerId = GetCurrentThreadId();
        if (!socket.Create(0, SOCK_STREAM, kClientEvents))
            return 1;
        workerWindow = CAsyncSocketEx::GetHelperWindow();
        socket.Connect("127.0.0.1", port);
        // The worker pumps its own messages. Its exit code tells the outcomes apart: 1 when Create
        // failed, 2 when the connection did not come up in time.
        return PumpUntil([&] { return socket.Count("OnSend") == 1; }) ? 0 : 2;
    });
    ASSERT_TRUE(worker);
    // Wait(0) only polls, so this thread keeps pumping and can accept the connection while the
    // worker runs.
    ASSERT_TRUE(PumpUntil([&] { return worker.Wait(0) == WAIT_OBJECT_0; }));
    // 99 is none of the worker's results, so a code that was not filled in cannot pass for
    // success.
    DWORD exitCode = 99;
    ASSERT_TRUE(worker.GetExitCode(exitCode));
    EXPECT_EQ(exitCode, 0u);
    EXPECT_EQ(connectedOn, workerId);
    EXPECT_NE(workerWindow, CAsyncSocketEx::GetHelperWindow()) << "each thread has its own helper window";
    // The listening socket lives on this thread: its accept notice may still be queued
    // when the worker ends.
    EXPECT_TRUE(PumpUntil([&] { return server->peers.size() == 1u; }));
}

TEST_F(SocketTest, CloseCancelsARunningLookup)
{
    // A fixed family and family 0 are both tried, as the first has a handle during the look-up and
    // the second has none.
    for (const int family : {AF_INET, AF_INET6, 0}) {
        CRecordingSocket socket(log, "client");
        ASSERT_TRUE(socket.Create(0, SOCK_STREAM, kClientEvents, "", family));
        EXPECT_FALSE(socket.Connect("localhost", 21));
        ASSERT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
        socket.Close();
    }
    // A look-up finishing late has time to deliver its result; the shared log must stay empty for
    // all three sockets.
    PumpFor(50ms);
    EXPECT_TRUE(log.empty());
}

// A name is resolved on a worker thread: the connect returns before any address is known
// (a socket of no family has no handle yet), and the connect follows the look-up.
TEST(SocketByNameTest, ConnectReturnsBeforeTheNameIsResolved)
{
    Log log;
    LoopbackServer server(log, AF_INET);
    CRecordingSocket client(log, "client");
    ASSERT_TRUE(client.Create(0, SOCK_STREAM, kClientEvents, "", 0));
    EXPECT_FALSE(client.Connect("localhost", server.port));
    ASSERT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    EXPECT_EQ(client.GetSocketHandle(), INVALID_SOCKET) << "no address was looked up on this thread";
    EXPECT_EQ(client.GetState(), SOCKSTATE_CONNECTING);
    ASSERT_TRUE(PumpUntil([&] { return client.Count("OnConnect") == 1; }));
    // Only the first entry is compared, because OnSend may already have followed in the same round
    // of pumping.
    EXPECT_EQ(EntriesOf(log, "client").front(), "client:OnConnect(0)");
    EXPECT_EQ(client.GetFamily(), AF_INET);
}

TEST_F(SocketTest, OperationsWithoutAHandle)
{
    CAsyncSocketEx socket;
    EXPECT_FALSE(socket.PostSocketEvent(FD_READ));
    // With family 0 Create succeeds and the state moves on, but no handle exists until an address
    // is known, so both name queries fail.
    ASSERT_TRUE(socket.Create(0, SOCK_STREAM, kClientEvents, "", 0));
    EXPECT_EQ(socket.GetState(), SOCKSTATE_UNCONNECTED);
    // Marker values show that a failed query leaves its output arguments unchanged.
    std::string address = "untouched";
    unsigned port = 7;
    EXPECT_FALSE(socket.GetPeerName(address, port));
    EXPECT_FALSE(socket.GetSockName(address, port));
    EXPECT_EQ(address, "untouched");
    EXPECT_EQ(port, 7u);

    CAsyncSocketEx created;
    ASSERT_TRUE(created.Create());
    // A socket that already has a handle refuses a second Create; Close has to come first, as the
    // reconnect test does.
    EXPECT_FALSE(created.Create());
    EXPECT_EQ(WSAGetLastError(), WSAEALREADY);
}

TEST_F(SocketTest, SlotsRotateAndTheTableGrowsBeforeItFills)
{
    std::vector<std::unique_ptr<CAsyncSocketEx>> sockets;
    auto add = [&] {
        sockets.push_back(std::make_unique<CAsyncSocketEx>());
        // Event mask 0 asks for no notices, yet the socket still takes a slot in the table.
        return sockets.back()->Create(0, SOCK_STREAM, 0);
    };
    ASSERT_TRUE(add());
    CSocketHelperWindow& window = CSocketThreadData::FindCurrent()->HelperWindow();
    // The slot arithmetic below holds only from an empty start; the fixture's own client and
    // server are not created in this test.
    ASSERT_EQ(window.UsedCount(), 1) << "no other socket is registered on this thread";
    // Stops at 502 sockets in 512 slots. The next one doubles the table while ten slots are still
    // free.
    while (window.UsedCount() < 502)
        ASSERT_TRUE(add());
    EXPECT_EQ(window.TableSize(), 512);
    ASSERT_TRUE(add());
    EXPECT_EQ(window.TableSize(), 1024) << "the 503rd socket grows the table";

    // A freed slot is not handed out again at once.
    CAsyncSocketEx* first = sockets.front().get();
    // The raw pointer stays good because the vector owns the sockets through unique_ptr. Closing
    // frees the slot, and creating again must yield another slot and hence a different handle.
    const SOCKET firstHandle = first->GetSocketHandle();
    first->Close();
    ASSERT_TRUE(first->Create(0, SOCK_STREAM, 0));
    EXPECT_NE(window.SocketAt(0), first);
    EXPECT_NE(first->GetSocketHandle(), firstHandle);
}

} // namespace
