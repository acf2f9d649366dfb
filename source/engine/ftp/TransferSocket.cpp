#include "engine/ftp/TransferSocket.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "engine/ControlSocket.h"
#include "engine/LocalFile.h"
#include "engine/MainThread.h"
#include "engine/ProxyOptions.h"
#include "engine/ftp/FtpControlSocket.h"
#include "engine/TransferStatus.h"
#include "core/NotifyKinds.h"
#include "core/OptionTable.h"
#include "core/SettingsStore.h"
#include "platform/Messages.h"
#include "platform/SocketErrors.h"
#include "sockets/GssLayer.h"
#include "sockets/ProxyLayer.h"
#include "sockets/SslLayer.h"
#include "StringTable.h"

using namespace platform;

namespace {

constexpr int kDownload = 0;
constexpr int kUpload = 1;

constexpr int kNotifyReceive = 1;
constexpr int kNotifySend = 2;
constexpr int kNotifyClose = 0x20;

constexpr std::int64_t kFifteenthSecond = 1'000'000'000 / 15; // nanoseconds
constexpr std::int64_t kUploadCloseWait = 500'000'000;        // nanoseconds

std::int64_t SteadyNow()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The moment of the last activity notification per direction, shared by every data
// connection of the process.
std::atomic<std::int64_t> g_LastActivity[2] = {0, 0};

} // namespace

CTransferSocket::CTransferSocket(CControlSocket* pOwner, int nMode, bool* pUtf8Flag)
    : m_nMode(nMode), m_pOwner(pOwner), m_pThread(pOwner->m_pOwner)
{
    SetParent(pOwner);
    if (nMode & OPMODE_LIST) {
        m_pListResult = std::make_unique<CFtpListResult>(pOwner->GetCurrentServer(), pUtf8Flag);
        m_pListResult->SetParent(this);
    }
    if (const auto* gss = dynamic_cast<const CGssLayer*>(pOwner->m_pGssLayer.get()))
        UseGssLayer(*gss);
}

CTransferSocket::~CTransferSocket()
{
    LogMessageAt(__FILE__, __LINE__, LOGTYPE_DEBUG_VERBOSE, "~CTransferSocket()");
    m_pBuffer.reset();
    m_pZlibBuffer.reset();
    m_pAsciiBuffer.reset();
    if (!m_bCancelled) // a cancelled one has let go of its progress and share already
        PostStatusRecord(nullptr);
    Close();
    RemoveAllLayers();
    if (!m_bCancelled)
        m_pOwner->RemoveFromTransferLists();
    m_pListResult.reset();
    if (m_bZlibInitialized) {
        if (m_nMode & OPMODE_UPLOAD)
            deflateEnd(&m_ZlibStream);
        else
            inflateEnd(&m_ZlibStream);
    }
}

bool CTransferSocket::InitZlib(int level)
{
    int result;
    if (m_nMode & OPMODE_UPLOAD)
        result = deflateInit2_(&m_ZlibStream, level, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY, ZLIB_VERSION,
                               static_cast<int>(sizeof(m_ZlibStream)));
    else
        result = inflateInit2_(&m_ZlibStream, 15, ZLIB_VERSION, static_cast<int>(sizeof(m_ZlibStream)));
    m_bZlibInitialized = result == Z_OK;
    return m_bZlibInitialized;
}

// --- Creating ------------------------------------------------------------------------

bool CTransferSocket::Create(bool bUseTls, const std::string& bindAddress)
{
    if (bUseTls) {
        m_pSslLayer = std::make_unique<CSslLayer>();
    }
    m_bUseTls = bUseTls;
    const int proxyType = CSettingsStore::GetNumber(OPTION_PROXYTYPE);
    if (proxyType != 0 && !m_pOwner->GetCurrentServer().m_bFirewallBypass && !m_pProxyLayer) {
        m_pProxyLayer = MakeProxyLayerFromOptions(proxyType);
        if (!m_pProxyLayer) {
            // The data must not go around the proxy.
            ShowStatus("Unknown proxy type", LOGTYPE_ERROR);
            return false;
        }
        // TLS and Kerberos run inside the tunnel, so they go above the proxy: added now,
        // they pass the proxy's own exchange by.
        if (m_pSslLayer)
            AddLayer(m_pSslLayer.get());
        if (m_pGssLayer)
            AddLayer(m_pGssLayer.get());
        AddLayer(m_pProxyLayer.get());
    }
    const int family = GetFamily() != 0 ? GetFamily() : AF_INET;

    if (!CSettingsStore::GetNumber(OPTION_LIMITPORTRANGE))
        return CAsyncSocketEx::Create(0, SOCK_STREAM, kAllNetworkEvents, bindAddress, family);

    const int low = CSettingsStore::GetNumber(OPTION_PORTRANGELOW);
    const int high = CSettingsStore::GetNumber(OPTION_PORTRANGEHIGH);
    // A range of one port (low == high) is a usable range.
    if (low > high) {
        ShowStatus("Could not create socket in the specified port range.", LOGTYPE_ERROR);
        return false;
    }
    const int first = low + static_cast<int>(static_cast<double>(std::rand() % 32768) * (high - low) / 32768);
    int port = first;
    do {
        if (CAsyncSocketEx::Create(static_cast<unsigned>(port), SOCK_STREAM, kAllNetworkEvents, bindAddress, family))
            return true;
        // A failed Create leaves the family decided; the next try sets it again.
        port = port >= high ? low : port + 1;
    } while (port != first);
    ShowStatus("Could not create socket in the specified port range.", LOGTYPE_ERROR);
    return false;
}

// --- Control side ----------------------------------------------------------------------

