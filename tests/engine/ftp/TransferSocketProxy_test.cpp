// A data connection through a proxy that never answers: the wait for its reply (the
// connect's, or either reply of a BIND) ends after the timeout length, before the data
// connection was ever made active.
#include "DataLinkHarness.h"

#include "core/OptionTable.h"
#include "core/SettingsStore.h"
#include "sockets/ProxyLayer.h"

using namespace datalink;
using namespace std::chrono_literals;

namespace {

class TransferSocketProxyTest : public DataLinkTest, public testing::WithParamInterface<bool> {
protected:
    void TearDown() override
    {
        CSettingsStore::SetValue(OPTION_PROXYTYPE, 0);
        DataLinkTest::TearDown();
    }
};

TEST_P(TransferSocketProxyTest, ASilentProxyTimesOut)
{
    const bool listen = GetParam();
    Peer proxy;
    const int proxyPort = proxy.Listen();
    ASSERT_NE(proxyPort, 0);
    proxy.Serve("", true); // reads the request and never answers
    CSettingsStore::SetValue(OPTION_PROXYTYPE, PROXY_SOCKS5);
    CSettingsStore::SetValue(OPTION_PROXYHOST, std::string("127.0.0.1"));
    CSettingsStore::SetValue(OPTION_PROXYPORT, proxyPort);
    journal_->timeoutSeconds = 1;
    RunOnThread([&](DataConnection& c) {
        CTransferSocket& data = c.NewData(OPMODE_LIST);
        data.m_bListening = listen;
        ASSERT_TRUE(data.Create(false));
        if (listen)
            ASSERT_TRUE(data.Listen(static_cast<int>(inet_addr("127.0.0.1"))));
        else
            ASSERT_TRUE(data.Connect("127.0.0.1", 21) || WSAGetLastError() == WSAEWOULDBLOCK);
    });
    ASSERT_TRUE(WaitForEnds(1, 5s));
    EXPECT_EQ(journal_->Ends()[0].mode, OPMODE_LIST | OPMODE_TRANSFER_TIMEOUT);
    EXPECT_TRUE(owner_.HasLogLine("Timeout detected!"));
    proxy.Join();
}

INSTANTIATE_TEST_SUITE_P(Waits, TransferSocketProxyTest, testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "Bind" : "Connect"); });

} // namespace
