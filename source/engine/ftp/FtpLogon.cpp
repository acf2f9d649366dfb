// Connecting and logging on: the layer chain of a connection, the socket inside the local
// port range, the connect, and the logon state machine of ContinueLogon.
//
// The logon's steps are named in FtpLogonState.h.

#include <random>
#include <string>

#include "engine/AsyncRequest.h"
#include "engine/ftp/FtpControlSocket.h"
#include "engine/ftp/FtpLogonSequence.h"
#include "engine/ftp/FtpLogonState.h"
#include "engine/ftp/FtpReplyClass.h"
#include "core/GssServerList.h"
#include "sockets/IdentServer.h"
#include "engine/MainThread.h"
#include "core/GssLibraryInterface.h"
#include "core/LogLine.h"
#include "core/NotifyKinds.h"
#include "core/OptionTable.h"
#include "core/PasswordStore.h"
#include "core/ProgramDir.h"
#include "core/SettingsStore.h"
#include "platform/Messages.h"
#include "platform/SocketErrors.h"
#include "platform/Sockets.h"
#include "sockets/AsyncSocketEx.h"
#include "StringTable.h"

namespace text = resources::text;

namespace {

constexpr const char* kUnit = "source/FtpControlSocket";

bool HasByteAbove7F(const std::string& text)
{
    for (unsigned char c : text)
        if (c > 0x7F)
            return true;
    return false;
}

// 0..32767, the range the port choice is made for.
int Random15()
{
    static thread_local std::minstd_rand generator(static_cast<unsigned>(platform::CTime::GetCurrentTime().GetTime()));
    return static_cast<int>(generator() % 32768);
}

// The canonical name in a look-up's result; the host itself when it did not resolve.
std::string CanonicalNameOf(const std::string& host, int error, platform::addrinfo* list)
{
    std::string name = error == 0 && list != nullptr && list->ai_canonname != nullptr ? list->ai_canonname : host;
    platform::freeaddrinfo(list);
    return name;
}

} // namespace

int CFtpControlSocket::LogonType() const
{
    if (m_pGssLayer || m_CurrentServer.m_bFirewallBypass)
        return 0;
    return CSettingsStore::GetNumber(OPTION_LOGONTYPE);
}

void CFtpControlSocket::PostSecureState(int nState)
{
    platform::PostMessage(m_pOwner->GetOwnerWindow(), m_pOwner->GetReplyMessageID(),
                          MakeNotifyParam(NOTIFY_SECURE_STATE, static_cast<unsigned>(nState)), 0);
}

bool CFtpControlSocket::SetUpConnectionLayers()
{
    m_bUTF8Announced = false;
    m_bClntAnnounced = false;
    m_bSiblingServer = false;
    m_bUTF8 = m_CurrentServer.m_nUTF8 != UTF8MODE_OFF;

    if (m_pOwner->IsConnected()) {
        ShowStatus("Internal error: Connect called while still connected", LOGTYPE_ERROR);
        if (!m_Operation.nOpMode)
            m_Operation.nOpMode = OPMODE_CONNECT;
        DoClose(REPLY_CRITICAL);
        return false;
    }
    if (m_pSslLayer) {
        ShowStatus("Internal error: m_pSslLayer not zero in Connect", LOGTYPE_ERROR);
        DoClose(REPLY_CRITICAL);
        return false;
    }
    if (m_pProxyLayer) {
        ShowStatus("Internal error: m_pProxyLayer not zero in Connect", LOGTYPE_ERROR);
        DoClose(REPLY_CRITICAL);
        return false;
    }

    if (m_CurrentServer.m_nServerType & SERVERTYPE_TLS_MASK) {
        if (!AddTlsLayer())
            return false;
    }

    if (!m_CurrentServer.m_bFirewallBypass) {
        const int proxyType = CSettingsStore::GetNumber(OPTION_PROXYTYPE);
        if (proxyType != 0 && !AddProxyLayer(proxyType))
            return false;
    }

    if (CSettingsStore::GetNumber(OPTION_USEGSS) && !m_pSslLayer) {
        if (IsGssEnabledServer(m_CanonicalHost, CSettingsStore::GetText(OPTION_GSSENABLEDSERVERS)) && !AddGssLayer()) {
            ShowStatus("Unable to initialize GSS api", LOGTYPE_ERROR);
            DoClose(REPLY_CRITICAL);
            return false;
        }
    }
    return true;
}

