// The data channel of a file transfer, for its own listing (state 7) and for the file
// (state 17).
//
// PASSIVE: "PASV" (IPv4) or "EPSV" (IPv6) asks the server for a port; the data
// connection is made from the reply and connects right after LIST or the transfer
// command. The address in a PASV reply is not followed when it differs from the control
// connection's peer: a hostile server could otherwise make the client connect anywhere.
//
// ACTIVE: the data connection listens first, "PORT" or "EPRT" announces it, and only
// the control connection's peer may connect to it. Through a SOCKS proxy the proxy
// listens (BIND) and its address is announced once it has reported it.
//
// When one mode is refused the other is tried once for the whole transfer.
#include "engine/ftp/FtpControlSocket.h"
#include "engine/ftp/FtpReplyClass.h"

#include "engine/EngineCommand.h"
#include "engine/ftp/FtpTransferAddress.h"
#include "engine/ftp/FtpTransferData.h"
#include "engine/ftp/FtpTransferReplies.h"
#include "engine/MainThread.h"
#include "engine/ftp/TransferSocket.h"
#include "core/OptionTable.h"
#include "core/SettingsStore.h"
#include "platform/SocketErrors.h"
#include "platform/Sockets.h"
#include "sockets/ProxyLayer.h"
#include "StringTable.h"

namespace text = resources::text;

using ftpreply::IsPositive;

bool CFtpControlSocket::ChoosePassiveMode()
{
    const CServerInfo server = GetCurrentServer();
    if (CSettingsStore::GetNumber(OPTION_PROXYTYPE) != 0 && !server.m_bFirewallBypass)
        return true;
    bool passive = CSettingsStore::GetNumber(OPTION_PASV) != 0;
    if (server.m_nPasvMode == PASVMODE_PASSIVE)
        passive = true;
    else if (server.m_nPasvMode == PASVMODE_ACTIVE)
        passive = false;
    // The address that PORT or EPRT will announce is looked up while the commands
    // before it run.
    if (!passive)
        ftptransfer::PrefetchAnnouncedAddress(GetFamily());
    return passive;
}

bool CFtpControlSocket::SetUpTransferDataConnection(CFtpTransferData& data, bool forListing)
{
    if (m_pTransferSocket) {
        LogMessageAt(__FILE__, __LINE__, LOGTYPE_DEBUG_WARNING, "m_pTransferSocket != 0");
        m_pTransferSocket.reset();
    }
    m_pTransferSocket =
        std::make_unique<CTransferSocket>(this, forListing ? OPMODE_LIST : m_Operation.nOpMode, &m_bUTF8);
    if (m_bModeZActive && !m_pTransferSocket->InitZlib(m_nModeZLevel)) {
        ShowStatus("Failed to initialize zlib", LOGTYPE_ERROR);
        ResetOperation(REPLY_ERROR);
        return false;
    }
    m_pTransferSocket->m_nInternalMessage = m_pOwner->GetInternalMessageID();
    m_pTransferSocket->m_nConnectionNumber = NextDataConnectionNumber();
    PrepareListingParser();
    if (!data.m_bPasv) {
        m_pTransferSocket->m_bListening = true;
        std::string peer;
        unsigned peerPort = 0;
        if (GetPeerName(peer, peerPort))
            m_pTransferSocket->SetExpectedPeer(peer);
    }
    m_pTransferSocket->SetFamily(GetFamily());
    if (!m_pTransferSocket->Create(m_pSslLayer && m_bProtP)) {
        ResetOperation(REPLY_ERROR);
        return false;
    }
    if (!m_pTransferSocket->AsyncSelect() && !data.m_bPasv) {
        ResetOperation(REPLY_ERROR);
        return false;
    }
    return true;
}

void CFtpControlSocket::OpenTransferChannel(CFtpTransferData& data)
{
    const bool forListing = m_Operation.IsIn(TransferState::ListDataChannel);
    if (data.m_bPasv) {
        SendLine(GetFamily() == platform::AF_INET ? "PASV" : "EPSV");
        return;
    }
    if (!SetUpTransferDataConnection(data, forListing))
        return;
    if (m_pTransferSocket->GetProxyType() != PROXY_NONE) {
        ListenThroughProxy();
        return;
    }
    std::string ownAddress;
    unsigned dataPort = 0;
    if (!m_pTransferSocket->Listen(5) || !m_pTransferSocket->GetSockName(ownAddress, dataPort)) {
        ResetOperation(REPLY_ERROR);
        return;
    }
    std::string controlAddress;
    unsigned controlPort = 0;
    const int family = GetFamily();
    if (family == platform::AF_INET) {
        std::string address = ftptransfer::AnnouncedAddress(family);
        if (address.empty()) {
            if (!GetSockName(controlAddress, controlPort)) {
                ResetOperation(REPLY_ERROR);
                return;
            }
            address = controlAddress;
        }
        const std::string argument = ftptransfer::FormatPortArgument(address, static_cast<int>(dataPort));
        if (argument.empty()) {
            ResetOperation(REPLY_ERROR);
            return;
        }
        SendLine("PORT " + argument);
    } else if (family == platform::AF_INET6) {
        std::string address = ftptransfer::AnnouncedAddress(family);
        if (address.empty()) {
            if (!GetSockName(controlAddress, controlPort)) {
                ResetOperation(REPLY_ERROR);
                return;
            }
            address = controlAddress;
        }
        const std::string argument = ftptransfer::FormatEprtArgument(address, static_cast<int>(dataPort));
        if (argument.empty()) {
            ResetOperation(REPLY_ERROR);
            return;
        }
        SendLine("EPRT " + argument);
    } else {
        LogMessageAt(__FILE__, __LINE__, LOGTYPE_DEBUG_WARNING, "Protocol %d not supported", family);
        ResetOperation(REPLY_ERROR);
    }
}

