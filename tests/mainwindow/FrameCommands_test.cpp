/*
 * Drives the program's main window by command id and key press, and checks what follows in the
 * menus, panes, transfer queue, settings and server traffic. A fixture starts the whole program on
 * its own settings file and closes it again, so a test calls Start before any helper that reads
 * the frame. Commands mostly go in through the frame's RunCommand, and their effects are read back
 * from the views, the queue, the settings store or recorded dialogs. One test holds the connection
 * busy with a scripted peer; another works against a vsftpd process and is skipped when that
 * cannot start. The last test checks text building alone, without a window.
 */
#include "DialogAnswerer.h"
#include "GuiTestSupport.h"
#include "ProgramTestSupport.h"
#include "ScriptedFtpPeer.h"
#include "SettingsFixture.h"
#include "VsftpdServer.h"

#include "core/DirectoryListing.h"
#include "core/OptionTable.h"
#include "core/ServerInfo.h"
#include "core/SettingsStore.h"
#include "core/TransferFileInfo.h"
#include "ResourceText.h"
#include "dialogs/ChangePasswordDlg.h"
#include "dialogs/InputDlg.h"
#include "dialogs/SiteEntry.h"
#include "dialogs/SiteStorage.h"
#include "dialogs/SiteTree.h"
#include "dialogs/TargetExistsDlg.h"
#include "engine/FileExistsCheck.h"
#include "session/EngineCommandQueue.h"
#include "mainwindow/HideableSplitter.h"
#include "mainwindow/MainFrame.h"
#include "mainwindow/MainFrameCommands.h"
#include "mainwindow/MorovantaApp.h"
#include "mainwindow/StatusView.h"
#include "panes/FileListTypes.h"
#include "panes/FtpView.h"
#include "panes/LocalListCtrl.h"
#include "panes/LocalListModel.h"
#include "panes/LocalView2.h"
#include "panes/RemoteListCtrl.h"
#include "panes/RemoteListModel.h"
#include "platform/UserInterfaceHooks.h"
#include "queue/QueueItem.h"
#include "queue/QueueListCtrl.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QPainter>
#include <QPixmap>
#include <QTimer>
#include <QToolBar>

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>
#include <fstream>
#include <map>
#include <memory>

namespace {

using testsupport::FtpScript;
using testsupport::ScriptedFtpPeer;

// Every action reachable from the menu bar, by command id.
void CollectMenuActions(QMenu* menu, std::map<int, QAction*>& actions)
{
    // Submenus are descended into but get no entry of their own. The map keeps one action per id,
    // so a second action with the same id replaces the first, and actions without a commandId
    // property would all land on key 0. The size check in the menu test relies on this.
    for (QAction* action : menu->actions()) {
        if (action->menu() != nullptr)
            CollectMenuActions(action->menu(), actions);
        else if (!action->isSeparator())
            actions[action->property("commandId").toInt()] = action;
    }
}

// Holds one running program per test. Start fills app, frame and queue; the helpers below use them
// without a null check, so they belong between Start and Stop. Options that must be in force when
// the window is built are written before Start.
class FrameCommandsTest : public testsupport::SettingsFixture {
protected:
    void SetUp() override
    {
        // The base fixture goes first, then the process-wide state is reset: dialog hooks,
        // recorded calls and the file-exists default are static and would otherwise carry over
        // from the test before.
        SettingsFixture::SetUp();
        platform::InstallMessageBoxHook({});
        platform::InstallFileDialogHook({});
        platform::ClearRecordedUserInterfaceCalls();
        CTargetExistsDlg::SetDefaultAction(FILEEXISTS_ASK);
    }
    void TearDown() override
    {
        // The program closes while the base fixture is still set up, because the settings file and
        // folder it runs on belong to that fixture.
        Stop();
        platform::InstallFileDialogHook({});
        SettingsFixture::TearDown();
    }

    void Start()
    {
        // The program folder handed over here is also where the help test later expects the help
        // file. The ASSERT macros return from the function they stand in, so helpers that use them
        // have to return void.
        app = std::make_unique<CMorovantaApp>(folder_->Sub("program/"));
        ASSERT_TRUE(app->InitInstance({"-config", SettingsFile()}));
        frame = app->MainFrame();
        queue = frame->CommandQueue();
        ASSERT_TRUE(guitest::WaitUntil([&] { return frame->isVisible(); }));
    }
    void Stop()
    {
        // Nothing to close when Start was not called, or when a test has ended the program itself
        // and reset app, as the exit test does.
        if (!app)
            return;
        guitest::CloseProgram(app);
        frame = nullptr;
    }

    std::map<int, QAction*> MenuActions() const
    {
        // Collected anew on each call, so a caller may erase entries from its copy, as the
        // connection state test does.
        std::map<int, QAction*> actions;
        for (QAction* top : frame->menuBar()->actions()) {
            if (top->menu() != nullptr)
                CollectMenuActions(top->menu(), actions);
        }
        return actions;
    }
    // What the user sees of a command once its menu has opened.
    bool Enabled(int id)
    {
        // An action keeps the state of its last update, so the states are brought up to date
        // before reading; without this a test would see what held at some earlier moment.
        frame->UpdateCommandStates();
        return frame->CommandAction(id)->isEnabled();
    }
    bool Checked(int id)
    {
        frame->UpdateCommandStates();
        return frame->CommandAction(id)->isChecked();
    }
    bool LogHas(const QString& text) const
    {
        // Matches a case-sensitive part of any line the status view holds, including lines logged
        // before the step being tested.
        const QStringList lines = frame->GetStatusView()->Lines();
        return std::any_of(lines.begin(), lines.end(), [&](const QString& line) { return line.contains(text); });
    }
    std::string Log() const { return frame->GetStatusView()->Lines().join('\n').toStdString(); }
    std::vector<std::string> RemoteNames() const
    {
        std::vector<std::string> names;
        const CDirectoryListing* listing = frame->GetRemoteListView()->ListCtrl()->Model()->Listing();
        // The null test comes first in the condition, so having no listing gives an empty result,
        // just as a listing with no entries does.
        for (int index = 0; listing != nullptr && index < listing->m_nCount; ++index)
            names.push_back(listing->m_pEntries[static_cast<std::size_t>(index)].m_Name);
        return names;
    }
    bool RemoteListHas(const std::string& name) const
    {
        const std::vector<std::string> names = RemoteNames();
        return std::find(names.begin(), names.end(), name) != names.end();
    }
    static CServerInfo Server(const std::string& host, int port, const std::string& user, const std::string& pass)
    {
        CServerInfo server;
        server.m_Host = host;
        server.m_nPort = port;
        server.m_User = user;
        server.m_Pass = pass;
        server.m_nServerType = SERVERTYPE_FTP;
        return server;
    }
    void ConnectAndList(const CServerInfo& server)
    {
        // Both commands are handed over back to back and the wait comes after them. Waiting for
        // the connection alone could end before the listing has arrived, so the queue must be idle
        // as well. The log is printed if the wait fails.
        ASSERT_TRUE(queue->Connect(server));
        ASSERT_TRUE(queue->List(0, true));
        ASSERT_TRUE(guitest::WaitUntil([&] { return frame->IsConnected() && !queue->IsBusy(); })) << Log();
    }