bool CFtpControlSocket::Create()
{
    const int family = CSettingsStore::GetNumber(OPTION_ENABLEIPV6) ? platform::AF_UNSPEC : platform::AF_INET;
    if (!CSettingsStore::GetNumber(OPTION_LIMITPORTRANGE))
        return CAsyncSocketEx::Create(0, platform::SOCK_STREAM, kAllNetworkEvents, "", family);

    const int low = CSettingsStore::GetNumber(OPTION_PORTRANGELOW);
    const int high = CSettingsStore::GetNumber(OPTION_PORTRANGEHIGH);
    // A range of one port (low equal to high) is a valid range.
    if (low > high) {
        ShowStatusId(text::kNoSocketInPortRange, LOGTYPE_ERROR);
        return false;
    }
    const int start = low + static_cast<int>(static_cast<long long>(Random15()) * (high - low) / 32768);
    int port = start;
    for (;;) {
        if (CAsyncSocketEx::Create(static_cast<unsigned>(port), platform::SOCK_STREAM, kAllNetworkEvents, "", family))
            return true;
        // The layers go with the failed socket and are built again for the next port.
        Close();
        port = port >= high ? low : port + 1;
        if (port == start) {
            ShowStatusId(text::kNoSocketInPortRange, LOGTYPE_ERROR);
            return false;
        }
        if (!SetUpConnectionLayers())
            return false;
    }
}

void CFtpControlSocket::Connect(const CServerInfo& server)
{
    if (m_Operation.nOpMode) {
        ShowStatus("Internal error: m_Operation.nOpMode not zero in Connect", LOGTYPE_ERROR);
        m_Operation.nOpMode = OPMODE_CONNECT;
        DoClose(REPLY_CRITICAL);
        return;
    }
    m_Operation.nOpMode = OPMODE_CONNECT;
    SetCurrentServer(server);

    // Only a Kerberos connection needs the canonical name. It is looked up on a worker
    // thread so that the protocol thread never waits for a name server; the connect goes
    // on when the answer comes (a failed look-up counts the host's own name).
    if (CSettingsStore::GetNumber(OPTION_USEGSS) && !(m_CurrentServer.m_nServerType & SERVERTYPE_TLS_MASK)) {
        platform::addrinfo hints{};
        hints.ai_flags = platform::AI_CANONNAME;
        hints.ai_family = platform::AF_UNSPEC;
        const std::string host = m_CurrentServer.m_Host;
        if (m_CanonicalNameLookup.Start(host, hints, [this, host](int error, platform::addrinfo* list) {
                ConnectWithCanonicalName(CanonicalNameOf(host, error, list));
            }))
            return;
    }
    ConnectWithCanonicalName(m_CurrentServer.m_Host);
}

