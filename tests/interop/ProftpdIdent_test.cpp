// The engine's ident service asked by a real FTP server: proftpd with mod_ident asks port
// 113 of the client about the control connection during logon and logs the answer.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "FtpEngineSession.h"
#include "PeerAccount.h"
#include "ProftpdServer.h"
#include "core/OptionTable.h"
#include "core/SettingsStore.h"
#include "engine/EngineCommand.h"
#include "platform/Sockets.h"
#include "sockets/IdentServer.h"

using namespace testsupport;

namespace {

// proftpd asking ident, with the user name it learnt in a log of its own.
class IdentAskingProftpd : public ProftpdServer {
public:
    IdentAskingProftpd() : ProftpdServer(Options{.identLookups = true}) {}
    std::string IdentLog() const
    {
        std::string text;
        ReadWholeFile(folder() + "/ident.log", text);
        return text;
    }

protected:
    std::string RoleConfig() const override
    {
        return "LogFormat identuser \"%m ident=%l\"\n"
               "ExtendedLog " +
               folder() + "/ident.log AUTH identuser\n";
    }
};

TEST(ProftpdIdent, ServerLearnsTheConfiguredUserFromTheEnginesIdentService)
{
    if (!RunningAsRoot()) {
        MOROVANTA_SKIP_PEER("the ident service listens on port 113, which needs root");
    }
    ASSERT_EQ(CIdentServer::GetListenPort(), 113u);
    CSettingsStore::SetValue(OPTION_ENABLEIPV6, 0);
    CSettingsStore::SetValue(OPTION_IDENTOS, "UNIX");
    CSettingsStore::SetValue(OPTION_IDENTUSERID, "identtester");
    CSettingsStore::SetValue(OPTION_IDENTREPLYSAMEIP, 0);
    CSettingsStore::SetValue(OPTION_IDENTWHENCONNECTINGONLY, 1);
    // Another test may hold port 113 for a while. A registration of the test's own keeps
    // the service listening from here on, so that nobody takes the port in between (the
    // service's log lines then go to this first registration's log).
    CEngineLog probeLog;
    std::unique_ptr<CIdentServer> probe;
    for (int attempt = 0; attempt < 600; ++attempt) { // a minute: other suites hold it for whole tests
        probe = std::make_unique<CIdentServer>(&probeLog);
        if (CIdentServer::IsListening(platform::AF_INET))
            break;
        probe.reset();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!probe)
        GTEST_SKIP() << "port 113 stayed taken";
    IdentAskingProftpd server;
    MOROVANTA_START_PEER(server);
    CSettingsStore::SetValue(OPTION_USEIDENTSERVER, 1);
    {
        FtpEngineSession session;
        EXPECT_EQ(session.Connect(FtpServerRecord(server.host(), server.port(), server.user(), server.password())),
                  REPLY_OK);
        session.Disconnect();
    }
    CSettingsStore::SetValue(OPTION_USEIDENTSERVER, 0);
    EXPECT_NE(std::string::npos, server.IdentLog().find("ident=identtester")) << server.IdentLog() << server.log();
}

} // namespace
