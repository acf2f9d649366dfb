// Feeds arbitrary proxy replies to the proxy layer: a SOCKS4, SOCKS4A, SOCKS5 or HTTP
// CONNECT negotiation, with or without a login, a connect or (SOCKS) a listen, against a
// loopback peer that answers the layer's first request with the input and closes. Beyond
// memory safety it checks that every negotiation ends, whatever the proxy sent, and that
// the password never reaches the owner in an event text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "MessagePump.h"
#include "ProxyPeer.h"
#include "platform/SocketErrors.h"
#include "sockets/AsyncSocketEx.h"
#include "sockets/ProxyLayer.h"

using fuzzsupport::Check;

namespace {

const std::string kPassword = "pass-\x01-word";
// Whether the proxy's own reply holds the password: then its texts may show it back.
bool g_ReplyHoldsPassword = false;

// The owner: notes how the negotiation ended and what came after it.
class ProxyOwner : public CAsyncSocketEx {
public:
    bool ended = false;
    std::string received;

protected:
    void OnConnect(int) override { ended = true; }
    void OnAccept(int) override { ended = true; }
    void OnClose(int) override { ended = true; }
    void OnReceive(int) override
    {
        char buffer[4096];
        for (int got; (got = Receive(buffer, sizeof buffer)) > 0;)
            received.append(buffer, static_cast<std::size_t>(got));
    }
    int OnLayerEvent(std::list<CLayerEvent>& events) override
    {
        for (const CLayerEvent& event : events) {
            if (event.text && !g_ReplyHoldsPassword)
                Check(std::string(event.text.get()).find(kPassword) == std::string::npos);
        }
        return CAsyncSocketEx::OnLayerEvent(events);
    }
};

constexpr int kTypes[] = {PROXY_SOCKS4, PROXY_SOCKS4A, PROXY_SOCKS5, PROXY_HTTP11};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::ConfigFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const int type = kTypes[data[0] & 3];
    const bool login = (data[0] & 4) != 0;
    const bool listen = (data[0] & 8) != 0 && type != PROXY_HTTP11;
    const bool byName = (data[0] & 16) != 0 && type != PROXY_SOCKS4;
    const std::string reply(reinterpret_cast<const char*>(data) + 1, size - 1);
    g_ReplyHoldsPassword = reply.find(kPassword) != std::string::npos;

    unsigned port = 0;
    const int listener = fuzzsupport::ProxyPeerListener(port);
    int peer = -1;
    bool answered = false;
    {
        CProxyLayer layer;
        ProxyOwner owner;
        Check(owner.Create(0, platform::SOCK_STREAM, kAllNetworkEvents, "", platform::AF_INET));
        if (login)
            layer.SetProxy(type, "127.0.0.1", port, "user", kPassword);
        else
            layer.SetProxy(type, "127.0.0.1", port);
        Check(owner.AddLayer(&layer));
        bool started = false;
        if (listen)
            started = owner.Listen();
        else
            started = owner.Connect(byName ? "ftp.example" : "127.0.0.9", 2121);
        started = started || platform::WSAGetLastError() == platform::WSAEWOULDBLOCK;
        if (started) {
            const bool ended = testsupport::PumpUntil(
                [&] {
                    if (peer < 0)
                        peer = fuzzsupport::ProxyPeerAccept(listener);
                    // The reply, then the end: a layer that wants more sees the close.
                    if (peer >= 0 && !answered)
                        answered = fuzzsupport::ProxyPeerAnswer(peer, reply);
                    return owner.ended || (answered && !layer.IsNegotiating());
                },
                std::chrono::seconds(60));
            Check(ended);
        }
        owner.Close();
    }
    if (peer >= 0)
        fuzzsupport::ProxyPeerClose(peer);
    return 0;
}
