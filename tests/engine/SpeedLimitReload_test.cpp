// The speed-limit rules are reloaded and replaced while transfers read the rule in force
// from their protocol threads. Run by the ThreadSanitizer build, which reports any access
// to the rule lists outside the settings store's lock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "FtpEngineSession.h"
#include "MessagePump.h"
#include "ScriptedFtpPeer.h"
#include "SettingsFixture.h"
#include "TempFolder.h"
#include "core/NotifyKinds.h"
#include "core/OptionTable.h"
#include "core/SettingsStore.h"
#include "engine/BandwidthShare.h"

using namespace testsupport;

namespace {

// Every day, at `speed` kB/s.
std::string EveryDay(int speed) { return "S" + std::to_string(speed) + ";D1234567;"; }

// Each byte follows from its index: byte 0 is 0, byte 1 is 13, byte 251 is 192. The i / 251 term
// breaks the 256-byte period that i * 13 alone would have: byte 256 is 1, not 0 again. A block
// lost or written twice therefore shows up in the comparison.
std::string Pattern(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 13 + i / 251) & 0xff);
    return bytes;
}

// Logon and the folder's listing, then one transfer of `command` with its data step.
FtpScript TransferScript(const std::string& listing, const std::string& command, bool download,
                         const std::string& content)
{
    FtpScript script;
    script.Logon("alice", "secret")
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
        .Reply(150, "Listing")
        .DataSend(listing)
        .Reply(226, "Done")
        .Expect("TYPE I")
        .Reply(200, "Type set to I")
        .Expect("PASV")
        .ReplyPasv()
        .Expect(command)
        .Reply(150, "Go ahead");
    // The data step of the scripted peer mirrors the direction: for a download it sends `content`,
    // for an upload it takes what the client sends. `content` plays no part in an upload, so the
    // caller passes an empty one.
    if (download)
        script.DataSend(content);
    else
        script.DataReceive();
    script.Reply(226, "Done").Delay(std::chrono::milliseconds(300));
    return script;
}

class SpeedLimitReloadTest : public SettingsFixture {
protected:
    void SetUp() override
    {
        SettingsFixture::SetUp();
        CBandwidthShare::SetClockForTesting(nullptr, nullptr); // the real clock, empty lists
        // The script has no step for switching on compression, so the engine must not ask for it.
        CSettingsStore::SetValue(OPTION_USEMODEZ, 0);
        CSettingsStore::SetValue(OPTION_SPEEDLIMITDOWNLOADTYPE, SPEEDLIMIT_RULES);
        CSettingsStore::SetValue(OPTION_SPEEDLIMITUPLOADTYPE, SPEEDLIMIT_RULES);
        // The rule texts have to be in the options before LoadSpeedLimitRules, which builds the
        // lists from them.
        CSettingsStore::SetValue(OPTION_SPEEDLIMITDOWNLOADRULES, EveryDay(kSpeed));
        CSettingsStore::SetValue(OPTION_SPEEDLIMITUPLOADRULES, EveryDay(kSpeed));
        CSettingsStore::LoadSpeedLimitRules();
    }
    void TearDown() override
    {
        // The rule lists belong to the static settings store, not to the fixture, and would
        // otherwise still be in force for the next test.
        CSettingsStore::ClearSpeedLimitRules();
        SettingsFixture::TearDown();
    }

    // Slow enough that each transfer spans a few seconds, and so a few recomputations.
    static constexpr int kSpeed = 256;
};

