/*
 * Makes a socket layer reach its target through a SOCKS4, SOCKS4A, SOCKS5 or HTTP proxy and hides
 * the negotiation from the level above. Connect or Listen notes the target and connects to the
 * proxy instead; OnConnect then sends the first request, and OnReceive loops over ReadReply and
 * HandleReply until Succeed or Fail ends the operation and posts the outcome upward. m_nOperation
 * says whether a negotiation is under way and m_nStage which reply is awaited, while
 * m_nReplyLength tells ReadReply how many bytes m_Reply must hold. SetProxy must come first; after
 * Close, calls go straight to the layer below.
 */
#include "sockets/ProxyLayer.h"

#include "core/Base64Encoder.h"
#include "platform/SocketErrors.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <string_view>

using namespace platform;

namespace {

constexpr std::size_t kMaxNameLength = 255;      // one length byte in SOCKS5
constexpr std::size_t kMaxHttpReply = 64 * 1024; // status line and headers together
// Short enough not to reach the end of a reply, as "HTTP/1.1" alone fills it; none of the target's
// own data can be taken along.
constexpr std::size_t kFirstHttpRead = 8;

constexpr unsigned char kSocks4Version = 4;
constexpr unsigned char kSocks4Granted = 90;
constexpr unsigned char kSocks5Version = 5;
constexpr unsigned char kMethodNone = 0;
constexpr unsigned char kMethodLogin = 2;
constexpr unsigned char kLoginVersion = 1;
constexpr unsigned char kAddressIpv4 = 1;
constexpr unsigned char kAddressName = 3;
constexpr unsigned char kAddressIpv6 = 4;
// One address byte is included because it holds the length when the address is a name, so these
// five bytes settle the size of the whole reply.
constexpr std::size_t kSocks5Header = 5; // version, reply, reserved, type, first address byte
// Four fixed bytes, the address and a two-byte port: 4 + 4 + 2 here, and 4 + 16 + 2 for IPv6.
constexpr std::size_t kSocks5Ipv4Reply = 10;
constexpr std::size_t kSocks5Ipv6Reply = 22;

unsigned char Byte(const std::string& text, std::size_t index) { return static_cast<unsigned char>(text[index]); }

void AppendPort(std::string& out, unsigned port)
{
    // High byte first, as the protocols want it: 8080 is 0x1F90 and goes out as 0x1F, 0x90.
    out += static_cast<char>((port >> 8) & 0xff);
    out += static_cast<char>(port & 0xff);
}

void Wipe(std::string& secret)
{
    // clear() alone would leave the characters in the buffer, and a plain memset before it could
    // be optimised away; OPENSSL_cleanse is not.
    if (!secret.empty())
        OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}

bool AllZero(const unsigned char* bytes, std::size_t count)
{
    return std::all_of(bytes, bytes + count, [](unsigned char b) { return b == 0; });
}

} // namespace

const char* ProxyEventText(int code)
{
    switch (code) {
    case PROXYEVT_CONNECT_FAILED:
        return "Can't connect to proxy server";
    case PROXYEVT_REQUEST_FAILED:
        return "Proxy request failed, can't connect through proxy server";
    case PROXYEVT_AUTH_UNSUPPORTED:
        return "Required authtype reported by proxy server is unknown or not supported";
    case PROXYEVT_AUTH_FAILED:
        return "Authentication failed";
    case PROXYEVT_AUTH_REQUIRED:
        return "Proxy requires authentication";
    case PROXYEVT_HOST_UNRESOLVED:
        return "Can't resolve host of proxy server";
    // Codes without a fixed text, PROXYEVT_LISTENING among them, give null, so a caller has to
    // test the result.
    default:
        return nullptr;
    }
}

CProxyLayer::CProxyLayer() = default;

CProxyLayer::~CProxyLayer() { ForgetConfiguration(); }

// --- Configuration -------------------------------------------------------------------

void CProxyLayer::SetProxy(int type, const std::string& host, unsigned port)
{
    // Starting from a blank configuration keeps an earlier login from being used with a new proxy
    // that was set without one.
    ForgetConfiguration();
    m_nProxyType = type;
    m_ProxyHost = host;
    m_nProxyPort = port;
}

void CProxyLayer::SetProxy(int type, const std::string& host, unsigned port, const std::string& user,
                           const std::string& password)
{
    SetProxy(type, host, port);
    m_User = user;
    m_Password = password;
    m_bUseLogon = true;
}

void CProxyLayer::ForgetConfiguration()
{
    m_nProxyType = PROXY_NONE;
    m_ProxyHost.clear();
    m_nProxyPort = 0;
    Wipe(m_User);
    Wipe(m_Password);
    m_bUseLogon = false;
}