void CTransferSocket::SetActive()
{
    LogMessageAt(__FILE__, __LINE__, LOGTYPE_DEBUG_VERBOSE, "SetActive()");
    if (m_TransferState == TransferState::Made)
        m_TransferState = TransferState::Active;
    m_bCheckTimeout = true;
    m_LastActiveTime = std::time(nullptr);

    const int waiting = m_nNotifyWaiting;
    m_nNotifyWaiting = 0;
    if (waiting & kNotifyReceive)
        OnReceive(0);
    if (waiting & kNotifySend)
        OnSend(0);
    if (waiting & kNotifyClose)
        OnClose(m_nWaitingCloseError);
}

CTransferSocket::TimeoutCheck CTransferSocket::CheckTimeout(int seconds)
{
    PostTransferStatus(false);
    if (ProxyWaitTimedOut(seconds) || (m_bCheckTimeout && std::time(nullptr) - m_LastActiveTime >= seconds)) {
        ShowStatus("Timeout detected!", LOGTYPE_ERROR);
        Close();
        End(OPMODE_TRANSFER_TIMEOUT);
        return TimeoutCheck::TimedOut;
    }
    return TimeoutCheck::Running;
}

int CTransferSocket::SecondsWithoutProgress() const
{
    if (!m_bCheckTimeout || m_TransferState != TransferState::Flowing)
        return 0;
    return static_cast<int>(std::time(nullptr) - m_LastActiveTime);
}

void CTransferSocket::Close()
{
    LogMessageAt(__FILE__, __LINE__, LOGTYPE_DEBUG_VERBOSE, "Close()");
    m_bCheckTimeout = false;
    CAsyncSocketEx::Close();
}

void CTransferSocket::CloseWithReset()
{
    const platform::linger reset{1, 0};
    SetSockOpt(platform::SO_LINGER, &reset, sizeof reset);
    Close();
}

bool CTransferSocket::CloseAfterCancel(bool commandSent)
{
    m_pFile = nullptr;
    m_bCancelled = true;
    PostStatusRecord(nullptr);
    m_pOwner->RemoveFromTransferLists();
    // Data that moved, or bytes the server sent after our handshake, show that the
    // server's handshake is over.
    const int state = GetState();
    const bool mayBeInHandshake =
        commandSent && m_pSslLayer && !m_bEnded && !m_bListening && !m_bDataSent &&
        !m_pSslLayer->HasHeardFromPeerSinceHandshake() &&
        (state == SOCKSTATE_CONNECTING || state == SOCKSTATE_CONNECTED || state == SOCKSTATE_ATTACHED);
    if (!mayBeInHandshake) {
        CloseWithReset();
        return false;
    }
    LogMessageAt(__FILE__, __LINE__, LOGTYPE_DEBUG_INFO, "Cancelled: closing once the TLS handshake is done");
    if (m_TransferState == TransferState::Made)
        m_TransferState = TransferState::Active;
    GoOnAfterCancel();
    return true;
}

bool CTransferSocket::CloseIfCancelDone()
{
    GoOnAfterCancel();
    return HasClosedAfterCancel();
}

bool CTransferSocket::HasClosedAfterCancel() const
{
    return m_bCancelled && (m_bEnded || GetSocketHandle() == INVALID_SOCKET);
}

void CTransferSocket::GoOnAfterCancel()
{
    if (HasClosedAfterCancel())
        return;
    if (m_TransferState == TransferState::Active && GetState() != SOCKSTATE_CONNECTING)
        SetUp(); // the server may be waiting for our handshake
    if (m_bEnded || !m_pSslLayer->IsEstablished())
        return;
    if (m_pSslLayer->HasHeardFromPeerSinceHandshake()) {
        CloseWithReset();
        return;
    }
    // The server of a download or listing sends next, which shows its handshake over.
    // The server of an upload waits for data: our close-notify ends its read, and it
    // closes.
    if ((m_nMode & OPMODE_UPLOAD) && !m_bCancelShutDown) {
        m_bCancelShutDown = true;
        ShutDown(SD_SEND);
    }
}

void CTransferSocket::End(int bits)
{
    if (m_bEnded)
        return;
    m_bEnded = true;
    m_nMode |= bits;
    m_pThread->PostThreadMessage(m_nInternalMessage, THREADMSG_TRANSFER_END, EndReport());
}

int CTransferSocket::EndReport() const { return m_nMode | (m_nConnectionNumber << TRANSFEREND_NUMBER_SHIFT); }

bool CTransferSocket::HasEndedWhole() const
{
    return m_bEnded && !(m_nMode & (OPMODE_TRANSFER_ERROR | OPMODE_TRANSFER_TIMEOUT));
}

void CTransferSocket::ShowStatus(const std::string& text, int type) { m_pOwner->ShowStatus(text, type); }

// --- Setting up ------------------------------------------------------------------------

void CTransferSocket::RaiseReceiveBuffer()
{
    int size = 0;
    int length = sizeof size;
    if (GetSockOpt(SO_RCVBUF, &size, &length) && size < kReceiveBufferSize) {
        size = kReceiveBufferSize;
        SetSockOpt(SO_RCVBUF, &size, sizeof size);
    }
}

void CTransferSocket::OnConnect(int error)
{
    LogMessageAt(__FILE__, __LINE__, LOGTYPE_DEBUG_VERBOSE, "OnConnect(%d)", error);
    if (m_bCancelled) {
        if (error != 0)
            Close();
        else
            GoOnAfterCancel();
        return;
    }
    if (error != 0) {
        std::string reason = WsaErrorText(error);
        if (reason.size() > 999)
            reason.resize(999);
        std::string line = "Transfer channel can't be opened. Reason: " + reason;
        std::erase_if(line, [](char c) { return c == '\n' || c == '\r'; });
        ShowStatus(line, LOGTYPE_ERROR);
        Close();
        End(OPMODE_TRANSFER_ERROR);
        return;
    }
    RaiseReceiveBuffer();
    if (m_TransferState == TransferState::Active)
        SetUp();
}

