#include "GuiTestSupport.h"
#include "PeerServer.h"
#include "SettingsFixture.h"
#include "TempFolder.h"

#include "core/DirectoryListing.h"
#include "core/OptionTable.h"
#include "core/SettingsStore.h"
#include "mainwindow/DropMenuButton.h"
#include "mainwindow/MainFrame.h"
#include "mainwindow/MorovantaApp.h"
#include "mainwindow/StatusView.h"
#include "panes/FtpTreeView.h"
#include "panes/FtpView.h"
#include "panes/LocalView.h"
#include "panes/LocalListCtrl.h"
#include "panes/LocalListModel.h"
#include "panes/LocalView2.h"
#include "panes/RemoteListCtrl.h"
#include "queue/QueueView.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QAbstractItemView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

// Tab and Shift+Tab in the main window, with parts shown and hidden.
class FrameFocusTest : public testsupport::SettingsFixture {
protected:
    void SetUp() override
    {
        SettingsFixture::SetUp();
        CSettingsStore::SetValue(OPTION_SHOWREMOTETREEVIEW, 1);
        app = std::make_unique<CMorovantaApp>(folder_->Sub("program/"));
        ASSERT_TRUE(app->InitInstance({"-config", SettingsFile()}));
        frame = app->MainFrame();
        ASSERT_TRUE(guitest::WaitUntil([&] { return frame->isVisible(); }));
        frame->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(frame));
        // The remote path box takes the focus once a folder is shown.
        frame->RemotePathBar().m_pCombo->setEnabled(true);
    }
    void TearDown() override
    {
        bool closed = false;
        QObject::connect(frame, &CMainFrame::closed, [&] { closed = true; });
        frame->close();
        EXPECT_TRUE(guitest::WaitUntil([&] { return closed; }));
        app->ExitInstance();
        SettingsFixture::TearDown();
    }

    // The name of the part that holds the focus.
    std::string Focused() const
    {
        const QWidget* focus = QApplication::focusWidget();
        const std::vector<std::pair<std::string, const QWidget*>> parts = {
            {"button", frame->QuickConnectButton()},
            {"address", frame->QuickConnectField(1050)},
            {"bar", reinterpret_cast<const QWidget*>(frame->QuickConnectBar())},
            {"log", frame->GetStatusView()},
            {"localCombo", frame->LocalPathBar().m_pCombo},
            {"localTree", frame->GetLocalTreeView()},
            {"localList", frame->GetLocalListView()},
            {"remoteCombo", frame->RemotePathBar().m_pCombo},
            {"remoteTree", frame->GetRemoteTreeView()},
            {"remoteList", frame->GetRemoteListView()},
            {"queue", frame->GetQueueView()},
        };
        for (const auto& [name, part] : parts)
            if (focus != nullptr && (part == focus || part->isAncestorOf(focus)))
                return name;
        return focus == nullptr ? "none" : focus->metaObject()->className();
    }
    std::vector<std::string> Walk(QWidget* start, bool forward, int steps)
    {
        QWidget* target = start;
        if (!(start->focusPolicy() & Qt::TabFocus))
            for (QWidget* child : start->findChildren<QWidget*>())
                if (child->isVisible() && (child->focusPolicy() & Qt::TabFocus)) {
                    target = child;
                    break;
                }
        target->setFocus(Qt::OtherFocusReason);
        std::vector<std::string> visited;
        for (int step = 0; step < steps; ++step) {
            QTest::keyClick(QApplication::focusWidget(), forward ? Qt::Key_Tab : Qt::Key_Backtab,
                            forward ? Qt::NoModifier : Qt::ShiftModifier);
            visited.push_back(Focused());
        }
        return visited;
    }

    std::unique_ptr<CMorovantaApp> app;
    CMainFrame* frame = nullptr;
};

using Steps = std::vector<std::string>;

TEST_F(FrameFocusTest, TabGoesRoundThePartsInTheWindowsOrder)
{
    EXPECT_EQ(Walk(frame->QuickConnectButton(), true, 10),
              (Steps{"log", "localCombo", "localTree", "localList", "remoteCombo", "remoteTree", "remoteList", "queue",
                     "address", "bar"}))
        << "in the bar's fields the bar's own order applies";
    EXPECT_EQ(Walk(frame->GetQueueView(), false, 8), (Steps{"remoteList", "remoteTree", "remoteCombo", "localList",
                                                            "localTree", "localCombo", "log", "button"}));
    // Shift+Tab from the address field leaves the bar for the queue.
    EXPECT_EQ(Walk(frame->QuickConnectField(1050), false, 1), Steps{"queue"});
}

