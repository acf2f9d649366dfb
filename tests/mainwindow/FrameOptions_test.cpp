/*
 * Starts the whole application on a settings file, opens its options dialog through the window's
 * own command, changes controls in it and checks what the running program then does. Each test
 * gets a fresh application from the fixture, and the Settings helper works the dialog from a timer
 * while the command that opened it is still running. What was changed is then read from the frame,
 * the transfer queue, the file lists, the menus or the settings store. Message box hook, default
 * overwrite answer and loaded strings are not members of the fixture, so they are reset around the
 * tests.
 */
#include "GuiTestSupport.h"
#include "SettingsFixture.h"
#include "VsftpdServer.h"

#include "ResourceText.h"
#include "core/DirectoryListing.h"
#include "core/OptionTable.h"
#include "core/ServerInfo.h"
#include "core/SettingsStore.h"
#include "dialogs/OptionsDlg.h"
#include "dialogs/TargetExistsDlg.h"
#include "engine/FileExistsCheck.h"
#include "mainwindow/DropMenuButton.h"
#include "session/EngineCommandQueue.h"
#include "mainwindow/HideableSplitter.h"
#include "mainwindow/MainFrame.h"
#include "mainwindow/MorovantaApp.h"
#include "panes/FileListTypes.h"
#include "panes/FtpView.h"
#include "panes/LocalListCtrl.h"
#include "panes/LocalListModel.h"
#include "panes/LocalView2.h"
#include "panes/RemoteListCtrl.h"
#include "panes/RemoteListModel.h"
#include "platform/UserInterfaceHooks.h"
#include "queue/QueueListCtrl.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTimer>
#include <QToolBar>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>

namespace {

// The options dialog opened from the window's Settings command, changed and closed as a
// user would, and what the running window, engine and queue make of it.
class FrameOptionsTest : public testsupport::SettingsFixture {
protected:
    void SetUp() override
    {
        SettingsFixture::SetUp();
        platform::InstallMessageBoxHook({});
        // The default answer is static in CTargetExistsDlg and outlives the application object, so
        // a test that chose overwrite or rename would otherwise hand its choice to the next one.
        CTargetExistsDlg::SetDefaultAction(FILEEXISTS_ASK);
        app = std::make_unique<CMorovantaApp>(folder_->Sub("program/"));
        ASSERT_TRUE(app->InitInstance({"-config", SettingsFile()}));
        frame = app->MainFrame();
        ASSERT_TRUE(guitest::WaitUntil([&] { return frame->isVisible(); }));
    }
    void TearDown() override
    {
        if (app) {
            bool closed = false;
            // Connected before close() is called, so the signal is caught even if it is sent from
            // within that call. ExitInstance comes after the wait, once the frame has reported
            // that it is closed.
            QObject::connect(frame, &CMainFrame::closed, [&] { closed = true; });
            frame->close();
            EXPECT_TRUE(guitest::WaitUntil([&] { return closed; }));
            app->ExitInstance();
        }
        // The language test changes these strings for the whole process. Resetting them here keeps
        // its German texts out of tests that compare English ones.
        resources::ReplaceStrings({});
        SettingsFixture::TearDown();
    }

