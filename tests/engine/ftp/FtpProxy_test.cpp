// FTP and FTPS sessions through real proxies: dante (SOCKS4, SOCKS5, with and without a
// login) and tinyproxy (HTTP CONNECT, with and without Basic authentication) in front of
// vsftpd. Logon, listing, a whole download and upload, passive through every proxy and
// active through SOCKS BIND; then the ways a proxy says no.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "DanteServer.h"
#include "FtpEngineSession.h"
#include "ScriptedFtpPeer.h"
#include "TempFolder.h"
#include "TestCertificates.h"
#include "TinyproxyServer.h"
#include "VsftpdServer.h"
#include "core/LogLine.h"
#include "core/OptionTable.h"
#include "core/PasswordScrambler.h"
#include "core/ProgramDir.h"
#include "core/SettingsStore.h"
#include "engine/EngineCommand.h"
#include "sockets/ProxyLayer.h"

using namespace testsupport;

namespace {

enum class Proxy { Socks4, Socks5, Http };

std::string AllLines(FtpEngineSession& session)
{
    std::string text;
    for (const std::string& line : session.LogLines())
        text += line + "\n";
    return text;
}

// The proxy options for one test, back to "no proxy" afterwards.
class ProxyOptions {
public:
    ProxyOptions(int type, const PeerServer& proxy, const std::string& user = "", const std::string& password = "")
    {
        CSettingsStore::SetValue(OPTION_LOGONTYPE, 0);
        CSettingsStore::SetValue(OPTION_PROXYTYPE, type);
        CSettingsStore::SetValue(OPTION_PROXYHOST, proxy.host());
        CSettingsStore::SetValue(OPTION_PROXYPORT, proxy.port());
        CSettingsStore::SetValue(OPTION_PROXYUSELOGON, user.empty() ? 0 : 1);
        CSettingsStore::SetValue(OPTION_PROXYUSER, user);
        CSettingsStore::SetValue(OPTION_PROXYPASS, ScramblePassword(password));
    }
    ~ProxyOptions()
    {
        CSettingsStore::SetValue(OPTION_PROXYTYPE, 0);
        CSettingsStore::SetValue(OPTION_PROXYUSELOGON, 0);
        CSettingsStore::SetValue(OPTION_PROXYPASS, std::string());
    }
};

// A program folder whose cacert.pem trusts the FTPS server's own certificate.
class TrustedCertificate {
public:
    TrustedCertificate()
    {
        CProgramDir::Set(folder_.path() + "/");
        const testcerts::Issued issued =
            testcerts::Issue({.subject = {{"CN", "localhost"}}, .subjectAltName = "DNS:localhost,IP:127.0.0.1,IP:::1"});
        testcerts::WritePem(folder_.Sub("cacert.pem"), issued.certificate.get());
        testcerts::WritePem(folder_.Sub("server.pem"), issued.certificate.get(), issued.key.get());
    }
    ~TrustedCertificate() { CProgramDir::Set(""); }
    std::string ServerPem() { return folder_.Sub("server.pem"); }

private:
    TempFolder folder_{"morovanta-proxy-ftps"};
};

std::string RandomBytes(std::size_t size)
{
    std::string bytes(size, '\0');
    std::mt19937 random(static_cast<unsigned>(size));
    for (char& c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

struct SessionCase {
    const char* name;
    Proxy proxy;
    bool login;
    bool active; // the server refuses PASV, so the transfer flips to active mode
    Tls tls;
    Loopback proxyFamily;
    Loopback serverFamily = Loopback::V4;
};

void PrintTo(const SessionCase& c, std::ostream* out) { *out << c.name; }

int ProxyType(Proxy proxy)
{
    return proxy == Proxy::Socks4 ? PROXY_SOCKS4 : proxy == Proxy::Socks5 ? PROXY_SOCKS5 : PROXY_HTTP11;
}

std::unique_ptr<PeerServer> MakeProxy(Proxy proxy, bool login, Loopback family)
{
    if (proxy == Proxy::Http)
        return std::make_unique<TinyproxyServer>(TinyproxyServer::Options{.family = family, .requireLogin = login});
    return std::make_unique<DanteServer>(DanteServer::Options{.family = family, .requireLogin = login});
}

class FtpProxySession : public testing::TestWithParam<SessionCase> {};

TEST_P(FtpProxySession, LogsOnListsAndMovesWholeFilesBothWays)
{
    const SessionCase& c = GetParam();
    TrustedCertificate trust;
    VsftpdServer::Options serverOptions{.tls = c.tls, .family = c.serverFamily, .passive = !c.active};
    if (c.tls != Tls::None)
        serverOptions.extraConfig = {"rsa_cert_file=" + trust.ServerPem(), "rsa_private_key_file=" + trust.ServerPem()};
    VsftpdServer server(serverOptions);
    MOROVANTA_START_PEER(server);
    std::unique_ptr<PeerServer> proxy = MakeProxy(c.proxy, c.login, c.proxyFamily);
    MOROVANTA_START_PEER(*proxy);
    ProxyOptions options(ProxyType(c.proxy), *proxy, proxy->user(), proxy->password());
    CSettingsStore::SetValue(OPTION_ENABLEIPV6, 1);
    CSettingsStore::SetValue(OPTION_USEMODEZ, 0);

    const std::string content = RandomBytes(300 * 1024 + 7);
    ASSERT_TRUE(server.PutFile("down.bin", content));
    const int type = c.tls == Tls::None ? SERVERTYPE_FTP : SERVERTYPE_FTP | SERVERTYPE_TLS_EXPLICIT;
    CServerInfo record = FtpServerRecord(server.host(), server.port(), server.user(), server.password(), type);
    FtpEngineSession session;
    ASSERT_EQ(session.Connect(record), REPLY_OK) << AllLines(session);

    if (!c.active) {
        // (A listing goes active only after a passive reply it cannot read: see
        // ListsInActiveModeThroughSocksBind. The transfers list the folder themselves.)
        EXPECT_EQ(session.Run([type](CMorovantaApi& api) { return api.ListPath(CRemotePath("/", type), 0); },
                              ENGINECMD_LIST, std::chrono::seconds(30)),
                  REPLY_OK)
            << AllLines(session);
        EXPECT_TRUE(session.HasLogLine("Directory listing successful"));
    }

    TempFolder local;
    CTransferFileInfo transfer;
    transfer.m_LocalFile = local.Sub("down.bin");
    transfer.m_RemoteFile = "down.bin";
    transfer.m_RemotePath = CRemotePath("/", type);
    transfer.m_bDownload = 1;
    transfer.m_Server = record;
    transfer.m_nTransferMode = TRANSFERMODE_BINARY;
    const auto run = [&] {
        return session.Run([&](CMorovantaApi& api) { return api.FileTransfer(transfer); }, ENGINECMD_TRANSFER,
                           std::chrono::seconds(30));
    };
    ASSERT_EQ(run(), REPLY_OK) << AllLines(session);
    std::string got;
    ASSERT_TRUE(ReadWholeFile(transfer.m_LocalFile, got));
    EXPECT_TRUE(got == content) << "downloaded " << got.size() << " of " << content.size();

    transfer.m_RemoteFile = "up.bin";
    transfer.m_bDownload = 0;
    ASSERT_EQ(run(), REPLY_OK) << AllLines(session);
    ASSERT_TRUE(server.ReadFile("up.bin", got));
    EXPECT_TRUE(got == content) << "uploaded " << got.size() << " of " << content.size();

    if (c.active) {
        EXPECT_TRUE(session.HasLogLine(c.serverFamily == Loopback::V4 ? "PORT " : "EPRT ")) << AllLines(session);
    }
    session.Disconnect();
    // Every connection went through the proxy: it names the server's port.
    EXPECT_NE(proxy->log().find(std::to_string(server.port())), std::string::npos) << proxy->log();
    if (c.login) {
        EXPECT_EQ(AllLines(session).find(proxy->password()), std::string::npos);
    }
}

const SessionCase kSessionCases[] = {
    {"Socks4Passive", Proxy::Socks4, false, false, Tls::None, Loopback::V4},
    {"Socks4Active", Proxy::Socks4, false, true, Tls::None, Loopback::V4},
    {"Socks5Passive", Proxy::Socks5, false, false, Tls::None, Loopback::V4},
    {"Socks5Active", Proxy::Socks5, false, true, Tls::None, Loopback::V4},
    {"Socks5LoginPassive", Proxy::Socks5, true, false, Tls::None, Loopback::V4},
    {"Socks5LoginActive", Proxy::Socks5, true, true, Tls::None, Loopback::V4},
    {"Socks5ProxyOnIpv6", Proxy::Socks5, false, false, Tls::None, Loopback::V6},
    {"HttpPassive", Proxy::Http, false, false, Tls::None, Loopback::V4},
    {"HttpBasicAuthPassive", Proxy::Http, true, false, Tls::None, Loopback::V4},
    {"FtpsThroughSocks5", Proxy::Socks5, true, false, Tls::Explicit, Loopback::V4},
    {"FtpsThroughSocks5Active", Proxy::Socks5, false, true, Tls::Explicit, Loopback::V4},
    {"FtpsThroughHttp", Proxy::Http, true, false, Tls::Explicit, Loopback::V4},
    {"Socks5ToAnIpv6Server", Proxy::Socks5, false, false, Tls::None, Loopback::V4, Loopback::V6},
    {"Socks5ToAnIpv6ServerActive", Proxy::Socks5, false, true, Tls::None, Loopback::V4, Loopback::V6},
    {"HttpToAnIpv6Server", Proxy::Http, false, false, Tls::None, Loopback::V4, Loopback::V6},
};

INSTANTIATE_TEST_SUITE_P(Proxies, FtpProxySession, testing::ValuesIn(kSessionCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FtpProxy, ActiveModeThroughAnHttpProxyEndsWithAClearError)
{
    // The server refuses PASV, so the download turns to active mode, which an HTTP proxy
    // cannot carry.
    VsftpdServer server({.passive = false});
    MOROVANTA_START_PEER(server);
    ASSERT_TRUE(server.PutFile("down.bin", "data"));
    TinyproxyServer proxy;
    MOROVANTA_START_PEER(proxy);
    ProxyOptions options(PROXY_HTTP11, proxy);
    const CServerInfo record = FtpServerRecord(server.host(), server.port(), server.user(), server.password());
    FtpEngineSession session;
    ASSERT_EQ(session.Connect(record), REPLY_OK);
    TempFolder local;
    CTransferFileInfo transfer;
    transfer.m_LocalFile = local.Sub("down.bin");
    transfer.m_RemoteFile = "down.bin";
    transfer.m_RemotePath = CRemotePath("/", record.m_nServerType);
    transfer.m_bDownload = 1;
    transfer.m_Server = record;
    EXPECT_EQ(session.Run([&](CMorovantaApi& api) { return api.FileTransfer(transfer); }, ENGINECMD_TRANSFER),
              REPLY_ERROR);
    EXPECT_TRUE(session.HasLogLine("Active mode is not possible through an HTTP proxy; use passive mode"))
        << AllLines(session);
}

// A listing goes active after a passive reply it cannot read; through SOCKS the proxy
// listens (BIND) and the server is told the proxy's address.
TEST(FtpProxy, ListsInActiveModeThroughSocksBind)
{
    FtpScript script;
    script.Logon("alice", "secret")
        .Expect("SYST")
        .Reply(215, "UNIX Type: L8")
        .Expect("FEAT")
        .Reply(211, "No features")
        .Expect("PWD")
        .Reply(257, "\"/\"")
        .Expect("TYPE A")
        .Reply(200, "Type A")
        .Expect("PASV")
        .Reply(227, "Entering Passive Mode, no address given")
        .ExpectPrefix("PORT 127,0,0,1,")
        .Reply(200, "PORT fine")
        .Expect("LIST")
        .Reply(150, "Here it comes")
        .DataSend("-rw-r--r--   1 alice    users          12 Jan 01  2024 through-bind.txt\r\n")
        .Reply(226, "Done")
        .ExpectClose();
    ScriptedFtpPeer server({script});
    ASSERT_TRUE(server.Start()) << server.Why();
    DanteServer proxy;
    MOROVANTA_START_PEER(proxy);
    ProxyOptions options(PROXY_SOCKS5, proxy);
    {
        FtpEngineSession session;
        ASSERT_EQ(session.Connect(FtpServerRecord(server.host(), server.port(), "alice", "secret")), REPLY_OK);
        EXPECT_EQ(session.Run([](CMorovantaApi& api) { return api.List(0); }, ENGINECMD_LIST), REPLY_OK)
            << AllLines(session) << server.Report();
        EXPECT_TRUE(session.HasLogLine("Directory listing successful"));
        session.Disconnect();
    }
    EXPECT_TRUE(server.WaitUntilDone());
    EXPECT_EQ(server.Report(), "");
    // The server connected to the proxy, which BIND had told to listen.
    EXPECT_NE(proxy.log().find("bind"), std::string::npos) << proxy.log();
}

struct RefusalCase {
    const char* name;
    Proxy proxy;
    bool login;
    const char* why; // wrong password, refused target
    std::vector<std::string> lines;
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class FtpProxyRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(FtpProxyRefusal, FailsTheLogonWithTheProxysReason)
{
    const RefusalCase& c = GetParam();
    std::unique_ptr<PeerServer> proxy = MakeProxy(c.proxy, c.login, Loopback::V4);
    MOROVANTA_START_PEER(*proxy);
    const std::string why = c.why;
    const std::string password = why == "password" ? proxy->password() + "-wrong" : proxy->password();
    ProxyOptions options(ProxyType(c.proxy), *proxy, proxy->user(), password);
    // Nothing listens on the target port; tinyproxy refuses 127.0.0.2 outright.
    const std::string host = c.proxy == Proxy::Http && why == "target" ? "127.0.0.2" : "127.0.0.1";
    FtpEngineSession session;
    const int bits = session.Connect(FtpServerRecord(host, FreePort(Loopback::V4), "user", "pass"));
    EXPECT_TRUE(bits & REPLY_ERROR) << bits;
    for (const std::string& line : c.lines)
        EXPECT_TRUE(session.HasLogLine(line, LOGTYPE_ERROR)) << line << "\n" << AllLines(session);
    // The proxy is named; a refused login is not tried again (the proxy may lock the account).
    const std::string named = "(proxy server " + proxy->host() + ":" + std::to_string(proxy->port());
    EXPECT_TRUE(session.HasLogLine(named, LOGTYPE_ERROR)) << AllLines(session);
    EXPECT_EQ((bits & REPLY_CRITICAL) != 0, why == "password") << bits;
    if (c.proxy == Proxy::Socks5 && why == "password") {
        EXPECT_TRUE(session.HasLogLine(named + ", user " + proxy->user() + ")", LOGTYPE_ERROR)) << AllLines(session);
    }
    if (!password.empty()) {
        EXPECT_EQ(AllLines(session).find(password), std::string::npos);
    }
}

const RefusalCase kRefusalCases[] = {
    {"Socks5WrongPassword", Proxy::Socks5, true, "password", {"Authentication failed"}},
    {"HttpWrongPassword",
     Proxy::Http,
     true,
     "password",
     {"Proxy request failed, can't connect through proxy server", "HTTP/1.0 401 Unauthorized"}},
    {"Socks5RefusesTheTarget",
     Proxy::Socks5,
     false,
     "target",
     {"Proxy request failed, can't connect through proxy server"}},
    {"Socks4RefusesTheTarget",
     Proxy::Socks4,
     false,
     "target",
     {"Proxy request failed, can't connect through proxy server"}},
    {"HttpRefusesTheTarget",
     Proxy::Http,
     false,
     "target",
     {"Proxy request failed, can't connect through proxy server", "403"}},
};

INSTANTIATE_TEST_SUITE_P(Proxies, FtpProxyRefusal, testing::ValuesIn(kRefusalCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FtpProxy, AProxyThatHangsUpMidNegotiationFailsTheLogon)
{
    FtpScript hangUp;
    hangUp.Close();
    ScriptedFtpPeer proxy({hangUp});
    ASSERT_TRUE(proxy.Start()) << proxy.Why();
    CSettingsStore::SetValue(OPTION_PROXYTYPE, PROXY_SOCKS5);
    CSettingsStore::SetValue(OPTION_PROXYHOST, proxy.host());
    CSettingsStore::SetValue(OPTION_PROXYPORT, proxy.port());
    FtpEngineSession session;
    const int bits = session.Connect(FtpServerRecord("127.0.0.1", 21, "user", "pass"));
    CSettingsStore::SetValue(OPTION_PROXYTYPE, 0);
    EXPECT_TRUE(bits & REPLY_ERROR) << bits;
    EXPECT_TRUE(session.HasLogLine("Proxy request failed, can't connect through proxy server", LOGTYPE_ERROR))
        << AllLines(session);
}

TEST(FtpProxy, AnUnknownProxyTypeConnectsNowhere)
{
    FtpScript untouched;
    untouched.ExpectClose();
    ScriptedFtpPeer server({untouched});
    ASSERT_TRUE(server.Start()) << server.Why();
    CSettingsStore::SetValue(OPTION_PROXYTYPE, 7);
    FtpEngineSession session;
    const int bits = session.Connect(FtpServerRecord(server.host(), server.port(), "user", "pass"));
    CSettingsStore::SetValue(OPTION_PROXYTYPE, 0);
    EXPECT_EQ(bits, REPLY_ERROR | REPLY_DISCONNECTED | REPLY_CRITICAL);
    EXPECT_TRUE(session.HasLogLine("Unknown proxy type", LOGTYPE_ERROR));
    EXPECT_EQ(server.Connections(), 0u);
}

} // namespace
