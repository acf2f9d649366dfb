#pragma once

#include "platform/Sockets.h"

#include "platform/Types.h"
#include "sockets/LayerEvent.h"
#include "sockets/LifetimeAnchor.h"

#include <list>
#include <memory>
#include <string>

// The program's own event bit beside the FD_ bits: a receive notification without new
// network data. Held like FD_READ while a connect is under way.
inline constexpr long SOCKEVT_FORCED_READ = 0x8000;

// All six network events, as a socket with layers selects them on its handle.
inline constexpr long kAllNetworkEvents = platform::FD_READ | platform::FD_WRITE | platform::FD_OOB |
                                          platform::FD_ACCEPT | platform::FD_CONNECT | platform::FD_CLOSE;

class CSocketHelperWindow;
class CSocketLayer;
class CSocketThreadData;

// The program's TCP socket. It lives on the thread that first registers it: its network
// notifications arrive as messages to that thread's hidden helper window
// (CSocketHelperWindow), which turns them into calls of the virtual On... operations.
//
// Results follow the socket calls: true or false (or a byte count or SOCKET_ERROR) with
// the reason in platform::WSAGetLastError; an operation that cannot finish at once
// reports WSAEWOULDBLOCK and its notification follows later.
//
// With layers (CSocketLayer), the owner's calls go to the first layer and the network
// notifications to the last one; layers report back through posted events and batched
// CLayerEvent records (OnLayerEvent).
//
// A socket may be closed or deleted from inside any of its notification operations.
class CAsyncSocketEx {
public:
    CAsyncSocketEx();
    virtual ~CAsyncSocketEx();

    CAsyncSocketEx(const CAsyncSocketEx&) = delete;
    CAsyncSocketEx& operator=(const CAsyncSocketEx&) = delete;

    // Family 0 decides the family at connect time from the first usable address; then
    // the handle is made there and the bind happens then.
    bool Create(unsigned port = 0, int socketType = platform::SOCK_STREAM, long eventMask = kAllNetworkEvents,
                const std::string& bindAddress = "", int family = platform::AF_INET);

    bool Bind(unsigned port, const std::string& address);
    bool Bind(const platform::sockaddr* address, int length);

    virtual bool Connect(const std::string& host, unsigned port);
    virtual bool Connect(const platform::sockaddr* address, int length);

    bool Listen(int backlog = 5);
    // The target takes the new connection; it selects its events itself.
    virtual bool Accept(CAsyncSocketEx& target, platform::sockaddr* address = nullptr, int* length = nullptr);

    virtual int Send(const void* buffer, int length, int flags = 0);
    virtual int Receive(void* buffer, int length, int flags = 0);
    bool ShutDown(int how = platform::SD_SEND);
    virtual void Close();

    bool Attach(platform::SOCKET handle, long eventMask = kAllNetworkEvents);
    platform::SOCKET Detach();
    bool AsyncSelect(long eventMask = kAllNetworkEvents);

    // Text forms: dotted IPv4 text, or eight groups of four hexadecimal digits for IPv6;
    // the port in host order. False at once while the family is undecided.
    bool GetPeerName(std::string& address, unsigned& port);
    bool GetPeerName(platform::sockaddr* address, int* length);
    // Always the local end of the network connection, never through the layers.
    bool GetSockName(std::string& address, unsigned& port);
    bool GetSockName(platform::sockaddr* address, int* length);

    bool IOCtl(long command, platform::DWORD* argument);
    bool GetSockOpt(int option, void* value, int* length, int level = platform::SOL_SOCKET);
    bool SetSockOpt(int option, const void* value, int length, int level = platform::SOL_SOCKET);

    // Delivers the event to this socket later, past its layers.
    bool PostSocketEvent(long event);

    // The code that adds a layer keeps owning it and deletes it after the socket no
    // longer uses it (Close removes all layers).
    bool AddLayer(CSocketLayer* layer);
    void RemoveAllLayers();

    int GetState() const { return m_nState; }
    void SetState(int state) { m_nState = state; }
    int GetFamily() const { return m_nFamily; }
    bool SetFamily(int family);
    platform::SOCKET GetSocketHandle() const { return m_hSocket; }
    // The calling thread's helper window; none before a socket registered there.
    static platform::HWND GetHelperWindow();

