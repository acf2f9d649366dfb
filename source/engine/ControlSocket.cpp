/*
 * Runs the protocol-independent side of a control connection: host name conversion, connecting,
 * proxy and GSS event reports, bandwidth calls and the upkeep of folder listings. A derived
 * connection adds its layers first and then connects through ConnectToHost, which behaves
 * differently once a proxy layer is present. Layer events come back through OnLayerEvent, which
 * logs them and remembers a refused proxy login. Listing changes start from FindFolderListing, are
 * edited on a copy and go out through HandOnListing to the cache, the connection's own copy and
 * the owner's working listing. Close releases the layers, the ident registration and the bandwidth
 * records, and the destructor runs it again.
 */
#include "engine/ControlSocket.h"

#include "core/PathText.h"
#include "engine/BandwidthShare.h"
#include "engine/LogMasking.h"
#include "engine/MainThread.h"
#include "engine/ProxyOptions.h"
#include "StringTable.h"
#include "sockets/IdentServer.h"
#include "platform/Messages.h"
#include "platform/SocketErrors.h"
#include "sockets/ProxyLayer.h"
#include "sockets/SocketLayer.h"

#include <idna.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace {

// Layer-specific event codes of the GSS layer.
constexpr int kGssInfoText = 0;
constexpr int kGssErrorText = 1;
constexpr int kGssCommandText = 3;
constexpr int kGssReplyText = 4;

} // namespace

CControlSocket::CControlSocket(CMainThread* pOwner) : m_pOwner(pOwner) {}

CControlSocket::~CControlSocket()
{
    LogMessageAt(__FILE__, __LINE__, LOGTYPE_DEBUG_VERBOSE, "~CControlSocket()");
    // The qualified name spells out what happens in a destructor anyway: the derived part is
    // already gone, so no override of Close can run here. A derived class that needs its own
    // closing steps must do them in its own destructor.
    CControlSocket::Close();
}

void CControlSocket::Close()
{
    m_pIdentServer.reset();
    m_pDirectoryListing.reset();
    // The socket is closed while its layers still exist, because it uses them until this call.
    // Freeing them earlier would leave it with pointers to deleted layers.
    CAsyncSocketEx::Close();
    m_pProxyLayer.reset();
    m_pSslLayer.reset();
    m_pGssLayer.reset();
    RemoveFromTransferLists();
}

// Takes no lock itself. The result is a copy, so it stays valid after the caller has released the
// owner's lock.
CServerInfo CControlSocket::GetCurrentServer() const { return m_CurrentServer; }

void CControlSocket::SetCurrentServer(const CServerInfo& server)
{
    // Needs an owner. NoteUploadInListing can get here with the cache's lock held, so the order is
    // cache first, then owner; code that holds the owner's lock must not wait for the cache's.
    std::lock_guard guard(m_pOwner->GetLock());
    m_CurrentServer = server;
}

void CControlSocket::ShowStatus(const std::string& text, int type)
{
    // The text goes out as it is, never as a format: a '%' in it stays one '%'.
    SendLogMessage(type, MaskSecretsForLog(text));
}

void CControlSocket::ShowStatusId(unsigned int stringId, int type)
{
    ShowStatus(resources::LoadString(stringId), type);
}

// On failure `ascii` keeps its former value, so callers have to test the result before they use
// it.
bool CControlSocket::ToAsciiHostName(const std::string& host, std::string& ascii)
{
    // Text is UTF-8 throughout the program, so the name goes to IDNA as it is.
    char* converted = nullptr;
    const int result = idna_to_ascii_8z(host.c_str(), &converted, IDNA_ALLOW_UNASSIGNED);
    if (result != IDNA_SUCCESS || converted == nullptr) {
        // The library allocates the result with malloc, hence free and not delete. Freeing a null
        // pointer does nothing, so both failure cases can share this line.
        std::free(converted);
        return false;
    }
    ascii = converted;
    std::free(converted);
    return true;
}

std::string CControlSocket::ConvertDomainName(const std::string& host)
{
    std::string ascii;
    if (!ToAsciiHostName(host, ascii)) {
        LogMessageAt(__FILE__, __LINE__, LOGTYPE_DEBUG_WARNING, "Could not convert domain name");
        // A name that IDNA rejects is still tried as it stands, so a failed conversion alone does
        // not stop a connect.
        return host;
    }
    return ascii;
}