void CTransferSocket::OnAccept(int error)
{
    LogMessageAt(__FILE__, __LINE__, LOGTYPE_DEBUG_VERBOSE, "OnAccept(%d)", error);
    if (!m_bListening)
        return;
    if (m_pProxyLayer) {
        AcceptThroughProxy(error);
        return;
    }

    sockaddr_storage peer{};
    int length = sizeof peer;
    const SOCKET accepted = platform::accept(GetSocketHandle(), reinterpret_cast<sockaddr*>(&peer), &length);
    if (accepted == INVALID_SOCKET)
        return;
    std::string address;
    unsigned port = 0;
    if (!m_ExpectedPeer.empty() &&
        (!FormatAddress(reinterpret_cast<sockaddr*>(&peer), length, address, port) || address != m_ExpectedPeer)) {
        // Somebody other than the server: turned away, the wait goes on.
        LogMessageAt(__FILE__, __LINE__, LOGTYPE_DEBUG_WARNING, "Refused data connection from %s", address);
        ShowStatus("Refused a data connection from " + address + ", which is not the server", LOGTYPE_STATUS);
        closesocket(accepted);
        return;
    }

    m_bListening = false;
    const int family = GetFamily();
    Close();
    SetFamily(family);
    if (!Attach(accepted, kAllNetworkEvents)) {
        closesocket(accepted);
        End(OPMODE_TRANSFER_ERROR);
        return;
    }
    SetState(SOCKSTATE_CONNECTED);
    RaiseReceiveBuffer();
    if (m_TransferState == TransferState::Active)
        SetUp();
}

void CTransferSocket::AcceptThroughProxy(int error)
{
    m_ProxyWaitStart = 0;
    if (error != 0) {
        // The proxy's event has said why.
        Close();
        End(OPMODE_TRANSFER_ERROR);
        return;
    }
    std::string address;
    unsigned port = 0;
    if (!m_ExpectedPeer.empty() && GetPeerName(address, port) && address != m_ExpectedPeer) {
        // The proxy took somebody other than the server; it takes no second one. (A
        // proxy that does not say whom it took was at least told whom to expect.)
        ShowStatus("Refused a data connection from " + address + ", which is not the server", LOGTYPE_ERROR);
        Close();
        End(OPMODE_TRANSFER_ERROR);
        return;
    }
    m_bListening = false;
    SetState(SOCKSTATE_CONNECTED);
    if (m_pSslLayer)
        m_pSslLayer->SetState(SOCKSTATE_CONNECTED); // it was listening above the proxy
    RaiseReceiveBuffer();
    if (m_TransferState == TransferState::Active)
        SetUp();
}

int CTransferSocket::GetProxyType() const { return m_pProxyLayer ? m_pProxyLayer->GetProxyType() : PROXY_NONE; }

bool CTransferSocket::ListenThroughProxy(const sockaddr* expected, int length)
{
    if (!m_pProxyLayer)
        return false;
    m_pProxyLayer->ExpectPeer(expected, length);
    return Listen(0);
}

bool CTransferSocket::ProxyWaitTimedOut(int seconds)
{
    if (!m_pProxyLayer || !m_pProxyLayer->IsNegotiating()) {
        m_ProxyWaitStart = 0;
        return false;
    }
    const std::time_t now = std::time(nullptr);
    if (m_ProxyWaitStart == 0)
        m_ProxyWaitStart = now;
    return now - m_ProxyWaitStart >= seconds;
}

void CTransferSocket::SetUp()
{
    m_TransferState = TransferState::Flowing;
    const std::time_t now = std::time(nullptr);
    m_StartTime = now;
    m_TransferRateStart = now;
    m_LastActiveTime = now;
    if (m_pSslLayer && !StartTls()) {
        Close();
        End(OPMODE_TRANSFER_ERROR);
        return;
    }
    if (m_pGssLayer && !m_pProxyLayer)
        AddLayer(m_pGssLayer.get());
}

bool CTransferSocket::StartTls()
{
    if (!m_pProxyLayer)
        AddLayer(m_pSslLayer.get());
    if (const auto* control = dynamic_cast<const CSslLayer*>(m_pOwner->m_pSslLayer.get())) {
        m_pSslLayer->SetControlConnection(*control);
    }
    const int result = m_pSslLayer->StartSession(true, nullptr);
    if (result == TLSFAIL_NO_LIBRARIES) {
        ShowStatus(resources::LoadString(resources::text::kCannotLoadSsl), LOGTYPE_ERROR);
    } else if (result == TLSFAIL_LIBRARY_INIT) {
        ShowStatus(resources::LoadString(resources::text::kCannotInitializeSsl), LOGTYPE_ERROR);
    }
    return result == 0;
}

bool CTransferSocket::IsReadableState() const
{
    const int state = GetState();
    return state == SOCKSTATE_CONNECTED || state == SOCKSTATE_ATTACHED || state == SOCKSTATE_CLOSED;
}

// --- Receiving -------------------------------------------------------------------------

void CTransferSocket::OnReceive(int /*error*/)
{
    if (m_bCancelled) {
        GoOnAfterCancel();
        return;
    }
    if (!IsReadableState())
        return;
    if (m_TransferState == TransferState::Made) {
        m_nNotifyWaiting |= kNotifyReceive;
        return;
    }
    if (m_bEnded || m_bListening)
        return;
    if (m_TransferState == TransferState::Active)
        OnConnect(0);
    if (m_bEnded)
        return;

    if (m_nMode & OPMODE_LIST)
        ReceiveListing();
    else if ((m_nMode & OPMODE_TRANSFER) && (m_nMode & OPMODE_DOWNLOAD))
        ReceiveDownload();
}

