/*
 * Checks socket event notices and asynchronous name look-ups as they reach a window through its
 * message queue. The fixture owns a window whose procedure records each notice or look-up reply,
 * and the tests act on loopback sockets, pump messages and then compare the recorded events.
 * Notices follow an arming rule: one is posted, and the next of its kind waits for the call that
 * re-arms it, such as a receive or an accept. Many tests therefore pump a little longer after the
 * expected notice to catch a surplus one. Sockets are tracked so that teardown closes them before
 * the window goes.
 */
#include "platform/Sockets.h"

#include "platform/Messages.h"
#include "platform/SocketTable.h"
#include "platform/Thread.h"

#include "MessagePump.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

using namespace platform;
using namespace std::chrono_literals;
using testsupport::PumpFor;
using testsupport::PumpUntil;

namespace {

// Both numbers lie in the range left to applications and differ, so the window procedure can tell
// socket notices from look-up replies.
constexpr UINT kNotifyMessage = WM_USER + 77;
constexpr UINT kLookupMessage = WM_USER + 78;

struct Notice {
    SOCKET socket;
    long event;
    int error;
};

struct LookupReply {
    LookupHandle handle;
    int error;
};

// A window procedure is a plain function and has no access to the fixture, so these pointers lead
// it to the current test's vectors. They are null outside a test, and messages are then not
// recorded.
std::vector<Notice>* recordedNotices = nullptr;
std::vector<LookupReply>* recordedLookups = nullptr;

// The first parameter carries the socket or the look-up handle, the second packs the event and the
// error. Recorded messages still go on to the default procedure.
LRESULT RecordingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == kNotifyMessage && recordedNotices != nullptr)
        recordedNotices->push_back({wParam, WSAGETSELECTEVENT(lParam), WSAGETSELECTERROR(lParam)});
    else if (message == kLookupMessage && recordedLookups != nullptr)
        recordedLookups->push_back({wParam, WSAGETASYNCERROR(lParam)});
    return DefWindowProc(hwnd, message, wParam, lParam);
}

// A loopback address of the family with the port (host order).
sockaddr_storage Loopback(int family, WORD port)
{
    // The zeroed storage matters for IPv6: setting only the last address byte to 1 below yields
    // ::1 because the other fifteen are 0.
    sockaddr_storage storage{};
    if (family == AF_INET) {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        v4->sin_addr.s_addr = htonl(0x7f000001);
    } else {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        v6->sin6_addr.s6_addr[15] = 1;
    }
    return storage;
}

// Bind and connect get the exact size of the family's structure, not the size of the larger
// storage.
int AddressLength(int family)
{
    return family == AF_INET ? static_cast<int>(sizeof(sockaddr_in)) : static_cast<int>(sizeof(sockaddr_in6));
}

// Tells which port the system picked for a socket bound to port 0. It returns 0 on failure, which
// is never the port of a bound socket.
WORD PortOf(SOCKET s)
{
    sockaddr_storage address{};
    int length = sizeof address;
    if (getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port); // same offset for both families
}

class AsyncSelectTest : public testing::Test {
protected:
    void SetUp() override
    {
        // This runs before each test, so within one process registering the same class name again
        // has to succeed as well.
        ASSERT_TRUE(RegisterClass("AsyncSelectTestWindow", RecordingProc));
        window_ = CreateWindow("AsyncSelectTestWindow", "");
        ASSERT_NE(window_, kNoWindow);
        recordedNotices = &notices_;
        recordedLookups = &lookups_;
    }

    void TearDown() override
    {
        // Sockets are closed while their window still exists. The pointers are cleared last,
        // before the vectors they refer to die with the fixture.
        for (SOCKET s : sockets_)
            closesocket(s);
        DestroyWindow(window_);
        recordedNotices = nullptr;
        recordedLookups = nullptr;
    }

    // Registers a socket for closing at teardown and hands it back, so it can wrap the creating
    // call. Invalid sockets pass through untracked.
    SOCKET Track(SOCKET s)
    {
        if (s != INVALID_SOCKET)
            sockets_.push_back(s);
        return s;
    }

    // Needed after a test closes a socket itself; otherwise teardown would close the same handle a
    // second time.
    void Forget(SOCKET s) { std::erase(sockets_, s); }