// With a proxy layer the call returns before the ident part, so only direct connects register. The
// proxy layer therefore has to be added before this is called.
bool CControlSocket::ConnectToHost(const std::string& host, unsigned port)
{
    const std::string asciiHost = ConvertDomainName(host);
    if (m_pProxyLayer)
        return CAsyncSocketEx::Connect(asciiHost, port);
    const bool connected = CAsyncSocketEx::Connect(asciiHost, port);
    // The error code is read at once, since the settings look-up and the creation of the ident
    // server may overwrite it.
    const int error = platform::WSAGetLastError();
    // A non-blocking connect usually returns false with WSAEWOULDBLOCK. That means it is under
    // way, so it counts like success here.
    if ((connected || error == platform::WSAEWOULDBLOCK) && CSettingsStore::GetNumber(OPTION_USEIDENTSERVER)) {
        // The old registration is released first. With the assignment alone, the new server would
        // be built while the old one still existed.
        m_pIdentServer.reset();
        m_pIdentServer = std::make_unique<CIdentServer>(*this, *this);
    }
    // Callers tell a pending connect from a failed one by this code, so it is put back to what
    // Connect left.
    platform::WSASetLastError(error);
    return connected;
}

void CControlSocket::SetDirectoryListing(const CDirectoryListing& listing, bool makeCurrent)
{
    // The old copy is freed before the new one is made, so `listing` must not refer to the object
    // that m_pDirectoryListing holds.
    m_pDirectoryListing.reset();
    SetCurrentServer(listing.m_Server);
    m_pDirectoryListing = std::make_unique<CDirectoryListing>(listing);
    if (makeCurrent)
        m_pOwner->SetWorkingDirListing(&listing);
}

namespace {

// " (proxy server host:port)", with the login user where the proxy refused the login.
std::string ProxyNamed(const CProxyLayer& proxy, int code)
{
    std::string named = " (proxy server " + proxy.GetProxyHost() + ":" + std::to_string(proxy.GetProxyPort());
    if (code == PROXYEVT_AUTH_FAILED && !proxy.GetProxyUser().empty())
        named += ", user " + proxy.GetProxyUser();
    return named + ")";
}

// A SOCKS login refused, or an HTTP proxy that answers 401 or 407 to the login it was sent.
bool IsRefusedProxyLogon(int code, const std::string& text)
{
    if (code == PROXYEVT_AUTH_FAILED || code == PROXYEVT_AUTH_REQUIRED || code == PROXYEVT_AUTH_UNSUPPORTED)
        return true;
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    if (code != PROXYEVT_REQUEST_FAILED || text.rfind("HTTP/", 0) != 0)
        return false;
    // In "HTTP/1.1 407 Denied" the first blank is at 8, so the four characters from 9 are compared
    // with "407 ". The blank in the pattern keeps a longer number from matching.
    const std::size_t blank = text.find(' ');
    return blank != std::string::npos &&
           (text.compare(blank + 1, 4, "401 ") == 0 || text.compare(blank + 1, 4, "407 ") == 0);
}

} // namespace