    // Runs the Settings command; `change` works the open dialog, which is then left with OK
    // (or Cancel).
    void Settings(const std::function<void(COptionsDlg&)>& change, bool ok = true)
    {
        // Both locals are captured by reference in the timer's slot. That holds because the timer
        // is local too and ends with this call, so no tick can arrive after they are gone.
        bool worked = false;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] {
            for (QWidget* window : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<COptionsDlg*>(window);
                if (dialog == nullptr || !dialog->isVisible() || worked)
                    continue;
                // Set before `change` runs: if working the dialog processes events, the next tick
                // finds the flag set and does not start the same change a second time.
                worked = true;
                change(*dialog);
                (ok ? dialog->OkButton() : dialog->CancelButton())->click();
            }
        });
        // Has to run before the command. The ticks that find the dialog come from the event loop
        // that runs while the command has it open, and `worked` is checked right after the command
        // returns, with no further wait.
        timer.start(10);
        ASSERT_TRUE(frame->RunCommand(32772));
        EXPECT_TRUE(worked);
    }
    // Brings the page to the front, then looks up the control by its id. The result is null if the
    // id is unknown or the control is of another class than `Control`; that is recorded as a
    // failure but does not end the test, so callers check the pointer before using it.
    template <typename Control>
    static Control* Find(COptionsDlg& dialog, CSAPrefsSubDlg& page, int id)
    {
        dialog.ShowPage(&page);
        auto* control = qobject_cast<Control*>(page.Control(id));
        EXPECT_NE(control, nullptr) << id;
        return control;
    }
    // QAbstractButton covers check boxes and radio buttons alike. Ticking one radio button of an
    // exclusive group unticks its neighbours, so a choice needs one call with `on` true.
    // setChecked() sends toggled() but not clicked().
    static void Tick(COptionsDlg& dialog, CSAPrefsSubDlg& page, int id, bool on)
    {
        if (auto* box = Find<QAbstractButton>(dialog, page, id))
            box->setChecked(on);
    }
    static void Type(COptionsDlg& dialog, CSAPrefsSubDlg& page, int id, const QString& text)
    {
        // setText() sends textChanged() but not textEdited(), so a page that listened for the
        // latter would not notice this input.
        if (auto* edit = Find<QLineEdit>(dialog, page, id))
            edit->setText(text);
    }
    // Asks the model for its listing on each call, because the function is polled while a new
    // listing may replace the old one. With no listing yet the answer is false, which lets a wait
    // simply go on.
    bool RemoteListHas(const std::string& name) const
    {
        const CDirectoryListing* listing = frame->GetRemoteListView()->ListCtrl()->Model()->Listing();
        for (int index = 0; listing != nullptr && index < listing->m_nCount; ++index)
            if (listing->m_pEntries[static_cast<std::size_t>(index)].m_Name == name)
                return true;
        return false;
    }
    // Counts the matches instead of stopping at the first, so a menu inserted twice shows up as 2.
    // The text is compared with its mnemonic mark and in English.
    int DebugMenus() const
    {
        const QList<QAction*> tops = frame->menuBar()->actions();
        return static_cast<int>(
            std::count_if(tops.begin(), tops.end(), [](QAction* a) { return a->text() == "&Debug"; }));
    }

    std::unique_ptr<CMorovantaApp> app;
    // Borrowed from `app`, which has to outlive every use of it.
    CMainFrame* frame = nullptr;
};

