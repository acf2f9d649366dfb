#include "QueueTestSupport.h"

#include "PeerServer.h"

#include "queue/QueueListModel.h"

#include <QHeaderView>
#include <QItemSelectionModel>

namespace {

using queuetest::Download;
using queuetest::QueueFixture;
using queuetest::Server;

// The names of the queue's items in order, with a mark for the active ones.
std::vector<std::string> Order(const CTransferQueue& queue)
{
    std::vector<std::string> names;
    for (const CQueueItem& item : queue.Items())
        names.push_back((item.m_bActive ? "*" : "") + item.m_RemoteFile);
    return names;
}

class QueueOrderTest : public QueueFixture {};

TEST_F(QueueOrderTest, ItemsGoToTheEndOfTheirPriorityGroup)
{
    MakeQueue(2);
    EXPECT_TRUE(queue->IsQueueEmpty());
    EXPECT_EQ(list->RowCount(), 0);
    const CServerInfo server = Server("127.0.0.1", 1, "user", "pass");
    struct Case {
        const char* name;
        int priority;
    };
    // Stopped items alone leave the queue empty for processing; every later item goes
    // in front of them, the ones to run now in front of those that wait for the queue.
    const Case cases[] = {{"s1", QUEUEPRIO_STOPPED}, {"s2", QUEUEPRIO_STOPPED}, {"q1", QUEUEPRIO_QUEUED},
                          {"n1", QUEUEPRIO_NOW},     {"q2", QUEUEPRIO_QUEUED},  {"n2", QUEUEPRIO_NOW}};
    for (const Case& entry : cases) {
        queue->AddItem(Download(server, "/", entry.name, "/tmp/x", entry.priority));
        if (entry.priority == QUEUEPRIO_STOPPED) {
            EXPECT_TRUE(queue->IsQueueEmpty()) << entry.name;
        }
    }
    EXPECT_FALSE(queue->IsQueueEmpty());
    EXPECT_EQ(Order(*queue), (std::vector<std::string>{"n1", "n2", "q1", "q2", "s1", "s2"}));
    for (const CQueueItem& item : queue->Items())
        EXPECT_EQ(item.m_nUserData, item.m_nOpenMode) << "the open mode travels with the transfer";
}

// Hundreds of files queued in one turn, those to run now in turns with those that wait:
// each goes to the end of its group, and once the turn ends the view shows every row in
// the queue's order with the selection the items keep.
TEST_F(QueueOrderTest, ManyFilesQueuedInOneTurnShowInTheQueuesOrderWithTheSelectionKept)
{
    MakeQueue(1);
    list->resize(600, 300);
    list->show();
    const CServerInfo server = Server("127.0.0.1", 1, "user", "pass");
    queue->AddItem(Download(server, "/", "stopped", "/tmp/x", QUEUEPRIO_STOPPED));
    queue->AddItem(Download(server, "/", "waiting", "/tmp/x"));
    list->Select(0);
    std::vector<std::string> now;
    std::vector<std::string> waiting = {"waiting"};
    for (int batch = 0; batch < 2; ++batch) {
        for (int n = 0; n < 500; ++n) {
            const std::string name = "f" + std::to_string(batch) + "-" + std::to_string(n);
            (n % 2 ? waiting : now).push_back(name);
            queue->AddItem(Download(server, "/", name, "/tmp/x", n % 2 ? QUEUEPRIO_QUEUED : QUEUEPRIO_NOW));
        }
        std::vector<std::string> expected = now;
        expected.insert(expected.end(), waiting.begin(), waiting.end());
        expected.push_back("stopped");
        ASSERT_EQ(Order(*queue), expected);
        const int rows = static_cast<int>(expected.size());
        ASSERT_TRUE(guitest::WaitUntil([&] { return list->verticalHeader()->count() == rows; }));
        for (int row = 0; row < rows; ++row) {
            const QModelIndex index = list->model()->index(row, CQueueListModel::ColumnRemoteFile);
            ASSERT_EQ(list->model()->data(index).toString().toStdString(), "/" + expected[static_cast<size_t>(row)])
                << row;
        }
        const QModelIndexList selected = list->selectionModel()->selectedRows();
        ASSERT_EQ(selected.size(), 1);
        EXPECT_EQ(expected[static_cast<size_t>(selected.front().row())], "waiting");
    }
}

TEST_F(QueueOrderTest, ActiveItemsLeadAndTakeAProgressRowEach)
{
    // A port where nothing listens: the slots start connecting at once and fail later.
    const int port = testsupport::FreePort(testsupport::Loopback::V4);
    const CServerInfo server = Server("127.0.0.1", port, "user", "pass");
    MakeQueue(2);
    for (const char* name : {"a", "b", "c"})
        queue->AddItem(Download(server, "/", name, "/tmp/x"));
    queue->StartProcessing(QUEUEPROCESS_NOW);
    EXPECT_EQ(queue->ActiveCount(), 0) << "waiting-for-the-queue items do not run in the now mode";
    queue->StartProcessing(QUEUEPROCESS_ALL);
    ASSERT_EQ(queue->ActiveCount(), 2);
    EXPECT_EQ(Order(*queue), (std::vector<std::string>{"*a", "*b", "c"}));
    EXPECT_EQ(list->RowCount(), 5);
    // Item rows of the active items at 0 and 2, their progress rows at 1 and 3.
    const int expected[][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}};
    for (int row = 0; row < 5; ++row) {
        bool progress = false;
        EXPECT_EQ(list->ItemOfRow(row, progress), expected[row][0]) << row;
        EXPECT_EQ(progress, expected[row][1] != 0) << row;
    }
    EXPECT_EQ(list->model()->data(list->model()->index(1, 0)).toString().toStdString(), "Connecting to 127.0.0.1 ...");

    // A new item to run now goes behind the active ones, ahead of the waiting item.
    queue->AddItem(Download(server, "/", "now", "/tmp/x", QUEUEPRIO_NOW));
    EXPECT_EQ(Order(*queue), (std::vector<std::string>{"*a", "*b", "now", "c"}));
    queue->StopProcessing();
    ASSERT_TRUE(guitest::WaitUntil([&] { return queue->ActiveCount() == 0; }));
}

TEST_F(QueueOrderTest, ALowerSlotCountKeepsTheSlotsAndLimitsOnlyHowManyRun)
{
    const int port = testsupport::FreePort(testsupport::Loopback::V4);
    const CServerInfo server = Server("127.0.0.1", port, "user", "pass");
    MakeQueue(5);
    queue->SetApiCount(2);
    EXPECT_EQ(queue->SlotCount(), 5);
    for (const char* name : {"a", "b", "c", "d"})
        queue->AddItem(Download(server, "/", name, "/tmp/x"));
    queue->StartProcessing(QUEUEPROCESS_ALL);
    EXPECT_EQ(queue->ActiveCount(), 2);
    // Unconnected slots are taken from the highest number down, beyond the count.
    EXPECT_TRUE(queue->Slot(4).m_bBusy);
    EXPECT_TRUE(queue->Slot(3).m_bBusy);
    EXPECT_FALSE(queue->Slot(0).m_bBusy);
    queue->StopProcessing();
    ASSERT_TRUE(guitest::WaitUntil([&] { return queue->ActiveCount() == 0; }));
}

} // namespace
