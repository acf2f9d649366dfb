/*
 * Runs a socket whose network events arrive as messages at a helper window of its thread. The slot
 * number selects the message, so a socket needs a slot before events can be selected for its
 * handle. Connecting, sending and receiving go to the first layer when layers are attached,
 * otherwise straight to the handle. A connect by name may first start a look-up; OnHostResolved
 * then goes through the addresses found until one attempt is under way, and TryNextAddress goes on
 * with those left over. Close gives up handle, slot, look-up and layers, while the thread data
 * stays until destruction.
 */
#include "sockets/AsyncSocketEx.h"

#include "sockets/SocketHelperWindow.h"
#include "sockets/SocketLayer.h"
#include "sockets/SocketThreadData.h"

#include <cstdio>
#include <cstring>
#include <utility>

using namespace platform;

namespace {

std::string PortText(unsigned port) { return std::to_string(static_cast<unsigned long>(port)); }

} // namespace

CAsyncSocketEx::CAsyncSocketEx() = default;

CAsyncSocketEx::~CAsyncSocketEx()
{
    // Close needs the thread data to free the slot and drop layer messages, so the data is
    // released only after it.
    CAsyncSocketEx::Close();
    ReleaseThreadData();
    m_pendingLayerEvents.clear();
}

// --- Thread and slot registration --------------------------------------------------

bool CAsyncSocketEx::AcquireThreadData()
{
    if (m_pThreadData != nullptr)
        return true; // a socket belongs to the thread that first registered it
    m_pThreadData = CSocketThreadData::Acquire();
    if (m_pThreadData == nullptr) {
        WSASetLastError(WSAENOBUFS);
        return false;
    }
    return true;
}

void CAsyncSocketEx::ReleaseThreadData()
{
    if (m_pThreadData == nullptr)
        return;
    // The list must not keep a pointer to this socket once it has let go of the thread data.
    m_pThreadData->RemoveDeferredClose(this);
    CSocketThreadData::Release(m_pThreadData);
    m_pThreadData = nullptr;
}

HWND CAsyncSocketEx::HelperWindowHandle() const
{
    return m_pThreadData != nullptr ? m_pThreadData->HelperWindow().GetHwnd() : kNoWindow;
}

bool CAsyncSocketEx::RegisterSocketSlot()
{
    if (m_pThreadData == nullptr) {
        WSASetLastError(WSAENOTSOCK);
        return false;
    }
    // A slot already held is kept: a look-up may have taken it before there was a handle, and
    // PrepareHandleFor then registers again without using a second one.
    if (m_nSlot == -1) {
        m_nSlot = m_pThreadData->HelperWindow().TakeSlot(this);
        if (m_nSlot == -1) {
            // The table is full: no notification could reach this socket.
            WSASetLastError(WSAEMFILE);
            return false;
        }
    }
    m_nState = SOCKSTATE_ATTACHED;
    return true;
}

void CAsyncSocketEx::UnregisterSocketSlot()
{
    if (m_nSlot == -1 || m_pThreadData == nullptr)
        return;
    CSocketHelperWindow& window = m_pThreadData->HelperWindow();
    const UINT slotMessage = SOCKMSG_SOCKET_BASE + static_cast<UINT>(m_nSlot);
    MSG msg;
    // Messages already queued for this slot are removed while it is still taken. Otherwise the
    // next socket to get the same number would receive the events of this one.
    while (PeekMessage(&msg, window.GetHwnd(), slotMessage, slotMessage, PM_REMOVE)) {
    }
    window.FreeSlot(m_nSlot);
    m_nSlot = -1;
    m_nState = SOCKSTATE_NONE;
}

// --- Creation, bind, attach -------------------------------------------------------

