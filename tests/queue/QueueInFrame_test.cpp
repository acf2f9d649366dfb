/*
 * Runs the queue inside the real main window against FTP and SSH servers on this machine. Tests
 * put files on the server, queue them, start processing and wait in the event loop until the queue
 * is empty, then compare SHA-256 sums. They tell by slot state, item fields and log tags whether a
 * transfer went over the main connection or over a slot's own engine. Some tests limit the
 * server's rate so that transfers are still running when the window closes or an item is aborted.
 * Closing has to finish before the program object is taken down, which the fixture sees to.
 */
#include "QueueTestSupport.h"
#include "../mainwindow/DialogAnswerer.h"

#include "TempFolder.h"
#include "SshdServer.h"
#include "VsftpdServer.h"

#include "session/EngineCommandQueue.h"
#include "mainwindow/MainFrame.h"
#include "mainwindow/MorovantaApp.h"
#include "panes/PaneView.h"
#include "mainwindow/StatusView.h"

#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>

#include <algorithm>

namespace {

using queuetest::Content;
using queuetest::Server;
using queuetest::Sha256;

// The queue inside the real main window, whose own connection it may use.
class QueueInFrameTest : public testsupport::SettingsFixture {
protected:
    // Two transfer slots and multiple connections are the starting point, stored before
    // InitInstance so that the program starts with them.
    void SetUp() override
    {
        SettingsFixture::SetUp();
        CSettingsStore::SetValue(OPTION_USEMULTIPLECONNECTIONS, 1);
        CSettingsStore::SetValue(OPTION_TRANSFERAPICOUNT, 2);
        app = std::make_unique<CMorovantaApp>(folder_->Sub("program/"));
        ASSERT_TRUE(app->InitInstance({"-config", SettingsFile()}));
        frame = app->MainFrame();
        queue = frame->TransferQueue();
        list = frame->QueueList();
        ASSERT_NE(queue, nullptr);
    }
    // A test may have closed the window itself, so it is closed here if that has not happened.
    // ExitInstance follows the close, and the settings are cleaned up last.
    void TearDown() override
    {
        if (app) {
            if (!closed)
                CloseFrame();
            app->ExitInstance();
            app.reset();
        }
        SettingsFixture::TearDown();
    }
    // Asks the window to close and waits up to 30 seconds for its closed signal, since running
    // transfers have to end first. The signal is connected before close(), because an idle window
    // may send it at once. Returns false if the time runs out.
    bool CloseFrame()
    {
        QObject::connect(frame, &CMainFrame::closed, [this] { closed = true; });
        frame->close();
        return guitest::WaitUntil([this] { return closed; }, 30000);
    }
    // Describes a transfer in either direction: the local file is the target of a download and the
    // source of an upload. A size of -1 means unknown.
    CTransferFileInfo Download(const CServerInfo& site, const std::string& name, std::int64_t size,
                               const std::string& remoteFolder = "/", bool download = true)
    {
        CTransferFileInfo transfer;
        transfer.m_LocalFile = local.Sub(name);
        transfer.m_RemoteFile = name;
        transfer.m_RemotePath.SetServer(site); // a path of the site's kind, as the list gives it
        transfer.m_RemotePath.SetPath(remoteFolder);
        transfer.m_bDownload = download ? 1 : 0;
        transfer.m_nSize = size;
        transfer.m_Server = site;
        transfer.m_nTransferMode = TRANSFERMODE_BINARY;
        return transfer;
    }
    std::string Log() const { return frame->GetStatusView()->Lines().join('\n').toStdString(); }

