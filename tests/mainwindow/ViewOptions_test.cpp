/*
 * Runs the application, changes its view through menu command numbers, closes it, starts it anew
 * and compares the new window with the choices made. One test turns the remember options on and
 * expects the choices back; the other leaves them alone and expects the usual view. Start and Stop
 * bracket each run and share the one application object, so a frame reference is good only until
 * the next Stop.
 */
#include "GuiTestSupport.h"
#include "SettingsFixture.h"
#include "VsftpdServer.h"

#include "core/OptionTable.h"
#include "core/ServerInfo.h"
#include "core/SettingsStore.h"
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

#include <QStatusBar>
#include <QToolBar>

#include <gtest/gtest.h>

#include <memory>

namespace {

enum class Backend { Xml, Registry };

// The window's view choices, written at close and read at the next start, in either back end.
class ViewOptionsTest : public testsupport::SettingsFixture, public testing::WithParamInterface<Backend> {
protected:
    // The base fixture is set up first; only then is the registry run switched away from the file.
    void SetUp() override
    {
        SettingsFixture::SetUp();
        if (GetParam() == Backend::Registry)
            UseRegistryOnly();
    }

    // Uses EXPECT because the ASSERT macros need a function returning void. The returned frame
    // belongs to the application held in app, so callers must not keep it beyond Stop.
    CMainFrame* Start()
    {
        app = std::make_unique<CMorovantaApp>(folder_->Sub("program/"));
        EXPECT_TRUE(app->InitInstance({"-config", SettingsFile()}));
        EXPECT_TRUE(guitest::WaitUntil([&] { return app->MainFrame()->isVisible(); }));
        return app->MainFrame();
    }
    // The order matters: listen for closed, close, wait for the signal, leave the application,
    // then destroy it. Destroying it here lets the next Start build a new one that knows the
    // choices only from the stored settings.
    void Stop()
    {
        bool closed = false;
        QObject::connect(app->MainFrame(), &CMainFrame::closed, [&] { closed = true; });
        app->MainFrame()->close();
        EXPECT_TRUE(guitest::WaitUntil([&] { return closed; }));
        app->ExitInstance();
        app.reset();
    }
    // The column is numbered as the list control counts it. For the remote list it has to go
    // through the model's LogicalColumn before it is compared with a SORTCOL value.
    static std::pair<int, int> SortState(CMainFrame& frame, bool remote)
    {
        int column = 0, direction = 0;
        if (remote)
            frame.GetRemoteListView()->ListCtrl()->GetSortState(column, direction);
        else
            frame.GetLocalListView()->ListCtrl()->GetSortState(column, direction);
        return {column, direction};
    }

