/*
 * Runs the transfer queue against a scripted FTP peer that refuses, delays or serves its
 * connections, and checks what the queue records on its items and per server after each failure.
 * Each test sets its options first, because they take effect in MakeQueue, then starts the peer,
 * adds downloads for the peer's host and port and starts processing. From there guitest::WaitUntil
 * pumps messages until an item's status, the active count or the server statistics reach the
 * expected state. The peer uses up its scripts in order of connection, so the order in which slots
 * connect decides which replies they meet.
 */
#include "QueueTestSupport.h"

#include "ScriptedFtpPeer.h"
#include "TempFolder.h"

#include <chrono>

namespace {

using queuetest::Download;
using queuetest::QueueFixture;
using queuetest::Server;
using testsupport::FtpScript;
using testsupport::ScriptedFtpPeer;

class QueueRetryTest : public QueueFixture {
protected:
    testsupport::TempFolder local{"morovanta-queue"};
};

TEST_F(QueueRetryTest, ARefusedLogonIsHeldBackForTheRetryDelayAndCountedUpToTooManyRetries)
{
    // Failures 1 and 2 put the item back with a numbered status; failure 3 reaches this count and
    // ends in "Too many retries".
    CSettingsStore::SetValue(OPTION_NUMRETRIES, 3);
    // The look below spans 1.5 s of the 4 s hold: a busy machine that notices the status late
    // or overruns the look still ends it inside the hold.
    CSettingsStore::SetValue(OPTION_RETRYDELAY, 4);
    std::vector<FtpScript> scripts;
    for (int attempt = 0; attempt < 3; ++attempt)
        scripts.push_back(FtpScript().ReplyAndClose(421, "Too many connections, try later"));
    ScriptedFtpPeer peer(std::move(scripts));
    ASSERT_TRUE(peer.Start()) << peer.Why();
    MakeQueue(2);
    queue->AddItem(Download(Server(peer.host(), peer.port(), "user", "pass"), "/", "a", local.Sub("a")));
    queue->StartProcessing(QUEUEPROCESS_ALL);

    const std::vector<std::string> statuses = {"Transfer error #1. Trying again later",
                                               "Transfer error #2. Trying again later"};
    for (size_t failure = 0; failure < statuses.size(); ++failure) {
        // The status shows that the failure has been handled. The connection count is read only
        // after that, so it already includes the attempt that failed.
        ASSERT_TRUE(guitest::WaitUntil([&] { return queue->Items().front().m_Status == statuses[failure]; })) << Log();
        // Held back: no slot connects again before the delay has passed, although
        // another slot is free.
        const size_t connections = peer.Connections();
        // The condition is never true, so this pumps messages for the full 1500 ms and its result
        // is of no interest. A plain sleep would keep the queue from acting at all, and the check
        // below would prove nothing.
        guitest::WaitUntil([] { return false; }, 1500);
        EXPECT_EQ(peer.Connections(), connections) << "connected again within the retry delay";
    }
    ASSERT_TRUE(guitest::WaitUntil([&] { return Idle(); })) << Log();
    ASSERT_EQ(queue->Items().size(), 1u);
    const CQueueItem& item = queue->Items().front();
    EXPECT_EQ(item.m_Status, "Too many retries");
    // The item stays in the list but stopped, and its count then reads -1, not 3.
    EXPECT_EQ(item.m_nRetryCount, -1);
    EXPECT_EQ(item.m_nPriority, QUEUEPRIO_STOPPED);
    EXPECT_EQ(peer.Connections(), 3u);
}

TEST_F(QueueRetryTest, AConnectCancelledByStoppingIsNoFailureOfTheServer)
{
    // A block set by mistake at the stop would last 60 s and so still stand when IsBlocked is
    // asked at the end.
    CSettingsStore::SetValue(OPTION_RETRYDELAY, 60);
    std::vector<FtpScript> scripts;
    // The 3 s pause before the logon keeps the slot in its connecting stage, so that the stop
    // meets it there.
    scripts.push_back(FtpScript().Delay(std::chrono::seconds(3)).Logon());
    ScriptedFtpPeer peer(std::move(scripts));
    ASSERT_TRUE(peer.Start()) << peer.Why();
    const CServerInfo site = Server(peer.host(), peer.port(), "user", "pass");
    MakeQueue(1);
    queue->AddItem(Download(site, "/", "a", local.Sub("a")));
    queue->StartProcessing(QUEUEPROCESS_ALL);
    ASSERT_EQ(queue->Items().front().m_nStage, QUEUESTAGE_CONNECTING);
    // Wait until the peer has seen the connection; the stop then cancels a connect that is really
    // under way.
    ASSERT_TRUE(guitest::WaitUntil([&] { return peer.Connections() == 1; }));

    queue->StopProcessing();
    ASSERT_TRUE(guitest::WaitUntil([&] { return queue->ActiveCount() == 0; })) << Log();
    const CQueueItem& item = queue->Items().front();
    EXPECT_EQ(item.m_nPriority, QUEUEPRIO_QUEUED);
    EXPECT_EQ(item.m_nRetryCount, 0);
    EXPECT_EQ(queue->ServerStats(site)->m_nFailures, 0);
    EXPECT_FALSE(queue->RetryBlockList().IsBlocked(site)) << "the next start may connect at once";
}

// A server that takes one connection at a time: the queue learns a limit of one from the
// transfer that ran, and keeps it however often further connects are refused.
TEST_F(QueueRetryTest, ALearnedLimitOfOneIsKeptThroughRepeatedRefusals)
{
    // More retries than the 40 refusals scripted below, so the refused item is not stopped before
    // the failure count has wrapped.
    CSettingsStore::SetValue(OPTION_NUMRETRIES, 50);
    // As long as the size that the listing gives for both files, since either of them may be the
    // one served.
    const std::string bytes(4096, 'x');
    std::vector<FtpScript> scripts;
    FtpScript first;
    // One whole session: logon, listing, then a binary download that pauses for 2.5 s after its
    // 150 reply. During the pause one transfer is running while the other slot's connects are
    // refused.
    first.Logon()
        .Expect("SYST")
        .Reply(215, "UNIX Type: L8")
        .Expect("FEAT")
        .Reply(211, "No features")
        .Expect("PWD")
        .Reply(257, "\"/\" is the current directory")
        .Expect("TYPE A")
        .Reply(200, "Type set to A")
        .Expect("PASV")
        .ReplyPasv()
        .Expect("LIST")
        .Reply(150, "Here comes the listing")
        .DataSend("-rw-r--r--   1 user     group    4096 Jan 01  2020 first\r\n"
                  "-rw-r--r--   1 user     group    4096 Jan 01  2020 second\r\n")
        .Reply(226, "Done")
        .Expect("TYPE I")
        .Reply(200, "Type set to I")
        .Expect("PASV")
        .ReplyPasv()
        .ExpectPrefix("RETR ")
        .Reply(150, "Sending") // whichever item got this connection
        .Delay(std::chrono::milliseconds(2500))
        .DataSend(bytes)
        .Reply(226, "Done")
        .Close();
    scripts.push_back(first);
    for (int attempt = 0; attempt < 40; ++attempt)
        scripts.push_back(FtpScript().ReplyAndClose(421, "Too many connections, try later"));
    ScriptedFtpPeer peer(std::move(scripts));
    ASSERT_TRUE(peer.Start()) << peer.Why();
    const CServerInfo site = Server(peer.host(), peer.port(), "user", "pass");
    MakeQueue(2);
    queue->AddItem(Download(site, "/", "first", local.Sub("first")));
    queue->AddItem(Download(site, "/", "second", local.Sub("second")));
    queue->StartProcessing(QUEUEPROCESS_ALL);

    // Watch the failure count wrap from five back to three: that is the moment at which a
    // learned limit is lowered when fewer transfers than it run.
    int lastSeen = 0;
    bool wrapped = false;
    ASSERT_TRUE(guitest::WaitUntil(
        [&] {
            // There may be no statistics for the server yet, which counts as no failures. The
            // fifth failure is counted and the count put back in one step, so a look sees 4 and
            // then 3, never 5.
            const CQueueServerStats* stats = queue->ServerStats(site);
            const int now = stats ? stats->m_nFailures : 0;
            wrapped = wrapped || (lastSeen == 4 && now == 3);
            lastSeen = now;
            return wrapped;
        },
        30000))
        << Log() << peer.Report();
    const CQueueServerStats* stats = queue->ServerStats(site);
    ASSERT_NE(stats, nullptr);
    EXPECT_EQ(stats->m_nMaxConnections, 1) << "a limit of one never becomes 0, which means no limit";
    EXPECT_EQ(stats->m_nConnections, 0);
    // The refused item still has retries left, so only a stop ends its attempts; the wait lets the
    // slot finish before the fixture is taken down.
    queue->StopProcessing();
    ASSERT_TRUE(guitest::WaitUntil([&] { return queue->ActiveCount() == 0; }));
}

} // namespace
