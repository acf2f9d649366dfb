/*
 * Exercises the shutdown of engines, first by calling DestroyEnginesTogether directly and then by
 * closing a real main window in different states. The window tests share a fixture that starts the
 * application, counts the frame's closed signal and gives scripted FTP peers that fall silent at a
 * chosen step, so an engine stays busy for as long as the test needs. Each of them brings the
 * engines into a known state, calls close on the frame and then runs the event loop until the
 * count rises, because closing finishes asynchronously. EndBarrier watches the ends of the engines
 * to show whether they overlap.
 */
#include "GuiTestSupport.h"
#include "ScriptedFtpPeer.h"
#include "SettingsFixture.h"
#include "TempFolder.h"
#include "VsftpdServer.h"

#include "core/NotifyKinds.h"
#include "core/OptionTable.h"
#include "core/SettingsStore.h"
#include "dialogs/OptionsDlg.h"
#include "engine/MorovantaApi.h"
#include "session/EngineCommandQueue.h"
#include "mainwindow/EngineShutdown.h"
#include "mainwindow/MainFrame.h"
#include "mainwindow/MorovantaApp.h"
#include "mainwindow/StatusView.h"
#include "platform/Messages.h"
#include "platform/gui/GuiWindow.h"
#include "queue/QueueListCtrl.h"
#include "engine/protocols/ProgramConnections.h"

#include <QAction>
#include <QApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include <sys/stat.h>

namespace {

using testsupport::FtpScript;
using testsupport::ScriptedFtpPeer;

TEST(EngineShutdown, EveryEngineEndsAndPostsItsQuitNotice)
{
    int quits = 0;
    platform::UINT replyMessage = 0;
    // Declared before the engines, so it is destroyed after them and their notices have a window
    // to go to for as long as an engine object exists.
    platform::gui::CGuiWindow owner(
        "EngineShutdownTestOwner",
        [&](platform::UINT message, platform::WPARAM wParam, platform::LPARAM) -> platform::LRESULT {
            // The kind of notice travels in the high word of wParam. replyMessage is captured by
            // reference because its value is known only after the first Init.
            if (message == replyMessage && platform::HiWord(wParam) == NOTIFY_ENGINE_QUIT)
                ++quits;
            return 0;
        });
    std::vector<std::unique_ptr<CMorovantaApi>> engines;
    std::vector<CMorovantaApi*> raw;
    for (int n = 0; n < 3; ++n) {
        engines.push_back(std::make_unique<CMorovantaApi>());
        ASSERT_EQ(engines.back()->Init(owner.Handle(), 0, ProgramConnections()), REPLY_OK);
        // One variable serves all three engines, so the count can reach 3 only if they all return
        // the same message number.
        replyMessage = engines.back()->GetReplyMessage();
        raw.push_back(engines.back().get());
    }
    DestroyEnginesTogether(raw);
    // The vector still owns the objects here; IsValid has to turn false because the engine has
    // ended, not because its memory was freed.
    for (const auto& engine : engines)
        EXPECT_FALSE(CMorovantaApi::IsValid(engine.get()));
    // The notices are posted, not sent, so the handler sees them only while this loop pumps
    // messages.
    EXPECT_TRUE(guitest::WaitUntil([&] {
        platform::ProcessPendingMessages();
        return quits == 3;
    }));
}

// Counts the engines whose end has begun; each waits (for a while) until `expected` have
// begun, so an engine that ends while another is still ending proves the two overlap.
class EndBarrier {
public:
    explicit EndBarrier(int expected) : m_nExpected(expected)
    {
        // The observer holds a bare this, so the barrier must stay in scope until the watched
        // engines have ended; the destructor takes the observer out again.
        SetEngineEndObserverForTesting([this](CMorovantaApi* engine) { Arrive(engine); });
    }
    ~EndBarrier() { SetEngineEndObserverForTesting({}); }
    int Overlapping() const
    {
        std::lock_guard lock(m_Mutex);
        return m_nOverlapping;
    }
    std::vector<CMorovantaApi*> Ended() const
    {
        std::lock_guard lock(m_Mutex);
        return m_Ended;
    }

private:
    // With two expected, the first engine records itself and waits, which releases the mutex; the
    // second makes the size 2, wakes the first and passes its own check at once, so both count and
    // the result is 2. If the ends ran one after the other, the first would time out after 20
    // seconds uncounted and only the second would count, giving 1. The timeout turns a missing
    // overlap into a wrong number instead of a hang.
    void Arrive(CMorovantaApi* engine)
    {
        std::unique_lock lock(m_Mutex);
        // Duplicates are kept on purpose: an engine that ended twice would show up twice in
        // Ended().
        m_Ended.push_back(engine);
        m_Arrived.notify_all();
        if (m_Arrived.wait_for(lock, std::chrono::seconds(20),
                               [this] { return static_cast<int>(m_Ended.size()) >= m_nExpected; }))
            ++m_nOverlapping;
    }

