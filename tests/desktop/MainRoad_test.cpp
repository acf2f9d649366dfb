/*
 * Drives the program's real windows with xdotool's mouse and keyboard events and checks the
 * outcome in its lists, on disk and on a vsftpd server. One test runs the application object
 * inside the test process, so it can read the list models and turn rows into screen points. The
 * other starts the built program as a process of its own and sees only its windows, its files and
 * its exit. Input reaches the windows asynchronously, so the steps wait for a visible effect
 * before the next one relies on it.
 */
#include "XDisplay.h"

#include "../mainwindow/GuiTestSupport.h"
#include "PeerProcess.h"
#include "SettingsFixture.h"
#include "TempFolder.h"
#include "VsftpdServer.h"

#include "core/DirectoryListing.h"
#include "core/OptionTable.h"
#include "core/SettingsStore.h"
#include "mainwindow/MainFrame.h"
#include "mainwindow/MorovantaApp.h"
#include "mainwindow/StatusView.h"
#include "panes/FtpView.h"
#include "panes/LocalListCtrl.h"
#include "panes/LocalListModel.h"
#include "panes/LocalView2.h"
#include "panes/RemoteListCtrl.h"
#include "panes/RemoteListModel.h"
#include "queue/QueueListCtrl.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <sstream>

#include <sys/stat.h>

namespace {

using desktoptest::XdoTool;

// A macro because GTEST_SKIP and FAIL return from the function they stand in: inside a helper
// function they would leave only the helper, and the test would run on without a display. Under CI
// a missing display is a failure, so a broken setup there cannot pass as a skipped test.
#define MOROVANTA_NEED_DESKTOP()                                                                                       \
    do {                                                                                                               \
        if (const char* why = std::getenv("MOROVANTA_NO_DESKTOP")) {                                                   \
            if (!::testsupport::RunningInCi())                                                                         \
                GTEST_SKIP() << "no X display for the desktop tests: " << why;                                         \
            FAIL() << "no X display for the desktop tests under CI: " << why;                                          \
        }                                                                                                              \
    } while (false)

// Synthetic input through the X server, as a user's mouse and keyboard give it.
void ClickAt(const QPoint& global, int button = 1, int count = 1)
{
    // The click lands wherever the pointer is, so --sync waits for the move to be done first. A
    // failed ASSERT leaves only this helper; the calling test continues with the failure recorded.
    ASSERT_TRUE(XdoTool({"mousemove", "--sync", std::to_string(global.x()), std::to_string(global.y())}));
    // Two clicks 120 ms apart are meant to count as one double click, and button 3 is the right
    // button.
    ASSERT_TRUE(XdoTool({"click", "--repeat", std::to_string(count), "--delay", "120", std::to_string(button)}));
}

void ClickOn(QWidget& widget, int button = 1) { ClickAt(widget.mapToGlobal(widget.rect().center()), button); }

// The keys go to whatever has the keyboard focus, so the caller must have waited for the focus
// first.
void TypeText(const std::string& text) { ASSERT_TRUE(XdoTool({"type", "--delay", "30", text})); }

// visualRect is relative to the viewport, so the viewport does the mapping; going through the view
// itself would be off by its header and frame. The row must exist and be scrolled into view.
QPoint RowCenter(QAbstractItemView& view, int row)
{
    return view.viewport()->mapToGlobal(view.visualRect(view.model()->index(row, 0)).center());
}

// The main window on the test display against vsftpd, used with the mouse and the keyboard.
class MainRoadTest : public testsupport::SettingsFixture {
protected:
    // A test that was skipped, or that runs the program as a separate process, leaves app null and
    // has nothing to close here.
    void TearDown() override
    {
        if (app) {
            bool closed = false;
            // Connected before close(), so that a signal sent from inside that call is not missed.
            QObject::connect(frame, &CMainFrame::closed, [&] { closed = true; });
            frame->close();
            // EXPECT rather than ASSERT: after a timeout the application must still be shut down
            // and released before the base class tears down.
            EXPECT_TRUE(guitest::WaitUntil([&] { return closed; }, 30000));
            app->ExitInstance();
            app.reset();
        }
        SettingsFixture::TearDown();
    }
    CRemoteListCtrl* Remote() const { return frame->GetRemoteListView()->ListCtrl(); }
    CLocalListCtrl* Local() const { return frame->GetLocalListView()->ListCtrl(); }
    int RemoteRow(const std::string& name) const
    {
        // A row without an entry is passed over. The callers ask for a row above 0, so neither -1
        // nor a match in row 0 counts as arrived.
        for (int row = 0; row < Remote()->Model()->RowCount(); ++row)
            if (const CDirectoryEntry* entry = Remote()->Model()->EntryAt(row); entry && entry->m_Name == name)
                return row;
        return -1;
    }
    std::int64_t LocalSize(const std::string& name) const
    {
        // A name that is not listed ends in a null entry and gives -2, which no real file size
        // equals, so waits on a size simply go on.
        const CLocalFileEntry* entry = Local()->Model()->EntryAt(Local()->Model()->RowOf(name));
        return entry ? entry->m_nSize : -2;
    }
    std::string Log() const { return frame->GetStatusView()->Lines().join('\n').toStdString(); }

