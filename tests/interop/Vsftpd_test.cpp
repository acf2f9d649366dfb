// vsftpd is up and serves files in every configuration the engine tests use. (curl cannot do
// active mode under TLS, so TLS is shown with passive data connections here.)
#include "VsftpdServer.h"

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

struct VsftpdCase {
    const char* name;
    VsftpdServer::Options options;
    const char* scheme;
    std::vector<std::string> curlOptions;
};

void PrintTo(const VsftpdCase& test, std::ostream* out) { *out << test.name; }

class VsftpdSmoke : public testing::TestWithParam<VsftpdCase> {};

std::vector<std::string> Curl(const PeerServer& server, const VsftpdCase& test, std::vector<std::string> arguments)
{
    std::vector<std::string> command{"/usr/bin/curl",
                                     "--silent",
                                     "--show-error",
                                     "--max-time",
                                     "20",
                                     "--user",
                                     server.user() + ":" + server.password()};
    command.insert(command.end(), test.curlOptions.begin(), test.curlOptions.end());
    if (test.options.tls != Tls::None) {
        command.insert(command.end(), {"--cacert", static_cast<const VsftpdServer&>(server).certificate()});
    }
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

TEST_P(VsftpdSmoke, ListsDownloadsAndTakesUploads)
{
    const VsftpdCase& test = GetParam();
    VsftpdServer server(test.options);
    MOROVANTA_START_PEER(server);
    ASSERT_TRUE(server.PutFile("folder/hello.txt", "hello from vsftpd\n"));
    const std::string base =
        std::string(test.scheme) + "://" + server.hostForUrl() + ":" + std::to_string(server.port()) + "/";

    const CommandResult listing = RunAndCapture(Curl(server, test, {"--list-only", base + "folder/"}));
    ASSERT_TRUE(listing.ok()) << listing.output;
    EXPECT_NE(std::string::npos, listing.output.find("hello.txt")) << listing.output;

    const CommandResult download = RunAndCapture(Curl(server, test, {base + "folder/hello.txt"}));
    ASSERT_TRUE(download.ok()) << download.output;
    EXPECT_EQ("hello from vsftpd\n", download.output);

    const std::string upload = server.folder() + "/upload-source";
    ASSERT_TRUE(WriteWholeFile(upload, std::string(100000, 'u') + "end"));
    const CommandResult put = RunAndCapture(Curl(server, test, {"--upload-file", upload, base + "folder/up.bin"}));
    ASSERT_TRUE(put.ok()) << put.output;
    std::string stored;
    ASSERT_TRUE(server.ReadFile("folder/up.bin", stored));
    EXPECT_EQ(std::string(100000, 'u') + "end", stored);
}

const VsftpdCase kCases[] = {
    {"Plain", {}, "ftp", {}},
    {"Active", {.passive = false}, "ftp", {"--ftp-port", "-"}},
    {"ExplicitTls", {.tls = Tls::Explicit}, "ftp", {"--ssl-reqd"}},
    {"ImplicitTls", {.tls = Tls::Implicit}, "ftps", {}},
    {"Ipv6", {.family = Loopback::V6}, "ftp", {"--globoff"}},
    {"Ipv6Active", {.family = Loopback::V6, .passive = false}, "ftp", {"--globoff", "--ftp-port", "-"}},
    {"ImplicitTlsIpv6", {.tls = Tls::Implicit, .family = Loopback::V6}, "ftps", {"--globoff"}},
    {"Utf8Filesystem", {.utf8Filesystem = true}, "ftp", {}},
};

INSTANTIATE_TEST_SUITE_P(Configurations, VsftpdSmoke, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(VsftpdServerTest, RefusesPlainLoginWhenTlsIsRequiredAndAnnouncesUtf8)
{
    VsftpdServer tls({.tls = Tls::Explicit});
    MOROVANTA_START_PEER(tls);
    const CommandResult plain =
        RunAndCapture({"/usr/bin/curl", "-sS", "--user", tls.user() + ":" + tls.password(), tls.Url("ftp")});
    EXPECT_FALSE(plain.ok()) << plain.output;

    VsftpdServer utf8({.utf8Filesystem = true});
    MOROVANTA_START_PEER(utf8);
    const CommandResult feat =
        RunAndCapture({"/usr/bin/curl", "-sS", "-v", "--user", utf8.user() + ":" + utf8.password(), "-Q", "FEAT",
                       "--list-only", utf8.Url("ftp")});
    ASSERT_TRUE(feat.ok()) << feat.output;
    EXPECT_NE(std::string::npos, feat.output.find(" UTF8")) << feat.output;
}

TEST(VsftpdServerTest, DemandsTlsSessionReuseOnDataConnectionsByDefault)
{
    for (bool requireReuse : {true, false}) {
        VsftpdServer server({.tls = Tls::Explicit, .requireSslReuse = requireReuse});
        MOROVANTA_START_PEER(server);
        SCOPED_TRACE(requireReuse ? "reuse required" : "reuse not required");
        ASSERT_TRUE(server.PutFile("f.txt", "data\n"));
        // Without session reuse on the data connection.
        const CommandResult fresh = RunAndCapture(
            {"/usr/bin/curl", "-sS", "--max-time", "20", "--ssl-reqd", "--no-sessionid", "--cacert",
             server.certificate(), "--user", server.user() + ":" + server.password(), server.Url("ftp") + "f.txt"});
        EXPECT_EQ(!requireReuse, fresh.ok()) << fresh.output;
        if (requireReuse) {
            EXPECT_NE(std::string::npos, server.log().find("session reuse required")) << server.log();
        }
    }
}

TEST(VsftpdServerTest, StopsItsProcessesAndRestartsOnTheSamePort)
{
    VsftpdServer server;
    MOROVANTA_START_PEER(server);
    const int port = server.port();
    EXPECT_TRUE(Accepts(server.host(), port));
    server.Stop();
    EXPECT_FALSE(Accepts(server.host(), port));
    ASSERT_TRUE(server.Start()) << server.Why();
    EXPECT_EQ(port, server.port());
    std::cout << "vsftpd started in " << server.startMilliseconds() << " ms\n";
}

} // namespace