    const int m_nExpected;
    mutable std::mutex m_Mutex;
    std::condition_variable m_Arrived;
    std::vector<CMorovantaApi*> m_Ended;
    int m_nOverlapping = 0;
};

// The main window with one transfer slot, closed while its engines are busy.
class WindowCloseTest : public testsupport::SettingsFixture {
protected:
    void SetUp() override
    {
        SettingsFixture::SetUp();
        // Both options are stored before InitInstance, so the application starts with them already
        // in place.
        CSettingsStore::SetValue(OPTION_USEMULTIPLECONNECTIONS, 1);
        CSettingsStore::SetValue(OPTION_TRANSFERAPICOUNT, 1);
        app = std::make_unique<CMorovantaApp>(folder_->Sub("program/"));
        ASSERT_TRUE(app->InitInstance({"-config", SettingsFile()}));
        frame = app->MainFrame();
        QObject::connect(frame, &CMainFrame::closed, [this] { ++closes; });
    }
    // A test that has already closed the window leaves closes above zero and skips straight to the
    // exit. Otherwise the window is closed here and its signal awaited, so ExitInstance runs only
    // after the close has finished.
    void TearDown() override
    {
        if (app) {
            if (closes == 0) {
                frame->close();
                EXPECT_TRUE(guitest::WaitUntil([&] { return closes > 0; }));
            }
            app->ExitInstance();
            app.reset();
        }
        SettingsFixture::TearDown();
    }
    static CServerInfo Site(const ScriptedFtpPeer& peer)
    {
        CServerInfo server;
        server.m_Host = peer.host();
        server.m_nPort = peer.port();
        server.m_User = "user";
        server.m_Pass = "pass";
        server.m_nServerType = SERVERTYPE_FTP;
        return server;
    }
    // A server that logs on and then never answers the next command.
    static FtpScript LogonThenStall()
    {
        // The two replies carry the client through the commands that follow the logon; ExpectAny
        // then takes one more command of any kind and leaves it unanswered.
        return FtpScript()
            .Logon()
            .Expect("SYST")
            .Reply(215, "UNIX Type: L8")
            .Expect("FEAT")
            .Reply(211, "No features")
            .ExpectAny()
            .ExpectClose();
    }
    // The stalled peers keep their connections until the client closes them, however long a
    // busy machine takes to get there.
    static constexpr ScriptedFtpPeer::Options kStalling{.stepTimeout = std::chrono::minutes(5)};
    // A server that greets and then never answers the logon.
    static FtpScript GreetThenStall() { return FtpScript().Send("220 Hello\r\n").ExpectAny().ExpectClose(); }
    // Starts a download on the transfer slot; the peer's next connection stalls it.
    void StartSlotTransfer(const ScriptedFtpPeer& peer)
    {
        CTransferFileInfo transfer;
        transfer.m_LocalFile = local.Sub("stalled.bin");
        transfer.m_RemoteFile = "stalled.bin";
        transfer.m_RemotePath.SetPath("/");
        transfer.m_bDownload = 1;
        transfer.m_nSize = -1;
        transfer.m_Server = Site(peer);
        transfer.m_nTransferMode = TRANSFERMODE_BINARY;
        // Returns without waiting for the connection, so callers must wait until the peer has
        // received a command before they rely on the transfer running.
        frame->AddQueueItem(transfer, true);
        frame->ProcessQueue(QUEUEPROCESS_NOW);
    }
    std::string Log() const { return frame->GetStatusView()->Lines().join('\n').toStdString(); }

