// What the FTP connection does besides running operations: the one-second timer (the
// timeout check, nudging the data connection, keep-alive commands on an idle
// connection), the reports of its TLS layer (state, failures, certificates) and the
// owner's answers to its questions.
#include "engine/ftp/FtpControlSocket.h"
#include "engine/ftp/FtpLogonState.h"

#include <atomic>
#include <memory>
#include <random>

#include "engine/AsyncRequest.h"
#include "engine/EngineCommand.h"
#include "engine/MainThread.h"
#include "engine/ftp/TransferSocket.h"
#include "core/LogLine.h"
#include "core/OptionTable.h"
#include "core/SettingsStore.h"
#include "platform/Sockets.h"
#include "sockets/GssLayer.h"
#include "sockets/SslLayer.h"
#include "StringTable.h"

namespace text = resources::text;

namespace {

// The keep-alive interval in seconds, one for every FTP connection of the process, drawn
// by the first connection that needs it (0 until then).
std::atomic<int> g_KeepAliveInterval{0};

const char* const kKeepAliveCommands[] = {"PWD", "REST 0", "TYPE A", "TYPE I"};

// A random number 0..32767.
int Random15()
{
    thread_local std::minstd_rand generator{std::random_device{}()};
    return static_cast<int>(generator() % 32768);
}

int KeepAliveInterval()
{
    int interval = g_KeepAliveInterval.load();
    if (interval == 0) {
        const int low = CSettingsStore::GetNumber(OPTION_INTERVALLOW);
        const int high = CSettingsStore::GetNumber(OPTION_INTERVALHIGH);
        int drawn = low + Random15() * (high - low) / 32767;
        // The first one to draw sets it; the others take that one.
        g_KeepAliveInterval.compare_exchange_strong(interval, drawn);
        interval = g_KeepAliveInterval.load();
    }
    return interval;
}

} // namespace

// --- Timer ---------------------------------------------------------------------------

void CFtpControlSocket::OnTimerTick()
{
    DropClosingTransferSocket(true);
    CheckTimeout();
    PollTransferSocket();
    if (!CSettingsStore::GetNumber(OPTION_USEKEEPALIVE) || m_pOwner->IsBusy() || !m_pOwner->IsConnected() ||
        m_bKeepAliveActive) {
        return;
    }
    if (platform::CTime::GetCurrentTime() - m_LastSendTime >= KeepAliveInterval())
        SendKeepAlive();
}

void CFtpControlSocket::CheckTimeout()
{
    if ((!m_Operation.nOpMode && !m_bKeepAliveActive) || !m_bCheckForTimeout)
        return;
    if (m_pTransferSocket && !m_pTransferSocket->HasEnded()) {
        if ((m_Operation.nOpMode & OPMODE_UPLOAD) && m_bModeZActive &&
            m_pTransferSocket->SecondsWithoutProgress() >= kModeZStallSeconds) {
            RetryUploadUncompressed();
            return;
        }
        // A data connection watches its own stream and reports a timeout itself.
        m_pTransferSocket->CheckTimeout(CSettingsStore::GetNumber(OPTION_TIMEOUTLENGTH));
        return;
    }
    // Once the data has ended, the final reply is awaited like any other: a server that
    // never sends it times out instead of holding the transfer for ever. A server that
    // took a whole compressed upload and does not answer is stuck in its compression.
    const auto silent = platform::CTime::GetCurrentTime() - m_LastRecvTime;
    if ((m_Operation.nOpMode & OPMODE_UPLOAD) && m_bModeZActive && m_Operation.IsIn(TransferState::AwaitEnd) &&
        silent >= kModeZStallSeconds) {
        RetryUploadUncompressed();
        return;
    }
    if (silent >= CSettingsStore::GetNumber(OPTION_TIMEOUTLENGTH)) {
        ShowStatusId(text::kTimeoutDetected, LOGTYPE_ERROR);
        DoClose(0);
    }
}

void CFtpControlSocket::DropClosingTransferSocket(bool whenTimedOut)
{
    if (!m_pClosingTransferSocket)
        return;
    const bool timedOut =
        whenTimedOut && std::time(nullptr) - m_ClosingTransferSince >= CSettingsStore::GetNumber(OPTION_TIMEOUTLENGTH);
    if (m_pClosingTransferSocket->CloseIfCancelDone() || timedOut)
        m_pClosingTransferSocket.reset(); // one still open closes with a reset
}

void CFtpControlSocket::PollTransferSocket()
{
    // A data connection that stopped at its speed limit goes on at least once a second.
    if (!m_pTransferSocket || !(m_Operation.nOpMode & (OPMODE_LIST | OPMODE_TRANSFER)))
        return;
    m_pTransferSocket->OnSend(0);
    if (m_pTransferSocket)
        m_pTransferSocket->OnReceive(0);
}

void CFtpControlSocket::SendKeepAlive()
{
    m_bKeepAliveActive = true;
    SendLine(kKeepAliveCommands[Random15() * 4 / 32768]);
}

bool CFtpControlSocket::IsReadyForCommand() { return !m_bKeepAliveActive; }

// --- Layer events ----------------------------------------------------------------------