    // A socket bound to the loopback address of the family on a free port; listening
    // unless told otherwise.
    SOCKET BoundSocket(int family, bool listening = true)
    {
        const SOCKET s = Track(socket(family, SOCK_STREAM, 0));
        EXPECT_NE(s, INVALID_SOCKET);
        // Port 0 lets the system choose a free port, so parallel runs don't collide; callers read
        // it back with PortOf.
        sockaddr_storage address = Loopback(family, 0);
        EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), AddressLength(family)), 0);
        if (listening) {
            EXPECT_EQ(listen(s, 5), 0);
        }
        return s;
    }

    // Starts a connect from a socket selected for `events`.
    SOCKET StartConnect(int family, WORD port, long events)
    {
        const SOCKET s = Track(socket(family, SOCK_STREAM, 0));
        // Selecting comes before connecting, so the outcome of the connect can't be missed however
        // quickly loopback answers.
        EXPECT_EQ(WSAAsyncSelect(s, window_, kNotifyMessage, events), 0);
        sockaddr_storage address = Loopback(family, port);
        const int result = connect(s, reinterpret_cast<sockaddr*>(&address), AddressLength(family));
        // A loopback connect may finish at once or still be under way; both are fine, any other
        // error is not.
        EXPECT_TRUE(result == 0 || WSAGetLastError() == WSAEWOULDBLOCK) << WSAGetLastError();
        return s;
    }

    SOCKET AcceptWaiting(SOCKET listener)
    {
        SOCKET accepted = INVALID_SOCKET;
        // Retrying inside the pump keeps notices for other sockets flowing meanwhile. If the wait
        // runs out, the result is INVALID_SOCKET, so callers that depend on it must check.
        PumpUntil([&] {
            accepted = accept(listener, nullptr, nullptr);
            return accepted != INVALID_SOCKET;
        });
        return Track(accepted);
    }

    // A connected pair: the client selected for `events` with its FD_CONNECT (and
    // FD_WRITE, if selected) already delivered, and the peer unselected.
    void ConnectedPair(int family, long events, SOCKET& client, SOCKET& peer)
    {
        const SOCKET listener = BoundSocket(family);
        // FD_CONNECT is added even if the caller left it out, because the helper waits for that
        // notice. It therefore also appears at the head of the client's recorded events.
        client = StartConnect(family, PortOf(listener), events | FD_CONNECT);
        peer = AcceptWaiting(listener);
        ASSERT_TRUE(PumpUntil([&] { return Count(client, FD_CONNECT) == 1; }));
        // Connecting brings one write notice. Waiting for it here means that tests selecting
        // FD_WRITE start from a count of 1.
        if (events & FD_WRITE) {
            ASSERT_TRUE(PumpUntil([&] { return Count(client, FD_WRITE) == 1; }));
        }
    }

    int Count(SOCKET s, long event) const
    {
        int count = 0;
        for (const Notice& notice : notices_)
            count += notice.socket == s && notice.event == event ? 1 : 0;
        return count;
    }

    // Events of one socket in order of arrival, for tests where the sequence matters as well as
    // the number.
    std::vector<long> EventsOf(SOCKET s) const
    {
        std::vector<long> events;
        for (const Notice& notice : notices_) {
            if (notice.socket == s)
                events.push_back(notice.event);
        }
        return events;
    }

    static void SendAll(SOCKET s, const std::string& data)
    {
        // A single send must take the whole text; the callers' payloads are small enough for that.
        ASSERT_EQ(send(s, data.data(), static_cast<int>(data.size()), 0), static_cast<int>(data.size()));
    }

    // Waits until the socket has `bytes` unread.
    static bool WaitForUnread(SOCKET s, DWORD bytes)
    {
        return PumpUntil([&] {
            // Asking for the unread count consumes no data, so the later receive in the test still
            // finds all of it.
            DWORD unread = 0;
            return ioctlsocket(s, FIONREAD, &unread) == 0 && unread >= bytes;
        });
    }

    HWND window_ = kNoWindow;
    std::vector<Notice> notices_;
    std::vector<LookupReply> lookups_;
    std::vector<SOCKET> sockets_;
};