    std::unique_ptr<CMorovantaApp> app;
    CMainFrame* frame = nullptr;
    CTransferQueue* queue = nullptr;
    CQueueListCtrl* list = nullptr;
    // Set by the closed signal; keeps TearDown from closing the window a second time.
    bool closed = false;
    testsupport::TempFolder local{"morovanta-queue"};
};

TEST_F(QueueInFrameTest, ASmallFileAddedToAnIdleQueueGoesOverTheMainConnection)
{
    testsupport::VsftpdServer server;
    MOROVANTA_START_PEER(server);
    const std::string small = Content(1000, 1);
    ASSERT_TRUE(server.PutFile("small.bin", small));
    ASSERT_TRUE(server.PutFile("unknown.bin", small));
    const CServerInfo site = Server(server.host(), server.port(), server.user(), server.password());
    ASSERT_TRUE(frame->CommandQueue()->Connect(site));
    ASSERT_TRUE(frame->CommandQueue()->List(0, true));
    // The main connection must be up and idle, or it could not be taken for the small file.
    ASSERT_TRUE(guitest::WaitUntil([&] { return frame->IsConnected() && !frame->CommandQueue()->IsBusy(); })) << Log();

    frame->AddQueueItem(Download(site, "small.bin", static_cast<std::int64_t>(small.size())), true);
    frame->ProcessQueue(QUEUEPROCESS_NOW);
    // The item starts within ProcessQueue, so its state can be checked before any event has run.
    ASSERT_EQ(queue->ActiveCount(), 1);
    // A transfer on the main connection is marked in the item and has no slot engine.
    EXPECT_EQ(queue->Items().front().m_nUsePrimary, QUEUEPRIMARY_RUNNING);
    EXPECT_EQ(queue->Items().front().m_pEngine, nullptr);
    ASSERT_TRUE(guitest::WaitUntil([&] { return queue->Items().empty(); })) << Log();
    EXPECT_EQ(queue->GetProcessingMode(), QUEUEPROCESS_NONE) << "nothing to run now is left";
    std::string arrived;
    ASSERT_TRUE(testsupport::ReadWholeFile(local.Sub("small.bin"), arrived));
    EXPECT_EQ(Sha256(arrived), Sha256(small));

    // A file of unknown size never takes the main connection for its size.
    frame->AddQueueItem(Download(site, "unknown.bin", -1), true);
    // As a number, -1 is below any size limit, so the queue must tell an unknown size from a small
    // one. The same 1000 bytes now go over a slot engine.
    frame->ProcessQueue(QUEUEPROCESS_NOW);
    ASSERT_EQ(queue->ActiveCount(), 1);
    EXPECT_NE(queue->Items().front().m_pEngine, nullptr);
    ASSERT_TRUE(guitest::WaitUntil([&] { return queue->Items().empty(); })) << Log();
}

TEST_F(QueueInFrameTest, WithoutMultipleConnectionsItemsRunOneAtATimeOnTheMainConnection)
{
    testsupport::VsftpdServer server;
    MOROVANTA_START_PEER(server);
    const CServerInfo site = Server(server.host(), server.port(), server.user(), server.password());
    ASSERT_TRUE(frame->CommandQueue()->Connect(site));
    ASSERT_TRUE(guitest::WaitUntil([&] { return frame->IsConnected() && !frame->CommandQueue()->IsBusy(); })) << Log();
    // The call returns the new state: SetUp turned the option on, so false means it is off now.
    EXPECT_FALSE(queue->ToggleMultipleConnections());
    std::vector<std::string> sums;
    for (int n = 0; n < 3; ++n) {
        const std::string name = "m" + std::to_string(n) + ".bin";
        // A different seed for each file makes the sums differ, so swapped files would be noticed.
        const std::string bytes = Content(300000, static_cast<unsigned>(n));
        ASSERT_TRUE(server.PutFile(name, bytes));
        sums.push_back(Sha256(bytes));
        frame->AddQueueItem(Download(site, name, static_cast<std::int64_t>(bytes.size())), false);
    }
    frame->ProcessQueue(QUEUEPROCESS_ALL);
    // Collected inside the wait, which checks its condition again and again while the transfers
    // run.
    int mostActive = 0;
    bool slotUsed = false;
    ASSERT_TRUE(guitest::WaitUntil(
        [&] {
            mostActive = std::max(mostActive, queue->ActiveCount());
            for (int n = 0; n < queue->SlotCount(); ++n)
                slotUsed = slotUsed || queue->Slot(n).m_bBusy;
            return queue->Items().empty();
        },
        30000))
        << Log();
    // Exactly 1 shows both that running items were seen and that no two ran together.
    EXPECT_EQ(mostActive, 1);
    EXPECT_FALSE(slotUsed) << "the main connection was free for every item";
    for (int n = 0; n < 3; ++n) {
        std::string arrived;
        ASSERT_TRUE(testsupport::ReadWholeFile(local.Sub("m" + std::to_string(n) + ".bin"), arrived));
        EXPECT_EQ(Sha256(arrived), sums[static_cast<size_t>(n)]) << n;
    }
}

TEST_F(QueueInFrameTest, ClosingWithTransfersRunningEndsEverySlotEngineAndThenTheWindow)
{
    // At 100000 bytes a second, 2000000 bytes take about 20 seconds, so both transfers are still
    // running when the window closes.
    testsupport::VsftpdServer server({.extraConfig = {"local_max_rate=100000"}});
    MOROVANTA_START_PEER(server);
    const CServerInfo site = Server(server.host(), server.port(), server.user(), server.password());
    // Nothing connects the main window here, so the transfers depend on the slots. With three
    // files for two slots, one is still waiting at the close.
    for (const char* name : {"a.bin", "b.bin", "c.bin"}) {
        ASSERT_TRUE(server.PutFile(name, Content(2000000, 2)));
        frame->AddQueueItem(Download(site, name, 2000000), false);
    }
    frame->ProcessQueue(QUEUEPROCESS_ALL);
    // An item counts as active from its start, even while logging on. Waiting for the transfer
    // status as well makes sure that the close meets real transfers.
    ASSERT_TRUE(guitest::WaitUntil(
        [&] {
            return queue->ActiveCount() == 2 && queue->Items().front().m_pTransferStatus &&
                   queue->Items()[1].m_pTransferStatus;
        },
        20000))
        << Log();

    ASSERT_TRUE(CloseFrame()) << "the window closes once the queue's engines have ended";
    // The queue can still be asked, because the program object lives until TearDown. QueryClose
    // now agrees, as there is no engine left to wait for.
    EXPECT_TRUE(queue->IsQuitting());
    EXPECT_TRUE(queue->QueryClose());
}

TEST_F(QueueInFrameTest, RunningItemsShowProgressRowsAndAnAbortedOneLeavesWhileTheOthersArriveWhole)
{
    // At 300000 bytes a second a file takes about 3 seconds, long enough to look at the progress
    // rows and to abort one.
    testsupport::VsftpdServer server({.extraConfig = {"local_max_rate=300000"}});
    MOROVANTA_START_PEER(server);
    const CServerInfo site = Server(server.host(), server.port(), server.user(), server.password());
    std::vector<std::string> sums;
    for (int n = 0; n < 3; ++n) {
        const std::string name = "p" + std::to_string(n) + ".bin";
        const std::string bytes = Content(900000, static_cast<unsigned>(n + 10));
        ASSERT_TRUE(server.PutFile(name, bytes));
        sums.push_back(Sha256(bytes));
        frame->AddQueueItem(Download(site, name, static_cast<std::int64_t>(bytes.size())), false);
    }
    frame->ProcessQueue(QUEUEPROCESS_ALL);
    ASSERT_TRUE(guitest::WaitUntil(
        [&] {
            // Some bytes must have arrived first, so that the progress row has figures to show.
            return queue->ActiveCount() == 2 && queue->Items()[0].m_pTransferStatus &&
                   queue->Items()[1].m_pTransferStatus && queue->Items()[0].m_pTransferStatus->m_nBytesDone > 0;
        },
        20000))
        << Log();
    const QAbstractItemModel* rows = list->model();
    // Each running item takes two rows and the waiting one takes one: 2 + 2 + 1 = 5. Row 1 is
    // therefore the progress row of the first item.
    ASSERT_EQ(rows->rowCount(), 5) << "two items with their progress rows, one waiting";
    EXPECT_NE(rows->index(1, 3).data().toString().indexOf(QStringLiteral(" bytes (")), -1);
    EXPECT_NE(rows->index(1, 1).data().toString().indexOf(QStringLiteral("elapsed")), -1);
    frame->show();
    EXPECT_TRUE(guitest::SaveScreenshot(*list, "queue-progress"));

    // The name is copied before the abort, because the item leaves the queue.
    const std::string aborted = queue->Items()[1].m_RemoteFile;
    // Select counts items, not rows: 1 is the second item, although row 1 belongs to the first.
    list->Select(1);
    queue->OnAbort();
    // The waiting third file has to take over a free slot before the queue can become empty.
    ASSERT_TRUE(guitest::WaitUntil([&] { return queue->Items().empty(); }, 60000)) << Log();
    for (int n = 0; n < 3; ++n) {
        const std::string name = "p" + std::to_string(n) + ".bin";
        // The aborted file may be partial or absent, so it is left out of the comparison.
        if (name == aborted)
            continue;
        std::string arrived;
        ASSERT_TRUE(testsupport::ReadWholeFile(local.Sub(name), arrived)) << name;
        EXPECT_EQ(Sha256(arrived), sums[static_cast<size_t>(n)]) << name;
    }
}

// Over SFTP the queue's own engines log on through the helper too: downloads and an upload
// run side by side on the slots and arrive whole.
TEST_F(QueueInFrameTest, SftpItemsRunSideBySideOnTheSlotEnginesAndArriveWhole)
{
    testsupport::SshdServer server;
    MOROVANTA_START_PEER(server);
    // Asked before anything is queued, as each engine has to log on with a password.
    if (!server.checksPasswords())
        GTEST_SKIP() << "password logins need the tests to run as root";
    guitest::DialogAnswerer answerer;
    for (int n = 0; n < 2; ++n) { // each slot may ask before the other's answer is stored
        answerer.Expect(QStringLiteral("MessageBox"),
                        [](QWidget& window) { static_cast<QMessageBox&>(window).button(QMessageBox::Yes)->click(); });
    }
    CServerInfo site = Server(server.host(), server.port(), server.user(), server.password());
    site.m_nServerType = SERVERTYPE_FTP | SERVERTYPE_SFTP;
    // Paths over SFTP are those of the server's own file system here, so the items name its root
    // folder in full and not "/".
    const std::string folder = server.root() + "/";
    std::vector<std::string> sums;
    for (int n = 0; n < 3; ++n) {
        const std::string name = "s" + std::to_string(n) + ".bin";
        const std::string bytes = Content(600000, static_cast<unsigned>(n + 20));
        ASSERT_TRUE(server.PutFile(name, bytes));
        sums.push_back(Sha256(bytes));
        frame->AddQueueItem(Download(site, name, static_cast<std::int64_t>(bytes.size()), folder), false);
    }
    const std::string upload = Content(500000, 30);
    // The source file must exist before the upload is queued with its size.
    ASSERT_TRUE(testsupport::WriteWholeFile(local.Sub("up.bin"), upload));
    // The inner false makes this an upload, the outer one a queued item rather than a run-now one.
    frame->AddQueueItem(Download(site, "up.bin", static_cast<std::int64_t>(upload.size()), folder, false), false);

    frame->ProcessQueue(QUEUEPROCESS_ALL);
    EXPECT_EQ(queue->ActiveCount(), 2) << "both slots start at once";
    // The highest number of busy slots seen at one moment; adding up over time would not show that
    // two ran together.
    int slotsUsed = 0;
    ASSERT_TRUE(guitest::WaitUntil([&] {
        int busy = 0;
        for (int n = 0; n < queue->SlotCount(); ++n)
            busy += queue->Slot(n).m_bBusy ? 1 : 0;
        slotsUsed = std::max(slotsUsed, busy);
        return queue->Items().empty();
    })) << Log();
    EXPECT_EQ(slotsUsed, 2) << "each item ran on a slot engine of its own";
    for (int n = 0; n < 3; ++n) {
        std::string arrived;
        ASSERT_TRUE(testsupport::ReadWholeFile(local.Sub("s" + std::to_string(n) + ".bin"), arrived)) << n;
        EXPECT_EQ(Sha256(arrived), sums[static_cast<size_t>(n)]) << n;
    }
    std::string uploaded;
    ASSERT_TRUE(server.ReadFile("up.bin", uploaded));
    EXPECT_EQ(Sha256(uploaded), Sha256(upload));
    // Lists dialogs that were not announced above, so an extra question or an error box fails the
    // test.
    EXPECT_TRUE(answerer.Unexpected().isEmpty()) << answerer.Unexpected().join(',').toStdString();
}

TEST_F(QueueInFrameTest, TransferConnectionsAreTaggedInTheLogAndCloseWithTheMainConnection)
{
    testsupport::VsftpdServer server;
    MOROVANTA_START_PEER(server);
    const std::string bytes = Content(5000, 3);
    ASSERT_TRUE(server.PutFile("sized.bin", bytes));
    const CServerInfo site = Server(server.host(), server.port(), server.user(), server.password());
    ASSERT_TRUE(frame->CommandQueue()->Connect(site));
    ASSERT_TRUE(frame->CommandQueue()->List(0, true));
    ASSERT_TRUE(guitest::WaitUntil([&] { return frame->IsConnected() && !frame->CommandQueue()->IsBusy(); })) << Log();
    frame->AddQueueItem(Download(site, "sized.bin", -1), true); // unknown size: on a slot
    frame->ProcessQueue(QUEUEPROCESS_NOW);
    ASSERT_TRUE(guitest::WaitUntil([&] { return queue->Items().empty(); })) << Log();
    const QStringList lines = frame->GetStatusView()->Lines();
    // Matches a log line's kind, a tab and the slot's tag, as in "Status:", tab, "[Transfer 1] ".
    const QRegularExpression tag(QStringLiteral("^[A-Za-z]+:\t\\[Transfer [12]\\] "));
    EXPECT_EQ(lines.filter(QRegularExpression(QStringLiteral("\\[Transfer [12]\\] Download successful$"))).size(), 1)
        << Log();
    // Checked on its own, because the loop below would pass without comparing anything if no such
    // line existed.
    EXPECT_FALSE(lines.filter(QStringLiteral("RETR sized.bin")).isEmpty()) << Log();
    for (const QString& line : lines.filter(QStringLiteral("RETR sized.bin")))
        EXPECT_TRUE(tag.match(line).hasMatch()) << line.toStdString();
    // The whole line has to be equal, so a tagged one would not satisfy this.
    EXPECT_TRUE(lines.contains(QStringLiteral("Status:\tDirectory listing successful")))
        << "the main connection's lines stay untagged: " << Log();
    // Which slot took the file is not fixed, so the one whose engine is still connected is looked
    // up. The connection stays open after its transfer, which the disconnect below relies on.
    int connected = -1;
    for (int n = 0; n < queue->SlotCount(); ++n)
        if (queue->Slot(n).m_pEngine && queue->Slot(n).m_pEngine->IsConnected())
            connected = n;
    // -1 means that no slot was connected, and it must not be used as an index below.
    ASSERT_GE(connected, 0);
    // Slots count from 0 and the log's tags from 1, so slot 0 writes "[Transfer 1]".
    EXPECT_TRUE(lines.filter(QStringLiteral("[Transfer %1] ").arg(connected + 1)).size() > 0);

    // The connections need not be closed when this returns, so both are waited for.
    frame->OnDisconnect();
    EXPECT_TRUE(guitest::WaitUntil([&] { return !queue->Slot(connected).m_pEngine->IsConnected(); }))
        << "the idle transfer connection closed with the main one";
    EXPECT_TRUE(guitest::WaitUntil([&] { return !frame->IsConnected(); }));
}

} // namespace
