#include "GuiTestSupport.h"
#include "SettingsFixture.h"

#include "core/OptionTable.h"
#include "core/SettingsStore.h"
#include "mainwindow/DropMenuButton.h"
#include "mainwindow/MainFrame.h"
#include "mainwindow/MorovantaApp.h"
#include "mainwindow/StatusView.h"
#include "panes/FtpTreeView.h"
#include "panes/FtpView.h"
#include "panes/LocalView.h"
#include "panes/LocalView2.h"
#include "queue/QueueView.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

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