std::string CProxyLayer::GetTargetHost() const
{
    // The name wins, so an address the caller wrote as text comes back as it was written. With
    // neither name nor address the result is empty.
    if (!m_TargetName.empty() || m_Target.family == 0)
        return m_TargetName;
    return AddressText(m_Target);
}

int CProxyLayer::ToSocketAddress(const Address& address, sockaddr_storage& storage)
{
    // The address bytes are kept in network order and copied as they are, while the port is kept
    // in host order and converted. A family other than AF_INET6 is written as IPv4. The result is
    // the length of the structure filled in.
    storage = {};
    if (address.family == AF_INET6) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
        v6->sin6_family = AF_INET6;
        std::memcpy(v6->sin6_addr.s6_addr, address.bytes, 16);
        v6->sin6_port = htons(static_cast<WORD>(address.port));
        return sizeof *v6;
    }
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    v4->sin_family = AF_INET;
    std::memcpy(&v4->sin_addr.s_addr, address.bytes, 4);
    v4->sin_port = htons(static_cast<WORD>(address.port));
    return sizeof *v4;
}

std::string CProxyLayer::AddressText(const Address& address)
{
    sockaddr_storage storage;
    const int length = ToSocketAddress(address, storage);
    std::string text;
    unsigned port = 0;
    if (!CAsyncSocketEx::FormatAddress(reinterpret_cast<sockaddr*>(&storage), length, text, port))
        return std::string();
    return text;
}

void CProxyLayer::ClearBuffers()
{
    Wipe(m_Reply);
    m_nReplyLength = 0;
}

void CProxyLayer::ResetNegotiation()
{
    // The look-up's callback works on this object and would send a request, so it has to be
    // cancelled before the operation is declared over.
    m_TargetLookup.Cancel();
    m_nStage = 0;
    m_nOperation = kNoOperation;
}

// --- Starting ------------------------------------------------------------------------

bool CProxyLayer::Refuse(const std::string& why, int error)
{
    // The event comes first and the error last, because raising the event may itself change the
    // last error that the caller is going to read.
    RaiseLayerEvent(LAYEREVT_LAYER_SPECIFIC, PROXYEVT_REQUEST_FAILED, 0, CLayerEvent::CopyText(why));
    WSASetLastError(error);
    return false;
}

bool CProxyLayer::TakeTargetAddress(const sockaddr* address, int length)
{
    // Filled in a local copy, so a refused address leaves the previous target as it was.
    Address target;
    if (address->sa_family == AF_INET && length >= static_cast<int>(sizeof(sockaddr_in))) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        target.family = AF_INET;
        std::memcpy(target.bytes, &v4->sin_addr.s_addr, 4);
        target.port = ntohs(v4->sin_port);
    } else if (address->sa_family == AF_INET6 && length >= static_cast<int>(sizeof(sockaddr_in6))) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
        target.family = AF_INET6;
        std::memcpy(target.bytes, v6->sin6_addr.s6_addr, 16);
        target.port = ntohs(v6->sin6_port);
    } else {
        return Refuse("The target address is neither IPv4 nor IPv6", WSAEAFNOSUPPORT);
    }
    if (target.family == AF_INET6 && (m_nProxyType == PROXY_SOCKS4 || m_nProxyType == PROXY_SOCKS4A))
        return Refuse("A SOCKS4 proxy cannot reach the IPv6 address of the target", WSAEAFNOSUPPORT);
    m_Target = target;
    m_TargetName.clear();
    return true;
}

bool CProxyLayer::StartProxyConnection(int operation)
{
    // SOCKS5 sends each length in one byte, so 256 would go out as 0. Checking here, before the
    // proxy is contacted, lets Socks5Login cast without a test.
    if (m_nProxyType == PROXY_SOCKS5 && m_bUseLogon &&
        (m_User.size() > kMaxNameLength || m_Password.size() > kMaxNameLength))
        return Refuse("The proxy user name or password is longer than 255 bytes", WSAEINVAL);
    ClearBuffers();
    m_nStage = 0;
    // Set before the connect, so that its notification is taken as the proxy's answer in OnConnect
    // and not passed up as the target's.
    m_nOperation = operation;
    if (!ConnectLower(m_ProxyHost, m_nProxyPort) && WSAGetLastError() != WSAEWOULDBLOCK) {
        // Kept across the clean-up and the event, either of which may overwrite it. WSAEWOULDBLOCK
        // does not get here: it means that the connect is pending.
        const int error = WSAGetLastError();
        ResetNegotiation();
        RaiseLayerEvent(LAYEREVT_LAYER_SPECIFIC, PROXYEVT_CONNECT_FAILED);
        WSASetLastError(error);
        return false;
    }
    // Also while the connect to the proxy is pending: the negotiation follows.
    return true;
}

