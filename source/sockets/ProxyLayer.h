#pragma once

#include "platform/AddressLookup.h"
#include "sockets/SocketLayer.h"

#include <cstdint>
#include <string>

// Proxy types (the values of OPTION_PROXYTYPE).
inline constexpr int PROXY_NONE = 0;    // the layer passes everything through
inline constexpr int PROXY_SOCKS4 = 1;  // the target is resolved here, IPv4 only
inline constexpr int PROXY_SOCKS4A = 2; // a target name goes to the proxy
inline constexpr int PROXY_SOCKS5 = 3;
inline constexpr int PROXY_HTTP11 = 4; // CONNECT

// Layer event codes of the proxy layer (the code of a LAYEREVT_LAYER_SPECIFIC event).
inline constexpr int PROXYEVT_CONNECT_FAILED = 1;   // the connection to the proxy failed
inline constexpr int PROXYEVT_REQUEST_FAILED = 2;   // refused or garbled; text: why, where known
inline constexpr int PROXYEVT_AUTH_UNSUPPORTED = 4; // SOCKS5 chose a method we do not speak
inline constexpr int PROXYEVT_AUTH_FAILED = 5;      // SOCKS5 refused the user and password
inline constexpr int PROXYEVT_AUTH_REQUIRED = 6;    // SOCKS5 wants a login and none is set
inline constexpr int PROXYEVT_HOST_UNRESOLVED = 7;  // a SOCKS4 target name did not resolve
inline constexpr int PROXYEVT_LISTENING = 8;        // value: const platform::sockaddr* where the proxy listens

// The message-log text of a proxy event code; nullptr for codes that are no failure.
const char* ProxyEventText(int code);

// Reaches the target through a SOCKS4, SOCKS4A, SOCKS5 or HTTP/1.1 CONNECT proxy, or
// asks a SOCKS proxy to listen for one incoming connection (SOCKS BIND).
//
// NEGOTIATION. Connect and Listen connect to the proxy instead; once that connection
// stands the layer sends its request and reads the replies (stage by stage, from as
// many pieces as they come in). Meanwhile the layer is connected but the layers above
// and the owner are still connecting, and their Send and Receive would block. Success
// posts FD_CONNECT (a listen: FD_ACCEPT), FD_READ and FD_WRITE upward; from then on the
// layer is transparent. Every failure raises exactly one PROXYEVT_ event and posts one
// failed FD_CONNECT or FD_ACCEPT upward.
//
// REPLIES are read only as far as they go: a SOCKS5 reply's length follows its address
// type, and an HTTP reply is read up to its empty line, so whatever the target sends
// after it stays in the connection for the owner. A reply that is cut off or malformed
// fails the negotiation.
//
// THE PEER. Once the target's address is known (a connect by address, a SOCKS4 look-up,
// or the peer a SOCKS BIND reports), GetPeerName reports the target, not the proxy.
//
// SECRETS. The password goes only into the SOCKS5 login and the HTTP
// Proxy-Authorization header; the layer never logs it, and wipes its copies on Close.
//
// Close forgets the proxy: the owner configures the layer again for the next connection.
class CProxyLayer : public CSocketLayer {
public:
    CProxyLayer();
    ~CProxyLayer() override;

    // Replaces the configuration: no login.
    void SetProxy(int type, const std::string& host, unsigned port);
    // Replaces the configuration, with a login.
    void SetProxy(int type, const std::string& host, unsigned port, const std::string& user,
                  const std::string& password);
    int GetProxyType() const { return m_nProxyType; }
    const std::string& GetProxyHost() const { return m_ProxyHost; }
    unsigned GetProxyPort() const { return m_nProxyPort; }
    // The login user; empty without a login.
    const std::string& GetProxyUser() const { return m_User; }

    // The target as it was given: the host text of a connect by name, else the address
    // text; empty before a connect.
    std::string GetTargetHost() const;
    // The peer the next Listen tells the proxy to expect, IPv4 or IPv6 (SOCKS5 only),
    // in place of the IPv4 address Listen takes; none: the argument of Listen.
    void ExpectPeer(const platform::sockaddr* address, int length);

