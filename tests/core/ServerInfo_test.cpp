/*
 * Pins down when two CServerInfo values count as the same server and how they are ordered as keys
 * of a map. The tests start from one sample, change a member of a copy and compare both ways.
 * Equality and order agree except for anonymous logins, where the password is ignored by == but
 * still used by <. The last test checks that a copied CTransferFileInfo shares nothing with its
 * source.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "core/ServerInfo.h"
#include "core/TransferFileInfo.h"

namespace {

// The user must not be "anonymous", or the password would drop out of the equality. The other
// values are chosen so that the changes listed in the tests below really alter them.
CServerInfo SampleServer()
{
    CServerInfo s;
    s.m_Host = "ftp.example.org";
    s.m_nPort = 21;
    s.m_User = "alice";
    s.m_Pass = "secret";
    s.m_Account = "acct";
    s.m_nServerType = SERVERTYPE_FTP | SERVERTYPE_TLS_EXPLICIT;
    s.m_nPasvMode = PASVMODE_PASSIVE;
    s.m_nTimeZoneOffset = 60;
    s.m_nUTF8 = UTF8MODE_FORCE;
    return s;
}

// A named edit of one member; the name serves only to tell which row failed.
struct Change {
    const char* member;
    std::function<void(CServerInfo&)> apply;
};

// Exactly one of a < b and b < a holds.
void ExpectStrictlyOrdered(const CServerInfo& a, const CServerInfo& b) { EXPECT_NE(a < b, b < a); }

} // namespace

TEST(ServerInfo, MembersOutsideTheIdentityChangeNeitherEqualityNorOrder)
{
    const std::vector<Change> changes = {
        {"name", [](CServerInfo& s) { s.m_Name = "My site"; }},
        {"path", [](CServerInfo& s) { s.m_Path = "/pub"; }},
        {"firewall bypass", [](CServerInfo& s) { s.m_bFirewallBypass = 1; }},
        {"don't remember", [](CServerInfo& s) { s.m_bDontRememberPass = 1; }},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.member);
        const CServerInfo a = SampleServer();
        CServerInfo b = a;
        change.apply(b);
        EXPECT_TRUE(a == b);
        EXPECT_FALSE(a != b);
        EXPECT_FALSE(a < b);
        EXPECT_FALSE(b < a);
    }
}

// A member that tells servers apart in == must do so in < as well. Otherwise a map would put two
// different servers under one key.
TEST(ServerInfo, EveryIdentityMemberMakesAnotherServer)
{
    const std::vector<Change> changes = {
        {"host case", [](CServerInfo& s) { s.m_Host = "FTP.example.org"; }},
        {"port", [](CServerInfo& s) { s.m_nPort = 2121; }},
        {"user case", [](CServerInfo& s) { s.m_User = "Alice"; }},
        {"account", [](CServerInfo& s) { s.m_Account = "other"; }},
        {"password", [](CServerInfo& s) { s.m_Pass = "Secret"; }},
        {"type", [](CServerInfo& s) { s.m_nServerType = SERVERTYPE_FTP; }},
        {"passive mode", [](CServerInfo& s) { s.m_nPasvMode = PASVMODE_ACTIVE; }},
        {"time zone", [](CServerInfo& s) { s.m_nTimeZoneOffset = -60; }},
        {"utf-8", [](CServerInfo& s) { s.m_nUTF8 = UTF8MODE_OFF; }},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.member);
        const CServerInfo a = SampleServer();
        CServerInfo b = a;
        change.apply(b);
        EXPECT_FALSE(a == b);
        EXPECT_TRUE(a != b);
        ExpectStrictlyOrdered(a, b);
    }
}

// Here a == b and a < b hold together, so code must not infer equality from neither being less,
// nor the reverse.
TEST(ServerInfo, AnonymousPasswordsDoNotMatterForEqualityButStillOrder)
{
    CServerInfo a = SampleServer();
    a.m_User = "anonymous";
    a.m_Pass = "me@example.org";
    CServerInfo b = a;
    b.m_Pass = "you@example.org";
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(a < b);
    EXPECT_FALSE(b < a);

    // Only the exact lower-case spelling counts as anonymous.
    a.m_User = b.m_User = "Anonymous";
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(a != b);
}

TEST(ServerInfo, OrderIsLexicographicOverHostThenPortWithUnsignedBytes)
{
    // The host decides before the port: "a" with port 21 comes before "b" with port 20.
    CServerInfo a = SampleServer();
    CServerInfo b = a;
    a.m_Host = "a";
    a.m_nPort = 21;
    b.m_Host = "b";
    b.m_nPort = 20;
    EXPECT_TRUE(a < b);
    EXPECT_FALSE(b < a);

    // Bytes above 127 sort after ASCII letters.
    a.m_Host = "z";
    // The first byte is 0xC3. As a signed char it would be -61 and sort before 'z', which is 122;
    // as an unsigned one it is 195 and sorts after it.
    b.m_Host = "\xC3\xA9";
    EXPECT_TRUE(a < b);
    EXPECT_FALSE(b < a);

    // Makes the two equal apart from the time zone, so the order rests on -120 against 60.
    // Compared unsigned, -120 would be the larger.
    a = b;
    a.m_nTimeZoneOffset = -120; // numbers compare signed
    EXPECT_TRUE(a < b);
}

// Five increments give four keys: the changed name finds the first entry again, while the port,
// the anonymous login and its second password each add one.
TEST(ServerInfo, OrderingKeysAMapOfServers)
{
    std::map<CServerInfo, int> counters;
    CServerInfo s = SampleServer();
    ++counters[s];
    s.m_Name = "same server, other name";
    ++counters[s];
    s.m_nPort = 990;
    ++counters[s];
    s.m_User = "anonymous";
    s.m_Pass = "a@b";
    ++counters[s];
    s.m_Pass = "c@d"; // equal to the previous one, yet another key by the ordering
    ++counters[s];
    ASSERT_EQ(counters.size(), 4u);
    EXPECT_EQ(counters[SampleServer()], 2);
}

TEST(TransferFileInfo, ACopyIsIndependentOfItsSource)
{
    CTransferFileInfo original;
    original.m_LocalFile = "/home/u/file.txt";
    original.m_RemoteFile = "file.txt";
    original.m_RemotePath = CRemotePath("/pub/");
    original.m_Server = SampleServer();

    CTransferFileInfo copy = original;
    ASSERT_TRUE(copy.m_RemotePath.AddSubdir("sub"));
    // Writing a single character in place would show in the source if the two strings shared a
    // buffer.
    copy.m_Server.m_Host[0] = 'X';
    copy.m_RemoteFile[0] = 'X';

    EXPECT_EQ(original.m_RemotePath.GetPath(), "/pub/");
    EXPECT_EQ(original.m_Server.m_Host, "ftp.example.org");
    EXPECT_EQ(original.m_RemoteFile, "file.txt");
    EXPECT_EQ(copy.m_RemotePath.GetPath(), "/pub/sub/");
}