    // A key with Ctrl, as typed into the main window.
    void Press(Qt::Key key)
    {
        // Qt matches shortcuts against the active window, so the key would go nowhere if another
        // window had the focus.
        frame->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(frame));
        QTest::keyClick(frame, key, Qt::ControlModifier);
    }
    // Acts once on the next visible window of that object name (a modal dialog the command opens).
    void WhenShown(const QString& name, std::function<void(QWidget&)> action)
    {
        // A command that opens a modal dialog does not return until the dialog closes, so the
        // answer is set up before the command runs and a timer fires inside the dialog's event
        // loop. Name and action are captured by value because this function has returned by then.
        // If no such window appears, the timer goes on polling until the frame, its parent, is
        // destroyed.
        auto* timer = new QTimer(frame);
        QObject::connect(timer, &QTimer::timeout, [timer, name, action] {
            for (QWidget* window : QApplication::topLevelWidgets()) {
                if (window->isVisible() && window->objectName() == name) {
                    // Stopped before the action runs, since the action may spin an event loop of
                    // its own and would then be entered again. The timer is deleted later because
                    // this code runs inside its own signal.
                    timer->stop();
                    timer->deleteLater();
                    action(*window);
                    return;
                }
            }
        });
        timer->start(10);
    }

    // Owns the program. The two pointers below are borrowed from it and mean nothing once it has
    // closed.
    std::unique_ptr<CMorovantaApp> app;
    CMainFrame* frame = nullptr;
    CEngineCommandQueue* queue = nullptr;
};

// Compares the menu bar with fixed tables, in both directions: each listed command must exist, and
// the total count rules out extra ones. Actions are compared by pointer, which proves that menu,
// tool bar and frame share one object and so one enabled and checked state.
TEST_F(FrameCommandsTest, TheMenuBarHoldsEveryCommandWithItsTextAndKeysSharingTheToolBarsActions)
{
    Start();
    const std::map<int, QAction*> menu = MenuActions();
    const std::map<int, QString> texts = {
        {32853, "&Site Manager..."},
        {32769, "&Copy connection to Site Manager"},
        {32773, "C&onnect to default Site"},
        {32860, "&Reconnect"},
        {32859, "&Disconnect"},
        {57665, "E&xit"},
        {32772, "&Settings..."},
        {32770, "E&xport settings..."},
        {32771, "&Import settings..."},
        {32864, "&ASCII"},
        {32865, "&Binary"},
        {32866, "A&uto"},
        {32820, "&Ask"},
        {32821, "&Overwrite"},
        {32822, "Overwrite &if newer"},
        {32824, "&Resume"},
        {32823, "Re&name"},
        {32825, "&Skip"},
        {32815, "&Manual Transfer..."},
        {32861, "&Refresh Views"},
        {32816, "Show &hidden files"},
        {59392, "&Toolbar"},
        {59393, "&Statusbar"},
        {32871, "Quick &Connect Bar"},
        {32852, "&Local Treeview"},
        {32851, "Rem&ote Treeview"},
        {32870, "&Message Log"},
        {32850, "Transfer &Queue"},
        {32810, "&Process Queue"},
        {32811, "&Use multiple connections"},
        {32808, "&Export..."},
        {32809, "&Import..."},
        {32812, "&Change password..."},
        {32814, "&Enter raw FTP command..."},
        {32813, "Copy &URL to clipboard"},
        {32785, "&Contents..."},
        {32787, "&Search..."},
        {32786, "Index..."},
        {57664, "&About Morovanta..."},
        {32799, "&Details"},
        {32867, "Filesi&ze"},
        {32876, "&Show Statusbar"},
        {32901, "&Descending"},
        {32848, "&Details"},
        {32881, "&Owner / Group"},
        {32877, "&Show Statusbar"},
        {32895, "D&escending"},
    };
    for (const auto& [id, text] : texts) {
        // Stops the test on a missing id, because at() in the next lines would throw.
        ASSERT_TRUE(menu.count(id)) << id;
        EXPECT_EQ(menu.at(id)->text(), text) << id;
        EXPECT_EQ(menu.at(id), frame->CommandAction(id)) << id;
    }
    // The list view submenus hold all of their commands.
    for (int id : {32797, 32798, 32800, 32868, 32869, 32896, 32897, 32898, 32899, 32900, 32846, 32847,
                   32849, 32872, 32873, 32874, 32875, 32883, 32890, 32891, 32892, 32893, 32894})
        EXPECT_TRUE(menu.count(id)) << id;
    // The table above has 47 entries and the loop checks 23 further ids, so the menu must hold
    // exactly 70. A new menu command has to be added to one of the two lists, and an id must not
    // appear in both.
    EXPECT_EQ(menu.size(), texts.size() + 23);
    // The tool bar's buttons are the menu's actions; the tips are the prompts.
    for (int id : {32853, 32852, 32851, 32850, 32870, 32861, 32859, 32860, 32785}) {
        EXPECT_TRUE(frame->ToolBar()->actions().contains(menu.at(id))) << id;
        EXPECT_EQ(menu.at(id)->statusTip(), QString::fromStdString(resources::LoadString(static_cast<unsigned>(id))));
    }
    EXPECT_EQ(frame->CommandAction(32853)->toolTip(), "Open the site manager");
    // The keys of the accelerator table.
    const std::map<int, QList<QKeySequence>> keys = {
        {32859, {QKeySequence("Ctrl+D")}},
        {32814, {QKeySequence("Ctrl+F")}},
        {1, {QKeySequence("Ctrl+Q")}},
        {32860, {QKeySequence("Ctrl+R")}},
        {32853, {QKeySequence("Ctrl+S"), QKeySequence("F4")}},
        {32852, {QKeySequence("Ctrl+T")}},
        {32861, {QKeySequence("F5")}},
    };
    // Looked up through the frame and not the menu map, since id 1 has a key but no menu entry.
    // The lists are compared in order: for 32853, Ctrl+S has to come before F4.
    for (const auto& [id, sequences] : keys)
        EXPECT_EQ(frame->CommandAction(id)->shortcuts(), sequences) << id;
    // No debug menu unless the option asks for it.
    EXPECT_EQ(frame->DebugMenu(), nullptr);

    // Screenshot with the View menu open.
    QMenu* view = nullptr;
    for (QAction* top : frame->menuBar()->actions())
        if (top->text() == "&View")
            view = top->menu();
    ASSERT_NE(view, nullptr);
    // Making the entry active pops its menu up, as a click on it would.
    frame->menuBar()->setActiveAction(view->menuAction());
    ASSERT_TRUE(guitest::WaitUntil([&] { return view->isVisible(); }));
    // Grabbing the frame renders the frame's own widgets alone. The open menu is a separate
    // top-level window, so it is painted in afterwards at its offset: a menu at screen position
    // (110, 145) over a frame at (100, 100) is drawn at (10, 45).
    QPixmap shot = frame->grab();
    {
        // The inner block ends the painter before the pixmap is saved.
        QPainter painter(&shot);
        painter.drawPixmap(view->mapToGlobal(QPoint(0, 0)) - frame->mapToGlobal(QPoint(0, 0)), view->grab());
    }
    ::mkdir(MOROVANTA_BINARY_DIR "/screenshots", 0755);
    // The result of creating the folder is not looked at, as it fails when an earlier run left the
    // folder there. A folder that is really absent shows up here, because saving then fails.
    EXPECT_TRUE(shot.save(QStringLiteral(MOROVANTA_BINARY_DIR "/screenshots/mainwindow-menubar.png")));
    view->hide();
}

