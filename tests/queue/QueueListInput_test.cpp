/*
 * Drives the queue's list control as a user does, by clicks, keys and right clicks, and compares
 * what the view and its context menu show with the state of the queue behind it. The tests get
 * queue and list from the fixture through MakeQueue, which has to come before either is used, and
 * several then call Fill for a queue with known item numbers. Small helpers turn a menu or a queue
 * into sets, strings and vectors that compare in one line. One test runs a real download against a
 * local FTP server and reads pixels of the drawn list.
 */
#include "QueueTestSupport.h"

#include "TempFolder.h"
#include "VsftpdServer.h"

#include "queue/QueueItemDelegate.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include <set>

namespace {

using queuetest::Content;
using queuetest::Download;
using queuetest::QueueFixture;
using queuetest::Server;

// The command id travels as the dynamic property "commandId" of the action. The result is a set,
// so the order of the entries plays no part in the comparison; the order is checked by the test
// that compares the texts.
std::set<int> EnabledEntries(QMenu& menu)
{
    std::set<int> enabled;
    for (QAction* action : menu.actions())
        if (!action->isSeparator() && action->isEnabled())
            enabled.insert(action->property("commandId").toInt());
    return enabled;
}

// An action without the property reads as 0, so a separator would match the id 0; ask for real
// command ids. The callers trigger the result at once, so an id that is not in the menu gives a
// null pointer they do not check for.
QAction* Entry(QMenu& menu, int commandId)
{
    for (QAction* action : menu.actions())
        if (action->property("commandId").toInt() == commandId)
            return action;
    return nullptr;
}

// Joins the remote names in queue order with one blank between them, for example "n0 n1 q0", so a
// test can check contents and order with one string.
std::string Names(const CTransferQueue& queue)
{
    std::string names;
    for (const CQueueItem& item : queue.Items())
        names += (names.empty() ? "" : " ") + item.m_RemoteFile;
    return names;
}

// Reads the selection flag kept in the queue's items, not the view's selection model. The numbers
// are item numbers; they equal view rows only while no item is running, because a running item
// takes a second row for its progress.
std::vector<int> SelectedItems(const CTransferQueue& queue)
{
    std::vector<int> selected;
    for (size_t n = 0; n < queue.Items().size(); ++n)
        if (queue.Items()[n].m_nListState & QUEUE_LISTSTATE_SELECTED)
            selected.push_back(static_cast<int>(n));
    return selected;
}

// Opens the context menu as a right click does and hands the shown popup to `inspect`
// while it is open; the popup is closed afterwards unless `inspect` chose an entry.
void WithShownContextMenu(CQueueListCtrl& list, int row, const std::function<void(QMenu&)>& inspect)
{
    // Set inside the timer callback and read after the event was sent: without it, a menu that did
    // not open would skip the checks in `inspect` unnoticed.
    bool seen = false;
    // Queued before the event is sent, because the send returns only after the menu has closed.
    // The callback then runs from the event loop that serves the open popup. An ASSERT in it
    // leaves only the callback, so `seen` stays false when there is no popup.
    QTimer::singleShot(0, &list, [&] {
        auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(popup, nullptr);
        seen = true;
        inspect(*popup);
        if (popup->isVisible())
            popup->close();
    });
    // The event carries the position twice: in viewport coordinates, which pick the row, and on
    // the screen, which says where a popup may open.
    const QPoint at = list.visualRect(list.model()->index(row, 0)).center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, list.viewport()->mapToGlobal(at));
    QApplication::sendEvent(list.viewport(), &event);
    EXPECT_TRUE(seen) << "the menu was shown";
}

// Adds a queue with a fixed layout to the shared fixture; the item numbers 0 to 5 used in the
// tests refer to the order that Fill checks at its end.
class QueueListInputTest : public QueueFixture {
protected:
    // Two run-now items, two queued ones, a failed one and a paused one.
    void Fill()
    {
        const CServerInfo server = Server("127.0.0.1", 1, "u", "p");
        queue->AddItem(Download(server, "/", "n0", "/tmp/n0", QUEUEPRIO_NOW, 100));
        queue->AddItem(Download(server, "/", "n1", "/tmp/n1", QUEUEPRIO_NOW, 100));
        queue->AddItem(Download(server, "/", "q0", "/tmp/q0", QUEUEPRIO_QUEUED, 100));
        queue->AddItem(Download(server, "/", "q1", "/tmp/q1", QUEUEPRIO_QUEUED, 100));
        queue->AddItem(Download(server, "/", "p", "/tmp/p", QUEUEPRIO_QUEUED, 100));
        queue->AddItem(Download(server, "/", "f", "/tmp/f", QUEUEPRIO_STOPPED, 100));
        // At this point the order is n0 n1 q0 q1 p f, so number 4 is p. Pausing puts p behind the
        // stopped f, which makes it number 5, and the next Select clears the selection there, so
        // that the tests start with nothing selected.
        list->Select(4);
        queue->OnPause();
        list->Select(5, false);
        ASSERT_EQ(Names(*queue), "n0 n1 q0 q1 f p");
    }
};

