/*
 * Checks that a server entry survives being saved and loaded in two forms: an XML element and a
 * set of registry text values. Both round trips start from one sample server and compare the
 * fields that are stored, with the display name used to show that loading leaves it alone. Further
 * tests feed in damaged or out-of-range values and pin down what is read instead and when a server
 * is refused. The registry tests share a key that the fixture opens before each test and closes
 * afterwards.
 */
#include <gtest/gtest.h>

#include "SettingsFixture.h"
#include "core/PasswordScrambler.h"
#include "core/ServerInfo.h"
#include "core/SettingsStore.h"
#include "core/XmlDocument.h"

#include <cstdint>
#include <limits>

using namespace platform;

namespace {

class StoredServerTest : public testsupport::SettingsFixture {
protected:
    // The base fixture is set up first and torn down last, so the key is opened and closed while
    // the base set-up is in place. A failed assertion here makes the test body be skipped.
    void SetUp() override
    {
        SettingsFixture::SetUp();
        ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Morovanta\\Recent Servers\\Server 1", &key_),
                  ERROR_SUCCESS);
    }
    void TearDown() override
    {
        RegCloseKey(key_);
        SettingsFixture::TearDown();
    }

    // The password holds the characters that XML must escape, and the server type 0x1400 appears
    // in the saved text as decimal 5120. The name is set only so that a test can prove it is not
    // written.
    static CServerInfo Sample()
    {
        CServerInfo server;
        server.m_Host = "ftp.example.org";
        server.m_nPort = 2121;
        server.m_User = "alice";
        server.m_Pass = "p<a&s\"s'>";
        server.m_Account = "acct";
        server.m_bFirewallBypass = 1;
        server.m_bDontRememberPass = 0;
        server.m_nServerType = 0x1400;
        server.m_Path = "/pub/a b";
        server.m_nPasvMode = 2;
        server.m_nUTF8 = 1;
        server.m_nTimeZoneOffset = -60;
        server.m_Name = "not stored";
        return server;
    }

    // Compares the twelve stored fields and leaves out m_Name, which neither form carries.
    static void ExpectSameStoredFields(const CServerInfo& a, const CServerInfo& b)
    {
        EXPECT_EQ(a.m_Host, b.m_Host);
        EXPECT_EQ(a.m_nPort, b.m_nPort);
        EXPECT_EQ(a.m_User, b.m_User);
        EXPECT_EQ(a.m_Pass, b.m_Pass);
        EXPECT_EQ(a.m_Account, b.m_Account);
        EXPECT_EQ(a.m_bFirewallBypass, b.m_bFirewallBypass);
        EXPECT_EQ(a.m_bDontRememberPass, b.m_bDontRememberPass);
        EXPECT_EQ(a.m_nServerType, b.m_nServerType);
        EXPECT_EQ(a.m_Path, b.m_Path);
        EXPECT_EQ(a.m_nPasvMode, b.m_nPasvMode);
        EXPECT_EQ(a.m_nUTF8, b.m_nUTF8);
        EXPECT_EQ(a.m_nTimeZoneOffset, b.m_nTimeZoneOffset);
    }

    // A document positioned inside <RecentServers>, ready for saving or loading servers.
    static void EnterRecentServers(CXmlDocument& document)
    {
        // Searching restarts from the top, so the helper works wherever the document was
        // positioned before.
        document.ResetPosition();
        ASSERT_TRUE(document.FindElement("Morovanta"));
        // A fresh document has no such element yet and gets one; a loaded document already has it,
        // and its servers are kept. A failed assertion leaves only this helper, not the calling
        // test.
        if (!document.FindChildElement("RecentServers")) {
            ASSERT_TRUE(document.AddElement("RecentServers", {}, false, true));
        }
        ASSERT_TRUE(document.EnterElement());
    }

    HKEY key_ = 0;
};