bool CProxyLayer::Connect(const std::string& host, unsigned port)
{
    if (m_nProxyType == PROXY_NONE)
        return ConnectLower(host, port);
    if (host.empty() || host.size() > kMaxNameLength)
        return Refuse("The host name is empty or longer than 255 bytes", WSAEINVAL);

    // An address written as text is an address: SOCKS sends it as one, and an IPv6 one
    // never passes for IPv4.
    sockaddr_storage literal{};
    int literalLength = 0;
    if (const DWORD v4 = inet_addr(host.c_str()); v4 != INADDR_NONE) {
        auto* address = reinterpret_cast<sockaddr_in*>(&literal);
        address->sin_family = AF_INET;
        address->sin_addr.s_addr = v4;
        literalLength = sizeof(sockaddr_in);
    } else {
        addrinfo hints{};
        hints.ai_family = AF_INET6;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICHOST;
        addrinfo* found = nullptr;
        // AI_NUMERICHOST keeps getaddrinfo from asking a name server, so this call does not block
        // on a look-up, and a real host name just fails and is handled as a name below.
        if (getaddrinfo(host.c_str(), "0", &hints, &found) == 0 && found != nullptr) {
            std::memcpy(&literal, found->ai_addr, std::min(sizeof literal, found->ai_addrlen));
            literalLength = static_cast<int>(found->ai_addrlen);
        }
        if (found != nullptr)
            freeaddrinfo(found);
    }

    if (literalLength != 0) {
        if (literal.ss_family == AF_INET)
            reinterpret_cast<sockaddr_in*>(&literal)->sin_port = htons(static_cast<WORD>(port));
        else
            reinterpret_cast<sockaddr_in6*>(&literal)->sin6_port = htons(static_cast<WORD>(port));
        if (!TakeTargetAddress(reinterpret_cast<sockaddr*>(&literal), literalLength))
            return false;
    } else {
        // A name: SOCKS4 carries no names, so it is resolved once the proxy has answered
        // the connect (off this thread); the others send it to the proxy.
        m_Target = Address{};
        // The family stays 0, which marks a target known by name; OnConnect and the request
        // builders decide by it. The port is stored now because a later look-up fills in the
        // family and the bytes alone.
        m_Target.port = port;
    }
    // Has to follow TakeTargetAddress, which clears the name.
    m_TargetName = host;
    return StartProxyConnection(kConnectOperation);
}

bool CProxyLayer::Connect(const sockaddr* address, int length)
{
    if (m_nProxyType == PROXY_NONE)
        return ConnectLower(address, length);
    if (!TakeTargetAddress(address, length))
        return false;
    return StartProxyConnection(kConnectOperation);
}

bool CProxyLayer::Listen(int backlog)
{
    if (m_nProxyType == PROXY_NONE)
        return ListenLower(backlog);
    if (m_nProxyType == PROXY_HTTP11)
        return Refuse("An HTTP proxy cannot listen for connections", WSAEOPNOTSUPP);
    // The designated initialiser leaves the address bytes at their defaults and sets just the
    // family, so an IPv6 expectation is dropped and not cut down to four bytes.
    if (m_ExpectedPeer.family == AF_INET6 && m_nProxyType != PROXY_SOCKS5)
        m_ExpectedPeer = Address{.family = AF_INET}; // SOCKS4 names IPv4 peers only: any
    // The target of a listen is the peer that is expected to connect, with port 0. Without an
    // expectation the four bytes of backlog, as they lie in memory, are taken as its IPv4 address;
    // a backlog of 0 gives 0.0.0.0.
    if (m_ExpectedPeer.family != 0) {
        m_Target = m_ExpectedPeer;
        m_Target.port = 0;
    } else {
        m_Target = Address{.family = AF_INET};
        const DWORD expected = static_cast<DWORD>(backlog);
        std::memcpy(m_Target.bytes, &expected, 4);
    }
    // An expectation serves one listen. It is used up even if the connect to the proxy then fails,
    // so ExpectPeer has to be called again before the next try.
    m_ExpectedPeer = Address{};
    m_TargetName.clear();
    return StartProxyConnection(kListenOperation);
}

void CProxyLayer::ExpectPeer(const sockaddr* address, int length)
{
    // Cleared first, so a null, too short or unsupported address withdraws an earlier expectation.
    m_ExpectedPeer = Address{};
    if (address == nullptr)
        return;
    if (address->sa_family == AF_INET && length >= static_cast<int>(sizeof(sockaddr_in))) {
        m_ExpectedPeer.family = AF_INET;
        std::memcpy(m_ExpectedPeer.bytes, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr, 4);
    } else if (address->sa_family == AF_INET6 && length >= static_cast<int>(sizeof(sockaddr_in6))) {
        m_ExpectedPeer.family = AF_INET6;
        std::memcpy(m_ExpectedPeer.bytes, reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr.s6_addr, 16);
    }
}

// --- Requests ------------------------------------------------------------------------