// Needs a real FTP server and is skipped where none can be started, since the effect on the engine
// shows only in a listing that a server has sent.
TEST_F(FrameOptionsTest, ChangedOptionsReachTheMainEngineTheQueueSlotsAndTheMenu)
{
    testsupport::VsftpdServer server;
    if (!server.Start())
        GTEST_SKIP() << server.Why();
    ASSERT_TRUE(server.PutFile(".profile", "hidden"));
    ASSERT_TRUE(server.PutFile("shown.txt", "shown"));
    CServerInfo site;
    site.m_Host = server.host();
    site.m_nPort = server.port();
    site.m_User = server.user();
    site.m_Pass = server.password();
    site.m_nServerType = SERVERTYPE_FTP;
    ASSERT_TRUE(frame->CommandQueue()->Connect(site));
    ASSERT_TRUE(frame->CommandQueue()->List(0, true));
    // Waits for the visible file and for an idle queue. Only with the listing in place does the
    // following check, that ".profile" is missing, say anything; on an empty list it would pass
    // for no reason.
    ASSERT_TRUE(
        guitest::WaitUntil([&] { return RemoteListHas("shown.txt") && !frame->CommandQueue()->IsBusy(); }, 20000));
    EXPECT_FALSE(RemoteListHas(".profile"));
    CTransferQueue* queue = frame->TransferQueue();
    // Read first so that the dialog can set the opposite. If it is false, the box is ticked and
    // true is expected later; either way the option really changes.
    const bool multiple = queue->GetMultipleConnections();
    EXPECT_EQ(DebugMenus(), 0);

    Settings([&](COptionsDlg& dialog) {
        Tick(dialog, dialog.m_RemoteView, 1102, true);    // always show hidden files
        Tick(dialog, dialog.m_Transfer, 1119, !multiple); // multiple connections
        Type(dialog, dialog.m_Transfer, 1117, "4");       // files at the same time
        Tick(dialog, dialog.m_Debug, 1011, true);         // the debug menu
    });
    EXPECT_EQ(CSettingsStore::GetNumber(OPTION_ALWAYSSHOWHIDDENFILES), 1);
    EXPECT_TRUE(frame->m_bShowHiddenFiles);
    // The main engine lists hidden files from now on.
    ASSERT_TRUE(frame->RunCommand(32861));
    EXPECT_TRUE(guitest::WaitUntil([&] { return RemoteListHas(".profile"); }))
        << "no hidden file after the option was set";
    // The queue: its flag follows the option, and it has a slot for each parallel transfer.
    EXPECT_EQ(queue->GetMultipleConnections(), !multiple);
    EXPECT_EQ(queue->SlotCount(), 4);
    EXPECT_EQ(DebugMenus(), 1);

    // The debug menu comes and goes with its option, never twice.
    Settings([&](COptionsDlg& dialog) { Tick(dialog, dialog.m_Debug, 1011, false); });
    EXPECT_EQ(DebugMenus(), 0);
    EXPECT_EQ(frame->DebugMenu(), nullptr);
    Settings([&](COptionsDlg& dialog) { Tick(dialog, dialog.m_Debug, 1011, true); });
    // An OK without changes while the menu is already there: the count has to stay 1, where a menu
    // added on each OK would make it 2.
    Settings([](COptionsDlg&) {});
    EXPECT_EQ(DebugMenus(), 1);
}

// A choice made in the menu holds for the running window and can differ from the default in the
// options. The test separates an OK that leaves the defaults alone, which keeps the choice, from
// one that changes them, which replaces it.
TEST_F(FrameOptionsTest, MenuChoicesSurviveAnUnrelatedOkAndGiveWayToChangedDefaults)
{
    ASSERT_TRUE(frame->RunCommand(32864)); // ASCII
    ASSERT_TRUE(frame->RunCommand(32821)); // overwrite
    Settings([](COptionsDlg&) {});
    EXPECT_EQ(frame->m_nTransferType, 1);
    EXPECT_TRUE(CTargetExistsDlg::HasDefaultAction());
    EXPECT_EQ(CTargetExistsDlg::GetDefaultAction(), FILEEXISTS_OVERWRITE);

    // Cancelled: nothing changes, though the dialog's fields were changed.
    Settings(
        [](COptionsDlg& dialog) {
            // The same two controls are ticked again below and left with OK. There the type goes
            // from 1 to 2, which shows that the unchanged 1 after Cancel is not due to controls
            // without effect.
            Tick(dialog, dialog.m_Type, 1202, true);
            Tick(dialog, dialog.m_Transfer, 1115, true);
        },
        false);
    EXPECT_EQ(frame->m_nTransferType, 1);
    EXPECT_EQ(CTargetExistsDlg::GetDefaultAction(), FILEEXISTS_OVERWRITE);

    // The defaults themselves changed: binary, and rename.
    Settings([](COptionsDlg& dialog) {
        Tick(dialog, dialog.m_Type, 1202, true);
        Tick(dialog, dialog.m_Transfer, 1115, true);
    });
    EXPECT_EQ(frame->m_nTransferType, 2);
    EXPECT_TRUE(CTargetExistsDlg::HasDefaultAction());
    EXPECT_EQ(CTargetExistsDlg::GetDefaultAction(), FILEEXISTS_RENAME);
    // Called here so that the check marks are current when read, without depending on when the
    // frame would update them by itself.
    frame->UpdateCommandStates();
    EXPECT_TRUE(frame->CommandAction(32865)->isChecked());
    EXPECT_TRUE(frame->CommandAction(32823)->isChecked());
    // Back to "ask" in the dialog: no default answer any more.
    Settings([](COptionsDlg& dialog) { Tick(dialog, dialog.m_Transfer, 1111, true); });
    EXPECT_FALSE(CTargetExistsDlg::HasDefaultAction());
}

