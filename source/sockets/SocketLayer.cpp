/*
 * Carries one layer's share of both directions: a call goes down through the Lower forms until the
 * last layer makes it a Winsock call on the owner's handle, and a network event climbs from
 * DispatchSocketEvent through the On... operations. Both meet in m_nState, m_nPendingEvents and
 * m_nCriticalError, which decide whether an event is delivered, held or dropped. A connect by name
 * runs from ConnectLower to ConnectToAddresses, through OnAddressesResolved if a look-up is
 * needed; a later failure returns as FD_CONNECT and leads to TryNextAddress. The Lower forms need
 * a layer that is already attached to an owner.
 */
#include "sockets/SocketLayer.h"

#include "sockets/SocketHelperWindow.h"
#include "sockets/SocketThreadData.h"

using namespace platform;

CSocketLayer::CSocketLayer() = default;

CSocketLayer::~CSocketLayer() = default;

// --- The chain ----------------------------------------------------------------------

CSocketLayer* CSocketLayer::AddLayer(CSocketLayer* layer)
{
    // The walk starts at this layer, so the new one lands at the bottom whichever layer is asked.
    // With A above B, adding C sets B's m_pBelow to C and C's m_pAbove to B. The links are plain
    // pointers, and this class never deletes a linked layer.
    CSocketLayer* last = this;
    while (last->m_pBelow != nullptr)
        last = last->m_pBelow;
    last->m_pBelow = layer;
    layer->AttachToChain(last, m_pOwner);
    return layer;
}

void CSocketLayer::AttachToChain(CSocketLayer* above, CAsyncSocketEx* owner)
{
    m_pAbove = above;
    m_pOwner = owner;
    // The new layer becomes the end of the chain, so layers must be added one at a time, from the
    // owner towards the network.
    m_pBelow = nullptr;
    if (owner == nullptr)
        return;
    // A layer added to a socket that is already connected must still format its
    // peer's address, so it takes the family the socket has.
    if (m_nFamily == 0)
        m_nFamily = owner->GetFamily();
    // Comes after m_pOwner is set, because RaiseLayerEvent drops reports while there is no owner.
    SetState(owner->GetState());
}

void CSocketLayer::SetState(int state)
{
    // Setting the same state again reports nothing. A connect by name sets SOCKSTATE_CONNECTING
    // when the look-up starts and again in ConnectToAddresses, yet gives one event.
    if (state == m_nState)
        return;
    const int previous = m_nState;
    m_nState = state;
    RaiseLayerEvent(LAYEREVT_STATE_CHANGED, state, previous);
}

void CSocketLayer::RaiseLayerEvent(int kind, int code, std::intptr_t value, std::unique_ptr<char[]> text)
{
    if (m_pOwner == nullptr)
        return;
    // Callers read the last error after a SetState further down the chain: ConnectLower looks for
    // WSAEWOULDBLOCK once the layer below has already reported its new state. Queuing the report
    // must therefore leave that error alone.
    const int error = WSAGetLastError();
    CLayerEvent event;
    event.layer = this;
    event.kind = kind;
    event.code = code;
    event.value = value;
    event.text = std::move(text);
    m_pOwner->AppendLayerEvent(std::move(event));
    WSASetLastError(error);
}

bool CSocketLayer::PostSocketEvent(long event, int error, bool passUp)
{
    // The slot number is the message's WPARAM, so without a slot the event could not be matched to
    // its socket.
    if (m_pOwner == nullptr || m_pOwner->m_hSocket == INVALID_SOCKET || m_pOwner->m_nSlot == -1)
        return false;
    if (!passUp) {
        if (m_nPendingEvents & event)
            return true; // events posted to oneself merge until dispatched
        m_nPendingEvents |= event;
    }
    // A failed connect or failed close blocks this layer's transfers as soon as it is posted, not
    // when it is dispatched, since CanTransfer looks at the critical error first.
    if (event == FD_CONNECT && error != 0) {
        SetState(SOCKSTATE_ABORTED);
        m_nCriticalError = error;
    } else if (event == FD_CLOSE) {
        SetState(error != 0 ? SOCKSTATE_ABORTED : SOCKSTATE_CLOSED);
        if (error != 0)
            m_nCriticalError = error;
    }
    // Packed as in a WSAAsyncSelect notification, event in the low word and error in the high
    // word: FD_READ (1) with WSAECONNRESET (10054, 0x2746) gives 0x27460001. For an event passed
    // up from the first layer the target is null, which stands for the owner.
    auto* record = new CPostedSocketEvent{m_pOwner->m_hSocket, passUp ? m_pAbove : this,
                                          (event & 0xffff) | (static_cast<long>(error & 0xffff) << 16)};
    if (!PostMessage(m_pOwner->HelperWindowHandle(), SOCKMSG_POSTED_EVENT, static_cast<WPARAM>(m_pOwner->m_nSlot),
                     reinterpret_cast<LPARAM>(record))) {
        // After a failed post the record still belongs to this function.
        delete record;
        return false;
    }
    return true;
}