bool CAsyncSocketEx::Create(unsigned port, int socketType, long eventMask, const std::string& bindAddress, int family)
{
    // One object holds one handle at a time; Close or Detach must come before another Create.
    if (m_hSocket != INVALID_SOCKET) {
        WSASetLastError(WSAEALREADY);
        return false;
    }
    if (!AcquireThreadData())
        return false;
    m_nFamily = family;

    // With layers, the chain does the creating, and this object only records the state.
    if (m_pFirstLayer != nullptr) {
        const bool created = m_pFirstLayer->Create(port, socketType, eventMask, bindAddress, family);
        if (created)
            m_nState = SOCKSTATE_UNCONNECTED;
        return created;
    }
    // Family 0 means the address family is not known yet, so no handle is made. Mask, port and
    // bind address are kept, and PrepareHandleFor applies them once an address has shown which
    // family is needed.
    if (family == 0) {
        m_lEvent = eventMask;
        m_nBindPort = port;
        m_bindAddress = bindAddress;
        m_nState = SOCKSTATE_UNCONNECTED;
        return true;
    }
    const SOCKET handle = socket(family, socketType, 0);
    if (handle == INVALID_SOCKET)
        return false;
    m_hSocket = handle;
    // The order matters: AsyncSelect builds its message number from the slot and fails without
    // one.
    if (!RegisterSocketSlot() || !AsyncSelect(eventMask) || !Bind(port, bindAddress)) {
        // Close makes further system calls that may change the last error, so the one that
        // explains the failure is saved and put back.
        const int error = WSAGetLastError();
        Close();
        WSASetLastError(error);
        return false;
    }
    m_nState = SOCKSTATE_UNCONNECTED;
    return true;
}

bool CAsyncSocketEx::Bind(unsigned port, const std::string& address)
{
    m_nBindPort = port;
    m_bindAddress = address;
    if (m_nFamily == 0)
        return true; // the bind happens when Connect makes the handle

    // No address means all local interfaces. For IPv6 the zeroed structure already holds the
    // wildcard address, so only family and port are filled in; port 0 lets the system choose one.
    if (address.empty()) {
        sockaddr_storage wildcard{};
        int length = 0;
        if (m_nFamily == AF_INET6) {
            auto* v6 = reinterpret_cast<sockaddr_in6*>(&wildcard);
            v6->sin6_family = AF_INET6;
            v6->sin6_port = htons(static_cast<WORD>(port));
            length = sizeof(sockaddr_in6);
        } else {
            auto* v4 = reinterpret_cast<sockaddr_in*>(&wildcard);
            v4->sin_family = AF_INET;
            v4->sin_port = htons(static_cast<WORD>(port));
            v4->sin_addr.s_addr = INADDR_ANY;
            length = sizeof(sockaddr_in);
        }
        return Bind(reinterpret_cast<sockaddr*>(&wildcard), length);
    }
    if (m_nFamily != AF_INET && m_nFamily != AF_INET6) {
        WSASetLastError(WSAEAFNOSUPPORT);
        return false;
    }
    addrinfo hints{};
    hints.ai_family = m_nFamily;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(address.c_str(), PortText(port).c_str(), &hints, &list) != 0)
        return false;
    // Takes over the list, so it is freed on either return below.
    const AddressList results(list);
    // The first address that binds is enough; false means that none did.
    for (const addrinfo* result = list; result != nullptr; result = result->ai_next) {
        if (platform::bind(m_hSocket, result->ai_addr, static_cast<int>(result->ai_addrlen)) == 0)
            return true;
    }
    return false;
}

bool CAsyncSocketEx::Bind(const sockaddr* address, int length)
{
    return platform::bind(m_hSocket, address, length) == 0;
}

bool CAsyncSocketEx::Attach(SOCKET handle, long eventMask)
{
    if (handle == 0 || handle == INVALID_SOCKET) {
        WSASetLastError(WSAENOTSOCK);
        return false;
    }
    if (!AcquireThreadData())
        return false;
    m_hSocket = handle;
    if (!RegisterSocketSlot()) {
        m_hSocket = INVALID_SOCKET; // the handle stays the caller's
        return false;
    }
    // With layers the handle reports every network event, whatever the caller asked for, because
    // the layers need events the socket itself may not want. The caller's mask is only remembered.
    if (m_pFirstLayer != nullptr) {
        m_lEvent = eventMask;
        return WSAAsyncSelect(m_hSocket, HelperWindowHandle(), SOCKMSG_SOCKET_BASE + static_cast<UINT>(m_nSlot),
                              kAllNetworkEvents) == 0;
    }
    return AsyncSelect(eventMask);
}