// Runs its tests once per address family; tests that don't depend on the family use the plain
// fixture.
class AsyncSelectFamilyTest : public AsyncSelectTest, public testing::WithParamInterface<int> {};

INSTANTIATE_TEST_SUITE_P(Loopback, AsyncSelectFamilyTest, testing::Values(AF_INET, AF_INET6),
                         [](const testing::TestParamInfo<int>& info) {
                             return info.param == AF_INET ? "IPv4" : "IPv6";
                         });

TEST_P(AsyncSelectFamilyTest, ConnectIsReportedOnceThenOneWrite)
{
    const SOCKET listener = BoundSocket(GetParam());
    const SOCKET client = StartConnect(GetParam(), PortOf(listener), FD_CONNECT | FD_WRITE | FD_READ | FD_CLOSE);
    const SOCKET peer = AcceptWaiting(listener);
    ASSERT_NE(peer, INVALID_SOCKET);
    ASSERT_TRUE(PumpUntil([&] { return Count(client, FD_WRITE) == 1; }));
    PumpFor(50ms);
    // Comparing the whole sequence also proves that no read or close notice came, though both were
    // selected.
    EXPECT_EQ(EventsOf(client), (std::vector<long>{FD_CONNECT, FD_WRITE}));
    EXPECT_EQ(notices_.front().error, 0);

    // The peer's address comes back in the program's family numbers.
    sockaddr_storage address{};
    // The length goes in as the room available and comes back as the size of the family's
    // structure.
    int length = sizeof address;
    ASSERT_EQ(getpeername(client, reinterpret_cast<sockaddr*>(&address), &length), 0);
    EXPECT_EQ(address.ss_family, GetParam());
    EXPECT_EQ(length, AddressLength(GetParam()));
}

TEST_P(AsyncSelectFamilyTest, RefusedConnectReportsItsErrorOnce)
{
    // The port is bound but nobody listens on it. Holding it ensures that no other program can
    // start listening there, so the connect is reliably refused.
    const SOCKET notListening = BoundSocket(GetParam(), false);
    const SOCKET client = StartConnect(GetParam(), PortOf(notListening), FD_CONNECT | FD_WRITE | FD_READ | FD_CLOSE);
    ASSERT_TRUE(PumpUntil([&] { return Count(client, FD_CONNECT) == 1; }));
    PumpFor(50ms);
    // A failed connect must bring no write or close notice after it.
    ASSERT_EQ(EventsOf(client), (std::vector<long>{FD_CONNECT}));
    EXPECT_EQ(notices_.front().error, WSAECONNREFUSED);
}

TEST_F(AsyncSelectTest, ReadIsReArmedByReceiveWhileDataRemains)
{
    SOCKET client;
    SOCKET peer;
    ConnectedPair(AF_INET, FD_READ, client, peer);
    SendAll(peer, "0123456789");
    ASSERT_TRUE(PumpUntil([&] { return Count(client, FD_READ) == 1; }));
    PumpFor(50ms);
    EXPECT_EQ(Count(client, FD_READ), 1) << "no second notice before a receive";

    char buffer[16];
    // The peek has room for 16 bytes and finds 10. Nothing is consumed, yet the call counts as a
    // receive and re-arms the notice.
    ASSERT_EQ(recv(client, buffer, sizeof buffer, MSG_PEEK), 10);
    ASSERT_TRUE(PumpUntil([&] { return Count(client, FD_READ) == 2; })) << "a peek short of its buffer leaves the data";

    // Taking 4 of 10 bytes leaves 6, which is what the third notice announces.
    ASSERT_EQ(recv(client, buffer, 4, 0), 4);
    ASSERT_TRUE(PumpUntil([&] { return Count(client, FD_READ) == 3; })) << "data remains after a partial receive";

    // The remaining 6 bytes fit into the buffer, so the socket is empty afterwards and the
    // re-armed notice has nothing to report.
    ASSERT_EQ(recv(client, buffer, sizeof buffer, 0), 6);
    PumpFor(50ms);
    EXPECT_EQ(Count(client, FD_READ), 3) << "nothing left to read";

    SendAll(peer, "x");
    EXPECT_TRUE(PumpUntil([&] { return Count(client, FD_READ) == 4; })) << "new data after the re-arm";
}