    std::unique_ptr<CMorovantaApp> app;
    // Plain pointer obtained from app; it must be fetched again whenever app is replaced.
    CMainFrame* frame = nullptr;
    int closes = 0;
    testsupport::TempFolder local{"morovanta-close"};
};

TEST_F(WindowCloseTest, TwoBusyEnginesEndAtTheSameTime)
{
    // Scripts are handed out in order of connection: the main engine must connect first to get the
    // one that completes the logon, and the slot engine gets the second.
    ScriptedFtpPeer peer({LogonThenStall(), GreetThenStall()}, kStalling);
    ASSERT_TRUE(peer.Start()) << peer.Why();
    CEngineCommandQueue* commands = frame->CommandQueue();
    ASSERT_TRUE(commands->Connect(Site(peer)));
    // Waiting for idle as well as connected lets the SYST and FEAT steps pass, so that STAT is the
    // command that meets the silent step.
    ASSERT_TRUE(guitest::WaitUntil([&] { return frame->IsConnected() && !commands->IsBusy(); })) << Log();
    ASSERT_TRUE(commands->RawCommand("STAT"));
    StartSlotTransfer(peer);
    CTransferQueue* queue = frame->TransferQueue();
    ASSERT_TRUE(guitest::WaitUntil([&] { return peer.Connections() == 2 && !peer.Commands(1).empty(); })) << Log();
    ASSERT_EQ(queue->ActiveCount(), 1);
    ASSERT_NE(queue->Items().front().m_pEngine, nullptr) << "the main connection is busy: the item runs on the slot";
    // Both engine pointers are taken while the engines are running and are later only compared by
    // value, never followed.
    CMorovantaApi* slotEngine = queue->Items().front().m_pEngine->Api();
    EXPECT_TRUE(commands->IsBusy()) << "the main engine still waits for its reply";
    CMorovantaApi* mainEngine = frame->Api();

    // Installed only once both engines are busy, and kept until after the close so that it sees
    // both ends.
    EndBarrier barrier(2);
    frame->close();
    ASSERT_TRUE(guitest::WaitUntil([&] { return closes > 0; }, 30000)) << Log();
    // The condition is never true, so this simply runs the event loop for the whole period; the
    // result is ignored.
    guitest::WaitUntil([] { return false; }, 500); // any later quit notice arrives
    std::vector<CMorovantaApi*> ended = barrier.Ended();
    // Which engine reaches the barrier first is not fixed, so both lists are sorted before
    // comparing.
    std::sort(ended.begin(), ended.end());
    std::vector<CMorovantaApi*> expected{mainEngine, slotEngine};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ended, expected) << "each engine ends once";
    EXPECT_EQ(barrier.Overlapping(), 2) << "each engine's end overlapped the other's";
    EXPECT_EQ(closes, 1) << "the last pass runs once, though both quit notices ask for one";
    EXPECT_TRUE(peer.WaitUntilDone()) << "both stalled connections were closed";
}

