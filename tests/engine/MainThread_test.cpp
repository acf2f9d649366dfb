/*
 * Runs the protocol thread behind the API object and watches it from both ends. Calls and posted
 * thread messages go in; journal_ records what the FTP and SFTP connections were asked to do, and
 * owner_ collects the notices that come back. Notices are received only while the test pumps
 * messages, so each check on them follows a pump or a wait. The later tests cover shutdown: idle,
 * busy, with a thread that outlasts the wait, and with a command still queued.
 */
#include "EngineTestSupport.h"

#include <chrono>
#include <thread>

using namespace enginetest;
using namespace platform;

namespace {

using MainThreadTest = EngineTest;

} // namespace

TEST_F(MainThreadTest, CommandIsHeldWhileTheConnectionWaitsAndRunsWhenAskedAgain)
{
    InitApi();
    Connect();
    // Set before the command is sent, so that the connection turns it away and the thread has to
    // hold it.
    journal_->keepAliveOutstanding = true;
    ASSERT_EQ(Api().MakeDir(CRemotePath("/pub/new/")), REPLY_PENDING);
    testsupport::PumpFor(std::chrono::milliseconds(50));
    EXPECT_FALSE(journal_->Has("ftp:MakeDir /pub/new/")) << "held, not run";
    EXPECT_EQ(Api().IsBusy(), REPLY_BUSY) << "a held command keeps the engine busy";

    // The keep-alive reply arrives; the connection asks for the held command.
    PostToThread(THREADMSG_REPLY_READY);
    ASSERT_TRUE(owner_.WaitForReply(ENGINECMD_MAKEDIR));
    const auto calls = journal_->Calls();
    // Guards the index below, since size() - 2 would wrap around on a shorter journal.
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2], "ftp:HandleServerReply");
    EXPECT_EQ(calls.back(), "ftp:MakeDir /pub/new/");

    // A repost with nothing held does nothing.
    const std::size_t before = journal_->Calls().size();
    // The held command has already run, so the thread must have let go of it. A second MakeDir
    // call or reply would mean it was kept and run twice.
    PostToThread(THREADMSG_REPOST_COMMAND);
    testsupport::PumpFor(std::chrono::milliseconds(50));
    EXPECT_EQ(journal_->Calls().size(), before);
    EXPECT_EQ(owner_.Count(NOTIFY_REPLY, ENGINECMD_MAKEDIR), 1);
}

// Each question gets the next ID, and an answer counts only if it carries the latest one.
TEST_F(MainThreadTest, OnlyTheNewestQuestionCanBeAnswered)
{
    InitApi();
    ASSERT_EQ(Api().SetDebugLevel(3), REPLY_OK); // debug info lines pass
    Connect();
    ASSERT_EQ(Api().RawCommand("ask twice"), REPLY_PENDING);
    ASSERT_TRUE(testsupport::PumpUntil([&] { return owner_.requests.size() == 2; }));
    EXPECT_EQ(owner_.requests[0]->m_nRequestID, 1u);
    EXPECT_EQ(owner_.requests[1]->m_nRequestID, 2u);

    // The call still returns REPLY_OK for the outdated request 1, because the ID is compared later
    // on the protocol thread. The log line is the only sign that the answer was dropped.
    ASSERT_EQ(Api().AnswerAsyncRequest(1, std::move(owner_.requests[0])), REPLY_OK);
    ASSERT_TRUE(testsupport::PumpUntil([&] { return owner_.HasLogLine("Ignoring old request ID"); }));
    EXPECT_TRUE(owner_.HasLogLine("MainThread.cpp(")) << "the line names its source";
    EXPECT_EQ(Api().IsBusy(), REPLY_BUSY) << "the stale answer reached no operation";

    // The first argument is the answer itself, so request 2 answered with 0 reaches the connection
    // as "AnswerRequest 2 0".
    ASSERT_EQ(Api().AnswerAsyncRequest(0, std::move(owner_.requests[1])), REPLY_OK);
    ASSERT_TRUE(owner_.WaitForReply(ENGINECMD_CUSTOM));
    EXPECT_EQ(journal_->Calls().back(), "ftp:AnswerRequest 2 0");

    // A message with no request attached must be logged and dropped, not dereferenced.
    PostToThread(THREADMSG_REQUEST_ANSWER, 0);
    EXPECT_TRUE(testsupport::PumpUntil([&] { return owner_.HasLogLine("Request reply without data"); }));
}