    std::unique_ptr<CMorovantaApp> app;
    // Not owned: it comes from app->MainFrame() and must not be used once app is reset.
    CMainFrame* frame = nullptr;
    testsupport::TempFolder local{"morovanta-desktop"};
};

// Quick connect with Enter, a folder uploaded and seen in the remote list, a file
// downloaded and seen with its size in the local list.
TEST_F(MainRoadTest, ConnectUploadAFolderAndDownloadAFile)
{
    MOROVANTA_NEED_DESKTOP();
    testsupport::VsftpdServer server;
    MOROVANTA_START_PEER(server);
    const std::string download = testsupport::RandomText(2 * 1024 * 1024);
    // Stored before the connection is made, so the first remote listing can already show it.
    ASSERT_TRUE(server.PutFile("down.bin", download));
    ::mkdir(local.Sub("updir").c_str(), 0755);
    ::mkdir(local.Sub("updir/sub").c_str(), 0755);
    const std::string deep = testsupport::RandomText(300000);
    ASSERT_TRUE(testsupport::WriteWholeFile(local.Sub("updir/inner.txt"), "inner"));
    ASSERT_TRUE(testsupport::WriteWholeFile(local.Sub("updir/sub/deep.bin"), deep));
    // The queue's own connections carry the transfers.
    CSettingsStore::SetValue(OPTION_USEMULTIPLECONNECTIONS, 1);
    CSettingsStore::SetValue(OPTION_PRIMARYTRANSFERMAXSIZE, 0);
    app = std::make_unique<CMorovantaApp>(folder_->Sub("program/"));
    ASSERT_TRUE(app->InitInstance({"-config", SettingsFile()}));
    frame = app->MainFrame();
    frame->resize(1100, 800);
    frame->SetLocalFolder(local.path() + "/");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
    // This only asks the window manager for activation. The wait that follows matters because
    // typed keys would otherwise go to another window or nowhere.
    frame->activateWindow();
    ASSERT_TRUE(guitest::WaitUntil([&] { return QApplication::activeWindow() == frame; }));
    ASSERT_TRUE(guitest::WaitUntil([&] { return !Local()->IsReading() && Local()->Model()->RowOf("updir") > 0; }));

    // Quick connect: each field clicked and typed into, then Enter.
    const std::vector<std::pair<int, std::string>> fields = {
        {1050, server.host()}, {1206, server.user()}, {1127, server.password()}, {1130, std::to_string(server.port())}};
    for (const auto& [id, text] : fields) {
        ClickOn(*frame->QuickConnectField(id));
        // The init-capture makes a plain variable of the structured binding, which a lambda could
        // not capture by name before C++20.
        ASSERT_TRUE(guitest::WaitUntil([&, id = id] { return frame->QuickConnectField(id)->hasFocus(); }))
            << "field " << id << " did not take the focus";
        TypeText(text);
        // xdotool can return before the event loop has handled the last keys, so the whole text is
        // awaited before the next field is clicked.
        ASSERT_TRUE(guitest::WaitUntil([&, id = id, text = text] {
            return frame->QuickConnectField(id)->text().toStdString() == text;
        })) << "field "
            << id << " shows " << frame->QuickConnectField(id)->text().toStdString();
    }
    // The focus is still in the last field filled, the port, and Enter is pressed there.
    ASSERT_TRUE(XdoTool({"key", "Return"}));
    // Being connected is not enough: the next steps need the rows of the remote listing.
    ASSERT_TRUE(guitest::WaitUntil([&] { return frame->IsConnected() && RemoteRow("down.bin") > 0; }, 30000)) << Log();
    guitest::SaveScreenshot(*frame, "desktop-connected");

    // The folder: its row's context menu, then Upload. The menu runs a loop of its own, so
    // its item is clicked from a timer that runs inside that loop.
    bool uploadClicked = false;
    QTimer menuWatch;
    QObject::connect(&menuWatch, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        // The action's text keeps the ampersand that marks its keyboard mnemonic, so the
        // comparison includes it.
        for (QAction* action : menu->actions())
            if (action->text() == QStringLiteral("&Upload") && action->isEnabled() && !uploadClicked) {
                // Flag and timer are settled before the click, so neither another timeout nor a
                // second matching action can click again.
                uploadClicked = true;
                menuWatch.stop();
                ClickAt(menu->mapToGlobal(menu->actionGeometry(action).center()));
            }
    });
    // Must run before the right click: once the menu is open, control returns to this function
    // only after the menu closes.
    menuWatch.start(100);
    QAbstractItemView* localView = Local()->CurrentView();
    ClickAt(RowCenter(*localView, Local()->Model()->RowOf("updir")), 3);
    ASSERT_TRUE(guitest::WaitUntil([&] { return uploadClicked; })) << "no menu with Upload";
    // An empty queue alone proves nothing, since it is also empty before the upload has been
    // queued. The file two levels down must hold all 300000 bytes as well.
    ASSERT_TRUE(guitest::WaitUntil(
        [&] {
            std::string arrived;
            return frame->TransferQueue()->Items().empty() && server.ReadFile("updir/sub/deep.bin", arrived) &&
                   arrived == deep;
        },
        60000))
        << Log();
    EXPECT_TRUE(guitest::WaitUntil([&] { return RemoteRow("updir") > 0; })) << "the remote list shows the folder";
    guitest::SaveScreenshot(*frame, "desktop-after-folder-upload");