// The commands used here toggle: each run hides a part that is shown and shows one that is hidden.
// The steps therefore build on each other, and the second pair of commands hides the parts only
// because the first OK brought them back.
TEST_F(FrameOptionsTest, TheVisiblePartsFollowTheOptionsUnlessTheWindowsStateIsRemembered)
{
    // Not remembered: parts hidden from the View menu come back, since their options say shown.
    ASSERT_TRUE(frame->RunCommand(32870));
    ASSERT_TRUE(frame->RunCommand(59392));
    Settings([](COptionsDlg&) {});
    EXPECT_FALSE(frame->MainSplitter()->IsRowHidden(0));
    EXPECT_TRUE(frame->m_bShowMessageLog);
    EXPECT_FALSE(frame->ToolBar()->isHidden());

    // Remembered: they stay hidden.
    CSettingsStore::SetValue(OPTION_REMEMBERVIEWSETTINGS, 1);
    ASSERT_TRUE(frame->RunCommand(32870));
    ASSERT_TRUE(frame->RunCommand(59392));
    Settings([](COptionsDlg&) {});
    EXPECT_TRUE(frame->MainSplitter()->IsRowHidden(0));
    EXPECT_TRUE(frame->ToolBar()->isHidden());

    // Parts chosen in the dialog are shown and hidden at once.
    Settings([](COptionsDlg& dialog) {
        // View settings are still being remembered at this point, yet parts ticked or unticked in
        // the dialog follow it. Splitter row 0 is the message log and row 2 the queue.
        Tick(dialog, dialog.m_Interface, 1166, true);  // tool bar
        Tick(dialog, dialog.m_Interface, 1162, true);  // message log
        Tick(dialog, dialog.m_Interface, 1167, false); // queue
        Tick(dialog, dialog.m_Interface, 1163, false); // quick-connect bar
    });
    EXPECT_FALSE(frame->ToolBar()->isHidden());
    EXPECT_FALSE(frame->MainSplitter()->IsRowHidden(0));
    EXPECT_TRUE(frame->MainSplitter()->IsRowHidden(2));
    EXPECT_TRUE(frame->QuickConnectToolBar()->isHidden());
    EXPECT_FALSE(frame->m_bShowQueue);
}