bool CProxyLayer::SendWhole(std::string& request)
{
    const int size = static_cast<int>(request.size());
    // The request must go out in one call, as no remainder is kept for a later OnSend. A partial
    // send or WSAEWOULDBLOCK therefore ends the negotiation with WSAECONNABORTED. The error is
    // read before the wipe can disturb it.
    const int sent = SendLower(request.data(), size, 0);
    const int error = WSAGetLastError();
    Wipe(request); // it may hold the login
    if (sent == size)
        return true;
    FailRequest(sent == SOCKET_ERROR && error != WSAEWOULDBLOCK ? error : WSAECONNABORTED);
    return false;
}

std::string CProxyLayer::Socks4Request() const
{
    std::string request;
    request += static_cast<char>(kSocks4Version);
    // Command 1 asks the proxy to connect, 2 to wait for a connection from the peer.
    request += static_cast<char>(m_nOperation == kListenOperation ? 2 : 1);
    AppendPort(request, m_Target.port);
    // Plain SOCKS4 gets here with an address, since OnConnect has names resolved first; the other
    // branch serves SOCKS4A, which leaves the resolving to the proxy.
    if (m_Target.family == AF_INET) {
        request.append(reinterpret_cast<const char*>(m_Target.bytes), 4);
        request += '\0'; // empty user id
    } else {
        // SOCKS4A: the address 0.0.0.1 says that the name follows the user id.
        request.append("\0\0\0\1", 4);
        request += '\0';
        request += m_TargetName;
        request += '\0';
    }
    return request;
}

std::string CProxyLayer::Socks5Request() const
{
    std::string request;
    request += static_cast<char>(kSocks5Version);
    request += static_cast<char>(m_nOperation == kListenOperation ? 2 : 1);
    request += '\0';
    if (m_Target.family == AF_INET) {
        request += static_cast<char>(kAddressIpv4);
        request.append(reinterpret_cast<const char*>(m_Target.bytes), 4);
    } else if (m_Target.family == AF_INET6) {
        request += static_cast<char>(kAddressIpv6);
        request.append(reinterpret_cast<const char*>(m_Target.bytes), 16);
    } else {
        request += static_cast<char>(kAddressName);
        request += static_cast<char>(m_TargetName.size()); // at most 255, checked at Connect
        request += m_TargetName;
    }
    AppendPort(request, m_Target.port);
    return request;
}

std::string CProxyLayer::Socks5Login() const
{
    // Each text follows its length byte: user "me" with password "abc" becomes 1, 2, "me", 3,
    // "abc".
    std::string login;
    login += static_cast<char>(kLoginVersion);
    login += static_cast<char>(m_User.size()); // each at most 255, checked at the start
    login += m_User;
    login += static_cast<char>(m_Password.size());
    login += m_Password;
    return login;
}

std::string CProxyLayer::HttpRequest() const
{
    std::string host = GetTargetHost();
    // The colons of an IPv6 address would run into the one before the port: "::1" with port 21
    // becomes "[::1]:21". A host already written with brackets keeps them.
    if (m_Target.family == AF_INET6 && host.front() != '[')
        host = "[" + host + "]";
    const std::string hostAndPort = host + ":" + std::to_string(m_Target.port);
    std::string request = "CONNECT " + hostAndPort + " HTTP/1.1\r\nHost: " + hostAndPort + "\r\n";
    if (m_bUseLogon) {
        // The login goes to the proxy only: never in an Authorization header, which the
        // proxy would pass on to the target.
        std::string credentials = m_User + ":" + m_Password;
        std::string encoded = CBase64Encoder().Encode(credentials);
        request += "Proxy-Authorization: Basic " + encoded + "\r\n";
        Wipe(credentials);
        Wipe(encoded);
    }
    request += "\r\n";
    return request;
}

bool CProxyLayer::SendFirstRequest()
{
    std::string request;
    switch (m_nProxyType) {
    case PROXY_SOCKS4:
    case PROXY_SOCKS4A:
        request = Socks4Request();
        m_nReplyLength = 8;
        break;
    case PROXY_SOCKS5:
        // The methods offered: none, or user and password before none.
        request = m_bUseLogon ? std::string("\5\2\2\0", 4) : std::string("\5\1\0", 3);
        m_nReplyLength = 2;
        break;
    case PROXY_HTTP11:
        request = HttpRequest();
        m_nReplyLength = kFirstHttpRead;
        break;
    default:
        FailRequest(WSAECONNABORTED, "Unknown proxy type");
        return false;
    }
    return SendWhole(request);
}

// --- Notifications -------------------------------------------------------------------