TEST_F(FrameFocusTest, HiddenPartsAreSkipped)
{
    ASSERT_TRUE(frame->RunCommand(32870)); // message log
    ASSERT_TRUE(frame->RunCommand(32850)); // queue
    EXPECT_EQ(Walk(frame->GetRemoteListView(), true, 1), Steps{"address"});
    EXPECT_EQ(Walk(frame->QuickConnectButton(), true, 1), Steps{"localCombo"});
    ASSERT_TRUE(frame->RunCommand(32871)); // quick-connect bar
    EXPECT_EQ(Walk(frame->GetRemoteListView(), true, 1), Steps{"localCombo"});
    EXPECT_EQ(Walk(frame->LocalPathBar().m_pCombo, false, 1), Steps{"remoteList"});
    // The local tree hidden while it has the focus: Tab from the path box goes to the list.
    frame->GetLocalTreeView()->setFocus();
    ASSERT_TRUE(frame->RunCommand(32852));
    EXPECT_EQ(Walk(frame->LocalPathBar().m_pCombo, true, 1), Steps{"localList"});
    EXPECT_EQ(Walk(frame->GetLocalListView(), false, 1), Steps{"localCombo"});
    ASSERT_TRUE(frame->RunCommand(32851)); // remote tree
    EXPECT_EQ(Walk(frame->RemotePathBar().m_pCombo, true, 1), Steps{"remoteList"});
    EXPECT_EQ(Walk(frame->GetRemoteListView(), false, 1), Steps{"remoteCombo"});
    // Without a connection the remote path box is disabled and skipped.
    frame->RemotePathBar().m_pCombo->setEnabled(false);
    EXPECT_EQ(Walk(frame->GetLocalListView(), true, 1), Steps{"localCombo"});
}

// A file list reached by Tab takes the keys at once: the arrows move its current row, which
// it shows, Ctrl+A selects everything and Return opens the current row.
TEST_F(FrameFocusTest, AListReachedByTabTakesTheKeys)
{
    testsupport::TempFolder local("morovanta-focus");
    ::mkdir(local.Sub("sub").c_str(), 0755);
    for (const char* name : {"a.txt", "b.txt"})
        ASSERT_TRUE(testsupport::WriteWholeFile(local.Sub(name), "x"));
    frame->SetLocalFolder(local.path() + "/");
    CLocalListCtrl* list = frame->GetLocalListView()->ListCtrl();
    ASSERT_TRUE(guitest::WaitUntil([&] { return !list->IsReading() && list->Model()->rowCount() == 4; }));
    auto listing = std::make_unique<CDirectoryListing>();
    listing->m_Path = CRemotePath(std::string("/pub/"));
    std::vector<CDirectoryEntry> entries(2);
    entries[0].m_Name = "one.bin";
    entries[1].m_Name = "two.bin";
    for (CDirectoryEntry& entry : entries) {
        entry.m_LowerName = entry.m_Name;
        entry.m_nSize = 10;
    }
    listing->SetEntries(std::move(entries));
    frame->GetRemoteListView()->SetListing(std::move(listing));
    CRemoteListCtrl* remote = frame->GetRemoteListView()->ListCtrl();

    struct Case {
        const char* name;
        QWidget* before; // the part Tab leaves
        QAbstractItemView* view;
    };
    for (const Case& c :
         {Case{"local list", frame->GetLocalTreeView(), list->CurrentView()},
          Case{"remote list", frame->GetRemoteTreeView(), static_cast<QAbstractItemView*>(remote->ActiveView())}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Walk(c.before, true, 1).front(), c.name == std::string("local list") ? "localList" : "remoteList");
        QWidget* focus = QApplication::focusWidget();
        ASSERT_EQ(focus, c.view) << "the list's view itself has the focus, not " << focus->metaObject()->className()
                                 << " " << focus->objectName().toStdString();
        EXPECT_TRUE(c.view->currentIndex().isValid()) << "a current row shows where the keys act";
        const int start = c.view->currentIndex().row();
        QTest::keyClick(focus, Qt::Key_Down);
        EXPECT_EQ(c.view->currentIndex().row(), start + 1);
        QTest::keyClick(focus, Qt::Key_A, Qt::ControlModifier);
        EXPECT_GE(c.view->selectionModel()->selectedRows().size(), 2);
        guitest::SaveScreenshot(*frame, std::string("focus-by-tab-") + (c.name[0] == 'l' ? "local" : "remote"));
    }
    // Return on the current row opens it: "sub", the row after "..".
    QWidget* view = list->CurrentView();
    view->setFocus();
    QTest::keyClick(view, Qt::Key_Home);
    QTest::keyClick(view, Qt::Key_Down);
    QTest::keyClick(view, Qt::Key_Return);
    EXPECT_TRUE(guitest::WaitUntil([&] { return list->GetCurrentFolder() == local.Sub("sub/"); }))
        << list->GetCurrentFolder();
}

