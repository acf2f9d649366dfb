/*
 * Runs the whole program against a local FTP or SFTP server and checks that the remote and the
 * local file list end up showing transferred files at their real size. A round starts a server,
 * prepares files, calls Start, connects, gives the transfer command through a list control, waits
 * for the queue to empty and then polls the list, which may catch up later than the queue. Options
 * have to be stored before the application starts, and NextCase has to end a round before the next
 * Start. The helpers share `app`, `frame` and the folder `local`, which keeps its files from round
 * to round.
 */
#include "GuiTestSupport.h"
#include "SettingsFixture.h"
#include "SshdServer.h"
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
#include "platform/Paths.h"
#include "queue/QueueListCtrl.h"
#include "session/EngineCommandQueue.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The main window against a real server: what the two file lists show once the queue's
// transfers are done, on the main connection and on the queue's own connections.
class ListsAfterTransfersTest : public testsupport::SettingsFixture {
protected:
    void Start(bool onSlots)
    {
        CSettingsStore::SetValue(OPTION_USEMULTIPLECONNECTIONS, onSlots ? 1 : 0);
        CSettingsStore::SetValue(OPTION_TRANSFERAPICOUNT, 2);
        CSettingsStore::SetValue(OPTION_PRIMARYTRANSFERMAXSIZE, 0); // no file is small enough for the main one
        app = std::make_unique<CMorovantaApp>(folder_->Sub("program/"));
        ASSERT_TRUE(app->InitInstance({"-config", SettingsFile()}));
        frame = app->MainFrame();
        frame->resize(1000, 700);
        frame->show();
        frame->SetLocalFolder(local.path() + "/");
    }
    void TearDown() override
    {
        // The application was started on the fixture's settings file, so it has to end before the
        // fixture takes its own things down.
        CloseProgram();
        SettingsFixture::TearDown();
    }
    void CloseProgram()
    {
        // After NextCase, or when a test ended before Start, there is no application; the call
        // from TearDown then does nothing.
        if (!app)
            return;
        bool closed = false;
        QObject::connect(frame, &CMainFrame::closed, [&] { closed = true; });
        frame->close();
        // The event loop has to run until the window reports that it is closed. ExitInstance and
        // the reset follow, while `closed` is still in scope for the lambda that refers to it.
        EXPECT_TRUE(guitest::WaitUntil([&] { return closed; }, 30000));
        app->ExitInstance();
        app.reset();
    }
    // Ends one case of a table and starts the next with fresh settings.
    void NextCase()
    {
        // gtest runs SetUp and TearDown once for a whole test, not for each round of a loop, so
        // both are called by hand. The last round leaves a fresh fixture behind, which the final
        // TearDown takes down.
        CloseProgram();
        SettingsFixture::TearDown();
        SettingsFixture::SetUp();
    }
    void ConnectAndList(const CServerInfo& site)
    {
        ASSERT_TRUE(frame->CommandQueue()->Connect(site));
        ASSERT_TRUE(frame->CommandQueue()->List(0, true));
        // An idle command queue alone would not tell a finished listing from a failed connection,
        // so the wait asks for the connection and the listing as well.
        ASSERT_TRUE(guitest::WaitUntil(
            [&] { return frame->IsConnected() && !frame->CommandQueue()->IsBusy() && RemoteModel()->Listing(); },
            30000))
            << Log();
    }
    CRemoteListModel* RemoteModel() const { return frame->GetRemoteListView()->ListCtrl()->Model(); }
    CLocalListCtrl* LocalList() const { return frame->GetLocalListView()->ListCtrl(); }
    // The size the remote list shows for `name`; -2 when it has no such row.
    std::int64_t RemoteSize(const std::string& name) const
    {
        // Rows without an entry are passed over. A folder gives -1, so that -2 (missing), -1
        // (folder) and a real size from 0 up stay apart.
        for (int row = 0; row < RemoteModel()->RowCount(); ++row)
            if (const CDirectoryEntry* entry = RemoteModel()->EntryAt(row); entry && entry->m_Name == name)
                return entry->m_bDir ? -1 : entry->m_nSize;
        return -2;
    }
    std::int64_t LocalSize(const std::string& name) const
    {
        // A null entry becomes -2, as in RemoteSize, so a result of 0 or more means that the file
        // is listed with some size.
        const CLocalFileEntry* entry = LocalList()->Model()->EntryAt(LocalList()->Model()->RowOf(name));
        return entry ? entry->m_nSize : -2;
    }
    // The queue is also empty before anything has been put into it, so this says something only
    // after the transfer command was given.
    bool QueueDone() const { return frame->TransferQueue()->Items().empty(); }
    std::string Log() const { return frame->GetStatusView()->Lines().join('\n').toStdString(); }