void CProxyLayer::OnConnect(int error)
{
    // No negotiation is under way, so this connect belongs to the level above.
    if (m_nOperation == kNoOperation) {
        CSocketLayer::OnConnect(error);
        return;
    }
    if (error != 0) {
        Fail(PROXYEVT_CONNECT_FAILED, error);
        return;
    }
    // A repeated connect notification must not send the request twice. While the look-up runs the
    // stage is still 0, hence the second test.
    if (m_nStage != 0 || m_TargetLookup.IsRunning())
        return;
    if (m_nProxyType == PROXY_SOCKS4 && m_nOperation == kConnectOperation && m_Target.family == 0) {
        ResolveSocks4Target();
        return;
    }
    ClearBuffers();
    // On failure SendWhole has already ended the operation and reset the stage, so the stage moves
    // on after success alone.
    if (SendFirstRequest())
        m_nStage = 1;
}

void CProxyLayer::ResolveSocks4Target()
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    // The stage stays 0 until the look-up is done, so OnReceive reads nothing in the meantime. The
    // callback then takes the step OnConnect left out and sends the first request.
    const bool started = m_TargetLookup.Start(m_TargetName, hints, [this](int error, addrinfo* list) {
        const bool found = error == 0 && list != nullptr && list->ai_addr->sa_family == AF_INET;
        if (found) {
            const auto* v4 = reinterpret_cast<const sockaddr_in*>(list->ai_addr);
            m_Target.family = AF_INET;
            std::memcpy(m_Target.bytes, &v4->sin_addr.s_addr, 4);
        }
        // The callback owns the list and frees it whether or not an address was found; the four
        // bytes needed have been copied by now.
        if (list != nullptr)
            freeaddrinfo(list);
        if (!found) {
            Fail(PROXYEVT_HOST_UNRESOLVED, WSAEINVAL);
            return;
        }
        ClearBuffers();
        if (SendFirstRequest())
            m_nStage = 1;
    });
    if (!started)
        Fail(PROXYEVT_HOST_UNRESOLVED, WSAGetLastError());
}

bool CProxyLayer::PassUpLater(long event, int error)
{
    // Right after the negotiation the level above may not have taken the connect posted
    // to it yet; a direct call would reach it while it is still connecting. Posted, the
    // event queues behind that connect.
    const int above = LayerAbove() != nullptr ? LayerAbove()->GetState() : Owner()->GetState();
    // In other states the level above has taken its connect, and the caller passes the event on
    // directly.
    if (above != SOCKSTATE_CONNECTING)
        return false;
    PostSocketEvent(event, error, true);
    return true;
}

void CProxyLayer::OnReceive(int error)
{
    if (m_nOperation == kNoOperation) {
        if (!PassUpLater(FD_READ, error))
            CSocketLayer::OnReceive(error);
        return;
    }
    if (error != 0) {
        FailRequest(error);
        return;
    }
    // Each pass reads one reply (or one piece of an HTTP reply) and handles it; the
    // next stage's reply may already be waiting.
    while (m_nOperation != kNoOperation && m_nStage != 0) {
        // False means that no more bytes are waiting or that the operation has failed. In the
        // first case the bytes gathered stay in m_Reply, and the next notification continues from
        // there.
        if (!ReadReply())
            return;
        HandleReply();
    }
}

void CProxyLayer::OnSend(int error)
{
    // During the negotiation the owner could not send anyway; it hears of the write
    // side with the connect.
    if (m_nOperation == kNoOperation && !PassUpLater(FD_WRITE, error))
        CSocketLayer::OnSend(error);
}

void CProxyLayer::OnClose(int error)
{
    if (m_nOperation == kNoOperation) {
        if (!PassUpLater(FD_CLOSE, error))
            CSocketLayer::OnClose(error);
        return;
    }
    // The proxy hung up before the negotiation ended.
    FailRequest(error != 0 ? error : WSAECONNABORTED);
}

bool CProxyLayer::ReadReply()
{
    while (m_Reply.size() < m_nReplyLength) {
        char buffer[512];
        // Asks for no more than the reply still lacks, since whatever follows it belongs to the
        // owner and must stay in the socket.
        const std::size_t wanted = std::min(sizeof buffer, m_nReplyLength - m_Reply.size());
        const int received = ReceiveLower(buffer, static_cast<int>(wanted), 0);
        if (received == SOCKET_ERROR) {
            const int error = WSAGetLastError();
            // WSAEWOULDBLOCK just means that the rest of the reply has not arrived, so the
            // negotiation goes on.
            if (error != WSAEWOULDBLOCK)
                FailRequest(error);
            return false;
        }
        if (received == 0) {
            // The reply was cut off.
            FailRequest(WSAECONNABORTED);
            return false;
        }
        m_Reply.append(buffer, static_cast<std::size_t>(received));
        if (m_nProxyType == PROXY_HTTP11)
            return true; // every piece is looked at
    }
    return true;
}

void CProxyLayer::HandleReply()
{
    // HTTP replies have no length known beforehand, so their handler sees incomplete text too. The
    // SOCKS handlers index into m_Reply and need the full length first.
    if (m_nProxyType == PROXY_HTTP11)
        HandleHttpReply();
    else if (m_Reply.size() >= m_nReplyLength && m_nProxyType == PROXY_SOCKS5)
        HandleSocks5Reply();
    else if (m_Reply.size() >= m_nReplyLength)
        HandleSocks4Reply();
}