TEST_F(StoredServerTest, XmlFormHoldsEveryFieldInOrderWithTheScrambledPassword)
{
    CXmlDocument document;
    ASSERT_TRUE(document.SetText("<Morovanta/>"));
    EnterRecentServers(document);
    CServerInfo second = Sample();
    second.m_Host = "second.example.org";
    // An empty password must come back empty, even when read into an object that still holds
    // another one.
    second.m_Pass = "";
    CSettingsStore::SaveServerToXml(document, Sample());
    // The second save follows the first without entering the parent again, and its element must
    // land directly after the first.
    CSettingsStore::SaveServerToXml(document, second);

    const std::string scrambled = ScramblePassword("p<a&s\"s'>");
    // The scrambled form consists of digits alone, so it needs no XML escaping whatever the
    // password contains.
    EXPECT_EQ(scrambled.find_first_not_of("0123456789"), std::string::npos);
    const std::string text = document.GetText();
    // One long match fixes the attribute order, the line ending and the order of the two servers
    // together.
    EXPECT_NE(text.find("<Server Host=\"ftp.example.org\" Port=\"2121\" User=\"alice\" Pass=\"" + scrambled +
                        "\" Account=\"acct\" FirewallBypass=\"1\" DontRememberPass=\"0\" ServerType=\"5120\""
                        " Path=\"/pub/a b\" PasvMode=\"2\" UTF8=\"1\" TimeZoneOffset=\"-60\"/>\r\n"
                        "<Server Host=\"second.example.org\""),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("not stored"), std::string::npos);

    // Read back from the saved text, in order; a third read finds nothing and changes nothing.
    CXmlDocument loaded;
    ASSERT_TRUE(loaded.SetText(text));
    EnterRecentServers(loaded);
    CServerInfo read;
    read.m_Name = "kept";
    // Each successful load moves on to the next server element, so two calls return the two
    // servers in saved order.
    ASSERT_TRUE(CSettingsStore::LoadServerFromXml(loaded, read));
    ExpectSameStoredFields(read, Sample());
    EXPECT_EQ(read.m_Name, "kept");
    ASSERT_TRUE(CSettingsStore::LoadServerFromXml(loaded, read));
    ExpectSameStoredFields(read, second);
    // A copy is kept because the failing read is given the same object and must leave its stored
    // fields untouched.
    const CServerInfo before = read;
    EXPECT_FALSE(CSettingsStore::LoadServerFromXml(loaded, read));
    ExpectSameStoredFields(read, before);
}

TEST_F(StoredServerTest, XmlReadersForceRangesAndRefuseUnusableServers)
{
    struct Case {
        const char* attributes;
        bool usable;
        int port;
        int pasvMode;
        int timeZone;
    };
    // Out-of-range modes and offsets become zero rather than the nearest limit: 1500 minutes gives
    // 0, while -1440 is still accepted. Ports are treated differently: 65536 stays in the field
    // and the server is refused through the return value. Number reading skips leading blanks and
    // stops at the first other character, so " 22junk" gives 22.
    const Case cases[] = {
        {"Host=\"h\" Port=\"21\"", true, 21, 0, 0},
        {"Host=\"h\" Port=\"0\"", false, 0, 0, 0},
        {"Host=\"h\" Port=\"65536\"", false, 65536, 0, 0},
        {"Port=\"21\"", false, 21, 0, 0},
        {"Host=\"h\" Port=\"21\" PasvMode=\"3\" TimeZoneOffset=\"1500\"", true, 21, 0, 0},
        {"Host=\"h\" Port=\"21\" PasvMode=\"-1\" TimeZoneOffset=\"-1440\"", true, 21, 0, -1440},
        {"Host=\"h\" Port=\"99999999999999999999999\"", false, 0, 0, 0},
        {"Host=\"h\" Port=\" 22junk\" TimeZoneOffset=\"x\"", true, 22, 0, 0},
        {"Host=\"h\" Port=21", false, 0, 0, 0}, // an unquoted value is not read
    };
    for (const Case& c : cases) {
        CXmlDocument document;
        ASSERT_TRUE(document.SetText(std::string("<Morovanta><RecentServers><Server ") + c.attributes +
                                     "/></RecentServers></Morovanta>"));
        EnterRecentServers(document);
        CServerInfo server;
        // The fields are checked for refused servers too, since a false result does not mean that
        // nothing was written.
        EXPECT_EQ(CSettingsStore::LoadServerFromXml(document, server), c.usable) << c.attributes;
        EXPECT_EQ(server.m_nPort, c.port) << c.attributes;
        EXPECT_EQ(server.m_nPasvMode, c.pasvMode) << c.attributes;
        EXPECT_EQ(server.m_nTimeZoneOffset, c.timeZone) << c.attributes;
    }
}