TEST_F(QueueListInputTest, TheContextMenuOffersWhatFitsEverySelectedItem)
{
    using Ids = std::set<int>;
    const int process = ID_QUEUECONTEXT_PROCESSQUEUE, remove = ID_QUEUECONTEXT_REMOVE,
              reset = ID_QUEUECONTEXT_RESETSTATUS, pause = ID_QUEUECONTEXT_PAUSE, resume = ID_QUEUECONTEXT_RESUME,
              abort = ID_QUEUECONTEXT_ABORT, up = ID_QUEUECONTEXT_MOVEUP, down = ID_QUEUECONTEXT_MOVEDOWN,
              top = ID_QUEUECONTEXT_MOVETOTOP, bottom = ID_QUEUECONTEXT_MOVETOBOTTOM;
    struct Case {
        const char* what;
        std::vector<int> selected;
        Ids enabled;
    };
    // Up and down end at the border of a priority group. Item 1 (n1) may go up but not down and
    // item 2 (q0) down but not up, so selecting both leaves neither, while top and bottom fit both
    // and stay.
    const Case cases[] = {
        {"nothing selected", {}, {}},
        {"the first waiting item", {0}, {process, remove, pause, abort, down, top, bottom}},
        {"the last run-now item", {1}, {process, remove, pause, abort, up, top, bottom}},
        {"the first queued item", {2}, {process, remove, pause, abort, down, top, bottom}},
        {"the last waiting item", {3}, {process, remove, pause, abort, up, top, bottom}},
        {"a failed item", {4}, {process, remove, reset, abort}},
        {"a paused item", {5}, {process, remove, resume, abort}},
        {"every rule of every selected item counts", {1, 2}, {process, remove, pause, abort, top, bottom}},
    };
    MakeQueue(0);
    Fill();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The selection lives in the queue's items and outlasts a case, so it is cleared before
        // the next one is set.
        for (size_t n = 0; n < queue->Items().size(); ++n)
            list->Select(static_cast<int>(n), false);
        for (const int index : c.selected)
            list->Select(index);
        // Builds the menu without showing it, so this table needs no event loop; the right click
        // itself is tested elsewhere.
        const std::unique_ptr<QMenu> menu = list->CreateContextMenu();
        EXPECT_EQ(EnabledEntries(*menu), c.enabled);
    }

    // Only failed items left: nothing to process.
    MakeQueue(0);
    // The failed item in Fill's queue had the process entry enabled, because other items were
    // waiting there. Alone in the queue it does not, so the entry depends on more than the
    // selected item.
    queue->AddItem(Download(Server("127.0.0.1", 1, "u", "p"), "/", "f", "/tmp/f", QUEUEPRIO_STOPPED));
    list->Select(0);
    EXPECT_EQ(EnabledEntries(*list->CreateContextMenu()), (Ids{remove, reset, abort}));
}

TEST_F(QueueListInputTest, TheFirstItemsSizeTheColumnsToTheirTexts)
{
    MakeQueue(0);
    list->resize(1200, 200);
    list->show();
    const CServerInfo server = Server("a-rather-long-host-name.example.org", 2121, "someone", "p");
    queue->AddItem(Download(server, "/a/folder/with/a/long/name/", "a-long-file-name-of-a-transfer.tar.gz",
                            "/tmp/a/local/folder/with/a/long/name/a-long-file-name-of-a-transfer.tar.gz",
                            QUEUEPRIO_QUEUED, 123456789012));
    ASSERT_TRUE(guitest::WaitUntil([&] { return list->model()->rowCount() == 1; }));
    // Goes through the base class because QTableView declares its own sizeHintForColumn protected,
    // while QAbstractItemView has it public.
    QAbstractItemView* view = list.get();
    ASSERT_TRUE(guitest::WaitUntil(
        [&] {
            // A column has to be as wide as its text, but 400 pixels are enough: a hint of 120
            // asks for 120, a hint of 600 for 400. The widths are polled because they need not be
            // set yet when the row appears.
            for (int column = 0; column + 1 < list->model()->columnCount(); ++column) // the last one stretches
                if (list->horizontalHeader()->sectionSize(column) < std::min(view->sizeHintForColumn(column), 400))
                    return false;
            return true;
        },
        10000));
    EXPECT_TRUE(guitest::SaveScreenshot(*list, "queue-columns-fitted"));
}

