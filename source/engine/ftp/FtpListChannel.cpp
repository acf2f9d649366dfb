// The data channel of the listing operation: making the data connection, PASV/EPSV and
// PORT/EPRT, and connecting a passive data connection. (The file transfer keeps its own
// copy of these steps, FtpTransferChannel.cpp, which differs in how refusals are met.)
//
// WHOM THE DATA CONNECTION MEETS. A passive data connection always goes to the address
// of the control connection's peer: the address in a PASV reply is read (it must be
// six numbers from 0 to 255) but not used, so a server cannot send the client to
// another host; through a proxy it asks for the control connection's target. An active
// data connection listens on the control connection's local address (through SOCKS: the
// proxy listens) and takes only a connection from the control connection's peer.
#include "engine/ftp/FtpControlSocket.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/EngineCommand.h"
#include "engine/ftp/FtpTransferAddress.h"
#include "engine/ftp/FtpTransferReplies.h"
#include "engine/MainThread.h"
#include "engine/ftp/TransferSocket.h"
#include "core/OptionTable.h"
#include "core/SettingsStore.h"
#include "platform/SocketErrors.h"
#include "platform/Sockets.h"
#include "sockets/ProxyLayer.h"

using namespace platform;

void CFtpControlSocket::PrepareListingParser()
{
    m_bUtf8AtListStart = m_bUTF8;
    if (m_pTransferSocket && m_pTransferSocket->m_pListResult)
        m_pTransferSocket->m_pListResult->KeepTextForLog(CSettingsStore::GetNumber(OPTION_DEBUGSHOWLISTING) != 0);
}

namespace {

// Two names of one folder that differ only in how their bytes are read (one in UTF-8, one
// in the local code page) are shown as one text, and a command names a file by its shown
// text: the later ones are left out, so that no command reaches the wrong file. The wire
// names come one per listed name that is not plain ASCII, in the listing's order.
int LeaveOutLookalikes(CDirectoryListing& listing, std::vector<CFtpListResult::WireName>& wireNames)
{
    std::unordered_map<std::string, std::string> firstBytes;   // shown text -> the bytes it stands for
    std::unordered_map<std::string, int> seen;                 // shown text -> its entries met so far
    std::unordered_map<std::string, std::vector<int>> leftOut; // shown text -> which of its entries go
    std::vector<CFtpListResult::WireName> kept;
    for (CFtpListResult::WireName& name : wireNames) {
        const int occurrence = seen[name.name]++;
        const auto [first, isFirst] = firstBytes.emplace(name.name, name.bytes);
        if (!isFirst && first->second != name.bytes) {
            leftOut[name.name].push_back(occurrence);
            continue;
        }
        kept.push_back(std::move(name));
    }
    wireNames = std::move(kept);
    if (leftOut.empty())
        return 0;
    std::vector<CDirectoryEntry> entries;
    entries.reserve(static_cast<std::size_t>(listing.m_nCount));
    std::unordered_map<std::string, int> met;
    int dropped = 0;
    const CDirectoryListing& readOnly = listing;
    for (int index = 0; index < readOnly.m_nCount; ++index) {
        const CDirectoryEntry& entry = readOnly.m_pEntries[static_cast<std::size_t>(index)];
        const auto goes = leftOut.find(entry.m_Name.str());
        if (goes != leftOut.end()) {
            const int occurrence = met[goes->first]++;
            if (std::find(goes->second.begin(), goes->second.end(), occurrence) != goes->second.end()) {
                ++dropped;
                continue;
            }
        }
        entries.push_back(entry);
    }
    listing.SetEntries(std::move(entries));
    return dropped;
}

} // namespace

bool CFtpControlSocket::TakeListedEntries(platform::CTime listStart, CDirectoryListing& listing)
{
    CFtpListResult* parser = m_pTransferSocket ? m_pTransferSocket->m_pListResult.get() : nullptr;
    if (!parser)
        return false;
    if (CSettingsStore::GetNumber(OPTION_DEBUGSHOWLISTING))
        parser->SendLinesToLog(m_pOwner->GetOwnerWindow(), m_pOwner->GetReplyMessageID());
    parser->GetListing(listing, listStart);
    std::vector<CFtpListResult::WireName> wireNames = parser->TakeWireNames();
    if (const int lookalikes = LeaveOutLookalikes(listing, wireNames))
        ShowStatus(std::to_string(lookalikes) +
                       " names left out of the listing: shown like another name of the folder, from which a "
                       "command could not tell them",
                   LOGTYPE_STATUS);
    AdoptWireNames(std::move(wireNames));
    if (parser->TooManyEntries()) {
        listing.SetEntries(std::vector<CDirectoryEntry>());
        ShowStatus("The listing has more than " + std::to_string(CFtpListResult::EntryLimit()) +
                       " entries, more than a listing may hold; it was not read",
                   LOGTYPE_ERROR);
        return false;
    }
    const CFtpListResult::DroppedNames& dropped = parser->Dropped();
    if (dropped.unusable > 0)
        ShowStatus(std::to_string(dropped.unusable) +
                       " names left out of the listing: empty, or holding a line break, a NUL or a path separator",
                   LOGTYPE_STATUS);
    if (dropped.withoutVersion > 0)
        ShowStatus(std::to_string(dropped.withoutVersion) +
                       " names left out of the listing: without the version a VMS name ends with",
                   LOGTYPE_STATUS);
    if ((parser->GetServerType() & SERVERTYPE_VMS) && (m_CurrentServer.m_nServerType & SERVERTYPE_FTP) &&
        !(m_CurrentServer.m_nServerType & SERVERTYPE_VMS)) {
        CServerInfo server = m_CurrentServer;
        server.m_nServerType |= SERVERTYPE_VMS;
        SetCurrentServer(server);
    }
    return true;
}