TEST_F(StoredServerTest, RegistryFormRoundTripsAsTextValues)
{
    CSettingsStore::SaveServerToRegistry(key_, Sample());
    EXPECT_EQ(CSettingsStore::ReadRegistryString(key_, "Server.Port"), "2121");
    EXPECT_EQ(CSettingsStore::ReadRegistryString(key_, "Time Zone Offset"), "-60");
    EXPECT_EQ(CSettingsStore::ReadRegistryString(key_, "Server.Pass"), ScramblePassword(Sample().m_Pass));
    DWORD type = 0;
    // Null data and size pointers ask for the type alone, which shows that even numbers are stored
    // as strings.
    ASSERT_EQ(RegQueryValueEx(key_, "Pasv Mode", &type, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);

    CServerInfo read;
    read.m_Name = "kept";
    ASSERT_TRUE(CSettingsStore::LoadServerFromRegistry(key_, read));
    ExpectSameStoredFields(read, Sample());
    EXPECT_EQ(read.m_Name, "kept");

    // The registry reader applies the same ranges as the XML reader. The port text has 21 digits,
    // more than a number may have, so it reads as zero and makes the server unusable.
    CSettingsStore::WriteRegistryString(key_, "Pasv Mode", "3");
    CSettingsStore::WriteRegistryString(key_, "Time Zone Offset", "1500");
    CSettingsStore::WriteRegistryString(key_, "Server.Port", std::string(21, '1'));
    EXPECT_FALSE(CSettingsStore::LoadServerFromRegistry(key_, read));
    EXPECT_EQ(read.m_nPort, 0);
    EXPECT_EQ(read.m_nPasvMode, 0);
    EXPECT_EQ(read.m_nTimeZoneOffset, 0);

    HKEY empty = 0;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Morovanta\\Empty", &empty), ERROR_SUCCESS);
    // The object still holds the host and password from the previous load; reading an empty key
    // must clear them, unlike an XML read that finds no further element.
    EXPECT_FALSE(CSettingsStore::LoadServerFromRegistry(empty, read));
    EXPECT_EQ(read.m_Host, "");
    EXPECT_EQ(read.m_Pass, "");
    RegCloseKey(empty);
}

TEST_F(StoredServerTest, RegistryNumbersFromHostileTextsFallBackToZero)
{
    struct Case {
        std::string stored;
        std::int64_t expected;
    };
    // Text without a usable number gives zero, and so does a number too large for 64 bits, which
    // is not cut to the nearest limit. The smallest 64-bit value takes exactly 20 characters with
    // its sign, so it just fits the length limit.
    const Case cases[] = {
        {"123", 123},
        {"  -42abc", -42},
        {"", 0},
        {"abc", 0},
        {"-", 0},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"99999999999999999999", 0},  // 20 digits beyond 64 bits
        {"123456789012345678901", 0}, // longer than 20 characters
        {std::string(1001, '1'), 0},  // larger than the read buffer
    };
    for (const Case& c : cases) {
        CSettingsStore::WriteRegistryString(key_, "n", c.stored);
        EXPECT_EQ(CSettingsStore::ReadRegistryInt64(key_, "n"), c.expected) << c.stored;
    }
    EXPECT_EQ(CSettingsStore::ReadRegistryInt64(key_, "missing"), 0);

    // Text is read whatever the value's type, and ints keep the low 32 bits.
    const BYTE binary[] = {'7', '7', 0};
    // The size includes the closing zero byte, so the binary data is a complete C string.
    ASSERT_EQ(RegSetValueEx(key_, "b", REG_BINARY, binary, sizeof(binary)), ERROR_SUCCESS);
    EXPECT_EQ(CSettingsStore::ReadRegistryInt(key_, "b"), 77);
    // The stored number is 4294967297 - 1 + 21, or 4294967317; dropping the upper 32 bits leaves
    // 21.
    CSettingsStore::WriteRegistryInt64(key_, "wide", (std::int64_t{1} << 32) + 21);
    EXPECT_EQ(CSettingsStore::ReadRegistryInt(key_, "wide"), 21);
    // Overlong text reads as empty instead of being cut short, while 999 characters come back
    // whole.
    CSettingsStore::WriteRegistryString(key_, "s", std::string(1200, 's'));
    EXPECT_EQ(CSettingsStore::ReadRegistryString(key_, "s"), "");
    CSettingsStore::WriteRegistryString(key_, "s", std::string(999, 's'));
    EXPECT_EQ(CSettingsStore::ReadRegistryString(key_, "s"), std::string(999, 's'));
}

} // namespace