TEST_F(FrameOptionsTest, ListsTrayCommandAndQuickConnectBarAreBroughtInLine)
{
    // Text typed but not yet used for a connection; it has to survive the OK below, even though
    // that changes the bars around it.
    frame->QuickConnectField(1050)->setText(QStringLiteral("ftp.example.org"));
    frame->QuickConnectField(1206)->setText(QStringLiteral("alice"));
    frame->QuickConnectField(1130)->setText(QStringLiteral("2121"));
    EXPECT_FALSE(frame->MinimizeToTrayAction()->isVisible());

    Settings([](COptionsDlg& dialog) {
        if (auto* style = Find<QComboBox>(dialog, dialog.m_LocalView, 1098))
            style->setCurrentIndex(LISTSTYLE_SMALLICONS);
        Tick(dialog, dialog.m_RemoteView, 1107, false); // remote size column not shown
        Tick(dialog, dialog.m_Interface, 1246, true);   // the minimize-to-tray button
        Tick(dialog, dialog.m_Interface, 1228, false);  // no view labels
    });
    // isHidden() reports the label's own state, whereas isVisible() would also be false if a
    // parent were not shown.
    EXPECT_TRUE(frame->LocalPathBar().m_pLabel->isHidden());
    EXPECT_TRUE(frame->RemotePathBar().m_pLabel->isHidden());
    EXPECT_EQ(frame->GetLocalListView()->ListCtrl()->ListStyle(), LISTSTYLE_SMALLICONS);
    EXPECT_EQ(frame->m_nLocalListStyle, LISTSTYLE_SMALLICONS);
    // The hidden columns are a bit mask. Testing the single bit 0x01 leaves the result independent
    // of other columns that may be hidden.
    EXPECT_TRUE(frame->GetRemoteListView()->ListCtrl()->Model()->HiddenColumns() & 0x01);
    EXPECT_TRUE(frame->MinimizeToTrayAction()->isVisible());
    // The quick-connect bar keeps what was typed and its menu its three fixed commands.
    EXPECT_EQ(frame->QuickConnectField(1050)->text(), "ftp.example.org");
    EXPECT_EQ(frame->QuickConnectField(1206)->text(), "alice");
    EXPECT_EQ(frame->QuickConnectField(1130)->text(), "2121");
    const QList<QAction*> items = frame->QuickConnectButton()->Menu()->actions();
    // Stops the test before the three index accesses if the menu is too short; the exact count is
    // checked after the texts, so a wrong entry is named first.
    ASSERT_GE(items.size(), 3);
    EXPECT_EQ(items[0]->text(), "Connect and &bypass proxy settings");
    EXPECT_EQ(items[1]->text(), "&Clear");
    EXPECT_EQ(items[2]->text(), "&Empty history");
    EXPECT_EQ(items.size(), 3) << "no recent servers yet, so nothing after the fixed commands";

    Settings([](COptionsDlg& dialog) {
        // The tray action disappears because 1238 is ticked; 1246, which brought it up, is not
        // unticked here.
        Tick(dialog, dialog.m_Interface, 1238, true);
        Tick(dialog, dialog.m_Interface, 1228, true);
    });
    EXPECT_FALSE(frame->MinimizeToTrayAction()->isVisible());
    EXPECT_FALSE(frame->LocalPathBar().m_pLabel->isHidden());
}

TEST_F(FrameOptionsTest, ALanguageChosenInTheDialogRenamesTheBarsAndListsAtOnce)
{
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the dialog looks for languages. It lies in the program folder given to the
    // application in SetUp. The "Comments" value is the name under which the dialog lists the
    // language.
    std::ofstream(folder_->Sub("program/de.lng")) << "ProductName=Morovanta Language DLL\n"
                                                     "Comments=Deutsch (German)\n"
                                                     "FileVersion=2.2.9.0\n"
                                                     "[Strings]\n"
                                                     "32853=Den Servermanager öffnen\n"
                                                     "32835=&Leeren\n"
                                                     "3103=Zuletzt geändert\n";
    frame->QuickConnectField(1050)->setText(QStringLiteral("ftp.example.org"));
    Settings([](COptionsDlg& dialog) {
        dialog.ShowPage(&dialog.m_Language);
        auto* list = qobject_cast<QListWidget*>(dialog.m_Language.Control(1053));
        // A failed ASSERT leaves only this lambda, not the test; the Settings helper still presses
        // OK, so the dialog does not stay open.
        ASSERT_NE(list, nullptr);
        list->setCurrentItem(list->findItems(QStringLiteral("Deutsch (German)"), Qt::MatchExactly).value(0));
    });
    EXPECT_EQ(frame->CommandAction(32853)->toolTip(), QString::fromUtf8("Den Servermanager öffnen"));
    EXPECT_EQ(frame->CommandAction(32853)->statusTip(), QString::fromUtf8("Den Servermanager öffnen"));
    EXPECT_EQ(frame->QuickConnectButton()->Menu()->actions().value(1)->text(), "&Leeren");
    EXPECT_EQ(frame->QuickConnectField(1050)->text(), "ftp.example.org");
    CLocalListCtrl* local = frame->GetLocalListView()->ListCtrl();
    // Column titles come from the model, so this checks that the list picked up the new string
    // 3103 without being created again.
    EXPECT_EQ(local->Model()->headerData(3, Qt::Horizontal, Qt::DisplayRole).toString(),
              QString::fromUtf8("Zuletzt geändert"));
}

} // namespace