// --- Dispatch -----------------------------------------------------------------------

void CSocketLayer::DispatchSocketEvent(long event, int error)
{
    if (m_nCriticalError != 0)
        return;
    // Recorded before any handler runs, so a Receive or Send made from inside OnReceive(error)
    // already fails with this error.
    if (error != 0)
        m_nCriticalError = error;

    switch (event) {
    case FD_READ:
    case SOCKEVT_FORCED_READ:
    case FD_WRITE: {
        // Only events without an error wait for the connect. One that carries an error goes on
        // below and aborts the layer.
        if (m_nState == SOCKSTATE_CONNECTING && error == 0) {
            m_nPendingEvents |= event; // held until the connect ends
            return;
        }
        // An attached socket counts as connected from its first read or write event.
        if (m_nState == SOCKSTATE_ATTACHED)
            SetState(SOCKSTATE_CONNECTED);
        m_nPendingEvents &= ~event;
        // Drops late events, such as a read notification that arrives after the layer has closed.
        if (m_nState != SOCKSTATE_CONNECTED && error == 0)
            return;
        if (error != 0)
            SetState(SOCKSTATE_ABORTED);
        // State and pending bits are settled before the handler is called, and nothing touches the
        // layer after it, because the handler may destroy the layer.
        if (event == FD_WRITE)
            OnSend(error);
        else
            OnReceive(error);
        return;
    }
    case FD_ACCEPT:
        if (m_nState != SOCKSTATE_LISTENING)
            return;
        if (error != 0)
            SetState(SOCKSTATE_ABORTED);
        m_nPendingEvents &= ~FD_ACCEPT;
        OnAccept(error);
        return;
    case FD_CONNECT: {
        // A connect result counts once: when the state has moved on, a further FD_CONNECT is
        // dropped.
        if (m_nState != SOCKSTATE_CONNECTING && m_nState != SOCKSTATE_ATTACHED)
            return;
        if (error == 0) {
            SetState(SOCKSTATE_CONNECTED);
        } else {
            // Only the last layer holds resolved addresses, so only it can retry. The retry comes
            // before SOCKSTATE_ABORTED and OnConnect, so the layers above stay in their connecting
            // state and hear nothing of the failed address.
            if (m_pBelow == nullptr && m_pNextAddress != nullptr && TryNextAddress()) {
                // The failed attempt was recorded as the critical error on entry. If it stayed,
                // the FD_CONNECT for the new address would be ignored by the first check of this
                // function.
                m_nCriticalError = 0;
                return; // the next address is being tried
            }
            SetState(SOCKSTATE_ABORTED);
        }
        // OnConnect may change m_nPendingEvents, for instance when a handler closes the layer, so
        // the bits to replay are copied first.
        const long held = m_nPendingEvents;
        m_nPendingEvents &= ~FD_CONNECT;
        // OnConnect may destroy this layer or its owner. Both are watched, and no member is
        // touched afterwards unless both still exist.
        const CLifetimeAnchor::Watch self(m_lifetime);
        const CLifetimeAnchor::Watch owner(m_pOwner->m_lifetime);
        OnConnect(error);
        if (self.Gone() || owner.Gone())
            return;
        if (error == 0 && !ReplayHeldEvents(held))
            return;
        // Reached after a failed connect too, which is how the events held for it are discarded.
        m_nPendingEvents = 0;
        return;
    }
    case FD_CLOSE:
        // A close in any other state, such as a second one after SOCKSTATE_CLOSED, does not reach
        // OnClose.
        if (m_nState != SOCKSTATE_CONNECTED && m_nState != SOCKSTATE_ATTACHED)
            return;
        SetState(error == 0 ? SOCKSTATE_CLOSED : SOCKSTATE_ABORTED);
        m_nPendingEvents &= ~FD_CLOSE;
        OnClose(error);
        return;
    default:
        return;
    }
}

