#include "QueueTestSupport.h"

#include "PyftpdlibServer.h"
#include "TempFolder.h"
#include "VsftpdServer.h"

#include "engine/EngineCommand.h"
#include "platform/Messages.h"
#include "platform/UserInterfaceHooks.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

namespace {

using queuetest::Content;
using queuetest::Download;
using queuetest::QueueFixture;
using queuetest::Server;
using queuetest::Sha256;
using testsupport::ReadWholeFile;

// pyftpdlib code whose data connections send their first block and then wait until the
// file `release` exists.
std::string HeldDataHandler(const std::string& release)
{
    return R"PY(
import os
from pyftpdlib.handlers import DTPHandler

RELEASE = )PY" +
           std::string("\"") + release + "\"" + R"PY(

class HeldDTPHandler(DTPHandler):
    sent = 0

    def use_sendfile(self):
        return False

    def send(self, data):
        if self.sent > 0 and not os.path.exists(RELEASE):
            self.del_channel()
            self.ioloop.call_later(0.05, self.resume_when_released, _errback=self.handle_error)
            return 0
        count = super().send(data)
        self.sent += count
        return count

    def resume_when_released(self):
        if self._closed:
            return
        if os.path.exists(RELEASE):
            self.add_channel(events=self.ioloop.WRITE)
        else:
            self.ioloop.call_later(0.05, self.resume_when_released, _errback=self.handle_error)

class Handler(BaseHandler):
    dtp_handler = HeldDTPHandler
)PY";
}

class QueueTransferTest : public QueueFixture {
protected:
    // Puts `count` files of `size` bytes on the server; returns name -> checksum.
    std::map<std::string, std::string> PutFiles(testsupport::PeerServer& server, int count, size_t size)
    {
        std::map<std::string, std::string> sums;
        for (int n = 0; n < count; ++n) {
            const std::string name = "f" + std::to_string(n) + ".bin";
            const std::string bytes = Content(size + static_cast<size_t>(n), static_cast<unsigned>(n));
            EXPECT_TRUE(server.PutFile("files/" + name, bytes));
            sums[name] = Sha256(bytes);
        }
        return sums;
    }
    void QueueAll(const CServerInfo& site, const std::map<std::string, std::string>& sums)
    {
        for (const auto& [name, sum] : sums)
            queue->AddItem(Download(site, "/files", name, local.Sub(name)));
    }
    void ExpectArrivedWhole(const std::map<std::string, std::string>& sums)
    {
        for (const auto& [name, sum] : sums) {
            std::string bytes;
            ASSERT_TRUE(ReadWholeFile(local.Sub(name), bytes)) << name;
            EXPECT_EQ(Sha256(bytes), sum) << name;
        }
    }
    // Pumps until the queue is idle, noting the highest number of items that ran at once.
    bool RunToEnd(int& mostActive, int timeoutMs = 120000)
    {
        mostActive = 0;
        return guitest::WaitUntil(
            [&] {
                mostActive = std::max(mostActive, queue->ActiveCount());
                return Idle();
            },
            timeoutMs);
    }

    testsupport::TempFolder local{"morovanta-queue"};
};

TEST_F(QueueTransferTest, FiftyFilesRunInParallelWithinTheSlotCountAndArriveWhole)
{
    testsupport::VsftpdServer server;
    MOROVANTA_START_PEER(server);
    const auto sums = PutFiles(server, 50, 20000);
    MakeQueue(3);
    QueueAll(Server(server.host(), server.port(), server.user(), server.password()), sums);

    queue->StartProcessing(QUEUEPROCESS_ALL);
    EXPECT_EQ(queue->ActiveCount(), 3) << "three slots start at once";
    int mostActive = 0;
    ASSERT_TRUE(RunToEnd(mostActive)) << Log();
    EXPECT_EQ(mostActive, 3);
    EXPECT_TRUE(queue->Items().empty()) << "finished items leave the queue";
    ExpectArrivedWhole(sums);
    // Each slot logged on once and kept its connection for the following files.
    EXPECT_EQ(log.filter(QStringLiteral("230 ")).size(), 3) << Log();
    for (int n = 0; n < queue->SlotCount(); ++n)
        EXPECT_TRUE(queue->Slot(n).m_IdleSince.has_value()) << n;
}