SOCKET CAsyncSocketEx::Detach()
{
    // The handle is handed over open, and the caller has to close it. Freeing the slot also throws
    // away notifications still queued for it.
    const SOCKET handle = m_hSocket;
    UnregisterSocketSlot();
    m_hSocket = INVALID_SOCKET;
    m_nFamily = 0;
    return handle;
}

bool CAsyncSocketEx::AsyncSelect(long eventMask)
{
    m_lEvent = eventMask;
    // Success with nothing selected: with layers the handle already reports every event, and
    // without handle and family the mask just stored waits for PrepareHandleFor.
    if (m_pFirstLayer != nullptr || (m_hSocket == INVALID_SOCKET && m_nFamily == 0))
        return true;
    if (m_nSlot == -1) {
        WSASetLastError(WSAENOTSOCK);
        return false;
    }
    return WSAAsyncSelect(m_hSocket, HelperWindowHandle(), SOCKMSG_SOCKET_BASE + static_cast<UINT>(m_nSlot),
                          eventMask) == 0;
}

bool CAsyncSocketEx::SetFamily(int family)
{
    // A family can be chosen only while it is 0. Once it is set, a second call fails until Close
    // or Detach has reset it.
    if (m_nFamily != 0)
        return false;
    m_nFamily = family;
    return true;
}

HWND CAsyncSocketEx::GetHelperWindow()
{
    CSocketThreadData* data = CSocketThreadData::FindCurrent();
    return data != nullptr ? data->HelperWindow().GetHwnd() : kNoWindow;
}

// --- Connect ------------------------------------------------------------------------

bool CAsyncSocketEx::Connect(const sockaddr* address, int length)
{
    bool connected;
    if (m_pFirstLayer != nullptr)
        connected = m_pFirstLayer->Connect(address, length);
    else
        connected = platform::connect(m_hSocket, address, length) == 0;
    // On a non-blocking socket, false with WSAEWOULDBLOCK is the usual result: the attempt is
    // running and its outcome arrives as a notification. Callers must look at the error before
    // they take false for a failure.
    if (connected || WSAGetLastError() == WSAEWOULDBLOCK)
        m_nState = SOCKSTATE_CONNECTING;
    return connected;
}

bool CAsyncSocketEx::PrepareHandleFor(const addrinfo& address)
{
    const SOCKET handle = socket(address.ai_family, address.ai_socktype, address.ai_protocol);
    if (handle == INVALID_SOCKET)
        return false;
    m_hSocket = handle;
    m_nFamily = address.ai_family;
    // The mask, port and bind address are those stored by Create, applied anew to each handle. If
    // a step fails, the family goes back to 0 along with the handle, so the next address can bring
    // its own.
    if (!RegisterSocketSlot() || !AsyncSelect(m_lEvent) || !Bind(m_nBindPort, m_bindAddress)) {
        UndoHandle(0);
        return false;
    }
    return true;
}

void CAsyncSocketEx::UndoHandle(int family)
{
    // The clean-up calls may change the last error, while the callers still have to report why the
    // attempt failed.
    const int error = WSAGetLastError();
    UnregisterSocketSlot();
    closesocket(m_hSocket);
    m_hSocket = INVALID_SOCKET;
    // ConnectToAddresses passes 0, which makes its loop create a new handle for the next address.
    m_nFamily = family;
    WSASetLastError(error);
}

bool CAsyncSocketEx::Connect(const std::string& host, unsigned port)
{
    if (m_pFirstLayer != nullptr) {
        const bool connected = m_pFirstLayer->Connect(host, port);
        if (connected || WSAGetLastError() == WSAEWOULDBLOCK)
            m_nState = SOCKSTATE_CONNECTING;
        return connected;
    }

    if (m_nFamily == AF_INET) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<WORD>(port));
        // Text that is not a dotted IPv4 number gives INADDR_NONE and goes to the look-up; a
        // dotted number is connected to at once.
        address.sin_addr.s_addr = inet_addr(host.c_str());
        if (address.sin_addr.s_addr != INADDR_NONE)
            return Connect(reinterpret_cast<sockaddr*>(&address), sizeof address);

        return StartHostEntryLookup(host, port);
    }

    // Addresses left from an earlier connect must not be tried for the new host.
    m_addressList.reset();
    m_pNextAddress = nullptr;
    // A numeric address is read at once; a name is looked up on a worker thread.
    addrinfo* list = NumericAddressList(host, port, m_nFamily);
    if (list == nullptr)
        return StartAddressLookup(host, port);
    return ConnectToAddresses(AddressList(list));
}

