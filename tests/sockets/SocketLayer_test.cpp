/*
 * Drives a layer chain over real loopback connections and compares the shared log with the
 * expected order of calls and notices. Each test puts layers on an owner socket, usually before
 * Create, connects it to the server and pumps messages until a counted notice arrives. State
 * changes are checked through the layer events the owner collects. PumpUntil waits for something
 * that must happen, while PumpFor gives unwanted extra events time to show up.
 */
#include "SocketFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>

using namespace platform;
using namespace std::chrono_literals;
using testsupport::PumpFor;
using testsupport::PumpUntil;

namespace {

// Has no FD_ACCEPT, since the owner is the connecting side in the tests that use it.
constexpr long kOwnerEvents = FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE;

// The log without the server's own entries.
Log ChainEntries(const Log& log)
{
    Log entries;
    for (const std::string& line : log) {
        // The server's lines can fall at varying places between those of the chain, so a fixed
        // order can only be expected without them.
        if (line.rfind("peer:", 0) != 0 && line.rfind("listener:", 0) != 0)
            entries.push_back(line);
    }
    return entries;
}

// The states a layer reported, in order.
std::vector<int> StatesOf(const CRecordingSocket& owner, const CSocketLayer* layer)
{
    std::vector<int> states;
    for (const auto& event : owner.layerEvents) {
        // In a state event the code is the new state and the value the previous one; only the new
        // one is collected.
        if (event.layer == layer && event.kind == LAYEREVT_STATE_CHANGED)
            states.push_back(event.code);
    }
    return states;
}

// Binds a port but never listens on it, so a connect there is refused. The holder must stay open
// meanwhile, or another socket could take the port. Returns 0 if the bind fails.
unsigned RefusingPort(CAsyncSocketEx& holder)
{
    if (!holder.Create(0, SOCK_STREAM, 0, "127.0.0.1", AF_INET))
        return 0;
    std::string address;
    unsigned port = 0;
    holder.GetSockName(address, port);
    return port;
}

// Members are destroyed in reverse order: the owner, the layers, the server, and last the log they
// all refer to. Keep the log first and the owner behind the layers.
class SocketLayerTest : public testing::Test {
protected:
    Log log;
    LoopbackServer server{log, AF_INET};
    // The layers outlive the socket that carries them.
    CRecordingLayer first{log, "A"};
    CRecordingLayer last{log, "B"};
    CRecordingSocket owner{log, "owner"};
};

TEST_F(SocketLayerTest, PassThroughLayersSeeEveryCallAndEventInOrder)
{
    // The layer added first sits next to the owner and the second one next to the network, which
    // fixes the A and B order in the expected log.
    ASSERT_TRUE(owner.AddLayer(&first));
    ASSERT_TRUE(owner.AddLayer(&last));
    // ReceiveAll reads until a call yields nothing, so "pong" costs two Receive calls: one
    // returning 4 and one ending the loop. That is why the expected log has the A and B Receive
    // pair twice.
    owner.onNotice = [&](const std::string& what, int) {
        if (what == "OnReceive")
            ReceiveAll(owner);
    };
    ASSERT_TRUE(owner.Create(0, SOCK_STREAM, kOwnerEvents, "", AF_INET));
    // The socket does not block, so false with WSAEWOULDBLOCK means the attempt is under way;
    // OnConnect brings the outcome.
    EXPECT_FALSE(owner.Connect("127.0.0.1", server.port));
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    // Both notices are awaited because the owner gets OnSend before OnConnect in a chain of two
    // layers.
    ASSERT_TRUE(PumpUntil([&] { return owner.Count("OnConnect") == 1 && owner.Count("OnSend") == 1; }));
    EXPECT_EQ(owner.GetState(), SOCKSTATE_CONNECTED);
    ASSERT_EQ(owner.Send("ping", 4), 4);
    // The peer exists only after the listener's OnAccept was pumped, and Peer() throws on an empty
    // list, hence the check in front.
    ASSERT_TRUE(PumpUntil([&] { return !server.peers.empty() && ReceiveAll(server.Peer()) == "ping"; }));

    ASSERT_EQ(server.Peer().Send("pong", 4), 4);
    ASSERT_TRUE(PumpUntil([&] { return owner.Count("OnReceive") == 1; }));
    std::string address;
    unsigned port = 0;
    ASSERT_TRUE(owner.GetPeerName(address, port));
    EXPECT_EQ(address, "127.0.0.1");
    EXPECT_EQ(port, server.port);
    EXPECT_TRUE(owner.ShutDown(SD_BOTH));
    server.Peer().Close();
    ASSERT_TRUE(PumpUntil([&] { return owner.Count("OnClose") == 1; }));
    // Taken before the owner closes, so the lists end with what the peer's close caused.
    const std::vector<int> statesOfFirst = StatesOf(owner, &first);
    const std::vector<int> statesOfLast = StatesOf(owner, &last);
    owner.Close();

    // Calls go down from the first layer; events come up from the last one. The
    // connect notice climbs by posting (each level connects through its own dispatch),
    // the others by direct calls.
    EXPECT_EQ(ChainEntries(log), (Log{
                                     "A:Create(0)",
                                     "B:Create(0)",
                                     "A:ConnectHost(0)",
                                     "B:ConnectHost(0)",
                                     "B:OnConnect(0)",
                                     "B:OnSend(0)",
                                     "A:OnSend(0)",
                                     "owner:OnSend(0)",
                                     "A:OnConnect(0)",
                                     "owner:OnConnect(0)",
                                     "A:Send(0)",
                                     "B:Send(0)",
                                     "B:OnReceive(0)",
                                     "A:OnReceive(0)",
                                     "owner:OnReceive(0)",
                                     "A:Receive(0)",
                                     "B:Receive(0)",
                                     "A:Receive(0)",
                                     "B:Receive(0)",
                                     "A:GetPeerNameText(0)",
                                     "B:GetPeerNameText(0)",
                                     "B:GetPeerNameAddress(0)",
                                     "A:ShutDown(1)",
                                     "B:OnClose(0)",
                                     "A:OnClose(0)",
                                     "owner:OnClose(0)",
                                     "A:Close(0)",
                                     "B:Close(0)",
                                 }));
    // The close reaches the first layer by a direct call, which leaves its state alone.
    EXPECT_EQ(statesOfFirst, (std::vector<int>{SOCKSTATE_UNCONNECTED, SOCKSTATE_CONNECTING, SOCKSTATE_CONNECTED}));
    // The last layer handles the socket's own close event, so its list goes one state further than
    // that of the first.
    EXPECT_EQ(statesOfLast,
              (std::vector<int>{SOCKSTATE_UNCONNECTED, SOCKSTATE_CONNECTING, SOCKSTATE_CONNECTED, SOCKSTATE_CLOSED}));
}

TEST_F(SocketLayerTest, LayerEventsArriveInOneBatchInOrderAndTextsAreFreedOnce)
{
    ASSERT_TRUE(owner.AddLayer(&first));
    ASSERT_TRUE(owner.AddLayer(&last));
    ASSERT_TRUE(owner.Create(0, SOCK_STREAM, kOwnerEvents, "", AF_INET));
    // Create reports state changes of its own. They are let through and cleared first, so the
    // later checks see only the raised events; the batch count goes on from 1.
    ASSERT_TRUE(PumpUntil([&] { return owner.layerBatches == 1; }));
    owner.layerEvents.clear();
    owner.keepTexts = true;

    // An arbitrary marker value: if raising an event touched the last error, the check below would
    // see another one.
    WSASetLastError(WSAECONNABORTED);
    first.RaiseLayerEvent(LAYEREVT_LAYER_SPECIFIC, 7, 70, CLayerEvent::CopyText("first text"));
    // Raised without a text, so it is recorded as an empty string and adds nothing to keptTexts:
    // three events, two kept texts.
    last.RaiseLayerEvent(LAYEREVT_LAYER_SPECIFIC, 8, 80);
    last.RaiseLayerEvent(LAYEREVT_LAYER_SPECIFIC, 9, 90, CLayerEvent::CopyText("last text"));
    EXPECT_EQ(WSAGetLastError(), WSAECONNABORTED) << "raising keeps the last error";
    EXPECT_TRUE(owner.layerEvents.empty()) << "delivered later, never inside the raising call";

    ASSERT_TRUE(PumpUntil([&] { return owner.layerBatches == 2; }));
    ASSERT_EQ(owner.layerEvents.size(), 3u);
    EXPECT_EQ(owner.layerEvents[0].layer, &first);
    EXPECT_EQ(owner.layerEvents[0].code, 7);
    EXPECT_EQ(owner.layerEvents[0].value, 70);
    EXPECT_EQ(owner.layerEvents[0].text, "first text");
    // Order follows the raising, not the position of the layers in the chain.
    EXPECT_EQ(owner.layerEvents[1].code, 8);
    EXPECT_EQ(owner.layerEvents[2].layer, &last);
    EXPECT_EQ(owner.layerEvents[2].text, "last text");
    EXPECT_EQ(owner.keptTexts.size(), 2u);

    // A receiver that takes nothing leaves the texts to the base, which frees them.
    owner.keepTexts = false;
    // The count of kept texts stays at 2, showing that this one remained with its event when the
    // base was called.
    first.RaiseLayerEvent(LAYEREVT_LAYER_SPECIFIC, 10, 0, CLayerEvent::CopyText("freed by the base"));
    ASSERT_TRUE(PumpUntil([&] { return owner.layerBatches == 3; }));
    EXPECT_EQ(owner.keptTexts.size(), 2u);
}

TEST_F(SocketLayerTest, EventsHeldDuringTheConnectReplayInOrderAndSelfPostsMerge)
{
    ASSERT_TRUE(owner.AddLayer(&first));
    // Posted as write, forced read, read, which is the reverse of the order expected on replay. A
    // plain first-in, first-out queue would fail the comparison below.
    first.onConnectCall = [&] {
        first.PostSocketEvent(FD_WRITE, 0, false);
        first.PostSocketEvent(SOCKEVT_FORCED_READ, 0, false);
        first.PostSocketEvent(FD_READ, 0, false);
    };
    ASSERT_TRUE(owner.Create(0, SOCK_STREAM, kOwnerEvents, "", AF_INET));
    EXPECT_FALSE(owner.Connect("127.0.0.1", server.port));
    // The layer logs the call before its base refuses it, so "A:Send(0)" appears among the
    // expected entries although nothing was sent.
    EXPECT_EQ(owner.Send("early", 5), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTCONN) << "no sending while the layer connects";
    ASSERT_TRUE(PumpUntil([&] { return owner.Count("OnConnect") == 1; }));
    // The held events follow OnConnect, so pumping has to go on after that notice.
    PumpFor(30ms);
    const Log entries = EntriesOf(log, "A");
    ASSERT_GE(entries.size(), 7u);
    // Just the first seven entries are fixed; whatever the live connection adds after them is not
    // compared.
    EXPECT_EQ(Log(entries.begin(), entries.begin() + 7),
              (Log{"A:Create(0)", "A:ConnectHost(0)", "A:Send(0)", "A:OnConnect(0)", "A:OnReceive(0)", "A:OnReceive(0)",
                   "A:OnSend(0)"}))
        << "held read, then held forced read, then held write";

    // Two posts to itself before the first is dispatched give one dispatch.
    const int receivesBefore = owner.Count("OnReceive");
    // The second post also returns true: merging counts as success, and the caller can't tell that
    // no extra dispatch will follow.
    EXPECT_TRUE(first.PostSocketEvent(FD_READ, 0, false));
    EXPECT_TRUE(first.PostSocketEvent(FD_READ, 0, false));
    PumpFor(30ms);
    EXPECT_EQ(owner.Count("OnReceive"), receivesBefore + 1);
}

TEST_F(SocketLayerTest, FirstErrorIsCriticalAndHeldEventsAreDropped)
{
    // Lives until the end of the test to keep the refusing port bound.
    CAsyncSocketEx holder;
    const unsigned port = RefusingPort(holder);
    ASSERT_TRUE(owner.AddLayer(&first));
    // Queued while connecting; had the connect succeeded, this would be replayed as OnReceive.
    first.onConnectCall = [&] { first.PostSocketEvent(FD_READ, 0, false); };
    ASSERT_TRUE(owner.Create(0, SOCK_STREAM, kOwnerEvents, "", AF_INET));
    EXPECT_FALSE(owner.Connect("127.0.0.1", port));
    ASSERT_TRUE(PumpUntil([&] { return owner.Count("OnConnect") == 1; }));
    PumpFor(30ms);
    // 10061 is WSAECONNREFUSED. No OnReceive follows it, so the held read was discarded.
    EXPECT_EQ(EntriesOf(log, "A"), (Log{"A:Create(0)", "A:ConnectHost(0)", "A:OnConnect(10061)"}));
    EXPECT_EQ(EntriesOf(log, "owner"), (Log{"owner:OnConnect(10061)"}));
    EXPECT_EQ(first.GetState(), SOCKSTATE_ABORTED);

    // The layer answers with the error that ended the connect, not with the WSAENOTCONN given
    // while connecting.
    EXPECT_EQ(owner.Send("x", 1), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
    first.PostSocketEvent(FD_CLOSE, 0, false);
    PumpFor(30ms);
    const Log entries = EntriesOf(log, "A");
    // Counts one entry instead of comparing the whole list, because the failed Send above has
    // added a line of its own.
    EXPECT_EQ(std::count(entries.begin(), entries.end(), "A:OnClose(0)"), 0) << "later events are ignored";
}

TEST_F(SocketLayerTest, LayerAddedToAConnectedSocketTakesItsStateAndFamily)
{
    ASSERT_TRUE(owner.Create(0, SOCK_STREAM, kOwnerEvents, "", AF_INET));
    owner.Connect("127.0.0.1", server.port);
    ASSERT_TRUE(PumpUntil([&] { return owner.Count("OnSend") == 1 && !server.peers.empty(); }));
    // No layer was present during Create and Connect, so the single event checked below stems from
    // adding this one.
    ASSERT_TRUE(owner.AddLayer(&first));
    ASSERT_TRUE(PumpUntil([&] { return owner.layerBatches == 1; }));
    ASSERT_EQ(owner.layerEvents.size(), 1u);
    EXPECT_EQ(owner.layerEvents[0].code, SOCKSTATE_CONNECTED);
    // The layer goes from no state straight to connected, without passing through the connecting
    // state.
    EXPECT_EQ(owner.layerEvents[0].value, SOCKSTATE_NONE);

    std::string address;
    unsigned port = 0;
    EXPECT_TRUE(owner.GetPeerName(address, port));
    EXPECT_EQ(address, "127.0.0.1");
    ASSERT_EQ(server.Peer().Send("data", 4), 4);
    ASSERT_TRUE(PumpUntil([&] { return owner.Count("OnReceive") == 1; }));
    // Must come before ReceiveAll, which would put Receive lines at the end of the log.
    EXPECT_EQ(EntriesOf(log, "A").back(), "A:OnReceive(0)");
    EXPECT_EQ(ReceiveAll(owner), "data");
}

TEST_F(SocketLayerTest, ListensAndAcceptsThroughTheChain)
{
    CRecordingSocket accepted(log, "accepted");
    // The accepted socket has no layer of its own. It asks for FD_READ alone, so its OnReceive can
    // be awaited further down.
    owner.onNotice = [&](const std::string& what, int) {
        if (what == "OnAccept" && owner.Accept(accepted))
            accepted.AsyncSelect(FD_READ);
    };
    ASSERT_TRUE(owner.AddLayer(&first));
    ASSERT_TRUE(owner.Create(0, SOCK_STREAM, FD_ACCEPT, "127.0.0.1", AF_INET));
    ASSERT_TRUE(owner.Listen());
    EXPECT_EQ(first.GetState(), SOCKSTATE_LISTENING);
    std::string address;
    unsigned port = 0;
    ASSERT_TRUE(owner.GetSockName(address, port));

    CRecordingSocket client(log, "client");
    ASSERT_TRUE(client.Create(0, SOCK_STREAM, FD_CONNECT | FD_WRITE));
    client.Connect("127.0.0.1", port);
    // Waits for both ends: the accepted socket must be connected, and the client's OnSend says it
    // may write.
    ASSERT_TRUE(PumpUntil([&] { return accepted.GetState() == SOCKSTATE_CONNECTED && client.Count("OnSend") == 1; }));
    EXPECT_EQ(EntriesOf(log, "A"), (Log{"A:Create(0)", "A:Listen(0)", "A:OnAccept(0)", "A:Accept(0)"}));
    ASSERT_EQ(client.Send("in", 2), 2);
    ASSERT_TRUE(PumpUntil([&] { return accepted.Count("OnReceive") == 1; }));
    EXPECT_EQ(ReceiveAll(accepted), "in");
}

TEST_F(SocketLayerTest, CloseDropsOnlyItsOwnPostedEvents)
{
    CRecordingLayer otherLayer(log, "C");
    CRecordingSocket other(log, "other");
    // Two separate chains to the same server, so that events of both are pending at once when one
    // owner closes.
    for (auto [socket, layer] : {std::pair{&owner, &first}, std::pair{&other, &otherLayer}}) {
        ASSERT_TRUE(socket->AddLayer(layer));
        ASSERT_TRUE(socket->Create(0, SOCK_STREAM, kOwnerEvents, "", AF_INET));
        socket->Connect("127.0.0.1", server.port);
    }
    ASSERT_TRUE(PumpUntil([&] { return owner.Count("OnConnect") == 1 && other.Count("OnConnect") == 1; }));
    const std::size_t before = EntriesOf(log, "C").size();

    // The posts alternate between the layers, so dropping them by position instead of by layer
    // would lose or keep the wrong ones.
    first.PostSocketEvent(FD_READ, 0, false);
    otherLayer.PostSocketEvent(FD_READ, 0, false);
    first.PostSocketEvent(FD_WRITE, 0, false);
    otherLayer.PostSocketEvent(FD_WRITE, 0, false);
    // Counted before the close: the one line added afterwards is "A:Close(0)", with neither the
    // posted read nor the write.
    const std::size_t ownerEntries = EntriesOf(log, "A").size();
    owner.Close();
    PumpFor(30ms);
    const Log otherEntries = EntriesOf(log, "C");
    // Exactly the read and the write posted to the other layer arrive, still in their order.
    ASSERT_EQ(otherEntries.size(), before + 2);
    EXPECT_EQ(otherEntries[before], "C:OnReceive(0)");
    EXPECT_EQ(otherEntries[before + 1], "C:OnSend(0)");
    EXPECT_EQ(EntriesOf(log, "A").size(), ownerEntries + 1) << "only the layer's own close";
    other.Close();
}

// The name is looked up on a worker thread: the connect returns before any address is
// known (without a family the owner has no handle yet) and goes on when the answer comes.
TEST_F(SocketLayerTest, ConnectsByNameThroughTheChain)
{
    for (const int family : {0, AF_INET}) {
        // A fresh log for each round, so that the OnConnect count starts from zero again.
        Log caseLog;
        LoopbackServer caseServer(caseLog, AF_INET);
        CRecordingLayer layer(caseLog, "A"); // outlives its owner
        CRecordingSocket caseOwner(caseLog, "owner");
        ASSERT_TRUE(caseOwner.AddLayer(&layer));
        ASSERT_TRUE(caseOwner.Create(0, SOCK_STREAM, kOwnerEvents, "", family));
        EXPECT_FALSE(caseOwner.Connect("localhost", caseServer.port));
        EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
        // Only the round without a family can expect no handle; with AF_INET given, nothing is
        // claimed about it.
        if (family == 0) {
            EXPECT_EQ(caseOwner.GetSocketHandle(), INVALID_SOCKET);
        }
        ASSERT_TRUE(PumpUntil([&] { return caseOwner.Count("OnConnect") == 1; })) << "family " << family;
        const Log entries = EntriesOf(caseLog, "owner");
        // The wait above would also end on a failed connect, so error 0 is checked on its own. It
        // is searched for anywhere, as OnSend may come before or after it.
        EXPECT_NE(std::find(entries.begin(), entries.end(), "owner:OnConnect(0)"), entries.end())
            << "family " << family;
        // The server listens on the IPv4 loopback alone, so even the round that began with family
        // 0 must end on AF_INET.
        EXPECT_EQ(caseOwner.GetFamily(), AF_INET);
        caseOwner.Close();
    }
}

TEST_F(SocketLayerTest, PeerCloseWithUnreadDataReachesTheOwnerAfterTheData)
{
    ASSERT_TRUE(owner.AddLayer(&first));
    std::string received;
    owner.onNotice = [&](const std::string& what, int) {
        if (what != "OnReceive")
            return;
        // Smaller than the data on purpose of the check: 100 bytes at 10 a read need at least ten
        // OnReceive notices, and the close has to wait behind them all.
        char buffer[10];
        const int count = owner.Receive(buffer, sizeof buffer);
        if (count > 0)
            received.append(buffer, static_cast<std::size_t>(count));
    };
    ASSERT_TRUE(owner.Create(0, SOCK_STREAM, kOwnerEvents, "", AF_INET));
    owner.Connect("127.0.0.1", server.port);
    ASSERT_TRUE(PumpUntil([&] { return owner.Count("OnSend") == 1 && !server.peers.empty(); }));
    const std::string data(100, 'u');
    ASSERT_EQ(server.Peer().Send(data.data(), 100), 100);
    // Closes right after sending, so the close can reach the owner while most of the data is still
    // unread.
    server.Peer().Close();

    ASSERT_TRUE(PumpUntil([&] { return owner.Count("OnClose") == 1; }));
    // Leaves time for a second OnClose or a late OnReceive, which the checks below would catch.
    PumpFor(50ms);
    EXPECT_EQ(received, data);
    EXPECT_EQ(EntriesOf(log, "owner").back(), "owner:OnClose(0)");
    EXPECT_EQ(owner.Count("OnClose"), 1);
    EXPECT_EQ(first.GetState(), SOCKSTATE_CLOSED);
}

TEST_F(SocketLayerTest, DeferredCloseOfTheOldConnectionNeverReachesTheNext)
{
    ASSERT_TRUE(owner.AddLayer(&first));
    LoopbackServer second(log, AF_INET);
    // A local, destroyed before the fixture's owner; the owner is therefore closed at the end of
    // the test while this layer still exists.
    CRecordingLayer secondLayer(log, "A2");
    bool reconnected = false;
    owner.onNotice = [&](const std::string& what, int) {
        // The second read notice is the one the deferred close sends; reconnect there,
        // leaving the old data unread.
        if (what != "OnReceive" || reconnected || owner.Count("OnReceive") < 2)
            return;
        // Set before the calls below, so that later read notices leave the new connection alone.
        reconnected = true;
        // All of this runs inside a notice of the old connection. The new layer has to be in place
        // before Create, so that it sees the connection from the start.
        owner.Close();
        owner.AddLayer(&secondLayer);
        owner.Create(0, SOCK_STREAM, kOwnerEvents, "", AF_INET);
        owner.Connect("127.0.0.1", second.port);
    };
    ASSERT_TRUE(owner.Create(0, SOCK_STREAM, kOwnerEvents, "", AF_INET));
    owner.Connect("127.0.0.1", server.port);
    ASSERT_TRUE(PumpUntil([&] { return owner.Count("OnSend") == 1 && !server.peers.empty(); }));
    ASSERT_EQ(server.Peer().Send("unread", 6), 6);
    server.Peer().Close();

    // The count covers the whole log: one OnConnect from each connection makes 2.
    ASSERT_TRUE(PumpUntil([&] { return reconnected && owner.Count("OnConnect") == 2; }));
    // Gives a leftover close time to arrive; it would show as an OnClose or as a state other than
    // connected.
    PumpFor(100ms);
    EXPECT_EQ(owner.Count("OnClose"), 0) << "the close belonged to the old connection";
    EXPECT_EQ(owner.GetState(), SOCKSTATE_CONNECTED);
    owner.Close();
}

} // namespace