// Takes one connection through four states and compares every command's enabled flag in each. The
// peer decides how long the busy state lasts, so the check does not race against a reply.
TEST_F(FrameCommandsTest, EachCommandsEnabledStateFollowsTheConnectionState)
{
    // The server logs on, then leaves a NOOP unanswered: the connection is busy until closed.
    auto logon = [] {
        // Returns the script by value, so the caller can chain further steps onto the logon.
        return FtpScript()
            .Logon("user", "pass")
            .Expect("SYST")
            .Reply(215, "UNIX Type: L8")
            .Expect("FEAT")
            .Reply(211, "No features");
    };
    // The NOOP stays unanswered until the client disconnects, however long that takes.
    ScriptedFtpPeer peer({logon().Expect("NOOP").ExpectClose()}, {.stepTimeout = std::chrono::minutes(5)});
    ASSERT_TRUE(peer.Start()) << peer.Why();
    Start();

    // The values index the enabled columns of the table below, so their order and the column order
    // must change together.
    enum State { Disconnected, Connected, Busy, DisconnectedAgain };
    struct Row {
        int id;
        bool enabled[4];
    };
    // Columns run Disconnected, Connected, Busy, DisconnectedAgain. The first and last differ in
    // the reconnect row alone: {false, false, false, true} says that a closed window offers it
    // only after a server has been used once.
    const Row rows[] = {
        {32853, {true, true, true, true}},     // site manager
        {32769, {false, true, true, false}},   // copy connection to the site manager
        {32773, {false, false, false, false}}, // no default site
        {32860, {false, false, false, true}},  // reconnect needs a last server and no connection
        {32859, {false, true, false, false}},  // disconnect: connected and idle
        {57665, {true, true, true, true}},     {32772, {true, true, true, true}},     {32770, {true, true, true, true}},
        {32771, {true, true, true, true}},     {32864, {true, true, true, true}},     {32821, {true, true, true, true}},
        {32861, {true, true, true, true}},     {32816, {true, true, true, true}},     {32850, {true, true, true, true}},
        {32810, {false, false, false, false}}, // the queue is empty
        {32826, {false, false, false, false}}, {32808, {false, false, false, false}}, {32809, {true, true, true, true}},
        {32815, {true, true, true, true}},    // manual transfer
        {32812, {false, true, false, false}}, // change password: connected and idle
        {32814, {false, true, true, false}},  // raw command: connected, not SFTP
        {32813, {false, true, true, false}},  // copy URL
        {32768, {false, false, true, false}}, // cancel: busy
        {32785, {true, true, true, true}},     {57664, {true, true, true, true}},
    };
    // Every other menu command is enabled whatever the connection does.
    auto check = [&](State state) {
        std::map<int, QAction*> others = MenuActions();
        for (const Row& row : rows) {
            EXPECT_EQ(Enabled(row.id), row.enabled[state]) << "command " << row.id << " in state " << state;
            // What is left after the loop is the set of commands the table does not name. Ids
            // 32826 and 32768 are commands without a menu entry, so for them this erases nothing.
            others.erase(row.id);
        }
        for (const auto& [id, action] : others)
            EXPECT_TRUE(Enabled(id)) << "command " << id << " in state " << state;
    };

    check(Disconnected);
    // Connects without asking for a listing, unlike ConnectAndList, because the script has answers
    // for the logon, SYST and FEAT and for nothing after them.
    ASSERT_TRUE(queue->Connect(Server(peer.host(), peer.port(), "user", "pass")));
    ASSERT_TRUE(guitest::WaitUntil([&] { return frame->IsConnected() && !queue->IsBusy(); })) << Log();
    check(Connected);
    ASSERT_TRUE(queue->RawCommand("NOOP", false));
    // Waits for what the peer has received, not for the client's state. NOOP is the fifth command
    // after user name, password, SYST and FEAT, so a count of 5 means it is on the wire and
    // unanswered.
    ASSERT_TRUE(guitest::WaitUntil([&] { return peer.Commands(0).size() >= 5; })) << Log();
    check(Busy);
    // A raw command while another runs is refused with a beep, never queued.
    const int beeps = panes::WarningBeepCount();
    WhenShown(QStringLiteral("InputDlg"), [](QWidget& window) {
        static_cast<CInputDlg&>(window).Edit()->setText(QStringLiteral("STAT"));
        static_cast<CInputDlg&>(window).accept();
    });
    // True although the command is refused: 32814 stays enabled while busy, the dialog opens, and
    // the refusal comes after it is accepted.
    ASSERT_TRUE(frame->RunCommand(32814));
    EXPECT_EQ(panes::WarningBeepCount(), beeps + 1);
    // The single entry is the NOOP that is still running.
    EXPECT_EQ(queue->Commands().size(), 1u);
    // Called directly because the disconnect command is disabled in the busy state, as its table
    // row shows, and the menu route would do nothing.
    frame->OnDisconnect();
    ASSERT_TRUE(guitest::WaitUntil([&] { return !frame->IsConnected() && !queue->IsBusy(); })) << Log();
    check(DisconnectedAgain);

    // The menu updates itself when it opens, with no other call.
    QAction* disconnect = frame->CommandAction(32859);
    // Puts a wrong state in on purpose. The command is already disabled at this point, so without
    // this line the final check would pass even if opening the menu updated nothing.
    disconnect->setEnabled(true);
    for (QAction* top : frame->menuBar()->actions()) {
        if (top->menu() != nullptr && top->menu()->actions().contains(disconnect)) {
            // The menu announces that it is about to show from within popup, so it can be hidden
            // again at once without waiting for the event loop.
            top->menu()->popup(frame->mapToGlobal(QPoint(0, 0)));
            top->menu()->hide();
        }
    }
    EXPECT_FALSE(disconnect->isEnabled());
}