addrinfo* CAsyncSocketEx::NumericAddressList(const std::string& host, unsigned port, int family)
{
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    // With this flag getaddrinfo fails on a name instead of asking a name server, so the call does
    // not hold up the thread.
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* list = nullptr;
    if (getaddrinfo(host.c_str(), PortText(port).c_str(), &hints, &list) != 0)
        return nullptr;
    return list;
}

bool CAsyncSocketEx::StartHostEntryLookup(const std::string& host, unsigned port)
{
    // A look-up still running would write into the buffer: it is cancelled first.
    CancelLookup();
    m_pLookupBuffer = std::make_unique<char[]>(MAXGETHOSTSTRUCT);
    m_nLookupPort = port;
    m_hLookup = WSAAsyncGetHostByName(HelperWindowHandle(), SOCKMSG_HOST_RESOLVED, host.c_str(), m_pLookupBuffer.get(),
                                      MAXGETHOSTSTRUCT);
    if (m_hLookup == 0)
        return false;
    // The result looks like that of a connect under way, so a caller handles both alike.
    // OnHostResolved goes on when the look-up ends.
    WSASetLastError(WSAEWOULDBLOCK);
    m_nState = SOCKSTATE_CONNECTING;
    return false;
}

bool CAsyncSocketEx::StartLayerLookup(CSocketLayer& layer, const std::string& host, unsigned port)
{
    if (!BeginAddressLookup(host, port, layer.GetFamily()))
        return false;
    // Set only now, because BeginAddressLookup cancels any earlier look-up and CancelLookup clears
    // this pointer. Set sooner, it would be lost and the result would go to the socket instead of
    // the layer.
    m_pLookupLayer = &layer;
    return true;
}

bool CAsyncSocketEx::StartAddressLookup(const std::string& host, unsigned port)
{
    if (!BeginAddressLookup(host, port, m_nFamily))
        return false;
    WSASetLastError(WSAEWOULDBLOCK);
    m_nState = SOCKSTATE_CONNECTING;
    return false;
}

bool CAsyncSocketEx::BeginAddressLookup(const std::string& host, unsigned port, int family)
{
    // There is one look-up handle and one result pointer, so a running look-up has to end before
    // the next starts.
    CancelLookup();
    // The helper window finds the socket of a finished look-up by its slot, which a
    // socket of no family yet does not have.
    if (!RegisterSocketSlot())
        return false;
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    // The result is stored straight into this object's m_pLookupList, so the look-up must be
    // cancelled before the object goes.
    m_hLookup = WSAAsyncGetAddrInfo(HelperWindowHandle(), SOCKMSG_HOST_RESOLVED, host.c_str(), PortText(port).c_str(),
                                    &hints, &m_pLookupList);
    return m_hLookup != 0;
}

void CAsyncSocketEx::CancelLookup()
{
    if (m_hLookup != 0) {
        WSACancelAsyncRequest(m_hLookup);
        m_hLookup = 0;
    }
    m_pLookupBuffer.reset();
    freeaddrinfo(m_pLookupList); // a list the look-up stored before the cancel
    m_pLookupList = nullptr;
    m_pLookupLayer = nullptr;
}