    // True while a negotiation runs.
    bool IsNegotiating() const { return m_nOperation != kNoOperation; }

protected:
    void OnClose(int error) override;
    void OnConnect(int error) override;
    void OnReceive(int error) override;
    void OnSend(int error) override;

    bool Accept(CAsyncSocketEx& target, platform::sockaddr* address, int* length) override;
    void Close() override;
    bool Connect(const platform::sockaddr* address, int length) override;
    bool Connect(const std::string& host, unsigned port) override;
    bool GetPeerName(std::string& address, unsigned& port) override;
    bool GetPeerName(platform::sockaddr* address, int* length) override;
    // Through a proxy the argument is the IPv4 address (network order) of the peer
    // expected to connect, 0 for any; not a backlog.
    bool Listen(int backlog) override;
    int Receive(void* buffer, int length, int flags) override;
    int Send(const void* buffer, int length, int flags) override;

private:
    static constexpr int kNoOperation = 0;
    static constexpr int kConnectOperation = 1;
    static constexpr int kListenOperation = 2;

    // A target or reported address: family 0 (none), AF_INET or AF_INET6.
    struct Address {
        int family = 0;
        unsigned char bytes[16] = {};
        unsigned port = 0; // host order
    };

    // Sets the target from a socket address; false (with an event) for one the proxy
    // type cannot reach.
    bool TakeTargetAddress(const platform::sockaddr* address, int length);
    // Raises PROXYEVT_REQUEST_FAILED with `why` before anything is sent; false.
    bool Refuse(const std::string& why, int error);
    bool StartProxyConnection(int operation);

    void ClearBuffers();
    void ResetNegotiation();
    void ForgetConfiguration();

    // The requests; each must leave in one send.
    bool SendWhole(std::string& request); // wipes it afterwards
    bool SendFirstRequest();
    std::string Socks4Request() const;
    std::string Socks5Request() const;
    std::string Socks5Login() const;
    std::string HttpRequest() const;

    // Reads towards m_nReplyLength; false while more is needed (or after a failure).
    bool ReadReply();
    void HandleReply();
    void HandleSocks4Reply();
    void HandleSocks5Reply();
    void HandleHttpReply();
    // Reads a SOCKS5 address at `offset` of the reply; false when it is not one.
    bool ReadSocks5Address(std::size_t offset, Address& address) const;
    // Sets m_nReplyLength from the address type of a SOCKS5 reply whose first 5 bytes
    // are in; false for an unknown type or for bytes that end before that type's reply.
    bool SizeSocks5Reply();
    // Whether the bytes in hand end the SOCKS5 reply before its address type says.
    bool Socks5ReplyEndsEarly();
    void ReportListening(const Address& reported);
    // Fills `storage` with the address and its port; gives the length used.
    static int ToSocketAddress(const Address& address, platform::sockaddr_storage& storage);
    static std::string AddressText(const Address& address);

    // Posts the event upward instead of calling up while the level above is still
    // connecting; false when a direct call is right.
    bool PassUpLater(long event, int error);
    void Succeed();
    void Fail(int code, int error, const std::string& text = std::string());
    // Looks the SOCKS4 target's name up, then sends the request.
    void ResolveSocks4Target();
    void FailRequest(int error, const std::string& text = std::string()) { Fail(PROXYEVT_REQUEST_FAILED, error, text); }

    int m_nProxyType = PROXY_NONE;
    std::string m_ProxyHost;
    unsigned m_nProxyPort = 0;
    std::string m_User;
    std::string m_Password;
    bool m_bUseLogon = false;

    int m_nOperation = kNoOperation;
    int m_nStage = 0;
    Address m_Target;
    std::string m_TargetName;               // empty: the target was given as an address
    platform::AddressLookup m_TargetLookup; // a SOCKS4 target's name, resolved off the thread
    Address m_ExpectedPeer;                 // for the next Listen; family 0: none

    std::string m_Reply; // the reply being read
    std::size_t m_nReplyLength = 0;

    platform::sockaddr_storage m_ListeningAddress{}; // what PROXYEVT_LISTENING refers to
};