// Needs no server. Each command is run and then checked twice, against the part of the window it
// changes and against its own check mark, so a mark that drifts from the real state is caught.
TEST_F(FrameCommandsTest, WindowAndListCommandsDoWhatTheyShow)
{
    Start();
    // Transfer type: one of three, the last choice checked.
    for (auto [id, type] : {std::pair{32864, 1}, std::pair{32865, 2}, std::pair{32866, 0}}) {
        ASSERT_TRUE(frame->RunCommand(id));
        EXPECT_EQ(frame->m_nTransferType, type);
        EXPECT_TRUE(Checked(id));
        // Booleans added as integers: a sum of 1 means exactly one item is checked.
        EXPECT_EQ(Checked(32864) + Checked(32865) + Checked(32866), 1);
    }
    // The file-exists default: a chosen action, then "Ask" again leaves none.
    ASSERT_TRUE(frame->RunCommand(32821));
    EXPECT_TRUE(CTargetExistsDlg::HasDefaultAction());
    EXPECT_EQ(CTargetExistsDlg::GetDefaultAction(), FILEEXISTS_OVERWRITE);
    EXPECT_TRUE(Checked(32821));
    EXPECT_FALSE(Checked(32820));
    ASSERT_TRUE(frame->RunCommand(32820));
    EXPECT_FALSE(CTargetExistsDlg::HasDefaultAction());
    EXPECT_TRUE(Checked(32820));
    EXPECT_FALSE(Checked(32821));
    EXPECT_EQ(CSettingsStore::GetNumber(OPTION_FILEEXISTSACTION), 0) << "the menu stores no default";

    // Show and hide: each part goes and comes back, its item checked while shown.
    struct Part {
        int id;
        std::function<bool()> shown;
    };
    // The state is read from the widgets themselves, not from the actions. In the main splitter
    // row 0 is the message log and row 2 the transfer queue; in the local and remote splitters row
    // 0 is the tree.
    const Part parts[] = {
        {59392, [&] { return !frame->ToolBar()->isHidden(); }},
        {59393, [&] { return !frame->statusBar()->isHidden(); }},
        {32871, [&] { return !frame->QuickConnectToolBar()->isHidden(); }},
        {32870, [&] { return !frame->MainSplitter()->IsRowHidden(0); }},
        {32850, [&] { return !frame->MainSplitter()->IsRowHidden(2); }},
        {32852, [&] { return !frame->LocalSplitter()->IsRowHidden(0); }},
        {32851, [&] { return !frame->RemoteSplitter()->IsRowHidden(0); }},
    };
    for (const Part& part : parts) {
        // The starting state is read, not assumed, so a part may begin hidden. Running the command
        // twice, for example shown, hidden, shown, leaves the layout as it was for the next part.
        const bool before = part.shown();
        EXPECT_EQ(Checked(part.id), before) << part.id;
        ASSERT_TRUE(frame->RunCommand(part.id));
        EXPECT_EQ(part.shown(), !before) << part.id;
        EXPECT_EQ(Checked(part.id), !before) << part.id;
        ASSERT_TRUE(frame->RunCommand(part.id));
        EXPECT_EQ(part.shown(), before) << part.id;
    }

    // List styles; column commands only in the details style, the mask kept meanwhile.
    CLocalListCtrl* local = frame->GetLocalListView()->ListCtrl();
    CRemoteListCtrl* remote = frame->GetRemoteListView()->ListCtrl();
    ASSERT_TRUE(frame->RunCommand(32867)); // hide the local size column
    // The exact value also shows that no other local column was hidden before; bit 0x01 stands for
    // the size column.
    EXPECT_EQ(local->Model()->HiddenColumns(), 0x01);
    EXPECT_FALSE(Checked(32867));
    ASSERT_TRUE(frame->RunCommand(32798)); // local: list style
    EXPECT_EQ(local->ListStyle(), LISTSTYLE_LIST);
    EXPECT_TRUE(Checked(32798));
    EXPECT_FALSE(Checked(32799));
    EXPECT_FALSE(Enabled(32867));
    // Another column command, disabled along with 32867. For a disabled command RunCommand returns
    // false, and the mask checked a few lines below is still 0x01.
    EXPECT_FALSE(frame->RunCommand(32868));
    ASSERT_TRUE(frame->RunCommand(32799));
    EXPECT_TRUE(Enabled(32867));
    EXPECT_EQ(local->Model()->HiddenColumns(), 0x01);
    ASSERT_TRUE(frame->RunCommand(32846)); // remote: large icons
    EXPECT_EQ(remote->ListStyle(), LISTSTYLE_LARGEICONS);
    EXPECT_FALSE(Enabled(32874));
    // Back to details first, since the permissions command that follows is disabled in the icon
    // style.
    ASSERT_TRUE(frame->RunCommand(32848));
    const int remoteHidden = remote->Model()->HiddenColumns();
    // A set bit means hidden, so the item is checked when the bit is clear. With a mask of 0x30
    // the item is unchecked, and flipping 0x10 gives 0x20 and checks it. The starting mask is read
    // because the remote list may hide columns from the outset.
    EXPECT_EQ(Checked(32874), (remoteHidden & 0x10) == 0);
    ASSERT_TRUE(frame->RunCommand(32874)); // the remote permissions column flips
    EXPECT_EQ(remote->Model()->HiddenColumns(), remoteHidden ^ 0x10);
    // The frame holds its own copy of the mask, which has to stay equal to the model's.
    EXPECT_EQ(frame->m_nHideRemoteColumns, remoteHidden ^ 0x10);

    // The list status bars.
    const bool localBar = frame->GetLocalListView()->IsStatusBarShown();
    ASSERT_TRUE(frame->RunCommand(32876));
    EXPECT_EQ(frame->GetLocalListView()->IsStatusBarShown(), !localBar);
    EXPECT_EQ(Checked(32876), !localBar);
    const bool remoteBar = frame->GetRemoteListView()->IsStatusBarShown();
    ASSERT_TRUE(frame->RunCommand(32877));
    EXPECT_EQ(frame->GetRemoteListView()->IsStatusBarShown(), !remoteBar);

    // Sorting: a column keeps the direction, a direction keeps the column. The size column
    // is hidden, so the type column stands second: it is still the type that is sorted by.
    auto sortState = [&] {
        int column = 0, direction = 0;
        // The list reports the position among visible columns, so it is translated before
        // comparing. With size hidden, position 1 becomes SORTCOL_TYPE.
        local->GetSortState(column, direction);
        return std::pair{local->Model()->LogicalColumn(column), direction};
    };
    ASSERT_TRUE(frame->RunCommand(32901));
    EXPECT_EQ(sortState(), std::pair(SORTCOL_NAME, SORTDIR_DESCENDING));
    ASSERT_TRUE(frame->RunCommand(32898));
    EXPECT_EQ(sortState(), std::pair(SORTCOL_TYPE, SORTDIR_DESCENDING));
    EXPECT_TRUE(Checked(32898));
    EXPECT_FALSE(Checked(32896));
    EXPECT_FALSE(Checked(32897));
    EXPECT_TRUE(Checked(32901));
    EXPECT_FALSE(Checked(32900));
    // Returns true because the command is enabled and runs; it just leaves column and direction
    // untouched.
    ASSERT_TRUE(frame->RunCommand(32897)); // the hidden size column: nothing to sort by
    EXPECT_EQ(sortState(), std::pair(SORTCOL_TYPE, SORTDIR_DESCENDING));
    ASSERT_TRUE(frame->RunCommand(32900));
    EXPECT_EQ(sortState(), std::pair(SORTCOL_TYPE, SORTDIR_ASCENDING));

    // Manual transfer opens its dialog; cancelled, nothing is queued.
    bool manualShown = false;
    // Capturing the local flag by reference works because RunCommand below returns after the
    // dialog has closed. The flag proves that the dialog really opened, since an empty queue alone
    // would also be seen if nothing had happened.
    WhenShown(QStringLiteral("ManualTransferSetupDlg"), [&](QWidget& window) {
        manualShown = true;
        static_cast<QDialog&>(window).reject();
    });
    ASSERT_TRUE(frame->RunCommand(32815));
    EXPECT_TRUE(manualShown);
    EXPECT_TRUE(frame->TransferQueue()->Items().empty());

    // Queue import asks for a file; cancelled, nothing changes.
    platform::ClearRecordedUserInterfaceCalls();
    ASSERT_TRUE(frame->RunCommand(32809));
    // The recorded calls were cleared just before, so exactly one must be there. The assertion
    // also guards the index in the next line.
    ASSERT_EQ(platform::RecordedFileDialogs().size(), 1u);
    EXPECT_TRUE(platform::RecordedFileDialogs()[0].open);

    // The queue's multiple connections flag, not stored.
    const bool multiple = frame->TransferQueue()->GetMultipleConnections();
    ASSERT_TRUE(frame->RunCommand(32811));
    EXPECT_EQ(frame->TransferQueue()->GetMultipleConnections(), !multiple);
    EXPECT_EQ(Checked(32811), !multiple);
}