    std::unique_ptr<CMorovantaApp> app;
    CMainFrame* frame = nullptr;
    testsupport::TempFolder local{"morovanta-lists"};
};

CServerInfo Site(const testsupport::PeerServer& server, int type)
{
    // `type` is a set of flags: SERVERTYPE_FTP alone for FTP, together with SERVERTYPE_SFTP for
    // SFTP.
    CServerInfo site;
    site.m_Host = server.host();
    site.m_nPort = server.port();
    site.m_User = server.user();
    site.m_Pass = server.password();
    site.m_nServerType = type;
    return site;
}

// A file and a folder uploaded into the folder the remote list shows appear there, the
// file with its size, without the user listing the folder again.
TEST_F(ListsAfterTransfersTest, UploadsIntoTheShownFolderAppearInTheRemoteList)
{
    struct Case {
        const char* name;
        bool sftp;
        bool onSlots;
    };
    for (const Case& c : {Case{"FTP, queue connections", false, true}, Case{"FTP, main connection", false, false},
                          Case{"SFTP, queue connections", true, true}}) {
        SCOPED_TRACE(c.name);
        testsupport::VsftpdServer ftp;
        testsupport::SshdServer sshd;
        // Both servers are constructed in each round, but only the chosen one is started. The cast
        // gives the conditional operator a common type, to which the other operand then converts.
        testsupport::PeerServer& server = c.sftp ? static_cast<testsupport::PeerServer&>(sshd) : ftp;
        MOROVANTA_START_PEER(server);
        // An empty file is enough to make the folder "shown" exist on the server before it is
        // listed.
        ASSERT_TRUE(server.PutFile("shown/.keep", ""));
        if (c.sftp) {
            // GTEST_SKIP leaves the whole test, so the SFTP case stands last in the table: both
            // FTP rounds have run by then.
            if (!sshd.checksPasswords())
                GTEST_SKIP() << "sshd cannot check the test account's password when the tests do not run as root";
            ::mkdir(platform::UserConfigFolder().c_str(), 0700);
            // Written before the program starts. With the server's key already known, connecting
            // does not depend on an answer to a host key question.
            ASSERT_TRUE(testsupport::WriteWholeFile(platform::UserConfigFolder() + "sftp_known_hosts",
                                                    sshd.knownHostsLine() + "\n"));
        }
        const std::string file(300000, 'u');
        ASSERT_TRUE(testsupport::WriteWholeFile(local.Sub("up.bin"), file));
        ::mkdir(local.Sub("updir").c_str(), 0755);
        ASSERT_TRUE(testsupport::WriteWholeFile(local.Sub("updir/inner.txt"), "inner"));
        Start(c.onSlots);
        const CServerInfo site = Site(server, c.sftp ? SERVERTYPE_FTP | SERVERTYPE_SFTP : SERVERTYPE_FTP);
        ASSERT_TRUE(frame->CommandQueue()->Connect(site));
        // The FTP session sees the server's root as "/", while the SFTP session sees the real file
        // system, so its path needs the root in front.
        const std::string shown = c.sftp ? server.root() + "/shown/" : "/shown/";
        ASSERT_TRUE(frame->CommandQueue()->ListPath(CRemotePath(shown, site.m_nServerType), 0, true));
        // The path is compared too, since the listing of some other folder would satisfy the first
        // three conditions.
        ASSERT_TRUE(guitest::WaitUntil(
            [&] {
                return frame->IsConnected() && !frame->CommandQueue()->IsBusy() && RemoteModel()->Listing() &&
                       RemoteModel()->Listing()->m_Path.GetPath() == shown;
            },
            30000))
            << Log();
        // With the file proved absent here, a size found later can only come from the upload.
        ASSERT_EQ(RemoteSize("up.bin"), -2);

        // Rows can be looked up by name only once the list has finished reading its folder.
        ASSERT_TRUE(guitest::WaitUntil([&] { return !LocalList()->IsReading() && LocalSize("up.bin") >= 0; }));
        LocalList()->SelectRows({LocalList()->Model()->RowOf("up.bin"), LocalList()->Model()->RowOf("updir")});
        LocalList()->RunCommand(CLocalListCtrl::kUpload);
        ASSERT_TRUE(guitest::WaitUntil([&] { return QueueDone(); }, 60000)) << Log();
        // The server's copy is checked before the list, so that a failure further down points at
        // the display and not at the transfer.
        std::string arrived;
        ASSERT_TRUE(server.ReadFile("shown/up.bin", arrived));
        EXPECT_EQ(arrived, file);
        EXPECT_TRUE(guitest::WaitUntil(
            [&] { return RemoteSize("up.bin") == static_cast<std::int64_t>(file.size()) && RemoteSize("updir") == -1; },
            20000))
            << "shown: up.bin " << RemoteSize("up.bin") << ", updir " << RemoteSize("updir") << "\n"
            << Log();
        guitest::SaveScreenshot(*frame, std::string("lists-after-upload-") + (c.sftp ? "sftp" : "ftp") +
                                            (c.onSlots ? "-slots" : "-main"));
        NextCase();
    }
}

