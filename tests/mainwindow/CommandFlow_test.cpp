#include "GuiTestSupport.h"
#include "ProgramTestSupport.h"
#include "ScriptedFtpPeer.h"
#include "SettingsFixture.h"
#include "VsftpdServer.h"

#include "core/OptionTable.h"
#include "core/PasswordScrambler.h"
#include "core/SettingsStore.h"
#include "core/VersionString.h"
#include "engine/EngineCommand.h"
#include "session/EngineCommandQueue.h"
#include "mainwindow/MainFrame.h"
#include "mainwindow/MorovantaApp.h"
#include "mainwindow/StatusView.h"

#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

using testsupport::FtpScript;
using testsupport::ScriptedFtpPeer;

// The main window over its real engine, driven through its command queue.
class CommandFlowTest : public testsupport::SettingsFixture {
protected:
    void SetUp() override
    {
        SettingsFixture::SetUp();
        app = std::make_unique<CMorovantaApp>(folder_->Sub("program/"));
        ASSERT_TRUE(app->InitInstance({"-config", SettingsFile()}));
        frame = app->MainFrame();
        queue = frame->CommandQueue();
    }
    void TearDown() override
    {
        if (app) {
            guitest::CloseProgram(app);
        }
        SettingsFixture::TearDown();
    }
    QStringList Log() const { return frame->GetStatusView()->Lines(); }
    bool LogHas(const QString& text) const
    {
        const QStringList lines = Log();
        return std::any_of(lines.begin(), lines.end(), [&](const QString& line) { return line.contains(text); });
    }
    int LogIndex(const QString& text) const
    {
        const QStringList lines = Log();
        for (int index = 0; index < lines.size(); ++index)
            if (lines[index].contains(text))
                return index;
        return -1;
    }
    static CServerInfo Server(const std::string& host, int port, const std::string& user, const std::string& pass)
    {
        CServerInfo server;
        server.m_Host = host;
        server.m_nPort = port;
        server.m_User = user;
        server.m_Pass = pass;
        server.m_nServerType = SERVERTYPE_FTP;
        return server;
    }

    std::unique_ptr<CMorovantaApp> app;
    CMainFrame* frame = nullptr;
    CEngineCommandQueue* queue = nullptr;
};

TEST_F(CommandFlowTest, CommandsReachTheServerInOrderAndTheTitleFollowsTheConnection)
{
    testsupport::VsftpdServer server;
    if (!server.Start())
        GTEST_SKIP() << server.Why();
    const CServerInfo site = Server(server.host(), server.port(), server.user(), server.password());
    ASSERT_TRUE(queue->Connect(site));
    EXPECT_EQ(frame->windowTitle().toStdString(), "Morovanta - Connecting to " + server.host());
    // Queued behind the connect: a listing, then a raw command.
    EXPECT_TRUE(queue->List(0, true));
    EXPECT_TRUE(queue->RawCommand("NOOP", true));
    EXPECT_FALSE(queue->RawCommand("STAT", false)) << "refused while busy without queueing";
    EXPECT_EQ(queue->Commands().size(), 3u);

    ASSERT_TRUE(guitest::WaitUntil([&] { return !queue->IsBusy(); })) << Log().join('\n').toStdString();
    EXPECT_EQ(frame->windowTitle().toStdString(), "Morovanta - Connected to " + server.host());
    EXPECT_TRUE(frame->IsConnected());
    const int logon = LogIndex(QStringLiteral("230 "));
    const int list = LogIndex(QStringLiteral("Command:\tLIST"));
    const int noop = LogIndex(QStringLiteral("Command:\tNOOP"));
    EXPECT_GE(logon, 0) << Log().join('\n').toStdString();
    EXPECT_GT(list, logon);
    EXPECT_GT(noop, list);
    EXPECT_TRUE(LogHas(QStringLiteral("Directory listing successful")));
    EXPECT_TRUE(frame->RemotePathBar().m_pCombo->isEnabled());
    EXPECT_EQ(frame->RemotePathBar().m_pCombo->currentText(), "/");

    // The last server is remembered, its password scrambled.
    EXPECT_EQ(CSettingsStore::GetText(OPTION_LASTSERVERHOST), server.host());
    EXPECT_EQ(DescramblePassword(CSettingsStore::GetText(OPTION_LASTSERVERPASS)), server.password());
    EXPECT_NE(CSettingsStore::GetText(OPTION_LASTSERVERPASS), server.password());

    ASSERT_TRUE(queue->Disconnect());
    ASSERT_TRUE(guitest::WaitUntil([&] { return !queue->IsBusy(); }));
    EXPECT_FALSE(frame->IsConnected());
    EXPECT_EQ(frame->windowTitle().toStdString(), GetVersionString());
    EXPECT_TRUE(guitest::SaveScreenshot(*frame, "mainwindow-connected"));
}