TEST_F(MainThreadTest, SftpConnectMakesTheSftpConnectionCurrentUntilAnFtpConnect)
{
    InitApi();
    Connect();
    Connect(SERVERTYPE_FTP | SERVERTYPE_SFTP);
    // Read after the switch to SFTP, so any later change means that a connection no longer current
    // was still being ticked.
    const int ftpTicks = journal_->ftpTicks;
    ASSERT_EQ(Api().SetEngineOption(API_OPTION_SHOW_HIDDEN, 1), REPLY_OK);
    ASSERT_EQ(Api().ListPath(CRemotePath("/pub/"), 0), REPLY_PENDING);
    ASSERT_TRUE(owner_.WaitForReply(ENGINECMD_LIST));
    // The two flags travel as one number and reach the SFTP connection as 72.
    PostToThread(THREADMSG_TRANSFER_END, OPMODE_TRANSFER | OPMODE_TRANSFER_ERROR);
    ASSERT_TRUE(testsupport::PumpUntil([&] { return journal_->sftpTicks > 0; }))
        << "the one-second timer ticks the current connection";
    EXPECT_EQ(journal_->ftpTicks, ftpTicks) << "and no other";
    Connect();
    // An empty path stands for the current folder, which is /home/ after the connect, so the
    // journal shows "ftp:RemoveDir /home/ d".
    ASSERT_EQ(Api().RemoveDir("d", CRemotePath()), REPLY_PENDING);
    ASSERT_TRUE(owner_.WaitForReply(ENGINECMD_REMOVEDIR));

    EXPECT_EQ(journal_->Calls(), (std::vector<std::string>{
                                     "ftp:Connect 127.0.0.1 path=",
                                     // every connect starts from an empty current folder
                                     "sftp:Connect 127.0.0.1 path=",
                                     "sftp:List /pub/  0 hidden=1",
                                     "sftp:TransferEnd 72",
                                     "ftp:Connect 127.0.0.1 path=",
                                     "ftp:RemoveDir /home/ d",
                                 }));
}

// The owner need not lock anything for its notices: they are handled on the thread that pumps
// messages, and a listing comes before the reply that completes it.
TEST_F(MainThreadTest, NotificationsArriveOnTheOwnersThreadInPostingOrder)
{
    InitApi();
    Connect();
    ASSERT_EQ(Api().ListPath(CRemotePath("/pub/"), 0), REPLY_PENDING);
    ASSERT_TRUE(owner_.WaitForReply(ENGINECMD_LIST));

    std::vector<int> kinds;
    for (const Notice& notice : owner_.notices) {
        EXPECT_EQ(notice.thread, GetCurrentThreadId());
        kinds.push_back(notice.kind);
    }
    // connect reply; then the listing's status line, the listing and its reply
    EXPECT_EQ(kinds, (std::vector<int>{NOTIFY_REPLY, NOTIFY_LOG_LINE, NOTIFY_LISTING, NOTIFY_REPLY}));
    EXPECT_EQ(owner_.notices[1].text, "Retrieving directory listing...");
    EXPECT_EQ(owner_.notices[2].text, "/pub/");
    EXPECT_EQ(owner_.notices[2].cached, 0);
    EXPECT_EQ(owner_.notices[3].lowWord, ENGINECMD_LIST);
    EXPECT_EQ(owner_.notices[3].value, REPLY_OK);
}

TEST_F(MainThreadTest, DestroyOfAnIdleEngineEndsTheThreadWithoutCancelling)
{
    InitApi();
    Connect();
    const CMorovantaApi* api = &Api();
    EXPECT_TRUE(CMorovantaApi::IsValid(api));
    // Returns only once the thread has ended, so the journal can be read at once; the quit notice
    // still needs a pump to arrive.
    Api().Destroy();
    EXPECT_EQ(journal_->destroyed, 2) << "both connections are gone when Destroy returns";
    EXPECT_FALSE(journal_->Has("ftp:Cancel quit"));
    EXPECT_FALSE(CMorovantaApi::IsValid(api));
    // The API object itself still exists after Destroy and refuses calls as it did before Init.
    EXPECT_EQ(Api().IsConnected(), REPLY_NOT_INITIALISED);

    testsupport::PumpFor(std::chrono::milliseconds(20));
    EXPECT_EQ(owner_.Count(NOTIFY_ENGINE_QUIT), 1);
    EXPECT_EQ(owner_.notices.back().kind, NOTIFY_ENGINE_QUIT);

    // A destroyed engine can start again; each start ends with one quit notice.
    InitApi();
    EXPECT_TRUE(CMorovantaApi::IsValid(api));
    // Deleting a running engine shuts it down as Destroy does, which brings the second quit
    // notice.
    api_.reset();
    EXPECT_FALSE(CMorovantaApi::IsValid(api)) << "a deleted object is recognised without being read";
    testsupport::PumpFor(std::chrono::milliseconds(20));
    EXPECT_EQ(owner_.Count(NOTIFY_ENGINE_QUIT), 2);
}

