// The SOCKS and HTTP proxies are up and carry a whole FTP session (control and passive data
// connections) to a real FTP server, with and without proxy logins.
#include "DanteServer.h"
#include "PyftpdlibServer.h"
#include "TinyproxyServer.h"

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

// passes holds the expected outcome, and a row expected to fail is judged only by curl's failing,
// so such a row should differ from a passing one in a single respect. Otherwise the failure could
// have another cause.
struct ProxyCase {
    const char* name;
    bool http;  // tinyproxy, else danted
    bool login; // the proxy demands a login
    Loopback proxyFamily;
    // curl's proxy options; PROXY is replaced by host:port, LOGIN by user:password
    std::vector<std::string> curlOptions;
    bool passes;
};

// gtest finds this overload through the argument's type and prints the row's name in its messages.
// Without it a failure would show the struct as raw bytes.
void PrintTo(const ProxyCase& test, std::ostream* out) { *out << test.name; }

class ProxySmoke : public testing::TestWithParam<ProxyCase> {};

TEST_P(ProxySmoke, CarriesAnFtpDownload)
{
    const ProxyCase& test = GetParam();
    PyftpdlibServer target;
    MOROVANTA_START_PEER(target);
    ASSERT_TRUE(target.PutFile("through.txt", "came through the proxy\n"));
    // Both proxies are built, but just the one chosen below is started.
    DanteServer socks({.family = test.proxyFamily, .requireLogin = test.login});
    TinyproxyServer http({.family = test.proxyFamily, .requireLogin = test.login});
    // The casts give both arms of the conditional the same type. References to two sibling classes
    // have no common type of their own.
    PeerServer& proxy = test.http ? static_cast<PeerServer&>(http) : static_cast<PeerServer&>(socks);
    MOROVANTA_START_PEER(proxy);

    // --user is the login for the FTP server. The proxy's login is separate and comes from the row
    // through --proxy-user.
    std::vector<std::string> command{"/usr/bin/curl",
                                     "--silent",
                                     "--show-error",
                                     "--max-time",
                                     "20",
                                     "--user",
                                     target.user() + ":" + target.password()};
    // The option is a copy because the placeholders are replaced in it, while the table is const.
    for (std::string option : test.curlOptions) {
        // The first pair is spelled out so that the list's element type can be deduced; the second
        // then follows from it.
        for (const auto& [from, to] :
             {std::pair<std::string, std::string>{"PROXY", proxy.hostForUrl() + ":" + std::to_string(proxy.port())},
              {"LOGIN", proxy.user() + ":" + proxy.password()}}) {
            if (const size_t at = option.find(from); at != std::string::npos) {
                option.replace(at, from.size(), to);
            }
        }
        command.push_back(option);
    }
    command.push_back(target.Url("ftp") + "through.txt");
    const CommandResult result = RunAndCapture(command);
    if (test.passes) {
        EXPECT_TRUE(result.ok()) << result.output;
        EXPECT_EQ("came through the proxy\n", result.output);
    } else {
        EXPECT_FALSE(result.ok()) << result.output;
    }
}

// SOCKS4 has no password field, so it cannot meet a login demand. The HTTP rows need
// --proxytunnel, because curl would otherwise send the proxy an ordinary request for the ftp URL
// and not a CONNECT.
const ProxyCase kCases[] = {
    {"Socks4", false, false, Loopback::V4, {"--socks4", "PROXY"}, true},
    {"Socks5", false, false, Loopback::V4, {"--socks5", "PROXY"}, true},
    {"Socks5OnIpv6", false, false, Loopback::V6, {"--socks5", "PROXY"}, true},
    {"Socks5Login", false, true, Loopback::V4, {"--socks5", "PROXY", "--proxy-user", "LOGIN"}, true},
    {"Socks5WrongLogin", false, true, Loopback::V4, {"--socks5", "PROXY", "--proxy-user", "LOGIN-wrong"}, false},
    {"Socks5WithoutLogin", false, true, Loopback::V4, {"--socks5", "PROXY"}, false},
    {"Socks4WhereLoginIsRequired", false, true, Loopback::V4, {"--socks4", "PROXY"}, false},
    {"HttpConnect", true, false, Loopback::V4, {"--proxy", "http://PROXY", "--proxytunnel"}, true},
    {"HttpConnectOnIpv6", true, false, Loopback::V6, {"--proxy", "http://PROXY", "--proxytunnel"}, true},
    {"HttpConnectBasicAuth",
     true,
     true,
     Loopback::V4,
     {"--proxy", "http://PROXY", "--proxytunnel", "--proxy-user", "LOGIN", "--proxy-basic"},
     true},
    {"HttpConnectWrongPassword",
     true,
     true,
     Loopback::V4,
     {"--proxy", "http://PROXY", "--proxytunnel", "--proxy-user", "LOGIN-wrong", "--proxy-basic"},
     false},
    {"HttpConnectWithoutLogin", true, true, Loopback::V4, {"--proxy", "http://PROXY", "--proxytunnel"}, false},
};

// The row's name becomes part of the test's name, so it must be unique in the table and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Kinds, ProxySmoke, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

TEST(TinyproxyServerTest, RefusesTunnelsBeyondItsLoopbackAddresses)
{
    TinyproxyServer proxy;
    MOROVANTA_START_PEER(proxy);
    // 127.0.0.2 is loopback too (nothing leaves the machine) but not on the proxy's list.
    const CommandResult result = RunAndCapture({"/usr/bin/curl", "-sS", "--max-time", "20", "--proxy",
                                                "http://" + proxy.host() + ":" + std::to_string(proxy.port()),
                                                "--proxytunnel", "ftp://127.0.0.2:21/"});
    // 56 is curl's exit status for a failure to receive, which it also gives when a proxy refuses
    // CONNECT. The 403 shows that the proxy itself said no, and not that nothing listened on port
    // 21.
    EXPECT_EQ(56, result.status) << result.output;
    EXPECT_NE(std::string::npos, result.output.find("403")) << result.output;
}

} // namespace
