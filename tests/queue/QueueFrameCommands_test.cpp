/*
 * Feeds the queue through the main window, once by the manual transfer dialog and once by files
 * dropped on the queue list. The fixture starts the program on its own settings; a test then
 * starts the server, connects and lists, queues its items and lets the queue run. What was queued
 * is checked before the transfers, and the arrived bytes are compared by SHA-256 after them. The
 * server must be started before ConnectAndList, and a drop needs the listing which that helper
 * waits for.
 */
#include "QueueTestSupport.h"
#include "../mainwindow/ProgramTestSupport.h"

#include "TempFolder.h"
#include "VsftpdServer.h"

#include "dialogs/ManualTransferSetupDlg.h"
#include "session/EngineCommandQueue.h"
#include "mainwindow/MainFrame.h"
#include "mainwindow/MorovantaApp.h"
#include "mainwindow/StatusView.h"
#include "panes/FtpView.h"
#include "panes/RemoteListCtrl.h"
#include "panes/RemoteListModel.h"

#include <QApplication>
#include <QCheckBox>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QRadioButton>
#include <QTimer>
#include <QUrl>

#include <sys/stat.h>

namespace {

using queuetest::Content;
using queuetest::Server;
using queuetest::Sha256;

// The queue's commands that go through the main window, connected to a real server whose
// root folder the remote pane shows.
class QueueFrameCommandsTest : public testsupport::SettingsFixture {
protected:
    // The base fixture comes first because the program folder and settings file are taken from it.
    // The options are stored before InitInstance so that the program starts with them.
    void SetUp() override
    {
        SettingsFixture::SetUp();
        CSettingsStore::SetValue(OPTION_USEMULTIPLECONNECTIONS, 1);
        CSettingsStore::SetValue(OPTION_TRANSFERAPICOUNT, 1);
        app = std::make_unique<CMorovantaApp>(folder_->Sub("program/"));
        ASSERT_TRUE(app->InitInstance({"-config", SettingsFile()}));
        frame = app->MainFrame();
        queue = frame->TransferQueue();
        list = frame->QueueList();
        // Files named in the manual transfer dialog are expected in this folder.
        frame->SetLocalFolder(local.path() + "/");
    }
    // app is null when SetUp stopped early. The program is closed before the base fixture cleans
    // up the settings it runs on.
    void TearDown() override
    {
        if (app) {
            guitest::CloseProgram(app);
        }
        SettingsFixture::TearDown();
    }
    // Queues the connect and the list one after the other, then waits for both. Being connected
    // and idle is not enough: the remote pane must also hold a listing, without which a drop is
    // ignored.
    void ConnectAndList()
    {
        site = Server(server.host(), server.port(), server.user(), server.password());
        ASSERT_TRUE(frame->CommandQueue()->Connect(site));
        ASSERT_TRUE(frame->CommandQueue()->List(0, true));
        ASSERT_TRUE(guitest::WaitUntil(
            [&] {
                return frame->IsConnected() && !frame->CommandQueue()->IsBusy() &&
                       frame->GetRemoteListView()->ListCtrl()->Model()->Listing() != nullptr;
            },
            20000))
            << Log();
    }
    // The queue can be empty while the main connection still works on a command, so both have to
    // be finished.
    bool WaitForEmptyQueue()
    {
        return guitest::WaitUntil([&] { return queue->Items().empty() && !frame->CommandQueue()->IsBusy(); }, 30000);
    }
    std::string Log() const { return frame->GetStatusView()->Lines().join('\n').toStdString(); }

