// Drags between the file panes of the real main window. The offscreen platform has no drag
// loop, so each test runs the drag itself: the window starts it as for a mouse drag, and the
// test sends the enter, move and drop events with the drag's own data to the target view,
// as the platform would.
#include "../mainwindow/GuiTestSupport.h"
#include "../mainwindow/ProgramTestSupport.h"
#include "../queue/QueueTestSupport.h"
#include "SettingsFixture.h"
#include "TempFolder.h"
#include "VsftpdServer.h"

#include "core/DirectoryListing.h"
#include "core/OptionTable.h"
#include "core/SettingsStore.h"
#include "engine/EngineTypes.h"
#include "session/EngineCommandQueue.h"
#include "mainwindow/MainFrame.h"
#include "mainwindow/MorovantaApp.h"
#include "mainwindow/StatusView.h"
#include "panes/FtpTreeView.h"
#include "panes/FtpView.h"
#include "panes/LocalListCtrl.h"
#include "panes/LocalListModel.h"
#include "panes/LocalTreeCtrl.h"
#include "panes/LocalView.h"
#include "panes/LocalView2.h"
#include "panes/PaneDragDrop.h"
#include "panes/RemoteListCtrl.h"
#include "panes/RemoteTreeCtrl.h"
#include "session/TransferSink.h"
#include "platform/UserInterfaceHooks.h"
#include "queue/QueueListCtrl.h"

#include <QDrag>
#include <QDropEvent>
#include <QListView>
#include <QMimeData>
#include <QMouseEvent>
#include <QTreeView>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

// Keeps what the remote list queues instead of transferring it.
class RecordingSink : public CTransferSink {
public:
    void AddQueueItem(const CQueuedTransfer& item) override { items.push_back(item); }
    void ProcessQueue(int how) override { processed.push_back(how); }
    std::vector<CQueuedTransfer> items;
    std::vector<int> processed;
};