TEST_F(FrameCommandsTest, SettingsExportImportHelpDebugAndExit)
{
    // Written ahead of Start so that it is in place when the window is built; the menu bar test,
    // which leaves the option alone, finds no debug menu.
    CSettingsStore::SetValue(OPTION_ENABLEDEBUGMENU, 1);
    Start();
    const std::string exported = folder_->Sub("exported.xml");
    std::vector<platform::FileDialogCall> dialogs;
    std::optional<std::string> answer = exported;
    // Reads answer by reference on each call, so the steps below steer the next file dialog by
    // assigning to it: a path chooses that file, an empty optional cancels. Each call is kept so
    // its arguments can be checked.
    platform::InstallFileDialogHook([&](const platform::FileDialogCall& call) {
        dialogs.push_back(call);
        return answer;
    });
    std::vector<platform::MessageBoxCall> boxes;
    platform::InstallMessageBoxHook([&](const platform::MessageBoxCall& call) {
        boxes.push_back(call);
        return platform::IDOK;
    });

    // A recognisable value goes into the export and is overwritten before the import, so finding
    // it again proves that the import put it back.
    CSettingsStore::SetValue(OPTION_ANONYMOUSPASSWORD, std::string("exported@example.org"));
    ASSERT_TRUE(frame->RunCommand(32770));
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_FALSE(dialogs[0].open);
    EXPECT_NE(ReadFile(exported).find("exported@example.org"), std::string::npos);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, resources::LoadString(CSettingsStore::kExportedMessage));

    CSettingsStore::SetValue(OPTION_ANONYMOUSPASSWORD, std::string("changed@example.org"));
    ASSERT_TRUE(frame->RunCommand(32771));
    EXPECT_TRUE(dialogs.back().open);
    EXPECT_EQ(CSettingsStore::GetText(OPTION_ANONYMOUSPASSWORD), "exported@example.org");
    EXPECT_EQ(boxes.back().text, resources::LoadString(CSettingsStore::kImportedMessage));
    // A file that is no settings file is refused with its name.
    WriteFile(folder_->Sub("other.xml"), "<Other/>");
    answer = folder_->Sub("other.xml");
    ASSERT_TRUE(frame->RunCommand(32771));
    EXPECT_NE(boxes.back().text.find("other.xml"), std::string::npos);
    EXPECT_EQ(boxes.back().type, platform::MB_ICONWARNING);
    // Cancelled dialogs do nothing.
    answer.reset();
    // Cancelling must bring up neither a success message nor a warning, so the number of boxes
    // stays the same. RunCommand still returns true: it tells that the command ran, not that
    // anything was written or read.
    const std::size_t boxCount = boxes.size();
    ASSERT_TRUE(frame->RunCommand(32770));
    ASSERT_TRUE(frame->RunCommand(32771));
    EXPECT_EQ(boxes.size(), boxCount);

    // The debug menu dumps the directory cache into the chosen file.
    ASSERT_NE(frame->DebugMenu(), nullptr);
    EXPECT_EQ(frame->DebugMenu()->title(), "&Debug");
    const std::string dump = folder_->Sub("dump.txt");
    answer = dump;
    ASSERT_TRUE(frame->RunCommand(32807));
    EXPECT_EQ(dialogs.back().defaultFileName, "Directory Cache Dump.txt");
    EXPECT_TRUE(dialogs.back().flags & platform::OFN_OVERWRITEPROMPT);
    // Opens the dump for reading to show that a file was made at the chosen path; what it contains
    // is not examined.
    std::ifstream dumped(dump);
    EXPECT_TRUE(dumped.good());

    // Help: nothing while the help file is missing; the page asked for once it exists.
    std::vector<int> opened;
    // Replaces the step that would open the help file, recording the number of each page asked for
    // instead.
    frame->m_OpenHelp = [&](const std::string& file, int command) {
        EXPECT_EQ(file, frame->m_HelpFile);
        opened.push_back(command);
    };
    // The file does not exist yet, so the command runs but the replaced opener is not called. It
    // is created further down, after which contents, index and search ask for 1, 2 and 3.
    ASSERT_TRUE(frame->RunCommand(32785));
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(frame->m_HelpFile, folder_->Sub("program/") + "help/Morovanta.html");
    ::mkdir(folder_->Sub("program/help").c_str(), 0755);
    WriteFile(frame->m_HelpFile, "help");
    for (int id : {32785, 32786, 32787})
        ASSERT_TRUE(frame->RunCommand(id));
    EXPECT_EQ(opened, (std::vector<int>{1, 2, 3}));

    // Exit closes the window through its close passes.
    bool closed = false;
    QObject::connect(frame, &CMainFrame::closed, [&] { closed = true; });
    ASSERT_TRUE(frame->RunCommand(57665));
    // The close is not finished when the command returns, so the event loop has to run until the
    // signal arrives.
    EXPECT_TRUE(guitest::WaitUntil([&] { return closed; }));
    // The window has closed already, so the program is ended here. Resetting app makes Stop return
    // at once in TearDown.
    app->ExitInstance();
    app.reset();
}