void CProxyLayer::HandleSocks4Reply()
{
    // The eight bytes are a zero, the result code, a two-byte port and a four-byte address.
    if (Byte(m_Reply, 0) != 0 || Byte(m_Reply, 1) != kSocks4Granted) {
        FailRequest(WSAECONNABORTED);
        return;
    }
    Address reported;
    reported.family = AF_INET;
    std::memcpy(reported.bytes, m_Reply.data() + 4, 4);
    // High byte first: 0x1F, 0x90 gives 8080.
    reported.port = (Byte(m_Reply, 2) << 8) | Byte(m_Reply, 3);
    if (m_nOperation == kConnectOperation) {
        Succeed();
        return;
    }
    // A listen gets two replies. The first names the address where the proxy waits, which the
    // owner has to learn before the peer can connect, so the operation stays open for the second.
    if (m_nStage == 1) {
        m_nStage = 2;
        ReportListening(reported);
        ClearBuffers();
        m_nReplyLength = 8;
        return;
    }
    // The second reply of a listen: the peer has connected.
    if (!AllZero(reported.bytes, 4))
        m_Target = reported;
    Succeed();
}

bool CProxyLayer::SizeSocks5Reply()
{
    switch (Byte(m_Reply, 3)) {
    case kAddressIpv4:
        m_nReplyLength = kSocks5Ipv4Reply;
        break;
    case kAddressName:
        // Four fixed bytes, the length byte, the name and two port bytes: a name of 9 characters
        // makes a reply of 16. The five bytes read so far stay in m_Reply and count towards it.
        m_nReplyLength = 7 + Byte(m_Reply, 4);
        break;
    case kAddressIpv6:
        m_nReplyLength = kSocks5Ipv6Reply;
        break;
    default:
        return false;
    }
    return !Socks5ReplyEndsEarly();
}

// A proxy writes its reply at once and the target's bytes only follow it, so a reply
// whose bytes in hand end where the reply of another address type would end, short of
// what its own type needs, has the wrong type: reading on would take the target's first
// bytes as its address.
bool CProxyLayer::Socks5ReplyEndsEarly()
{
    char waiting[kSocks5Ipv6Reply];
    const std::size_t wanted = m_nReplyLength - m_Reply.size();
    // MSG_PEEK leaves the bytes in the socket, so ReadReply still finds them afterwards.
    const int peeked = ReceiveLower(waiting, static_cast<int>(std::min(wanted, sizeof waiting)), MSG_PEEK);
    if (peeked == SOCKET_ERROR)
        return false; // nothing more in hand yet: the reply comes in pieces
    const std::size_t inHand = m_Reply.size() + static_cast<std::size_t>(peeked);
    if (inHand >= m_nReplyLength)
        return false;
    // For example, a reply marked IPv6 needs 22 bytes. If 5 have been read and 5 more are waiting,
    // the 10 in hand are the length of an IPv4 reply, and it is rejected.
    const std::size_t nameReply = 7 + Byte(m_Reply, 4);
    return inHand == kSocks5Ipv4Reply || inHand == kSocks5Ipv6Reply || inHand == nameReply;
}

bool CProxyLayer::ReadSocks5Address(std::size_t offset, Address& address) const
{
    const unsigned char type = Byte(m_Reply, offset);
    std::size_t size = 0;
    if (type == kAddressIpv4) {
        address.family = AF_INET;
        size = 4;
    } else if (type == kAddressIpv6) {
        address.family = AF_INET6;
        size = 16;
    } else {
        return false;
    }
    // Type byte, address and port must all be there: at offset 3 that takes 10 bytes for IPv4 and
    // 22 for IPv6. A name has been turned down above, as it gives no address to store.
    if (m_Reply.size() < offset + 1 + size + 2)
        return false;
    std::memcpy(address.bytes, m_Reply.data() + offset + 1, size);
    address.port = (Byte(m_Reply, offset + 1 + size) << 8) | Byte(m_Reply, offset + 2 + size);
    return true;
}