void CFtpControlSocket::ConnectWithCanonicalName(const std::string& canonicalHost)
{
    m_CanonicalHost = canonicalHost;
    if (!SetUpConnectionLayers())
        return;
    const int logonType = LogonType();
    if (!CFtpLogonSequence::IsValidType(logonType)) {
        // The logon sequence has no row for it: the firewall logon cannot be done.
        ShowStatus("Unknown FTP proxy logon type", LOGTYPE_ERROR);
        DoClose(REPLY_CRITICAL);
        return;
    }
    if (!Create()) {
        DoClose(0);
        return;
    }
    AsyncSelect(kAllNetworkEvents);
    m_Operation.SetState(m_pGssLayer ? LogonState::AwaitWelcomeGss : LogonState::AwaitWelcome);

    if (m_CurrentServer.m_nServerType & SERVERTYPE_SSL_IMPLICIT) {
        if (!StartTlsSession())
            return;
    }

    std::string host = m_CurrentServer.m_Host;
    int port = m_CurrentServer.m_nPort;
    std::string proxyText;
    if (logonType != 0) {
        host = CSettingsStore::GetText(OPTION_FWHOST);
        port = CSettingsStore::GetNumber(OPTION_FWPORT);
        proxyText = CFtpLogonSequence::HostText(host, port);
    }
    const std::string serverText = CFtpLogonSequence::HostText(m_CurrentServer.m_Host, m_CurrentServer.m_nPort);
    LogMessageId(LOGTYPE_STATUS, text::kConnecting, serverText);

    if (m_CurrentServer.m_nServerType & (SERVERTYPE_SSL_EXPLICIT | SERVERTYPE_TLS_EXPLICIT))
        m_Operation.SetState(LogonState::AwaitWelcomeAuth);

    if (!ConnectToHost(host, port) && platform::WSAGetLastError() != platform::WSAEWOULDBLOCK) {
        DoClose(0);
        return;
    }
    m_ConnectedHost = logonType != 0 ? proxyText : serverText;
    m_LastSendTime = platform::CTime::GetCurrentTime();
    m_LastRecvTime = m_LastSendTime;
}

void CFtpControlSocket::OnConnect(int nErrorCode)
{
    LogMessageAt(kUnit, __LINE__, LOGTYPE_DEBUG_VERBOSE, "OnConnect(%d)  OpMode=%d OpState=%d", nErrorCode,
                 m_Operation.nOpMode, m_Operation.OpState);
    if (!m_Operation.nOpMode) {
        if (!m_pOwner->IsConnected())
            DoClose(0);
        return;
    }
    if (nErrorCode == 0) {
        if (m_pIdentServer)
            m_pIdentServer->UpdateConnectionEnds();
        if (!m_pOwner->IsConnected()) {
            m_RecvBuffer.CloseMultiLine();
            m_pOwner->SetConnected(true);
            LogMessageId(LOGTYPE_STATUS,
                         m_pSslLayer ? text::kConnectedNegotiatingSsl : text::kConnectedWaitingForWelcome,
                         m_ConnectedHost);
        }
        return;
    }
    if (nErrorCode == platform::WSAHOST_NOT_FOUND)
        ShowStatusId(text::kCannotResolveHost, LOGTYPE_ERROR);
    // The system's reason ("Connection refused", "Connection timed out") tells the user
    // what to check.
    ShowStatus(platform::WsaErrorText(nErrorCode), LOGTYPE_ERROR);
    DoClose(0);
}