TEST_F(QueueTransferTest, StoppingPutsRunningItemsBackWithoutAFailureAndTheyFinishLater)
{
    // The server sends each file's first block and then holds the rest until the test lets
    // it go, so no file can end before the stop, however late its progress reaches the test.
    testsupport::TempFolder gate{"morovanta-gate"};
    const std::string release = gate.Sub("release");
    testsupport::PyftpdlibServer server({.handlerCode = HeldDataHandler(release)});
    MOROVANTA_START_PEER(server);
    const auto sums = PutFiles(server, 4, 300000);
    MakeQueue(2);
    QueueAll(Server(server.host(), server.port(), server.user(), server.password()), sums);
    queue->StartProcessing(QUEUEPROCESS_ALL);
    // The file's own data, not the listing the engine reads before it.
    ASSERT_TRUE(guitest::WaitUntil([&] {
        const auto& status = queue->Items().front().m_pTransferStatus;
        return status && status->m_nDirection != 0 && status->m_nBytesDone > 0;
    })) << Log();

    queue->StopProcessing();
    EXPECT_EQ(queue->GetProcessingMode(), QUEUEPROCESS_NONE);
    ASSERT_TRUE(guitest::WaitUntil([&] { return queue->ActiveCount() == 0; })) << Log();
    ASSERT_EQ(queue->Items().size(), 4u);
    for (const CQueueItem& item : queue->Items()) {
        EXPECT_EQ(item.m_nPriority, QUEUEPRIO_QUEUED) << item.m_RemoteFile;
        EXPECT_EQ(item.m_nRetryCount, 0) << item.m_RemoteFile;
        EXPECT_EQ(item.m_Status, "") << item.m_RemoteFile;
        EXPECT_FALSE(item.m_bTransferStarted) << "the next attempt asks about the partial file";
    }

    // The partial downloads are replaced on the next run (no question hook: the engine's
    // own default applies), so start from empty files.
    for (const auto& entry : sums)
        std::remove(local.Sub(entry.first).c_str());
    ASSERT_TRUE(testsupport::WriteWholeFile(release, ""));
    queue->StartProcessing(QUEUEPROCESS_ALL);
    int mostActive = 0;
    ASSERT_TRUE(RunToEnd(mostActive)) << Log();
    ExpectArrivedWhole(sums);
}