// A download into the folder the local list shows ends with the file's whole size in the
// list, although the list read the folder while the file was still growing.
TEST_F(ListsAfterTransfersTest, ADownloadedFileShowsItsWholeSizeInTheLocalList)
{
    for (const bool onSlots : {true, false}) {
        SCOPED_TRACE(onSlots ? "queue connection" : "main connection");
        // Slow enough that the list sees the file while it grows.
        testsupport::VsftpdServer server({.extraConfig = {"local_max_rate=1500000"}});
        MOROVANTA_START_PEER(server);
        // 3 MiB are 3145728 bytes, which take about two seconds at 1500000 bytes per second.
        const std::string file(3 * 1024 * 1024, 'd');
        ASSERT_TRUE(server.PutFile("down.bin", file));
        ::unlink(local.Sub("down.bin").c_str()); // from the case before
        Start(onSlots);
        ConnectAndList(Site(server, SERVERTYPE_FTP));
        CRemoteListCtrl* remote = frame->GetRemoteListView()->ListCtrl();
        for (int row = 0; row < RemoteModel()->RowCount(); ++row)
            if (RemoteModel()->EntryAt(row) && RemoteModel()->EntryAt(row)->m_Name == "down.bin")
                remote->SelectRows({row});
        remote->OnDownload();
        // Any size will do here. Seeing the file first makes sure that the download has begun
        // before an empty queue is taken for its end.
        ASSERT_TRUE(guitest::WaitUntil([&] { return LocalSize("down.bin") >= 0; }, 30000)) << Log();
        ASSERT_TRUE(guitest::WaitUntil([&] { return QueueDone(); }, 60000)) << Log();
        struct stat info {};
        // Once the disk holds the full size, a smaller number in the list can only be an outdated
        // reading.
        ASSERT_EQ(::stat(local.Sub("down.bin").c_str(), &info), 0);
        ASSERT_EQ(info.st_size, static_cast<off_t>(file.size()));
        EXPECT_TRUE(
            guitest::WaitUntil([&] { return LocalSize("down.bin") == static_cast<std::int64_t>(file.size()); }, 20000))
            << "the list shows " << LocalSize("down.bin");
        guitest::SaveScreenshot(*frame, std::string("lists-after-download-") + (onSlots ? "slots" : "main"));
        NextCase();
    }
}

} // namespace
