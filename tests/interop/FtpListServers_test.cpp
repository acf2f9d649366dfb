// Folder listings from vsftpd, proftpd and pure-ftpd through the whole engine: passive and
// active data connections over IPv4 and IPv6, an empty folder, names with spaces and UTF-8,
// hidden files, 10,000 entries, and MODE Z where the server offers it (proftpd).

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "engine/EngineCommand.h"
#include "FtpEngineSession.h"
#include "engine/listing/ListingCache.h"
#include "Peers.h"
#include "core/DirectoryListing.h"
#include "core/LogLine.h"
#include "core/OptionTable.h"
#include "core/SettingsStore.h"

using namespace testsupport;

namespace {

// Joins the session's log for failure messages. GoogleTest evaluates the streamed text only when a
// check fails, so passing tests do not pay for it.
std::string LogText(const FtpEngineSession& session)
{
    std::string text;
    for (const std::string& line : session.LogLines())
        text += line + "\n";
    return text;
}

// Names the server program under test; MakeServer turns it into an object, and the tests use it
// where the servers are expected to differ.
enum class Kind { Vsftpd, Proftpd, PureFtpd };

struct ServerCase {
    Kind kind;
    bool passive;
    Loopback family;
};

const char* KindName(Kind kind)
{
    switch (kind) {
    case Kind::Vsftpd:
        return "vsftpd";
    case Kind::Proftpd:
        return "proftpd";
    case Kind::PureFtpd:
        return "pureftpd";
    }
    return "?";
}

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it has to stay
// in the namespace of ServerCase.
void PrintTo(const ServerCase& test, std::ostream* out)
{
    *out << KindName(test.kind) << (test.passive ? " passive" : " active")
         << (test.family == Loopback::V4 ? " IPv4" : " IPv6");
}

void PrintTo(Kind kind, std::ostream* out) { *out << KindName(kind); }

// Test names may hold only letters, digits and underscores and must differ within a suite. Server,
// mode and family together are unique, as in "vsftpd_passive_ipv4".
std::string CaseName(const testing::TestParamInfo<ServerCase>& info)
{
    return std::string(KindName(info.param.kind)) + (info.param.passive ? "_passive" : "_active") +
           (info.param.family == Loopback::V4 ? "_ipv4" : "_ipv6");
}

// Only builds the server; the caller owns it and starts it with MOROVANTA_START_PEER. The Options
// types are unrelated, which is why the family is set in each branch.
std::unique_ptr<PeerServer> MakeServer(Kind kind, Loopback family)
{
    switch (kind) {
    case Kind::Vsftpd: {
        VsftpdServer::Options options;
        options.family = family;
        return std::make_unique<VsftpdServer>(options);
    }
    case Kind::Proftpd: {
        ProftpdServer::Options options;
        options.family = family;
        return std::make_unique<ProftpdServer>(options);
    }
    case Kind::PureFtpd: {
        PureFtpdServer::Options options;
        options.family = family;
        return std::make_unique<PureFtpdServer>(options);
    }
    }
    return nullptr;
}

// The two blanks in a row catch a parser that splits the line at blanks and joins the name again
// with single ones.
const std::string kSpaces = "a file with  two spaces.txt";
// The literal is split after \xb6 because "d" and "e" are hex digits and would otherwise be read
// as part of the escape.
const std::string kUtf8 = "\xc3\xbcnic\xc3\xb6"
                          "de \xe2\x82\xac \xe6\x97\xa5\xe6\x9c\xac.txt";

// Logs on to the test servers through the engine and lists their folders.
template <class Param>
class ListingTestOn : public testing::TestWithParam<Param> {
protected:
    // The settings are static and outlive a test, so the values these tests rely on are set before
    // each one. ListFolder reads its result from the directory cache, the IPv6 cases need IPv6
    // enabled, and the proftpd cases look for MODE Z in the log.
    void SetUp() override
    {
        CSettingsStore::SetValue(OPTION_LOGONTYPE, 0);
        CSettingsStore::SetValue(OPTION_PROXYTYPE, 0);
        CSettingsStore::SetValue(OPTION_USEDIRECTORYCACHE, 1);
        CSettingsStore::SetValue(OPTION_USEMODEZ, 1);
        CSettingsStore::SetValue(OPTION_ENABLEIPV6, 1);
    }

    static CServerInfo Record(const PeerServer& server, bool passive)
    {
        CServerInfo record = FtpServerRecord(server.host(), server.port(), server.user(), server.password());
        record.m_nPasvMode = passive ? PASVMODE_PASSIVE : PASVMODE_ACTIVE;
        return record;
    }