void CFtpControlSocket::RetryTransferChannelInOtherMode(CFtpTransferData& data)
{
    if (data.m_bTriedOtherMode) {
        ResetOperation(REPLY_ERROR);
        return;
    }
    data.m_bTriedOtherMode = true;
    data.m_bPasv = !data.m_bPasv;
    ShowStatus(data.m_bPasv ? "The server refused active mode, trying passive mode"
                            : "The server refused passive mode, trying active mode",
               LOGTYPE_STATUS);
    EnterTransferState(data, m_Operation.StateAs<TransferState>());
}

void CFtpControlSocket::OnTransferChannelReply(CFtpTransferData& data, int code)
{
    const bool forListing = m_Operation.IsIn(TransferState::ListDataChannel);
    if (!IsPositive(code)) {
        RetryTransferChannelInOtherMode(data);
        return;
    }
    if (data.m_bPasv) {
        const std::string line = GetReplyLine();
        std::string peer;
        const bool havePeer = GetDataConnectionHost(peer);
        if (GetFamily() == platform::AF_INET) {
            std::string host;
            int port = 0;
            if (!ftptransfer::ParsePasvReply(line, host, port)) {
                RetryTransferChannelInOtherMode(data);
                return;
            }
            if (havePeer && host != peer) {
                // The data goes to the server the control connection talks to, never to
                // another host the reply names; the user is told of the swap.
                ShowStatus("Server sent passive reply with unroutable address " + host + ", using " + peer + " instead",
                           LOGTYPE_STATUS);
                host = peer;
            }
            data.m_PasvHost = host;
            data.m_nPasvPort = port;
        } else {
            int port = 0;
            const ftptransfer::EpsvResult result = ftptransfer::ParseEpsvReply(line, port);
            if (result == ftptransfer::EpsvResult::Refused) {
                RetryTransferChannelInOtherMode(data);
                return;
            }
            if (result == ftptransfer::EpsvResult::BadPort) {
                LogMessageAt(__FILE__, __LINE__, LOGTYPE_DEBUG_WARNING, "Port %u not valid",
                             static_cast<unsigned>(port));
                ResetOperation(REPLY_ERROR);
                return;
            }
            if (!havePeer) {
                LogMessageAt(__FILE__, __LINE__, LOGTYPE_DEBUG_WARNING, "GetPeerName failed");
                ResetOperation(REPLY_ERROR);
                return;
            }
            data.m_PasvHost = peer;
            data.m_nPasvPort = port;
        }
        if (!SetUpTransferDataConnection(data, forListing))
            return;
    }
    if (forListing)
        EnterTransferState(data, TransferState::List);
    else
        OpenLocalFileForTransfer(data);
}

bool CFtpControlSocket::ConnectPassiveDataConnection(const CFtpTransferData& data)
{
    if (!m_pTransferSocket)
        return false;
    if (m_pTransferSocket->Connect(data.m_PasvHost, static_cast<unsigned>(data.m_nPasvPort)))
        return true;
    return platform::WSAGetLastError() == platform::WSAEWOULDBLOCK;
}

// --- Through the generic proxy -----------------------------------------------------------

bool CFtpControlSocket::ListenThroughProxy()
{
    if (m_pTransferSocket->GetProxyType() == PROXY_HTTP11) {
        ShowStatus("Active mode is not possible through an HTTP proxy; use passive mode", LOGTYPE_ERROR);
        ResetOperation(REPLY_ERROR);
        return false;
    }
    // The proxy is told whom to expect: the server, where its address is known (else
    // anybody, and the data connection checks the peer the proxy reports).
    platform::sockaddr_storage peer{};
    int length = sizeof peer;
    const bool known = GetPeerName(reinterpret_cast<platform::sockaddr*>(&peer), &length);
    if (!m_pTransferSocket->ListenThroughProxy(known ? reinterpret_cast<platform::sockaddr*>(&peer) : nullptr,
                                               length)) {
        ShowStatusId(text::kListingFailed, LOGTYPE_ERROR);
        ResetOperation(REPLY_ERROR);
        return false;
    }
    return true;
}

void CFtpControlSocket::AnnounceProxyListener(const platform::sockaddr* address)
{
    if (!m_pTransferSocket || !(m_Operation.nOpMode & (OPMODE_LIST | OPMODE_TRANSFER)))
        return;
    const bool v4 = address->sa_family == platform::AF_INET;
    const int length = v4 ? sizeof(platform::sockaddr_in) : sizeof(platform::sockaddr_in6);
    std::string text;
    unsigned port = 0;
    std::string argument;
    if (CAsyncSocketEx::FormatAddress(address, length, text, port))
        argument = v4 ? ftptransfer::FormatPortArgument(text, static_cast<int>(port))
                      : ftptransfer::FormatEprtArgument(text, static_cast<int>(port));
    if (argument.empty()) {
        ShowStatusId(text::kListingFailed, LOGTYPE_ERROR);
        ResetOperation(REPLY_ERROR);
        return;
    }
    SendLine((v4 ? "PORT " : "EPRT ") + argument);
}

bool CFtpControlSocket::GetDataConnectionHost(std::string& host)
{
    // Through a proxy the data connection asks for the same target as the control
    // connection; the proxy may have resolved a name that this side never learns.
    if (m_pProxyLayer) {
        host = static_cast<const CProxyLayer&>(*m_pProxyLayer).GetTargetHost();
        if (!host.empty())
            return true;
    }
    unsigned port = 0;
    return GetPeerName(host, port);
}