// A right click on empty space of a file list points at nothing: the rows chosen before are
// no longer selected, so the menu's Delete or Rename cannot act on them.
TEST_F(FrameFocusTest, ARightClickOnEmptySpaceOfAListClearsItsSelection)
{
    testsupport::TempFolder local("morovanta-focus");
    ASSERT_TRUE(testsupport::WriteWholeFile(local.Sub("a.txt"), "x"));
    frame->SetLocalFolder(local.path() + "/");
    CLocalListCtrl* list = frame->GetLocalListView()->ListCtrl();
    ASSERT_TRUE(guitest::WaitUntil([&] { return !list->IsReading() && list->Model()->rowCount() == 2; }));
    auto listing = std::make_unique<CDirectoryListing>();
    listing->m_Path = CRemotePath(std::string("/pub/"));
    std::vector<CDirectoryEntry> entries(1);
    entries[0].m_Name = entries[0].m_LowerName = "one.bin";
    entries[0].m_nSize = 10;
    listing->SetEntries(std::move(entries));
    frame->GetRemoteListView()->SetListing(std::move(listing));
    CRemoteListCtrl* remote = frame->GetRemoteListView()->ListCtrl();
    // The context menu that follows the click is closed as soon as it shows.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [] {
        if (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
    });
    closer.start(20);
    struct Case {
        const char* name;
        QAbstractItemView* view;
        std::function<size_t()> selected;
    };
    for (const Case& c : {Case{"local list", list->CurrentView(), [&] { return list->SelectedRows().size(); }},
                          Case{"remote list", static_cast<QAbstractItemView*>(remote->ActiveView()),
                               [&] { return remote->SelectedRows().size(); }}}) {
        SCOPED_TRACE(c.name);
        c.view->setCurrentIndex(c.view->model()->index(1, 0));
        ASSERT_EQ(c.selected(), 1u);
        const QRect row = c.view->visualRect(c.view->model()->index(1, 0));
        QTest::mouseClick(c.view->viewport(), Qt::RightButton, Qt::NoModifier, row.center());
        EXPECT_EQ(c.selected(), 1u) << "a right click on a row keeps it";
        const QPoint empty(row.center().x(), c.view->viewport()->height() - 5);
        ASSERT_FALSE(c.view->indexAt(empty).isValid());
        // The menu opens on the press (as on X11), so the press alone decides.
        QTest::mousePress(c.view->viewport(), Qt::RightButton, Qt::NoModifier, empty);
        EXPECT_EQ(c.selected(), 0u);
        QTest::mouseRelease(c.view->viewport(), Qt::RightButton, Qt::NoModifier, empty);
    }
}

TEST_F(FrameFocusTest, CtrlShiftQGivesTheFocusToTheQuickConnectBar)
{
    frame->GetLocalListView()->setFocus();
    QTest::keyClick(frame, Qt::Key_Q, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(Focused(), "address");
}

TEST_F(FrameFocusTest, TheViewThatHadTheFocusGetsItBackWhenTheWindowIsActivatedAgain)
{
    // Another window in front, and the program moving the window's focus meanwhile (as a
    // list does when it finishes reading): activation gives the focus back to what had it.
    frame->GetRemoteListView()->setFocus();
    ASSERT_EQ(Focused(), "remoteList");
    {
        QDialog dialog(frame);
        dialog.show();
        dialog.activateWindow();
        // Its own window active counts for the frame as well: wait for the dialog itself.
        ASSERT_TRUE(guitest::WaitUntil([&] { return QGuiApplication::focusWindow() == dialog.windowHandle(); }));
        frame->GetLocalListView()->setFocus();
        dialog.hide();
    }
    frame->activateWindow();
    ASSERT_TRUE(guitest::WaitUntil([&] { return QGuiApplication::focusWindow() == frame->windowHandle(); }));
    EXPECT_EQ(Focused(), "remoteList");
}

} // namespace