TEST_F(AsyncSelectTest, WriteIsPostedAgainOnlyAfterABlockedSendDrains)
{
    SOCKET client;
    SOCKET peer;
    // Small buffers on both sides make the sender block after little data; the system may round
    // the requested size.
    const int small = 4096;
    ConnectedPair(AF_INET, FD_WRITE, client, peer);
    setsockopt(client, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&small), sizeof small);
    setsockopt(peer, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&small), sizeof small);

    const std::string chunk(16384, 'w');
    long long sent = 0;
    // Sends until the socket refuses more, because a refused send is what arms the next write
    // notice. The cap of 256 MiB stops the loop if the buffer never fills.
    for (;;) {
        const int result = send(client, chunk.data(), static_cast<int>(chunk.size()), 0);
        if (result == SOCKET_ERROR) {
            ASSERT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
            break;
        }
        sent += result;
        ASSERT_LT(sent, 256LL << 20) << "the send buffer never filled";
    }
    PumpFor(50ms);
    // The one notice is the one that came with the connection.
    EXPECT_EQ(Count(client, FD_WRITE), 1) << "no write notice while the buffer is full";

    long long received = 0;
    std::vector<char> buffer(65536);
    // One pass can't empty the connection: data waiting in the client's send buffer moves over
    // only as the peer's receive buffer gets room. The draining is thus repeated between pumped
    // messages until the client hears that it may write again.
    ASSERT_TRUE(PumpUntil([&] {
        for (;;) {
            const int result = recv(peer, buffer.data(), static_cast<int>(buffer.size()), 0);
            if (result <= 0)
                break;
            received += result;
        }
        return Count(client, FD_WRITE) == 2;
    })) << "the drained buffer brings a write notice";
    PumpFor(50ms);
    EXPECT_EQ(Count(client, FD_WRITE), 2);
    EXPECT_GT(received, 0);
}

TEST_F(AsyncSelectTest, CloseIsPostedOnceWithDataUnreadAndTheDataStaysReadable)
{
    SOCKET client;
    SOCKET peer;
    ConnectedPair(AF_INET, FD_READ | FD_CLOSE, client, peer);
    const std::string data(100, 'd');
    SendAll(peer, data);
    // The peer closes with its 100 bytes still unread at the client, which must hold back neither
    // the close notice nor the data.
    ASSERT_EQ(closesocket(peer), 0);
    Forget(peer);

    ASSERT_TRUE(PumpUntil([&] { return Count(client, FD_CLOSE) == 1; })) << "the close must come though data is unread";
    PumpFor(50ms);
    // One read notice is right, as no receive has re-armed it yet, and the close comes after it.
    EXPECT_EQ(EventsOf(client), (std::vector<long>{FD_CONNECT, FD_READ, FD_CLOSE}));
    EXPECT_EQ(notices_.back().error, 0) << "a graceful close";

    std::string received(200, '\0');
    // The buffer holds 200 bytes but only 100 were sent, so the first call returns 100 and the
    // next one returns 0 for the end of the stream.
    ASSERT_EQ(recv(client, received.data(), static_cast<int>(received.size()), 0), 100);
    EXPECT_EQ(received.substr(0, 100), data);
    EXPECT_EQ(recv(client, received.data(), static_cast<int>(received.size()), 0), 0);
    PumpFor(50ms);
    EXPECT_EQ(EventsOf(client), (std::vector<long>{FD_CONNECT, FD_READ, FD_CLOSE}))
        << "end of stream is no read notice";
}

TEST_F(AsyncSelectTest, ResetByThePeerIsAClosedNoticeWithTheError)
{
    SOCKET client;
    SOCKET peer;
    ConnectedPair(AF_INET, FD_READ | FD_CLOSE, client, peer);
    // Lingering switched on with a time of zero turns the close into a reset instead of an orderly
    // shutdown.
    const linger abortive{1, 0};
    ASSERT_EQ(setsockopt(peer, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abortive), sizeof abortive), 0);
    ASSERT_EQ(closesocket(peer), 0);
    Forget(peer);
    ASSERT_TRUE(PumpUntil([&] { return Count(client, FD_CLOSE) == 1; }));
    PumpFor(50ms);
    EXPECT_EQ(Count(client, FD_CLOSE), 1);
    EXPECT_EQ(notices_.back().error, WSAECONNRESET);
}