void CFtpControlSocket::ContinueLogon(bool bSkipReply)
{
    const int logonType = LogonType();
    switch (m_Operation.StateAs<LogonState>()) {
    case LogonState::AwaitWelcomeAuth: // the welcome's code is not examined
        if (SendLine((m_CurrentServer.m_nServerType & SERVERTYPE_SSL_EXPLICIT) ? "AUTH SSL" : "AUTH TLS"))
            m_Operation.SetState(LogonState::AwaitAuth);
        return;
    case LogonState::AwaitAuth:
        if (!ftpreply::IsPositive(GetReplyCode())) {
            DoClose(0);
            return;
        }
        if (StartTlsSession())
            m_Operation.SetState(LogonState::AwaitHandshake);
        return;
    case LogonState::AwaitHandshake:
        m_Operation.SetState(LogonState::AwaitWelcome);
        ContinueLogonSequence(logonType, true);
        return;
    case LogonState::AwaitSyst:
        if (GetReplyCode() == ftpreply::kCompletion)
            ReadSystReply(m_RecvBuffer.FrontReply());
        if (SendLine("FEAT"))
            m_Operation.SetState(LogonState::AwaitFeat);
        return;
    case LogonState::AwaitFeat:
        if (!m_bUTF8Announced && m_CurrentServer.m_nUTF8 == UTF8MODE_AUTO)
            m_bUTF8 = false;
        if (m_bUTF8 && !m_bSiblingServer) {
            if (m_bClntAnnounced) {
                if (SendLine("CLNT Morovanta"))
                    m_Operation.SetState(LogonState::AwaitClnt);
            } else if (SendLine("OPTS UTF8 ON")) {
                m_Operation.SetState(LogonState::AwaitOptsUtf8);
            }
            return;
        }
        SendTlsTailOrFinish();
        return;
    case LogonState::AwaitClnt: // the reply is not examined
        if (SendLine("OPTS UTF8 ON"))
            m_Operation.SetState(LogonState::AwaitOptsUtf8);
        return;
    case LogonState::AwaitOptsUtf8: // a refusal changes nothing
        SendTlsTailOrFinish();
        return;
    case LogonState::AwaitPbsz: // the reply is not examined
        if (SendLine("PROT P"))
            m_Operation.SetState(LogonState::AwaitProt);
        return;
    case LogonState::AwaitProt:
        if (!ftpreply::IsPositive(GetReplyCode())) {
            // Listings and files would go in clear over a connection the user asked to
            // be protected.
            ShowStatus("The server refused to protect data connections (PROT P)", LOGTYPE_ERROR);
            DoClose(0);
            return;
        }
        m_bProtP = true;
        FinishLogon();
        return;
    case LogonState::AskedGssFailed:
    case LogonState::AskedGssPassword:
    case LogonState::AskedGssUser:
        // A reply while a question is open: the server will not wait for the answer.
        if (m_RecvBuffer.HasReply() && !m_RecvBuffer.FrontReply().empty())
            DoClose(0);
        return;
    default:
        ContinueLogonSequence(logonType, bSkipReply);
        return;
    }
}

// The phases AwaitWelcomeGss to AwaitWelcome and the positions of the logon sequence.
void CFtpControlSocket::ContinueLogonSequence(int logonType, bool bSkipReply)
{
    int code = 0;
    if (!bSkipReply) {
        code = GetReplyCode();
        if (m_Operation.OpState >= 0 && !ftpreply::IsPositive(code)) {
            // A closed connection leaves the operation reset, which looks like a fresh
            // logon: only the local code page retry goes on from here.
            if (!HandleRefusedLogonStep(logonType, code))
                return;
            bSkipReply = true; // the logon starts again in the local code page
        }
    }

    switch (m_Operation.StateAs<LogonState>()) {
    case LogonState::AwaitWelcomeGss: {
        const int result = StartGssAuthentication();
        if (result == gsslib::kAuthContinues) {
            m_Operation.SetState(LogonState::AwaitGssResult);
        } else if (result == gsslib::kAuthenticated) {
            PostSecureState(1);
            if (SendLine("CWD ."))
                m_Operation.SetState(LogonState::AwaitGssCwd);
        } else {
            AskGssQuestion(ASYNCREQ_GSS_FAILED, 0);
        }
        return;
    }
    case LogonState::AwaitGssResult:
        if (GssIsAuthenticated()) {
            PostSecureState(1);
            if (SendLine("CWD ."))
                m_Operation.SetState(LogonState::AwaitGssCwd);
        } else {
            AskGssQuestion(ASYNCREQ_GSS_FAILED, 0);
        }
        return;
    case LogonState::AwaitGssCwd:
        if (code == ftpreply::kCompletion) { // the Kerberos ticket has logged the user on
            if (SendLine("SYST"))
                m_Operation.SetState(LogonState::AwaitSyst);
            return;
        }
        m_Operation.SetState(LogonState::AwaitWelcome);
        [[fallthrough]];
    case LogonState::AwaitWelcome:
        if (logonType != 0)
            LogMessageId(LOGTYPE_STATUS, text::kTryingFtpProxy,
                         CFtpLogonSequence::HostText(m_CurrentServer.m_Host, m_CurrentServer.m_nPort));
        m_Operation.SetState(LogonState::FirstSequenceStep);
        SendLogonCommand(logonType);
        return;
    default:
        break;
    }

    if (m_Operation.OpState < 0)
        return; // no other negative state reaches here
    if (!bSkipReply) {
        const int next = CFtpLogonSequence::NextPosition(logonType, m_Operation.OpState, code);
        if (next == CFtpLogonSequence::kLoggedOn) {
            if (SendLine("SYST"))
                m_Operation.SetState(LogonState::AwaitSyst);
            return;
        }
        if (next == CFtpLogonSequence::kFailed) {
            DoClose(0);
            return;
        }
        m_Operation.OpState = next;
    }
    SendLogonCommand(logonType);
}

