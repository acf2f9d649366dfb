// Uploads chosen in the local list of the real main window reach vsftpd through the
// transfer queue.
#include "../mainwindow/GuiTestSupport.h"
#include "../queue/QueueTestSupport.h"

#include "TempFolder.h"
#include "VsftpdServer.h"

#include "session/EngineCommandQueue.h"
#include "mainwindow/MainFrame.h"
#include "mainwindow/MorovantaApp.h"
#include "mainwindow/StatusView.h"
#include "panes/LocalListCtrl.h"
#include "panes/LocalListModel.h"
#include "panes/LocalView2.h"
#include "queue/QueueListCtrl.h"

#include <fstream>

namespace {

// The fixture owns a real application instance and a temporary local folder, and its test takes
// one file from a row of the local list to the disk of a running vsftpd. The server has to be up
// before the application connects, the remote listing has to be in before the upload is asked for,
// and the local list has to finish reading before a row can be selected. Those stages run
// asynchronously, so each is followed by a wait on visible state.
class LocalUploadTest : public testsupport::SettingsFixture {
protected:
    void TearDown() override
    {
        if (app) {
            // Closing is not finished when close() returns, so ExitInstance waits for the closed
            // signal. The pointer is still null if the test ended before creating the application.
            bool closed = false;
            QObject::connect(app->MainFrame(), &CMainFrame::closed, [&] { closed = true; });
            app->MainFrame()->close();
            guitest::WaitUntil([&] { return closed; }, 30000);
            app->ExitInstance();
            app.reset();
        }
        SettingsFixture::TearDown();
    }
    std::unique_ptr<CMorovantaApp> app;
    testsupport::TempFolder local{"morovanta-local"};
};

TEST_F(LocalUploadTest, UploadOfSelectedFileReachesTheServer)
{
    testsupport::VsftpdServer server;
    MOROVANTA_START_PEER(server);
    app = std::make_unique<CMorovantaApp>(folder_->Sub("program/"));
    ASSERT_TRUE(app->InitInstance({"-config", SettingsFile()}));
    CMainFrame* frame = app->MainFrame();
    const std::string bytes = queuetest::Content(50000, 7);
    const std::string name = "up load ; name.bin";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the list reads it.
    std::ofstream(local.Sub(name), std::ios::binary) << bytes;

    const CServerInfo site = queuetest::Server(server.host(), server.port(), server.user(), server.password());
    ASSERT_TRUE(frame->CommandQueue()->Connect(site));
    ASSERT_TRUE(frame->CommandQueue()->List(0, true));
    auto log = [&] { return frame->GetStatusView()->Lines().join('\n').toStdString(); };
    ASSERT_TRUE(guitest::WaitUntil([&] { return frame->IsConnected() && !frame->CommandQueue()->IsBusy(); })) << log();

    frame->SetLocalFolder(local.path() + "/");
    CLocalListCtrl* list = frame->GetLocalListView()->ListCtrl();
    // Row 0 is the ".." entry and a missing name gives a negative row, so only a row above 0 is
    // the file.
    ASSERT_TRUE(guitest::WaitUntil([&] { return !list->IsReading() && list->Model()->RowOf(name) > 0; }));
    list->SelectRows({list->Model()->RowOf(name)});
    list->RunCommand(CLocalListCtrl::kUpload);
    // The file can exist on the server while it is still being written, so the wait asks for the
    // full 50000 bytes and an empty queue.
    ASSERT_TRUE(guitest::WaitUntil(
        [&] {
            std::string arrived;
            return testsupport::ReadWholeFile(server.root() + "/" + name, arrived) && arrived.size() == bytes.size() &&
                   frame->TransferQueue()->Items().empty();
        },
        20000))
        << log();
    // The size is already known to match; the hash also catches damaged bytes within that length.
    std::string arrived;
    ASSERT_TRUE(testsupport::ReadWholeFile(server.root() + "/" + name, arrived));
    EXPECT_EQ(queuetest::Sha256(arrived), queuetest::Sha256(bytes));
}

} // namespace
