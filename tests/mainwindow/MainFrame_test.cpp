/*
 * Starts the real application on a temporary settings file and checks its main window: bars,
 * splitters and panes, the layout it saves and restores, status texts, the folders it shows and
 * its tray icon. A test stores options, calls Start, looks at the frame through its accessors and
 * ends with Close. That order matters, because options take effect at start and the layout is
 * written on the way out, so a second Start within a test sees what the first run left. Sizes and
 * positions settle only while events are processed, which is why many checks follow processEvents
 * or a wait.
 */
#include "GuiTestSupport.h"
#include "SettingsFixture.h"

#include "core/SettingsStore.h"
#include "engine/TransferStatus.h"
#include "mainwindow/DropMenuButton.h"
#include "mainwindow/HideableSplitter.h"
#include "mainwindow/LedCtrl.h"
#include "mainwindow/MainFrame.h"
#include "mainwindow/MorovantaApp.h"
#include "panes/PaneView.h"
#include "queue/QueueView.h"
#include "mainwindow/StatusView.h"
#include "mainwindow/PercentProgressCtrl.h"
#include "mainwindow/TransparentDialogBar.h"
#include "panes/FtpTreeView.h"
#include "panes/FtpView.h"
#include "panes/LocalView.h"
#include "panes/LocalListCtrl.h"
#include "panes/LocalListModel.h"
#include "panes/LocalView2.h"
#include "panes/RemoteListCtrl.h"
#include "panes/RemoteTreeCtrl.h"
#include "platform/gui/TrayIcon.h"

#include <QMenu>
#include "core/VersionString.h"

#include <QComboBox>

#include <QLabel>
#include <QLineEdit>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>

#include <gtest/gtest.h>

#include <algorithm>

#include <memory>

namespace {

class MainFrameTest : public testsupport::SettingsFixture {
protected:
    void SetUp() override
    {
        SettingsFixture::SetUp();
        // Stored before the test body runs, so a test can still replace either option before it
        // calls Start.
        CSettingsStore::SetValue(OPTION_REMEMBERWINDOWSIZE, 1);
        CSettingsStore::SetValue(OPTION_SHOWREMOTETREEVIEW, 1);
    }

    // Starts the application the way the program does, on this test's settings file.
    std::unique_ptr<CMorovantaApp> Start()
    {
        auto app = std::make_unique<CMorovantaApp>(folder_->Sub("program/"));
        // These are EXPECT checks because the ASSERT macros need a function that returns void.
        EXPECT_TRUE(app->InitInstance({"-config", SettingsFile()}));
        EXPECT_TRUE(guitest::WaitUntil([&] { return app->MainFrame()->isVisible(); }));
        return app;
    }