bool IsFolder(const std::string& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool Exists(const std::string& path)
{
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

class PaneDragDropTest : public testsupport::SettingsFixture {
protected:
    void SetUp() override
    {
        SettingsFixture::SetUp();
        CSettingsStore::SetValue(OPTION_SHOWREMOTETREEVIEW, 1);
        app = std::make_unique<CMorovantaApp>(folder_->Sub("program/"));
        ASSERT_TRUE(app->InitInstance({"-config", SettingsFile()}));
        frame = app->MainFrame();
        frame->resize(1100, 800);
        frame->show();
        localList = frame->GetLocalListView()->ListCtrl();
        localTree = frame->GetLocalTreeView()->GetTreeCtrl();
        remoteList = frame->GetRemoteListView()->ListCtrl();
        remoteTree = frame->GetRemoteTreeView()->TreeCtrl();
        drags = frame->DragDrop();
        ASSERT_NE(drags, nullptr);
        platform::InstallMessageBoxHook([this](const platform::MessageBoxCall& call) {
            boxes.push_back(call.text);
            return platform::IDOK;
        });
    }
    void TearDown() override
    {
        platform::InstallMessageBoxHook({});
        if (app) {
            guitest::CloseProgram(app);
        }
        SettingsFixture::TearDown();
    }
    std::string Log() const { return frame->GetStatusView()->Lines().join('\n').toStdString(); }

    void ShowLocal(const std::string& folder)
    {
        frame->SetLocalFolder(folder);
        ASSERT_TRUE(
            guitest::WaitUntil([&] { return !localList->IsReading() && localList->GetCurrentFolder() == folder; }));
    }
    void ConnectAndList(const testsupport::PeerServer& server)
    {
        site = queuetest::Server(server.host(), server.port(), server.user(), server.password());
        ASSERT_TRUE(frame->CommandQueue()->Connect(site));
        ASSERT_TRUE(frame->CommandQueue()->List(0, true));
        ASSERT_TRUE(WaitIdle()) << Log();
        ASSERT_NE(remoteList->Model()->Listing(), nullptr) << Log();
    }
    bool WaitIdle(int timeoutMs = 60000)
    {
        return guitest::WaitUntil([&] { return !frame->CommandQueue()->IsBusy() && remoteList->IsFree(); }, timeoutMs);
    }
    void Relist()
    {
        ASSERT_TRUE(frame->CommandQueue()->ListPath(remoteList->GetCurrentPath(), 0, false));
        ASSERT_TRUE(WaitIdle()) << Log();
    }
    int RemoteRow(const std::string& name) const
    {
        for (int row = 1; row < remoteList->Model()->RowCount(); ++row)
            if (const CDirectoryEntry* entry = remoteList->Model()->EntryAt(row); entry && entry->m_Name == name)
                return row;
        return -1;
    }
    static QAbstractItemView* View(CRemoteListCtrl* list)
    {
        return static_cast<QAbstractItemView*>(list->ActiveView());
    }
    // The centre of a row of a list, in its view's viewport.
    static QPoint RowPoint(QAbstractItemView* view, int row)
    {
        return view->visualRect(view->model()->index(row, 0)).center();
    }
    static QPoint ItemPoint(QTreeWidget* tree, QTreeWidgetItem* item) { return tree->visualItemRect(item).center(); }
    static QPoint EmptyPoint(QAbstractItemView* view)
    {
        return QPoint(view->viewport()->width() / 2, view->viewport()->height() - 3);
    }

    // The platform's part of a drag: enter and move over `viewport` at `pos`; whether the
    // move was taken (the cursor shows a drop).
    static bool Over(QWidget* viewport, const QPoint& pos, const QMimeData* data)
    {
        QDragEnterEvent enter(pos, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &enter);
        QDragMoveEvent move(pos, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &move);
        return enter.isAccepted() && move.isAccepted();
    }
    static void Release(QWidget* viewport, const QPoint& pos, const QMimeData* data)
    {
        QDropEvent drop(QPointF(pos), Qt::CopyAction | Qt::MoveAction, data, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &drop);
    }
    // Drags from `source` (started at `start` in its viewport) to `pos` of `viewport` and
    // drops there when the move was taken; returns whether it was. `during` runs while the
    // drop highlight shows.
    bool DragAndDrop(QWidget* source, const QPoint& start, QWidget* viewport, const QPoint& pos,
                     const std::function<void()>& during = {})
    {
        bool taken = false;
        bool ran = false;
        drags->m_RunDrag = [&](QDrag& drag) {
            ran = true;
            taken = Over(viewport, pos, drag.mimeData());
            if (during)
                during();
            if (taken)
                Release(viewport, pos, drag.mimeData());
        };
        const bool started = drags->BeginDrag(source, start);
        lastStarted = started;
        drags->m_RunDrag = {};
        EXPECT_EQ(started, ran);
        return started && taken;
    }

    std::unique_ptr<CMorovantaApp> app;
    CMainFrame* frame = nullptr;
    CLocalListCtrl* localList = nullptr;
    CLocalTreeCtrl* localTree = nullptr;
    CRemoteListCtrl* remoteList = nullptr;
    CRemoteTreeCtrl* remoteTree = nullptr;
    CPaneDragDrop* drags = nullptr;
    bool lastStarted = false;
    CServerInfo site;
    std::vector<std::string> boxes;
    testsupport::TempFolder local{"morovanta-dnd"};
};

// Files and a folder dragged from the local list onto a remote folder row are uploaded into
// that folder, remote files dragged onto a local folder row are downloaded into it, files
// from the desktop dropped on the remote list go to the shown folder: all arrive whole.
TEST_F(PaneDragDropTest, DragsBetweenTheSidesUploadAndDownloadWholeFiles)
{
    testsupport::VsftpdServer server;
    MOROVANTA_START_PEER(server);
    ASSERT_TRUE(server.MakeFolder("incoming"));
    const std::string remoteBytes = queuetest::Content(300000, 3);
    ASSERT_TRUE(server.PutFile("remote.bin", remoteBytes));
    const std::string upBytes = queuetest::Content(200000, 5);
    const std::string innerBytes = queuetest::Content(70000, 6);
    const std::string desktopBytes = queuetest::Content(40000, 8);
    WriteFile(local.Sub("up.bin"), upBytes);
    ASSERT_EQ(::mkdir(local.Sub("landing").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(local.Sub("tree").c_str(), 0700), 0);
    WriteFile(local.Sub("tree/inner.bin"), innerBytes);
    const std::string leafBytes = queuetest::Content(50000, 9);
    ASSERT_EQ(::mkdir(local.Sub("branch").c_str(), 0700), 0);
    WriteFile(local.Sub("branch/leaf.bin"), leafBytes);
    testsupport::TempFolder desktop{"morovanta-desktop"};
    WriteFile(desktop.Sub("from desktop.bin"), desktopBytes);
    ConnectAndList(server);
    ShowLocal(local.path() + "/");

    // Local to remote: onto the row of "incoming", shown highlighted while over it.
    localList->SelectRows({localList->Model()->RowOf("up.bin"), localList->Model()->RowOf("tree")});
    QAbstractItemView* localView = localList->CurrentView();
    QAbstractItemView* remoteView = View(remoteList);
    const int incoming = RemoteRow("incoming");
    ASSERT_GT(incoming, 0);
    bool highlighted = false;
    ASSERT_TRUE(DragAndDrop(localList, RowPoint(localView, localList->Model()->RowOf("up.bin")), remoteView->viewport(),
                            RowPoint(remoteView, incoming), [&] {
                                highlighted = remoteList->DropRow() == incoming;
                                EXPECT_TRUE(guitest::SaveScreenshot(*frame, "pane-drag-drop-highlight"));
                            }));
    EXPECT_TRUE(highlighted) << "the folder row under the mouse is the drop highlight";
    EXPECT_EQ(remoteList->DropRow(), -1) << "no highlight is left after the drop";
    EXPECT_TRUE(frame->m_DropTarget.empty()) << "the drop folder is only set while the drop is handled";
    ASSERT_TRUE(guitest::WaitUntil(
        [&] {
            std::string up, inner;
            return server.ReadFile("incoming/up.bin", up) && up.size() == upBytes.size() &&
                   server.ReadFile("incoming/tree/inner.bin", inner) && inner.size() == innerBytes.size() &&
                   frame->TransferQueue()->Items().empty();
        },
        30000))
        << Log();
    std::string arrived;
    ASSERT_TRUE(server.ReadFile("incoming/up.bin", arrived));
    EXPECT_EQ(queuetest::Sha256(arrived), queuetest::Sha256(upBytes));
    ASSERT_TRUE(server.ReadFile("incoming/tree/inner.bin", arrived));
    EXPECT_EQ(queuetest::Sha256(arrived), queuetest::Sha256(innerBytes));
    EXPECT_FALSE(server.Exists("up.bin")) << "nothing lands in the shown folder";

    // A folder of the local tree onto a folder of the remote tree.
    ASSERT_TRUE(WaitIdle()) << Log();
    ASSERT_TRUE(localTree->SelectFolder(local.path() + "/"));
    QTreeWidgetItem* branch = nullptr;
    for (int i = 0; i < localTree->currentItem()->childCount(); ++i)
        if (localTree->currentItem()->child(i)->text(0) == QLatin1String("branch"))
            branch = localTree->currentItem()->child(i);
    ASSERT_NE(branch, nullptr);
    QTreeWidgetItem* incomingItem = CRemoteTreeCtrl::FindChildItem(remoteTree->RootItem(), "incoming");
    ASSERT_NE(incomingItem, nullptr);
    ASSERT_TRUE(DragAndDrop(localTree, ItemPoint(localTree, branch), remoteTree->viewport(),
                            ItemPoint(remoteTree, incomingItem)));
    ASSERT_TRUE(guitest::WaitUntil(
        [&] {
            std::string leaf;
            return server.ReadFile("incoming/branch/leaf.bin", leaf) && leaf.size() == leafBytes.size() &&
                   frame->TransferQueue()->Items().empty();
        },
        30000))
        << Log();
    ASSERT_TRUE(server.ReadFile("incoming/branch/leaf.bin", arrived));
    EXPECT_EQ(queuetest::Sha256(arrived), queuetest::Sha256(leafBytes));
    EXPECT_EQ(CRemoteTreeCtrl::OverlayOf(incomingItem), CRemoteTreeCtrl::kUnlisted) << "its contents changed";

    // Remote to local: onto the row of the local folder "landing".
    ASSERT_TRUE(WaitIdle()) << Log();
    remoteList->SelectRows({RemoteRow("remote.bin")});
    const int landing = localList->Model()->RowOf("landing");
    ASSERT_TRUE(DragAndDrop(remoteList, RowPoint(remoteView, RemoteRow("remote.bin")), localView->viewport(),
                            RowPoint(localView, landing)));
    ASSERT_TRUE(guitest::WaitUntil(
        [&] {
            std::string down;
            return testsupport::ReadWholeFile(local.Sub("landing/remote.bin"), down) &&
                   down.size() == remoteBytes.size() && frame->TransferQueue()->Items().empty();
        },
        30000))
        << Log();
    ASSERT_TRUE(testsupport::ReadWholeFile(local.Sub("landing/remote.bin"), arrived));
    EXPECT_EQ(queuetest::Sha256(arrived), queuetest::Sha256(remoteBytes));
    EXPECT_FALSE(Exists(local.Sub("remote.bin")));

    // From the desktop onto the remote list: uploaded into the shown folder.
    ASSERT_TRUE(WaitIdle()) << Log();
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(QString::fromStdString(desktop.Sub("from desktop.bin")))});
    ASSERT_TRUE(Over(remoteView->viewport(), EmptyPoint(remoteView), &files));
    Release(remoteView->viewport(), EmptyPoint(remoteView), &files);
    ASSERT_TRUE(guitest::WaitUntil(
        [&] {
            std::string got;
            return server.ReadFile("from desktop.bin", got) && got.size() == desktopBytes.size() &&
                   frame->TransferQueue()->Items().empty();
        },
        30000))
        << Log();
    ASSERT_TRUE(server.ReadFile("from desktop.bin", arrived));
    EXPECT_EQ(queuetest::Sha256(arrived), queuetest::Sha256(desktopBytes));

    // Remote files dropped on the queue are queued without starting it.
    ASSERT_TRUE(WaitIdle()) << Log();
    remoteList->SelectRows({RemoteRow("remote.bin")});
    QAbstractItemView* queueView = frame->QueueList();
    ASSERT_TRUE(DragAndDrop(remoteList, RowPoint(remoteView, RemoteRow("remote.bin")), queueView->viewport(),
                            EmptyPoint(queueView)));
    ASSERT_EQ(frame->TransferQueue()->Items().size(), 1u);
    EXPECT_EQ(frame->TransferQueue()->Items().front().m_LocalFile, local.Sub("remote.bin"));
    EXPECT_EQ(frame->TransferQueue()->GetProcessingMode(), QUEUEPROCESS_NONE);
}

// Drags within one side move: local files and folders on disk, remote ones on the server.
TEST_F(PaneDragDropTest, DragsWithinASideMove)
{
    testsupport::VsftpdServer server;
    MOROVANTA_START_PEER(server);
    ASSERT_TRUE(server.MakeFolder("archive"));
    ASSERT_TRUE(server.MakeFolder("movable"));
    ASSERT_TRUE(server.PutFile("movable/kept.txt", "kept"));
    ASSERT_TRUE(server.PutFile("old.txt", "old text"));
    WriteFile(local.Sub("a.txt"), "aaa");
    WriteFile(local.Sub("b.txt"), "bbb");
    WriteFile(local.Sub("same.txt"), "new");
    ASSERT_EQ(::mkdir(local.Sub("sub").c_str(), 0700), 0);
    WriteFile(local.Sub("sub/same.txt"), "old");
    ASSERT_EQ(::mkdir(local.Sub("src").c_str(), 0700), 0);
    WriteFile(local.Sub("src/inside.txt"), "in");
    ASSERT_EQ(::mkdir(local.Sub("src/deeper").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(local.Sub("dst").c_str(), 0700), 0);
    ConnectAndList(server);
    ShowLocal(local.path() + "/");
    QAbstractItemView* localView = localList->CurrentView();

    // Local list onto its own folder row.
    localList->SelectRows({localList->Model()->RowOf("a.txt")});
    ASSERT_TRUE(DragAndDrop(localList, RowPoint(localView, localList->Model()->RowOf("a.txt")), localView->viewport(),
                            RowPoint(localView, localList->Model()->RowOf("sub"))));
    EXPECT_TRUE(Exists(local.Sub("sub/a.txt")));
    EXPECT_FALSE(Exists(local.Sub("a.txt")));
    ASSERT_TRUE(guitest::WaitUntil([&] { return !localList->IsReading() && localList->Model()->RowOf("a.txt") < 0; }));
    // A move never replaces an entry of the same name in the target: it is refused and said.
    localList->SelectRows({localList->Model()->RowOf("same.txt")});
    ASSERT_TRUE(DragAndDrop(localList, RowPoint(localView, localList->Model()->RowOf("same.txt")),
                            localView->viewport(), RowPoint(localView, localList->Model()->RowOf("sub"))));
    std::string kept;
    ASSERT_TRUE(testsupport::ReadWholeFile(local.Sub("sub/same.txt"), kept));
    EXPECT_EQ(kept, "old");
    EXPECT_TRUE(Exists(local.Sub("same.txt")));
    EXPECT_EQ(boxes.size(), 1u) << "the refused move is reported";
    ASSERT_TRUE(guitest::WaitUntil([&] { return !localList->IsReading(); }));

    // Local list onto an item of the local tree.
    QTreeWidgetItem* top = nullptr;
    ASSERT_TRUE(localTree->SelectFolder(local.path() + "/"));
    top = localTree->currentItem();
    ASSERT_NE(top, nullptr);
    auto child = [&](const char* name) -> QTreeWidgetItem* {
        for (int i = 0; i < top->childCount(); ++i)
            if (top->child(i)->text(0) == QLatin1String(name))
                return top->child(i);
        return nullptr;
    };
    ASSERT_NE(child("dst"), nullptr);
    localList->SelectRows({localList->Model()->RowOf("b.txt")});
    ASSERT_TRUE(DragAndDrop(localList, RowPoint(localView, localList->Model()->RowOf("b.txt")), localTree->viewport(),
                            ItemPoint(localTree, child("dst"))));
    EXPECT_TRUE(Exists(local.Sub("dst/b.txt")));
    EXPECT_FALSE(Exists(local.Sub("b.txt")));

    // A folder of the local tree onto another one; never into its own subtree.
    localTree->scrollToItem(child("src"));
    localTree->expandItem(child("src"));
    ASSERT_GT(child("src")->childCount(), 0);
    EXPECT_FALSE(DragAndDrop(localTree, ItemPoint(localTree, child("src")), localTree->viewport(),
                             ItemPoint(localTree, child("src")->child(0))))
        << "not into itself";
    ASSERT_TRUE(DragAndDrop(localTree, ItemPoint(localTree, child("src")), localTree->viewport(),
                            ItemPoint(localTree, child("dst"))));
    EXPECT_TRUE(IsFolder(local.Sub("dst/src")));
    EXPECT_TRUE(Exists(local.Sub("dst/src/inside.txt")));
    EXPECT_FALSE(Exists(local.Sub("src")));
    EXPECT_EQ(child("src"), nullptr) << "the tree shows the folder gone from its old place";
    EXPECT_EQ(localTree->DragItem(), nullptr) << "the dragged item is forgotten after the drag";

    // Remote list onto its own folder row: renamed into that folder on the server.
    QAbstractItemView* remoteView = View(remoteList);
    remoteList->SelectRows({RemoteRow("old.txt")});
    ASSERT_TRUE(DragAndDrop(remoteList, RowPoint(remoteView, RemoteRow("old.txt")), remoteView->viewport(),
                            RowPoint(remoteView, RemoteRow("archive"))));
    ASSERT_TRUE(WaitIdle()) << Log();
    EXPECT_TRUE(server.Exists("archive/old.txt")) << Log();
    EXPECT_FALSE(server.Exists("old.txt"));

    // A folder of the remote tree onto another one.
    Relist();
    QTreeWidgetItem* root = remoteTree->RootItem();
    ASSERT_NE(root, nullptr);
    QTreeWidgetItem* movable = CRemoteTreeCtrl::FindChildItem(root, "movable");
    QTreeWidgetItem* archive = CRemoteTreeCtrl::FindChildItem(root, "archive");
    ASSERT_NE(movable, nullptr);
    ASSERT_NE(archive, nullptr);
    ASSERT_TRUE(DragAndDrop(remoteTree, ItemPoint(remoteTree, movable), remoteTree->viewport(),
                            ItemPoint(remoteTree, archive)));
    ASSERT_TRUE(WaitIdle()) << Log();
    EXPECT_TRUE(server.Exists("archive/movable/kept.txt")) << Log();
    EXPECT_FALSE(server.Exists("movable"));
    EXPECT_TRUE(frame->TransferQueue()->Items().empty()) << "moves queue no transfers";
}

// The rules of where a drag may start and where it may drop, without a server.
TEST_F(PaneDragDropTest, DragsStartAndDropOnlyWhereTheyMay)
{
    WriteFile(local.Sub("one.txt"), "1");
    WriteFile(local.Sub("two.txt"), "2");
    ASSERT_EQ(::mkdir(local.Sub("folder").c_str(), 0700), 0);
    ShowLocal(local.path() + "/");
    QAbstractItemView* localView = localList->CurrentView();
    QAbstractItemView* remoteView = View(remoteList);
    const QPoint oneAt = RowPoint(localView, localList->Model()->RowOf("one.txt"));

    localList->SelectRows({});
    EXPECT_FALSE(drags->BeginDrag(localList, oneAt)) << "nothing selected";
    localList->SelectRows({0, localList->Model()->RowOf("one.txt")});
    EXPECT_FALSE(drags->BeginDrag(localList, oneAt)) << "the \"..\" row is never dragged";

    // Onto the remote list while it shows nothing: no drop, nothing queued.
    localList->SelectRows({localList->Model()->RowOf("one.txt")});
    EXPECT_FALSE(DragAndDrop(localList, oneAt, remoteView->viewport(), EmptyPoint(remoteView)));
    EXPECT_TRUE(lastStarted);
    QAbstractItemView* queueView = frame->QueueList();
    EXPECT_TRUE(DragAndDrop(localList, oneAt, queueView->viewport(), EmptyPoint(queueView)))
        << "the queue shows a drop";
    EXPECT_TRUE(frame->TransferQueue()->Items().empty()) << "but with no listing shown nothing can be queued";
    // Onto its own dragged rows: no drop.
    localList->SelectRows({localList->Model()->RowOf("one.txt"), localList->Model()->RowOf("folder")});
    EXPECT_FALSE(
        DragAndDrop(localList, oneAt, localView->viewport(), RowPoint(localView, localList->Model()->RowOf("folder"))));
    EXPECT_TRUE(Exists(local.Sub("one.txt")));

    // The mouse starts a drag from selected rows once it moved far enough; a press and a
    // release without a move leave the drag alone and select as usual.
    localList->SelectRows({localList->Model()->RowOf("one.txt"), localList->Model()->RowOf("two.txt")});
    QWidget* source = nullptr;
    drags->m_RunDrag = [&](QDrag&) { source = drags->DragSource(); };
    QWidget* viewport = localView->viewport();
    const QPoint far = oneAt + QPoint(40, 0);
    QMouseEvent press(QEvent::MouseButtonPress, oneAt, viewport->mapToGlobal(oneAt), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &press);
    EXPECT_EQ(localList->SelectedRows().size(), 2u) << "a press on a selected row keeps the selection for a drag";
    QMouseEvent move(QEvent::MouseMove, far, viewport->mapToGlobal(far), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &move);
    EXPECT_EQ(source, localList);
    EXPECT_EQ(drags->DragSource(), nullptr) << "the drag is over when its loop returns";
    drags->m_RunDrag = {};

    QTreeWidgetItem* folderItem = nullptr;
    ASSERT_TRUE(localTree->SelectFolder(local.path() + "/"));
    QTreeWidgetItem* top = localTree->currentItem();
    for (int i = 0; i < top->childCount(); ++i)
        if (top->child(i)->text(0) == QLatin1String("folder"))
            folderItem = top->child(i);
    ASSERT_NE(folderItem, nullptr);
    QWidget* treePort = localTree->viewport();
    const QPoint itemAt = ItemPoint(localTree, folderItem);
    QMouseEvent treePress(QEvent::MouseButtonPress, itemAt, treePort->mapToGlobal(itemAt), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(treePort, &treePress);
    EXPECT_EQ(localTree->currentItem(), top) << "the press waits for a drag";
    QMouseEvent treeRelease(QEvent::MouseButtonRelease, itemAt, treePort->mapToGlobal(itemAt), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(treePort, &treeRelease);
    EXPECT_EQ(localTree->currentItem(), folderItem) << "without a drag the click chooses the folder";
    ASSERT_TRUE(guitest::WaitUntil([&] { return localList->GetCurrentFolder() == local.Sub("folder") + "/"; }));
}

// A listing may name anything: rows whose names are no plain path step are never a drop
// folder, and downloads dropped on a local folder stay inside it, whatever the names.
TEST_F(PaneDragDropTest, HostileRemoteNamesNeverLeadADropOutsideItsFolder)
{
    ASSERT_EQ(::mkdir(local.Sub("target").c_str(), 0700), 0);
    WriteFile(local.Sub("up.txt"), "up");
    ShowLocal(local.path() + "/");
    auto listing = std::make_unique<CDirectoryListing>();
    listing->m_Server = queuetest::Server("127.0.0.1", 1, "user", "pass");
    listing->m_Path.SetPath("/pub");
    const char* const names[] = {"../escape.txt", "a/b.txt", "plain.txt", "..", "sub/dir"};
    std::vector<CDirectoryEntry> entries(5);
    for (int i = 0; i < 5; ++i) {
        entries[i].m_Name = names[i];
        entries[i].m_bDir = i >= 3;
        entries[i].m_nSize = 10;
    }
    listing->SetEntries(std::move(entries));
    RecordingSink sink;
    CRemoteListCtrl::Links links;
    links.commandQueue = frame->CommandQueue();
    links.transfers = &sink;
    links.localFolder = [this] { return localList->GetCurrentFolder(); };
    remoteList->SetLinks(links);
    remoteList->SetListing(std::move(listing));
    QAbstractItemView* remoteView = View(remoteList);
    QAbstractItemView* localView = localList->CurrentView();

    // Local files over the folder rows "sub/dir" and "..": no drop there.
    localList->SelectRows({localList->Model()->RowOf("up.txt")});
    for (const char* folder : {"sub/dir", ".."}) {
        const int row = RemoteRow(folder);
        if (row < 0)
            continue; // the list may leave such an entry out altogether
        EXPECT_FALSE(DragAndDrop(localList, RowPoint(localView, localList->Model()->RowOf("up.txt")),
                                 remoteView->viewport(), RowPoint(remoteView, row)))
            << folder;
    }

    // Every file onto the local folder "target": each one queued lies inside it.
    std::vector<int> rows;
    for (const char* name : {"../escape.txt", "a/b.txt", "plain.txt"})
        if (RemoteRow(name) > 0)
            rows.push_back(RemoteRow(name));
    ASSERT_FALSE(rows.empty());
    remoteList->SelectRows(rows);
    ASSERT_TRUE(DragAndDrop(remoteList, RowPoint(remoteView, rows.front()), localView->viewport(),
                            RowPoint(localView, localList->Model()->RowOf("target"))));
    ASSERT_FALSE(sink.items.empty());
    const std::string inside = local.Sub("target") + "/";
    for (const CQueuedTransfer& item : sink.items) {
        const std::string& path = item.file.m_LocalFile;
        EXPECT_EQ(path.compare(0, inside.size(), inside), 0) << path;
        EXPECT_EQ(path.find('/', inside.size()), std::string::npos) << path << ": one step below the drop folder";
        const std::string name = path.substr(inside.size());
        EXPECT_TRUE(name != "." && name != ".." && !name.empty()) << path;
    }
    EXPECT_TRUE(frame->m_DropTarget.empty());

    // A folder of the remote tree over the local side: no drop, and nothing is queued.
    sink.items.clear();
    remoteTree->SetListing(remoteList->Model()->Listing());
    ASSERT_NE(remoteTree->RootItem(), nullptr);
    ASSERT_GT(remoteTree->RootItem()->childCount(), 0);
    QTreeWidgetItem* folder = remoteTree->RootItem()->child(0);
    QTreeWidgetItem* dragged = folder->childCount() > 0 ? folder->child(0) : folder;
    EXPECT_FALSE(DragAndDrop(remoteTree, ItemPoint(remoteTree, dragged), localView->viewport(),
                             RowPoint(localView, localList->Model()->RowOf("target"))));
    EXPECT_TRUE(lastStarted) << "the folder's drag starts, only the drop is refused";
    EXPECT_EQ(localList->DropHighlightRow(), -1);
    EXPECT_TRUE(sink.items.empty());

    // Remote files onto the queue while the local side lists the mounts: there is no folder
    // to download into, so nothing is queued (rather than a file at the top of the disk).
    frame->SetLocalFolder("");
    ASSERT_TRUE(guitest::WaitUntil([&] { return localList->GetCurrentFolder().empty(); }));
    remoteList->SelectRows({RemoteRow("plain.txt")});
    QAbstractItemView* queueView = frame->QueueList();
    EXPECT_TRUE(DragAndDrop(remoteList, RowPoint(remoteView, RemoteRow("plain.txt")), queueView->viewport(),
                            EmptyPoint(queueView)));
    EXPECT_TRUE(sink.items.empty());
}

// The drag image shows the dragged rows on the visible page only, and no wider than the
// list plus a little.
TEST_F(PaneDragDropTest, TheDragImageShowsTheVisibleDraggedRows)
{
    for (int i = 0; i < 40; ++i)
        WriteFile(local.Sub("file" + std::to_string(100 + i) + ".txt"), "x");
    WriteFile(local.Sub(std::string(200, 'w') + ".txt"), "wide");
    ShowLocal(local.path() + "/");
    QAbstractItemView* view = localList->CurrentView();
    std::vector<int> rows;
    for (int i = 0; i < 40; ++i)
        rows.push_back(localList->Model()->RowOf("file" + std::to_string(100 + i) + ".txt"));
    localList->SelectRows(rows);
    view->scrollToTop();
    QCoreApplication::processEvents();
    int visible = 0;
    int rowHeight = 0;
    for (const int row : rows) {
        const QRect rect = view->visualRect(view->model()->index(row, 0));
        rowHeight = rect.height();
        visible += rect.intersects(view->viewport()->rect()) ? 1 : 0;
    }
    ASSERT_GT(visible, 0);
    ASSERT_LT(visible, 40) << "the test needs rows out of view";
    QPoint topLeft;
    const QPixmap image = CPaneDragDrop::CreateListDragImage(view, topLeft);
    ASSERT_FALSE(image.isNull());
    EXPECT_LE(image.height(), (visible + 1) * rowHeight);
    EXPECT_GE(image.height(), (visible - 1) * rowHeight);

    const int wideRow = localList->Model()->RowOf(std::string(200, 'w') + ".txt");
    localList->SelectRows({wideRow});
    localList->DetailsView()->setColumnWidth(0, 3000);
    view->scrollTo(view->model()->index(wideRow, 0));
    QCoreApplication::processEvents();
    const QPixmap wide = CPaneDragDrop::CreateListDragImage(view, topLeft);
    ASSERT_FALSE(wide.isNull());
    EXPECT_LE(topLeft.x() + wide.width(), view->viewport()->width() + 51);
}

} // namespace