// A logon step was answered with a code other than 2 or 3. Logon data with bytes above
// 0x7F may have been sent as UTF-8 to a server that does not read UTF-8: then the logon is
// tried once more on the same connection in the local code page (back to LogonState::AwaitWelcome).
bool CFtpControlSocket::HandleRefusedLogonStep(int logonType, int code)
{
    const CServerInfo& server = m_CurrentServer;
    if (m_bUTF8 && server.m_nUTF8 != UTF8MODE_FORCE &&
        (HasByteAbove7F(server.m_User) || HasByteAbove7F(server.m_Pass) || HasByteAbove7F(server.m_Account))) {
        ShowStatus(
            "Login data contains non-ascii characters and server might not be UTF-8 aware. Trying local charset.",
            LOGTYPE_STATUS);
        m_bUTF8 = false;
        m_Operation.SetState(LogonState::AwaitWelcome);
        return true;
    }
    const CFtpLogonSequence::Step* step = CFtpLogonSequence::StepAt(logonType, m_Operation.OpState);
    const bool passwordRefused =
        code == ftpreply::kPermanentFailure && step && CFtpLogonSequence::SendsServerPassword(step->nCommand);
    if (passwordRefused) {
        // The server's own words ("Login incorrect.") tell the user what to fix.
        const std::string& reply = m_RecvBuffer.FrontReply();
        ShowStatus(reply.size() > 4 ? reply.substr(4) : reply, LOGTYPE_ERROR);
    }
    DoClose(passwordRefused ? (REPLY_CRITICAL | REPLY_ERROR) : REPLY_ERROR);
    return false;
}

void CFtpControlSocket::SendLogonCommand(int logonType)
{
    const CFtpLogonSequence::Step* step = CFtpLogonSequence::StepAt(logonType, m_Operation.OpState);
    if (!step) {
        DoClose(0);
        return;
    }
    if (m_pGssLayer) {
        if (CFtpLogonSequence::CarriesUser(step->nCommand) &&
            (m_CurrentServer.m_User.empty() || m_CurrentServer.m_User == "anonymous")) {
            const std::string ticketUser = GssUserFromTicket();
            if (!ticketUser.empty()) {
                CServerInfo server = m_CurrentServer;
                server.m_User = ticketUser;
                SetCurrentServer(server);
            }
            if (m_CurrentServer.m_User.empty()) {
                AskGssQuestion(ASYNCREQ_GSS_USER, m_Operation.OpState);
                return;
            }
        }
        if (CFtpLogonSequence::CarriesPassword(step->nCommand) &&
            (m_CurrentServer.m_Pass.empty() ||
             m_CurrentServer.m_Pass == CSettingsStore::GetText(OPTION_ANONYMOUSPASSWORD))) {
            AskGssQuestion(ASYNCREQ_GSS_PASSWORD, m_Operation.OpState);
            return;
        }
    }

    CFtpLogonSequence::Credentials credentials;
    credentials.user = m_CurrentServer.m_User;
    credentials.password = m_CurrentServer.m_Pass;
    credentials.account = m_CurrentServer.m_Account;
    credentials.proxyUser = CSettingsStore::GetText(OPTION_FWUSER);
    credentials.proxyPassword = CPasswordStore::OptionPassword(OPTION_FWPASS);
    credentials.host = CFtpLogonSequence::HostText(m_CurrentServer.m_Host, m_CurrentServer.m_nPort);
    // A line break in the logon data makes SendLine refuse the line and close.
    SendLine(CFtpLogonSequence::CommandLine(step->nCommand, credentials));
}

