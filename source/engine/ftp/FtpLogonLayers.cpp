// The socket layers of an FTP connection as the logon uses them: TLS (implicit and after
// AUTH), the generic proxy and Kerberos. A layer this build does not have fails the
// connection with an error line; it is never skipped silently.

#include <memory>
#include <string>

#include "engine/AsyncRequest.h"
#include "engine/ftp/FtpControlSocket.h"
#include "engine/MainThread.h"
#include "core/LogLine.h"
#include "core/NotifyKinds.h"
#include "core/ProgramDir.h"
#include "platform/Messages.h"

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

bool CFtpControlSocket::AddProxyLayer(int /*proxyType*/)
{
    // This build has no proxy layer: a connection that must go through a proxy cannot be
    // made, and is not made directly instead.
    ShowStatus("Connections through a proxy server are not available in this build", LOGTYPE_ERROR);
    DoClose(REPLY_CRITICAL);
    return false;
}

bool CFtpControlSocket::AddGssLayer()
{
    // This build has no Kerberos layer; the caller reports "Unable to initialize GSS api".
    return false;
}

void CFtpControlSocket::StartGssAuthentication()
{
    // Without a Kerberos layer no ticket can be had: ask whether to log on without it.
    AskGssQuestion(ASYNCREQ_GSS_FAILED, 0);
}

bool CFtpControlSocket::GssIsAuthenticated()
{
    return false;
}

std::string CFtpControlSocket::GssUserFromTicket()
{
    return std::string();
}
