// Logon and the file and folder commands of the engine against real FTP servers on
// loopback, over IPv4 and IPv6, driven through CMorovantaApi.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "engine/EngineCommand.h"
#include "FtpEngineSession.h"
#include "ProftpdProxyServer.h"
#include "ProftpdServer.h"
#include "PureFtpdServer.h"
#include "VsftpdServer.h"
#include "core/LogLine.h"
#include "core/OptionTable.h"
#include "core/PasswordScrambler.h"
#include "core/SettingsStore.h"

using namespace testsupport;

namespace {

// Holds a function that makes the server, not the server itself: parameters are created when the
// tests are registered, while the server should exist only during its own test.
struct ServerCase {
    const char* name;
    std::function<std::unique_ptr<PeerServer>(Loopback)> make;
    Loopback family;
};

// This and the next two functions share one signature so that they fit ServerCase::make. They
// return a server that has not been started yet.
std::unique_ptr<PeerServer> MakeVsftpd(Loopback family)
{
    VsftpdServer::Options options;
    options.family = family;
    return std::make_unique<VsftpdServer>(options);
}

std::unique_ptr<PeerServer> MakeProftpd(Loopback family)
{
    ProftpdServer::Options options;
    options.family = family;
    return std::make_unique<ProftpdServer>(options);
}

std::unique_ptr<PeerServer> MakePureFtpd(Loopback family)
{
    PureFtpdServer::Options options;
    options.family = family;
    return std::make_unique<PureFtpdServer>(options);
}

// Without this, GoogleTest would print the parameter as raw bytes.
void PrintTo(const ServerCase& c, std::ostream* out) { *out << c.name; }

// Gives each test a server of its own, so files and folders left by one test cannot affect
// another. The server goes away with the fixture.
class FtpServers : public testing::TestWithParam<ServerCase> {
protected:
    void SetUp() override
    {
        server_ = GetParam().make(GetParam().family);
        MOROVANTA_START_PEER(*server_);
        CSettingsStore::SetValue(OPTION_LOGONTYPE, 0);
        // Set in both directions, because the setting outlives the test and an IPv4 case may
        // follow an IPv6 one.
        CSettingsStore::SetValue(OPTION_ENABLEIPV6, GetParam().family == Loopback::V6 ? 1 : 0);
    }

    // The password is a parameter so that the wrong-password test can use the same record with
    // another one.
    CServerInfo Record(const std::string& password) const
    {
        return FtpServerRecord(server_->host(), server_->port(), server_->user(), password);
    }

