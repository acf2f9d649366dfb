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

class TransferSocketProxy : public DataLinkTest {
protected:
    void UseSocksProxy(int type, int port)
    {
        CSettingsStore::SetValue(OPTION_PROXYTYPE, type);
        CSettingsStore::SetValue(OPTION_PROXYHOST, std::string("127.0.0.1"));
        CSettingsStore::SetValue(OPTION_PROXYPORT, port);
    }
    void TearDown() override
    {
        CSettingsStore::SetValue(OPTION_PROXYTYPE, 0);
        DataLinkTest::TearDown();
    }
};

class TransferSocketProxyTest : public TransferSocketProxy, public testing::WithParamInterface<bool> {};

TEST_P(TransferSocketProxyTest, ASilentProxyTimesOut)
{
    const bool listen = GetParam();
    Peer proxy;
    const int proxyPort = proxy.Listen();
    ASSERT_NE(proxyPort, 0);
    proxy.Serve("", true); // reads the request and never answers
    UseSocksProxy(PROXY_SOCKS5, proxyPort);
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

// The proxy accepted a connection from somebody other than the server: the data
// connection is not taken, and the transfer fails instead of reading a stranger's data.
TEST_F(TransferSocketProxy, ABindThatBringsSomebodyElseIsRefused)
{
    Peer proxy;
    const int proxyPort = proxy.Listen();
    ASSERT_NE(proxyPort, 0);
    // Both SOCKS4 replies at once: listening on port 5000, then a peer at 127.0.0.9.
    proxy.Serve(std::string("\x00\x5a\x13\x88\x7f\x00\x00\x01\x00\x5a\x30\x39\x7f\x00\x00\x09", 16) + "stranger");
    UseSocksProxy(PROXY_SOCKS4, proxyPort);
    RunOnThread([&](DataConnection& c) {
        CTransferSocket& data = c.NewData(OPMODE_LIST);
        data.m_bListening = true;
        data.SetExpectedPeer("127.0.0.1");
        ASSERT_TRUE(data.Create(false));
        ASSERT_TRUE(data.Listen(static_cast<int>(inet_addr("127.0.0.1"))));
        data.SetActive();
    });
    ASSERT_TRUE(WaitForEnds(1, 5s));
    EXPECT_EQ(journal_->Ends()[0].mode, OPMODE_LIST | OPMODE_TRANSFER_ERROR);
    EXPECT_TRUE(journal_->Ends()[0].names.empty());
    EXPECT_TRUE(owner_.HasLogLine("Refused a data connection from 127.0.0.9, which is not the server"));
    proxy.Join();
}

} // namespace