int CControlSocket::OnLayerEvent(std::list<CLayerEvent>& events)
{
    for (const CLayerEvent& event : events) {
        const bool fromProxy = m_pProxyLayer && event.layer == m_pProxyLayer.get();
        const bool fromGss = m_pGssLayer && event.layer == m_pGssLayer.get();
        if (event.kind == LAYEREVT_STATE_CHANGED) {
            // For a state change, `value` carries the old state and `code` the new one.
            const int oldState = static_cast<int>(event.value);
            if (fromProxy)
                LogMessageAt(__FILE__, __LINE__, LOGTYPE_DEBUG_INFO, "m_pProxyLayer changed state from %d to %d",
                             oldState, event.code);
            else if (fromGss)
                LogMessageAt(__FILE__, __LINE__, LOGTYPE_DEBUG_INFO, "m_pGssLayer changed state from %d to %d",
                             oldState, event.code);
            else
                LogMessageAt(__FILE__, __LINE__, LOGTYPE_DEBUG_INFO, "Layer @ %d changed state from %d to %d",
                             static_cast<int>(reinterpret_cast<std::uintptr_t>(event.layer)), oldState, event.code);
            continue;
        }
        if (event.kind != LAYEREVT_LAYER_SPECIFIC)
            continue;
        // An event may come without text; it then counts as an empty string.
        const std::string text = event.text ? std::string(event.text.get()) : std::string();
        if (fromProxy) {
            if (const char* failure = ProxyEventText(event.code)) {
                // The member is held as a plain CSocketLayer, so the cast is needed to reach the
                // proxy's host, port and user. If it fails, the message goes out without them.
                const auto* proxy = dynamic_cast<const CProxyLayer*>(m_pProxyLayer.get());
                ShowStatus(failure + (proxy ? ProxyNamed(*proxy, event.code) : std::string()), LOGTYPE_ERROR);
                if (event.code == PROXYEVT_REQUEST_FAILED && event.text)
                    ShowStatus(text, LOGTYPE_ERROR);
                // Once set, the flag stays set through later events, so a different failure that
                // follows cannot hide the refused login.
                m_bProxyLogonRefused = m_bProxyLogonRefused || IsRefusedProxyLogon(event.code, text);
            } else {
                LogMessageAt(__FILE__, __LINE__, LOGTYPE_DEBUG_WARNING, "Unknown proxy error");
            }
        } else if (fromGss) {
            if (event.code == kGssInfoText)
                SendLogMessage(LOGTYPE_DEBUG_INFO, text);
            else if (event.code == kGssErrorText)
                SendLogMessage(LOGTYPE_LISTING, text);
            else if (event.code == kGssCommandText)
                ShowStatus(text, LOGTYPE_COMMAND);
            else if (event.code == kGssReplyText)
                ShowStatus(text, LOGTYPE_RESPONSE);
        }
    }
    // The texts are freed with the batch.
    return 0;
}

std::int64_t CControlSocket::GetSpeedLimitFromOptions(std::time_t now, int kindOption, int valueOption,
                                                      const SpeedLimitRuleList& rules)
{
    return CBandwidthShare::GetSpeedLimitFromOptions(now, kindOption, valueOption, rules);
}

std::int64_t CControlSocket::GetSpeedLimit(int direction, std::time_t now)
{
    return CBandwidthShare::GetSpeedLimit(direction, now);
}

std::int64_t CControlSocket::GetAbleToTransferSize(int direction, bool& waited, int bufferSize)
{
    // Without an owner the id is 0, and the test below then reports that no message is waiting.
    const platform::UINT internalMessage = m_pOwner ? m_pOwner->GetInternalMessageID() : 0;
    const auto messageWaiting = [internalMessage] {
        // Both filter bounds are the same id, so only that message counts. PM_NOREMOVE leaves it
        // in the queue for the thread's own message loop.
        return internalMessage != 0 && platform::PeekMessage(nullptr, platform::kThreadMessagesOnly, internalMessage,
                                                             internalMessage, platform::PM_NOREMOVE);
    };
    return CBandwidthShare::GetAbleToTransferSize(this, direction, waited, bufferSize, messageWaiting, this);
}

bool CControlSocket::SpendTransferred(int direction, std::int64_t bytes)
{
    return CBandwidthShare::SpendTransferred(this, direction, bytes);
}

// The records are held for this object's address, so they have to go before the object does; Close
// sees to that.
void CControlSocket::RemoveFromTransferLists() { CBandwidthShare::RemoveFromTransferLists(this); }

// --- Listings kept in line with changes on the server ----------------------------------

bool CControlSocket::FindFolderListing(CListingCache& cache, const CServerInfo& server, const CRemotePath& folder,
                                       CDirectoryListing& listing, bool& keepTime)
{
    // The cache is asked first, and only its listing keeps its age. Those found further down are
    // stored as new by HandOnListing.
    if (cache.Lookup(folder, server, listing)) {
        keepTime = true; // a cached listing keeps its age
        return true;
    }
    keepTime = false;
    if (m_pDirectoryListing && m_pDirectoryListing->m_Path == folder) {
        listing = *m_pDirectoryListing;
        return true;
    }
    // The working listing is read into a local first, so one for another folder does not end up in
    // the caller's `listing`.
    CDirectoryListing working;
    if (m_pOwner->GetWorkingDirListing(working) && working.m_Path == folder) {
        listing = std::move(working);
        return true;
    }
    return false;
}