void CTransferSocket::ReceiveListing()
{
    auto block = std::make_unique<char[]>(kListingBlockSize);
    const int count = Receive(block.get(), kListingBlockSize);
    if (count > 0) {
        m_LastActiveTime = std::time(nullptr);
        PostActivity(kDownload);
        if (m_bZlibInitialized) {
            if (!InflateInto(block.get(), count, false))
                return;
        } else {
            m_pListResult->AddData(std::move(block), count);
        }
        // Listings start at -1 (no size); the first bytes count from 0.
        m_TransferData.m_nTransferSize = std::max<std::int64_t>(m_TransferData.m_nTransferSize, 0) + count;
        PostListingStatus();
    } else if (count == 0) {
        Close();
        End(CompressedStreamCutShort() ? OPMODE_TRANSFER_ERROR : 0);
    } else {
        const int error = WSAGetLastError();
        if (error == WSAENOTCONN || error == WSAEWOULDBLOCK || (error == WSAESHUTDOWN && m_bUseTls))
            return;
        Close();
        End(OPMODE_TRANSFER_ERROR);
    }
}

void CTransferSocket::ReceiveDownload()
{
    // Straight from the socket into the file, a larger block measured faster: fewer
    // receive and write calls per megabyte. Through a layer or zlib the block stays.
    if (!m_pBuffer) {
        const bool plain = !m_bZlibInitialized && !m_pSslLayer && !m_pGssLayer && !m_pProxyLayer;
        m_nReceiveBlockSize = plain ? kPlainReceiveBlockSize : kBlockSize;
        m_pBuffer = std::make_unique<char[]>(static_cast<std::size_t>(m_nReceiveBlockSize));
    }
    std::int64_t allowed = m_nReceiveBlockSize;
    if (GetState() != SOCKSTATE_CLOSED) {
        bool waited = false;
        allowed = AbleToTransfer(kDownload, waited, m_nReceiveBlockSize);
        if (allowed == 0) {
            if (waited)
                PostSocketEvent(FD_READ);
            return;
        }
    }

    const int count = Receive(m_pBuffer.get(), static_cast<int>(allowed));
    if (count != SOCKET_ERROR) {
        AddToTransferRate(count, std::time(nullptr));
        SpendTransferred(kDownload, count);
    }
    if (count == 0) {
        Close();
        End(CompressedStreamCutShort() ? OPMODE_TRANSFER_ERROR : 0);
        return;
    }
    if (count < 0) {
        const int error = WSAGetLastError();
        if (error == WSAENOTCONN || (error == WSAESHUTDOWN && m_bUseTls))
            return;
        if (error != WSAEWOULDBLOCK) {
            Close();
            End(OPMODE_TRANSFER_ERROR);
        }
        PostTransferStatus(false);
        return;
    }

    m_LastActiveTime = std::time(nullptr);
    PostActivity(kDownload);
    if (m_bZlibInitialized) {
        if (!InflateInto(m_pBuffer.get(), count, true))
            return;
    } else {
        if (!WriteToFile(m_pBuffer.get(), count))
            return;
        m_TransferData.m_nTransferLeft -= count;
    }
    PostTransferStatus(false);
}

// Inflates received MODE Z data into the listing parser or the file. False when the
// connection has ended.
bool CTransferSocket::InflateInto(const char* data, int length, bool toFile)
{
    m_ZlibStream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    m_ZlibStream.avail_in = static_cast<uInt>(length);
    for (;;) {
        std::unique_ptr<char[]> listingBlock;
        char* out;
        if (toFile) {
            if (!m_pZlibBuffer)
                m_pZlibBuffer = std::make_unique<char[]>(kBlockSize);
            out = m_pZlibBuffer.get();
        } else {
            listingBlock = std::make_unique<char[]>(kListingBlockSize);
            out = listingBlock.get();
        }
        const int room = toFile ? kBlockSize : kListingBlockSize;
        m_ZlibStream.next_out = reinterpret_cast<Bytef*>(out);
        m_ZlibStream.avail_out = static_cast<uInt>(room);
        const int result = inflate(&m_ZlibStream, Z_NO_FLUSH);
        const int produced = room - static_cast<int>(m_ZlibStream.avail_out);
        if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
            Close();
            End(OPMODE_TRANSFER_ERROR);
            return false;
        }
        m_bInflateEnded = m_bInflateEnded || result == Z_STREAM_END;
        if (produced > 0) {
            if (toFile) {
                if (!WriteToFile(out, produced))
                    return false;
                m_TransferData.m_nTransferLeft -= produced;
            } else {
                m_pListResult->AddData(std::move(listingBlock), produced);
            }
        }
        if (result != Z_OK)
            return true; // the stream ended, or inflate has nothing more to do
        if (m_ZlibStream.avail_in == 0 && m_ZlibStream.avail_out != 0)
            return true;
    }
}

bool CTransferSocket::CompressedStreamCutShort()
{
    // No bytes at all is an empty file; a stream that began must reach its end.
    if (!m_bZlibInitialized || m_bInflateEnded || m_ZlibStream.total_in == 0)
        return false;
    ShowStatus("The compressed data ended before the end of its stream", LOGTYPE_ERROR);
    return true;
}

bool CTransferSocket::WriteToFile(const char* data, int length)
{
    if (m_pFile != nullptr && m_pFile->Write(data, length))
        return true;
    ShowStatus(m_pFile != nullptr ? m_pFile->GetErrorText() : "No local file", LOGTYPE_ERROR);
    Close();
    End(OPMODE_TRANSFER_ERROR);
    return false;
}

// --- Sending ---------------------------------------------------------------------------

void CTransferSocket::OnSend(int /*error*/)
{
    if (m_bCancelled) {
        GoOnAfterCancel();
        return;
    }
    if (m_TransferState == TransferState::Made) {
        m_nNotifyWaiting |= kNotifySend;
        return;
    }
    if (m_bEnded || m_bListening)
        return;
    // With TLS the server sends nothing before our handshake, so a listing or download
    // would otherwise wait for the timer's nudge to be set up.
    if (m_TransferState == TransferState::Active && m_pSslLayer)
        OnConnect(0);
    if (!((m_nMode & OPMODE_TRANSFER) && (m_nMode & OPMODE_UPLOAD)))
        return;
    if (m_TransferState == TransferState::Active)
        OnConnect(0);
    if (m_bEnded)
        return;

    if (m_bUploadShutDown)
        FinishUpload(0);
    else if (m_bZlibInitialized)
        SendCompressed();
    else
        SendPlain();
}