void CFtpControlSocket::ReadSystReply(const std::string& reply)
{
    if (reply.size() >= 8 && reply.compare(3, 4, " MVS") == 0)
        m_bMvsSyst = true;
    else if (reply.size() >= 11 && reply.compare(3, 8, " BS-2000") == 0)
        m_bBs2000Syst = true;
    if (reply.find("Morovanta") != std::string::npos)
        m_bSiblingServer = true;
}

void CFtpControlSocket::SendTlsTailOrFinish()
{
    if (m_CurrentServer.m_nServerType & SERVERTYPE_TLS_MASK) {
        m_Operation.SetState(LogonState::AwaitPbsz);
        SendLine("PBSZ 0");
        return;
    }
    FinishLogon();
}

void CFtpControlSocket::FinishLogon()
{
    ShowStatusId(text::kConnected, LOGTYPE_STATUS);
    m_pOwner->SetConnected(true);
    ResetOperation(REPLY_OK);
}

// --- Questions to the user --------------------------------------------------------------

void CFtpControlSocket::AskGssQuestion(int nType, int nResumeState)
{
    std::unique_ptr<CAsyncRequest> request;
    if (nType == ASYNCREQ_GSS_USER) {
        auto user = std::make_unique<CGssUserRequest>();
        user->m_nOldOpState = nResumeState;
        request = std::move(user);
        m_Operation.SetState(LogonState::AskedGssUser);
    } else if (nType == ASYNCREQ_GSS_PASSWORD) {
        auto password = std::make_unique<CGssPasswordRequest>();
        password->m_nOldOpState = nResumeState;
        request = std::move(password);
        m_Operation.SetState(LogonState::AskedGssPassword);
    } else {
        request = std::make_unique<CAsyncRequest>(ASYNCREQ_GSS_FAILED);
        m_Operation.SetState(LogonState::AskedGssFailed);
    }
    request->m_nRequestID = m_pOwner->NextRequestID();
    // A record whose post fails is freed; the logon then waits in its question state
    // until the timeout check closes the connection.
    PostAsyncRequest(m_pOwner->GetOwnerWindow(), m_pOwner->GetReplyMessageID(), std::move(request));
}

bool CFtpControlSocket::AnswerGssRequest(int nAnswer, CAsyncRequest* pRequest)
{
    const int type = pRequest->m_nRequestType;
    LogonState waitingState;
    if (type == ASYNCREQ_GSS_FAILED)
        waitingState = LogonState::AskedGssFailed;
    else if (type == ASYNCREQ_GSS_PASSWORD)
        waitingState = LogonState::AskedGssPassword;
    else if (type == ASYNCREQ_GSS_USER)
        waitingState = LogonState::AskedGssUser;
    else
        return false;
    if (m_Operation.nOpMode != OPMODE_CONNECT || !m_Operation.IsIn(waitingState))
        return true;
    if (m_RecvBuffer.HasReply() && !m_RecvBuffer.FrontReply().empty()) {
        DoClose(0);
        return true;
    }
    if (!nAnswer) {
        DoClose(REPLY_CANCELLED | REPLY_CRITICAL);
        ShowStatusId(text::kInterruptedByUser, LOGTYPE_ERROR);
        return true;
    }
    if (type == ASYNCREQ_GSS_FAILED) {
        m_Operation.SetState(LogonState::AwaitWelcome);
    } else {
        CServerInfo server = m_CurrentServer;
        if (auto* password = dynamic_cast<CGssPasswordRequest*>(pRequest)) {
            server.m_Pass = password->m_Password;
            m_Operation.OpState = password->m_nOldOpState;
        } else if (auto* user = dynamic_cast<CGssUserRequest*>(pRequest)) {
            server.m_User = user->m_User;
            m_Operation.OpState = user->m_nOldOpState;
        } else {
            return true; // a record of another kind under the type's number
        }
        SetCurrentServer(server);
    }
    ContinueLogon(true);
    return true;
}
