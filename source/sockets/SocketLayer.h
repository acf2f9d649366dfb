#pragma once

#include "platform/Sockets.h"

#include "sockets/AsyncSocketEx.h"
#include "sockets/LayerEvent.h"
#include "sockets/LifetimeAnchor.h"

#include <memory>
#include <string>

// THE LAYER CHAIN
//
// A socket (CAsyncSocketEx) may carry layers between itself and the network: proxy,
// TLS, GSS. The first layer added is nearest the owner, the last one nearest the
// network.
//
// CALLS DOWN. The owner's calls go to the first layer. Each layer's operation either
// handles the call or passes it on through its ...Lower form; the ...Lower forms of the
// last layer act on the owner's socket handle (making it late, for family 0, and walking
// the resolved addresses of a connect by name).
//
// EVENTS UP. The helper window hands network notifications to the last layer's
// DispatchSocketEvent, which keeps the layer's state and calls its On... operations.
// By default OnReceive, OnSend, OnAccept and OnClose call the same operation of the
// layer above, and the first layer calls the owner's (when the owner's event mask
// selects it). OnConnect instead posts FD_CONNECT upward, so that each level moves
// from connecting to connected through its own dispatch.
//
// POSTING. PostSocketEvent queues an event for this layer (events posted to oneself
// merge until dispatched) or for the level above; it never calls back at once. Events
// that arrive while the connect is under way (read, forced read, write) are held and
// replayed after a successful connect, and dropped after a failed one.
//
// ERRORS. The first error that reaches a layer's dispatch is its critical error: the
// layer delivers that event, ignores every later one, and its Send, Receive and
// ShutDown fail with it. Only a successful retry with the next address clears it.
//
// REPORTS. RaiseLayerEvent queues a CLayerEvent on the owner; the owner's helper window
// delivers the queued events in one batch to CAsyncSocketEx::OnLayerEvent, later and on
// the owner's thread. Every state change of a layer is reported.
//
// Layers live on their owner's thread and take no locks.
class CSocketLayer {
public:
    CSocketLayer();
    virtual ~CSocketLayer();

    CSocketLayer(const CSocketLayer&) = delete;
    CSocketLayer& operator=(const CSocketLayer&) = delete;

    // Appends a layer below the last one of this chain; returns it.
    CSocketLayer* AddLayer(CSocketLayer* layer);
    // Links the layer below `above` (none: the first layer) of `owner`; it takes the
    // owner's state, and its family while it has none.
    void AttachToChain(CSocketLayer* above, CAsyncSocketEx* owner);

    int GetState() const { return m_nState; }
    // Reports every change as a LAYEREVT_STATE_CHANGED event.
    void SetState(int state);

    // Posts an event to this layer, or with passUp to the layer above (the owner above
    // the first layer). False when the owner has no handle or the post fails.
    bool PostSocketEvent(long event, int error, bool passUp);
    // Takes a network notification (last layer) or an event posted to this layer.
    void DispatchSocketEvent(long event, int error);

    // Queues a report on the owner. The thread's last socket error stays as it was.
    void RaiseLayerEvent(int kind, int code, std::intptr_t value = 0, std::unique_ptr<char[]> text = nullptr);

protected:
    friend class CAsyncSocketEx;

    virtual void OnAccept(int error);
    virtual void OnClose(int error);
    virtual void OnConnect(int error);
    virtual void OnReceive(int error);
    virtual void OnSend(int error);

    virtual bool Accept(CAsyncSocketEx& target, platform::sockaddr* address, int* length);
    virtual void Close();
    virtual bool Connect(const platform::sockaddr* address, int length);
    virtual bool Connect(const std::string& host, unsigned port);
    virtual bool Create(unsigned port, int socketType, long eventMask, const std::string& bindAddress, int family);
    virtual bool GetPeerName(std::string& address, unsigned& port);
    virtual bool GetPeerName(platform::sockaddr* address, int* length);
    virtual bool GetSockName(std::string& address, unsigned& port);
    virtual bool GetSockName(platform::sockaddr* address, int* length);
    virtual bool Listen(int backlog);
    virtual int Receive(void* buffer, int length, int flags);
    virtual int Send(const void* buffer, int length, int flags);
    virtual bool ShutDown(int how);

    // The way to the next layer below, or to the network.
    bool AcceptLower(CAsyncSocketEx& target, platform::sockaddr* address, int* length);
    void CloseLower();
    bool ConnectLower(const platform::sockaddr* address, int length);
    bool ConnectLower(const std::string& host, unsigned port);
    bool CreateLower(unsigned port, int socketType, long eventMask, const std::string& bindAddress, int family);
    bool GetPeerNameLower(std::string& address, unsigned& port);
    bool GetPeerNameLower(platform::sockaddr* address, int* length);
    bool GetSockNameLower(std::string& address, unsigned& port);
    bool GetSockNameLower(platform::sockaddr* address, int* length);
    bool ListenLower(int backlog);
    int ReceiveLower(void* buffer, int length, int flags);
    int SendLower(const void* buffer, int length, int flags);
    bool ShutDownLower(int how);

    CAsyncSocketEx* Owner() const { return m_pOwner; }
    CSocketLayer* LayerAbove() const { return m_pAbove; }
    CSocketLayer* LayerBelow() const { return m_pBelow; }
    int GetFamily() const { return m_nFamily; }
    int GetCriticalError() const { return m_nCriticalError; }

private:
    struct AddressListDeleter {
        void operator()(platform::addrinfo* list) const { platform::freeaddrinfo(list); }
    };
    using AddressList = std::unique_ptr<platform::addrinfo, AddressListDeleter>;

    // The next-address retry of the last layer after a failed connect.
    bool TryNextAddress();
    // The last layer's connect to the first address of the list that takes it; the rest
    // are kept for TryNextAddress.
    bool ConnectToAddresses(AddressList addresses);
    // The end of the owner's look-up of a name the last layer is to connect to (`list` is
    // this layer's from now on): the connect goes on, or its failure goes up the chain as
    // a failed connect.
    void OnAddressesResolved(int error, platform::addrinfo* list);
    // Makes a handle in the owner for one resolved address: slot, selections, family
    // and bind; undone again on failure.
    bool PrepareOwnerHandle(const platform::addrinfo& address);
    void UndoOwnerHandle();
    // The state check of Send, Receive and ShutDown; false with the error set.
    bool CanTransfer() const;
    // Replays the events held during the connect; false when the replay destroyed the
    // layer or its owner.
    bool ReplayHeldEvents(long held);

    CAsyncSocketEx* m_pOwner = nullptr;
    int m_nState = SOCKSTATE_NONE;
    int m_nFamily = 0;
    long m_lEvent = 0;
    std::string m_bindAddress; // empty: none
    unsigned m_nBindPort = 0;
    AddressList m_addressList;
    platform::addrinfo* m_pNextAddress = nullptr;
    long m_nPendingEvents = 0;
    int m_nCriticalError = 0;
    CSocketLayer* m_pBelow = nullptr;
    CSocketLayer* m_pAbove = nullptr;
    CLifetimeAnchor m_lifetime;
};