bool CTransferSocket::FinishUpload(int bits)
{
    if (m_bUploadShutDown) {
        // Not every server closes after the close-notify (with MODE Z some wait for us):
        // after a short wait the connection is closed from here.
        if (SteadyNow() - m_nUploadShutDownAt >= kUploadCloseWait) {
            Close();
            End(0);
        }
        return true;
    }
    const bool shut = ShutDown(SD_SEND);
    if (!shut && WSAGetLastError() == WSAEWOULDBLOCK && !m_pSslLayer)
        return false;
    if (m_pSslLayer && bits == 0 && (shut || WSAGetLastError() == WSAEWOULDBLOCK)) {
        // Our close-notify follows the last byte. The server closes once it has read it;
        // until then its last records are still read (a fresh TLS session for the next
        // data connection among them), and a close now could reset the connection
        // before the server has read everything. The end comes with the server's close.
        m_bUploadShutDown = true;
        m_nUploadShutDownAt = SteadyNow();
        return true;
    }
    Close();
    End(bits);
    return true;
}

void CTransferSocket::SendPlain()
{
    if (m_pFile == nullptr && m_nBufferPos == 0)
        return;
    if (!m_pBuffer) {
        // Without a layer the block goes straight to the socket, and a smaller one
        // measured faster: a server on the same machine copies the bytes out while
        // they are still in the cache. Through a layer the block stays.
        const bool plain = !m_pSslLayer && !m_pGssLayer && !m_pProxyLayer;
        m_nSendBlockSize = plain ? kPlainSendBlockSize : kBlockSize;
        m_pBuffer = std::make_unique<char[]>(static_cast<std::size_t>(m_nSendBlockSize));
    }

    for (;;) {
        std::int64_t allowed = m_nSendBlockSize;
        if (GetState() != SOCKSTATE_CLOSED) {
            bool waited = false;
            allowed = AbleToTransfer(kUpload, waited, m_nSendBlockSize);
        }
        if (allowed == 0 && m_nBufferPos == 0) {
            PostSocketEvent(FD_WRITE);
            return;
        }
        if (!SendBufferedBlock(static_cast<int>(allowed)))
            return;

        if (InternalMessageWaiting()) {
            LogMessageAt(__FILE__, __LINE__, LOGTYPE_DEBUG_VERBOSE, "Message waiting in queue, resuming later");
            PostSocketEvent(FD_WRITE);
            PostTransferStatus(false);
            return;
        }
        PostTransferStatus(false);
    }
}

// One round of a plain upload through the block buffer: reads the file into it when it
// is empty, then sends what waits there. False when the upload stops for now or ended.
bool CTransferSocket::SendBufferedBlock(int allowed)
{
    // The file is read only into an empty buffer: what a send left waiting goes
    // out first from where it lies, so a large block is never moved about.
    int read = 0;
    if (m_nBufferPos == 0 && allowed > 0 && m_pFile != nullptr) {
        m_nBufferStart = 0;
        read = ReadFromFile(m_pBuffer.get(), allowed);
        if (read < 0)
            return false;
        if (read == 0) {
            m_pFile = nullptr;
            FinishUpload(0);
            return false;
        }
        if (read < allowed)
            m_pFile = nullptr; // the file is used up; what was read still goes out
    }

    const int waiting = m_nBufferPos + read;
    const int sent = Send(m_pBuffer.get() + m_nBufferStart, waiting);
    if (sent == SOCKET_ERROR || sent == 0) {
        m_nBufferPos = waiting; // kept for the next try
        OnUploadSendFailed();
        return false;
    }

    CountUploaded(sent);
    m_TransferData.m_nTransferLeft -= sent;

    m_nBufferPos = waiting - sent;
    m_nBufferStart += sent;
    if (m_nBufferPos < 0 || m_nBufferStart + m_nBufferPos > m_nSendBlockSize) {
        LogMessageAt(__FILE__, __LINE__, LOGTYPE_DEBUG_WARNING, "Index out of range");
        Close();
        End(OPMODE_TRANSFER_ERROR);
        return false;
    }
    if (m_nBufferPos == 0 && m_pFile == nullptr) {
        FinishUpload(0);
        return false;
    }
    return true;
}

