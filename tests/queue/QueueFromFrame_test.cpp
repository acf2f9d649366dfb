/*
 * Checks how a queue record is made, first through the plain functions and then through the main
 * window. The plain tests cover the transfer type, the local name and the remote subfolder list
 * without any connection. The window test uploads a folder tree to a real FTP server, with a
 * callback standing in for the panes, and compares what arrived. It then adds single files to the
 * queue that the upload has left empty.
 */
#include "QueueTestSupport.h"
#include "../mainwindow/ProgramTestSupport.h"

#include "TempFolder.h"
#include "VsftpdServer.h"

#include "session/EngineCommandQueue.h"
#include "mainwindow/MainFrame.h"
#include "mainwindow/MorovantaApp.h"
#include "queue/QueueRecord.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

using queuetest::Content;
using queuetest::Server;
using queuetest::Sha256;

TEST(QueueRecordTest, TransferTypeByExtensionAndMenu)
{
    struct Case {
        const char* name;
        // 0 leaves the choice to the extension list; another value is the mode itself and
        // overrides the list.
        int menu;
        const char* list;
        int mode;
    };
    // Extensions match regardless of case, and each entry counts with its ';'. An entry "." covers
    // names without an extension, so "readme" is ASCII with "HTM;.;" and binary with "HTM;".
    const Case cases[] = {
        {"index.htm", 0, "HTM;TXT;", TRANSFERMODE_ASCII},
        {"INDEX.HTM", 0, "HTM;TXT;", TRANSFERMODE_ASCII},
        {"photo.jpg", 0, "HTM;TXT;", TRANSFERMODE_BINARY},
        {"readme", 0, "HTM;.;", TRANSFERMODE_ASCII},
        {"readme", 0, "HTM;", TRANSFERMODE_BINARY},
        {"a.txt", 0, "HTM;TXT", TRANSFERMODE_BINARY}, // the last entry lacks its ';'
        {"photo.jpg", TRANSFERMODE_ASCII, "", TRANSFERMODE_ASCII},
        {"index.htm", TRANSFERMODE_BINARY, "HTM;", TRANSFERMODE_BINARY},
    };
    for (const Case& entry : cases)
        EXPECT_EQ(QueueTransferModeFor(entry.name, entry.menu, entry.list), entry.mode)
            << entry.name << " " << entry.list;
}

TEST(QueueRecordTest, RemoteNamesNeverLeaveTheLocalFolder)
{
    // Characters are replaced one for one, the slash included, so "../x" turns into a single name.
    // A bare ".." has no slash to replace and becomes "_" as a whole.
    EXPECT_EQ(QueueLocalNameOf("a:b?.txt"), "a_b_.txt");
    EXPECT_EQ(QueueLocalNameOf("../x"), ".._x");
    EXPECT_EQ(QueueLocalNameOf(".."), "_");
    // Each folder is preceded by its length: 3 for "abc", 4 for "defg".
    EXPECT_EQ(QueueSubfolderList("abc/defg/"), "3 abc 4 defg");

    CQueueRecordContext context;
    context.localFolder = "/home/u/dl/";
    context.remoteFolder.SetPath("/pub");
    context.fillFromListing = [](CTransferFileInfo& transfer) {
        transfer.m_nSize = 0;
        return true;
    };
    CQueueRecordRequest request;
    request.fileName = "../../etc/passwd";
    CTransferFileInfo transfer;
    ASSERT_TRUE(BuildQueueRecord(context, request, transfer));
    // Just the local name is flattened, with three slashes turned into three underscores. The
    // remote name stays as it was, since the server knows the file by it.
    EXPECT_EQ(transfer.m_LocalFile, "/home/u/dl/.._.._etc_passwd");
    EXPECT_EQ(transfer.m_RemoteFile, "../../etc/passwd");

    context.fillFromListing = {}; // no listing shown: nothing is queued
    EXPECT_FALSE(BuildQueueRecord(context, request, transfer));
}

