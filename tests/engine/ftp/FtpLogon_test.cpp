// The FTP logon against the scripted peer: the exact commands of every firewall logon
// scheme, the steps after the logon, and the REPLY_ bits of every way a logon can end, as
// the owner of the engine sees them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/EngineCommand.h"
#include "FtpEngineSession.h"
#include "ScriptedFtpPeer.h"
#include "core/LogLine.h"
#include "core/OptionTable.h"
#include "core/PasswordScrambler.h"
#include "core/SettingsStore.h"

using namespace testsupport;

namespace {

// One command and the reply line the server gives it.
struct Exchange {
    std::string command;
    // Without the closing line break, which Play appends. A multi-line reply carries its inner
    // breaks itself, as the FEAT reply below does.
    std::string reply;
};

// What the engine sends by itself once a logon succeeds. This FEAT reply lists UTF8 but not CLNT,
// so OPTS follows and CLNT does not. A script that logs on must go on with these exchanges, or
// SYST would meet a peer that expects the close.
const std::vector<Exchange> kAfterLogon = {
    {"SYST", "215 UNIX Type: L8"},
    {"FEAT", "211-Features:\r\n UTF8\r\n MDTM\r\n211 End"},
    {"OPTS UTF8 ON", "200 Always in UTF8 mode."},
};

// Appends to the end of the script, so calls must come in the order of the conversation: welcome,
// logon, kAfterLogon, then ExpectClose.
void Play(FtpScript& script, const std::vector<Exchange>& exchanges)
{
    for (const Exchange& e : exchanges)
        script.Expect(e.command).Send(e.reply + "\r\n");
}

// Lets the expected command list come from the same table as the script, so the two cannot drift
// apart.
std::vector<std::string> CommandsOf(const std::vector<Exchange>& exchanges)
{
    std::vector<std::string> commands;
    for (const Exchange& e : exchanges)
        commands.push_back(e.command);
    return commands;
}

// Firewall settings for a logon through the scripted peer as the FTP proxy.
void UseFirewall(int logonType, const ScriptedFtpPeer& peer)
{
    // These values live in the settings store and not in the session, so they must be set before
    // Connect, and a later test that needs another logon type has to set it again.
    CSettingsStore::SetValue(OPTION_LOGONTYPE, logonType);
    CSettingsStore::SetValue(OPTION_FWHOST, peer.host());
    CSettingsStore::SetValue(OPTION_FWPORT, peer.port());
    CSettingsStore::SetValue(OPTION_FWUSER, std::string("fw"));
    // The store holds the password scrambled. The cases expect a readable "PASS fwpw" on the wire,
    // so the engine has to undo this before sending.
    CSettingsStore::SetValue(OPTION_FWPASS, ScramblePassword("fwpw"));
}

// The bits of a failed connect. Where a failure is final, the tests add REPLY_CRITICAL to them.
constexpr int kFailedBits = REPLY_ERROR | REPLY_DISCONNECTED;

struct SchemeCase {
    const char* name;
    int logonType;
    std::vector<Exchange> logon; // after the welcome
    // Decides whether kAfterLogon is played and which log line is expected.
    bool loggedOn;
    int bits; // the REPLY_ bits of the connect's NOTIFY_REPLY
};

// The remote server as the firewall is told of it; nothing connects there.
CServerInfo RemoteBehindFirewall() { return FtpServerRecord("ftp.remote.test", 2121, "alice", "secret"); }

TEST(FtpLogon, EveryFirewallSchemeSendsItsExactCommands)
{
    const std::string host = "ftp.remote.test:2121";
    // The bits depend on which command was refused and how. PASS secret answered 530 in scheme 5
    // adds REPLY_CRITICAL, while a 530 to PASS fwpw or to USER alice, or a 421 to PASS secret,
    // leaves it out.
    const std::vector<SchemeCase> cases = {
        {"None", 0, {{"USER alice", "331 Password required"}, {"PASS secret", "230 Logged in"}}, true, REPLY_OK},
        {"None with account",
         0,
         {{"USER alice", "331 Password required"}, {"PASS secret", "332 Account needed"}, {"ACCT default", "230 OK"}},
         true,
         REPLY_OK},
        {"SITE hostname",
         1,
         {{"USER fw", "331 Proxy password"},
          {"PASS fwpw", "230 Proxy open"},
          {"SITE " + host, "220 Connected to remote"},
          {"USER alice", "331 Password required"},
          {"PASS secret", "230 Logged in"}},
         true,
         REPLY_OK},
        {"USER after logon",
         2,
         {{"USER fw", "331 Proxy password"},
          {"PASS fwpw", "230 Proxy open"},
          {"USER alice@" + host, "331 Password required"},
          {"PASS secret", "230 Logged in"}},
         true,
         REPLY_OK},
        {"Proxy OPEN",
         3,
         {{"OPEN " + host, "220 Connected"}, {"USER alice", "331 Password required"}, {"PASS secret", "230 Logged in"}},
         true,
         REPLY_OK},
        {"Transparent",
         4,
         {{"USER fw", "331 Proxy password"},
          {"PASS fwpw", "230 Proxy open"},
          {"USER alice", "331 Password required"},
          {"PASS secret", "230 Logged in"}},
         true,
         REPLY_OK},
        {"USER RemoteID@Remotehost",
         5,
         {{"USER alice@" + host, "331 Password required"}, {"PASS secret", "230 Logged in"}},
         true,
         REPLY_OK},
        {"USER FireID@Remotehost",
         6,
         {{"USER fw@" + host, "331 Proxy password"},
          {"PASS fwpw", "230 Proxy open"},
          {"USER alice", "331 Password required"},
          {"PASS secret", "230 Logged in"}},
         true,
         REPLY_OK},
        {"USER RemoteID@RemoteHost FireID",
         7,
         {{"USER alice@" + host + " fw", "331 Password required"},
          {"PASS secret", "332 Firewall account"},
          {"ACCT fwpw", "230 Logged in"}},
         true,
         REPLY_OK},
        {"USER RemoteID@fireID@remoteHost",
         8,
         {{"USER alice@fw@" + host, "331 Passwords required"}, {"PASS secret@fwpw", "230 Logged in"}},
         true,
         REPLY_OK},
        // Ways to fail.
        {"scheme 7 fails on a 2xx to its USER",
         7,
         {{"USER alice@" + host + " fw", "230 Logged in"}},
         false,
         kFailedBits},
        {"proxy password refused is not final",
         1,
         {{"USER fw", "331 Proxy password"}, {"PASS fwpw", "530 No"}},
         false,
         kFailedBits},
        {"proxy password answered 3xx fails",
         4,
         {{"USER fw", "331 Proxy password"}, {"PASS fwpw", "331 Again?"}},
         false,
         kFailedBits},
        {"server password refused is final",
         5,
         {{"USER alice@" + host, "331 Password required"}, {"PASS secret", "530 Login incorrect"}},
         false,
         kFailedBits | REPLY_CRITICAL},
        {"user refused is not final", 0, {{"USER alice", "530 Not allowed"}}, false, kFailedBits},
        {"server password answered 4xx is not final",
         0,
         {{"USER alice", "331 Password required"}, {"PASS secret", "421 Too many users"}},
         false,
         kFailedBits},
    };

    for (const SchemeCase& c : cases) {
        SCOPED_TRACE(c.name);
        FtpScript script;
        script.Send("220 Proxy ready\r\n");
        Play(script, c.logon);
        // After a failed logon the engine must send nothing more, so the script goes straight to
        // the close.
        if (c.loggedOn)
            Play(script, kAfterLogon);
        script.ExpectClose();
        ScriptedFtpPeer peer({script});
        ASSERT_TRUE(peer.Start()) << peer.Why();
        UseFirewall(c.logonType, peer);
        CServerInfo server = RemoteBehindFirewall();
        // Without a firewall the engine connects to the server's own address, and ftp.remote.test
        // is not the peer. The commands of type 0 do not name the host, so changing it leaves the
        // expected lines as they are.
        if (c.logonType == 0) { // straight to the scripted server
            server.m_Host = peer.host();
            server.m_nPort = peer.port();
        }

        FtpEngineSession session;
        EXPECT_EQ(session.Connect(server), c.bits);
        if (c.loggedOn) {
            EXPECT_TRUE(session.HasLogLine("Connected", LOGTYPE_STATUS));
            // A disconnect that was asked for reports the same two bits as a failed connect, so
            // REPLY_ERROR here is the expected result.
            EXPECT_EQ(session.Disconnect(), REPLY_ERROR | REPLY_DISCONNECTED);
        } else {
            EXPECT_TRUE(session.HasLogLine("Unable to connect!", LOGTYPE_ERROR));
        }
        // Wait for the peer to finish its script before reading its report and its commands, which
        // are still growing until then.
        EXPECT_TRUE(peer.WaitUntilDone()) << peer.Report();
        EXPECT_EQ(peer.Report(), "");
        std::vector<std::string> expected = CommandsOf(c.logon);
        if (c.loggedOn)
            for (const std::string& command : CommandsOf(kAfterLogon))
                expected.push_back(command);
        // The whole list is compared, so an extra, missing or misplaced command on the first
        // connection fails the case.
        EXPECT_EQ(peer.Commands(0), expected);
        // Through a firewall the log names the remote server, although the socket goes to the
        // peer.
        if (c.logonType != 0) {
            EXPECT_TRUE(session.HasLogLine("Trying to access ftp.remote.test:2121 through ftp proxy..."));
        }
    }
}

struct AfterLogonCase {
    const char* name;
    // Copied to the server record's m_nUTF8, so the mode is set per server and not in the settings
    // store.
    int utf8Mode;
    std::string syst;
    std::string feat;
    std::vector<Exchange> tail; // after FEAT
};

TEST(FtpLogon, StepsAfterTheLogonFollowSystFeatAndTheUtf8Mode)
{
    const std::string featUtf8Clnt = "211-Features:\r\n CLNT\r\n UTF8\r\n211 End";
    // Lower case on purpose: the forced case below still expects CLNT to be sent, so the feature
    // name must match whatever its case.
    const std::string featClntOnly = "211-Features:\r\n clnt\r\n MDTM\r\n211 End";
    const std::string featUtf8 = "211-Features:\r\n UTF8\r\n211 End";
    // OPTS needs UTF8 in the FEAT reply or the forced mode. CLNT goes out just before OPTS, and
    // then only if FEAT lists it: with featClntOnly, auto sends neither command and forced sends
    // both. Mode off sends neither even when both are announced.
    const std::vector<AfterLogonCase> cases = {
        {"auto, UTF8 and CLNT announced",
         UTF8MODE_AUTO,
         "215 UNIX Type: L8",
         featUtf8Clnt,
         {{"CLNT Morovanta", "200 Noted"}, {"OPTS UTF8 ON", "200 OK"}}},
        {"auto, UTF8 not announced: neither CLNT nor OPTS", UTF8MODE_AUTO, "215 UNIX Type: L8", featClntOnly, {}},
        {"forced: OPTS whatever FEAT says, CLNT when announced",
         UTF8MODE_FORCE,
         "215 UNIX Type: L8",
         featClntOnly,
         {{"CLNT Morovanta", "200 Noted"}, {"OPTS UTF8 ON", "200 OK"}}},
        {"forced, nothing announced", UTF8MODE_FORCE, "215 UNIX", "500 FEAT unknown", {{"OPTS UTF8 ON", "200 OK"}}},
        {"off: never", UTF8MODE_OFF, "215 UNIX Type: L8", featUtf8Clnt, {}},
        {"a sibling server gets neither", UTF8MODE_AUTO, "215 UNIX emulated by Morovanta", featUtf8Clnt, {}},
        {"a refused OPTS changes nothing",
         UTF8MODE_AUTO,
         "215 UNIX Type: L8",
         featUtf8,
         {{"OPTS UTF8 ON", "501 No such option"}}},
        {"a refused SYST still asks FEAT",
         UTF8MODE_AUTO,
         "500 SYST not understood",
         featUtf8,
         {{"OPTS UTF8 ON", "200 OK"}}},
    };
    for (const AfterLogonCase& c : cases) {
        SCOPED_TRACE(c.name);
        FtpScript script;
        script.Logon("alice", "secret").Expect("SYST").Send(c.syst + "\r\n").Expect("FEAT").Send(c.feat + "\r\n");
        Play(script, c.tail);
        // With an empty tail the close is expected right after FEAT, so a stray CLNT or OPTS
        // breaks the script.
        script.ExpectClose();
        ScriptedFtpPeer peer({script});
        ASSERT_TRUE(peer.Start()) << peer.Why();
        CSettingsStore::SetValue(OPTION_LOGONTYPE, 0);
        CServerInfo server = FtpServerRecord(peer.host(), peer.port(), "alice", "secret");
        server.m_nUTF8 = c.utf8Mode;

        FtpEngineSession session;
        // The logon itself has succeeded by then, so a 500 to SYST or FEAT or a 501 to OPTS does
        // not change the result.
        EXPECT_EQ(session.Connect(server), REPLY_OK);
        session.Disconnect();
        EXPECT_TRUE(peer.WaitUntilDone()) << peer.Report();
        EXPECT_EQ(peer.Report(), "");
        // The part common to all cases; the tail adds the commands that depend on SYST, FEAT and
        // the mode.
        std::vector<std::string> expected{"USER alice", "PASS secret", "SYST", "FEAT"};
        for (const std::string& command : CommandsOf(c.tail))
            expected.push_back(command);
        EXPECT_EQ(peer.Commands(0), expected);
    }
}

TEST(FtpLogon, AnyWelcomeCodeLeadsToTheFirstLogonCommand)
{
    // The second welcome has two lines: the hyphen after the first 421 says that more follows, and
    // the space after the second ends the reply.
    for (const char* welcome : {"220 Ready", "421-Busy\r\n421 but go on", "530 Odd welcome"}) {
        SCOPED_TRACE(welcome);
        FtpScript script;
        // A 230 to USER completes the logon, so no PASS is expected and the empty password below
        // is never sent.
        script.Send(std::string(welcome) + "\r\n").Expect("USER alice").Reply(230, "No password needed");
        Play(script, kAfterLogon);
        script.ExpectClose();
        ScriptedFtpPeer peer({script});
        ASSERT_TRUE(peer.Start()) << peer.Why();
        CSettingsStore::SetValue(OPTION_LOGONTYPE, 0);
        FtpEngineSession session;
        EXPECT_EQ(session.Connect(FtpServerRecord(peer.host(), peer.port(), "alice", "")), REPLY_OK);
        session.Disconnect();
        EXPECT_TRUE(peer.WaitUntilDone());
        EXPECT_EQ(peer.Report(), "");
    }
}

TEST(FtpLogon, NonAsciiLogonDataIsTriedOnceMoreInTheLocalCodePage)
{
    const std::string password = "p\xC3\xA4ss"; // "päss" in UTF-8
    FtpScript script;
    // Both runs take place on one connection: after the first 530 the engine starts again with
    // USER and gets no second welcome. The second PASS is matched by its prefix, and its exact
    // bytes are checked further down.
    script.Send("220 Ready\r\n")
        .Expect("USER alice")
        .Reply(331, "Password required")
        .Expect("PASS " + password)
        .Reply(530, "Login incorrect")
        .Expect("USER alice")
        .Reply(331, "Password required")
        .ExpectPrefix("PASS ")
        .Reply(530, "Login incorrect")
        .ExpectClose();
    ScriptedFtpPeer peer({script});
    ASSERT_TRUE(peer.Start()) << peer.Why();
    CSettingsStore::SetValue(OPTION_LOGONTYPE, 0);

    FtpEngineSession session;
    // The 530 to the second PASS ends the logon for good, hence the critical bit.
    EXPECT_EQ(session.Connect(FtpServerRecord(peer.host(), peer.port(), "alice", password)),
              kFailedBits | REPLY_CRITICAL);
    EXPECT_TRUE(peer.WaitUntilDone());
    EXPECT_EQ(peer.Report(), "");
    const std::vector<std::string> commands = peer.Commands(0);
    // USER and PASS twice. This has to be an ASSERT, since commands[3] is read next.
    ASSERT_EQ(commands.size(), 4u);
    // The two UTF-8 bytes C3 A4 become the single byte E4. This holds where the local code page is
    // a Western one such as Windows-1252.
    EXPECT_EQ(commands[3], "PASS p\xE4ss") << "the second run sends the password in the local code page";
    int restarts = 0;
    for (const std::string& line : session.LogLines(LOGTYPE_STATUS))
        restarts += line.find("Login data contains non-ascii characters") != std::string::npos;
    EXPECT_EQ(restarts, 1);
}

TEST(FtpLogon, ForcedUtf8DoesNotRetryTheLogon)
{
    // The same password and the same 530 as in the test before, but the close must follow at once,
    // with no second USER.
    FtpScript script;
    script.Send("220 Ready\r\n")
        .Expect("USER alice")
        .Reply(331, "Password required")
        .Expect("PASS p\xC3\xA4ss")
        .Reply(530, "Login incorrect")
        .ExpectClose();
    ScriptedFtpPeer peer({script});
    ASSERT_TRUE(peer.Start()) << peer.Why();
    CSettingsStore::SetValue(OPTION_LOGONTYPE, 0);
    CServerInfo server = FtpServerRecord(peer.host(), peer.port(), "alice", "p\xC3\xA4ss");
    // With UTF-8 forced there is no other encoding to fall back to, so the first refusal is
    // already final.
    server.m_nUTF8 = UTF8MODE_FORCE;

    FtpEngineSession session;
    EXPECT_EQ(session.Connect(server), kFailedBits | REPLY_CRITICAL);
    EXPECT_TRUE(peer.WaitUntilDone());
    EXPECT_EQ(peer.Report(), "");
}

TEST(FtpLogon, ExplicitTlsAsksForTheAuthOfItsServerTypeOnly)
{
    struct Case {
        int type;
        const char* auth;
    };
    for (const Case& c : {Case{SERVERTYPE_FTP | SERVERTYPE_SSL_EXPLICIT, "AUTH SSL"},
                          Case{SERVERTYPE_FTP | SERVERTYPE_TLS_EXPLICIT, "AUTH TLS"}}) {
        SCOPED_TRACE(c.auth);
        FtpScript script;
        // The welcome's code is not looked at; a refused AUTH closes without trying the other.
        script.Send("500 Odd welcome\r\n").Expect(c.auth).Reply(534, "Not available").ExpectClose();
        ScriptedFtpPeer peer({script});
        ASSERT_TRUE(peer.Start()) << peer.Why();
        CSettingsStore::SetValue(OPTION_LOGONTYPE, 0);
        FtpEngineSession session;
        const int bits = session.Connect(FtpServerRecord(peer.host(), peer.port(), "alice", "secret", c.type));
        // Compared through a mask, so the test leaves open whether REPLY_CRITICAL is set as well.
        EXPECT_EQ(bits & kFailedBits, kFailedBits);
        EXPECT_FALSE(bits & REPLY_OK);
        EXPECT_TRUE(peer.WaitUntilDone());
        EXPECT_EQ(peer.Report(), "");
        // AUTH is the sole command of the connection: after the refusal neither USER nor PASS goes
        // out unencrypted.
        EXPECT_EQ(peer.Commands(0), std::vector<std::string>{c.auth});
    }
}

TEST(FtpLogon, LocalPortRange)
{
    // A range of one port is usable: the connection binds to that port.
    {
        FtpScript script;
        script.Logon("alice", "secret");
        Play(script, kAfterLogon);
        script.ExpectClose();
        ScriptedFtpPeer peer({script});
        ASSERT_TRUE(peer.Start()) << peer.Why();
        CSettingsStore::SetValue(OPTION_LOGONTYPE, 0);
        // Stays on for both blocks of this test and is switched off at its end.
        CSettingsStore::SetValue(OPTION_LIMITPORTRANGE, 1);
        FtpEngineSession session;
        int bits = 0;
        // Another program may take the free port before the connection binds it: then the
        // connection reaches nobody, and another port is tried.
        for (int attempt = 0; attempt < 10; ++attempt) {
            // A new port for each attempt, used as both ends of the range, so the engine has
            // exactly one port to bind.
            const int port = FreePort(Loopback::V4);
            CSettingsStore::SetValue(OPTION_PORTRANGELOW, port);
            CSettingsStore::SetValue(OPTION_PORTRANGEHIGH, port);
            bits = session.Connect(FtpServerRecord(peer.host(), peer.port(), "alice", "secret"));
            // Once the peer has seen a connection, the bind has worked and a failure has some
            // other cause. Trying again would hide it, and the peer has a script for one
            // connection only.
            if (bits == REPLY_OK || peer.Connections() > 0)
                break;
        }
        EXPECT_EQ(bits, REPLY_OK);
        session.Disconnect();
        EXPECT_TRUE(peer.WaitUntilDone());
        EXPECT_EQ(peer.Report(), "");
    }
    // A range whose low end lies above its high end has no port at all.
    {
        // No scripts, because no connection may arrive; the peer is there to count them.
        ScriptedFtpPeer peer({});
        ASSERT_TRUE(peer.Start()) << peer.Why();
        // 40010 to 40000 is an empty range. The connect must fail and must not fall back to a port
        // outside the range.
        CSettingsStore::SetValue(OPTION_PORTRANGELOW, 40010);
        CSettingsStore::SetValue(OPTION_PORTRANGEHIGH, 40000);
        FtpEngineSession session;
        EXPECT_EQ(session.Connect(FtpServerRecord(peer.host(), peer.port(), "alice", "secret")), kFailedBits);
        EXPECT_TRUE(session.HasLogLine("Could not create socket in the specified port range.", LOGTYPE_ERROR));
        // Gives a connection made by mistake 50 ms to reach the peer before the count is read.
        session.Pump(std::chrono::milliseconds(50));
        EXPECT_EQ(peer.Connections(), 0u);
    }
    // Later tests connect from whatever port the system picks, and the empty range would make them
    // fail.
    CSettingsStore::SetValue(OPTION_LIMITPORTRANGE, 0);
}

TEST(FtpLogon, RefusedConnectionAndUnknownLogonTypeFail)
{
    CSettingsStore::SetValue(OPTION_LOGONTYPE, 0);
    {
        FtpEngineSession session;
        // The port was free a moment ago, so nothing should be listening there and the system
        // refuses the connection.
        const int closedPort = FreePort(Loopback::V4);
        EXPECT_EQ(session.Connect(FtpServerRecord("127.0.0.1", closedPort, "alice", "secret")), kFailedBits);
        EXPECT_TRUE(session.HasLogLine("Unable to connect!", LOGTYPE_ERROR));
    }
    {
        // A connect while connected is refused as an internal error and closes the connection.
        FtpScript script;
        script.Logon("alice", "secret");
        Play(script, kAfterLogon);
        script.ExpectClose();
        ScriptedFtpPeer peer({script});
        ASSERT_TRUE(peer.Start()) << peer.Why();
        FtpEngineSession session;
        const CServerInfo server = FtpServerRecord(peer.host(), peer.port(), "alice", "secret");
        // An ASSERT, because the next line means something only while this connection is open.
        ASSERT_EQ(session.Connect(server), REPLY_OK);
        // The second call itself closes the connection, so the script's ExpectClose is met without
        // a Disconnect.
        EXPECT_EQ(session.Connect(server), kFailedBits | REPLY_CRITICAL);
        EXPECT_TRUE(session.HasLogLine("Internal error: Connect called while still connected", LOGTYPE_ERROR));
        EXPECT_TRUE(peer.WaitUntilDone());
        EXPECT_EQ(peer.Report(), "");
    }
    {
        // One above the last logon type, 8. The failure is critical, unlike that of the refused
        // connection above.
        CSettingsStore::SetValue(OPTION_LOGONTYPE, 9);
        FtpEngineSession session;
        const int bits = session.Connect(RemoteBehindFirewall());
        EXPECT_EQ(bits, kFailedBits | REPLY_CRITICAL);
        CSettingsStore::SetValue(OPTION_LOGONTYPE, 0);
    }
}

TEST(FtpLogon, FirewallBypassUsesNeitherTheProxyNorTheFirewallLogon)
{
    FtpScript script;
    script.Logon("alice", "secret");
    Play(script, kAfterLogon);
    script.ExpectClose();
    ScriptedFtpPeer peer({script});
    ASSERT_TRUE(peer.Start()) << peer.Why();
    // Both the FTP proxy and the general proxy are switched on and point at ports where nobody
    // listens. If the bypass missed either of them, the connect would fail.
    CSettingsStore::SetValue(OPTION_LOGONTYPE, 1);
    CSettingsStore::SetValue(OPTION_FWHOST, std::string("127.0.0.1"));
    CSettingsStore::SetValue(OPTION_FWPORT, FreePort(Loopback::V4));
    CSettingsStore::SetValue(OPTION_PROXYTYPE, 3);
    CSettingsStore::SetValue(OPTION_PROXYHOST, std::string("127.0.0.1"));
    CSettingsStore::SetValue(OPTION_PROXYPORT, FreePort(Loopback::V4));
    CServerInfo server = FtpServerRecord(peer.host(), peer.port(), "alice", "secret");
    server.m_bFirewallBypass = 1;
    {
        FtpEngineSession session;
        EXPECT_EQ(session.Connect(server), REPLY_OK);
        EXPECT_FALSE(session.HasLogLine("through ftp proxy"));
        session.Disconnect();
    }
    // The peer's single script has to be complete before the second connect, which must not reach
    // the peer.
    EXPECT_TRUE(peer.WaitUntilDone());
    EXPECT_EQ(peer.Report(), "");
    {
        // Without the bypass the connection goes to the proxy, which is not there: it
        // fails rather than going around the proxy.
        server.m_bFirewallBypass = 0;
        FtpEngineSession session;
        EXPECT_EQ(session.Connect(server), kFailedBits);
        EXPECT_TRUE(session.HasLogLine("Can't connect to proxy server"));
    }
    // Both were set for this test, and left on they would send the connects of later tests to a
    // dead proxy.
    CSettingsStore::SetValue(OPTION_PROXYTYPE, 0);
    CSettingsStore::SetValue(OPTION_LOGONTYPE, 0);
}

// The Kerberos server list is matched against the host's canonical name, looked up off the
// protocol thread, for an address as for a name.
TEST(FtpLogon, KerberosServersFailClearlyWithoutAKerberosLayer)
{
    // No scripts: the peer supplies a real address and port, and the count at the end shows that
    // nobody connected.
    ScriptedFtpPeer peer({});
    ASSERT_TRUE(peer.Start()) << peer.Why();
    CSettingsStore::SetValue(OPTION_LOGONTYPE, 0);
    CSettingsStore::SetValue(OPTION_USEGSS, 1);
    for (const std::string& host : {peer.host(), std::string("localhost")}) {
        SCOPED_TRACE(host);
        // The list entry is the host itself, ended by a semicolon. It must match both for the
        // numeric address and for "localhost".
        CSettingsStore::SetValue(OPTION_GSSENABLEDSERVERS, host + ";");
        FtpEngineSession session;
        EXPECT_EQ(session.Connect(FtpServerRecord(host, peer.port(), "alice", "secret")), kFailedBits | REPLY_CRITICAL);
        EXPECT_TRUE(session.HasLogLine("Unable to initialize GSS api", LOGTYPE_ERROR));
    }
    // Covers both runs of the loop: the failure comes before a socket reaches the server, so no
    // logon data is sent without Kerberos.
    EXPECT_EQ(peer.Connections(), 0u);
    // Switched off again, since later tests use the same loopback hosts and would fail in the same
    // way.
    CSettingsStore::SetValue(OPTION_USEGSS, 0);
}

TEST(FtpLogon, LogsOnOverIpv6)
{
    FtpScript script;
    script.Logon("alice", "secret");
    Play(script, kAfterLogon);
    script.ExpectClose();
    ScriptedFtpPeer::Options options;
    // Makes the peer listen on the IPv6 loopback, so that peer.host() gives ::1.
    options.family = Loopback::V6;
    ScriptedFtpPeer peer({script}, options);
    ASSERT_TRUE(peer.Start()) << peer.Why();
    CSettingsStore::SetValue(OPTION_LOGONTYPE, 0);
    CSettingsStore::SetValue(OPTION_ENABLEIPV6, 1);
    FtpEngineSession session;
    EXPECT_EQ(session.Connect(FtpServerRecord(peer.host(), peer.port(), "alice", "secret")), REPLY_OK);
    // The address is logged without brackets, the port following after one more colon, just as
    // HostText writes it.
    EXPECT_TRUE(session.HasLogLine("Connecting to ::1:" + std::to_string(peer.port()) + " ...", LOGTYPE_STATUS));
    session.Disconnect();
    EXPECT_TRUE(peer.WaitUntilDone());
    EXPECT_EQ(peer.Report(), "");
}

} // namespace