TEST_F(AsyncSelectTest, ResetAfterDataReadsTheDataThenTheErrorOnceNeverAnEndFirst)
{
    SOCKET client;
    SOCKET peer;
    ConnectedPair(AF_INET, FD_READ | FD_CLOSE, client, peer);
    // With blocks of 700 bytes the data takes five receives, four full ones and one of 200, before
    // the error can show.
    const std::string data(3000, 'r');
    SendAll(peer, data);
    // The data must have arrived in full before the reset is sent, since a reset may discard
    // whatever is still on its way.
    ASSERT_TRUE(WaitForUnread(client, static_cast<DWORD>(data.size())));
    const linger abortive{1, 0};
    ASSERT_EQ(setsockopt(peer, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abortive), sizeof abortive), 0);
    ASSERT_EQ(closesocket(peer), 0);
    Forget(peer);
    // The close notice has taken the reset's error from the socket by now.
    ASSERT_TRUE(PumpUntil([&] { return Count(client, FD_CLOSE) == 1; }));
    EXPECT_EQ(notices_.back().error, WSAECONNRESET);

    char peek = 0;
    // A peek must neither use up data nor bring the pending error forward, so it comes before the
    // real reading.
    ASSERT_EQ(recv(client, &peek, 1, MSG_PEEK), 1);
    std::string received;
    char block[700];
    int result = 0;
    // The loop ends on 0 or an error; the checks after it tell a clean end from the reset.
    while ((result = recv(client, block, sizeof block, 0)) > 0)
        received.append(block, static_cast<std::size_t>(result));
    EXPECT_EQ(received, data) << "the data that came before the reset";
    ASSERT_EQ(result, SOCKET_ERROR) << "a reset must not read as a clean end";
    EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
    EXPECT_EQ(recv(client, block, sizeof block, 0), 0) << "the error is reported once";
}

TEST_F(AsyncSelectTest, AcceptIsReArmedByAccept)
{
    const SOCKET listener = BoundSocket(AF_INET);
    ASSERT_EQ(WSAAsyncSelect(listener, window_, kNotifyMessage, FD_ACCEPT), 0);
    // The clients select no events, so the listener is the only source of notices. Both sockets
    // are tracked inside the helper, which is why the results can be dropped.
    StartConnect(AF_INET, PortOf(listener), 0);
    StartConnect(AF_INET, PortOf(listener), 0);
    ASSERT_TRUE(PumpUntil([&] { return Count(listener, FD_ACCEPT) == 1; }));
    PumpFor(50ms);
    // Two connections may be waiting, but the second is not announced until an accept re-arms the
    // notice.
    EXPECT_EQ(Count(listener, FD_ACCEPT), 1);

    ASSERT_NE(Track(accept(listener, nullptr, nullptr)), INVALID_SOCKET);
    ASSERT_TRUE(PumpUntil([&] { return Count(listener, FD_ACCEPT) == 2; })) << "a second connection waits";
    ASSERT_NE(Track(accept(listener, nullptr, nullptr)), INVALID_SOCKET);
    PumpFor(50ms);
    // The second accept emptied the queue, so re-arming brings nothing.
    EXPECT_EQ(Count(listener, FD_ACCEPT), 2);
}

TEST_F(AsyncSelectTest, SelectingPostsAtOnceWhatAlreadyHolds)
{
    SOCKET client;
    SOCKET peer;
    ConnectedPair(AF_INET, FD_CONNECT, client, peer);
    // The client is selected for FD_CONNECT alone at this point, so the data arrives without a
    // notice.
    SendAll(peer, "ready");
    ASSERT_TRUE(WaitForUnread(client, 5));
    notices_.clear();

    ASSERT_EQ(WSAAsyncSelect(client, window_, kNotifyMessage, FD_READ | FD_WRITE | FD_CLOSE), 0);
    std::vector<long> queued;
    MSG msg;
    // The queue is read directly, without pumping or waiting: the notices have to be there when
    // the select call returns. The peer is still open, so no close is among them.
    while (PeekMessage(&msg, window_, kNotifyMessage, kNotifyMessage, PM_REMOVE))
        queued.push_back(WSAGETSELECTEVENT(msg.lParam));
    EXPECT_EQ(queued, (std::vector<long>{FD_READ, FD_WRITE}));
}