void CTransferSocket::SendCompressed()
{
    if (!m_pBuffer)
        m_pBuffer = std::make_unique<char[]>(kBlockSize);
    if (!m_pZlibBuffer) {
        m_pZlibBuffer = std::make_unique<char[]>(kBlockSize);
        m_ZlibStream.next_in = reinterpret_cast<Bytef*>(m_pZlibBuffer.get());
        m_ZlibStream.avail_in = 0;
        m_ZlibStream.next_out = reinterpret_cast<Bytef*>(m_pBuffer.get());
        m_ZlibStream.avail_out = kBlockSize;
    }

    for (;;) {
        // 1. Input from the file.
        if (m_ZlibStream.avail_in == 0 && m_pFile != nullptr) {
            const int read = ReadFromFile(m_pZlibBuffer.get(), kBlockSize);
            if (read < 0)
                return;
            m_TransferData.m_nTransferLeft -= read;
            m_ZlibStream.next_in = reinterpret_cast<Bytef*>(m_pZlibBuffer.get());
            m_ZlibStream.avail_in = static_cast<uInt>(read);
            if (read < kBlockSize)
                m_pFile = nullptr; // from now on zlib is asked to finish
        }

        // 2. A block buffer that is full and sent starts again.
        const int produced = kBlockSize - static_cast<int>(m_ZlibStream.avail_out);
        if (m_ZlibStream.avail_out == 0 && m_nBufferPos == produced) {
            m_ZlibStream.next_out = reinterpret_cast<Bytef*>(m_pBuffer.get());
            m_ZlibStream.avail_out = kBlockSize;
            m_nBufferPos = 0;
        }

        // 3. Compress into the room left.
        if (m_ZlibStream.avail_out != 0 && m_nLastZlibResult != Z_STREAM_END) {
            const int result = deflate(&m_ZlibStream, m_pFile != nullptr ? Z_NO_FLUSH : Z_FINISH);
            m_nLastZlibResult = result;
            const bool fine = result == Z_OK || result == Z_STREAM_END || (result == Z_BUF_ERROR && m_pFile != nullptr);
            if (!fine) {
                ShowStatus("ZLib error", LOGTYPE_ERROR);
                Close();
                End(OPMODE_TRANSFER_ERROR);
                return;
            }
        }

        // 4. What may go out now.
        const int ready = kBlockSize - static_cast<int>(m_ZlibStream.avail_out) - m_nBufferPos;
        std::int64_t count = ready;
        if (GetState() != SOCKSTATE_CLOSED) {
            bool waited = false;
            count = std::min<std::int64_t>(count, AbleToTransfer(kUpload, waited));
        }
        if (ready == 0 && m_pFile == nullptr && m_ZlibStream.avail_in == 0 && m_nLastZlibResult == Z_STREAM_END) {
            FinishUpload(0);
            return;
        }
        if (ready == 0 && m_pFile == nullptr)
            return;
        if (count == 0) {
            PostSocketEvent(FD_WRITE);
            return;
        }

        // 5. Send.
        const int sent = Send(m_pBuffer.get() + m_nBufferPos, static_cast<int>(count));
        if (sent == SOCKET_ERROR || sent == 0) {
            OnUploadSendFailed();
            return;
        }

        // 6. Bookkeeping.
        CountUploaded(sent);
        m_nBufferPos += sent;
        PostTransferStatus(false);
        const bool allSent = m_nBufferPos == kBlockSize - static_cast<int>(m_ZlibStream.avail_out);
        if (m_ZlibStream.avail_in == 0 && m_pFile == nullptr && allSent && m_nLastZlibResult == Z_STREAM_END) {
            FinishUpload(0);
            return;
        }

        // 7. Let the thread handle what waits for it.
        if (AnyMessageWaiting()) {
            PostSocketEvent(FD_WRITE);
            return;
        }
    }
}

int CTransferSocket::ReadFromFile(char* buffer, int size)
{
    if (m_pFile == nullptr)
        return 0;
    if (!m_TransferData.m_bAscii) {
        const int count = m_pFile->Read(buffer, size);
        if (count >= 0)
            return count;
    } else {
        if (!m_pAsciiBuffer)
            m_pAsciiBuffer = std::make_unique<char[]>(kBlockSize);
        int produced = 0;
        while (produced < size) {
            if (m_nAsciiPos == m_nAsciiCount) {
                const int count = m_pFile->Read(m_pAsciiBuffer.get(), std::min(size, kBlockSize));
                if (count < 0)
                    break;
                m_nAsciiCount = count;
                m_nAsciiPos = 0;
                if (count == 0)
                    return produced; // the file is used up
            }
            const char next = m_pAsciiBuffer[m_nAsciiPos];
            if (next == '\n' && m_LastAsciiByte != '\r') {
                // The line feed itself stays for the next place, or the next call.
                buffer[produced++] = '\r';
                m_LastAsciiByte = '\r';
                continue;
            }
            buffer[produced++] = next;
            m_LastAsciiByte = next;
            ++m_nAsciiPos;
        }
        if (produced == size)
            return produced;
    }

    ShowStatus(m_pFile->GetErrorText(), LOGTYPE_ERROR);
    if (!ShutDown(SD_SEND) && WSAGetLastError() == WSAEWOULDBLOCK)
        return -1;
    Close();
    End(OPMODE_TRANSFER_ERROR);
    return -1;
}

// --- Closing and layer events ------------------------------------------------------------

void CTransferSocket::OnClose(int error)
{
    LogMessageAt(__FILE__, __LINE__, LOGTYPE_DEBUG_VERBOSE, "OnClose(%d)", error);
    if (m_bCancelled) {
        Close();
        return;
    }
    if (m_TransferState == TransferState::Made) {
        m_nNotifyWaiting |= kNotifyClose;
        m_nWaitingCloseError = error;
        return;
    }
    // The socket delivers the close only once the data that arrived before it has been
    // read; this read takes what the last notification left.
    OnReceive(0);
    Close();
    // A close with an error is a reset, which may have thrown away data that had arrived:
    // a download or listing ended so is incomplete. An upload has sent everything once it
    // waits for the server's close, which may well come as a reset.
    const bool receiving = (m_nMode & (OPMODE_LIST | OPMODE_DOWNLOAD)) != 0;
    End(error != 0 && receiving ? OPMODE_TRANSFER_ERROR : 0);
}

int CTransferSocket::OnLayerEvent(std::list<CLayerEvent>& events)
{
    const platform::sockaddr* proxyListening = nullptr;
    for (const CLayerEvent& event : events) {
        const bool tls = m_pSslLayer && event.layer == m_pSslLayer.get();
        const bool gss = m_pGssLayer && event.layer == m_pGssLayer.get();
        const bool proxy = m_pProxyLayer && event.layer == m_pProxyLayer.get();
        if (event.kind == LAYEREVT_STATE_CHANGED && tls)
            LogMessageAt(__FILE__, __LINE__, LOGTYPE_DEBUG_INFO, "m_pSslLayer changed state from %d to %d",
                         static_cast<int>(event.value), event.code);
        else if (event.kind == LAYEREVT_STATE_CHANGED && proxy)
            LogMessageAt(__FILE__, __LINE__, LOGTYPE_DEBUG_INFO, "m_pProxyLayer changed state from %d to %d",
                         static_cast<int>(event.value), event.code);
        else if (proxy && OnProxyEvent(event))
            proxyListening = reinterpret_cast<const platform::sockaddr*>(event.value);
        else if (event.kind == LAYEREVT_STATE_CHANGED)
            LogMessageAt(__FILE__, __LINE__, LOGTYPE_DEBUG_INFO, "Layer @ %d changed state from %d to %d",
                         static_cast<int>(reinterpret_cast<std::intptr_t>(event.layer)), static_cast<int>(event.value),
                         event.code);
        else if (tls)
            OnTlsEvent(event);
        else if (gss)
            OnGssEvent(event);
    }
    events.clear();
    if (proxyListening != nullptr) {
        // The control connection announces where the proxy listens. Last: that may end
        // the operation and delete this connection.
        m_ProxyWaitStart = 0; // the second reply gets a timeout of its own
        if (auto* ftp = dynamic_cast<CFtpControlSocket*>(m_pOwner))
            ftp->AnnounceProxyListener(proxyListening);
    }
    return 0;
}