    // Closes the window through its close passes and ends the application.
    static void Close(CMorovantaApp& app)
    {
        bool closed = false;
        QObject::connect(app.MainFrame(), &CMainFrame::closed, [&] { closed = true; });
        app.MainFrame()->close();
        // The event loop has to run until the signal arrives, and only then may ExitInstance
        // follow. The application object itself stays with the caller.
        EXPECT_TRUE(guitest::WaitUntil([&] { return closed; }));
        app.ExitInstance();
    }
};

TEST_F(MainFrameTest, StartsWithItsBarsSplittersSixViewsAndStatusBar)
{
    auto app = Start();
    CMainFrame& frame = *app->MainFrame();

    EXPECT_EQ(frame.windowTitle().toStdString(), GetVersionString());
    EXPECT_TRUE(frame.ToolBar()->isVisible());
    // 14 entries; the minimize-to-tray command is there too but hidden under the default option.
    const QList<QAction*> toolBarActions = frame.ToolBar()->actions();
    // Separators are actions too, so any visible ones are part of this count.
    EXPECT_EQ(std::count_if(toolBarActions.begin(), toolBarActions.end(), [](QAction* a) { return a->isVisible(); }),
              14);
    for (int id : {32853, 32852, 32851, 32850, 32870, 32861, 32826, 32768, 32859, 32860, 32785})
        EXPECT_NE(frame.CommandAction(id), nullptr) << id;
    EXPECT_TRUE(frame.QuickConnectToolBar()->isVisible());
    for (int id : {1050, 1206, 1127, 1130}) {
        // The fields are found by object name, for example "QuickConnectField1050". An unknown
        // name gives null, and the ASSERT stops the test before the pointer is used.
        auto* field = frame.QuickConnectBar()->findChild<QLineEdit*>(QStringLiteral("QuickConnectField%1").arg(id));
        ASSERT_NE(field, nullptr) << id;
        EXPECT_TRUE(field->isVisible());
    }
    EXPECT_EQ(frame.QuickConnectButton()->Menu()->actions().size(), 3);

    // ASSERT is used here because the loop below dereferences these pointers.
    ASSERT_NE(frame.GetStatusView(), nullptr);
    ASSERT_NE(frame.GetQueueView(), nullptr);
    ASSERT_NE(frame.GetLocalTreeView(), nullptr);
    ASSERT_NE(frame.GetLocalListView(), nullptr);
    ASSERT_NE(frame.GetRemoteTreeView(), nullptr);
    ASSERT_NE(frame.GetRemoteListView(), nullptr);
    for (QWidget* view : std::initializer_list<QWidget*>{frame.GetStatusView(), frame.GetQueueView(),
                                                         frame.GetLocalTreeView(), frame.GetLocalListView(),
                                                         frame.GetRemoteTreeView(), frame.GetRemoteListView()}) {
        EXPECT_TRUE(view->isVisible()) << view->objectName().toStdString();
        // A pane that its splitter has squeezed to almost nothing still counts as visible, so its
        // height is checked as well.
        EXPECT_GT(view->height(), 10) << view->objectName().toStdString();
    }
    // The queue row starts 120 pixels high, both sides equally wide.
    int queue = 0, minimum = 0, local = 0, remote = 0;
    frame.MainSplitter()->GetRowInfo(2, queue, minimum);
    EXPECT_EQ(queue, 120);
    frame.PaneSplitter()->GetColumnInfo(0, local, minimum);
    frame.PaneSplitter()->GetColumnInfo(1, remote, minimum);
    // An odd width cannot be halved evenly, hence the one pixel of tolerance.
    EXPECT_LE(std::abs(local - remote), 1);

    EXPECT_TRUE(frame.statusBar()->isVisible());
    EXPECT_EQ(frame.StatusPaneText(CMainFrame::PaneMessage), "Ready");
    EXPECT_FALSE(frame.ProgressCtrl()->isVisible());
    EXPECT_FALSE(frame.SecureIcon()->isVisible());
    EXPECT_EQ(frame.RecvLed()->State(), CLedCtrl::kStateOff);
    EXPECT_EQ(frame.RecvLed()->ColourRow(), 16);
    EXPECT_EQ(frame.SendLed()->ColourRow(), 0);
    EXPECT_EQ(frame.LocalPathBar().m_pLabel->text(), "  Local Site: ");
    EXPECT_EQ(frame.LocalPathBar().m_pCombo->parentWidget(), frame.GetLocalTreeView());
    EXPECT_FALSE(frame.RemotePathBar().m_pCombo->isEnabled());

    CTransferStatus status;
    status.m_nBytesDone = 123456;
    status.m_nPercent = 42;
    // 3725 seconds are 1 × 3600 + 2 × 60 + 5, shown as 1:02:05. The 61 seconds left become
    // 0:01:01: hours are not padded, minutes and seconds have two digits.
    status.m_nSecondsElapsed = 3725;
    status.m_nSecondsLeft = 61;
    // Just above the limit at which a rate changes to K; 1000 would still be written out in full.
    status.m_nBytesPerSecond = 1001;
    frame.ShowTransferStatus(&status);
    EXPECT_EQ(frame.StatusPaneText(CMainFrame::PaneElapsed), "1:02:05 elapsed");
    EXPECT_EQ(frame.StatusPaneText(CMainFrame::PaneLeft), "0:01:01 left");
    EXPECT_EQ(frame.StatusPaneText(CMainFrame::PaneBytes), "123456 bytes (1.0 KB/s)");
    EXPECT_TRUE(frame.ProgressCtrl()->isVisible());
    EXPECT_EQ(frame.ProgressCtrl()->PercentText(), "42%");
    // The icon and the light are switched on by hand so that the screenshot shows them.
    frame.SecureIcon()->show();
    frame.RecvLed()->SetLed(16, CLedCtrl::kStateOn, 0);
    EXPECT_TRUE(guitest::SaveScreenshot(frame, "mainwindow"));
    // A null status means that there is no transfer to show: the texts become empty and the
    // progress bar hides.
    frame.ShowTransferStatus(nullptr);
    EXPECT_EQ(frame.StatusPaneText(CMainFrame::PaneElapsed), "");
    EXPECT_FALSE(frame.ProgressCtrl()->isVisible());
    Close(*app);
}

TEST(MainFrameTexts, RatesAndDurations)
{
    // The unit changes only above 1000 and above 1000000, so the limits themselves stay in the
    // smaller unit: 1000 gives "1000 " and 1001 gives "1.0 K". Decimals are cut and not rounded,
    // as 1999 shows with "1.9 K". A rate of 0 gives a question mark. Each text ends so that "B/s"
    // can be put right behind it.
    const std::pair<int, const char*> rates[] = {
        {0, "? "},       {999, "999 "},         {1000, "1000 "},    {1001, "1.0 K"},
        {1999, "1.9 K"}, {1000000, "1000.0 K"}, {1000001, "1.0 M"}, {2550000, "2.5 M"},
    };
    for (auto [rate, text] : rates)
        EXPECT_EQ(CMainFrame::FormatRate(rate).toStdString(), text) << rate;
    EXPECT_EQ(CMainFrame::FormatDuration(3725), "1:02:05");
    EXPECT_EQ(CMainFrame::FormatDuration(0), "0:00:00");
    // Hours are neither folded into days nor cut to two digits: 360059 seconds are 100 hours and
    // 59 seconds.
    EXPECT_EQ(CMainFrame::FormatDuration(100 * 3600 + 59), "100:00:59");
}

TEST_F(MainFrameTest, LayoutSavedAtExitComesBackAlsoWithHiddenRowsAndColumns)
{
    CSettingsStore::SetValue(OPTION_REMEMBERVIEWSETTINGS, 1);
    int log = 0, middle = 0, localTree = 0, remoteTree = 0, localWidth = 0, minimum = 0;
    {
        // The block destroys the first application before the second is made, so whatever the
        // second one shows has come through the settings.
        auto app = Start();
        CMainFrame& frame = *app->MainFrame();
        frame.setGeometry(40, 30, 1000, 720);
        QCoreApplication::processEvents();
        // A splitter fits the requested sizes to the room it has, so the tests read the real sizes
        // back and compare with those, not with the numbers given here.
        frame.MainSplitter()->setSizes({150, 380, 100});
        frame.LocalSplitter()->setSizes({90, 200});
        frame.PaneSplitter()->setSizes({380, 600});
        QCoreApplication::processEvents();
        // Measured while everything is still shown; after the toggles below, the rows of the log
        // and the local tree would no longer give these sizes.
        frame.MainSplitter()->GetRowInfo(0, log, minimum);
        frame.MainSplitter()->GetRowInfo(1, middle, minimum);
        frame.LocalSplitter()->GetRowInfo(0, localTree, minimum);
        frame.RemoteSplitter()->GetRowInfo(0, remoteTree, minimum);
        frame.PaneSplitter()->GetColumnInfo(0, localWidth, minimum);
        // The log and the local tree are hidden when the window closes.
        frame.OnToggleMessageLog();
        frame.OnToggleLocalTree();
        Close(*app);
    }
    // After the leading number the setting holds edges, not a size: left 40, top 30, right 40 +
    // 1000 = 1040 and bottom 30 + 720 = 750.
    EXPECT_EQ(CSettingsStore::GetText(OPTION_LASTWINDOWSIZE), "0 40 30 1040 750");
    // Both options are negative ones, so 1 means that the part is hidden.
    EXPECT_EQ(CSettingsStore::GetNumber(OPTION_NOMESSAGELOG), 1);
    EXPECT_EQ(CSettingsStore::GetNumber(OPTION_NOTREEVIEW), 1);

    auto app = Start();
    CMainFrame& frame = *app->MainFrame();
    EXPECT_EQ(frame.geometry(), QRect(40, 30, 1000, 720));
    EXPECT_FALSE(frame.m_bShowMessageLog);
    EXPECT_FALSE(frame.m_bShowLocalTree);
    EXPECT_TRUE(frame.MainSplitter()->IsRowHidden(0));
    EXPECT_FALSE(frame.GetStatusView()->isVisible());
    EXPECT_FALSE(frame.GetLocalTreeView()->isVisible());
    // With the tree hidden the local path bar sits above the list, else above the tree.
    EXPECT_EQ(frame.LocalPathBar().m_pCombo->parentWidget(), frame.GetLocalListView());
    EXPECT_TRUE(frame.LocalPathBar().m_pCombo->isVisible());
    int value = 0;
    // Parts that were not hidden must have their sizes back already, before the others are shown
    // again.
    frame.PaneSplitter()->GetColumnInfo(0, value, minimum);
    EXPECT_EQ(value, localWidth);
    frame.RemoteSplitter()->GetRowInfo(0, value, minimum);
    EXPECT_EQ(value, remoteTree);
    // Shown again, the hidden parts come back at their former sizes.
    frame.OnToggleMessageLog();
    frame.OnToggleLocalTree();
    QCoreApplication::processEvents();
    EXPECT_EQ(frame.LocalPathBar().m_pCombo->parentWidget(), frame.GetLocalTreeView());
    frame.MainSplitter()->GetRowInfo(0, value, minimum);
    EXPECT_EQ(value, log);
    // The middle row is measured too, since it has to give back the room it gained while the log
    // was hidden.
    frame.MainSplitter()->GetRowInfo(1, value, minimum);
    EXPECT_EQ(value, middle);
    frame.LocalSplitter()->GetRowInfo(0, value, minimum);
    EXPECT_EQ(value, localTree);
    Close(*app);
}

// The remote path bar sits above the remote tree, and above the remote list while the
// tree is hidden, as the local one does; the hosting view draws the line under it.
TEST_F(MainFrameTest, RemotePathBarMovesToTheListWhileTheRemoteTreeIsHidden)
{
    auto app = Start();
    CMainFrame& frame = *app->MainFrame();
    const CPathBar& bar = frame.RemotePathBar();
    CFtpTreeView* treeView = frame.GetRemoteTreeView();
    CFtpView* listView = frame.GetRemoteListView();
    // The geometry checks mean something only after the views have been laid out.
    ASSERT_TRUE(guitest::WaitUntil([&] { return listView->width() > 100 && treeView->height() > 30; }));
    EXPECT_EQ(bar.m_pLabel->text(), "  Remote Site: ");
    // The combo's preferred height is the height of the bar: the line lies in pixel row h - 1, and
    // the control below starts at h.
    const int h = bar.m_pCombo->sizeHint().height();
    // Checks the bar completely for one host: both widgets must be children of that view, at its
    // top edge, with the line painted beneath them.
    auto placedIn = [&](QWidget* host) {
        EXPECT_EQ(bar.m_pCombo->parentWidget(), host);
        EXPECT_EQ(bar.m_pLabel->parentWidget(), host);
        EXPECT_TRUE(bar.m_pCombo->isVisible());
        EXPECT_EQ(bar.m_pCombo->geometry().top(), 0);
        // QRect::right() is left + width - 1, so the view's last pixel column is width - 1 and the
        // combo reaches two pixels beyond it.
        EXPECT_EQ(bar.m_pCombo->geometry().right(), host->width() + 1) << "the combo spans the view";
        // The line is painted by the view and is no widget of its own, so it is looked for in a
        // rendered image of the host.
        EXPECT_EQ(host->grab().toImage().pixelColor(2, h - 1), QColor(Qt::black)) << "the line under the bar";
    };
    placedIn(treeView);
    EXPECT_EQ(treeView->TreeCtrl()->geometry().top(), h);
    // The view without the bar gives its control the full height, from 0.
    EXPECT_EQ(listView->ListCtrl()->geometry().top(), 0);

    frame.OnToggleRemoteTree();
    ASSERT_TRUE(guitest::WaitUntil([&] { return !treeView->isVisible(); }));
    // Lets pending layout events run, so that the geometry is settled before placedIn reads it.
    QCoreApplication::processEvents();
    placedIn(listView);
    EXPECT_EQ(listView->ListCtrl()->geometry().top(), h) << "the list starts below the bar";
    EXPECT_TRUE(guitest::SaveScreenshot(frame, "mainwindow-remote-tree-hidden"));

    frame.OnToggleRemoteTree();
    ASSERT_TRUE(guitest::WaitUntil([&] { return treeView->isVisible(); }));
    QCoreApplication::processEvents();
    placedIn(treeView);
    EXPECT_EQ(listView->ListCtrl()->geometry().top(), 0);
    Close(*app);
}

TEST_F(MainFrameTest, StoredLayoutThatDoesNotParseCentresTheWindow)
{
    struct Case {
        const char* window;
        const char* splitter;
        bool restored;
    };
    // The complete window and splitter strings have five numbers each. One bad string also costs
    // the other: in the second row the window string is whole, yet the window gets the default
    // size of 960 by 680.
    const Case cases[] = {
        {"0 10 10 1010 700", "100 300 120 130 350", true},
        {"0 10 10 1010 700", "100 300 120 130", false}, // the fifth number is missing
        {"0 10 10 800", "100 300 120 130 350", false},
        {"", "", false},
    };
    for (const Case& c : cases) {
        // Each round needs settings of its own, and gtest would call SetUp and TearDown only
        // around the whole test.
        SetUp();
        CSettingsStore::SetValue(OPTION_LASTWINDOWSIZE, std::string(c.window));
        CSettingsStore::SetValue(OPTION_LASTSPLITTERPOS, std::string(c.splitter));
        auto app = Start();
        CMainFrame& frame = *app->MainFrame();
        if (c.restored) {
            // The stored numbers are edges, so the width is 1010 - 10 = 1000 and the height 700 -
            // 10 = 690.
            EXPECT_EQ(frame.geometry(), QRect(10, 10, 1000, 690)) << c.window;
            EXPECT_FALSE(frame.isMaximized());
            int log = 0, minimum = 0;
            frame.MainSplitter()->GetRowInfo(0, log, minimum);
            // The first splitter number is the height of the top row, which holds the message log.
            EXPECT_EQ(log, 100);
        } else {
            EXPECT_EQ(frame.size(), QSize(960, 680)) << c.window << " / " << c.splitter;
        }
        Close(*app);
        TearDown();
    }
}

TEST_F(MainFrameTest, SwitchedViewsPutTheRemoteSideLeftAndKeepTheLocalWidth)
{
    CSettingsStore::SetValue(OPTION_SWITCHVIEWLOCATIONS, 1);
    CSettingsStore::SetValue(OPTION_LOCALTREEVIEWLOCATION, 1);
    CSettingsStore::SetValue(OPTION_LASTWINDOWSIZE, std::string("0 0 0 1000 700"));
    // The third number comes back as the size of the local tree, 150, and the fifth as the width
    // of the local side, 300. With the tree placed beside the list, 150 is a width and is read
    // from a column. As the sides are switched, the local one is asked for at column 1.
    CSettingsStore::SetValue(OPTION_LASTSPLITTERPOS, std::string("90 400 150 120 300"));
    auto app = Start();
    CMainFrame& frame = *app->MainFrame();
    EXPECT_EQ(frame.PaneSplitter()->GetPane(0, 0)->objectName(), "RemoteSide");
    int localWidth = 0, treeWidth = 0, minimum = 0;
    frame.PaneSplitter()->GetColumnInfo(1, localWidth, minimum);
    EXPECT_EQ(localWidth, 300);
    // The local tree stands left of the list, which is the pane at row 0, column 1.
    EXPECT_EQ(frame.LocalSplitter()->GetPane(0, 1), frame.GetLocalListView());
    frame.LocalSplitter()->GetColumnInfo(0, treeWidth, minimum);
    EXPECT_EQ(treeWidth, 150);
    Close(*app);
}

TEST_F(MainFrameTest, RemoteTreeStartsHiddenUnlessTheOptionShowsIt)
{
    // Replaces the 1 that SetUp stored, which has an effect because no application has started
    // yet.
    CSettingsStore::SetValue(OPTION_SHOWREMOTETREEVIEW, 0);
    auto app = Start();
    EXPECT_FALSE(app->MainFrame()->m_bShowRemoteTree);
    EXPECT_FALSE(app->MainFrame()->GetRemoteTreeView()->isVisible());
    EXPECT_TRUE(app->MainFrame()->GetRemoteListView()->isVisible());
    Close(*app);
}

TEST_F(MainFrameTest, StartFolderFromOptions)
{
    const std::string existing = folder_->Sub("program/");
    // Each pair holds the stored option and the folder expected for it. Surplus slashes at the end
    // shrink to one, and a folder that does not exist leads to the home folder, just as an empty
    // option does.
    const std::pair<std::string, std::string> cases[] = {
        {"", std::string(std::getenv("HOME")) + "/"}, // no start folder yet: home
        {existing + "//", existing},
        {folder_->Sub("missing"), std::string(std::getenv("HOME")) + "/"},
    };
    for (const auto& [option, shown] : cases) {
        CSettingsStore::SetValue(OPTION_DEFAULTFOLDER, option);
        auto app = Start();
        EXPECT_EQ(app->MainFrame()->LocalFolder(), shown) << option;
        Close(*app);
    }
}

TEST_F(MainFrameTest, LocalTreeFollowsTheFolderTheListShows)
{
    const std::string top = folder_->Sub("walk/");
    ::mkdir(top.c_str(), 0755);
    ::mkdir((top + "a").c_str(), 0755);
    ::mkdir((top + "a/b").c_str(), 0755);
    CSettingsStore::SetValue(OPTION_DEFAULTFOLDER, top);
    auto app = Start();
    CMainFrame& frame = *app->MainFrame();
    CLocalListCtrl* list = frame.GetLocalListView()->ListCtrl();
    // Enters a folder the way a user does, by selecting its row and pressing Return. It first
    // waits until the list has finished reading and knows the name; ".." is taken to be row 0 and
    // is not looked up.
    auto enter = [&](const std::string& name) {
        ASSERT_TRUE(guitest::WaitUntil(
            [&] { return !list->IsReading() && (name == ".." || list->Model()->RowOf(name) >= 0); }));
        list->SelectRows({name == ".." ? 0 : list->Model()->RowOf(name)});
        QTest::keyClick(list->CurrentView(), Qt::Key_Return);
    };
    // "c" is made by another program after the tree read the folder that holds it.
    const std::pair<std::string, std::string> steps[] = {
        {"a", top + "a/"}, {"b", top + "a/b/"}, {"..", top + "a/"}, {"c", top + "a/c/"}};
    for (const auto& [name, folder] : steps) {
        // Made only now, when the walk has come back to "a" and the tree has already been through
        // that folder. `enter` then waits until the list shows the new row.
        if (name == "c")
            ::mkdir((top + "a/c").c_str(), 0755);
        enter(name);
        // There is no wait here: the frame's folder and the tree's selection must have changed by
        // the time the key press returns, even if the list is still reading its rows.
        EXPECT_EQ(frame.LocalFolder(), folder) << name;
        EXPECT_EQ(frame.GetLocalTreeView()->GetSelectedFolder(), folder) << name;
    }
    Close(*app);
}

} // namespace

