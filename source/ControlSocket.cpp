/*
 * Holds a connection's current server, replaced under the owner's lock, and forwards Close to the
 * socket base class.
 */
#include "ControlSocket.h"

#include <mutex>

#include "MainThread.h"

CControlSocket::CControlSocket(CMainThread* pOwner) : m_pOwner(pOwner) {}

CControlSocket::~CControlSocket() = default;

void CControlSocket::Close()
{
    CAsyncSocketEx::Close();
}

CServerInfo CControlSocket::GetCurrentServer() const
{
    return m_CurrentServer;
}

void CControlSocket::SetCurrentServer(const CServerInfo& server)
{
    // m_pOwner must be non-null and alive here.
    std::lock_guard guard(m_pOwner->GetLock());
    m_CurrentServer = server;
}