    // The file: a double click on its row downloads it into the shown local folder.
    auto* remoteView = static_cast<QAbstractItemView*>(Remote()->ActiveView());
    // The row is looked up again because the uploaded folder may have moved it.
    ClickAt(RowCenter(*remoteView, RemoteRow("down.bin")), 1, 2);
    EXPECT_TRUE(
        guitest::WaitUntil([&] { return LocalSize("down.bin") == static_cast<std::int64_t>(download.size()); }, 60000))
        << "the local list shows " << LocalSize("down.bin") << "\n"
        << Log();
    std::string arrived;
    ASSERT_TRUE(testsupport::ReadWholeFile(local.Sub("down.bin"), arrived));
    // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both 2 MiB texts on a mismatch.
    EXPECT_TRUE(arrived == download);
    guitest::SaveScreenshot(*frame, "desktop-after-download");
}

// The program itself, closed by its window's close command (Alt+F4 through the window
// manager) while a download runs: the process ends.
TEST_F(MainRoadTest, ClosingTheWindowDuringATransferEndsTheProgram)
{
    MOROVANTA_NEED_DESKTOP();
    // The limit is in bytes per second: 40 MiB are 41943040 bytes, so the download needs about 42
    // seconds and is still running when the window is closed.
    testsupport::VsftpdServer server({.extraConfig = {"local_max_rate=1000000"}});
    MOROVANTA_START_PEER(server);
    constexpr size_t kSize = 40 * 1024 * 1024;
    ASSERT_TRUE(server.PutFile("big.bin", std::string(kSize, 'b')));
    const std::string url = "ftp://" + server.user() + ":" + server.password() + "@" + server.hostForUrl() + ":" +
                            std::to_string(server.port()) + "/big.bin";
    testsupport::PeerProcess program;
    testsupport::ProcessPlan plan;
    plan.argv = {MOROVANTA_PROGRAM_PATH, "-config", folder_->Sub("program.xml"), "-d", url, local.path() + "/"};
    // DISPLAY is set here, because the check at the top has already left the test when no display
    // could be started.
    plan.environment = {"QT_QPA_PLATFORM=xcb", std::string("DISPLAY=") + std::getenv("DISPLAY"),
                        "MOROVANTA_CONFIG_DIR=" + folder_->Sub("config")};
    plan.outputFile = folder_->Sub("program.log");
    std::string why;
    ASSERT_TRUE(program.Start(plan, why)) << why;
    const std::string file = local.Sub("big.bin");
    struct stat info {};
    // More than 200000 bytes shows that data is flowing, not just that the file was created.
    ASSERT_TRUE(guitest::WaitUntil([&] { return ::stat(file.c_str(), &info) == 0 && info.st_size > 200000; }, 60000))
        << "the download never started";
    std::string windows;
    ASSERT_TRUE(XdoTool({"search", "--sync", "--onlyvisible", "--pid", std::to_string(program.pid())}, &windows));
    std::istringstream lines(windows);
    std::string window;
    // xdotool prints one window id per line; the first one is used.
    std::getline(lines, window);
    ASSERT_FALSE(window.empty());
    // The window manager applies Alt+F4 to the active window, so the activation has to be complete
    // before the key is sent.
    ASSERT_TRUE(XdoTool({"windowactivate", "--sync", window}));
    ASSERT_TRUE(XdoTool({"key", "--clearmodifiers", "alt+F4"}));
    // A generous limit: the program must end, not linger hidden.
    EXPECT_TRUE(guitest::WaitUntil([&] { return !program.Alive(); }, 30000)) << "the program is still running";
    std::string output;
    testsupport::ReadWholeFile(plan.outputFile, output);
    // Ending is not enough: a crash would also end the process, but not with exit 0.
    EXPECT_EQ(program.ExitDescription(), "exit 0") << output;
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // A partial file proves that the close interrupted the transfer instead of following it.
    EXPECT_LT(info.st_size, static_cast<off_t>(kSize)) << "the window closed before the download's end";
    program.Stop();
}

} // namespace
