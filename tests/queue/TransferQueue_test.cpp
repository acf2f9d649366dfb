// The queue's scheduling on its own: stand-in slots record what the queue asks of them,
// and the test plays their engines' replies. No widget and no engine is involved.
#include "QueueTestSupport.h"

#include "engine/EngineCommand.h"
#include "queue/TransferQueue.h"

namespace {

using queuetest::Download;
using queuetest::Server;

// A slot whose engine answers every step with `answer` and is connected where the test says.
class StandInSlot : public CQueueSlotEngine {
public:
    int Connect(const CServerInfo& server) override
    {
        calls.push_back("connect " + server.m_Host);
        return answer;
    }
    int FileTransfer(const CTransferFileInfo& transfer) override
    {
        calls.push_back("transfer " + transfer.m_RemoteFile);
        return answer;
    }
    int Disconnect() override
    {
        calls.push_back("disconnect");
        return answer;
    }
    int Cancel() override
    {
        calls.push_back("cancel");
        return REPLY_OK;
    }
    bool IsConnected() override { return connectedTo.has_value(); }
    bool IsBusy() override { return false; }
    bool GetCurrentServer(CServerInfo& server) override
    {
        // `server` is left untouched when there is no connection.
        if (!connectedTo)
            return false;
        server = *connectedTo;
        return true;
    }
    CMorovantaApi* Api() override { return nullptr; }

    // REPLY_PENDING leaves the step open until the test calls ProcessReply for this slot. With
    // REPLY_ERROR the step is refused in the call itself.
    int answer = REPLY_PENDING;
    // Set by the test alone: Connect and Disconnect only record the call. It must be brought up to
    // date before ProcessReply, because the queue chooses its next step within that call.
    std::optional<CServerInfo> connectedTo;
    std::vector<std::string> calls;
};

// Drives a queue whose slots are StandInSlot objects. No step completes by itself: the test sets
// `connectedTo` where the step would change it, then calls ProcessReply with the slot's number.
class TransferQueueTest : public testsupport::SettingsFixture {
protected:
    void SetUp() override
    {
        SettingsFixture::SetUp();
        pump = std::make_unique<platform::gui::CGuiMessagePump>();
        CSettingsStore::SetValue(OPTION_USEMULTIPLECONNECTIONS, 1);
        // With a count of 2, an item's first failure puts it back for another attempt and its
        // second one stops it.
        CSettingsStore::SetValue(OPTION_NUMRETRIES, 2);
    }
    void TearDown() override
    {
        queue.reset();
        pump.reset();
        SettingsFixture::TearDown();
    }
    void MakeQueue(int slotCount)
    {
        CSettingsStore::SetValue(OPTION_TRANSFERAPICOUNT, slotCount);
        // The queue calls this to make each slot. The plain pointer is noted before ownership
        // passes to the queue, so it is valid only as long as the queue lives. The tests rely on
        // standIns[n] being slot n.
        queue = std::make_unique<CTransferQueue>([this](int, platform::HWND, platform::UINT) {
            auto slot = std::make_unique<StandInSlot>();
            standIns.push_back(slot.get());
            return slot;
        });
        ASSERT_TRUE(queue->Create());
    }
    void Add(const CServerInfo& server, const std::string& name)
    {
        queue->AddItem(Download(server, "/", name, "/tmp/" + name, QUEUEPRIO_QUEUED, 100000));
    }

