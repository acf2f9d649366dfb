#include <gtest/gtest.h>

#include "core/GssServerList.h"

#include "SettingsFixture.h"
#include "core/OptionTable.h"
#include "core/SettingsStore.h"

namespace {

TEST(GssServerList, HostsMatchWholeEntriesAndDomainSuffixes)
{
    struct Case {
        const char* host;
        const char* list;
        bool match;
    };
    const Case cases[] = {
        {"ftp.example.org", "example.org;", true},
        {"example.org", "example.org;", true},
        {"badexample.org", "example.org;", false}, // a suffix must follow a dot
        {"ftp.example.org", "other.net;example.org;", true},
        {"ftp.example.org", "other.net;example.org", false}, // no ";" after it: no entry
        {"ftp.other.net", "other.net;example.org", true},
        {"FTP.Example.ORG", "example.org;", true}, // host case does not matter
        {"ftp.example.org", "EXAMPLE.org;", true}, // nor the entry's
        {"ftp.example.org", "", false},
        {"ftp.example.org", ";;", false}, // empty entries match nothing
        {"org", "example.org;", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsGssEnabledServer(c.host, c.list), c.match) << c.host << " in " << c.list;
}

} // namespace

namespace {

class GssServerHost : public testsupport::SettingsFixture {};

// The check every logon without a user name makes: Kerberos must be on and the host's
// official name on the list.
TEST_F(GssServerHost, NeedsKerberosOnAndTheHostsOfficialNameListed)
{
    CSettingsStore::SetValue(OPTION_GSSENABLEDSERVERS, std::string("localhost;"));
    CSettingsStore::SetValue(OPTION_USEGSS, 0);
    EXPECT_FALSE(IsGssServerHost("localhost"));
    CSettingsStore::SetValue(OPTION_USEGSS, 1);
    EXPECT_TRUE(IsGssServerHost("localhost"));
    EXPECT_TRUE(IsGssServerHost("LOCALHOST"));
    EXPECT_FALSE(IsGssServerHost("ftp.example.invalid"));
}

} // namespace
