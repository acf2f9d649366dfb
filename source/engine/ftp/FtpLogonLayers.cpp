// The socket layers of an FTP connection as the logon uses them: TLS (implicit and after
// AUTH), the generic proxy and Kerberos. A layer this build does not have fails the
// connection with an error line; it is never skipped silently.
//
// KERBEROS. The GSS layer runs the logon exchange that the GSS helper library drives and
// reports its outcome as GSSEVT_AUTH_DONE or GSSEVT_AUTH_FAILED (OnLayerEvent), after
// which the logon looks at the layer's state again.

#include <memory>
#include <string>

#include "engine/AsyncRequest.h"
#include "engine/ftp/FtpControlSocket.h"
#include "engine/MainThread.h"
#include "core/LogLine.h"
#include "core/NotifyKinds.h"
#include "core/ProgramDir.h"
#include "platform/Messages.h"

#include "engine/ProxyOptions.h"
#include "sockets/GssLayer.h"
#include "sockets/ProxyLayer.h"
#include "sockets/SslLayer.h"
#include "StringTable.h"

namespace text = resources::text;

bool CFtpControlSocket::AddTlsLayer()
{
    auto layer = std::make_unique<CSslLayer>();
    layer->SetCaFile(CProgramDir::Get() + "cacert.pem");
    layer->SetHostName(m_CurrentServer.m_Host);
    CSocketLayer* chained = layer.get();
    m_pSslLayer = std::move(layer);
    AddLayer(chained);
    return true;
}

// Starts the TLS session as a client; false after the connection has been closed.
bool CFtpControlSocket::StartTlsSession()
{
    if (!m_pSslLayer) {
        ShowStatus("Internal error: m_pSslLayer not initialized", LOGTYPE_ERROR);
        DoClose(REPLY_CRITICAL);
        return false;
    }
    const int result = static_cast<CSslLayer*>(m_pSslLayer.get())->StartSession(true, nullptr);
    if (result == TLSFAIL_NO_LIBRARIES)
        ShowStatusId(text::kCannotLoadSsl, LOGTYPE_ERROR);
    else if (result == TLSFAIL_LIBRARY_INIT)
        ShowStatusId(text::kCannotInitializeSsl, LOGTYPE_ERROR);
    if (result != 0) {
        DoClose(0);
        return false;
    }
    // The secure state is posted once the TLS layer reports the session established,
    // after any certificate question (OnLayerEvent).
    return true;
}

bool CFtpControlSocket::AddGssLayer()
{
    auto layer = std::make_unique<CGssLayer>();
    CGssLayer* chained = layer.get();
    m_pGssLayer = std::move(layer);
    AddLayer(chained);
    if (chained->LoadGss(false, 0))
        return true;
    LogMessageAt(__FILE__, __LINE__, LOGTYPE_DEBUG_WARNING, "GSS library: %s", chained->LoadError());
    return false; // the caller reports "Unable to initialize GSS api"
}

CGssLayer* CFtpControlSocket::GssLayer() const { return static_cast<CGssLayer*>(m_pGssLayer.get()); }

int CFtpControlSocket::StartGssAuthentication() { return GssLayer()->GetClientAuth(m_CurrentServer.m_Host); }

bool CFtpControlSocket::GssIsAuthenticated() { return m_pGssLayer && GssLayer()->IsAuthenticated(); }

std::string CFtpControlSocket::GssUserFromTicket()
{
    std::string user;
    if (!m_pGssLayer || !GssLayer()->GetUserFromTicket(user))
        return std::string();
    return user;
}
