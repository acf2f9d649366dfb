// How a socket's helper window turns notifications into calls of the socket's On...
// operations (or hands them to the last layer).
//
// A notification operation may close or delete the socket. Every step after such a
// call first checks a lifetime watch and touches nothing once the socket is gone.
#include "sockets/AsyncSocketEx.h"

#include "sockets/SocketHelperWindow.h"
#include "sockets/SocketLayer.h"
#include "sockets/SocketThreadData.h"

using namespace platform;

void CAsyncSocketEx::DispatchEvent(long event, int error, bool network)
{
    if (network && m_pLastLayer != nullptr) {
        DispatchToLastLayer(event, error);
        return;
    }
    switch (event) {
    case FD_READ:
    case SOCKEVT_FORCED_READ:
        DispatchRead(event, error, network);
        break;
    case FD_WRITE:
        DispatchWrite(error);
        break;
    case FD_ACCEPT:
        if ((m_nState == SOCKSTATE_LISTENING || m_nState == SOCKSTATE_ATTACHED) && (m_lEvent & FD_ACCEPT))
            OnAccept(error);
        break;
    case FD_CONNECT:
        DispatchConnect(error, network);
        break;
    case FD_CLOSE:
        DispatchClose(error, network);
        break;
    default:
        break;
    }
}

void CAsyncSocketEx::DispatchToLastLayer(long event, int error)
{
    if (event == FD_READ) {
        if (m_bClosePending)
            return;
        if (!HasUnreadData(error) && error == 0)
            return; // nothing waiting: nobody hears of it
        m_pLastLayer->DispatchSocketEvent(FD_READ, error);
        return;
    }
    if (event == FD_CLOSE) {
        int unreadError = 0;
        if (error == 0 && HasUnreadData(unreadError)) {
            // The layers read what is left first; the close is looked at again later.
            DeferClose();
            m_pLastLayer->DispatchSocketEvent(FD_READ, 0);
            return;
        }
        m_bClosePending = true;
        m_pLastLayer->DispatchSocketEvent(FD_CLOSE, error);
        return;
    }
    m_pLastLayer->DispatchSocketEvent(event, error);
}

void CAsyncSocketEx::DispatchRead(long event, int error, bool network)
{
    if (m_nState == SOCKSTATE_CONNECTING && error == 0) {
        m_nHeldEvents |= event;
        return;
    }
    if (m_nState == SOCKSTATE_ATTACHED && (network || error == 0))
        m_nState = SOCKSTATE_CONNECTED;
    if (network && event == FD_READ) {
        if (m_bClosePending)
            return;
        const bool unread = HasUnreadData(error);
        if (!unread && error == 0)
            return;
        if (!unread)
            m_nState = SOCKSTATE_ABORTED; // FIONREAD itself failed
    }
    if (m_nState == SOCKSTATE_CONNECTED && error != 0)
        m_nState = SOCKSTATE_ABORTED;
    if (m_lEvent & FD_READ)
        OnReceive(error);
}

void CAsyncSocketEx::DispatchWrite(int error)
{
    if (m_nState == SOCKSTATE_CONNECTING && error == 0) {
        m_nHeldEvents |= FD_WRITE;
        return;
    }
    if (m_nState == SOCKSTATE_ATTACHED && error == 0)
        m_nState = SOCKSTATE_CONNECTED;
    if (m_nState == SOCKSTATE_CONNECTED && error != 0)
        m_nState = SOCKSTATE_ABORTED;
    if (m_lEvent & FD_WRITE)
        OnSend(error);
}

void CAsyncSocketEx::DispatchConnect(int error, bool network)
{
    if (m_nState == SOCKSTATE_CONNECTING) {
        if (network && error != 0 && m_pNextAddress != nullptr && TryNextAddress())
            return; // the next address is being tried; this failure is not reported
        m_nState = error == 0 ? SOCKSTATE_CONNECTED : SOCKSTATE_ABORTED;
    } else if (m_nState == SOCKSTATE_ATTACHED) {
        if (error == 0)
            m_nState = SOCKSTATE_CONNECTED;
    } else {
        return;
    }

    const long held = m_nHeldEvents;
    m_nHeldEvents = 0;
    const CLifetimeAnchor::Watch watch(m_lifetime);
    if (m_lEvent & FD_CONNECT)
        OnConnect(error);
    if (error != 0)
        return; // what was held is dropped

    // Replay in this order: read, forced read, write; each only while still connected.
    const long replayOrder[] = {FD_READ, SOCKEVT_FORCED_READ, FD_WRITE};
    for (long bit : replayOrder) {
        if (watch.Gone() || m_nState != SOCKSTATE_CONNECTED)
            return;
        if ((held & bit) == 0)
            continue;
        const long selector = bit == FD_WRITE ? FD_WRITE : FD_READ;
        if (!network && (m_lEvent & selector) == 0)
            continue;
        if (bit == FD_WRITE)
            OnSend(0);
        else
            OnReceive(0);
    }
}

void CAsyncSocketEx::DispatchClose(int error, bool network)
{
    if (m_nState != SOCKSTATE_CONNECTED && m_nState != SOCKSTATE_ATTACHED)
        return;
    if (!network && (m_lEvent & FD_CLOSE) == 0)
        return;
    DWORD unread = 0;
    if (network && error == 0 && IOCtl(FIONREAD, &unread) && unread > 0) {
        // Data is still unread: the owner reads it first, and the close comes back
        // until nothing is left. It comes back at once while the owner keeps reading;
        // an owner that read nothing since (held back by a speed limit) hears of it
        // again on the 10 ms deferred-close timer, so the thread does not spin.
        const bool ownerRead = !m_bClosePending || unread < m_nUnreadAtClose;
        m_nUnreadAtClose = unread;
        if (ownerRead)
            PostMessage(HelperWindowHandle(), SOCKMSG_SOCKET_BASE + static_cast<UINT>(m_nSlot), m_hSocket,
                        WSAMAKESELECTREPLY(static_cast<WORD>(FD_CLOSE), 0));
        else
            DeferClose();
        m_bClosePending = true;
        OnReceive(WSAESHUTDOWN);
        return;
    }
    m_nState = error == 0 ? SOCKSTATE_CLOSED : SOCKSTATE_ABORTED;
    OnClose(error);
}