void CTransferSocket::UseGssLayer(const CGssLayer& controlLayer)
{
    if (!controlLayer.IsAuthenticated())
        return;
    m_pGssLayer = std::make_unique<CGssLayer>();
    m_pGssLayer->InitDataChannel(controlLayer);
}

void CTransferSocket::OnGssEvent(const CLayerEvent& event)
{
    switch (event.code) {
    case GSSEVT_INFO_TEXT:
        if (event.text)
            SendLogMessage(LOGTYPE_DEBUG_INFO, event.text.get());
        break;
    case GSSEVT_ERROR_TEXT:
        if (event.text)
            SendLogMessage(LOGTYPE_LISTING, event.text.get());
        break;
    case GSSEVT_SHUTDOWN_DONE:
        Close();
        End(0);
        break;
    default:
        break;
    }
}

bool CTransferSocket::OnProxyEvent(const CLayerEvent& event)
{
    if (event.code == PROXYEVT_LISTENING) {
        std::string address;
        unsigned port = 0;
        const auto* where = reinterpret_cast<const platform::sockaddr*>(event.value);
        const int length = where->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
        if (FormatAddress(where, length, address, port))
            LogMessageAt(__FILE__, __LINE__, LOGTYPE_DEBUG_INFO, "The proxy listens on %s port %u", address, port);
        return true;
    }
    if (const char* failure = ProxyEventText(event.code))
        ShowStatus(failure, LOGTYPE_ERROR);
    else
        LogMessageAt(__FILE__, __LINE__, LOGTYPE_DEBUG_WARNING, "Unknown proxy error");
    return false;
}

void CTransferSocket::OnTlsEvent(const CLayerEvent& event)
{
    if (m_bCancelled && (event.code == TLSEVT_INFO || event.code == TLSEVT_FAILURE)) {
        // Nothing to tell of a cancelled transfer: the handshake's end lets it close.
        if (event.code == TLSEVT_FAILURE)
            Close();
        else if (event.value == TLSINFO_ESTABLISHED)
            PostSocketEvent(SOCKEVT_FORCED_READ);
        return;
    }
    switch (event.code) {
    case TLSEVT_INFO:
        if (event.value == TLSINFO_ESTABLISHED) {
            ShowStatus("SSL connection established", LOGTYPE_STATUS);
            PostSocketEvent(SOCKEVT_FORCED_READ); // data decrypted meanwhile is read now
        }
        // TLSINFO_SHUTDOWN_DONE: the upload ends with the server's close (FinishUpload).
        break;
    case TLSEVT_FAILURE:
        if (event.value == TLSFAIL_HANDSHAKE)
            ShowStatus("Can't establish SSL connection", LOGTYPE_ERROR);
        else if (event.value == TLSFAIL_NO_LIBRARIES)
            ShowStatus(resources::LoadString(resources::text::kCannotLoadSsl), LOGTYPE_ERROR);
        else if (event.value == TLSFAIL_LIBRARY_INIT)
            ShowStatus(resources::LoadString(resources::text::kCannotInitializeSsl), LOGTYPE_ERROR);
        End(OPMODE_TRANSFER_ERROR);
        break;
    case TLSEVT_VERIFY_CERT: {
        // The user is never asked about a data connection: its certificate is taken when
        // it is the one the control connection uses.
        auto* control = dynamic_cast<CSslLayer*>(m_pOwner->m_pSslLayer.get());
        CCertificateInfo mine;
        CCertificateInfo theirs;
        if (control != nullptr && m_pSslLayer->GetPeerCertificate(mine) && control->GetPeerCertificate(theirs) &&
            mine.m_Hash == theirs.m_Hash) {
            m_pSslLayer->AnswerVerifyRequest(mine.m_nTicket, TLSEVT_VERIFY_CERT, true);
        } else {
            Close();
            End(OPMODE_TRANSFER_ERROR);
        }
        break;
    }
    default:
        break;
    }
}

// --- Speed limits ------------------------------------------------------------------------

std::int64_t CTransferSocket::AbleToTransfer(int direction, bool& waited, int block)
{
    // Without a limit the allowance is a whole block.
    return m_pOwner->GetAbleToTransferSize(direction, waited, block);
}

void CTransferSocket::SpendTransferred(int direction, int bytes) { m_pOwner->SpendTransferred(direction, bytes); }

bool CTransferSocket::InternalMessageWaiting() const
{
    return PeekMessage(nullptr, kThreadMessagesOnly, m_nInternalMessage, m_nInternalMessage, PM_NOREMOVE);
}

bool CTransferSocket::AnyMessageWaiting() { return PeekMessage(nullptr, 0, 0, 0, PM_NOREMOVE); }

// --- Progress ---------------------------------------------------------------------------

void CTransferSocket::PostStatusRecord(std::unique_ptr<CTransferStatus> status)
{
    const LPARAM value = reinterpret_cast<LPARAM>(status.get());
    if (PostMessage(m_pThread->GetOwnerWindow(), m_pThread->GetReplyMessageID(),
                    MakeNotifyParam(NOTIFY_TRANSFER_STATUS), value))
        status.release(); // the owner window frees it
}