// One long session in which later steps build on earlier ones: files queued in one step are
// transferred in the next, and second.txt, added for the refresh, later identifies a fresh
// listing. Waits for an idle queue separate the steps, because several commands are disabled or
// refused while it is busy.
TEST_F(FrameCommandsTest, ServerCommandsAgainstARealServer)
{
    testsupport::VsftpdServer server;
    if (!server.Start())
        GTEST_SKIP() << server.Why();
    ASSERT_TRUE(server.PutFile("first.txt", "1"));
    ASSERT_TRUE(server.PutFile(".hidden", "h"));
    Start();
    ConnectAndList(Server(server.host(), server.port(), server.user(), server.password()));
    ASSERT_TRUE(RemoteListHas("first.txt")) << Log();
    EXPECT_FALSE(RemoteListHas(".hidden"));

    // Copy URL: user, host, port and folder; never the password.
    ASSERT_TRUE(frame->RunCommand(32813));
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(),
              server.user() + "@" + server.host() + ":" + std::to_string(server.port()) + "/");

    // The transfer type chosen in the menu goes with the files queued from the remote list.
    CRemoteListCtrl* remote = frame->GetRemoteListView()->ListCtrl();
    ::mkdir(folder_->Sub("local").c_str(), 0755);
    frame->SetLocalFolder(folder_->Sub("local/"));
    // Finds the entry by name and converts its index to a list row, as the two numberings differ.
    // Returns the transfer mode of the item just queued, or -1 if the queue did not grow by
    // exactly one.
    auto queueFirst = [&] {
        const CDirectoryListing* listing = remote->Model()->Listing();
        for (int index = 0; index < listing->m_nCount; ++index)
            if (listing->m_pEntries[static_cast<std::size_t>(index)].m_Name == "first.txt")
                remote->SelectRows({remote->Model()->RowOfEntry(index)});
        const std::size_t before = frame->TransferQueue()->Items().size();
        remote->OnAddToQueue();
        return frame->TransferQueue()->Items().size() == before + 1
                   ? frame->TransferQueue()->Items().back().m_nTransferMode
                   : -1;
    };
    // Automatic: by the file's name, a .txt file as text.
    for (auto [id, mode] : {std::pair{32866, TRANSFERMODE_ASCII}, std::pair{32864, TRANSFERMODE_ASCII},
                            std::pair{32865, TRANSFERMODE_BINARY}}) {
        // Three rounds leave three items for the same file in the queue, which is why the
        // overwrite default has to be set before they are processed.
        ASSERT_TRUE(frame->RunCommand(id));
        EXPECT_EQ(queueFirst(), mode) << id;
    }

    // Processing the queue: offered while items wait, checked while it runs, then the files are there.
    EXPECT_TRUE(Enabled(32810));
    EXPECT_TRUE(Enabled(32826));
    EXPECT_TRUE(Enabled(32808));
    ASSERT_TRUE(frame->RunCommand(32821)); // the second copy overwrites the first without asking
    ASSERT_TRUE(frame->RunCommand(32826));
    // Read straight after the command, before the next wait lets the transfers proceed. The
    // command run is 32826, while the check mark sits on 32810.
    EXPECT_EQ(frame->TransferQueue()->GetProcessingMode(), QUEUEPROCESS_ALL);
    EXPECT_TRUE(Checked(32810));
    ASSERT_TRUE(guitest::WaitUntil([&] { return frame->TransferQueue()->Items().empty(); })) << Log();
    EXPECT_EQ(ReadFile(folder_->Sub("local/first.txt")), "1");
    EXPECT_FALSE(Enabled(32810));
    EXPECT_FALSE(Checked(32810));
    EXPECT_FALSE(Enabled(32808));
    // An empty list does not yet mean that the last operation is over, so the next commands wait
    // for an idle engine too.
    ASSERT_TRUE(guitest::WaitUntil([&] { return !queue->IsBusy(); }));

    // Sorting the remote list: the column keeps the direction.
    ASSERT_TRUE(frame->RunCommand(32895));
    ASSERT_TRUE(frame->RunCommand(32891));
    int column = 0, direction = 0;
    // The position is compared without translating it, unlike the local list above. That holds as
    // long as no column ahead of size is hidden.
    frame->GetRemoteListView()->ListCtrl()->GetSortState(column, direction);
    EXPECT_EQ(std::pair(column, direction), std::pair(SORTCOL_SIZE, SORTDIR_DESCENDING));
    EXPECT_TRUE(Checked(32891) && Checked(32895) && !Checked(32890) && !Checked(32894));

    // Refresh lists the remote folder again.
    ASSERT_TRUE(server.PutFile("second.txt", "2"));
    ASSERT_TRUE(frame->RunCommand(32861));
    EXPECT_TRUE(guitest::WaitUntil([&] { return RemoteListHas("second.txt"); })) << Log();

    // Hidden files: switched on, the folder is listed again with them.
    ASSERT_TRUE(frame->RunCommand(32816));
    EXPECT_TRUE(frame->m_bShowHiddenFiles);
    EXPECT_TRUE(guitest::WaitUntil([&] { return RemoteListHas(".hidden"); })) << Log();
    EXPECT_EQ(CSettingsStore::GetNumber(OPTION_ALWAYSSHOWHIDDENFILES), 0) << "the menu stores nothing";
    ASSERT_TRUE(guitest::WaitUntil([&] { return !queue->IsBusy(); }));

    // A raw command typed into the input dialog goes to the server.
    guitest::DialogAnswerer answers;
    answers.Expect(QStringLiteral("InputDlg"), [](QWidget& window) {
        auto& dialog = static_cast<CInputDlg&>(window);
        dialog.Edit()->setText(QStringLiteral("HELP"));
        dialog.accept();
    });
    // Ctrl+F reaches the raw command through its shortcut, not through RunCommand. 214 is the FTP
    // reply code for help text, so finding it in the log shows that the command went out and was
    // answered.
    Press(Qt::Key_F);
    ASSERT_TRUE(guitest::WaitUntil([&] { return answers.Done() && LogHas(QStringLiteral("214")); })) << Log();
    ASSERT_TRUE(guitest::WaitUntil([&] { return !queue->IsBusy(); }));

    // Changing the password: the command goes out with both passwords hidden in the log.
    WhenShown(QStringLiteral("ChangePasswordDlg"), [](QWidget& window) {
        // The field ids do not follow the order of entry: 1156 takes the old password, while 1154
        // and 1155 both take the new one.
        auto& dialog = static_cast<CChangePasswordDlg&>(window);
        dialog.Field(1156)->setText(QStringLiteral("oldsecret"));
        dialog.Field(1154)->setText(QStringLiteral("newsecret"));
        dialog.Field(1155)->setText(QStringLiteral("newsecret"));
        dialog.OkButton()->click();
    });
    ASSERT_TRUE(frame->RunCommand(32812));
    // The two checks for the secrets mean something only once the command has been logged, so this
    // wait has to come before them.
    ASSERT_TRUE(guitest::WaitUntil([&] { return LogHas(QStringLiteral("SITE PSWD")); })) << Log();
    EXPECT_FALSE(LogHas(QStringLiteral("oldsecret")));
    EXPECT_FALSE(LogHas(QStringLiteral("newsecret")));
    ASSERT_TRUE(guitest::WaitUntil([&] { return !queue->IsBusy(); }));
    // Copy the connection into the site manager: the dialog opens on a new site.
    bool siteManagerShown = false;
    WhenShown(QStringLiteral("SiteManagerDlg"), [&](QWidget& window) {
        siteManagerShown = true;
        static_cast<QDialog&>(window).reject();
    });
    // Run while still connected, since the command is disabled without a connection.
    ASSERT_TRUE(frame->RunCommand(32769));
    EXPECT_TRUE(siteManagerShown);

    // Disconnect, then reconnect to the last server.
    Press(Qt::Key_D);
    ASSERT_TRUE(guitest::WaitUntil([&] { return !frame->IsConnected() && !queue->IsBusy(); })) << Log();
    // The list has to be empty here, otherwise second.txt after the reconnect could be left over
    // from the old connection.
    EXPECT_TRUE(RemoteNames().empty());
    Press(Qt::Key_R);
    EXPECT_TRUE(guitest::WaitUntil([&] { return frame->IsConnected() && RemoteListHas("second.txt"); })) << Log();

    // Connect to the default site: offered once a site is marked as the default.
    frame->OnDisconnect();
    ASSERT_TRUE(guitest::WaitUntil([&] { return !frame->IsConnected() && !queue->IsBusy(); })) << Log();
    // Establishes the disabled state first, so that the change after saving a default site is
    // visible.
    EXPECT_FALSE(Enabled(32773));
    CSiteTree tree;
    CSiteEntry site;
    site.m_Host = server.host();
    site.m_nPort = server.port();
    site.m_User = server.user();
    site.m_Pass = server.password();
    site.m_nLogontype = 1;
    site.m_Name = "Default";
    // The inserted item is returned and marked as the default in the same step. The tree is a
    // local copy, and the program learns of it through the saved sites.
    tree.SetDefaultItem(tree.InsertSorted(tree.Root(), site.m_Name, site));
    ASSERT_TRUE(CSiteStorage::SaveSites(tree));
    // The new site is noticed by the next state update, without restarting the program.
    EXPECT_TRUE(Enabled(32773));
    ASSERT_TRUE(frame->RunCommand(32773));
    EXPECT_TRUE(guitest::WaitUntil([&] { return frame->IsConnected() && RemoteListHas("second.txt"); })) << Log();
    EXPECT_TRUE(answers.Unexpected().isEmpty()) << answers.Unexpected().join(',').toStdString();
}