class QueueFromFrameTest : public testsupport::SettingsFixture {
protected:
    // Stores the options before InitInstance, so the program starts with two transfer slots. The
    // base fixture must be set up first, as it provides the folder and the settings file.
    void SetUp() override
    {
        SettingsFixture::SetUp();
        CSettingsStore::SetValue(OPTION_USEMULTIPLECONNECTIONS, 1);
        CSettingsStore::SetValue(OPTION_TRANSFERAPICOUNT, 2);
        app = std::make_unique<CMorovantaApp>(folder_->Sub("program/"));
        ASSERT_TRUE(app->InitInstance({"-config", SettingsFile()}));
        frame = app->MainFrame();
        queue = frame->TransferQueue();
    }
    // Closes the program before the settings under it are cleaned up; app is null if SetUp failed
    // before creating it.
    void TearDown() override
    {
        if (app) {
            guitest::CloseProgram(app);
        }
        SettingsFixture::TearDown();
    }

    std::unique_ptr<CMorovantaApp> app;
    CMainFrame* frame = nullptr;
    CTransferQueue* queue = nullptr;
    testsupport::TempFolder local{"morovanta-upload"};
};

TEST_F(QueueFromFrameTest, ANestedFolderWithALinkLoopIsQueuedFromTheFrameAndArrivesWhole)
{
    testsupport::VsftpdServer server;
    MOROVANTA_START_PEER(server);
    const CServerInfo site = Server(server.host(), server.port(), server.user(), server.password());
    ASSERT_TRUE(frame->CommandQueue()->Connect(site));
    ASSERT_TRUE(guitest::WaitUntil([&] { return frame->IsConnected() && !frame->CommandQueue()->IsBusy(); }));
    // What the panes would tell: the remote folder and the listing's server.
    frame->m_FillQueueContext = [&site](CQueueRecordContext& context) {
        context.remoteFolder.SetPath("/");
        context.fillFromListing = [&site](CTransferFileInfo& transfer) {
            transfer.m_Server = site;
            transfer.m_nSize = 0;
            return true;
        };
    };
    const std::string top = local.Sub("docs");
    // The tree is docs with x.bin, an empty folder old, and sub with y.bin and a link to docs. A
    // walk that followed the link blindly would meet docs/sub/loop/sub/loop and so on.
    ASSERT_EQ(::mkdir(top.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((top + "/sub").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((top + "/old").c_str(), 0700), 0);
    ASSERT_EQ(::symlink(top.c_str(), (top + "/sub/loop").c_str()), 0) << "a link back to the top";
    const std::string x = Content(150000, 1);
    const std::string y = Content(90000, 2);
    SettingsFixture::WriteFile(top + "/x.bin", x);
    SettingsFixture::WriteFile(top + "/sub/y.bin", y);

    // The empty folder adds no item, so the two files make up the whole count.
    frame->UploadDirectory(top, "docs/", false, "", "");
    ASSERT_EQ(queue->Items().size(), 2u) << "each file once, however the link loops";
    frame->ProcessQueue(QUEUEPROCESS_ALL);
    // The main connection must be idle as well before the server's folders are looked at.
    ASSERT_TRUE(guitest::WaitUntil([&] { return queue->Items().empty() && !frame->CommandQueue()->IsBusy(); }, 60000));
    std::string arrived;
    ASSERT_TRUE(server.ReadFile("docs/x.bin", arrived));
    EXPECT_EQ(Sha256(arrived), Sha256(x));
    ASSERT_TRUE(server.ReadFile("docs/sub/y.bin", arrived));
    EXPECT_EQ(Sha256(arrived), Sha256(y));
    struct stat info {};
    // The server's root is a folder on this machine, so the result is checked on disk and not
    // through another listing.
    EXPECT_EQ(::stat((server.root() + "/docs/old").c_str(), &info), 0) << "the empty folder is made on the server";

    // A single file from the local pane's folder, and a missing one that is dropped.
    CQueueRecordRequest request;
    request.download = false;
    request.fileName = "notes.txt";
    // Given without a trailing slash; the record's local path must still have one between folder
    // and name.
    request.localFolder = top;
    SettingsFixture::WriteFile(top + "/notes.txt", "text\n");
    frame->AddQueueItem(request, false);
    request.fileName = "missing.txt";
    frame->AddQueueItem(request, false);
    // The queue was empty before the two calls, so a count of 1 shows that missing.txt added
    // nothing.
    ASSERT_EQ(queue->Items().size(), 1u);
    EXPECT_EQ(queue->Items().front().m_LocalFile, top + "/notes.txt");
    EXPECT_EQ(queue->Items().front().m_nTransferMode, TRANSFERMODE_ASCII) << "TXT is in the default ASCII list";
}

} // namespace