TEST_F(CommandFlowTest, RefusedLogonIsRetriedAsTheOptionsSayAndThenGivenUp)
{
    CSettingsStore::SetValue(OPTION_NUMRETRIES, 2);
    CSettingsStore::SetValue(OPTION_RETRYDELAY, 0);
    std::vector<FtpScript> scripts;
    for (int attempt = 0; attempt < 3; ++attempt)
        scripts.push_back(FtpScript().ReplyAndClose(421, "Too many connections, try later"));
    ScriptedFtpPeer peer(std::move(scripts));
    ASSERT_TRUE(peer.Start()) << peer.Why();

    ASSERT_TRUE(queue->Connect(Server(peer.host(), peer.port(), "user", "pass")));
    ASSERT_TRUE(
        guitest::WaitUntil([&] { return LogHas(QStringLiteral("Waiting to retry... (2 retries left)")); }, 20000))
        << Log().join('\n').toStdString();
    EXPECT_EQ(queue->RetryCount(), 1);
    ASSERT_TRUE(guitest::WaitUntil([&] { return LogHas(QStringLiteral("Waiting to retry... (1 retry left)")); }))
        << Log().join('\n').toStdString();
    ASSERT_TRUE(guitest::WaitUntil([&] { return peer.Connections() == 3 && !queue->IsBusy(); }))
        << Log().join('\n').toStdString();
    EXPECT_EQ(queue->RetryCount(), 3) << "the third failure is not retried";
    EXPECT_EQ(frame->windowTitle().toStdString(), GetVersionString());
    // No fourth attempt follows at later ticks.
    QTest::qWait(2200);
    EXPECT_EQ(peer.Connections(), 3u);
}

TEST_F(CommandFlowTest, CancelWhileAReconnectWaitsEmptiesTheQueue)
{
    CSettingsStore::SetValue(OPTION_NUMRETRIES, 5);
    CSettingsStore::SetValue(OPTION_RETRYDELAY, 30);
    ScriptedFtpPeer peer({FtpScript().ReplyAndClose(421, "Not now")});
    ASSERT_TRUE(peer.Start()) << peer.Why();
    ASSERT_TRUE(queue->Connect(Server(peer.host(), peer.port(), "user", "pass")));
    ASSERT_TRUE(guitest::WaitUntil([&] { return queue->RetryCount() == 1; }));
    EXPECT_TRUE(queue->IsBusy()) << "the reconnect waits at the head";
    queue->Cancel();
    EXPECT_FALSE(queue->IsBusy());
    EXPECT_EQ(queue->RetryCount(), 0);
    EXPECT_TRUE(LogHas(QStringLiteral("Unable to connect!")));
    EXPECT_TRUE(LogHas(QStringLiteral("Interrupted by user!")));
}

TEST_F(CommandFlowTest, LostConnectionWhileIdleReconnectsToTheLastServer)
{
    CSettingsStore::SetValue(OPTION_NUMRETRIES, 1);
    CSettingsStore::SetValue(OPTION_RETRYDELAY, 0);
    auto logon = [] {
        return FtpScript()
            .Logon("user", "pass")
            .Expect("SYST")
            .Reply(215, "UNIX Type: L8")
            .Expect("FEAT")
            .Reply(211, "No features");
    };
    ScriptedFtpPeer peer({logon().Delay(std::chrono::milliseconds(300)).Close(), logon().ExpectClose()});
    ASSERT_TRUE(peer.Start()) << peer.Why();
    ASSERT_TRUE(queue->Connect(Server(peer.host(), peer.port(), "user", "pass")));
    ASSERT_TRUE(guitest::WaitUntil([&] { return peer.Connections() == 2; })) << Log().join('\n').toStdString();
    EXPECT_TRUE(LogHas(QStringLiteral("Waiting to retry... (1 retry left)"))) << Log().join('\n').toStdString();
    ASSERT_TRUE(guitest::WaitUntil([&] { return peer.Commands(1).size() >= 2; }));
    EXPECT_EQ(peer.Commands(1)[1], "PASS pass");
}

TEST_F(CommandFlowTest, UnknownReplyIsLoggedAndLeavesTheQueueAsItWas)
{
    queue->ProcessReply(REPLY_BUSY, ENGINECMD_LIST);
    EXPECT_TRUE(LogHas(QStringLiteral("ProcessReply(128) unknown reply code")));
    EXPECT_FALSE(queue->IsBusy());
}

TEST_F(CommandFlowTest, TypedPasswordIsNeverStoredAsTheLastServers)
{
    CSettingsStore::SetValue(OPTION_LASTSERVERHOST, std::string("ftp.example.test"));
    CSettingsStore::SetValue(OPTION_LASTSERVERPORT, 21);
    CSettingsStore::SetValue(OPTION_LASTSERVERUSER, std::string("bob"));
    CSettingsStore::SetValue(OPTION_LASTSERVERDONTSAVEPASS, 1);
    // Answer the password prompt as soon as it opens.
    QTimer::singleShot(100, [] {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window->objectName() == QLatin1String("InputDlg") && window->isVisible()) {
                QTest::keyClicks(window->findChild<QLineEdit*>(), QStringLiteral("typed-secret"));
                QMetaObject::invokeMethod(window, "accept");
            }
        }
    });
    CServerInfo server;
    CRemotePath path;
    ASSERT_TRUE(queue->GetLastServer(server, path));
    EXPECT_EQ(server.m_Pass, "typed-secret");
    queue->Connect(server);
    EXPECT_EQ(CSettingsStore::GetText(OPTION_LASTSERVERPASS), "");
    queue->Cancel();
}

} // namespace