TEST_F(WindowCloseTest, ADialogOpenWhileATransferRunsIsClosedFirstAndTheWindowClosesAfterIt)
{
    ScriptedFtpPeer peer({GreetThenStall()}, kStalling);
    ASSERT_TRUE(peer.Start()) << peer.Why();
    StartSlotTransfer(peer);
    ASSERT_TRUE(guitest::WaitUntil([&] { return !peer.Commands(0).empty(); })) << Log();
    ASSERT_EQ(frame->TransferQueue()->ActiveCount(), 1);

    auto* settings = frame->findChild<QAction*>(QStringLiteral("SettingsCommand"));
    ASSERT_NE(settings, nullptr);
    bool dialogOpen = false;
    bool visibleAfterFirstPass = false;
    // Starts at -1 so that a callback that never ran cannot pass for a count of zero.
    int closesWhileDialogOpen = -1;
    QTimer::singleShot(0, frame, [&] {
        // Must be scheduled before the trigger below: that call blocks in the dialog's own event
        // loop, and it is this loop that fires the timer while the dialog is open.
        QTimer::singleShot(200, frame, [&] {
            for (QWidget* window : QApplication::topLevelWidgets())
                dialogOpen = dialogOpen || (qobject_cast<COptionsDlg*>(window) != nullptr && window->isVisible());
            frame->close();
            // Read straight after close returns, still inside the dialog's loop, to catch the
            // state before the window itself goes.
            visibleAfterFirstPass = frame->isVisible();
            closesWhileDialogOpen = closes;
        });
        settings->trigger(); // runs the options dialog modally
    });
    ASSERT_TRUE(guitest::WaitUntil([&] { return closes > 0; }, 30000)) << Log();
    EXPECT_TRUE(dialogOpen);
    EXPECT_TRUE(visibleAfterFirstPass) << "the pass that closes the dialog leaves the window as it was";
    EXPECT_EQ(closesWhileDialogOpen, 0);
    // A closed dialog may still be listed among the top-level widgets, so only a visible one
    // counts as a failure.
    for (QWidget* window : QApplication::topLevelWidgets())
        EXPECT_FALSE(qobject_cast<COptionsDlg*>(window) != nullptr && window->isVisible());
    EXPECT_TRUE(frame->TransferQueue()->IsQuitting());
    EXPECT_TRUE(peer.WaitUntilDone()) << "the running transfer's connection was closed";
}

// A slot whose engine has already ended (its thread gone, its quit notice long past) must
// not make the close wait for a notice that cannot come.
TEST_F(WindowCloseTest, ASlotEngineThatEndedBeforeTheCloseDoesNotHoldItBack)
{
    CTransferQueue* queue = frame->TransferQueue();
    ASSERT_GE(queue->SlotCount(), 1);
    CMorovantaApi* slotEngine = queue->Slot(0).m_pEngine->Api();
    ASSERT_NE(slotEngine, nullptr);
    // Ends the engine directly, without going through the frame, so the slot still refers to it
    // when the window closes.
    slotEngine->Destroy();
    guitest::WaitUntil([] { return false; }, 300); // its quit notice arrives before the close

    frame->close();
    EXPECT_TRUE(guitest::WaitUntil([&] { return closes > 0; }, 30000)) << Log();
}