int CFtpControlSocket::OnLayerEvent(std::list<CLayerEvent>& events)
{
    while (!events.empty()) {
        std::list<CLayerEvent> one;
        one.splice(one.begin(), events, events.begin());
        CLayerEvent& event = one.front();
        const bool fromTls = m_pSslLayer && event.layer == m_pSslLayer.get();
        const bool fromGss = m_pGssLayer && event.layer == m_pGssLayer.get();
        if (fromGss && event.kind == LAYEREVT_LAYER_SPECIFIC &&
            (event.code == GSSEVT_AUTH_DONE || event.code == GSSEVT_AUTH_FAILED)) {
            // The logon looks at the layer's state itself.
            if (m_Operation.nOpMode == OPMODE_CONNECT)
                ContinueLogon(true);
        } else if (fromTls && event.kind == LAYEREVT_STATE_CHANGED) {
            LogMessageAt(__FILE__, __LINE__, LOGTYPE_DEBUG_INFO, "m_pSslLayer changed state from %d to %d",
                         static_cast<int>(event.value), event.code);
        } else if (fromTls && event.kind == LAYEREVT_LAYER_SPECIFIC) {
            OnTlsEvent(event);
        } else {
            CControlSocket::OnLayerEvent(one);
        }
    }
    return 0;
}

void CFtpControlSocket::OnTlsEvent(const CLayerEvent& event)
{
    switch (event.code) {
    case TLSEVT_INFO:
        if (event.value != TLSINFO_ESTABLISHED)
            return;
        ShowStatusId(text::kSslEstablished, LOGTYPE_STATUS);
        // Only now, with the handshake done and the certificate accepted, is the
        // connection secure.
        PostSecureState(1);
        if ((m_Operation.nOpMode & OPMODE_CONNECT) && m_Operation.IsIn(LogonState::AwaitHandshake))
            ContinueLogon(false);
        return;
    case TLSEVT_FAILURE:
        switch (event.value) {
        case TLSFAIL_UNKNOWN:
            ShowStatusId(text::kUnknownSslError, LOGTYPE_ERROR);
            break;
        case TLSFAIL_HANDSHAKE:
            ShowStatusId(text::kCannotEstablishSsl, LOGTYPE_ERROR);
            break;
        case TLSFAIL_NO_LIBRARIES:
            ShowStatusId(text::kCannotLoadSsl, LOGTYPE_ERROR);
            break;
        case TLSFAIL_LIBRARY_INIT:
            ShowStatusId(text::kCannotInitializeSsl, LOGTYPE_ERROR);
            break;
        case TLSFAIL_CERT_UNVERIFIED:
            ShowStatusId(text::kCannotVerifyCertificate, LOGTYPE_ERROR);
            break;
        case TLSFAIL_CERT_REJECTED:
            ShowStatusId(text::kPeerCertificateRejected, LOGTYPE_ERROR);
            m_bCertRejected = true;
            break;
        default:
            break;
        }
        // The connection closes through OnClose, as cancelled after a rejection.
        PostSocketEvent(platform::FD_CLOSE);
        return;
    case TLSEVT_VERIFY_CERT:
        AskAboutCertificate();
        return;
    case TLSEVT_WARNING_TEXT:
        if (event.text)
            SendLogMessage(LOGTYPE_DEBUG_WARNING, event.text.get());
        return;
    case TLSEVT_INFO_TEXT:
        if (event.text)
            SendLogMessage(LOGTYPE_DEBUG_INFO, event.text.get());
        return;
    default:
        return;
    }
}

void CFtpControlSocket::AskAboutCertificate()
{
    auto* layer = static_cast<CSslLayer*>(m_pSslLayer.get());
    auto certificate = std::make_unique<CCertificateInfo>();
    // The TLS layer holds the connection until it is answered: a question that cannot be
    // asked must not leave it waiting, so the connection closes.
    if (!layer->GetPeerCertificate(*certificate)) {
        ShowStatusId(text::kCannotVerifyCertificate, LOGTYPE_ERROR);
        DoClose(0);
        return;
    }
    auto request = std::make_unique<CCertificateRequest>();
    request->m_pCertificate = std::move(certificate);
    request->m_nRequestID = m_pOwner->NextRequestID();
    m_bCheckForTimeout = false; // no timeout while the user decides
    if (!PostAsyncRequest(m_pOwner->GetOwnerWindow(), m_pOwner->GetReplyMessageID(), std::move(request))) {
        m_bCheckForTimeout = true;
        ShowStatusId(text::kCannotVerifyCertificate, LOGTYPE_ERROR);
        DoClose(0);
    }
}

// --- Answers ---------------------------------------------------------------------------

void CFtpControlSocket::AnswerRequest(int nAction, CAsyncRequest* pRequest)
{
    if (pRequest && pRequest->m_nRequestType == ASYNCREQ_FILE_EXISTS) {
        ApplyFileExistsAnswer(nAction, static_cast<CFileExistsRequest*>(pRequest));
        return;
    }
    // The Kerberos questions of the logon, then the certificate question.
    if (!AnswerGssRequest(nAction, pRequest))
        AnswerOtherRequest(nAction, pRequest);
}

void CFtpControlSocket::AnswerOtherRequest(int nAction, CAsyncRequest* pRequest)
{
    if (pRequest->m_nRequestType == ASYNCREQ_CERTIFICATE) {
        auto* request = static_cast<CCertificateRequest*>(pRequest);
        if (request->m_pCertificate)
            AnswerCertificate(nAction, *request->m_pCertificate);
        return;
    }
    LogMessageAt(__FILE__, __LINE__, LOGTYPE_DEBUG_WARNING, "Unknown request reply %d", pRequest->m_nRequestType);
}

void CFtpControlSocket::AnswerCertificate(int nAnswer, const CCertificateInfo& certificate)
{
    if (!m_pSslLayer || !m_Operation.nOpMode)
        return;
    m_bCheckForTimeout = true;
    static_cast<CSslLayer*>(m_pSslLayer.get())
        ->AnswerVerifyRequest(certificate.m_nTicket, TLSEVT_VERIFY_CERT, nAnswer != 0);
    m_LastRecvTime = platform::CTime::GetCurrentTime();
}