    std::unique_ptr<CMorovantaApp> app;
};

TEST_P(ViewOptionsTest, HiddenPartsStylesColumnsStatusBarsAndSortOrdersSurviveARestart)
{
    testsupport::VsftpdServer server;
    if (!server.Start())
        GTEST_SKIP() << server.Why();
    ASSERT_TRUE(server.PutFile("a.txt", "1"));
    // Without these switches the choices would not come back, as the next test shows. They are set
    // before the first start.
    for (int option : {OPTION_REMEMBERVIEWSETTINGS, OPTION_REMEMBERLOCALVIEW, OPTION_REMEMBERREMOTEVIEW,
                       OPTION_LOCALCOLUMNSORTDIRECTION, OPTION_REMOTECOLUMNSORTDIRECTION, OPTION_SHOWREMOTETREEVIEW})
        CSettingsStore::SetValue(option, 1);
    // Kept outside the block because the first frame is gone by the time the value is compared.
    int remoteHidden = 0;
    {
        CMainFrame& frame = *Start();
        // The remote list sorts only while it shows a folder.
        CServerInfo site;
        site.m_Host = server.host();
        site.m_nPort = server.port();
        site.m_User = server.user();
        site.m_Pass = server.password();
        site.m_nServerType = SERVERTYPE_FTP;
        ASSERT_TRUE(frame.CommandQueue()->Connect(site));
        ASSERT_TRUE(frame.CommandQueue()->List(0, true));
        ASSERT_TRUE(guitest::WaitUntil(
            [&] { return frame.GetRemoteListView()->ListCtrl()->Model()->Listing() != nullptr; }, 20000));
        // Every command must succeed, and the number is printed if one does not. Both sort orders
        // differ from a plain start in column and direction, so a restart that lost either would
        // show.
        for (int id : {59392, 59393, 32871, 32870, 32852, 32851, 32850, // every part hidden
                       32868,                                           // local: no type column
                       32876, 32877,                                    // no list status bars
                       32901, 32897,                                    // local: size, descending
                       32873,                                           // remote: no size column
                       32895, 32892})                                   // remote: type, descending
            ASSERT_TRUE(frame.RunCommand(id)) << id;
        remoteHidden = frame.m_nHideRemoteColumns;
        EXPECT_EQ(SortState(frame, false), std::pair(SORTCOL_SIZE, SORTDIR_DESCENDING));
        const std::pair<int, int> remoteSort = SortState(frame, true);
        EXPECT_EQ(frame.GetRemoteListView()->ListCtrl()->Model()->LogicalColumn(remoteSort.first), SORTCOL_TYPE);
        EXPECT_EQ(remoteSort.second, SORTDIR_DESCENDING);
        Stop();
    }
    // Both sides must agree: an Xml run has to leave something in the file, while a Registry run
    // has to leave it empty. This keeps a Registry run from passing by way of the file.
    EXPECT_EQ(ReadFile(SettingsFile()).empty(), GetParam() == Backend::Registry);

    CMainFrame& frame = *Start();
    EXPECT_TRUE(frame.ToolBar()->isHidden());
    EXPECT_TRUE(frame.statusBar()->isHidden());
    EXPECT_TRUE(frame.QuickConnectToolBar()->isHidden());
    EXPECT_FALSE(frame.m_bShowQuickConnectBar);
    EXPECT_TRUE(frame.MainSplitter()->IsRowHidden(0));
    EXPECT_TRUE(frame.MainSplitter()->IsRowHidden(2));
    EXPECT_TRUE(frame.LocalSplitter()->IsRowHidden(0));
    EXPECT_TRUE(frame.RemoteSplitter()->IsRowHidden(0));
    CLocalListCtrl* local = frame.GetLocalListView()->ListCtrl();
    // A bit mask with one bit set, left by command 32868, which hides the type column.
    EXPECT_EQ(local->Model()->HiddenColumns(), 0x02);
    EXPECT_FALSE(frame.GetLocalListView()->IsStatusBarShown());
    EXPECT_FALSE(frame.GetRemoteListView()->IsStatusBarShown());
    EXPECT_EQ(SortState(frame, false), std::pair(SORTCOL_SIZE, SORTDIR_DESCENDING));
    CRemoteListCtrl* remote = frame.GetRemoteListView()->ListCtrl();
    EXPECT_EQ(remote->Model()->HiddenColumns(), remoteHidden);
    // The remote sort column is stored as the logical column and comes back as that column.
    int column = 0, direction = 0;
    remote->GetSortState(column, direction);
    EXPECT_EQ(remote->Model()->LogicalColumn(column), SORTCOL_TYPE);
    EXPECT_EQ(direction, SORTDIR_DESCENDING);
    // The menu shows the state read back.
    frame.UpdateCommandStates();
    // The two lists also hold commands this test has not run: 32890 and 32894 must be unchecked,
    // and 32799, 32867, 32869 and 32848 checked. So a restart that switched on too much fails as
    // well.
    for (int id : {59392, 59393, 32871, 32870, 32852, 32851, 32850, 32868, 32876, 32877, 32873, 32890, 32894})
        EXPECT_FALSE(frame.CommandAction(id)->isChecked()) << id;
    for (int id : {32799, 32867, 32869, 32897, 32901, 32848, 32892, 32895})
        EXPECT_TRUE(frame.CommandAction(id)->isChecked()) << id;

    // The list styles, once more through a restart.
    ASSERT_TRUE(frame.RunCommand(32798));
    ASSERT_TRUE(frame.RunCommand(32849));
    Stop();
    // A new name, because the earlier frame went away with Stop.
    CMainFrame& again = *Start();
    // Command 32798 gave the local list its list style and 32849 gave the remote list small icons;
    // the two are stored apart.
    EXPECT_EQ(again.GetLocalListView()->ListCtrl()->ListStyle(), LISTSTYLE_LIST);
    EXPECT_EQ(again.GetRemoteListView()->ListCtrl()->ListStyle(), LISTSTYLE_SMALLICONS);
    again.UpdateCommandStates();
    EXPECT_TRUE(again.CommandAction(32798)->isChecked());
    EXPECT_TRUE(again.CommandAction(32849)->isChecked());
    EXPECT_FALSE(again.CommandAction(32868)->isEnabled()) << "columns only in the details style";
    Stop();
}

TEST_P(ViewOptionsTest, WithoutTheRememberSwitchesTheStoredViewStaysAsItWas)
{
    {
        CMainFrame& frame = *Start();
        // The same kinds of changes as above, but with no remember option set. Each one would be
        // visible after the restart if it were stored.
        for (int id : {59392, 32870, 32850, 32868, 32798, 32876})
            ASSERT_TRUE(frame.RunCommand(id)) << id;
        Stop();
    }
    CMainFrame& frame = *Start();
    EXPECT_FALSE(frame.ToolBar()->isHidden());
    EXPECT_FALSE(frame.MainSplitter()->IsRowHidden(0));
    EXPECT_FALSE(frame.MainSplitter()->IsRowHidden(2));
    // Command 32798 had switched this list to the list style, so details here means the change was
    // dropped.
    EXPECT_EQ(frame.GetLocalListView()->ListCtrl()->ListStyle(), LISTSTYLE_DETAILS);
    EXPECT_EQ(frame.GetLocalListView()->ListCtrl()->Model()->HiddenColumns(), 0);
    EXPECT_TRUE(frame.GetLocalListView()->IsStatusBarShown());
    Stop();
}

INSTANTIATE_TEST_SUITE_P(Backends, ViewOptionsTest, testing::Values(Backend::Xml, Backend::Registry),
                         [](const testing::TestParamInfo<Backend>& info) {
                             // Becomes the end of the test name, so a failure tells which back end
                             // it came from. The names must differ from each other and hold only
                             // letters, digits and underscores.
                             return info.param == Backend::Xml ? "Xml" : "Registry";
                         });

} // namespace