void CTransferSocket::PostListingStatus()
{
    auto status = std::make_unique<CTransferStatus>();
    const std::int64_t received = m_TransferData.m_nTransferSize;
    const std::int64_t elapsed = std::time(nullptr) - m_StartTime;
    status->m_nBytesDone = received;
    status->m_nPercent = -1;
    status->m_nSecondsElapsed = static_cast<int>(elapsed);
    status->m_nSecondsLeft = -1;
    status->m_nBytesPerSecond = received > 0 && elapsed > 0 ? static_cast<int>(received / elapsed) : 0;
    status->m_nDirection = 0;
    PostStatusRecord(std::move(status));
}

void CTransferSocket::PostTransferStatus(bool forced)
{
    if (m_TransferState != TransferState::Flowing)
        return;
    const std::int64_t now = SteadyNow();
    if (!forced) {
        if (m_LastStatusPost != 0 && now - m_LastStatusPost < kFifteenthSecond)
            return;
        m_LastStatusPost = now;
    }

    auto status = std::make_unique<CTransferStatus>();
    const CTransferData& data = m_TransferData;
    status->m_nBytesDone = data.m_nTransferSize - data.m_nTransferLeft;
    status->m_nDirection = m_nMode & (OPMODE_DOWNLOAD | OPMODE_UPLOAD);
    const int elapsed = static_cast<int>(std::time(nullptr) - m_StartTime);
    status->m_nSecondsElapsed = elapsed;

    if (data.m_nTransferSize > 0 && !(m_nMode & OPMODE_LIST)) {
        const std::int64_t part = data.m_nTransferSize - data.m_nTransferStart;
        double ratio =
            part != 0 ? static_cast<double>(part - data.m_nTransferLeft) * 100.0 / static_cast<double>(part) : 1.0;
        if (ratio == 0.0)
            ratio = 1.0;
        // Within the first second the elapsed time says nothing about the rest.
        const double left = elapsed / ratio * (100.0 - ratio);
        status->m_nSecondsLeft = left < 0 || elapsed <= 0 ? -1 : static_cast<int>(left);
        const std::int64_t percent = (data.m_nTransferSize - data.m_nTransferLeft) * 100 / data.m_nTransferSize;
        status->m_nPercent = static_cast<int>(std::min<std::int64_t>(percent, 100));
    } else {
        status->m_nSecondsLeft = -1;
        status->m_nPercent = -1;
    }

    std::int64_t total = 0;
    int complete = 0;
    for (int i = 0; i < kRateSeconds; ++i) {
        if (m_UsedForTransfer[i]) {
            total += m_Transferred[i];
            ++complete;
        }
    }
    if (complete > 0) {
        status->m_nBytesPerSecond = static_cast<int>(total / complete);
    } else if (m_Transferred[0] != 0) {
        status->m_nBytesPerSecond = static_cast<int>(m_Transferred[0]);
    } else {
        status->m_nBytesPerSecond = 0;
        status->m_nSecondsLeft = -1;
    }
    PostStatusRecord(std::move(status));
}

void CTransferSocket::AddToTransferRate(int bytes, std::time_t now)
{
    const std::int64_t offset = now - m_TransferRateStart;
    int slot;
    if (offset < 0) {
        slot = 0;
    } else if (offset < kRateSeconds) {
        slot = static_cast<int>(offset);
    } else {
        const std::int64_t shift = offset - (kRateSeconds - 1);
        if (shift >= kRateSeconds) {
            std::fill(std::begin(m_Transferred), std::end(m_Transferred), 0u);
            std::fill(std::begin(m_UsedForTransfer), std::end(m_UsedForTransfer), false);
            m_TransferRateStart = now;
            slot = 0;
        } else {
            const int places = static_cast<int>(shift);
            std::move(m_Transferred + places, m_Transferred + kRateSeconds, m_Transferred);
            std::move(m_UsedForTransfer + places, m_UsedForTransfer + kRateSeconds, m_UsedForTransfer);
            std::fill(m_Transferred + kRateSeconds - places, m_Transferred + kRateSeconds, 0u);
            std::fill(m_UsedForTransfer + kRateSeconds - places, m_UsedForTransfer + kRateSeconds, false);
            m_TransferRateStart += places;
            slot = kRateSeconds - 1;
        }
    }
    m_Transferred[slot] += static_cast<std::uint32_t>(bytes);
    for (int i = 0; i < slot - 1; ++i)
        m_UsedForTransfer[i] = true;
}

void CTransferSocket::PostActivity(int direction)
{
    const std::int64_t now = SteadyNow();
    std::int64_t last = g_LastActivity[direction].load();
    if (last != 0 && now - last < kFifteenthSecond)
        return;
    if (!g_LastActivity[direction].compare_exchange_strong(last, now))
        return; // another data connection posted just now
    PostMessage(m_pThread->GetOwnerWindow(), m_pThread->GetReplyMessageID(),
                MakeNotifyParam(NOTIFY_SOCKET_ACTIVITY, direction == kDownload ? 0u : 1u), 0);
}

// A send of upload data failed: a socket that is not connected yet or is ending its TLS
// session waits, a full socket waits for FD_WRITE, anything else ends the upload.
void CTransferSocket::OnUploadSendFailed()
{
    const int error = WSAGetLastError();
    if (error == WSAENOTCONN || (error == WSAESHUTDOWN && m_bUseTls))
        return;
    if (error == WSAEWOULDBLOCK) {
        PostTransferStatus(false);
        return;
    }
    if (FinishUpload(OPMODE_TRANSFER_ERROR))
        PostTransferStatus(false);
}

// Rate, bandwidth share and activity for `sent` bytes of upload data.
void CTransferSocket::CountUploaded(int sent)
{
    m_bDataSent = m_bDataSent || sent > 0;
    AddToTransferRate(sent, std::time(nullptr));
    SpendTransferred(kUpload, sent);
    m_LastActiveTime = std::time(nullptr);
    PostActivity(kUpload);
}