bool CFtpControlSocket::SetUpDataConnection(int nMode, bool bPasv)
{
    if (m_pTransferSocket) {
        LogMessageAt(__FILE__, __LINE__, LOGTYPE_DEBUG_WARNING, "m_pTransferSocket != 0");
        m_pTransferSocket.reset();
    }
    m_pTransferSocket = std::make_unique<CTransferSocket>(this, nMode, &m_bUTF8);
    if (m_bModeZActive && !m_pTransferSocket->InitZlib(m_nModeZLevel)) {
        ShowStatus("Failed to initialize zlib", LOGTYPE_ERROR);
        ResetOperation(REPLY_ERROR);
        return false;
    }
    m_pTransferSocket->m_nInternalMessage = m_pOwner->GetInternalMessageID();
    m_pTransferSocket->m_nConnectionNumber = NextDataConnectionNumber();
    PrepareListingParser();
    m_pTransferSocket->m_bListening = !bPasv;
    m_pTransferSocket->SetFamily(GetFamily());

    std::string peer;
    unsigned peerPort = 0;
    if (GetPeerName(peer, peerPort))
        m_pTransferSocket->SetExpectedPeer(peer);
    std::string bindAddress;
    if (!bPasv) {
        unsigned localPort = 0;
        GetSockName(bindAddress, localPort);
    }
    if (!m_pTransferSocket->Create(m_pSslLayer != nullptr && m_bProtP, bindAddress)) {
        ShowStatus("Failed to create socket", LOGTYPE_ERROR);
        ResetOperation(REPLY_ERROR);
        return false;
    }
    return true;
}

bool CFtpControlSocket::OpenDataChannel(int nMode, bool bPasv)
{
    const int family = GetFamily();
    if (family != AF_INET && family != AF_INET6) {
        LogMessageAt(__FILE__, __LINE__, LOGTYPE_DEBUG_WARNING, "Protocol %d not supported", family);
        ResetOperation(REPLY_ERROR);
        return false;
    }
    if (bPasv)
        return SendLine(family == AF_INET ? "PASV" : "EPSV");

    if (!SetUpDataConnection(nMode, false))
        return false;
    if (m_pTransferSocket->GetProxyType() != PROXY_NONE)
        return ListenThroughProxy();
    std::string listenAddress;
    unsigned listenPort = 0;
    if (!m_pTransferSocket->Listen(5) || !m_pTransferSocket->GetSockName(listenAddress, listenPort)) {
        ShowStatus("Failed to create listen socket", LOGTYPE_ERROR);
        ResetOperation(REPLY_ERROR);
        return false;
    }

    std::string announced = ftptransfer::AnnouncedAddress(family);
    if (announced.empty()) {
        unsigned port = 0;
        if (!GetSockName(announced, port)) {
            ShowStatus("Failed to get socket address ", LOGTYPE_ERROR);
            ResetOperation(REPLY_ERROR);
            return false;
        }
    }
    const int port = static_cast<int>(listenPort);
    const std::string argument = family == AF_INET ? ftptransfer::FormatPortArgument(announced, port)
                                                   : ftptransfer::FormatEprtArgument(announced, port);
    if (argument.empty()) {
        ShowStatus("Failed to get socket address ", LOGTYPE_ERROR);
        ResetOperation(REPLY_ERROR);
        return false;
    }
    return SendLine((family == AF_INET ? "PORT " : "EPRT ") + argument);
}

CFtpControlSocket::PassiveReply CFtpControlSocket::ReadPassiveReply(std::string& host, int& port)
{
    const std::string line = GetReplyLine();
    if (GetFamily() == AF_INET) {
        std::string announced;
        if (!ftptransfer::ParsePasvReply(line, announced, port))
            return PassiveReply::Refused;
        if (!GetDataConnectionHost(host)) {
            LogMessageAt(__FILE__, __LINE__, LOGTYPE_DEBUG_WARNING, "GetPeerName failed");
            return PassiveReply::Failed;
        }
        if (announced != host)
            LogMessageAt(__FILE__, __LINE__, LOGTYPE_DEBUG_WARNING,
                         "Passive reply names %s, connecting to the server's address %s instead", announced, host);
        return PassiveReply::Accepted;
    }
    if (GetFamily() == AF_INET6) {
        switch (ftptransfer::ParseEpsvReply(line, port)) {
        case ftptransfer::EpsvResult::Refused:
            return PassiveReply::Refused;
        case ftptransfer::EpsvResult::BadPort:
            LogMessageAt(__FILE__, __LINE__, LOGTYPE_DEBUG_WARNING, "Port %u not valid", static_cast<unsigned>(port));
            return PassiveReply::Failed;
        case ftptransfer::EpsvResult::Ok:
            break;
        }
        if (!GetDataConnectionHost(host)) {
            LogMessageAt(__FILE__, __LINE__, LOGTYPE_DEBUG_WARNING, "GetPeerName failed");
            return PassiveReply::Failed;
        }
        return PassiveReply::Accepted;
    }
    LogMessageAt(__FILE__, __LINE__, LOGTYPE_DEBUG_WARNING, "Protocol %d not supported", GetFamily());
    return PassiveReply::Failed;
}

bool CFtpControlSocket::ConnectDataChannel(const std::string& host, int port)
{
    if (!m_pTransferSocket)
        return false;
    return m_pTransferSocket->Connect(host, static_cast<unsigned>(port)) || WSAGetLastError() == WSAEWOULDBLOCK;
}