bool CSocketLayer::ReplayHeldEvents(long held)
{
    const CLifetimeAnchor::Watch self(m_lifetime);
    const CLifetimeAnchor::Watch owner(m_pOwner->m_lifetime);
    // Reads are replayed before the write: with FD_READ and FD_WRITE held (1 | 2 = 3),
    // OnReceive(0) runs first and OnSend(0) second. The state is tested again in each round, so a
    // handler that closes the layer ends the replay.
    const long replayOrder[] = {FD_READ, SOCKEVT_FORCED_READ, FD_WRITE};
    for (long bit : replayOrder) {
        if ((held & bit) == 0 || m_nState != SOCKSTATE_CONNECTED)
            continue;
        if (bit == FD_WRITE)
            OnSend(0);
        else
            OnReceive(0);
        if (self.Gone() || owner.Gone())
            return false;
    }
    return true;
}

// --- Default upward passing --------------------------------------------------------

void CSocketLayer::OnAccept(int error)
{
    if (m_pAbove != nullptr)
        m_pAbove->OnAccept(error);
    else if (m_pOwner->m_lEvent & FD_ACCEPT)
        m_pOwner->OnAccept(error);
}

void CSocketLayer::OnClose(int error)
{
    // The layer above gets a plain call, not a dispatch, so its own m_nState and critical error
    // stay as they were.
    if (m_pAbove != nullptr)
        m_pAbove->OnClose(error);
    else if (m_pOwner->m_lEvent & FD_CLOSE)
        m_pOwner->OnClose(error);
}

void CSocketLayer::OnConnect(int error) { PostSocketEvent(FD_CONNECT, error, true); }

void CSocketLayer::OnReceive(int error)
{
    // The last layer's handle is selected for all network events whatever the owner asked for, so
    // the owner's mask is applied here, at the top of the chain.
    if (m_pAbove != nullptr)
        m_pAbove->OnReceive(error);
    else if (m_pOwner->m_lEvent & FD_READ)
        m_pOwner->OnReceive(error);
}

void CSocketLayer::OnSend(int error)
{
    if (m_pAbove != nullptr)
        m_pAbove->OnSend(error);
    else if (m_pOwner->m_lEvent & FD_WRITE)
        m_pOwner->OnSend(error);
}

// --- Calls: the base operations pass down ----------------------------------------

bool CSocketLayer::Accept(CAsyncSocketEx& target, sockaddr* address, int* length)
{
    return AcceptLower(target, address, length);
}
void CSocketLayer::Close() { CloseLower(); }
bool CSocketLayer::Connect(const sockaddr* address, int length) { return ConnectLower(address, length); }
bool CSocketLayer::Connect(const std::string& host, unsigned port) { return ConnectLower(host, port); }
bool CSocketLayer::Create(unsigned port, int socketType, long eventMask, const std::string& bindAddress, int family)
{
    return CreateLower(port, socketType, eventMask, bindAddress, family);
}
bool CSocketLayer::GetPeerName(std::string& address, unsigned& port) { return GetPeerNameLower(address, port); }
bool CSocketLayer::GetPeerName(sockaddr* address, int* length) { return GetPeerNameLower(address, length); }
bool CSocketLayer::GetSockName(std::string& address, unsigned& port) { return GetSockNameLower(address, port); }
bool CSocketLayer::GetSockName(sockaddr* address, int* length) { return GetSockNameLower(address, length); }
bool CSocketLayer::Listen(int backlog) { return ListenLower(backlog); }
int CSocketLayer::Receive(void* buffer, int length, int flags) { return ReceiveLower(buffer, length, flags); }
int CSocketLayer::Send(const void* buffer, int length, int flags) { return SendLower(buffer, length, flags); }
bool CSocketLayer::ShutDown(int how) { return ShutDownLower(how); }

// --- The Lower forms -----------------------------------------------------------------