TEST_F(QueueListInputTest, ARightClickShowsTheMenuAndItsEntryRunsOnTheSelection)
{
    MakeQueue(0);
    Fill();
    list->resize(900, 300);
    list->show();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                      list->visualRect(list->model()->index(3, 0)).center());
    EXPECT_EQ(SelectedItems(*queue), std::vector<int>{3}) << "a click selects the item";
    // Runs while the popup is open. The texts are compared with their mnemonics and separators, so
    // a changed order or a lost separator fails here.
    WithShownContextMenu(*list, 3, [](QMenu& menu) {
        std::vector<std::string> texts;
        for (QAction* action : menu.actions())
            texts.push_back(action->isSeparator() ? "-" : action->text().toStdString());
        EXPECT_EQ(texts, (std::vector<std::string>{"&Process Queue", "&Remove from Queue", "Reset &Status", "-",
                                                   "Paus&e", "Resu&me", "&Abort", "-", "Move &up", "Move &down",
                                                   "Move to &top", "Move to &bottom"}));
        EXPECT_TRUE(guitest::SaveScreenshot(menu, "queue-context-menu"));
        // Item 3 is q1. Top means the head of its own priority group, so it lands at number 2, in
        // front of q0 and behind n0 and n1.
        Entry(menu, ID_QUEUECONTEXT_MOVETOTOP)->trigger();
        menu.close();
    });
    EXPECT_EQ(Names(*queue), "n0 n1 q1 q0 f p") << "queued items stay behind the run-now items";
    EXPECT_EQ(SelectedItems(*queue), std::vector<int>{2}) << "the selection moves with the item";
    // The view takes the selection over when its events come, which on a slow machine is
    // more than one pass of the event loop.
    guitest::WaitUntil([&] { return list->selectionModel()->selectedRows().size() == 1; });
    const QModelIndexList rows = list->selectionModel()->selectedRows();
    // An ASSERT, since the next line takes the first element, which an empty list does not have.
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.front().row(), 2) << "the view shows the item's selection";
}