bool CAsyncSocketEx::ConnectToAddresses(AddressList addresses)
{
    addrinfo* list = addresses.get();
    // The raw pointer stays valid after the move, as the member now owns the same list.
    m_addressList = std::move(addresses);
    for (addrinfo* result = list; result != nullptr; result = result->ai_next) {
        // With family 0 each address gets a handle of its own, which is undone if its attempt
        // fails. With a family already set, the existing handle is used for every address.
        const bool madeHere = m_nFamily == 0;
        if (madeHere) {
            if (!PrepareHandleFor(*result))
                continue;
        } else if (m_hSocket == INVALID_SOCKET) {
            continue;
        }
        const bool connected = Connect(result->ai_addr, static_cast<int>(result->ai_addrlen));
        if (connected || WSAGetLastError() == WSAEWOULDBLOCK) {
            // The rest is kept for TryNextAddress in case this attempt fails later. With three
            // addresses and the first under way, this points to the second; with just one it is
            // null and the list can go.
            m_pNextAddress = result->ai_next;
            if (m_pNextAddress == nullptr)
                m_addressList.reset();
            return connected && m_hSocket != INVALID_SOCKET;
        }
        if (madeHere)
            UndoHandle(0);
    }
    // Freeing the list may change the last error, which here belongs to the last address tried.
    const int error = WSAGetLastError();
    m_addressList.reset();
    WSASetLastError(error);
    return false;
}

// Gives up the current handle and starts on the addresses that ConnectToAddresses left over. True
// means that another attempt is under way or done, so the outcome may still be a failure; false
// means that no address is left, with the last error kept for the caller.
bool CAsyncSocketEx::TryNextAddress()
{
    const int family = m_nFamily;
    // Freeing the slot first also removes queued notifications of the failed handle, which could
    // otherwise be taken for those of the new one.
    UnregisterSocketSlot();
    closesocket(m_hSocket);
    m_hSocket = INVALID_SOCKET;

    for (addrinfo* result = m_pNextAddress; result != nullptr; result = result->ai_next) {
        if (!PrepareHandleFor(*result)) {
            // PrepareHandleFor has set the family to 0 when it failed; the earlier value is
            // restored in case no other address works.
            m_nFamily = family;
            continue;
        }
        if (Connect(result->ai_addr, static_cast<int>(result->ai_addrlen)) || WSAGetLastError() == WSAEWOULDBLOCK) {
            m_pNextAddress = result->ai_next;
            if (m_pNextAddress == nullptr)
                m_addressList.reset();
            return true;
        }
        UndoHandle(family);
    }
    const int error = WSAGetLastError();
    m_pNextAddress = nullptr;
    m_addressList.reset();
    WSASetLastError(error);
    return false;
}

void CAsyncSocketEx::OnHostResolved(int error)
{
    if (m_pLookupLayer != nullptr) {
        // The members are cleared before the call, so the layer may start another look-up or close
        // the socket from inside it. The list passes to the layer, which has to free it.
        CSocketLayer* layer = std::exchange(m_pLookupLayer, nullptr);
        m_hLookup = 0;
        layer->OnAddressesResolved(error, std::exchange(m_pLookupList, nullptr));
        return;
    }
    if (m_pLookupBuffer == nullptr) {
        // An address list: the socket's now, whatever comes of it.
        AddressList list(m_pLookupList);
        m_pLookupList = nullptr;
        m_hLookup = 0;
        // A look-up that succeeds without any address would leave nothing to connect to and no
        // error to report.
        if (error == 0 && list == nullptr)
            error = WSANO_DATA;
        if (error != 0) {
            OnConnect(error);
            return;
        }
        // The connect may run code that destroys this socket. The watch is on the stack and tells
        // afterwards whether members may still be touched; the error is read before that check
        // because it is not a member.
        const CLifetimeAnchor::Watch watch(m_lifetime);
        const bool connected = ConnectToAddresses(std::move(list));
        const int connectError = WSAGetLastError();
        if (watch.Gone())
            return;
        // WSAEWOULDBLOCK means that the outcome will come as a notification. For any other error
        // no notification follows, so it is reported here.
        if (!connected && connectError != WSAEWOULDBLOCK)
            OnConnect(connectError);
        return;
    }
    if (error != 0) {
        OnConnect(error); // the buffer stays until Close
        return;
    }
    const auto* entry = reinterpret_cast<const hostent*>(m_pLookupBuffer.get());
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<WORD>(m_nLookupPort));
    // Only the first address of the host is used. It is copied because the entry lies in the
    // look-up buffer, which is freed below.
    std::memcpy(&address.sin_addr.s_addr, entry->h_addr_list[0], sizeof address.sin_addr.s_addr);

    const CLifetimeAnchor::Watch watch(m_lifetime);
    const bool connected = Connect(reinterpret_cast<sockaddr*>(&address), sizeof address);
    const int connectError = WSAGetLastError();
    if (watch.Gone())
        return;
    // Touched only after the watch has shown that the socket still exists.
    m_pLookupBuffer.reset();
    m_hLookup = 0;
    if (!connected && connectError != WSAEWOULDBLOCK)
        OnConnect(connectError);
}