TEST(FrameCommandTexts, TheConnectionUrlNamesSchemeUserHostPortAndFolderButNoPassword)
{
    // One call of ConnectionUrl: what goes into the server record, the folder, and the exact text
    // expected back.
    struct Case {
        int type;
        const char* user;
        const char* host;
        int port;
        const char* path;
        const char* url;
    };
    // The user is left out when empty or "anonymous" in any case. Port 21 is dropped for FTP and
    // FTPS, and 22 for SFTP, so implicit SSL on 990 keeps ":990" and SFTP on 21 keeps ":21". A
    // folder without a leading slash gets one, as in "/DISK1:[USERS.DAVE]", while an empty folder
    // adds nothing. An IPv6 host is put in brackets, and an "@" in the user becomes %40 so it
    // cannot be read as the separator before the host.
    const Case cases[] = {
        {SERVERTYPE_FTP, "anonymous", "ftp.example.org", 21, "/pub", "ftp.example.org/pub"},
        {SERVERTYPE_FTP, "Anonymous", "ftp.example.org", 2121, "/", "ftp.example.org:2121/"},
        {SERVERTYPE_FTP | SERVERTYPE_SSL_IMPLICIT, "bob", "secure.example.org", 990, "/",
         "ftps://bob@secure.example.org:990/"},
        {SERVERTYPE_FTP | SERVERTYPE_SSL_IMPLICIT, "bob", "secure.example.org", 21, "/",
         "ftps://bob@secure.example.org/"},
        {SERVERTYPE_FTP | SERVERTYPE_SFTP, "carol", "ssh.example.org", 22, "/home/carol",
         "sftp://carol@ssh.example.org/home/carol"},
        {SERVERTYPE_FTP | SERVERTYPE_SFTP, "carol", "ssh.example.org", 21, "/", "sftp://carol@ssh.example.org:21/"},
        {SERVERTYPE_FTP, "dave", "vms.example.org", 21, "DISK1:[USERS.DAVE]",
         "dave@vms.example.org/DISK1:[USERS.DAVE]"},
        {SERVERTYPE_FTP, "dave", "vms.example.org", 21, "", "dave@vms.example.org"},
        // Hosts and users that would otherwise read as something else.
        {SERVERTYPE_FTP, "erin", "::1", 2121, "/", "erin@[::1]:2121/"},
        {SERVERTYPE_FTP, "frank@corp", "ftp.example.org", 21, "/", "frank%40corp@ftp.example.org/"},
        {SERVERTYPE_FTP, "", "ftp.example.org", 21, "/", "ftp.example.org/"},
    };
    for (const Case& c : cases) {
        CServerInfo server;
        server.m_nServerType = c.type;
        server.m_User = c.user;
        // Set in every case, so the exact comparison below would fail if the password got into the
        // text.
        server.m_Pass = "secret";
        server.m_Host = c.host;
        server.m_nPort = c.port;
        EXPECT_EQ(framecommands::ConnectionUrl(server, c.path), c.url);
    }
    // Both passwords are quoted, so one with a space, such as "old one", still reads as a single
    // argument.
    EXPECT_EQ(framecommands::ChangePasswordCommand("old one", "new"), "SITE PSWD \"old one\" \"new\"");
}

} // namespace