TEST_F(QueueTransferTest, AStopThatMeetsAStepsReplyOnItsWayStartsNothingMore)
{
    // The slot's engine ends its disconnect or connect and posts the reply; the stop comes
    // before the queue has handled it, so the cancel finds the engine idle. Messages are not
    // dispatched until after the stop, which holds the reply back however fast the engine is.
    testsupport::VsftpdServer first;
    testsupport::VsftpdServer second;
    MOROVANTA_START_PEER(first);
    MOROVANTA_START_PEER(second);
    ASSERT_TRUE(first.PutFile("a.bin", Content(1000, 1)));
    ASSERT_TRUE(second.PutFile("b.bin", Content(1000, 2)));
    const CServerInfo firstSite = Server(first.host(), first.port(), first.user(), first.password());
    const CServerInfo secondSite = Server(second.host(), second.port(), second.user(), second.password());
    struct Case {
        const char* step;
        bool slotOnAnotherServer; // the slot must disconnect first
    };
    for (const Case& c : {Case{"connect", false}, Case{"disconnect", true}}) {
        SCOPED_TRACE(c.step);
        MakeQueue(1);
        if (c.slotOnAnotherServer) {
            queue->AddItem(Download(firstSite, "/", "a.bin", local.Sub("a.bin")));
            queue->StartProcessing(QUEUEPROCESS_ALL);
            int mostActive = 0;
            ASSERT_TRUE(RunToEnd(mostActive)) << Log();
            ASSERT_TRUE(queue->Items().empty()) << Log();
        }
        queue->AddItem(Download(secondSite, "/", "b.bin", local.Sub("b.bin")));
        queue->StartProcessing(QUEUEPROCESS_ALL);
        ASSERT_EQ(queue->ActiveCount(), 1);
        ASSERT_EQ(queue->Items().front().m_nStage,
                  c.slotOnAnotherServer ? QUEUESTAGE_DISCONNECTING : QUEUESTAGE_CONNECTING);
        CQueueSlotEngine& engine = *queue->Slot(0).m_pEngine;
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (engine.IsBusy() && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_FALSE(engine.IsBusy()) << "the " << c.step << " did not end";

        queue->StopProcessing();
        ASSERT_TRUE(guitest::WaitUntil([&] { return queue->ActiveCount() == 0; })) << Log();
        ASSERT_EQ(queue->Items().size(), 1u) << "the stopped item ran on\n" << Log();
        const CQueueItem& item = queue->Items().front();
        EXPECT_EQ(item.m_nPriority, QUEUEPRIO_QUEUED);
        EXPECT_EQ(item.m_nRetryCount, 0);
        EXPECT_EQ(item.m_Status, "");
        EXPECT_FALSE(LogHas(QStringLiteral("RETR b.bin"))) << Log();
        if (c.slotOnAnotherServer) {
            const std::string connecting = "Connecting to " + second.host() + ":" + std::to_string(second.port());
            EXPECT_FALSE(LogHas(QString::fromStdString(connecting))) << "nor connects after the disconnect\n" << Log();
        }
        EXPECT_TRUE(Idle());
        log.clear();
    }
}

TEST_F(QueueTransferTest, ATransferBrokenMidwayIsRetriedAndResumedToAWholeFile)
{
    CSettingsStore::SetValue(OPTION_NUMRETRIES, 50);
    testsupport::VsftpdServer server({.extraConfig = {"local_max_rate=300000"}});
    MOROVANTA_START_PEER(server);
    const std::string bytes = Content(1500000, 7);
    ASSERT_TRUE(server.PutFile("big.bin", bytes));
    MakeQueue(1);
    queue->AddItem(Download(Server(server.host(), server.port(), server.user(), server.password()), "/", "big.bin",
                            local.Sub("big.bin")));
    queue->StartProcessing(QUEUEPROCESS_ALL);
    ASSERT_TRUE(guitest::WaitUntil(
        [&] {
            const CQueueItem& item = queue->Items().front();
            return item.m_pTransferStatus && item.m_pTransferStatus->m_nBytesDone > 300000;
        },
        20000))
        << Log();

    // The server goes away in the middle of the file and comes back on the same port.
    server.Stop();
    // While it is away, each attempt fails again at once (no retry delay is set).
    ASSERT_TRUE(guitest::WaitUntil([&] { return queue->Items().front().m_nRetryCount >= 1; })) << Log();
    EXPECT_EQ(queue->Items().front().m_Status.rfind("Transfer error #", 0), 0u) << queue->Items().front().m_Status;
    ASSERT_TRUE(server.Start()) << server.Why();

    int mostActive = 0;
    ASSERT_TRUE(RunToEnd(mostActive, 60000)) << Log();
    EXPECT_TRUE(queue->Items().empty()) << Log();
    std::string arrived;
    ASSERT_TRUE(ReadWholeFile(local.Sub("big.bin"), arrived));
    EXPECT_EQ(Sha256(arrived), Sha256(bytes));
    EXPECT_TRUE(LogHas(QStringLiteral("REST "))) << "the second attempt resumed without asking\n" << Log();
}

TEST_F(QueueTransferTest, ABareDisconnectNoticeOnABusySlotNeitherDropsNorFailsTheItem)
{
    testsupport::VsftpdServer server({.extraConfig = {"local_max_rate=300000"}});
    MOROVANTA_START_PEER(server);
    const std::string bytes = Content(600000, 3);
    ASSERT_TRUE(server.PutFile("a.bin", bytes));
    MakeQueue(1);
    queue->AddItem(Download(Server(server.host(), server.port(), server.user(), server.password()), "/", "a.bin",
                            local.Sub("a.bin")));
    platform::ClearRecordedUserInterfaceCalls();
    queue->StartProcessing(QUEUEPROCESS_ALL);
    ASSERT_TRUE(guitest::WaitUntil([&] { return queue->Items().front().m_nStage == QUEUESTAGE_TRANSFERRING; }));

    // A notice of a lost connection that answers no command, as the engine posts it
    // when a connection closes between commands.
    ASSERT_TRUE(platform::PostMessage(queue->WindowHandle(), WM_QUEUE_SLOT_FIRST, MakeNotifyParam(NOTIFY_REPLY, 0),
                                      REPLY_DISCONNECTED));
    int mostActive = 0;
    ASSERT_TRUE(RunToEnd(mostActive, 30000)) << Log();
    EXPECT_TRUE(platform::RecordedMessageBoxes().empty()) << platform::RecordedMessageBoxes().front().text;
    EXPECT_TRUE(queue->Items().empty());
    std::string arrived;
    ASSERT_TRUE(ReadWholeFile(local.Sub("a.bin"), arrived));
    EXPECT_EQ(Sha256(arrived), Sha256(bytes));
}

} // namespace