    // Formats an IPv4 or IPv6 address and its port as the text forms above.
    static bool FormatAddress(const platform::sockaddr* address, int length, std::string& text, unsigned& port);

protected:
    // Notifications; the error is a socket error code, 0 for success.
    virtual void OnAccept(int error);
    virtual void OnClose(int error);
    virtual void OnConnect(int error);
    virtual void OnReceive(int error);
    virtual void OnSend(int error);
    // Takes a batch of layer events. Texts that an override keeps, it moves out of the
    // records; the rest are freed with the batch. Returns 0.
    virtual int OnLayerEvent(std::list<CLayerEvent>& events);

private:
    friend class CSocketHelperWindow;
    friend class CSocketLayer;
    friend class CSocketThreadData;

    struct AddressListDeleter {
        void operator()(platform::addrinfo* list) const { platform::freeaddrinfo(list); }
    };
    using AddressList = std::unique_ptr<platform::addrinfo, AddressListDeleter>;

    // Accepts a waiting connection of `listening` into `target`: its slot and thread data,
    // the connected state, and `family` where the target has none yet.
    static bool AcceptInto(platform::SOCKET listening, int family, CAsyncSocketEx& target, platform::sockaddr* address,
                           int* length);
    bool AcquireThreadData();
    void ReleaseThreadData();
    bool RegisterSocketSlot();
    void UnregisterSocketSlot();
    platform::HWND HelperWindowHandle() const;
    // Makes a handle for one resolved address: slot, selection and bind. On failure the
    // handle is undone again.
    bool PrepareHandleFor(const platform::addrinfo& address);
    void UndoHandle(int family);
    bool TryNextAddress();
    void AppendLayerEvent(CLayerEvent event);
    void DeferClose();
    bool HasUnreadData(int& error);

    // The dispatch of the helper window. `network` tells a notification of the socket
    // layer (or a PostSocketEvent without layers) from a posted record.
    void DispatchEvent(long event, int error, bool network);
    void DispatchRead(long event, int error, bool network);
    void DispatchWrite(int error);
    void DispatchConnect(int error, bool network);
    void DispatchClose(int error, bool network);
    void DispatchToLastLayer(long event, int error);

    // Host names are resolved on a worker thread, never on the socket's own (see
    // HostLookup.cpp): IPv4 sockets into a host entry, the others into an address list.
    bool StartHostEntryLookup(const std::string& host, unsigned port);
    bool StartAddressLookup(const std::string& host, unsigned port);
    // The same for the last layer, which connects once the addresses are known; true
    // when the look-up runs.
    bool StartLayerLookup(CSocketLayer& layer, const std::string& host, unsigned port);
    bool BeginAddressLookup(const std::string& host, unsigned port, int family);
    // The addresses of a numeric host (the caller's, freed with freeaddrinfo); null for a
    // name, which needs a look-up.
    static platform::addrinfo* NumericAddressList(const std::string& host, unsigned port, int family);
    // Stops a running look-up and frees what it wrote; nothing is written after this.
    void CancelLookup();
    void OnHostResolved(int error);
    // Connects to the first address of the list that takes the connect; the rest are
    // kept for TryNextAddress.
    bool ConnectToAddresses(AddressList list);

    platform::SOCKET m_hSocket = platform::INVALID_SOCKET;
    int m_nSlot = -1;
    int m_nFamily = 0;
    AddressList m_addressList;
    platform::addrinfo* m_pNextAddress = nullptr;
    bool m_bClosePending = false;
    platform::DWORD m_nUnreadAtClose = 0; // unread bytes when the close last came back
    long m_lEvent = 0;
    std::unique_ptr<char[]> m_pLookupBuffer; // an IPv4 look-up's host entry
    // An address look-up's list: written by its worker before the look-up's message is
    // posted, owned by the socket from then on (or from the cancel on).
    platform::addrinfo* m_pLookupList = nullptr;
    CSocketLayer* m_pLookupLayer = nullptr; // the layer that waits for the list, if any
    platform::LookupHandle m_hLookup = 0;
    unsigned m_nLookupPort = 0;
    CSocketThreadData* m_pThreadData = nullptr;
    long m_nHeldEvents = 0;
    int m_nState = SOCKSTATE_NONE;
    CSocketLayer* m_pFirstLayer = nullptr;
    CSocketLayer* m_pLastLayer = nullptr;
    unsigned m_nBindPort = 0;
    std::string m_bindAddress; // empty: none
    std::list<CLayerEvent> m_pendingLayerEvents;
    CLifetimeAnchor m_lifetime;
};