// --- Listen, accept, data ---------------------------------------------------------

bool CAsyncSocketEx::Listen(int backlog)
{
    if (m_pFirstLayer != nullptr) {
        // Listening too, so that an accept a layer posts upward (a proxy's BIND) reaches
        // OnAccept.
        if (!m_pFirstLayer->Listen(backlog))
            return false;
        m_nState = SOCKSTATE_LISTENING;
        return true;
    }
    if (platform::listen(m_hSocket, backlog) != 0)
        return false;
    m_nState = SOCKSTATE_LISTENING;
    return true;
}

bool CAsyncSocketEx::Accept(CAsyncSocketEx& target, sockaddr* address, int* length)
{
    if (m_pFirstLayer != nullptr)
        return m_pFirstLayer->Accept(target, address, length);
    return AcceptInto(m_hSocket, m_nFamily, target, address, length);
}

bool CAsyncSocketEx::AcceptInto(SOCKET listening, int family, CAsyncSocketEx& target, sockaddr* address, int* length)
{
    // A failure here leaves the target as it was.
    const SOCKET accepted = platform::accept(listening, address, length);
    if (accepted == INVALID_SOCKET)
        return false;
    // Nobody owns the accepted handle yet, so it has to be closed here or it would leak.
    if (!target.AcquireThreadData()) {
        closesocket(accepted);
        return false;
    }
    target.m_hSocket = accepted;
    if (!target.RegisterSocketSlot()) {
        const int error = WSAGetLastError();
        closesocket(accepted);
        target.m_hSocket = INVALID_SOCKET;
        WSASetLastError(error);
        return false;
    }
    // A target without a family takes the listener's; with 0 the text forms of GetPeerName and
    // GetSockName would refuse to answer.
    if (target.m_nFamily == 0)
        target.m_nFamily = family;
    // Replaces the attached state that RegisterSocketSlot has just set.
    target.m_nState = SOCKSTATE_CONNECTED;
    return true;
}

int CAsyncSocketEx::Send(const void* buffer, int length, int flags)
{
    if (m_pFirstLayer != nullptr)
        return m_pFirstLayer->Send(buffer, length, flags);
    // The system may take fewer bytes than offered; the count returned tells the caller where to
    // go on.
    return send(m_hSocket, static_cast<const char*>(buffer), length, flags);
}

int CAsyncSocketEx::Receive(void* buffer, int length, int flags)
{
    if (m_pFirstLayer != nullptr)
        return m_pFirstLayer->Receive(buffer, length, flags);
    // A result of 0 for a non-empty buffer means that the peer has ended its side; a negative one
    // is an error, which may be just WSAEWOULDBLOCK.
    return recv(m_hSocket, static_cast<char*>(buffer), length, flags);
}

bool CAsyncSocketEx::ShutDown(int how)
{
    // Layers are asked only to end sending; the direction given counts just for a socket without
    // layers.
    if (m_pFirstLayer != nullptr)
        return m_pFirstLayer->ShutDown(SD_SEND);
    return shutdown(m_hSocket, how) == 0;
}

// --- Close ------------------------------------------------------------------------