bool CSocketLayer::CreateLower(unsigned port, int socketType, long eventMask, const std::string& bindAddress,
                               int family)
{
    // Stored even when it is 0, since a family of 0 is what later tells ConnectToAddresses that it
    // must make the handle itself.
    m_nFamily = family;
    // Remembered in every case: a retry with the next address selects it again.
    m_lEvent = eventMask;
    m_bindAddress = bindAddress;
    m_nBindPort = port;
    if (m_pBelow != nullptr) {
        const bool created = m_pBelow->Create(port, socketType, eventMask, bindAddress, family);
        if (created)
            SetState(SOCKSTATE_UNCONNECTED);
        return created;
    }
    // Family 0 is AF_UNSPEC: IPv4 or IPv6 is settled only by the address that is tried.
    if (family == 0) {
        SetState(SOCKSTATE_UNCONNECTED);
        return true; // the handle is made at connect time
    }
    const SOCKET handle = socket(family, socketType, 0);
    if (handle == INVALID_SOCKET)
        return false;
    m_pOwner->m_hSocket = handle;
    // The slot must come first, because the message number is built from it: slot 5 listens on
    // SOCKMSG_SOCKET_BASE + 5. The chain of || stops at the first step that fails.
    if (!m_pOwner->RegisterSocketSlot() || !m_pOwner->AsyncSelect(eventMask) ||
        WSAAsyncSelect(handle, m_pOwner->HelperWindowHandle(),
                       SOCKMSG_SOCKET_BASE + static_cast<UINT>(m_pOwner->m_nSlot), kAllNetworkEvents) != 0 ||
        !m_pOwner->Bind(port, bindAddress)) {
        // Closing may overwrite the last error, and the caller needs the one that explains the
        // failure.
        const int error = WSAGetLastError();
        m_pOwner->Close();
        WSASetLastError(error);
        return false;
    }
    SetState(SOCKSTATE_UNCONNECTED);
    return true;
}

bool CSocketLayer::ConnectLower(const sockaddr* address, int length)
{
    bool connected;
    if (m_pBelow != nullptr)
        connected = m_pBelow->Connect(address, length);
    else
        connected = platform::connect(m_pOwner->m_hSocket, address, length) == 0;
    // A non-blocking connect normally returns false with WSAEWOULDBLOCK. That counts as under way,
    // so callers must read the last error before they treat false as a failure.
    if (connected || WSAGetLastError() == WSAEWOULDBLOCK)
        SetState(SOCKSTATE_CONNECTING);
    return connected;
}

bool CSocketLayer::PrepareOwnerHandle(const addrinfo& address)
{
    // Each address brings its own family, so a list with an IPv6 entry followed by an IPv4 one
    // needs a new handle for the second.
    const SOCKET handle = socket(address.ai_family, address.ai_socktype, address.ai_protocol);
    if (handle == INVALID_SOCKET)
        return false;
    CAsyncSocketEx& owner = *m_pOwner;
    owner.m_hSocket = handle;
    if (!owner.RegisterSocketSlot() || !owner.AsyncSelect(m_lEvent) ||
        WSAAsyncSelect(handle, owner.HelperWindowHandle(), SOCKMSG_SOCKET_BASE + static_cast<UINT>(owner.m_nSlot),
                       kAllNetworkEvents) != 0) {
        UndoOwnerHandle();
        return false;
    }
    // Events queued while the owner had no slot were never announced.
    if (!owner.m_pendingLayerEvents.empty())
        PostMessage(owner.HelperWindowHandle(), SOCKMSG_LAYER_EVENTS, static_cast<WPARAM>(owner.m_nSlot), 0);
    m_nFamily = address.ai_family;
    owner.m_nFamily = address.ai_family;
    if (!owner.Bind(m_nBindPort, m_bindAddress)) {
        UndoOwnerHandle();
        return false;
    }
    return true;
}

void CSocketLayer::UndoOwnerHandle()
{
    const int error = WSAGetLastError();
    CAsyncSocketEx& owner = *m_pOwner;
    // The slot is given up before the handle is closed, so no slot is left naming a closed handle.
    owner.UnregisterSocketSlot();
    closesocket(owner.m_hSocket);
    owner.m_hSocket = INVALID_SOCKET;
    owner.m_nFamily = 0;
    // Back to 0, so that the next round in ConnectToAddresses makes a fresh handle.
    m_nFamily = 0;
    WSASetLastError(error);
}

bool CSocketLayer::ConnectLower(const std::string& host, unsigned port)
{
    if (m_pBelow != nullptr) {
        const bool connected = m_pBelow->Connect(host, port);
        if (connected || WSAGetLastError() == WSAEWOULDBLOCK)
            SetState(SOCKSTATE_CONNECTING);
        return connected;
    }
    // m_pNextAddress points into m_addressList, so the two are always dropped together.
    m_addressList.reset();
    m_pNextAddress = nullptr;
    // A numeric address is read at once; a name is looked up on a worker thread by the
    // owner, and OnAddressesResolved goes on from there.
    addrinfo* list = CAsyncSocketEx::NumericAddressList(host, port, m_nFamily);
    if (list == nullptr) {
        if (!m_pOwner->StartLayerLookup(*this, host, port))
            return false;
        SetState(SOCKSTATE_CONNECTING);
        // Makes a running look-up look like a pending connect: the layers above test for this code
        // and enter SOCKSTATE_CONNECTING too. It is set last so that nothing before the return can
        // replace it.
        WSASetLastError(WSAEWOULDBLOCK);
        return false;
    }
    return ConnectToAddresses(AddressList(list));
}