    // The two servers differ only in their host, which is enough for a slot connected to one not
    // to serve the other.
    const CServerInfo a = Server("a.example", 21, "u", "p");
    const CServerInfo b = Server("b.example", 21, "u", "p");
    std::unique_ptr<platform::gui::CGuiMessagePump> pump;
    std::unique_ptr<CTransferQueue> queue;
    std::vector<StandInSlot*> standIns; // the slots, owned by the queue
};

TEST_F(TransferQueueTest, ItemsWalkThroughConnectAndTransferOnFreeSlotsUntilTheQueueIsEmpty)
{
    // Three items for two slots: slot 1 takes "one", slot 0 takes "two", and "three" has to wait
    // for a slot to come free.
    MakeQueue(2);
    Add(a, "one");
    Add(a, "two");
    Add(a, "three");
    queue->StartProcessing(QUEUEPROCESS_ALL);
    // The highest-numbered free unconnected slot is taken first.
    EXPECT_EQ(standIns[1]->calls, std::vector<std::string>{"connect a.example"});
    EXPECT_EQ(standIns[0]->calls, std::vector<std::string>{"connect a.example"});
    EXPECT_EQ(queue->ActiveCount(), 2) << "as many items run as there are standIns";

    // The connection is in place before the success is reported. ProcessReply then goes straight
    // on from the connect to the transfer, without another StartProcessing.
    standIns[1]->connectedTo = a;
    queue->ProcessReply(REPLY_OK, 1);
    EXPECT_EQ(standIns[1]->calls.back(), "transfer one");
    queue->ProcessReply(REPLY_OK, 1);
    // The finished item left; the slot, connected to the server, takes the next at once.
    EXPECT_EQ(standIns[1]->calls.back(), "transfer three");
    // Left are "two", still connecting on slot 0, and "three", now on slot 1.
    ASSERT_EQ(queue->Items().size(), 2u);

    standIns[0]->connectedTo = a;
    // These three replies end the connect of "two", the transfer of "two" and the transfer of
    // "three", in that order.
    queue->ProcessReply(REPLY_OK, 0);
    queue->ProcessReply(REPLY_OK, 0);
    queue->ProcessReply(REPLY_OK, 1);
    EXPECT_TRUE(queue->Items().empty());
    EXPECT_EQ(queue->GetProcessingMode(), QUEUEPROCESS_NONE) << "an empty queue stops processing";
}

TEST_F(TransferQueueTest, ASlotConnectedToTheItemsServerIsPreferredAndOneConnectedElsewhereDisconnectsFirst)
{
    MakeQueue(2);
    // Slot 1 has the higher number, yet the item must go to slot 0: a connection to the right
    // server outweighs the number.
    standIns[0]->connectedTo = b;
    standIns[1]->connectedTo = a;
    Add(b, "for-b");
    queue->StartProcessing(QUEUEPROCESS_ALL);
    EXPECT_EQ(standIns[0]->calls, std::vector<std::string>{"transfer for-b"});
    EXPECT_TRUE(standIns[1]->calls.empty());

    // Ends the only transfer. The queue is empty and stops processing, so the next item needs a
    // StartProcessing of its own.
    queue->ProcessReply(REPLY_OK, 0);
    standIns[0]->connectedTo = b;
    // Now neither slot is connected to the new item's server, so the higher number decides again,
    // and slot 1 has to give up its connection first.
    standIns[1]->connectedTo = b;
    Add(a, "for-a");
    queue->StartProcessing(QUEUEPROCESS_ALL);
    ASSERT_EQ(standIns[1]->calls, std::vector<std::string>{"disconnect"});
    standIns[1]->connectedTo.reset();
    // A finished disconnect carries REPLY_DISCONNECTED beside REPLY_OK. The queue must take that
    // as success and go on to connect, not count it as a lost connection.
    queue->ProcessReply(REPLY_OK | REPLY_DISCONNECTED, 1);
    EXPECT_EQ(standIns[1]->calls.back(), "connect a.example");
}

TEST_F(TransferQueueTest, AFailedTransferIsRetriedUpToTheRetryCountThenStoppedAndARefusingSlotStopsItsItem)
{
    MakeQueue(1);
    // Already connected, so every reply in this test answers a transfer. The connection stays set
    // after the error, which is why the retry needs no new connect.
    standIns[0]->connectedTo = a;
    Add(a, "flaky");
    queue->StartProcessing(QUEUEPROCESS_ALL);
    queue->ProcessReply(REPLY_ERROR, 0);
    ASSERT_EQ(queue->Items().size(), 1u);
    EXPECT_EQ(queue->Items().front().m_nRetryCount, 1);
    EXPECT_EQ(standIns[0]->calls, (std::vector<std::string>{"transfer flaky", "transfer flaky"})) << "retried at once";
    queue->ProcessReply(REPLY_ERROR, 0);
    ASSERT_EQ(queue->Items().size(), 1u);
    EXPECT_EQ(queue->Items().front().m_nPriority, QUEUEPRIO_STOPPED) << "two failures with two retries allowed";
    EXPECT_EQ(queue->Items().front().m_Status, "Too many retries");
    // The stopped item remains in the list but is no work left to do, so processing ends.
    EXPECT_EQ(queue->GetProcessingMode(), QUEUEPROCESS_NONE);

    Add(a, "refused");
    // The refusal now comes as the return value of FileTransfer, inside StartProcessing. The item
    // is stopped there at its first refusal, without the retry that a failed transfer gets.
    standIns[0]->answer = REPLY_ERROR;
    queue->StartProcessing(QUEUEPROCESS_ALL);
    EXPECT_EQ(queue->ActiveCount(), 0);
    EXPECT_EQ(queue->Items().back().m_RemoteFile, "refused");
    EXPECT_EQ(queue->Items().back().m_nPriority, QUEUEPRIO_STOPPED) << "a step the engine refuses is critical";
}

} // namespace
