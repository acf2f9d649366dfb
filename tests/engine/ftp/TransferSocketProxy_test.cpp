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

// A proxy on the test thread that reads a request and answers with `answer`, then ends
// its side in order (a close with unread data would be a reset).
class AnsweringProxy : public CAsyncSocketEx {
public:
    explicit AnsweringProxy(std::string answer) : m_Answer(std::move(answer)) {}

    int Start()
    {
        std::string address;
        unsigned port = 0;
        if (!Create(0, SOCK_STREAM, FD_ACCEPT, "127.0.0.1", AF_INET) || !Listen() || !GetSockName(address, port))
            return 0;
        return static_cast<int>(port);
    }

private:
    class Peer : public CAsyncSocketEx {
    public:
        explicit Peer(const std::string& answer) : m_Answer(answer) {}

    protected:
        void OnReceive(int) override
        {
            char buffer[256];
            int received = 0;
            while ((received = Receive(buffer, sizeof buffer)) > 0)
                m_nReceived += received;
            if (m_nReceived > 0 && !m_bAnswered) {
                m_bAnswered = true;
                Send(m_Answer.data(), static_cast<int>(m_Answer.size()));
                ShutDown();
            }
        }

    private:
        const std::string& m_Answer;
        int m_nReceived = 0;
        bool m_bAnswered = false;
    };

    void OnAccept(int) override
    {
        auto peer = std::make_unique<Peer>(m_Answer);
        if (Accept(*peer) && peer->AsyncSelect(FD_READ | FD_WRITE | FD_CLOSE))
            m_pPeer = std::move(peer);
    }

    std::string m_Answer;
    std::unique_ptr<Peer> m_pPeer;
};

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
    ASSERT_TRUE(WaitForEnds(1));
    EXPECT_EQ(journal_->Ends()[0].mode, OPMODE_LIST | OPMODE_TRANSFER_TIMEOUT);
    EXPECT_TRUE(testsupport::PumpUntil([&] { return owner_.HasLogLine("Timeout detected!"); }));
    proxy.Join();
}

INSTANTIATE_TEST_SUITE_P(Waits, TransferSocketProxyTest, testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "Bind" : "Connect"); });

// The proxy accepted a connection from somebody other than the server: the data
// connection is not taken, and the transfer fails instead of reading a stranger's data.
TEST_F(TransferSocketProxy, ABindThatBringsSomebodyElseIsRefused)
{
    // Both SOCKS4 replies at once: listening on port 5000, then a peer at 127.0.0.9.
    AnsweringProxy proxy(std::string("\x00\x5a\x13\x88\x7f\x00\x00\x01\x00\x5a\x30\x39\x7f\x00\x00\x09", 16) +
                         "stranger");
    const int proxyPort = proxy.Start();
    ASSERT_NE(proxyPort, 0);
    UseSocksProxy(PROXY_SOCKS4, proxyPort);
    RunOnThread([&](DataConnection& c) {
        CTransferSocket& data = c.NewData(OPMODE_LIST);
        data.m_bListening = true;
        data.SetExpectedPeer("127.0.0.1");
        ASSERT_TRUE(data.Create(false));
        ASSERT_TRUE(data.Listen(static_cast<int>(inet_addr("127.0.0.1"))));
        data.SetActive();
    });
    ASSERT_TRUE(WaitForEnds(1));
    EXPECT_EQ(journal_->Ends()[0].mode, OPMODE_LIST | OPMODE_TRANSFER_ERROR);
    EXPECT_TRUE(journal_->Ends()[0].names.empty());
    EXPECT_TRUE(testsupport::PumpUntil([&] {
        return owner_.HasLogLine("Refused a data connection from 127.0.0.9, which is not the server");
    })) << testing::PrintToString(owner_.logLines);
}

} // namespace