    std::unique_ptr<PeerServer> server_;
};

// The steps build on each other and cannot be reordered: a.txt becomes b.txt, moves to made/c.txt,
// gets its mode changed and is deleted, while made/deep serves the folder commands. Results are
// mostly checked through the server object, not through the engine's own view.
TEST_P(FtpServers, LogsOnAndRunsEveryFileAndFolderCommand)
{
    ASSERT_TRUE(server_->PutFile("pub/a.txt", "hello"));
    FtpEngineSession session;
    ASSERT_EQ(session.Connect(Record(server_->password())), REPLY_OK);
    EXPECT_TRUE(session.HasLogLine("Connected", LOGTYPE_STATUS));
    const CRemotePath pub("/pub/");

    // Two missing levels below an existing folder.
    EXPECT_EQ(
        session.Run([](CMorovantaApi& a) { return a.MakeDir(CRemotePath("/pub/made/deep/")); }, ENGINECMD_MAKEDIR),
        REPLY_OK);
    EXPECT_TRUE(server_->Exists("pub/made/deep"));

    // An empty target path means the file stays in its folder; the next call names a target folder
    // and so moves the file as well as renaming it.
    EXPECT_EQ(
        session.Run([&](CMorovantaApi& a) { return a.Rename("a.txt", "b.txt", pub, CRemotePath()); }, ENGINECMD_RENAME),
        REPLY_OK);
    EXPECT_TRUE(server_->Exists("pub/b.txt"));
    EXPECT_FALSE(server_->Exists("pub/a.txt"));

    EXPECT_EQ(session.Run([&](CMorovantaApi& a) { return a.Rename("b.txt", "c.txt", pub, CRemotePath("/pub/made/")); },
                          ENGINECMD_RENAME),
              REPLY_OK);
    EXPECT_TRUE(server_->Exists("pub/made/c.txt"));

    // The mode is a decimal number whose digits are read as the octal mode: 600 goes out as "600".
    // Writing 0600 here would pass 384.
    EXPECT_EQ(
        session.Run([](CMorovantaApi& a) { return a.Chmod(600, "c.txt", CRemotePath("/pub/made/")); }, ENGINECMD_CHMOD),
        REPLY_OK);
    EXPECT_TRUE(session.HasLogLine("SITE CHMOD 600 /pub/made/c.txt", LOGTYPE_COMMAND));

    EXPECT_EQ(
        session.Run([](CMorovantaApi& a) { return a.Delete("c.txt", CRemotePath("/pub/made/")); }, ENGINECMD_DELETE),
        REPLY_OK);
    EXPECT_FALSE(server_->Exists("pub/made/c.txt"));

    // Refusals by the server are errors.
    EXPECT_EQ(session.Run([&](CMorovantaApi& a) { return a.Delete("missing.txt", pub); }, ENGINECMD_DELETE),
              REPLY_ERROR);
    EXPECT_EQ(
        session.Run([&](CMorovantaApi& a) { return a.Rename("missing", "x", pub, CRemotePath()); }, ENGINECMD_RENAME),
        REPLY_ERROR);
    // c.txt is already gone, so it is made/deep that keeps the folder from being empty. The order
    // matters: once deep is removed below, the server would accept this command.
    EXPECT_EQ(
        session.Run([](CMorovantaApi& a) { return a.RemoveDir("made", CRemotePath("/pub/")); }, ENGINECMD_REMOVEDIR),
        REPLY_ERROR)
        << "a folder that is not empty stays";

    EXPECT_EQ(session.Run([](CMorovantaApi& a) { return a.RemoveDir("deep", CRemotePath("/pub/made/")); },
                          ENGINECMD_REMOVEDIR),
              REPLY_OK);
    EXPECT_FALSE(server_->Exists("pub/made/deep"));
    EXPECT_TRUE(server_->Exists("pub/made"));

    // Only the one bit is tested, as the reply is a set of flags and others may be set with it.
    EXPECT_EQ(session.Disconnect() & REPLY_DISCONNECTED, REPLY_DISCONNECTED);
}

// Compares the whole reply, not single bits: the failure has to come with the connection closed
// and with REPLY_CRITICAL, and the engine must not count as connected afterwards.
TEST_P(FtpServers, WrongPasswordIsAFinalFailure)
{
    FtpEngineSession session;
    EXPECT_EQ(session.Connect(Record(server_->password() + "x")), REPLY_ERROR | REPLY_DISCONNECTED | REPLY_CRITICAL);
    EXPECT_TRUE(session.HasLogLine("Unable to connect!", LOGTYPE_ERROR));
    EXPECT_NE(session.Api().IsConnected(), REPLY_OK);
}

// The names are written by hand and become part of the test names, so they need to be unique and
// free of blanks and hyphens.
INSTANTIATE_TEST_SUITE_P(Servers, FtpServers,
                         testing::Values(ServerCase{"vsftpd_IPv4", MakeVsftpd, Loopback::V4},
                                         ServerCase{"vsftpd_IPv6", MakeVsftpd, Loopback::V6},
                                         ServerCase{"proftpd_IPv4", MakeProftpd, Loopback::V4},
                                         ServerCase{"proftpd_IPv6", MakeProftpd, Loopback::V6},
                                         ServerCase{"pureftpd_IPv4", MakePureFtpd, Loopback::V4},
                                         ServerCase{"pureftpd_IPv6", MakePureFtpd, Loopback::V6}),
                         [](const testing::TestParamInfo<ServerCase>& info) { return std::string(info.param.name); });

// ProFTPD announces UTF8: names go out and come back as UTF-8.
TEST(FtpServersUtf8, ProftpdHandlesUtf8Names)
{
    // A plain test without the fixture, so it starts its own server and sets the options it
    // depends on.
    ProftpdServer server;
    MOROVANTA_START_PEER(server);
    CSettingsStore::SetValue(OPTION_LOGONTYPE, 0);
    CSettingsStore::SetValue(OPTION_ENABLEIPV6, 0);
    // Split before "e", which as a hex digit would be taken into the escape \x9F; the "a" in the
    // third name needs the same. "v" is no hex digit, so the second name stays in one piece.
    const std::string folder = "Gr\xC3\xBC\xC3\x9F"
                               "e";              // "Grüße"
    const std::string file = "na\xC3\xAFve.txt"; // "naïve.txt"
    const std::string renamed = "\xC3\xB1"
                                "ame \xE2\x82\xAC.txt"; // "ñame €.txt"
    // Placed on the server's side, not through the engine. The rename below therefore succeeds
    // only if the engine sends exactly these bytes.
    ASSERT_TRUE(server.PutFile(file, "x"));

    FtpEngineSession session;
    ASSERT_EQ(session.Connect(FtpServerRecord(server.host(), server.port(), server.user(), server.password())),
              REPLY_OK);
    EXPECT_TRUE(session.HasLogLine("OPTS UTF8 ON", LOGTYPE_COMMAND));
    EXPECT_EQ(
        session.Run([&](CMorovantaApi& a) { return a.MakeDir(CRemotePath("/" + folder + "/")); }, ENGINECMD_MAKEDIR),
        REPLY_OK);
    EXPECT_TRUE(server.Exists(folder));
    // Renames and moves in one command, with characters outside ASCII in both names and in the
    // target folder.
    EXPECT_EQ(session.Run(
                  [&](CMorovantaApi& a) {
                      return a.Rename(file, renamed, CRemotePath("/"), CRemotePath("/" + folder + "/"));
                  },
                  ENGINECMD_RENAME),
              REPLY_OK);
    EXPECT_TRUE(server.Exists(folder + "/" + renamed));
    EXPECT_EQ(session.Run([&](CMorovantaApi& a) { return a.Delete(renamed, CRemotePath("/" + folder + "/")); },
                          ENGINECMD_DELETE),
              REPLY_OK);
    // Works only after the Delete above has emptied the folder.
    EXPECT_EQ(session.Run([&](CMorovantaApi& a) { return a.RemoveDir(folder, CRemotePath("/")); }, ENGINECMD_REMOVEDIR),
              REPLY_OK);
    EXPECT_FALSE(server.Exists(folder));
    session.Disconnect();
}

// A real FTP proxy with the "USER RemoteID@Remotehost" logon in front of vsftpd.
TEST(FtpServersThroughProxy, LogsOnByUserAtHostAndWorksThroughTheProxy)
{
    // The record given to Connect names the target, while the settings name the proxy. The engine
    // thus opens its connection to the proxy and passes on the target's address in the logon.
    VsftpdServer target;
    MOROVANTA_START_PEER(target);
    ProftpdProxyServer proxy;
    MOROVANTA_START_PEER(proxy);
    CSettingsStore::SetValue(OPTION_ENABLEIPV6, 0);
    CSettingsStore::SetValue(OPTION_LOGONTYPE, 5);
    CSettingsStore::SetValue(OPTION_FWHOST, proxy.host());
    CSettingsStore::SetValue(OPTION_FWPORT, proxy.port());
    CSettingsStore::SetValue(OPTION_FWUSER, std::string("unused"));
    // The option holds the password in scrambled form, so plain text must not be stored here.
    CSettingsStore::SetValue(OPTION_FWPASS, ScramblePassword("unused"));

    FtpEngineSession session;
    ASSERT_EQ(session.Connect(FtpServerRecord(target.host(), target.port(), target.user(), target.password())),
              REPLY_OK);
    EXPECT_TRUE(session.HasLogLine("USER " + target.user() + "@" + target.host() + ":" + std::to_string(target.port()),
                                   LOGTYPE_COMMAND));
    EXPECT_EQ(session.Run([](CMorovantaApi& a) { return a.MakeDir(CRemotePath("/via/proxy/")); }, ENGINECMD_MAKEDIR),
              REPLY_OK);
    // Looked up on the target, which shows that the command went through the proxy and did not end
    // there.
    EXPECT_TRUE(target.Exists("via/proxy"));
    session.Disconnect();
    // The settings outlive this test. Left at 5, the logon type would send later connections
    // through a proxy that no longer runs.
    CSettingsStore::SetValue(OPTION_LOGONTYPE, 0);
}

} // namespace