bool CSocketLayer::ConnectToAddresses(AddressList addresses)
{
    // The plain pointer is taken before the move, which leaves `addresses` empty.
    addrinfo* list = addresses.get();
    m_addressList = std::move(addresses);
    for (addrinfo* result = list; result != nullptr; result = result->ai_next) {
        // Tested anew for each address. With family 0 every try gets its own handle; with a fixed
        // family the handle from CreateLower serves them all.
        const bool madeHere = m_nFamily == 0;
        if (madeHere) {
            if (!PrepareOwnerHandle(*result))
                continue;
        } else if (m_pOwner->m_hSocket == INVALID_SOCKET) {
            continue;
        }
        const bool connected =
            platform::connect(m_pOwner->m_hSocket, result->ai_addr, static_cast<int>(result->ai_addrlen)) == 0;
        if (connected || WSAGetLastError() == WSAEWOULDBLOCK) {
            m_nFamily = result->ai_family;
            m_pOwner->m_nFamily = result->ai_family;
            // With addresses A, B and C, where A fails at once and B would block, this becomes C.
            // If B's connect fails later, TryNextAddress starts there.
            m_pNextAddress = result->ai_next;
            if (m_pNextAddress == nullptr)
                m_addressList.reset(); // `result` is gone with it
            SetState(SOCKSTATE_CONNECTING);
            return connected;
        }
        if (madeHere)
            UndoOwnerHandle();
    }
    // Saved because freeing the list may change it; the caller sees the error of the last failure.
    const int error = WSAGetLastError();
    m_addressList.reset();
    WSASetLastError(error);
    return false;
}

void CSocketLayer::OnAddressesResolved(int error, addrinfo* list)
{
    // Takes ownership first, so the list is freed on every path out.
    AddressList addresses(list);
    // An empty list would make ConnectToAddresses fail with whatever error the thread had last, so
    // it gets a code of its own.
    if (error == 0 && addresses == nullptr)
        error = WSANO_DATA;
    if (error == 0) {
        if (ConnectToAddresses(std::move(addresses)) || WSAGetLastError() == WSAEWOULDBLOCK)
            return; // the network reports the connect
        error = WSAGetLastError();
    }
    // No next address is left at this point, so the dispatch goes straight to SOCKSTATE_ABORTED
    // and OnConnect. It relies on the SOCKSTATE_CONNECTING that ConnectLower set when the look-up
    // began.
    DispatchSocketEvent(FD_CONNECT, error);
}

bool CSocketLayer::TryNextAddress()
{
    CAsyncSocketEx& owner = *m_pOwner;
    // The handle whose connect failed is given up, and PrepareOwnerHandle makes a new one with the
    // event mask and bind address remembered by CreateLower.
    owner.UnregisterSocketSlot();
    closesocket(owner.m_hSocket);
    owner.m_hSocket = INVALID_SOCKET;
    for (addrinfo* result = m_pNextAddress; result != nullptr; result = result->ai_next) {
        if (!PrepareOwnerHandle(*result))
            continue;
        if (platform::connect(owner.m_hSocket, result->ai_addr, static_cast<int>(result->ai_addrlen)) == 0 ||
            WSAGetLastError() == WSAEWOULDBLOCK) {
            SetState(SOCKSTATE_CONNECTING);
            m_pNextAddress = result->ai_next;
            if (m_pNextAddress == nullptr)
                m_addressList.reset();
            return true;
        }
        UndoOwnerHandle();
    }
    // DispatchSocketEvent ignores this error and reports the one from the FD_CONNECT that started
    // the retry.
    const int error = WSAGetLastError();
    m_pNextAddress = nullptr;
    m_addressList.reset();
    WSASetLastError(error);
    return false;
}

bool CSocketLayer::CanTransfer() const
{
    if (m_nCriticalError != 0) {
        WSASetLastError(m_nCriticalError);
        return false;
    }
    switch (m_nState) {
    case SOCKSTATE_NONE:
        WSASetLastError(WSAENOTSOCK);
        return false;
    case SOCKSTATE_UNCONNECTED:
    case SOCKSTATE_CONNECTING:
    case SOCKSTATE_LISTENING:
        WSASetLastError(WSAENOTCONN);
        return false;
    // A closed layer passes as well, so data that arrived before the close can still be read; the
    // network call gives the final answer.
    default:
        return true;
    }
}