void CProxyLayer::HandleSocks5Reply()
{
    switch (m_nStage) {
    case 1: {
        if (Byte(m_Reply, 0) != kSocks5Version) {
            FailRequest(WSAECONNABORTED);
            return;
        }
        const unsigned char method = Byte(m_Reply, 1);
        std::string next;
        // With no login wanted, the login stage is skipped and the request goes out at once; stage
        // 3 awaits its reply.
        if (method == kMethodNone) {
            next = Socks5Request();
            m_nStage = 3;
        } else if (method == kMethodLogin && m_bUseLogon) {
            next = Socks5Login();
            m_nStage = 2;
        } else {
            // A proxy that insists on a login where none is configured is reported apart from one
            // that picks a method this code does not speak, such as 255 for none acceptable.
            Fail(method == kMethodLogin ? PROXYEVT_AUTH_REQUIRED : PROXYEVT_AUTH_UNSUPPORTED, WSAECONNABORTED);
            return;
        }
        ClearBuffers();
        // Set after ClearBuffers, which resets the length to 0, and before sending, so that
        // OnReceive knows what to wait for.
        m_nReplyLength = m_nStage == 3 ? kSocks5Header : 2;
        SendWhole(next);
        return;
    }
    case 2: {
        // The second byte is the verdict on the login, and 0 accepts it. The request proper was
        // held back until now.
        if (Byte(m_Reply, 1) != 0) {
            Fail(PROXYEVT_AUTH_FAILED, WSAECONNABORTED);
            return;
        }
        std::string request = Socks5Request();
        m_nStage = 3;
        ClearBuffers();
        m_nReplyLength = kSocks5Header;
        SendWhole(request);
        return;
    }
    case 3:
    case 4:
        break;
    default:
        FailRequest(WSAECONNABORTED);
        return;
    }

    // This length marks the first of two passes over a reply. A complete one has at least 7 bytes,
    // so the two cannot be confused.
    if (m_nReplyLength == kSocks5Header) {
        // The header tells the reply's whole length.
        if (Byte(m_Reply, 0) != kSocks5Version || Byte(m_Reply, 1) != 0 || !SizeSocks5Reply())
            FailRequest(WSAECONNABORTED);
        return;
    }
    // The address in the reply to a connect is not looked at, so one that carries a name is
    // accepted as well.
    if (m_nOperation == kConnectOperation) {
        Succeed();
        return;
    }
    Address reported;
    if (!ReadSocks5Address(3, reported)) {
        // A listen needs an address the server can be told.
        FailRequest(WSAECONNABORTED);
        return;
    }
    if (m_nStage == 3) {
        // Stage 4 awaits the second reply, sent when the peer has connected. It is again read
        // header first, and its address then becomes the target that GetPeerName reports.
        m_nStage = 4;
        ReportListening(reported);
        ClearBuffers();
        m_nReplyLength = kSocks5Header;
        return;
    }
    m_Target = reported;
    Succeed();
}

void CProxyLayer::HandleHttpReply()
{
    static constexpr std::string_view kInvalid = "No valid HTTP reponse";
    const std::string_view text(m_Reply);
    const std::string_view prefix = "HTTP/";
    // Compares as much of the prefix as has arrived: "HT" passes and waits for more, while "SSH-"
    // fails at once.
    if (text.substr(0, prefix.size()) != prefix.substr(0, std::min(prefix.size(), text.size()))) {
        FailRequest(WSAECONNABORTED, std::string(kInvalid));
        return;
    }
    if (const std::size_t lineEnd = text.find("\r\n"); lineEnd != std::string_view::npos) {
        const std::size_t blank = text.find(' ');
        // Looks at the first digit of the status: "HTTP/1.1 200 OK" passes, and "HTTP/1.1 407 ..."
        // fails with that line as the text of the report. The blank lies before the line end, so
        // the index after it is valid.
        if (blank == std::string_view::npos || blank >= lineEnd || text[blank + 1] != '2') {
            FailRequest(WSAECONNABORTED, std::string(text.substr(0, lineEnd)));
            return;
        }
    }
    // The empty line ends the headers. Testing the end of the text is enough because the bytes
    // arrive singly by then.
    if (text.size() >= 4 && text.substr(text.size() - 4) == "\r\n\r\n") {
        Succeed();
        return;
    }
    // Bounds the memory and time spent on a proxy that sends headers without an end.
    if (text.size() >= kMaxHttpReply) {
        FailRequest(WSAECONNABORTED, std::string(kInvalid));
        return;
    }
    // One byte at a time from here, so that nothing after the reply is taken.
    m_nReplyLength = std::max(kFirstHttpRead, text.size() + 1);
}

void CProxyLayer::ReportListening(const Address& reported)
{
    Address where = reported;
    // The port is kept in either case; what gets replaced is the address alone, and if the proxy's
    // own cannot be had, the reported one stands.
    if (AllZero(where.bytes, where.family == AF_INET6 ? 16 : 4)) {
        // "Any address" is of no use to the server: the proxy's own address is.
        sockaddr_storage proxy{};
        int length = sizeof proxy;
        if (GetPeerNameLower(reinterpret_cast<sockaddr*>(&proxy), &length)) {
            if (proxy.ss_family == AF_INET) {
                where.family = AF_INET;
                std::memcpy(where.bytes, &reinterpret_cast<sockaddr_in*>(&proxy)->sin_addr.s_addr, 4);
            } else if (proxy.ss_family == AF_INET6) {
                where.family = AF_INET6;
                std::memcpy(where.bytes, reinterpret_cast<sockaddr_in6*>(&proxy)->sin6_addr.s6_addr, 16);
            }
        }
    }
    // The event carries a pointer, and events are delivered in batches, so the address is kept in
    // a member and not on the stack.
    ToSocketAddress(where, m_ListeningAddress);
    RaiseLayerEvent(LAYEREVT_LAYER_SPECIFIC, PROXYEVT_LISTENING, reinterpret_cast<std::intptr_t>(&m_ListeningAddress));
}