TEST_F(AsyncSelectTest, ClosingRemovesQueuedNoticesAndHandlesAreNotReused)
{
    SOCKET client;
    SOCKET peer;
    ConnectedPair(AF_INET, FD_CONNECT, client, peer);
    SendAll(peer, "late");
    ASSERT_TRUE(WaitForUnread(client, 4));
    // Taken while the handle is still valid, to compare it with the descriptor of the next socket.
    const int descriptor = socket_table::DescriptorOf(client);
    ASSERT_EQ(WSAAsyncSelect(client, window_, kNotifyMessage, FD_READ), 0);
    // The message is only looked at and stays queued, so that the close has something to remove.
    ASSERT_TRUE(PeekMessage(nullptr, window_, kNotifyMessage, kNotifyMessage, PM_NOREMOVE)) << "a notice is queued";

    ASSERT_EQ(closesocket(client), 0);
    Forget(client);
    EXPECT_FALSE(PeekMessage(nullptr, window_, kNotifyMessage, kNotifyMessage, PM_NOREMOVE));

    // The next socket takes the freed descriptor number, but never the old handle.
    const SOCKET next = Track(socket(AF_INET, SOCK_STREAM, 0));
    // The system hands out the lowest free descriptor, so the number returns at once. The handle
    // must differ all the same; otherwise a stale handle would act on the new socket.
    EXPECT_EQ(socket_table::DescriptorOf(next), descriptor);
    EXPECT_NE(next, client);
    EXPECT_EQ(send(client, "x", 1, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
}

TEST_F(AsyncSelectTest, AsynchronousLookupPostsTheHostEntry)
{
    std::vector<char> buffer(MAXGETHOSTSTRUCT);
    // The reply is written into this buffer in the background, so it must stay alive until the
    // message has come.
    const LookupHandle handle =
        WSAAsyncGetHostByName(window_, kLookupMessage, "localhost", buffer.data(), static_cast<int>(buffer.size()));
    ASSERT_NE(handle, 0u);
    ASSERT_TRUE(PumpUntil([&] { return !lookups_.empty(); }));
    ASSERT_EQ(lookups_.size(), 1u);
    EXPECT_EQ(lookups_[0].handle, handle);
    ASSERT_EQ(lookups_[0].error, 0);
    const auto* entry = reinterpret_cast<const hostent*>(buffer.data());
    EXPECT_EQ(entry->h_addrtype, AF_INET);
    ASSERT_NE(entry->h_addr_list[0], nullptr);
    DWORD first = 0;
    // The address is copied out instead of read through a cast, as its place in the byte buffer
    // need not be aligned for a DWORD. Both sides of the comparison are in network order.
    std::memcpy(&first, entry->h_addr_list[0], sizeof first);
    EXPECT_EQ(first, htonl(0x7f000001));
}

TEST_F(AsyncSelectTest, CancelledLookupWritesAndPostsNothing)
{
    // A look-up may end before the cancel; the rule is that either the cancel fails
    // (and the result arrives) or nothing is ever written or posted.
    for (int attempt = 0; attempt < 20; ++attempt) {
        // The fill pattern makes a write to the buffer visible; the comparison after the cancel
        // covers every byte.
        std::vector<char> buffer(MAXGETHOSTSTRUCT, '\x5a');
        lookups_.clear();
        const LookupHandle handle =
            WSAAsyncGetHostByName(window_, kLookupMessage, "localhost", buffer.data(), static_cast<int>(buffer.size()));
        ASSERT_NE(handle, 0u);
        const bool cancelled = WSACancelAsyncRequest(handle) == 0;
        if (cancelled) {
            const std::vector<char> untouched(MAXGETHOSTSTRUCT, '\x5a');
            PumpFor(30ms);
            EXPECT_TRUE(lookups_.empty());
            EXPECT_EQ(buffer, untouched);
        } else {
            // The look-up had already ended, so it can't be cancelled any more and its message is
            // still to come. Waiting for it keeps it out of the next attempt's records.
            EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
            EXPECT_TRUE(PumpUntil([&] { return lookups_.size() == 1; }));
        }
    }
    EXPECT_EQ(WSACancelAsyncRequest(987654321), SOCKET_ERROR);
}

// The address look-up of every family: its list (in the program's family numbers, the
// caller's to free) or its error arrives with the message, and a cancelled one stores and
// posts nothing.
TEST_F(AsyncSelectTest, AsynchronousAddressLookupPostsItsListOrError)
{
    struct Case {
        const char* node;
        int family;
        int flags;
        int resolvedFamily; // 0: the look-up fails
    } cases[] = {
        {"localhost", AF_INET, 0, AF_INET},
        {"::1", AF_INET6, 0, AF_INET6},
        {"localhost", AF_INET6, AI_NUMERICHOST, 0}, // a name where only numbers may stand
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.node);
        lookups_.clear();
        addrinfo hints{};
        hints.ai_family = c.family;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = c.flags;
        // A deliberately unusable pointer, so the failing case can show that the look-up itself
        // set it to null.
        addrinfo* list = reinterpret_cast<addrinfo*>(&hints); // overwritten at the start
        const LookupHandle handle = WSAAsyncGetAddrInfo(window_, kLookupMessage, c.node, "21", &hints, &list);
        ASSERT_NE(handle, 0u);
        ASSERT_TRUE(PumpUntil([&] { return !lookups_.empty(); }));
        EXPECT_EQ(lookups_[0].handle, handle);
        if (c.resolvedFamily == 0) {
            EXPECT_NE(lookups_[0].error, 0);
            EXPECT_EQ(list, nullptr);
            continue;
        }
        ASSERT_EQ(lookups_[0].error, 0);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->ai_family, c.resolvedFamily);
        // Reading the port through the IPv4 structure works for IPv6 too, because the port sits at
        // the same offset in both.
        EXPECT_EQ(ntohs(reinterpret_cast<const sockaddr_in*>(list->ai_addr)->sin_port), 21);
        freeaddrinfo(list);
    }

    // Repeating lets the cancel meet the look-up at different stages. As the list starts as null,
    // anything stored after a successful cancel would be seen.
    for (int attempt = 0; attempt < 20; ++attempt) {
        lookups_.clear();
        addrinfo* list = nullptr;
        const LookupHandle handle = WSAAsyncGetAddrInfo(window_, kLookupMessage, "localhost", nullptr, nullptr, &list);
        ASSERT_NE(handle, 0u);
        if (WSACancelAsyncRequest(handle) == 0) {
            PumpFor(30ms);
            EXPECT_TRUE(lookups_.empty());
            EXPECT_EQ(list, nullptr);
        } else {
            EXPECT_TRUE(PumpUntil([&] { return lookups_.size() == 1; }));
            // The cancel came too late, so the result was delivered and its list belongs to the
            // caller.
            freeaddrinfo(list);
        }
    }
}