    testsupport::VsftpdServer server;
    CServerInfo site;
    std::unique_ptr<CMorovantaApp> app;
    // These three pointers are borrowed from app and are of no use once TearDown has closed the
    // program.
    CMainFrame* frame = nullptr;
    CTransferQueue* queue = nullptr;
    CQueueListCtrl* list = nullptr;
    testsupport::TempFolder local{"morovanta-framequeue"};
};

TEST_F(QueueFrameCommandsTest, TheManualTransferCommandQueuesWhatTheDialogDescribes)
{
    MOROVANTA_START_PEER(server);
    const std::string bytes = Content(40000, 5);
    ASSERT_TRUE(server.PutFile("hand.bin", bytes));
    ConnectAndList();

    struct Case {
        const char* what;
        const char* remote;
        bool accept;
        bool startNow;
        // Length of the queue after the case, not the number it added: the cases share one queue,
        // so it grows from 0 to 1 to 2.
        size_t queued;
        int priority;
    };
    // notes.txt does not exist on the server; it can be queued because this test never runs the
    // whole queue.
    const Case cases[] = {
        {"cancelled", "hand.bin", false, false, 0, 0},
        {"queued", "notes.txt", true, false, 1, QUEUEPRIO_QUEUED},
        {"started at once", "hand.bin", true, true, 2, QUEUEPRIO_NOW},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Set once the dialog has been found, so a command that opens no dialog fails after the
        // call instead of passing unnoticed.
        bool answered = false;
        // OnManualTransfer blocks while its modal dialog is open, so the answer is scheduled
        // beforehand and runs from the dialog's own event loop.
        QTimer::singleShot(0, frame, [&] {
            auto* dialog = qobject_cast<CManualTransferSetupDlg*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            answered = true;
            EXPECT_TRUE(dialog->Radio(1066)->isChecked()) << "the connected server is offered";
            dialog->Radio(1070)->click();
            dialog->Field(1065)->setText(QString::fromLatin1(c.remote));
            dialog->StartNowBox()->setChecked(c.startNow);
            if (c.accept)
                dialog->accept();
            else
                dialog->reject();
        });
        frame->OnManualTransfer();
        ASSERT_TRUE(answered);
        // Also guards front() and back() below, which need an item.
        ASSERT_EQ(queue->Items().size(), c.queued);
        if (c.queued == 0)
            continue;
        // A run-now item goes ahead of the waiting notes.txt, a plain queued one to the end.
        const CQueueItem& added = c.startNow ? queue->Items().front() : queue->Items().back();
        EXPECT_EQ(added.m_RemoteFile, c.remote);
        EXPECT_EQ(added.m_LocalFile, local.Sub(c.remote));
        EXPECT_EQ(added.m_Server.m_Host, site.m_Host);
        // The started item may already be active by now, so either sign of it counts.
        EXPECT_EQ(added.m_nPriority == QUEUEPRIO_NOW || added.m_bActive, c.startNow);
        EXPECT_EQ(added.m_nTransferMode, c.startNow ? TRANSFERMODE_BINARY : TRANSFERMODE_ASCII)
            << "the type follows the name";
        EXPECT_EQ(queue->GetProcessingMode(), c.startNow ? QUEUEPROCESS_NOW : QUEUEPROCESS_NONE);
    }
    // Running the run-now items takes hand.bin out of the queue and leaves notes.txt in it.
    ASSERT_TRUE(guitest::WaitUntil([&] { return queue->Items().size() == 1; })) << Log();
    EXPECT_EQ(queue->Items().front().m_RemoteFile, "notes.txt") << "the queued one waits for the whole queue";
    std::string arrived;
    ASSERT_TRUE(testsupport::ReadWholeFile(local.Sub("hand.bin"), arrived));
    EXPECT_EQ(Sha256(arrived), Sha256(bytes));
}

TEST_F(QueueFrameCommandsTest, FilesAndFoldersDroppedFromTheDesktopAreQueuedAsUploadsIntoTheRemoteFolder)
{
    MOROVANTA_START_PEER(server);
    const std::string a = Content(30000, 1);
    const std::string x = Content(120000, 2);
    const std::string y = Content(70000, 3);
    SettingsFixture::WriteFile(local.Sub("a.bin"), a);
    ASSERT_EQ(::mkdir(local.Sub("docs").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(local.Sub("docs/sub").c_str(), 0700), 0);
    SettingsFixture::WriteFile(local.Sub("docs/x.bin"), x);
    SettingsFixture::WriteFile(local.Sub("docs/sub/y.bin"), y);

    // The web address names no local file, so of the three URLs it is the one that must add
    // nothing.
    QMimeData dropped;
    // "docs/sub/.." names docs: it goes up as docs, never as a folder "..".
    dropped.setUrls({QUrl::fromLocalFile(QString::fromStdString(local.Sub("a.bin"))),
                     QUrl::fromLocalFile(QString::fromStdString(local.Sub("docs/sub/.."))),
                     QUrl(QStringLiteral("https://example.test/elsewhere.bin"))});
    // Plays a desktop drop on the list's viewport, where a Qt item view receives its drag events.
    // The enter event goes first, as in a real drag, and both events point to dropped, which has
    // to outlive them.
    auto drop = [&] {
        const QPoint at = list->viewport()->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(list->viewport(), &enter);
        EXPECT_TRUE(enter.isAccepted()) << "the list takes dropped files";
        QDropEvent event(QPointF(at), Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(list->viewport(), &event);
    };
    frame->show();
    drop();
    EXPECT_TRUE(queue->Items().empty()) << "no listing shown: the drop is ignored";

    // The same drop is repeated with a listing shown, so the listing is what makes the difference.
    ConnectAndList();
    drop();
    std::vector<std::string> queued;
    for (const CQueueItem& item : queue->Items()) {
        EXPECT_FALSE(item.m_bDownload);
        EXPECT_EQ(item.m_nPriority, QUEUEPRIO_QUEUED) << "queued, not started";
        queued.push_back(item.m_RemotePath.FormatFilename(item.m_RemoteFile));
    }
    // The order in which a folder is walked is not part of the check, so the paths are compared
    // sorted.
    std::sort(queued.begin(), queued.end());
    EXPECT_EQ(queued, (std::vector<std::string>{"/a.bin", "/docs/sub/y.bin", "/docs/x.bin"}));
    EXPECT_EQ(queue->GetProcessingMode(), QUEUEPROCESS_NONE);
    // Lets pending events run before the status bar's text is read.
    QCoreApplication::processEvents();
    // 30000 + 120000 + 70000 = 220000 bytes, which is 214.8 KB and is shown cut off, not rounded.
    EXPECT_EQ(frame->StatusPaneText(CMainFrame::PaneQueue).toStdString(), "Queue: 214 KB")
        << "the status bar shows the queue's total";
    EXPECT_TRUE(guitest::SaveScreenshot(*frame, "queue-dropped-files"));

    // Nothing has been sent up to here; this starts the waiting items.
    frame->ProcessQueue(QUEUEPROCESS_ALL);
    ASSERT_TRUE(WaitForEmptyQueue()) << Log();
    QCoreApplication::processEvents();
    const std::pair<const char*, const std::string*> expected[] = {
        {"a.bin", &a}, {"docs/x.bin", &x}, {"docs/sub/y.bin", &y}};
    for (const auto& [name, bytes] : expected) {
        std::string arrived;
        ASSERT_TRUE(server.ReadFile(name, arrived)) << name;
        EXPECT_EQ(Sha256(arrived), Sha256(*bytes)) << name;
    }
    EXPECT_EQ(frame->StatusPaneText(CMainFrame::PaneQueue).toStdString(), "Queue: 0 bytes");
}

} // namespace
