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

#include "engine/ProxyOptions.h"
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

bool CFtpControlSocket::AddProxyLayer(int proxyType)
{
    std::unique_ptr<CProxyLayer> layer = MakeProxyLayerFromOptions(proxyType);
    if (!layer) {
        // Never connected around the proxy the user asked for.
        ShowStatus("Unknown proxy type", LOGTYPE_ERROR);
        DoClose(REPLY_CRITICAL);
        return false;
    }
    CSocketLayer* chained = layer.get();
    m_pProxyLayer = std::move(layer);
    AddLayer(chained);
    return true;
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