TEST_F(AsyncSelectTest, LookupResultsUseTheProgramsFamilyNumbers)
{
    addrinfo hints{};
    hints.ai_family = AF_INET6;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    ASSERT_EQ(getaddrinfo("::1", "21", &hints, &list), 0);
    ASSERT_NE(list, nullptr);
    // The plain number is used on purpose: comparing with AF_INET6 would pass whatever value the
    // constant had. Windows uses 23 where Linux uses 10, so results from the system need
    // translating, both in the list entry and in the address it points to.
    EXPECT_EQ(list->ai_family, 23);
    ASSERT_EQ(list->ai_addrlen, sizeof(sockaddr_in6));
    const auto* address = reinterpret_cast<const sockaddr_in6*>(list->ai_addr);
    EXPECT_EQ(address->sin6_family, 23);
    EXPECT_EQ(ntohs(address->sin6_port), 21);
    EXPECT_EQ(address->sin6_addr.s6_addr[15], 1);
    freeaddrinfo(list);

    hints.ai_family = AF_INET;
    hints.ai_flags = AI_CANONNAME;
    ASSERT_EQ(getaddrinfo("localhost", nullptr, &hints, &list), 0);
    // AF_INET is 2 on both systems, so this value must come through unchanged.
    EXPECT_EQ(list->ai_family, 2);
    ASSERT_NE(list->ai_canonname, nullptr);
    EXPECT_STREQ(list->ai_canonname, "localhost");
    freeaddrinfo(list);
}

} // namespace