int CSocketLayer::SendLower(const void* buffer, int length, int flags)
{
    if (!CanTransfer())
        return SOCKET_ERROR;
    if (m_pBelow != nullptr)
        return m_pBelow->Send(buffer, length, flags);
    // May accept fewer bytes than asked, and the count is returned unchanged.
    return send(m_pOwner->m_hSocket, static_cast<const char*>(buffer), length, flags);
}

int CSocketLayer::ReceiveLower(void* buffer, int length, int flags)
{
    if (!CanTransfer())
        return SOCKET_ERROR;
    if (m_pBelow != nullptr)
        return m_pBelow->Receive(buffer, length, flags);
    return recv(m_pOwner->m_hSocket, static_cast<char*>(buffer), length, flags);
}

bool CSocketLayer::ShutDownLower(int how)
{
    // The layers below are only examined; their own ShutDown is not called.
    for (const CSocketLayer* layer = this; layer != nullptr; layer = layer->m_pBelow) {
        // One layer that is still connecting stops the shutdown with WSAENOTCONN, even if this
        // layer is connected.
        if (!layer->CanTransfer())
            return false;
    }
    return shutdown(m_pOwner->m_hSocket, how) == 0;
}

bool CSocketLayer::ListenLower(int backlog)
{
    bool listening;
    if (m_pBelow != nullptr)
        listening = m_pBelow->Listen(backlog);
    else
        listening = platform::listen(m_pOwner->m_hSocket, backlog) == 0;
    // The layers below have switched already, and the last one must be listening for its dispatch
    // to let FD_ACCEPT through.
    if (listening)
        SetState(SOCKSTATE_LISTENING);
    return listening;
}

bool CSocketLayer::AcceptLower(CAsyncSocketEx& target, sockaddr* address, int* length)
{
    if (m_pBelow != nullptr)
        return m_pBelow->Accept(target, address, length);
    return CAsyncSocketEx::AcceptInto(m_pOwner->m_hSocket, m_nFamily, target, address, length);
}

void CSocketLayer::CloseLower()
{
    m_addressList.reset();
    m_pNextAddress = nullptr;
    m_nPendingEvents = 0;
    // From here on, late notifications without an error are dropped by the state checks in
    // DispatchSocketEvent. The owner's handle itself is not closed here.
    SetState(SOCKSTATE_NONE);
    if (m_pBelow != nullptr)
        m_pBelow->Close();
}

bool CSocketLayer::GetPeerNameLower(sockaddr* address, int* length)
{
    if (m_pBelow != nullptr)
        return m_pBelow->GetPeerName(address, length);
    return getpeername(m_pOwner->m_hSocket, address, length) == 0;
}

bool CSocketLayer::GetSockNameLower(sockaddr* address, int* length)
{
    if (m_pBelow != nullptr)
        return m_pBelow->GetSockName(address, length);
    return getsockname(m_pOwner->m_hSocket, address, length) == 0;
}

bool CSocketLayer::GetPeerNameLower(std::string& address, unsigned& port)
{
    // Family 0 means that no handle has been made yet, so there is no address to ask for.
    if (m_nFamily == 0)
        return false;
    if (m_pBelow != nullptr)
        return m_pBelow->GetPeerName(address, port);
    sockaddr_storage peer{};
    int length = sizeof peer;
    // Goes through the virtual form, so a derived layer that overrides the raw address also
    // changes the text. sockaddr_storage has room for IPv4 and IPv6.
    if (!GetPeerName(reinterpret_cast<sockaddr*>(&peer), &length))
        return false;
    return CAsyncSocketEx::FormatAddress(reinterpret_cast<sockaddr*>(&peer), length, address, port);
}

bool CSocketLayer::GetSockNameLower(std::string& address, unsigned& port)
{
    if (m_nFamily == 0)
        return false;
    if (m_pBelow != nullptr)
        return m_pBelow->GetSockName(address, port);
    sockaddr_storage local{};
    int length = sizeof local;
    if (!GetSockName(reinterpret_cast<sockaddr*>(&local), &length))
        return false;
    return CAsyncSocketEx::FormatAddress(reinterpret_cast<sockaddr*>(&local), length, address, port);
}
