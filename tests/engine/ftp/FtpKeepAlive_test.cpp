// The FTP connection's timer against the scripted peer: a keep-alive command after the
// interval on an idle connection (with a command given meanwhile held until its reply),
// and a server that stops answering closed after the timeout. Both wait for real: the
// shortest interval is 15 seconds and the shortest timeout 30.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>

#include "engine/EngineCommand.h"
#include "FtpEngineSession.h"
#include "MessagePump.h"
#include "ScriptedFtpPeer.h"
#include "core/LogLine.h"
#include "core/OptionTable.h"
#include "core/SettingsStore.h"

using namespace testsupport;
using Clock = std::chrono::steady_clock;

namespace {

FtpScript LoggedOn()
{
    FtpScript script;
    script.Logon("alice", "secret").Expect("SYST").Reply(215, "UNIX Type: L8").Expect("FEAT").Reply(211, "No features");
    return script;
}

int Custom(FtpEngineSession& session, const std::string& line, std::chrono::milliseconds limit)
{
    return session.Run(
        [&](CMorovantaApi& api) {
            CEngineCommand command;
            command.m_nCommand = ENGINECMD_CUSTOM;
            command.m_Param1 = line;
            return api.Command(command);
        },
        ENGINECMD_CUSTOM, limit);
}

TEST(FtpKeepAlive, AnIdleConnectionSendsOneKeepAliveCommandAfterTheInterval)
{
    CSettingsStore::SetValue(OPTION_LOGONTYPE, 0);
    CSettingsStore::SetValue(OPTION_USEKEEPALIVE, 1);
    CSettingsStore::SetValue(OPTION_INTERVALLOW, 15);
    CSettingsStore::SetValue(OPTION_INTERVALHIGH, 15);
    FtpScript script = LoggedOn();
    // The keep-alive's reply comes late, so that a command given meanwhile must wait.
    script.ExpectAny()
        .Delay(std::chrono::milliseconds(800))
        .Reply(200, "Still here")
        .Expect("NOOP")
        .Reply(200, "NOOP ok");
    script.ExpectClose();
    ScriptedFtpPeer peer({script}, {.stepTimeout = std::chrono::seconds(45)});
    ASSERT_TRUE(peer.Start()) << peer.Why();

    FtpEngineSession session;
    ASSERT_EQ(REPLY_OK, session.Connect(FtpServerRecord(peer.host(), peer.port(), "alice", "secret")));
    const auto loggedOn = Clock::now();
    // 15 s here; up to 30 s when another test of this process drew the interval first.
    ASSERT_TRUE(PumpUntil([&] { return peer.Commands(0).size() >= 5; }, std::chrono::seconds(35)));
    const auto waited = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - loggedOn).count();
    EXPECT_GE(waited, 14);
    const std::set<std::string> keepAlives{"PWD", "REST 0", "TYPE A", "TYPE I"};
    EXPECT_EQ(1u, keepAlives.count(peer.Commands(0)[4])) << peer.Commands(0)[4];

    // Given while the keep-alive is out: sent only after its reply, and answered.
    EXPECT_EQ(REPLY_OK, Custom(session, "NOOP", std::chrono::seconds(60)));
    session.Disconnect();
    EXPECT_TRUE(peer.WaitUntilDone()) << peer.Report();
    EXPECT_EQ("", peer.Report());
    ASSERT_EQ(6u, peer.Commands(0).size());
    EXPECT_EQ("NOOP", peer.Commands(0)[5]);
}

TEST(FtpTimeout, AServerThatStopsAnsweringIsClosedAfterTheTimeout)
{
    CSettingsStore::SetValue(OPTION_LOGONTYPE, 0);
    CSettingsStore::SetValue(OPTION_USEKEEPALIVE, 0);
    CSettingsStore::SetValue(OPTION_TIMEOUTLENGTH, 30);
    FtpScript script = LoggedOn();
    script.Expect("NOOP").ExpectClose(); // never answered
    ScriptedFtpPeer peer({script}, {.stepTimeout = std::chrono::seconds(45)});
    ASSERT_TRUE(peer.Start()) << peer.Why();

    FtpEngineSession session;
    ASSERT_EQ(REPLY_OK, session.Connect(FtpServerRecord(peer.host(), peer.port(), "alice", "secret")));
    const auto sent = Clock::now();
    const int bits = Custom(session, "NOOP", std::chrono::seconds(40));
    const auto waited = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - sent).count();
    EXPECT_EQ(REPLY_ERROR | REPLY_DISCONNECTED, bits & (REPLY_ERROR | REPLY_DISCONNECTED));
    EXPECT_GE(waited, 29);
    EXPECT_LE(waited, 33);
    EXPECT_TRUE(session.HasLogLine("Timeout detected!", LOGTYPE_ERROR));
    EXPECT_TRUE(peer.WaitUntilDone()) << peer.Report();
    EXPECT_EQ("", peer.Report());
    CSettingsStore::SetValue(OPTION_USEKEEPALIVE, 1);
}

} // namespace