// The program closed while a download from a real server moves data, on the main connection
// or on a transfer slot: the window closes, the download stops and waits in the stored queue,
// and the next start finds it there with the local folder the user left.
TEST_F(WindowCloseTest, ClosingDuringARealDownloadEndsTheProgramAndKeepsTheTransferQueued)
{
    // 41,943,040 bytes at the server's limit of 2,000,000 bytes per second take about 21 seconds.
    constexpr off_t kSize = 40 * 1024 * 1024;
    for (const int multiple : {0, 1}) {
        SCOPED_TRACE(multiple ? "on a transfer slot" : "on the main connection");
        // A window is open at the start of both passes: the one from SetUp, then the one restarted
        // at the end of the first pass.
        if (closes == 0) {
            frame->close();
            ASSERT_TRUE(guitest::WaitUntil([&] { return closes > 0; }));
        }
        app->ExitInstance();
        CSettingsStore::SetValue(OPTION_USEMULTIPLECONNECTIONS, multiple);
        // The new object is built before the assignment destroys the old one, so the old instance
        // must already have gone through ExitInstance.
        app = std::make_unique<CMorovantaApp>(folder_->Sub("program/"));
        ASSERT_TRUE(app->InitInstance({"-config", SettingsFile()}));
        frame = app->MainFrame();
        // The counter and the signal connection belong to the previous frame, so both are renewed
        // together with the pointer.
        closes = 0;
        QObject::connect(frame, &CMainFrame::closed, [this] { ++closes; });

        // Slow enough that the download still runs when the window closes.
        testsupport::VsftpdServer server({.extraConfig = {"local_max_rate=2000000"}});
        MOROVANTA_START_PEER(server);
        ASSERT_TRUE(server.PutFile("big.bin", std::string(static_cast<size_t>(kSize), 'x')));
        frame->SetLocalFolder(local.path() + "/");
        CServerInfo site;
        site.m_Host = server.host();
        site.m_nPort = server.port();
        site.m_User = server.user();
        site.m_Pass = server.password();
        site.m_nServerType = SERVERTYPE_FTP;
        CTransferFileInfo transfer;
        transfer.m_LocalFile = local.Sub("big.bin");
        transfer.m_RemoteFile = "big.bin";
        transfer.m_RemotePath.SetPath("/");
        transfer.m_bDownload = 1;
        transfer.m_nSize = kSize;
        transfer.m_Server = site;
        transfer.m_nTransferMode = TRANSFERMODE_BINARY;
        frame->AddQueueItem(transfer, true);
        frame->ProcessQueue(QUEUEPROCESS_NOW);
        struct stat info {};
        // stat fails until the file exists, which just keeps the wait going; more than 100000
        // bytes on disk shows that data is really moving.
        ASSERT_TRUE(guitest::WaitUntil(
            [&] { return ::stat(transfer.m_LocalFile.c_str(), &info) == 0 && info.st_size > 100000; }, 30000))
            << Log();

        frame->close();
        ASSERT_TRUE(guitest::WaitUntil([&] { return closes > 0; }, 30000)) << "the window never closed\n" << Log();
        EXPECT_FALSE(frame->isVisible());
        ASSERT_EQ(::stat(transfer.m_LocalFile.c_str(), &info), 0);
        const off_t atClose = info.st_size;
        guitest::WaitUntil([] { return false; }, 1500);
        ASSERT_EQ(::stat(transfer.m_LocalFile.c_str(), &info), 0);
        EXPECT_EQ(info.st_size, atClose) << "the download stopped with the program";
        // Without this, an unchanged size could also mean that the download had finished.
        EXPECT_LT(info.st_size, kSize);
        app->ExitInstance();

        // Same program folder and settings file as before, so whatever the queue holds now was
        // read back from storage.
        app = std::make_unique<CMorovantaApp>(folder_->Sub("program/"));
        ASSERT_TRUE(app->InitInstance({"-config", SettingsFile()}));
        frame = app->MainFrame();
        closes = 0;
        QObject::connect(frame, &CMainFrame::closed, [this] { ++closes; });
        ASSERT_EQ(frame->TransferQueue()->Items().size(), 1u) << "the stopped download waits in the stored queue";
        EXPECT_EQ(frame->TransferQueue()->Items().front().m_RemoteFile, "big.bin");
        // rfind with position 0 can match only at the very start, so 0 means the stored folder
        // begins with the local path; a trailing slash does no harm.
        EXPECT_EQ(CSettingsStore::GetText(OPTION_DEFAULTFOLDER).rfind(local.path(), 0), 0u) << "the last local folder";
        // The queue is stored between runs, so it is emptied here; a leftover item would make the
        // second pass find two instead of one.
        frame->TransferQueue()->StopProcessing();
        while (!frame->TransferQueue()->Items().empty()) {
            frame->TransferQueue()->SelectAll();
            frame->TransferQueue()->OnRemove();
        }
    }
}

} // namespace