TEST_F(QueueListInputTest, CtrlASelectsEveryItemAndDeleteRemovesTheSelection)
{
    MakeQueue(0);
    Fill();
    list->show();
    list->setFocus();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                      list->visualRect(list->model()->index(1, 0)).center());
    // The click selected n1, and the key removes it without a question, which leaves five items
    // for the select-all below.
    QTest::keyClick(list.get(), Qt::Key_Delete);
    EXPECT_EQ(Names(*queue), "n0 q0 q1 f p");
    QTest::keyClick(list.get(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(SelectedItems(*queue), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(list->selectionModel()->selectedRows().size(), 5);
    QTest::keyClick(list.get(), Qt::Key_Delete);
    EXPECT_TRUE(queue->Items().empty());
}

TEST_F(QueueListInputTest, TheTotalCountsEveryItemThatHasNotFailed)
{
    struct Case {
        std::vector<std::int64_t> sizes; // a size below -1 stands for a failed item of that size negated
        const char* total;
    };
    // A unit is used from ten of it upwards: 10000 + 240 = 10240 is 10 * 1024 and shows as 10 KB,
    // while 10239 stays in bytes; 10485760 is 10 * 1024 * 1024 and shows as 10 MB. Fractions are
    // cut: 10485759 / 1024 shows 10239. A size of -1 adds nothing to the sum but puts a plus
    // behind it.
    const Case cases[] = {
        {{10239}, "Queue: 10239 bytes"},       {{10000, 240}, "Queue: 10 KB"}, {{5, -1}, "Queue: 5 bytes+"},
        {{10485759}, "Queue: 10239 KB"},       {{10485760}, "Queue: 10 MB"},   {{20000000, -1}, "Queue: 19 MB+"},
        {{100, -5000000}, "Queue: 100 bytes"}, {{}, "Queue: 0 bytes"},
    };
    for (const Case& c : cases) {
        MakeQueue(0);
        std::string shown;
        CQueueHooks hooks;
        hooks.showQueueTotal = [&shown](const std::string& text) { shown = text; };
        queue->SetHooks(std::move(hooks));
        for (const std::int64_t size : c.sizes) {
            // -1 itself goes to the queue unchanged, while -5000000 becomes a stopped item of
            // 5000000 bytes that must not appear in the total.
            const bool failed = size < -1;
            queue->AddItem(Download(Server("127.0.0.1", 1, "u", "p"), "/", "x", "/tmp/x",
                                    failed ? QUEUEPRIO_STOPPED : QUEUEPRIO_QUEUED, failed ? -size : size));
        }
        EXPECT_EQ(queue->QueueTotalText(), c.total);
        // QueueTotalText answers at once, but the hook may be called from the event loop, so the
        // loop gets a turn before `shown` is read. A case without items adds nothing, so no call
        // is expected for it.
        QCoreApplication::processEvents();
        if (!c.sizes.empty()) {
            EXPECT_EQ(shown, c.total) << "handed to the status bar";
        }
    }
    // A paused item still counts.
    MakeQueue(0);
    queue->AddItem(Download(Server("127.0.0.1", 1, "u", "p"), "/", "x", "/tmp/x", QUEUEPRIO_QUEUED, 300));
    list->Select(0);
    queue->OnPause();
    EXPECT_EQ(queue->QueueTotalText(), "Queue: 300 bytes");
}

// What the view shows of a running item: its progress row, first with the progress text
// alone, then with times, a bar and the bytes; the row is never shown selected.
TEST_F(QueueListInputTest, ARunningItemShowsAProgressBarInItsProgressRow)
{
    // At 150000 bytes a second the 3000000 bytes take about 20 seconds, so the transfer is still
    // running while the pictures are taken and the menu is opened.
    testsupport::VsftpdServer server({.extraConfig = {"local_max_rate=150000"}});
    MOROVANTA_START_PEER(server);
    ASSERT_TRUE(server.PutFile("run.bin", Content(3000000, 3)));
    const CServerInfo site = Server(server.host(), server.port(), server.user(), server.password());
    testsupport::TempFolder local{"morovanta-progress"};
    MakeQueue(1);
    list->resize(1000, 200);
    list->horizontalHeader()->setStretchLastSection(false);
    list->show();
    queue->AddItem(Download(site, "/", "run.bin", local.Sub("run.bin"), QUEUEPRIO_NOW, 3000000));
    queue->AddItem(Download(site, "/", "wait.bin", local.Sub("wait.bin"), QUEUEPRIO_QUEUED, 10));
    queue->StartProcessing(QUEUEPROCESS_NOW);
    ASSERT_EQ(queue->ActiveCount(), 1);
    // The running item has its own row and a progress row, the waiting one a single row: rows 0
    // and 1 belong to item 0, row 2 to item 1.
    ASSERT_EQ(list->model()->rowCount(), 3);

    const QPalette palette = list->palette();
    const QColor highlight = palette.color(QPalette::Active, QPalette::Highlight);
    const QColor base = palette.color(QPalette::Active, QPalette::Base);
    const QRect progressCell = list->visualRect(list->model()->index(1, 0));
    // The progress line is drawn across the columns, so the rectangle spans the whole viewport
    // width and not just the cell of column 0. LayoutProgressRow below gets the same rectangle.
    const QRect row(list->columnViewportPosition(0), progressCell.top(), list->viewport()->width(),
                    progressCell.height());
    // Counts the pixels that differ from the plain background in the columns from `from` up to but
    // not including `to`, over the height of the progress row. Zero means that nothing was drawn
    // there.
    auto textPixels = [&](const QImage& image, int from, int to) {
        int count = 0;
        for (int x = from; x < to; ++x)
            for (int y = row.top(); y <= row.bottom(); ++y)
                count += image.pixelColor(x, y) != base ? 1 : 0;
        return count;
    };

    // Before the first report: "Connecting to ..." from 50 pixels in, and no bar.
    EXPECT_NE(list->model()->index(1, 0).data().toString().indexOf(QStringLiteral("Connecting")), -1);
    // Nothing has waited on the event loop since the start, so the row still holds its first text
    // when the picture is taken.
    QImage picture = list->viewport()->grab().toImage();
    EXPECT_EQ(textPixels(picture, row.left(), row.left() + CQueueItemDelegate::kProgressTextIndent), 0);
    EXPECT_GT(textPixels(picture, row.left() + CQueueItemDelegate::kProgressTextIndent, row.left() + 200), 0);

    ASSERT_TRUE(guitest::WaitUntil(
        [&] {
            const auto& status = queue->Items().front().m_pTransferStatus;
            return status && status->m_nBytesDone > 0;
        },
        20000))
        << Log();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, progressCell.center());
    EXPECT_EQ(SelectedItems(*queue), std::vector<int>{0}) << "a click on the progress row selects its item";
    // A report of 40 percent, drawn before the engine's next one can arrive.
    auto report = std::make_unique<CTransferStatus>();
    // The figures agree with each other: 1200000 of 3000000 bytes are 40 percent, at 150000 bytes
    // a second they took 8 seconds, and the other 1800000 need 12 more.
    report->m_nBytesDone = 1200000;
    report->m_nPercent = 40;
    report->m_nSecondsElapsed = 8;
    report->m_nSecondsLeft = 12;
    report->m_nBytesPerSecond = 150000;
    report->m_nDirection = 1;
    ASSERT_TRUE(queue->SetTransferStatus(queue->Items().front().m_pEngine, report));
    picture = list->viewport()->grab().toImage();
    EXPECT_TRUE(guitest::SaveScreenshot(*list, "queue-progress-bar"));

    const auto at = [&](int column) { return list->model()->index(1, column).data().toString(); };
    EXPECT_EQ(at(1), QStringLiteral("0:00:08 elapsed"));
    EXPECT_EQ(at(2), QStringLiteral("0:00:12 left"));
    // The rate is cut to whole kilobytes before it is printed: 150000 / 1024 is about 146.48 and
    // shows as 146.0.
    EXPECT_EQ(at(3), QStringLiteral("1200000 bytes (146.0 KB/s)"));
    // The places to sample come from the delegate's own layout function, with the same row, font
    // and texts as the drawing, so the checks do not depend on the font of the machine.
    const CQueueItemDelegate::ProgressLayout layout =
        CQueueItemDelegate::LayoutProgressRow(row, list->fontMetrics(), at(1), at(2), at(3));
    const int middle = layout.bar.center().y();
    EXPECT_EQ(picture.pixelColor(layout.bar.left() + 4, middle), highlight) << "the filled part";
    // With the sample at 44 this holds the end of the filled part between 36 and 44 pixels, which
    // at 40 percent means a bar roughly 90 to 110 pixels wide.
    EXPECT_EQ(picture.pixelColor(layout.bar.left() + 36, middle), highlight);
    EXPECT_NE(picture.pixelColor(layout.bar.left() + 44, middle), highlight) << "40 percent filled, not more";
    EXPECT_NE(picture.pixelColor(layout.bar.right() - 4, middle), highlight);
    EXPECT_GT(textPixels(picture, layout.elapsed.left(), layout.elapsed.right()), 0);
    EXPECT_GT(textPixels(picture, layout.bytes.left(), layout.bytes.right()), 0);
    // A point right of the last text, where only the background can show. Item 0 is selected since
    // the click, so the highlight has to appear at this x in row 0 but not in row 1.
    const int beyond = layout.bytes.right() + 20;
    EXPECT_EQ(picture.pixelColor(beyond, middle), base) << "the progress row is not drawn selected";
    EXPECT_NE(picture.pixelColor(beyond, list->visualRect(list->model()->index(0, 0)).center().y()), base)
        << "its item row is";

    // The running item: neither moved nor removed, but paused or aborted.
    WithShownContextMenu(*list, 0, [](QMenu& menu) {
        EXPECT_EQ(EnabledEntries(menu),
                  (std::set<int>{ID_QUEUECONTEXT_PROCESSQUEUE, ID_QUEUECONTEXT_PAUSE, ID_QUEUECONTEXT_ABORT}));
        Entry(menu, ID_QUEUECONTEXT_ABORT)->trigger();
        menu.close();
    });
    // The abort is finished by the event loop, so the active count is polled before the queue is
    // read.
    ASSERT_TRUE(guitest::WaitUntil([&] { return queue->ActiveCount() == 0; })) << Log();
    EXPECT_EQ(Names(*queue), "wait.bin") << "the aborted item left, the queued one waits";
}

} // namespace