void CAsyncSocketEx::Close()
{
    m_nHeldEvents = 0;
    // The layers are closed first, while the handle is still open for them.
    if (m_pFirstLayer != nullptr)
        m_pFirstLayer->Close();
    if (m_hSocket != INVALID_SOCKET) {
        closesocket(m_hSocket);
        UnregisterSocketSlot();
        m_hSocket = INVALID_SOCKET;
    }
    UnregisterSocketSlot(); // the slot a look-up held without a handle
    m_addressList.reset();
    m_pNextAddress = nullptr;
    // Back to 0, so that SetFamily or the next Create can choose again.
    m_nFamily = 0;
    m_bindAddress.clear();
    m_nBindPort = 0;
    RemoveAllLayers();
    // The look-up is cancelled before its buffer goes: once cancelled it writes nothing.
    CancelLookup();
    m_bClosePending = false;
    m_nUnreadAtClose = 0;
    // A close deferred for the old connection must not reach the next one.
    if (m_pThreadData != nullptr)
        m_pThreadData->RemoveDeferredClose(this);
}

// --- Addresses and options -----------------------------------------------------------

bool CAsyncSocketEx::FormatAddress(const sockaddr* address, int length, std::string& text, unsigned& port)
{
    // The length is checked along with the family, so a truncated address is refused instead of
    // being read past its end.
    if (address->sa_family == AF_INET && length >= static_cast<int>(sizeof(sockaddr_in))) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        text = inet_ntoa(v4->sin_addr);
        port = ntohs(v4->sin_port);
        return true;
    }
    if (address->sa_family == AF_INET6 && length >= static_cast<int>(sizeof(sockaddr_in6))) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
        const BYTE* b = v6->sin6_addr.s6_addr;
        // Eight groups of four digits and seven colons make 39 characters, plus the closing zero.
        // Groups of zeros are written out in full.
        char buffer[40];
        std::snprintf(buffer, sizeof buffer, "%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x",
                      b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                      b[15]);
        text = buffer;
        port = ntohs(v6->sin6_port);
        return true;
    }
    WSASetLastError(WSAEAFNOSUPPORT);
    return false;
}

bool CAsyncSocketEx::GetPeerName(std::string& address, unsigned& port)
{
    if (m_pFirstLayer != nullptr)
        return m_pFirstLayer->GetPeerName(address, port);
    if (m_nFamily == 0)
        return false;
    sockaddr_storage peer{};
    // Holds the size of the buffer going in and the size of the address coming out, which
    // FormatAddress then checks.
    int length = sizeof peer;
    if (!GetPeerName(reinterpret_cast<sockaddr*>(&peer), &length))
        return false;
    return FormatAddress(reinterpret_cast<sockaddr*>(&peer), length, address, port);
}

bool CAsyncSocketEx::GetPeerName(sockaddr* address, int* length)
{
    if (m_pFirstLayer != nullptr)
        return m_pFirstLayer->GetPeerName(address, length);
    return getpeername(m_hSocket, address, length) == 0;
}

bool CAsyncSocketEx::GetSockName(std::string& address, unsigned& port)
{
    // Family 0 means that there is no handle to ask yet.
    if (m_nFamily == 0)
        return false;
    sockaddr_storage local{};
    int length = sizeof local;
    if (!GetSockName(reinterpret_cast<sockaddr*>(&local), &length))
        return false;
    return FormatAddress(reinterpret_cast<sockaddr*>(&local), length, address, port);
}

bool CAsyncSocketEx::GetSockName(sockaddr* address, int* length)
{
    // Unlike GetPeerName this does not ask the layers: the local address is that of the handle
    // even when a layer reports another peer.
    return getsockname(m_hSocket, address, length) == 0;
}

bool CAsyncSocketEx::IOCtl(long command, DWORD* argument) { return ioctlsocket(m_hSocket, command, argument) == 0; }

bool CAsyncSocketEx::GetSockOpt(int option, void* value, int* length, int level)
{
    return getsockopt(m_hSocket, level, option, static_cast<char*>(value), length) == 0;
}

bool CAsyncSocketEx::SetSockOpt(int option, const void* value, int length, int level)
{
    return setsockopt(m_hSocket, level, option, static_cast<const char*>(value), length) == 0;
}

// --- Posted events and layers ----------------------------------------------------