    // Lists the folder through the engine and gives the names of the listing it delivered.
    std::vector<std::string> ListFolder(FtpEngineSession& session, const std::string& folder, int flags = 0)
    {
        // The reply carries only success or failure. The names are fetched afterwards from the
        // cache, under the server record the engine itself reports as current. The cache object
        // below is new, yet finds the engine's listing, so the contents are shared between
        // instances.
        const int bits = session.Run([&](CMorovantaApi& api) { return api.ListPath(CRemotePath(folder), flags); },
                                     ENGINECMD_LIST, std::chrono::seconds(60));
        // A function that returns a value cannot use the ASSERT macros, so a failed listing is
        // recorded here and the lookup still runs.
        EXPECT_EQ(bits, REPLY_OK) << "listing " << folder << "\n" << LogText(session);
        CServerInfo server;
        session.Api().GetCurrentServer(server);
        CListingCache cache;
        CDirectoryListing listing;
        // A marker instead of an empty vector, because an empty vector is the right result for the
        // empty folder.
        if (!cache.Lookup(CRemotePath(folder), server, listing, true))
            return {"<not cached>"};
        std::vector<std::string> names;
        for (int i = 0; i < listing.m_nCount; ++i)
            names.push_back(listing.m_pEntries[i].m_Name);
        // Servers may send entries in different orders. Sorting makes the results comparable and
        // is required by the binary_search in the large-folder test.
        std::sort(names.begin(), names.end());
        return names;
    }

    CListingCache cacheHandle_;
};

using FtpListServers = ListingTestOn<ServerCase>;
using FtpListLargeFolder = ListingTestOn<Kind>;

TEST_P(FtpListServers, ListsFoldersWithOddNamesEmptyFoldersAndHiddenFiles)
{
    const ServerCase& test = GetParam();
    std::unique_ptr<PeerServer> server = MakeServer(test.kind, test.family);
    MOROVANTA_START_PEER(*server);
    ASSERT_TRUE(server->PutFile("list/" + kSpaces, "spaces"));
    ASSERT_TRUE(server->PutFile("list/" + kUtf8, "utf-8"));
    ASSERT_TRUE(server->PutFile("list/.hidden", "hidden"));
    ASSERT_TRUE(server->MakeFolder("list/sub folder"));
    ASSERT_TRUE(server->MakeFolder("empty"));

    FtpEngineSession session;
    ASSERT_EQ(session.Connect(Record(*server, test.passive)), REPLY_OK) << LogText(session);

    // Sorted by byte value like the result: "a file" comes first, then "sub folder", then the
    // UTF-8 name, whose first byte 0xc3 is above any ASCII letter.
    std::vector<std::string> expected{kSpaces, "sub folder", kUtf8};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ListFolder(session, "/list/"), expected);
    EXPECT_EQ(ListFolder(session, "/empty/"), std::vector<std::string>{});

    ASSERT_EQ(session.Api().SetEngineOption(API_OPTION_SHOW_HIDDEN, 1), REPLY_OK);
    expected.push_back(".hidden");
    std::sort(expected.begin(), expected.end());
    // The same folder was listed a moment ago without the hidden file. LIST_REFRESH makes the
    // engine ask the server again, where the cached listing would lack ".hidden".
    EXPECT_EQ(ListFolder(session, "/list/", LIST_REFRESH), expected) << "LIST -a shows hidden files";

    if (test.kind == Kind::Proftpd) {
        EXPECT_TRUE(session.HasLogLine("MODE Z", LOGTYPE_COMMAND)) << "proftpd offers MODE Z";
    }
    // PASV and PORT carry only IPv4 addresses, so over IPv6 the extended commands are expected.
    // The 2 in "EPRT |2|" is the protocol number for IPv6.
    EXPECT_TRUE(session.HasLogLine(test.passive ? (test.family == Loopback::V4 ? "PASV" : "EPSV")
                                                : (test.family == Loopback::V4 ? "PORT " : "EPRT |2|"),
                                   LOGTYPE_COMMAND));
    session.Disconnect();
}

// Runs once per server, over IPv4 in passive mode. The count shows that nothing was dropped or
// doubled in number, and the lookup of 9999 that the highest-numbered name arrived intact.
TEST_P(FtpListLargeFolder, ListsTenThousandEntries)
{
    std::unique_ptr<PeerServer> server = MakeServer(GetParam(), Loopback::V4);
    MOROVANTA_START_PEER(*server);
    ASSERT_TRUE(server->MakeFolder("big"));
    for (int i = 0; i < 10000; ++i)
        ASSERT_TRUE(server->PutFile("big/entry number " + std::to_string(i), ""));

    FtpEngineSession session;
    ASSERT_EQ(session.Connect(Record(*server, true)), REPLY_OK);
    const std::vector<std::string> names = ListFolder(session, "/big/");
    EXPECT_EQ(names.size(), 10000u);
    EXPECT_TRUE(std::binary_search(names.begin(), names.end(), "entry number 9999"));
    session.Disconnect();
}

// Combines three servers, two modes and two families into 12 cases. A new server kind has to be
// added here and to the list for the large folder below.
std::vector<ServerCase> AllCases()
{
    std::vector<ServerCase> cases;
    for (Kind kind : {Kind::Vsftpd, Kind::Proftpd, Kind::PureFtpd})
        for (bool passive : {true, false})
            for (Loopback family : {Loopback::V4, Loopback::V6})
                cases.push_back({kind, passive, family});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Servers, FtpListServers, testing::ValuesIn(AllCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(Servers, FtpListLargeFolder, testing::Values(Kind::Vsftpd, Kind::Proftpd, Kind::PureFtpd),
                         [](const testing::TestParamInfo<Kind>& info) { return std::string(KindName(info.param)); });

} // namespace
