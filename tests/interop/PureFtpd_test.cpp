// Pure-FTPd is up, lists in its own dialect and transfers, plain and with TLS.
#include "PureFtpdServer.h"

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

// options set up the server and curlOptions the client, and the two must fit each other. The
// certificate's path is not in the table because it is known only once a server object exists.
struct PureCase {
    const char* name;
    PureFtpdServer::Options options;
    std::vector<std::string> curlOptions;
};

void PrintTo(const PureCase& test, std::ostream* out) { *out << test.name; }

class PureFtpdSmoke : public testing::TestWithParam<PureCase> {};

TEST_P(PureFtpdSmoke, ListsDownloadsAndTakesUploads)
{
    PureFtpdServer server(GetParam().options);
    MOROVANTA_START_PEER(server);
    ASSERT_TRUE(server.PutFile("docs/readme.txt", "pure content\n"));
    // --globoff keeps curl from reading the brackets around an IPv6 address in the URL as a
    // pattern.
    std::vector<std::string> curl{"/usr/bin/curl",
                                  "--silent",
                                  "--show-error",
                                  "--max-time",
                                  "20",
                                  "--globoff",
                                  "--user",
                                  server.user() + ":" + server.password()};
    curl.insert(curl.end(), GetParam().curlOptions.begin(), GetParam().curlOptions.end());
    // curl checks the server's certificate against this file. Without it the system's authorities
    // would decide.
    if (GetParam().options.tls != Tls::None) {
        curl.insert(curl.end(), {"--cacert", server.certificate()});
    }
    // Each call works on a copy of the common arguments, so one command's options do not leak into
    // the next.
    const auto run = [&](std::vector<std::string> arguments) {
        std::vector<std::string> command = curl;
        command.insert(command.end(), arguments.begin(), arguments.end());
        return RunAndCapture(command);
    };
    const std::string base = server.Url("ftp");

    // The slash at the end makes curl list the folder; without it curl would try to fetch docs as
    // a file.
    const CommandResult listing = run({base + "docs/"});
    ASSERT_TRUE(listing.ok()) << listing.output;
    // Its own long listing: the served account's uid, not a name, and the file.
    EXPECT_NE(std::string::npos, listing.output.find(" readme.txt")) << listing.output;
    // The dash marks a regular file and must be the very first character, so no total line or
    // folder entry may come before it. Index 0 of an empty string is a null character, so empty
    // output fails here too.
    EXPECT_EQ('-', listing.output[0]) << listing.output;

    const CommandResult download = run({base + "docs/readme.txt"});
    ASSERT_TRUE(download.ok()) << download.output;
    EXPECT_EQ("pure content\n", download.output);

    const std::string source = server.folder() + "/upload-source";
    // 70000 bytes is more than 64 KiB, so the upload does not fit into one buffer of that size.
    ASSERT_TRUE(WriteWholeFile(source, std::string(70000, 'p')));
    const CommandResult put = run({"--upload-file", source, base + "docs/up.bin"});
    ASSERT_TRUE(put.ok()) << put.output;
    std::string stored;
    ASSERT_TRUE(server.ReadFile("docs/up.bin", stored));
    EXPECT_EQ(std::string(70000, 'p'), stored);
}

// The dash after --ftp-port tells curl to offer the address its control connection already uses,
// so the Active row needs no fixed address.
const PureCase kCases[] = {
    {"Plain", {}, {}},
    {"ExplicitTls", {.tls = Tls::Explicit}, {"--ssl-reqd"}},
    {"Ipv6", {.family = Loopback::V6}, {}},
    {"Active", {}, {"--ftp-port", "-"}},
};

INSTANTIATE_TEST_SUITE_P(Configurations, PureFtpdSmoke, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PureFtpdServerTest, HasNoImplicitTls)
{
    PureFtpdServer server({.tls = Tls::Implicit});
    // A refused start is the result wanted here, so Start is called directly and not through the
    // macro that the other tests use.
    EXPECT_FALSE(server.Start());
    EXPECT_EQ("pure-ftpd has no implicit TLS", server.Why());
}

} // namespace
