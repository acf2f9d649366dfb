// The FTP proxy is up, logs a client in to a real server by the user@host scheme, and
// relays to nothing but 127.0.0.1.
#include "ProftpdProxyServer.h"
#include "PyftpdlibServer.h"

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

TEST(ProftpdProxyServerTest, CarriesADownloadByUserAtHostToTheLoopbackAddressOnly)
{
    PyftpdlibServer target;
    MOROVANTA_START_PEER(target);
    ASSERT_TRUE(target.PutFile("c.txt", "by way of the proxy\n"));
    ProftpdProxyServer proxy;
    MOROVANTA_START_PEER(proxy);
    // curl takes the user from the URL, "@" and ":" escaped.
    const auto download = [&](const std::string& targetHost) {
        const std::string user = target.user() + "%40" + targetHost + "%3A" + std::to_string(target.port());
        return RunAndCapture({"/usr/bin/curl", "-sS", "--max-time", "20",
                              "ftp://" + user + ":" + target.password() + "@" + proxy.host() + ":" +
                                  std::to_string(proxy.port()) + "/c.txt"});
    };
    const CommandResult result = download(target.host());
    ASSERT_TRUE(result.ok()) << result.output;
    EXPECT_EQ("by way of the proxy\n", result.output);

    // Another loopback address (so nothing leaves the machine) is not 127.0.0.1: refused.
    const CommandResult refused = download("127.0.0.2");
    EXPECT_EQ(67, refused.status) << refused.output;
    EXPECT_NE(std::string::npos, proxy.log().find("did not match ProxyForwardTo")) << proxy.log();
}

} // namespace