bool CAsyncSocketEx::PostSocketEvent(long event)
{
    if (m_hSocket == INVALID_SOCKET || m_nSlot == -1) {
        WSASetLastError(WSAENOTSOCK);
        return false;
    }
    const HWND window = HelperWindowHandle();
    // Without layers the message has the form of a real network notification: the handle, and the
    // event with error 0. The helper window can treat both the same way.
    if (m_pFirstLayer == nullptr) {
        return PostMessage(window, SOCKMSG_SOCKET_BASE + static_cast<UINT>(m_nSlot), m_hSocket,
                           WSAMAKESELECTREPLY(static_cast<WORD>(event), 0));
    }
    // Once posted, the record belongs to whoever handles the message; it is deleted here only if
    // posting failed.
    auto* record = new CPostedSocketEvent{m_hSocket, nullptr, event};
    if (!PostMessage(window, SOCKMSG_POSTED_EVENT, static_cast<WPARAM>(m_nSlot), reinterpret_cast<LPARAM>(record))) {
        delete record;
        return false;
    }
    return true;
}

bool CAsyncSocketEx::AddLayer(CSocketLayer* layer)
{
    if (layer == nullptr)
        return false;
    if (m_pFirstLayer == nullptr) {
        m_pFirstLayer = layer;
        m_pLastLayer = layer;
        layer->AttachToChain(nullptr, this);
        // A handle already in use was selected with the socket's own mask; from now on it must
        // report every event for the layer's sake.
        if (m_hSocket != INVALID_SOCKET && m_nSlot != -1)
            return WSAAsyncSelect(m_hSocket, HelperWindowHandle(), SOCKMSG_SOCKET_BASE + static_cast<UINT>(m_nSlot),
                                  kAllNetworkEvents) == 0;
        return true;
    }
    // Later layers join at the far end of the chain, so the socket goes on calling the first one.
    m_pLastLayer = m_pLastLayer->AddLayer(layer);
    return true;
}

void CAsyncSocketEx::RemoveAllLayers()
{
    if (m_pLookupLayer != nullptr)
        CancelLookup(); // its layer goes
    // The layers are only unlinked, not deleted; they remain their owner's to free.
    m_pendingLayerEvents.clear();
    m_pFirstLayer = nullptr;
    m_pLastLayer = nullptr;
    // Messages already queued on behalf of the layers must not arrive once the chain is gone.
    if (m_pThreadData != nullptr)
        m_pThreadData->HelperWindow().DropLayerMessages(this);
}

void CAsyncSocketEx::AppendLayerEvent(CLayerEvent event)
{
    // One message stands for the whole list: three events added in a row post only one, for the
    // first. The handler therefore has to take all that are waiting.
    const bool wasEmpty = m_pendingLayerEvents.empty();
    m_pendingLayerEvents.push_back(std::move(event));
    if (wasEmpty && m_nSlot != -1)
        PostMessage(HelperWindowHandle(), SOCKMSG_LAYER_EVENTS, static_cast<WPARAM>(m_nSlot), 0);
}

void CAsyncSocketEx::DeferClose()
{
    // Close and ReleaseThreadData take the socket off this list again, so the request does not
    // outlive the connection it was made for.
    if (m_pThreadData != nullptr)
        m_pThreadData->AddDeferredClose(this);
}

// --- Notifications ----------------------------------------------------------------

void CAsyncSocketEx::OnAccept(int) {}
void CAsyncSocketEx::OnClose(int) {}
void CAsyncSocketEx::OnConnect(int) {}
void CAsyncSocketEx::OnReceive(int) {}
void CAsyncSocketEx::OnSend(int) {}

int CAsyncSocketEx::OnLayerEvent(std::list<CLayerEvent>& events)
{
    // A socket that does not override this ignores its layers' events; only their texts are freed,
    // and the list stays the caller's.
    for (CLayerEvent& event : events)
        event.text.reset();
    return 0;
}

bool CAsyncSocketEx::HasUnreadData(int& error)
{
    bool unread = false;
    // The error is written only on failure, and false is also the answer for an empty socket. A
    // caller must clear the error beforehand to tell the two apart.
    if (platform::HasUnreadBytes(m_hSocket, unread) != 0) {
        error = WSAGetLastError();
        return false;
    }
    return unread;
}
