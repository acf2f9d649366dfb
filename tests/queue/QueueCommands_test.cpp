/*
 * Runs the transfer queue's list commands and checks what the queue and its list model show
 * afterwards. The order tests build the same six items on a queue without slots, select some
 * through the list, call one command and compare the result as one string. That string carries
 * order and state together, so an item that moved wrongly and one that changed group wrongly both
 * show up. The last test reads cells and rate texts from the model instead.
 */
#include "QueueTestSupport.h"

#include "queue/QueueListModel.h"

namespace {

using queuetest::Download;
using queuetest::QueueFixture;
using queuetest::Server;

// Writes the queue as remote names in order, with "!" behind a run-now item, "(p)" behind a paused
// one and "(f)" behind another stopped one. A queued item gets no mark, so a reset f1 reads "f1"
// and an unreset one "f1(f)".
std::string Order(const CTransferQueue& queue)
{
    std::string order;
    for (const CQueueItem& item : queue.Items()) {
        if (!order.empty())
            order += ' ';
        order += item.m_RemoteFile;
        if (item.m_nPriority == QUEUEPRIO_STOPPED)
            order += item.m_bPaused ? "(p)" : "(f)";
        else if (item.m_nPriority == QUEUEPRIO_NOW)
            order += "!";
    }
    return order;
}

// No slots: nothing ever starts, so each command's effect on the order stands alone.
class QueueCommandsTest : public QueueFixture {
protected:
    // Gives run-now items indices 0 and 1, queued items 2 to 4 and the failed item 5. The tests
    // select by these numbers, so a change here changes what they mean.
    void Fill()
    {
        const CServerInfo server = Server("127.0.0.1", 1, "u", "p");
        queue->AddItem(Download(server, "/", "n1", "/tmp/n1", QUEUEPRIO_NOW));
        queue->AddItem(Download(server, "/", "n2", "/tmp/n2", QUEUEPRIO_NOW));
        queue->AddItem(Download(server, "/", "q1", "/tmp/q1"));
        queue->AddItem(Download(server, "/", "q2", "/tmp/q2"));
        queue->AddItem(Download(server, "/", "q3", "/tmp/q3"));
        // Stopped without being paused is what Order shows as failed. The retry count and the text
        // are set so that a reset has something to clear.
        CQueueItem failed = Download(server, "/", "f1", "/tmp/f1", QUEUEPRIO_STOPPED);
        failed.m_nRetryCount = 5;
        failed.m_Status = "Transfer error";
        queue->AddItem(failed);
    }
};

TEST_F(QueueCommandsTest, EachCommandWorksOnTheSelectedItemsWithinTheirGroups)
{
    struct Case {
        const char* what;
        // Indices into the order that Fill makes, before the command has moved anything.
        std::vector<int> selected;
        void (CTransferQueue::*command)();
        const char* order;
    };
    // Items move inside their own group: with 4 and 1 selected, "top" puts q3 ahead of q1 and n2
    // ahead of n1, but q3 stays behind both run-now items.
    const Case cases[] = {
        {"up: the first queued item never passes a run-now item",
         {2},
         &CTransferQueue::OnMoveUp,
         "n1! n2! q1 q2 q3 f1(f)"},
        {"up", {3}, &CTransferQueue::OnMoveUp, "n1! n2! q2 q1 q3 f1(f)"},
        {"down: the last of a group stays", {1, 4}, &CTransferQueue::OnMoveDown, "n1! n2! q1 q2 q3 f1(f)"},
        {"down", {2}, &CTransferQueue::OnMoveDown, "n1! n2! q2 q1 q3 f1(f)"},
        {"top keeps queued items behind run-now items", {4, 1}, &CTransferQueue::OnMoveToTop, "n2! n1! q3 q1 q2 f1(f)"},
        {"bottom", {0, 2}, &CTransferQueue::OnMoveToBottom, "n2! n1! q2 q3 q1 f1(f)"},
        {"pause sends waiting items to the end", {2, 3}, &CTransferQueue::OnPause, "n1! n2! q3 f1(f) q1(p) q2(p)"},
        {"pause passes failed items by", {5}, &CTransferQueue::OnPause, "n1! n2! q1 q2 q3 f1(f)"},
        {"reset puts a failed item back as waiting", {5}, &CTransferQueue::OnResetStatus, "n1! n2! q1 q2 q3 f1"},
        {"reset leaves waiting items alone", {2}, &CTransferQueue::OnResetStatus, "n1! n2! q1 q2 q3 f1(f)"},
        {"abort drops waiting items", {0, 3}, &CTransferQueue::OnAbort, "n2! q1 q3 f1(f)"},
        {"remove", {1, 5}, &CTransferQueue::OnRemove, "n1! q1 q2 q3"},
    };
    for (const Case& entry : cases) {
        // The expected orders all start from the untouched six items, so no case may inherit the
        // order or selection of the one before.
        MakeQueue(0);
        Fill();
        for (const int index : entry.selected)
            list->Select(index);
        (queue.get()->*entry.command)();
        EXPECT_EQ(Order(*queue), entry.order) << entry.what;
    }
}

TEST_F(QueueCommandsTest, PausedItemsResumeAheadOfTheQueueWithTheirRetryCountAndResetClearsTheFailure)
{
    MakeQueue(0);
    Fill();
    list->Select(3);
    queue->OnPause();
    // The paused item goes to the very end, behind the failed one, which is why back() is q2
    // below.
    ASSERT_EQ(Order(*queue), "n1! n2! q1 q3 f1(f) q2(p)");
    EXPECT_EQ(queue->Items().back().m_Status, "Paused");
    queue->OnResume(); // q2 is still selected
    EXPECT_EQ(Order(*queue), "n1! n2! q2! q1 q3 f1(f)");
    EXPECT_EQ(queue->Items()[2].m_nRetryCount, -1) << "the retry count is kept";
    EXPECT_EQ(queue->Items()[2].m_Status, "");

    // With q2 gone from the end, f1 is last again, at index 5.
    list->Select(5);
    queue->OnResetStatus();
    // The reset item keeps its place and becomes a queued one; its retry count goes from 5 to 0.
    const CQueueItem& reset = queue->Items().back();
    EXPECT_EQ(reset.m_RemoteFile, "f1");
    EXPECT_EQ(reset.m_nPriority, QUEUEPRIO_QUEUED);
    EXPECT_EQ(reset.m_nRetryCount, 0);
    EXPECT_EQ(reset.m_Status, "");
}

TEST_F(QueueCommandsTest, RowsShowDirectionSizeAndHostAndRatesReadAsTheStatusBarDoes)
{
    MakeQueue(0);
    CQueueItem upload = Download(Server("10.0.0.1", 2121, "u", "p"), "/pub", "up.txt", "/tmp/up.txt");
    upload.m_bDownload = 0;
    queue->AddItem(upload);
    // Added second but run-now, so it takes row 0 and the upload moves to row 1.
    queue->AddItem(Download(Server("10.0.0.1", 21, "u", "p"), "/", "now.bin", "/tmp/now.bin", QUEUEPRIO_NOW, 10));
    const QAbstractItemModel* rows = list->model();
    auto text = [rows](int row, int column) { return rows->index(row, column).data().toString().toStdString(); };
    EXPECT_EQ(text(0, 2), "<<---");
    EXPECT_EQ(text(0, 1), "10");
    EXPECT_EQ(text(1, 2), "-->");
    EXPECT_EQ(text(1, 1), "???");
    EXPECT_EQ(text(1, 3), "/pub/up.txt");
    EXPECT_EQ(text(1, 4), "10.0.0.1:2121");

    // Both limits still belong to the smaller unit: 1048576 / 1024 gives "1024.0 K", and one byte
    // more changes to M.
    const std::pair<int, const char*> rates[] = {
        {0, "? "}, {1024, "1024 "}, {2048, "2.0 K"}, {1048576, "1024.0 K"}, {1048577, "1.0 M"}};
    for (const auto& [rate, shown] : rates)
        EXPECT_EQ(CQueueListModel::RateText(rate), shown) << rate;
}

} // namespace