TEST_F(SpeedLimitReloadTest, RulesReloadedWhileADownloadAndAnUploadRun)
{
    TempFolder local;
    // 256 * 1024 * 5 / 2 = 655360 bytes, which is 2.5 seconds at 256 kB/s.
    const std::string content = Pattern(kSpeed * 1024 * 5 / 2);
    const std::string upPath = local.Sub("up.bin");
    ASSERT_TRUE(WriteWholeFile(upPath, content));
    const std::string downPath = local.Sub("down.bin");
    const std::string listing =
        "-rw-r--r--   1 user     group    " + std::to_string(content.size()) + " Jan 01  2020 down.bin\r\n";

    // One peer per transfer, so the two run side by side on separate connections. The upload's
    // listing is empty, so up.bin is not yet in the remote folder.
    ScriptedFtpPeer downPeer({TransferScript(listing, "RETR down.bin", true, content)});
    ScriptedFtpPeer upPeer({TransferScript("", "STOR up.bin", false, {})});
    ASSERT_TRUE(downPeer.Start()) << downPeer.Why();
    ASSERT_TRUE(upPeer.Start()) << upPeer.Why();
    FtpEngineSession downSession;
    FtpEngineSession upSession;
    auto transferOf = [](const ScriptedFtpPeer& peer, const std::string& localFile, const std::string& remote,
                         bool download) {
        CTransferFileInfo transfer;
        transfer.m_LocalFile = localFile;
        transfer.m_RemoteFile = remote;
        transfer.m_RemotePath = CRemotePath("/");
        transfer.m_bDownload = download ? 1 : 0;
        transfer.m_Server = FtpServerRecord(peer.host(), peer.port(), "alice", "secret");
        // The script waits for PASV before each data connection, so passive mode is fixed here.
        transfer.m_Server.m_nPasvMode = PASVMODE_PASSIVE;
        return transfer;
    };
    const CTransferFileInfo down = transferOf(downPeer, downPath, "down.bin", true);
    const CTransferFileInfo up = transferOf(upPeer, upPath, "up.bin", false);
    ASSERT_EQ(downSession.Connect(down.m_Server), REPLY_OK);
    ASSERT_EQ(upSession.Connect(up.m_Server), REPLY_OK);

    // Reloads from the options, and replacements as an options dialog makes them, with
    // speeds around the first so that the transfers' length hardly changes.
    std::atomic<bool> transfersDone{false};
    std::atomic<int> reloads{0};
    std::thread reloader([&] {
        for (int round = 0; !transfersDone; ++round) {
            if (round % 2 == 0) {
                // Even rounds change the download rule through its option. round % 7 keeps the
                // speed between 256 and 262; round 8, for example, gives 257.
                CSettingsStore::SetValue(OPTION_SPEEDLIMITDOWNLOADRULES, EveryDay(kSpeed + round % 7));
                CSettingsStore::LoadSpeedLimitRules();
            } else {
                SpeedLimitRuleList rules;
                // Odd rounds build a list of two rules, separated by '|', and move it into the
                // store whole. The second rule's speed stays between 252 and 256; round 3 gives
                // 253.
                CSettingsStore::ParseSpeedLimitRules(rules, "S0;D1234567;|" + EveryDay(kSpeed - round % 5));
                CSettingsStore::ReplaceSpeedLimitRules(SPEEDLIMIT_UPLOAD_RULES, std::move(rules));
            }
            ++reloads;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });

    ASSERT_EQ(downSession.Api().FileTransfer(down), REPLY_PENDING);
    ASSERT_EQ(upSession.Api().FileTransfer(up), REPLY_PENDING);
    // The result is kept, not asserted at once: a failed ASSERT leaves the test, and destroying a
    // std::thread that is still joinable ends the program. The reloader is stopped and joined
    // first.
    const bool ended = PumpUntil(
        [&] {
            return downSession.Count(NOTIFY_REPLY, ENGINECMD_TRANSFER) > 0 &&
                   upSession.Count(NOTIFY_REPLY, ENGINECMD_TRANSFER) > 0;
        },
        std::chrono::seconds(60));
    transfersDone = true;
    reloader.join();
    ASSERT_TRUE(ended);
    // Without at least one reload the test would have shown nothing about reading and replacing
    // side by side.
    EXPECT_GT(reloads.load(), 0);

    std::string downloaded;
    ASSERT_TRUE(ReadWholeFile(downPath, downloaded));
    // Compared with == inside EXPECT_TRUE so that a failure prints the size and not 655360 bytes
    // of content.
    EXPECT_TRUE(downloaded == content) << downloaded.size();
    // The peer has to be done before its uploads are read.
    ASSERT_TRUE(upPeer.WaitUntilDone()) << upPeer.Report();
    ASSERT_EQ(upPeer.Uploads().size(), 1u);
    EXPECT_TRUE(upPeer.Uploads()[0] == content) << upPeer.Uploads()[0].size();
    EXPECT_TRUE(downPeer.WaitUntilDone()) << downPeer.Report();
}

} // namespace
