#include "sockets/SslLayer.h"

#include "platform/SocketErrors.h"
#include "platform/UserInterfaceHooks.h"
#include "sockets/CertificateReader.h"
#include "sockets/SslContext.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

using namespace platform;

namespace {

// Each direction of the BIO pair. Large enough for a batch of full 16 KiB records, so
// one network read or send moves many records and the owner's large blocks go in whole.
constexpr int kPairBufferSize = 256 * 1024;
constexpr int kAbsorbRead = 16384;             // one read while taking in what is left
constexpr std::size_t kMaxRecordPlain = 16384; // the plain bytes of one full record
constexpr std::size_t kRecordOverhead = 128;   // room kept per record for its header, padding and tag
constexpr std::size_t kFullRecordRoom = kMaxRecordPlain + kRecordOverhead;
constexpr int kMaxChainDepth = 10;

int Fail(int error)
{
    WSASetLastError(error);
    return SOCKET_ERROR;
}

bool WantsRetry(int sslError) { return sslError == SSL_ERROR_WANT_READ || sslError == SSL_ERROR_WANT_WRITE; }

void CantFindLayer() { ShowMessageBox("Can't lookup SSL session!", MB_ICONWARNING); }

// The file of trusted certificates is optional, and every connection (each data
// connection too) makes a context of its own: a problem with one file is told once per
// run, not at every connect.
bool FirstProblemWith(const std::string& caFile)
{
    static std::mutex lock;
    static std::set<std::string> told;
    std::lock_guard guard(lock);
    return told.insert(caFile).second;
}

} // namespace

CSslLayer::CSslLayer() : m_pSessions(std::make_shared<CSslSessionSlot>()) {}

CSslLayer::~CSslLayer()
{
    UnloadTlsLibraries();
    ResetSession();
}

bool CSslLayer::SetCaFile(const std::string& path)
{
    m_CaFile = path;
    return true;
}

void CSslLayer::SetHostName(const std::string& host)
{
    m_HostName = host;
    m_bHostNameGiven = true;
}

void CSslLayer::SetControlConnection(const CSslLayer& control)
{
    m_pSessions = control.m_pSessions;
    m_CaFile = control.m_CaFile;
    if (!m_bHostNameGiven && !control.m_HostName.empty()) {
        SetHostName(control.m_HostName);
    }
}

bool CSslLayer::IsResumed() const { return m_pConnection && SSL_session_reused(m_pConnection.get()) == 1; }

// --- Library and session set-up ----------------------------------------------------

int CSslLayer::LoadTlsLibraries()
{
    if (m_bLibrariesHeld) {
        return 0;
    }
    // The library is linked in; what remains of loading is its one-time start-up.
    if (!CSslContext::InitLibrary()) {
        return TLSFAIL_LIBRARY_INIT;
    }
    m_bLibrariesHeld = true;
    return 0;
}

void CSslLayer::UnloadTlsLibraries()
{
    if (!m_bLibrariesHeld) {
        return;
    }
    ResetSession();
    m_bLibrariesHeld = false;
}

int CSslLayer::StartSession(bool client, SSL_CTX* sharedContext)
{
    if (m_bActive) {
        return 0;
    }
    if (const int failure = LoadTlsLibraries()) {
        return failure;
    }
    if (sharedContext != nullptr) {
        if (m_pContext != nullptr || !CSslContext::Share(sharedContext)) {
            ResetSession();
            return TLSFAIL_LIBRARY_INIT;
        }
        m_pContext = sharedContext;
    } else if (m_pContext == nullptr) {
        std::string caProblem;
        m_pContext = client ? CSslContext::CreateClient(m_CaFile, VerifyCallback, NewSessionCallback, caProblem)
                            : CSslContext::CreateServer();
        if (m_pContext == nullptr) {
            LogLibraryErrors();
            ResetSession();
            return TLSFAIL_LIBRARY_INIT;
        }
        if (!caProblem.empty() && FirstProblemWith(m_CaFile)) {
            RaiseText(TLSEVT_WARNING_TEXT, caProblem);
        }
    }
    if (!SetUpConnection(client)) {
        LogLibraryErrors();
        ResetSession();
        return TLSFAIL_LIBRARY_INIT;
    }
    m_bActive = true;
    const int state = GetState();
    if (state == SOCKSTATE_CONNECTED || state == SOCKSTATE_ATTACHED) {
        // On a connected socket the handshake starts at once; the owner learns to retry.
        Advance();
        PostSocketEvent(FD_READ, 0, false);
        PostSocketEvent(FD_WRITE, 0, false);
        PostSocketEvent(FD_READ, 0, true);
        PostSocketEvent(FD_WRITE, 0, true);
    }
    return 0;
}