namespace {

// A notification-area icon that only records what it is told.
class RecordingTrayIcon : public platform::gui::ITrayIcon {
public:
    void SetIcon(const QIcon&) override {}
    void SetToolTip(const QString& text) override { toolTip = text; }
    void SetMenu(QMenu* shown) override { menu = shown; }
    void ShowIcon() override { shown = true; }
    void HideIcon() override { shown = false; }
    bool IsShown() const override { return shown; }
    // The test reads these members directly. `menu` is only a borrowed pointer, which this class
    // does not delete.
    bool shown = false;
    QString toolTip;
    QMenu* menu = nullptr;
};

TEST_F(MainFrameTest, MinimizingHidesTheWindowBehindTheTrayIconOnlyWhenTheOptionSaysSo)
{
    for (int option : {0, 1}) {
        CSettingsStore::SetValue(OPTION_MINIMIZETOTRAY, option);
        auto app = Start();
        CMainFrame& frame = *app->MainFrame();
        auto tray = std::make_unique<RecordingTrayIcon>();
        // The raw pointer has to be taken before the move. It is good only as long as the frame
        // keeps the icon.
        RecordingTrayIcon* icon = tray.get();
        frame.ReplaceTrayIcon(std::move(tray));
        // The frame has to equip a replaced icon at once, with both the tool tip and the menu.
        EXPECT_EQ(icon->toolTip, "Morovanta");
        ASSERT_NE(icon->menu, nullptr);
        EXPECT_EQ(icon->menu->actions()[0]->text(), "&Restore");
        EXPECT_EQ(icon->menu->actions()[1]->text(), "E&xit");

        // Maximized first, so that minimizing has a state to remember. That state is expected
        // under both values of the option.
        frame.showMaximized();
        QCoreApplication::processEvents();
        frame.setWindowState(Qt::WindowMinimized);
        QCoreApplication::processEvents();
        EXPECT_TRUE(frame.m_bWasMaximized) << option;
        // With option 0 the window is minimized in the ordinary way: it does not count as hidden,
        // and no icon appears.
        EXPECT_EQ(icon->IsShown(), option == 1);
        EXPECT_EQ(frame.isHidden(), option == 1);
        if (option == 1) {
            // Runs the handler that the frame attached to the icon; no real notification area
            // takes part.
            icon->onDoubleClicked(); // a double click on the icon restores
            QCoreApplication::processEvents();
            EXPECT_TRUE(frame.isVisible());
            EXPECT_TRUE(frame.isMaximized()) << "it was maximized before";
            EXPECT_FALSE(icon->IsShown());
        }
        Close(*app);
    }
}

} // namespace