void CControlSocket::HandOnListing(CListingCache& cache, const CDirectoryListing& listing, bool keepTime,
                                   bool alwaysReplaceWorkingDir)
{
    cache.Store(listing, keepTime);
    CRemotePath workingPath;
    const bool workingShowsIt = m_pOwner->GetWorkingDirPath(workingPath) && workingPath == listing.m_Path;
    // SetDirectoryListing can update the working listing too, hence the return.
    // alwaysReplaceWorkingDir counts only on this path; otherwise the working listing changes only
    // if it already shows the folder.
    if (m_pDirectoryListing && m_pDirectoryListing->m_Path == listing.m_Path) {
        SetDirectoryListing(listing, alwaysReplaceWorkingDir || workingShowsIt);
        return;
    }
    if (workingShowsIt)
        m_pOwner->SetWorkingDirListing(&listing);
}

void CControlSocket::NoteUploadInListing(CListingCache& cache, const CServerInfo& server,
                                         const CTransferFileInfo& transfer, int nSuccessful)
{
    // Held until the changed listing is stored, so no other change to the cached folder can slip
    // in between and be lost.
    CListingCache::ScopedLock lock(cache);
    CDirectoryListing listing;
    bool keepTime = false;
    if (!FindFolderListing(cache, server, transfer.m_RemotePath, listing, keepTime))
        return;
    std::vector<CDirectoryEntry> entries(listing.m_pEntries.get(), listing.m_pEntries.get() + listing.m_nCount);
    const auto known = std::find_if(entries.begin(), entries.end(), [&](const CDirectoryEntry& entry) {
        return entry.m_Name == transfer.m_RemoteFile;
    });
    if (known != entries.end()) {
        known->m_bUnsure = true;
        // Result bits combine, so the bit is tested: REPLY_ERROR with REPLY_CANCELLED (0x0804)
        // also sets the size to -1, unknown.
        if (nSuccessful & REPLY_ERROR)
            known->m_nSize = -1;
        known->m_Date.m_bHasDate = false;
    } else {
        CDirectoryEntry entry;
        entry.m_Name = transfer.m_RemoteFile;
        entry.m_LowerName = pathtext::LowerAscii(entry.m_Name);
        entry.m_bDir = false;
        entry.m_nSize = -1;
        // Here the whole value is compared: REPLY_OK alone gives a sure entry, and any further bit
        // makes it unsure.
        entry.m_bUnsure = nSuccessful != REPLY_OK;
        entries.push_back(std::move(entry));
    }
    listing.SetEntries(std::move(entries));
    HandOnListing(cache, listing, keepTime, false);
}

void CControlSocket::CompleteListing(CListingCache& cache, CDirectoryListing& listing, const CServerInfo& server,
                                     const CRemotePath& parentPath, const std::string& subDir,
                                     const platform::CTime& listStartTime)
{
    ShowStatusId(resources::text::kListingSuccessful, LOGTYPE_STATUS);
    {
        CListingCache::ScopedLock lock(cache);
        CDirectoryListing cached;
        // The cached entries must be merged in before the store below puts the new listing under
        // the same path.
        if (cache.Lookup(listing.m_Path, server, cached))
            listing.Merge(cached, listStartTime);
        if (!parentPath.IsEmpty() && !subDir.empty())
            cache.StoreWithParent(listing, parentPath, subDir);
        else
            cache.Store(listing);
    }
    // Runs after the cache's lock is released and hands on the merged listing, not the one the
    // server sent.
    SetDirectoryListing(listing, true);
}

bool CControlSocket::AddProxyLayer(int proxyType)
{
    if (proxyType == 0)
        return true;
    std::unique_ptr<CProxyLayer> layer = MakeProxyLayerFromOptions(proxyType);
    // On an unknown type the connection is already closed when false is returned, so the caller
    // must not go on to connect.
    if (!layer) {
        ShowStatus("Unknown proxy type", LOGTYPE_ERROR);
        DoClose(REPLY_CRITICAL);
        return false;
    }
    // The plain pointer is taken before the move empties `layer`. The member owns the layer before
    // it is chained, so OnLayerEvent can already recognise its events.
    CSocketLayer* chained = layer.get();
    m_pProxyLayer = std::move(layer);
    AddLayer(chained);
    return true;
}