bool CSslLayer::SetUpConnection(bool client)
{
    m_pConnection.reset(SSL_new(m_pContext));
    if (!m_pConnection) {
        return false;
    }
    SSL* connection = m_pConnection.get();
    SSL_set_ex_data(connection, CSslContext::LayerIndex(), this);
    SSL_set_info_callback(connection, InfoCallback);
    // A block the engine could not take is offered again from the layer's own copy.
    SSL_set_mode(connection, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    BIO* engineEnd = nullptr;
    BIO* networkEnd = nullptr;
    if (BIO_new_bio_pair(&engineEnd, kPairBufferSize, &networkEnd, kPairBufferSize) != 1) {
        return false;
    }
    m_pNetworkBio.reset(networkEnd);
    m_pEngineBio = engineEnd;
    SSL_set_bio(connection, engineEnd, engineEnd);
    if (!client) {
        SSL_set_accept_state(connection);
        return true;
    }
    SSL_set_connect_state(connection);
    ApplyHostName();
    if (SslSessionPtr session = m_pSessions->Take()) {
        SSL_set_session(connection, session.get()); // takes a reference of its own
    }
    return true;
}

void CSslLayer::ApplyHostName()
{
    if (!m_pConnection || m_HostName.empty()) {
        return;
    }
    SSL* connection = m_pConnection.get();
    X509_VERIFY_PARAM* parameters = SSL_get0_param(connection);
    // An address is checked against the certificate's address entries; a name is also
    // sent as the server name, so a server with several certificates picks the right one.
    if (X509_VERIFY_PARAM_set1_ip_asc(parameters, m_HostName.c_str()) == 1) {
        return;
    }
    X509_VERIFY_PARAM_set_hostflags(parameters, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    SSL_set_tlsext_host_name(connection, m_HostName.c_str());
    SSL_set1_host(connection, m_HostName.c_str());
}

void CSslLayer::ResetSession()
{
    m_PendingPlain.clear();
    m_bPlainPending = false;
    m_bFailureReported = false;
    m_bWaitingForAnswer = false;
    m_bEstablished = false;
    m_bHandshakeDone = false;
    m_bHeardSinceHandshake = false;
    m_nTlsError = 0;
    m_nFirstVerifyError = 0;
    m_nFirstVerifyDepth = 0;
    ++m_nTicket;
    m_bActive = false;
    m_pConnection.reset(); // frees the engine's end of the pair with it
    m_pEngineBio = nullptr;
    m_pNetworkBio.reset();
    m_NetworkInbox.clear();
    m_bEndFed = false;
    m_bPeerClosed = false;
    m_bClosePosted = false;
    m_bCloseNotifySent = false;
    m_bShutDownWantsWrite = false;
    m_bNetworkReadWish = m_bNetworkWriteWish = m_bOwnerReadWish = m_bOwnerWriteWish = true;
    CSslContext::Release(m_pContext);
    m_pContext = nullptr;
}

// --- OpenSSL callbacks -------------------------------------------------------------

CSslLayer* CSslLayer::LayerOf(const SSL* connection)
{
    if (connection == nullptr) {
        return nullptr;
    }
    return static_cast<CSslLayer*>(SSL_get_ex_data(connection, CSslContext::LayerIndex()));
}

void CSslLayer::InfoCallback(const SSL* connection, int where, int ret)
{
    CSslLayer* layer = LayerOf(connection);
    if (layer == nullptr) {
        CantFindLayer();
        return;
    }
    layer->OnInfo(where, ret);
}

void CSslLayer::OnInfo(int where, int ret)
{
    if (!m_bActive) {
        return;
    }
    SSL* connection = m_pConnection.get();
    const std::string side = (where & SSL_ST_CONNECT)  ? "SSL_connect"
                             : (where & SSL_ST_ACCEPT) ? "SSL_accept"
                                                       : "undefined";
    if (where & SSL_CB_LOOP) {
        RaiseText(TLSEVT_INFO_TEXT, side + ": " + SSL_state_string_long(connection));
    } else if (where & SSL_CB_ALERT) {
        const char* description = SSL_alert_desc_string_long(ret);
        if (std::strcmp(description, "close notify") != 0) {
            RaiseText(TLSEVT_WARNING_TEXT, std::string("SSL3 alert ") + ((where & SSL_CB_READ) ? "read" : "write") +
                                               ": " + SSL_alert_type_string_long(ret) + ": " + description);
        }
    } else if (where & SSL_CB_EXIT) {
        bool failed = false;
        if (ret == 0) {
            RaiseText(TLSEVT_WARNING_TEXT, side + ": failed in " + SSL_state_string_long(connection));
            failed = true;
        } else if (ret < 0 && !WantsRetry(SSL_get_error(connection, ret))) {
            RaiseText(TLSEVT_WARNING_TEXT, side + ": error in " + SSL_state_string_long(connection));
            failed = true;
        }
        if (failed) {
            ReportFailure(m_bEstablished ? TLSFAIL_UNKNOWN : TLSFAIL_HANDSHAKE);
        }
    }
}

int CSslLayer::VerifyCallback(int preverified, X509_STORE_CTX* store)
{
    const auto* connection =
        static_cast<const SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    CSslLayer* layer = LayerOf(connection);
    if (layer == nullptr) {
        CantFindLayer();
        return 1;
    }
    const int depth = X509_STORE_CTX_get_error_depth(store);
    int error = X509_STORE_CTX_get_error(store);
    if (depth > kMaxChainDepth) {
        X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_CHAIN_TOO_LONG);
        error = X509_V_ERR_CERT_CHAIN_TOO_LONG;
    } else if (preverified) {
        return 1;
    }
    if (layer->m_nFirstVerifyError == 0) {
        layer->m_nFirstVerifyError = error;
        layer->m_nFirstVerifyDepth = depth;
    }
    // The handshake goes on; the owner decides once it has ended.
    return 1;
}

int CSslLayer::NewSessionCallback(SSL* connection, SSL_SESSION* session)
{
    CSslLayer* layer = LayerOf(connection);
    if (layer == nullptr) {
        return 0;
    }
    // The slot keeps a copy: the library marks the connection's own session as not
    // resumable when the connection is freed without a close-notify (a cancelled
    // transfer), which must not spoil the session for the next data connection.
    if (SSL_SESSION* copy = SSL_SESSION_dup(session))
        layer->m_pSessions->Store(copy);
    return 0; // the connection keeps its own reference
}

// --- The engine --------------------------------------------------------------------

void CSslLayer::Advance()
{
    if (!m_bActive || m_nTlsError != 0 || m_bWaitingForAnswer) {
        return;
    }
    FeedPair();
    if (!m_bHandshakeDone) {
        ERR_clear_error();
        const int result = SSL_do_handshake(m_pConnection.get());
        if (result == 1) {
            HandshakeDone();
        } else if (!WantsRetry(SSL_get_error(m_pConnection.get(), result))) {
            LogLibraryErrors();
            ReportFailure(TLSFAIL_HANDSHAKE);
            FailStream(WSAECONNABORTED, WSAECONNABORTED);
            return;
        }
    }
    if (m_bEstablished && !ReadRecords()) {
        return;
    }
    PumpEvents();
}

void CSslLayer::HandshakeDone()
{
    m_bHandshakeDone = true;
    const long result = SSL_get_verify_result(m_pConnection.get());
    if (result != X509_V_OK) {
        m_bWaitingForAnswer = true;
        RaiseLayerEvent(LAYEREVT_LAYER_SPECIFIC, TLSEVT_VERIFY_CERT, result);
        return;
    }
    Establish();
}

void CSslLayer::Establish()
{
    m_bEstablished = true;
    LogSessionInfo();
    RaiseLayerEvent(LAYEREVT_LAYER_SPECIFIC, TLSEVT_INFO, TLSINFO_ESTABLISHED);
    if (m_nShutDown == 1 && !m_bCloseNotifySent) {
        // The owner shut down during the handshake (an empty upload): the close-notify
        // goes now, and TLSINFO_SHUTDOWN_DONE follows once it has left.
        AbsorbNetwork();
        SendCloseNotify();
    }
}

bool CSslLayer::ReadRecords()
{
    if (!m_bEstablished || m_bWaitingForAnswer || m_nTlsError != 0 || m_bPeerClosed) {
        return m_nTlsError == 0;
    }
    FeedPair();
    // A peek makes the engine decrypt what the pair holds (and handle session tickets
    // and alerts) without taking the data from the owner. After our shutdown the owner
    // reads no more, so what still comes is thrown away.
    char probe = 0;
    std::size_t got = 0;
    for (;;) {
        if (PlainWaiting() && m_nShutDown == 0) {
            return true;
        }
        DiscardPlain();
        ERR_clear_error();
        if (SSL_peek_ex(m_pConnection.get(), &probe, 1, &got) != 1) {
            break;
        }
        if (m_nShutDown == 0) {
            return true;
        }
    }
    const int error = SSL_get_error(m_pConnection.get(), 0);
    if (WantsRetry(error)) {
        return true;
    }
    if (error == SSL_ERROR_ZERO_RETURN) {
        PeerSentCloseNotify();
        return false;
    }
    if (m_nShutDown != 0 && m_bEndFed) {
        // The peer closed after our close-notify without sending its own: the owner had
        // finished, so nothing it waits for can have been cut off.
        ERR_clear_error();
        m_bPeerClosed = true;
        PostCloseUpward(0);
        return false;
    }
    // A broken record, or the end of the stream without the peer's close-notify: the
    // data may have been cut off, so it is an error and not the end of the data.
    LogLibraryErrors();
    ReportFailure(TLSFAIL_UNKNOWN);
    FailStream(WSAECONNABORTED, WSAECONNABORTED);
    return false;
}

void CSslLayer::PeerSentCloseNotify()
{
    m_bPeerClosed = true;
    if (m_nShutDown == 0) {
        ShutDown(SD_SEND);
    }
    if (m_nTlsError == 0 && IsShutDownComplete()) {
        PostCloseUpward(0);
    }
    // Otherwise the close goes upward once our close-notify has left (OnSend).
}

bool CSslLayer::PlainWaiting() const { return m_pConnection && SSL_pending(m_pConnection.get()) > 0; }

bool CSslLayer::ReadNetwork()
{
    FeedPair();
    if (!m_NetworkInbox.empty()) {
        m_bNetworkReadWish = true;
        return true;
    }
    // The bytes are read straight into the pair's free space.
    BIO* network = m_pNetworkBio.get();
    char* space = nullptr;
    const int room = static_cast<int>(BIO_nwrite0(network, &space));
    if (room <= 0) {
        m_bNetworkReadWish = true;
        return true;
    }
    const int received = ReceiveLower(space, room, 0);
    if (received == SOCKET_ERROR) {
        const int error = WSAGetLastError();
        if (error == WSAEWOULDBLOCK || error == WSAENOTCONN) {
            return true;
        }
        FailStream(error, error);
        return false;
    }
    m_bHeardSinceHandshake = m_bHeardSinceHandshake || m_bHandshakeDone;
    if (received == 0) {
        m_bCloseSeen = true;
        FeedPair();
        return true;
    }
    BIO_nwrite(network, &space, received);
    return true;
}

void CSslLayer::FeedPair()
{
    if (!m_pNetworkBio) {
        return;
    }
    BIO* network = m_pNetworkBio.get();
    while (!m_NetworkInbox.empty()) {
        const std::size_t room = BIO_ctrl_get_write_guarantee(network);
        if (room == 0) {
            break;
        }
        const int written =
            BIO_write(network, m_NetworkInbox.data(), static_cast<int>(std::min(room, m_NetworkInbox.size())));
        if (written <= 0) {
            break;
        }
        m_NetworkInbox.erase(0, static_cast<std::size_t>(written));
    }
    if (m_bCloseSeen && m_NetworkInbox.empty() && !m_bEndFed) {
        // The engine reads the end of the stream once it has taken every byte before it.
        BIO_shutdown_wr(network);
        m_bEndFed = true;
    }
}

bool CSslLayer::FlushNetwork()
{
    // Sent straight from the pair; what the network does not take stays there, in
    // order, for the next write notification.
    BIO* network = m_pNetworkBio.get();
    for (;;) {
        char* data = nullptr;
        const int waiting = static_cast<int>(BIO_nread0(network, &data));
        if (waiting <= 0) {
            break;
        }
        const int sent = SendLower(data, waiting, 0);
        if (sent == SOCKET_ERROR) {
            const int error = WSAGetLastError();
            if (error == WSAEWOULDBLOCK || error == WSAENOTCONN) {
                return true; // the next write notification goes on
            }
            FailStream(error, error);
            return false;
        }
        // A short send is followed by another: only a refused one brings the next
        // write notification.
        BIO_nread(network, &data, sent);
    }
    m_bNetworkWriteWish = true;
    return true;
}

bool CSslLayer::RetryPendingBlock()
{
    if (!m_bPlainPending) {
        return true;
    }
    std::size_t written = 0;
    ERR_clear_error();
    if (SSL_write_ex(m_pConnection.get(), m_PendingPlain.data(), m_PendingPlain.size(), &written) == 1) {
        m_PendingPlain.clear();
        m_bPlainPending = false;
        m_bOwnerWriteWish = true;
        if (m_nShutDown == 1 && !m_bCloseNotifySent) {
            // The owner shut down while this block waited: the close-notify follows it.
            SendCloseNotify();
        }
        return true;
    }
    if (WantsRetry(SSL_get_error(m_pConnection.get(), 0))) {
        return true;
    }
    LogLibraryErrors();
    m_PendingPlain.clear();
    m_bPlainPending = false;
    FailStream(WSAECONNABORTED, WSAECONNABORTED);
    return false;
}

void CSslLayer::PumpEvents()
{
    if (!m_bActive || m_nTlsError != 0 || !m_pConnection) {
        return;
    }
    BIO* network = m_pNetworkBio.get();
    if (BIO_ctrl_pending(network) > 0 && m_bNetworkWriteWish) {
        if (PostSocketEvent(FD_WRITE, 0, false)) {
            m_bNetworkWriteWish = false;
        }
    } else if (m_bEstablished && !m_bWaitingForAnswer && !m_bPlainPending && m_nShutDown == 0 &&
               BIO_ctrl_get_write_guarantee(m_pEngineBio) >= kFullRecordRoom && m_bOwnerWriteWish) {
        if (PostSocketEvent(FD_WRITE, 0, true)) {
            m_bOwnerWriteWish = false;
        }
    }
    if (m_bEstablished && PlainWaiting()) {
        if (m_bOwnerReadWish && !m_bWaitingForAnswer && PostSocketEvent(FD_READ, 0, true)) {
            m_bOwnerReadWish = false;
        }
    } else if (!m_bCloseSeen && !m_bWaitingForAnswer && BIO_ctrl_get_write_guarantee(network) > 0 &&
               m_bNetworkReadWish) {
        if (PostSocketEvent(FD_READ, 0, false)) {
            m_bNetworkReadWish = false;
        }
    }
}

// --- Notifications from below --------------------------------------------------------

void CSslLayer::OnReceive(int error)
{
    if (!m_bActive) {
        CSocketLayer::OnReceive(error);
        return;
    }
    if (m_nTlsError != 0) {
        return;
    }
    if (error != 0) {
        FailStream(error, error);
        return;
    }
    if (m_bWaitingForAnswer) {
        m_bNetworkReadWish = true;
        return;
    }
    if (!ReadNetwork() || !RetryPendingBlock()) {
        return;
    }
    Advance();
    CheckShutDownDone();
}

void CSslLayer::OnSend(int error)
{
    if (!m_bActive) {
        CSocketLayer::OnSend(error);
        return;
    }
    if (m_nTlsError != 0) {
        return;
    }
    if (error != 0) {
        FailStream(error, error);
        return;
    }
    m_bNetworkWriteWish = false;
    if (!FlushNetwork() || !RetryPendingBlock()) {
        return;
    }
    if (m_bShutDownWantsWrite) {
        SendCloseNotify();
        FlushNetwork();
    }
    Advance();
    CheckShutDownDone();
    if (m_bPeerClosed && m_nTlsError == 0 && IsShutDownComplete()) {
        PostCloseUpward(0);
    }
}

void CSslLayer::OnConnect(int error)
{
    CSocketLayer::OnConnect(error);
    if (m_bActive && error == 0) {
        Advance(); // implicit TLS: the handshake starts with the connection
    }
}

void CSslLayer::OnClose(int error)
{
    if (!m_bActive) {
        CSocketLayer::OnClose(error);
        return;
    }
    m_bCloseSeen = true;
    m_bHeardSinceHandshake = m_bHeardSinceHandshake || m_bHandshakeDone;
    if (m_nTlsError != 0) {
        return;
    }
    if (error != 0) {
        FailStream(error, error);
        return;
    }
    // Whatever the peer sent before closing is still to be decrypted and delivered.
    AbsorbNetwork();
    if (!m_bWaitingForAnswer) {
        Advance();
    }
}

// --- Calls of the owner --------------------------------------------------------------

int CSslLayer::Send(const void* buffer, int length, int flags)
{
    if (!m_bActive) {
        return SendLower(buffer, length, flags);
    }
    if (buffer == nullptr) {
        return 0;
    }
    if (m_bWaitingForAnswer || m_bPlainPending) {
        m_bOwnerWriteWish = true;
        return Fail(WSAEWOULDBLOCK);
    }
    if (m_nTlsError != 0) {
        return Fail(m_nTlsError);
    }
    if (m_nShutDown != 0 || m_bPeerClosed) {
        return Fail(WSAESHUTDOWN);
    }
    if (!m_bEstablished) {
        m_bOwnerWriteWish = true;
        return Fail(WSAEWOULDBLOCK);
    }
    if (length <= 0) {
        return 0;
    }
    // A block of a full record or more goes in as whole records, and waits while the
    // pair has no room for one: small records would cost a send each.
    const std::size_t room = BIO_ctrl_get_write_guarantee(m_pEngineBio);
    const bool large = static_cast<std::size_t>(length) >= kMaxRecordPlain;
    if (room == 0 || (large && room < kFullRecordRoom)) {
        m_bOwnerWriteWish = true;
        PumpEvents();
        return Fail(WSAEWOULDBLOCK);
    }
    std::size_t take;
    if (large) {
        take = std::min(static_cast<std::size_t>(length), room / kFullRecordRoom * kMaxRecordPlain);
    } else {
        // Room is kept for the overhead of the record the block becomes.
        take = std::min(static_cast<std::size_t>(length), room > 2 * kRecordOverhead ? room - kRecordOverhead : room);
    }
    std::size_t written = 0;
    ERR_clear_error();
    if (SSL_write_ex(m_pConnection.get(), buffer, take, &written) == 1) {
        m_bOwnerWriteWish = true;
        // The records leave at once: a round through the message queue per block would
        // leave the network idle meanwhile.
        if (m_bNetworkWriteWish) {
            m_bNetworkWriteWish = false;
            if (!FlushNetwork()) {
                return static_cast<int>(written);
            }
        }
        PumpEvents();
        return static_cast<int>(written);
    }
    if (WantsRetry(SSL_get_error(m_pConnection.get(), 0))) {
        // The engine took part of it; the rest goes out from our copy, so the whole
        // block counts as sent.
        m_PendingPlain.assign(static_cast<const char*>(buffer), take);
        m_bPlainPending = true;
        PumpEvents();
        return static_cast<int>(take);
    }
    LogLibraryErrors();
    ReportFailure(TLSFAIL_UNKNOWN);
    FailStream(WSAECONNABORTED, WSAECONNABORTED);
    return Fail(WSAECONNABORTED);
}

int CSslLayer::Receive(void* buffer, int length, int flags)
{
    if (!m_bActive) {
        return ReceiveLower(buffer, length, flags);
    }
    if (m_bWaitingForAnswer) {
        m_bOwnerReadWish = true;
        return Fail(WSAEWOULDBLOCK);
    }
    if (m_nTlsError != 0 && (!PlainWaiting() || m_nShutDown != 0)) {
        return Fail(m_nTlsError);
    }
    if (m_bPeerClosed) {
        return 0;
    }
    if (m_nShutDown != 0) {
        return Fail(WSAESHUTDOWN);
    }
    if (length <= 0) {
        return 0;
    }
    if (!m_bEstablished) {
        m_bOwnerReadWish = true;
        return Fail(WSAEWOULDBLOCK);
    }
    std::size_t got = 0;
    ERR_clear_error();
    if (SSL_read_ex(m_pConnection.get(), buffer, static_cast<std::size_t>(length), &got) == 1) {
        // One read gives one record: the further records the pair holds fill the rest
        // of the block, so a large block costs one notification, not one per record.
        std::size_t more = 0;
        while (got < static_cast<std::size_t>(length) &&
               SSL_read_ex(m_pConnection.get(), static_cast<char*>(buffer) + got,
                           static_cast<std::size_t>(length) - got, &more) == 1) {
            got += more;
        }
        const int stop =
            got < static_cast<std::size_t>(length) ? SSL_get_error(m_pConnection.get(), 0) : SSL_ERROR_NONE;
        if (stop != SSL_ERROR_NONE && !WantsRetry(stop) && stop != SSL_ERROR_ZERO_RETURN) {
            // The stream broke after the records read: they go to the owner, and the
            // failure is reported now, as the look after a single record would have.
            LogLibraryErrors();
            ReportFailure(TLSFAIL_UNKNOWN);
            FailStream(WSAECONNABORTED, WSAECONNABORTED);
        }
        m_bOwnerReadWish = true;
        if (m_nTlsError == 0) {
            ReadRecords();
            PumpEvents();
        }
        return static_cast<int>(got);
    }
    const int error = SSL_get_error(m_pConnection.get(), 0);
    if (WantsRetry(error)) {
        m_bOwnerReadWish = true;
        PumpEvents();
        return Fail(WSAEWOULDBLOCK);
    }
    if (error == SSL_ERROR_ZERO_RETURN) {
        PeerSentCloseNotify();
        return 0;
    }
    LogLibraryErrors();
    ReportFailure(TLSFAIL_UNKNOWN);
    FailStream(WSAECONNABORTED, WSAECONNABORTED);
    return Fail(WSAECONNABORTED);
}

void CSslLayer::SendCloseNotify()
{
    m_bCloseNotifySent = true;
    m_bShutDownWantsWrite = false;
    ERR_clear_error();
    const int result = SSL_shutdown(m_pConnection.get());
    if (result < 0) {
        const int error = SSL_get_error(m_pConnection.get(), result);
        if (error == SSL_ERROR_WANT_WRITE) {
            m_bShutDownWantsWrite = true; // the alert goes out once the pair has room
        } else if (error != SSL_ERROR_WANT_READ) {
            LogLibraryErrors();
        }
    }
}

bool CSslLayer::ShutDown(int how)
{
    if (!m_bActive) {
        if (m_nShutDown == 0) {
            m_nShutDown = 1;
        }
        return ShutDownLower(how);
    }
    if (m_nShutDown == 0) {
        m_nShutDown = 1;
    }
    if (m_bPlainPending || !m_bEstablished) {
        // A close-notify during the handshake would fail it: ours follows the handshake.
        WSASetLastError(WSAEWOULDBLOCK);
        return false;
    }
    if (!m_bCloseNotifySent) {
        // Bytes of the peer still unread when the owner closes right after the shutdown
        // would make the close a reset, which can throw away data the peer has not read
        // yet; so what has arrived is taken in first.
        AbsorbNetwork();
        // Only our close-notify is sent; the peer's answer is not waited for.
        SendCloseNotify();
    }
    if (!FlushNetwork()) {
        return false;
    }
    if (IsShutDownComplete()) {
        return ShutDownLower(SD_SEND);
    }
    PumpEvents();
    WSASetLastError(WSAEWOULDBLOCK);
    return false;
}

void CSslLayer::AbsorbNetwork()
{
    char buffer[kAbsorbRead];
    for (;;) {
        const int received = ReceiveLower(buffer, sizeof buffer, 0);
        if (received < 0) {
            break;
        }
        m_bHeardSinceHandshake = m_bHeardSinceHandshake || m_bHandshakeDone;
        if (received == 0) {
            break;
        }
        m_NetworkInbox.append(buffer, static_cast<std::size_t>(received));
    }
    FeedPair();
    // The records that have come are handled now (a fresh session among them).
    ReadRecords();
}

bool CSslLayer::IsShutDownComplete()
{
    if (m_nShutDown == 0 || !m_bActive || !m_bCloseNotifySent || m_bShutDownWantsWrite || m_bPlainPending) {
        return false;
    }
    DiscardPlain();
    return BIO_ctrl_pending(m_pNetworkBio.get()) == 0;
}

void CSslLayer::DiscardPlain()
{
    char discard[1000];
    std::size_t got = 0;
    while (PlainWaiting() && SSL_read_ex(m_pConnection.get(), discard, sizeof discard, &got) == 1) {
    }
    ERR_clear_error();
}

void CSslLayer::CheckShutDownDone()
{
    if (m_nShutDown == 1 && m_nTlsError == 0 && IsShutDownComplete()) {
        m_nShutDown = 2;
        // The sending side ends here too, as when ShutDown finds the close-notify gone at
        // once: some servers wait for the end of the stream after the close-notify.
        ShutDownLower(SD_SEND);
        RaiseLayerEvent(LAYEREVT_LAYER_SPECIFIC, TLSEVT_INFO, TLSINFO_SHUTDOWN_DONE);
    }
}

void CSslLayer::Close()
{
    m_nShutDown = 0;
    m_bCloseSeen = false;
    ResetSession();
    CloseLower();
}

bool CSslLayer::Connect(const sockaddr* address, int length)
{
    const bool connected = ConnectLower(address, length);
    if (!connected && WSAGetLastError() != WSAEWOULDBLOCK) {
        ResetSession();
    }
    return connected;
}

bool CSslLayer::Connect(const std::string& host, unsigned port)
{
    if (!m_bHostNameGiven) {
        m_HostName = host;
        ApplyHostName(); // implicit TLS: the session was started before the host was known
    }
    const bool connected = ConnectLower(host, port);
    if (!connected && WSAGetLastError() != WSAEWOULDBLOCK) {
        ResetSession();
    }
    return connected;
}

// --- Reports -------------------------------------------------------------------------

bool CSslLayer::GetPeerCertificate(CCertificateInfo& info)
{
    info = {};
    if (!m_pConnection) {
        return false;
    }
    X509Ptr certificate(SSL_get1_peer_certificate(m_pConnection.get()));
    if (!certificate) {
        return false;
    }
    const bool complete = CCertificateReader::Read(certificate.get(), info);
    info.m_nVerificationError = m_nFirstVerifyError;
    info.m_nVerificationDepth = m_nFirstVerifyDepth;
    info.m_nTicket = m_nTicket;
    return complete;
}

void CSslLayer::AnswerVerifyRequest(int ticket, int eventCode, bool accept)
{
    if (!m_bWaitingForAnswer || ticket != m_nTicket || eventCode != TLSEVT_VERIFY_CERT) {
        return;
    }
    m_bWaitingForAnswer = false;
    if (!accept) {
        m_nTlsError = WSAECONNABORTED;
        ReportFailure(TLSFAIL_CERT_REJECTED);
        PostCloseUpward(0);
        return;
    }
    Establish();
    // The network reads held back meanwhile start again.
    m_bNetworkReadWish = true;
    Advance();
}

void CSslLayer::ReportFailure(int failure)
{
    if (m_bFailureReported) {
        return;
    }
    m_bFailureReported = true;
    RaiseLayerEvent(LAYEREVT_LAYER_SPECIFIC, TLSEVT_FAILURE, failure);
}

void CSslLayer::FailStream(int error, int closeError)
{
    m_nTlsError = error;
    PostCloseUpward(closeError);
}

void CSslLayer::PostCloseUpward(int error)
{
    if (m_bClosePosted) {
        return;
    }
    m_bClosePosted = true;
    PostSocketEvent(FD_CLOSE, error, true);
}

void CSslLayer::LogSessionInfo()
{
    SSL* connection = m_pConnection.get();
    const SSL_CIPHER* cipher = SSL_get_current_cipher(connection);
    std::string key;
    X509Ptr peer(SSL_get1_peer_certificate(connection));
    if (EVP_PKEY* publicKey = peer ? X509_get0_pubkey(peer.get()) : nullptr) {
        const int bits = EVP_PKEY_get_bits(publicKey);
        if (EVP_PKEY_get_base_id(publicKey) == EVP_PKEY_RSA) {
            key = std::to_string(bits) + " bit RSA";
        } else if (EVP_PKEY_get_base_id(publicKey) == EVP_PKEY_DSA) {
            key = std::to_string(bits) + " bit DSA";
        }
    }
    RaiseText(TLSEVT_INFO_TEXT, std::string("Using ") + SSL_get_version(connection) + ", cipher " +
                                    SSL_CIPHER_get_version(cipher) + ": " + SSL_CIPHER_get_name(cipher) + ", " + key);
}

void CSslLayer::LogLibraryErrors()
{
    while (const unsigned long code = ERR_get_error()) {
        char text[256];
        ERR_error_string_n(code, text, sizeof text);
        RaiseText(TLSEVT_WARNING_TEXT, text);
    }
}

void CSslLayer::RaiseText(int code, const std::string& text)
{
    RaiseLayerEvent(LAYEREVT_LAYER_SPECIFIC, code, 0, CLayerEvent::CopyText(text));
}