void CProxyLayer::Succeed()
{
    // Read before ResetNegotiation clears the operation.
    const bool listen = m_nOperation == kListenOperation;
    ClearBuffers();
    ResetNegotiation();
    // The outcome goes first, so the owner hears of the connection before its data. Read and write
    // notifications that came during the negotiation were kept from it, so both are posted anew;
    // without them an owner waiting for one could stall.
    PostSocketEvent(listen ? FD_ACCEPT : FD_CONNECT, 0, true);
    PostSocketEvent(FD_READ, 0, true);
    PostSocketEvent(FD_WRITE, 0, true);
}

void CProxyLayer::Fail(int code, int error, const std::string& text)
{
    const bool listen = m_nOperation == kListenOperation;
    ClearBuffers();
    ResetNegotiation();
    // Raised before the failed connect or accept is posted. A null text leaves the receiver with
    // the code alone, for which ProxyEventText has the wording.
    RaiseLayerEvent(LAYEREVT_LAYER_SPECIFIC, code, 0, text.empty() ? nullptr : CLayerEvent::CopyText(text));
    PostSocketEvent(listen ? FD_ACCEPT : FD_CONNECT, error, true);
}

// --- Calls -----------------------------------------------------------------------------

int CProxyLayer::Send(const void* buffer, int length, int flags)
{
    // Keeps the owner's bytes out of the negotiation. The error asks it to wait, and the FD_WRITE
    // posted by Succeed tells it when to try again.
    if (m_nOperation != kNoOperation) {
        WSASetLastError(WSAEWOULDBLOCK);
        return SOCKET_ERROR;
    }
    return SendLower(buffer, length, flags);
}

int CProxyLayer::Receive(void* buffer, int length, int flags)
{
    if (m_nOperation != kNoOperation) {
        WSASetLastError(WSAEWOULDBLOCK);
        return SOCKET_ERROR;
    }
    return ReceiveLower(buffer, length, flags);
}

bool CProxyLayer::GetPeerName(sockaddr* address, int* length)
{
    if (m_nProxyType == PROXY_NONE)
        return GetPeerNameLower(address, length);
    if (Owner() == nullptr) {
        WSASetLastError(WSAENOTSOCK);
        return false;
    }
    // The layer below would name the proxy, so the answer comes from m_Target. A target that the
    // proxy resolved by name has family 0 and no address to give, which is reported as not
    // connected.
    if (GetState() != SOCKSTATE_CONNECTED || m_Target.family == 0 || m_Target.port == 0) {
        WSASetLastError(WSAENOTCONN);
        return false;
    }
    sockaddr_storage target;
    const int size = ToSocketAddress(m_Target, target);
    // As with the system call, length holds the room on entry and the size used on return; too
    // small a buffer is left untouched.
    if (*length < size) {
        WSASetLastError(WSAEFAULT);
        return false;
    }
    std::memcpy(address, &target, static_cast<std::size_t>(size));
    *length = size;
    return true;
}

bool CProxyLayer::GetPeerName(std::string& address, unsigned& port)
{
    if (m_nProxyType == PROXY_NONE)
        return GetPeerNameLower(address, port);
    sockaddr_storage peer{};
    int length = sizeof peer;
    if (!GetPeerName(reinterpret_cast<sockaddr*>(&peer), &length))
        return false;
    return CAsyncSocketEx::FormatAddress(reinterpret_cast<sockaddr*>(&peer), length, address, port);
}

bool CProxyLayer::Accept(CAsyncSocketEx& target, sockaddr* address, int* length)
{
    if (m_nProxyType == PROXY_NONE)
        return AcceptLower(target, address, length);
    // The connection to the proxy carries the accepted one; `target` is left alone.
    if (address != nullptr && length != nullptr)
        GetPeerName(address, length);
    // The result does not depend on whether the peer's address could be given; a caller that needs
    // it has to check the address itself.
    return true;
}

void CProxyLayer::Close()
{
    // The proxy settings go as well, so a socket that is used again needs SetProxy before it
    // connects through a proxy. The look-up is cancelled before the lower layer closes.
    ForgetConfiguration();
    ClearBuffers();
    ResetNegotiation();
    m_Target = Address{};
    m_TargetName.clear();
    m_ExpectedPeer = Address{};
    CloseLower();
}