TEST_F(MainThreadTest, DestroyOfABusyEngineCancelsTheOperationFirst)
{
    InitApi();
    Connect();
    MakeBusy();
    Api().Destroy();
    EXPECT_EQ(journal_->destroyed, 2);
    testsupport::PumpFor(std::chrono::milliseconds(20));
    const auto calls = journal_->Calls();
    EXPECT_EQ(calls.back(), "ftp:Cancel quit");
    // Ensures that the second-last index below is valid. The order matters to the owner: the
    // cancelled operation gets its reply before the engine announces its end.
    ASSERT_GE(owner_.notices.size(), 2u);
    const Notice& reply = owner_.notices[owner_.notices.size() - 2];
    EXPECT_EQ(reply.kind, NOTIFY_REPLY);
    EXPECT_EQ(reply.value, REPLY_CANCELLED | REPLY_ERROR);
    EXPECT_EQ(owner_.notices.back().kind, NOTIFY_ENGINE_QUIT);
    EXPECT_EQ(Api().RawCommand("NOOP"), REPLY_NOT_INITIALISED);
    api_.reset();
    testsupport::PumpFor(std::chrono::milliseconds(20));
    EXPECT_EQ(owner_.Count(NOTIFY_ENGINE_QUIT), 1) << "the destructor after Destroy posts nothing";
}

// The thread is still cancelling when the wait ends: Destroy reports the quit anyway,
// and the thread frees its connections and itself later, without the API object.
TEST_F(MainThreadTest, ThreadThatOutlivesTheWaitCleansUpAfterItself)
{
    // Shortens the time Destroy waits for the thread to 100 milliseconds, so that it can run out
    // within the test.
    CMorovantaApi::SetThreadEndWaitForTesting(100);
    InitApi();
    Connect();
    MakeBusy();
    // Closed before Destroy, so the cancel blocks at the gate and the thread cannot end in time.
    journal_->CloseGate();
    const auto start = std::chrono::steady_clock::now();
    Api().Destroy();
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    EXPECT_EQ(journal_->destroyed, 0) << "the thread is still in its cancel";
    EXPECT_FALSE(CMorovantaApi::IsValid(&Api()));
    testsupport::PumpFor(std::chrono::milliseconds(20));
    EXPECT_EQ(owner_.Count(NOTIFY_ENGINE_QUIT), 1);

    // Release the thread only now, with the API object already deleted.
    api_.reset();
    journal_->OpenGate();
    EXPECT_TRUE(testsupport::PumpUntil([&] { return journal_->destroyed == 2; }));
    // The cancelled command's reply arrives even after the quit notice and the deletion of the API
    // object, so an owner has to expect a late reply in this case.
    EXPECT_TRUE(testsupport::PumpUntil([&] { return owner_.Count(NOTIFY_REPLY, ENGINECMD_CUSTOM) == 1; }));
}

// A held command posted again just before the loop ends sits behind WM_QUIT; the
// thread frees it instead of losing it with its queue (the leak check watches).
TEST_F(MainThreadTest, CommandRepostedBehindTheQuitIsFreed)
{
    InitApi();
    Connect();
    journal_->keepAliveOutstanding = true;
    ASSERT_EQ(Api().Delete("f", CRemotePath("/pub/")), REPLY_PENDING);
    // The command must already be held when the server reply is posted below; otherwise the repost
    // would have nothing to queue.
    ASSERT_TRUE(testsupport::PumpUntil([&] { return journal_->Has("ftp:NotReady"); }));

    // Keep the thread busy in a reply while the repost, the cancel and the quit queue up.
    journal_->replyWaitsAtGate = true;
    journal_->CloseGate();
    PostToThread(THREADMSG_REPLY_READY);
    // From here the thread sits inside the reply handler, and whatever is posted next lines up
    // behind it in order.
    ASSERT_TRUE(testsupport::PumpUntil([&] { return journal_->Has("ftp:HandleServerReply"); }));
    PostToThread(THREADMSG_REPOST_COMMAND);
    // Destroy blocks this thread while the protocol thread is stuck at the gate, so another thread
    // has to open it. The 50 milliseconds give Destroy time to queue its cancel and quit first.
    std::thread opener([this] {
        Sleep(50);
        journal_->OpenGate();
    });
    Api().Destroy();
    // Joined before the test ends, because the thread uses the fixture through this.
    opener.join();
    EXPECT_EQ(journal_->destroyed, 2);
    EXPECT_FALSE(journal_->Has("ftp:Delete /pub/ f")) << "the reposted command did not run after the quit";
    EXPECT_EQ(journal_->Calls().back(), "ftp:Cancel quit");
}
