// The SFTP connection: connecting, the helper's messages, relaying the TCP connection,
// questions to the user, ending operations and closing.
#include "engine/sftp/SftpControlSocket.h"

#include "core/LogLine.h"
#include "core/NotifyKinds.h"
#include "core/OptionTable.h"
#include "core/PathText.h"
#include "core/SettingsStore.h"
#include "engine/AsyncRequest.h"
#include "engine/EngineCommand.h"
#include "engine/MainThread.h"
#include "engine/ProxyOptions.h"
#include "sockets/IdentServer.h"
#include "sockets/ProxyLayer.h"
#include "engine/sftp/SftpOperationData.h"
#include "platform/Messages.h"
#include "platform/Paths.h"
#include "platform/SocketErrors.h"
#include "platform/Sockets.h"

#include "StringTable.h"

#include <algorithm>
#include <chrono>
#include <cstring>

using namespace platform;

CSftpControlSocket::CSftpControlSocket(CMainThread* pOwner) : CControlSocket(pOwner) {}

// The channel holds this object as its owner, so it goes first. A helper still running is then
// terminated without the one-second wait that DoClose allows.
CSftpControlSocket::~CSftpControlSocket()
{
    m_pIpc.reset();
    if (m_hClientProcess) {
        m_hClientProcess->Terminate(1);
        m_hClientProcess.reset();
    }
}

std::string CSftpControlSocket::ServerText(const std::string& host, int port)
{
    // 22 is the SFTP port: only another one is shown, after an IPv6 address in brackets.
    if (port == 22)
        return host;
    // A colon in the host marks an IPv6 address, whose brackets keep the port apart: "::1" with
    // port 2222 gives "[::1]:2222", "example.org" gives "example.org:2222".
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// --- Connecting -------------------------------------------------------------------------

void CSftpControlSocket::Connect(const CServerInfo& server)
{
    LogMessageAt(__FILE__, __LINE__, LOGTYPE_DEBUG_VERBOSE, "Connect()");
    // The mode is set before the first step that can fail, because DoClose ends whatever operation
    // is running: with OPMODE_CONNECT set, ResetOperation adds the "unable to connect" text and
    // posts the reply for this command.
    m_Operation.nOpMode = OPMODE_CONNECT;
    m_Operation.OpState = COperation::kNotStarted;
    NoteActivity();
    // A question left open by an earlier connection must not keep OnTimerTick from watching this
    // one.
    m_bAwaitingUser = false;
    if (!server.m_bFirewallBypass && !AddProxyLayer(CSettingsStore::GetNumber(OPTION_PROXYTYPE)))
        return;
    // The channel comes before the helper because the child process is started with the channel's
    // handles, and the helper comes before the TCP connection because OnConnect hands it the
    // socket as soon as that stands.
    m_pIpc = std::make_unique<CSFtpIpc>(static_cast<CSFtpIpc::Owner&>(*this));
    if (!m_pIpc->Init()) {
        ShowStatusId(resources::text::kCannotInitializeSftpChannel, LOGTYPE_ERROR);
        DoClose();
        return;
    }
    if (!StartHelper()) {
        ShowStatusId(resources::text::kCannotStartSftpHelper, LOGTYPE_ERROR);
        DoClose();
        return;
    }
    // AF_UNSPEC lets the host resolve to either address family, AF_INET keeps the connection to
    // IPv4.
    const int family = CSettingsStore::GetNumber(OPTION_ENABLEIPV6) ? AF_UNSPEC : AF_INET;
    if (!Create(0, SOCK_STREAM, kAllNetworkEvents, "", family)) {
        DoClose();
        return;
    }
    AsyncSelect(kAllNetworkEvents);
    // Kept because the host, user and password go to the helper only later, in OnConnect.
    m_Server = server;
    SetCurrentServer(server);
    m_ServerText = ServerText(server.m_Host, server.m_nPort);
    ShowStatus(TextFor(2004, m_ServerText), LOGTYPE_STATUS);
    // On a non-blocking socket WSAEWOULDBLOCK means that connecting is under way and OnConnect
    // will report the outcome; any other error ends the attempt here.
    if (!ConnectToHost(server.m_Host, static_cast<unsigned>(server.m_nPort)) && WSAGetLastError() != WSAEWOULDBLOCK)
        DoClose();
}

// Only the first "%s" is replaced, and a text without one comes back unchanged. The value is
// inserted as it is, so a percent sign in a host name has no effect.
std::string CSftpControlSocket::TextFor(unsigned id, const std::string& value)
{
    std::string text = resources::LoadString(id);
    const std::size_t at = text.find("%s");
    if (at != std::string::npos)
        text.replace(at, 2, value);
    return text;
}

// Starts the helper with the channel's handle numbers as decimal arguments after its name, then
// waits until it has joined the channel. If that wait fails the process object stays set, and the
// DoClose in Connect ends the process.
bool CSftpControlSocket::StartHelper()
{
    const std::string program = ProgramLibraryFile(sftpwire::kHelperName);
    std::vector<std::string> arguments = {sftpwire::kHelperName};
    for (const int handle : m_pIpc->GetHandles())
        arguments.push_back(std::to_string(static_cast<unsigned>(handle)));
    m_hClientProcess = std::make_unique<ProcessHandle>();
    // The empty process object is dropped on failure, since DoClose and the destructor take a set
    // m_hClientProcess for a process to be ended.
    if (!StartChildProcess(program, arguments, m_pIpc->GetHandles(), *m_hClientProcess)) {
        m_hClientProcess.reset();
        return false;
    }
    return m_pIpc->WaitForClient(*m_hClientProcess);
}

void CSftpControlSocket::OnConnect(int nErrorCode)
{
    LogMessageAt(__FILE__, __LINE__, LOGTYPE_DEBUG_VERBOSE, "OnConnect(%d)", nErrorCode);
    // Without a running operation the connect has already been ended, so a late event only closes
    // the socket, unless the connection is in use.
    if (!m_Operation.nOpMode) {
        if (!m_pOwner->IsConnected())
            DoClose();
        return;
    }
    // A name that does not resolve gets its own message; other failures show only the general text
    // that ResetOperation adds for a failed connect.
    if (nErrorCode == WSAHOST_NOT_FOUND) {
        ShowStatusId(resources::text::kCannotResolveHost, LOGTYPE_ERROR);
        DoClose();
        return;
    }
    if (nErrorCode != 0) {
        DoClose();
        return;
    }
    // The helper's small SSH packets (window adjustments, read requests) go out at once:
    // held back until the server acknowledges earlier data, they would stall the transfer
    // for the server's delayed acknowledgement.
    const int noDelay = 1;
    SetSockOpt(TCP_NODELAY, &noDelay, sizeof noDelay, IPPROTO_TCP);
    m_bTcpConnected = true;
    if (m_pIdentServer)
        m_pIdentServer->UpdateConnectionEnds();
    // From here on the socket is the helper's; the engine only watches for its close.
    AsyncSelect(FD_CLOSE);
    if (m_pOwner->IsConnected())
        return;
    // Only TCP stands at this point. The operation stays OPMODE_CONNECT until HELPER_CONNECTED
    // ends it, so an error of the helper before that still counts as a failed connect.
    m_pOwner->SetConnected(true);
    ShowStatus(TextFor(2002, m_ServerText), LOGTYPE_STATUS);

    sftpwire::FieldWriter verbose;
    // The helper's detailed log is switched on from debug level 3 upwards.
    verbose.Int(m_pOwner->GetDebugLevel() >= 3 ? 1 : 0);
    sftpwire::FieldWriter connect;
    connect.Text(m_Server.m_Host)
        .Int(m_Server.m_nPort)
        .Text(m_Server.m_User)
        .Text(m_Server.m_Pass)
        .Byte(static_cast<std::uint8_t>(CSettingsStore::GetNumber(OPTION_SSHUSECOMPRESSION)))
        .Byte(static_cast<std::uint8_t>(CSettingsStore::GetNumber(OPTION_SSHFORCEPROTOCOL)))
        .Int(CSettingsStore::GetNumber(OPTION_TIMEOUTLENGTH));
    // The order matters: the helper needs the socket before the command to connect, and the log
    // setting has to be in force by then. The chain stops at the first step that fails, and the
    // connection is closed because the helper could not go on without the rest.
    if (!connect.Fits() || !m_pIpc || !m_pIpc->SendSocket(GetSocketHandle()) ||
        !SendToHelper(sftpwire::ENGINE_VERBOSE, verbose.Data()) ||
        !SendToHelper(sftpwire::ENGINE_CONNECT, connect.Data()))
        DoClose();
}

// Data over kMaxData is refused, not cut. The callers in this file take false to mean that the
// helper can no longer be reached and close the connection.
bool CSftpControlSocket::SendToHelper(int id, const std::string& data)
{
    if (!m_pIpc || data.size() > sftpwire::kMaxData)
        return false;
    // A command starts the time-out afresh.
    NoteActivity();
    return m_pIpc->Send(id, static_cast<int>(data.size()), data.data());
}

// For commands whose whole data is one text field; those with several fields build their own
// FieldWriter and check Fits first.
bool CSftpControlSocket::SendTextToHelper(int id, const std::string& text)
{
    sftpwire::FieldWriter data;
    data.Text(text);
    return SendToHelper(id, data.Data());
}

// --- Socket events -------------------------------------------------------------------

void CSftpControlSocket::OnReceive(int nErrorCode)
{
    // Only before the connection is up: the helper reads the socket from then on.
    LogMessageAt(__FILE__, __LINE__, LOGTYPE_DEBUG_VERBOSE, "OnReceive(%d)", nErrorCode);
}

void CSftpControlSocket::OnSend(int) {}

void CSftpControlSocket::OnClose(int nErrorCode)
{
    LogMessageAt(__FILE__, __LINE__, LOGTYPE_DEBUG_VERBOSE, "OnClose(%d)", nErrorCode);
    if (m_Operation.nOpMode)
        return; // the helper finds the end of the stream itself and answers with an error
    // With no command running there is no answer to wait for, so the close is reported here.
    ShowStatusId(resources::text::kDisconnected, LOGTYPE_ERROR);
    DoClose();
}

bool CSftpControlSocket::InTransfer() const { return (m_Operation.nOpMode & (OPMODE_DOWNLOAD | OPMODE_UPLOAD)) != 0; }

// Posts at most one notice per direction in 200 ms. A dropped notice does not move `last`: after a
// post at 1000 ms, a call at 1150 is dropped and one at 1210 is posted, as 210 ms have passed
// since the last post. The steady clock keeps changes of the system time out of this.
void CSftpControlSocket::PostActivity(int direction)
{
    constexpr std::int64_t kActivityMilliseconds = 200;
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    std::int64_t& last = m_nLastActivity[direction != 0 ? 1 : 0];
    if (now - last < kActivityMilliseconds)
        return;
    last = now;
    PostMessage(m_pOwner->GetOwnerWindow(), m_pOwner->GetReplyMessageID(),
                MakeNotifyParam(NOTIFY_SOCKET_ACTIVITY, static_cast<unsigned>(direction)), 0);
}

// The helper may move `wanted` more file bytes: grant what the speed limit of the
// transfer's direction allows now (waiting, as FTP's data connection does, while the
// allowance of this second is spent), charged at once. Outside a transfer nothing limits.
void CSftpControlSocket::OnAllowanceRequest(int length, const char* data)
{
    // The request is one 32-bit number, so any other length is a malformed message and fails the
    // running operation before the data is read.
    if (length != 4) {
        ResetOperation(REPLY_ERROR);
        return;
    }
    const std::int32_t wanted = sftpwire::GetInt(data);
    // A negative request counts as zero. It also keeps the clamp below valid, which needs an upper
    // bound that is not under its lower bound of 0.
    std::int64_t granted = std::max<std::int32_t>(wanted, 0);
    if (InTransfer() && granted > 0) {
        const int direction = (m_Operation.nOpMode & OPMODE_DOWNLOAD) ? 0 : 1;
        bool waited = false;
        // Both ends are held: with 65536 bytes wanted and 20000 available, 20000 are granted and
        // charged, and a negative result becomes 0. Charging before the answer goes out means the
        // next request already sees the smaller allowance.
        granted = std::clamp<std::int64_t>(GetAbleToTransferSize(direction, waited, wanted), 0, wanted);
        SpendTransferred(direction, granted);
    }
    sftpwire::FieldWriter answer;
    answer.Int(static_cast<std::int32_t>(granted));
    // Zero is answered too, because the helper asks before it moves file bytes and would otherwise
    // be left without a reply.
    if (!SendToHelper(sftpwire::ENGINE_ALLOWANCE, answer.Data()))
        DoClose();
}

// --- The helper's messages --------------------------------------------------------------

void CSftpControlSocket::ShowResponseLines(const char* data, int length, bool splitLines, int logType)
{
    // The length counts the closing zero, which is dropped here: the four bytes of "a", line feed,
    // "b" and zero give a text of three characters and, when split, the lines "a" and "b". A
    // length of 0 shows one empty line.
    std::string text(data, static_cast<std::size_t>(length > 0 ? length - 1 : 0));
    if (!splitLines) {
        ShowStatus(text, logType);
        return;
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\n', start);
        ShowStatus(text.substr(start, end == std::string::npos ? std::string::npos : end - start), logType);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
}

void CSftpControlSocket::OnClientMessage(int id, int length, const char* data)
{
    // A text that fails this check is not shown by the log and error cases, but the message keeps
    // its other effects: a malformed HELPER_ERROR still fails the command, and a malformed
    // HELPER_FATAL still closes.
    const bool exact = sftpwire::IsExactText(data, static_cast<std::size_t>(length));
    // The helper holds the socket: whatever it says (an answer, progress, a request for
    // more allowance after moving what it had) shows the connection moving.
    NoteActivity();
    switch (id) {
    case sftpwire::HELPER_LOG: {
        // Text without a zero is dropped whole. What follows the first zero is ignored.
        const void* zero = length > 0 ? std::memchr(data, 0, static_cast<std::size_t>(length)) : nullptr;
        if (zero == nullptr)
            return;
        std::string text(data, static_cast<const char*>(zero));
        std::size_t start = 0;
        // Finished lines go to the user's log; a rest without a line feed goes to the debug log
        // only. "one", line feed, "two" shows "one" as a response and "two" as debug information.
        for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            ShowStatus(text.substr(start, end - start), LOGTYPE_RESPONSE);
        if (start < text.size())
            LogMessageAt(__FILE__, __LINE__, LOGTYPE_DEBUG_INFO, "RiZIve.exe: %s", text.substr(start));
        return;
    }
    case sftpwire::HELPER_RESPONSE:
        if (exact)
            ShowResponseLines(data, length, true, LOGTYPE_RESPONSE);
        return;
    case sftpwire::HELPER_ERROR:
        if (exact)
            ShowResponseLines(data, length, false, LOGTYPE_ERROR);
        // An error answers the running command but need not end it: MakeDir, for one, takes a
        // refused folder change as a reason to try the parent. Only a connect is closed by it, in
        // HandleServerReply.
        ContinueAfterAnswer(true);
        return;
    case sftpwire::HELPER_CONNECTED:
        m_pOwner->SetConnected(true);
        PostMessage(m_pOwner->GetOwnerWindow(), m_pOwner->GetReplyMessageID(), MakeNotifyParam(NOTIFY_SECURE_STATE, 1),
                    0);
        ShowStatusId(resources::text::kConnected, LOGTYPE_STATUS);
        // This message ends the connect operation begun in Connect, and the reply to the engine is
        // posted from here.
        ResetOperation(REPLY_OK);
        return;
    case sftpwire::HELPER_ALLOWANCE:
        OnAllowanceRequest(length, data);
        return;
    case sftpwire::HELPER_REPLY_TEXT:
    case sftpwire::HELPER_REPLY_TEXT2:
    case sftpwire::HELPER_REPLY_TEXT_OR_EMPTY:
        OnTextAnswer(id, length, data);
        return;
    case sftpwire::HELPER_FATAL:
    case sftpwire::HELPER_FAILED:
        if (exact)
            ShowResponseLines(data, length, true, LOGTYPE_ERROR);
        // Both messages end the connection. Only a fatal one during the connect is reported as
        // critical; the same message later on is an ordinary error.
        DoClose(id == sftpwire::HELPER_FATAL && m_Operation.nOpMode == OPMODE_CONNECT ? REPLY_CRITICAL : REPLY_ERROR);
        return;
    case sftpwire::HELPER_SUCCESS_TEXT:
    case sftpwire::HELPER_SUCCESS_TEXT2:
    case sftpwire::HELPER_SUCCESS_TEXT3:
    case sftpwire::HELPER_SUCCESS_TEXT4:
    case sftpwire::HELPER_SUCCESS_TEXT5:
        // An empty message is a valid success without text. Anything else must be a well-formed
        // text, or the operation fails while the connection stays open.
        if (length != 0 && !exact) {
            ResetOperation(REPLY_ERROR);
            return;
        }
        ShowStatus(length == 0 ? std::string() : std::string(data, static_cast<std::size_t>(length - 1)),
                   LOGTYPE_RESPONSE);
        ContinueAfterAnswer(false);
        return;
    case sftpwire::HELPER_SUCCESS:
    case sftpwire::HELPER_SUCCESS2:
        ContinueAfterAnswer(false);
        return;
    case sftpwire::HELPER_PROGRESS:
        if (length != 4) {
            ResetOperation(REPLY_ERROR);
            return;
        }
        PostActivity((m_Operation.nOpMode & OPMODE_UPLOAD) ? 1 : 0);
        // Progress is no answer, so the operation is not continued: it stays in its state until
        // the helper reports success or an error.
        PostTransferStatus(sftpwire::GetInt(data));
        return;
    case sftpwire::HELPER_HOSTKEY_UNKNOWN:
    case sftpwire::HELPER_HOSTKEY_CHANGED:
    case sftpwire::HELPER_PROMPT:
        PostQuestion(id, length, data);
        return;
    default:
        return; // unknown ids are ignored
    }
}

// Stores the text in m_Reply without its closing zero and continues the operation, which reads it
// from there. "/home" arrives with length 6 and is stored as five characters. An empty text, of
// length 0 or a lone zero, is accepted only for HELPER_REPLY_TEXT_OR_EMPTY; for the other two ids
// it fails the operation.
void CSftpControlSocket::OnTextAnswer(int id, int length, const char* data)
{
    PostActivity(0); // the server's answer came in
    const bool exact = sftpwire::IsExactText(data, static_cast<std::size_t>(length));
    if (id == sftpwire::HELPER_REPLY_TEXT_OR_EMPTY && length == 0) {
        m_Reply.clear();
    } else if (!exact || (id != sftpwire::HELPER_REPLY_TEXT_OR_EMPTY && length < 2)) {
        ResetOperation(REPLY_ERROR);
        return;
    } else {
        m_Reply.assign(data, static_cast<std::size_t>(length - 1));
    }
    ContinueAfterAnswer(false);
}

// The operations read the outcome from m_bReplyError instead of a parameter. It holds only during
// this call, so a command started later does not begin with the error of an earlier one.
void CSftpControlSocket::ContinueAfterAnswer(bool error)
{
    m_bReplyError = error;
    HandleServerReply();
    m_bReplyError = false;
}

void CSftpControlSocket::PostQuestion(int id, int length, const char* data)
{
    // The text is read only within the message, whether or not it holds a zero.
    const char* zero = static_cast<const char*>(std::memchr(data, 0, static_cast<std::size_t>(length)));
    const std::string text(data, zero != nullptr ? zero : data + length);
    std::unique_ptr<CAsyncRequest> request;
    if (id == sftpwire::HELPER_HOSTKEY_UNKNOWN) {
        auto question = std::make_unique<CUnknownHostKeyRequest>();
        question->m_HostKey = text;
        request = std::move(question);
    } else if (id == sftpwire::HELPER_HOSTKEY_CHANGED) {
        auto question = std::make_unique<CChangedHostKeyRequest>();
        question->m_HostKey = text;
        request = std::move(question);
    } else {
        auto question = std::make_unique<CPromptRequest>();
        question->SetText(text);
        request = std::move(question);
    }
    request->m_nRequestID = m_pOwner->NextRequestID();
    // Set before the question goes out; it stops the time-out until AnswerRequest clears it,
    // however long the user takes.
    m_bAwaitingUser = true;
    // Ownership of the request moves to the post. If posting fails, no answer can ever come back
    // and the helper would wait for one, so the connection ends.
    if (!PostAsyncRequest(m_pOwner->GetOwnerWindow(), m_pOwner->GetReplyMessageID(), std::move(request)))
        DoClose();
}

void CSftpControlSocket::OnClientError(int code)
{
    LogMessageAt(__FILE__, __LINE__, LOGTYPE_DEBUG_VERBOSE, "OnClientError(%d)", code);
    // Codes 1 and 2 have texts of their own, every other code shares 2146. The channel is of no
    // further use after such an error, so the connection closes.
    ShowStatusId(code == 1 ? 2145 : code == 2 ? 2147 : 2146, LOGTYPE_ERROR);
    DoClose();
}

// --- Questions ---------------------------------------------------------------------------

void CSftpControlSocket::AnswerRequest(int nAction, CAsyncRequest* pRequest)
{
    if (pRequest == nullptr)
        return;
    // File-exists questions do not use m_bAwaitingUser: OnTimerTick recognises them by the
    // transfer's AwaitFileExists state. For the others the time-out starts afresh, so the user's
    // thinking time is not charged to the server.
    if (pRequest->m_nRequestType != ASYNCREQ_FILE_EXISTS) {
        m_bAwaitingUser = false;
        NoteActivity();
    }
    switch (pRequest->m_nRequestType) {
    case ASYNCREQ_FILE_EXISTS:
        ApplyFileExistsAnswer(nAction, static_cast<CFileExistsRequest*>(pRequest));
        return;
    case ASYNCREQ_HOSTKEY_UNKNOWN:
    case ASYNCREQ_HOSTKEY_CHANGED: {
        if (m_Operation.nOpMode != OPMODE_CONNECT)
            return; // the connection this question was about has ended
        sftpwire::FieldWriter answer;
        answer.Int(pRequest->m_nAnswer);
        if (!SendToHelper(sftpwire::ENGINE_HOSTKEY_ANSWER, answer.Data()))
            DoClose();
        return;
    }
    case ASYNCREQ_PROMPT:
        // Action 0 means that the user gave no answer to the prompt; the helper cannot log in
        // without it, so the connection ends as cancelled.
        if (nAction == 0) {
            DoClose(REPLY_CANCELLED);
            return;
        }
        if (!SendTextToHelper(sftpwire::ENGINE_PROMPT_ANSWER, static_cast<CPromptRequest*>(pRequest)->GetText()))
            DoClose();
        return;
    default:
        LogMessageAt(__FILE__, __LINE__, LOGTYPE_DEBUG_WARNING, "Unknown request reply %d", pRequest->m_nRequestType);
        return;
    }
}

void CSftpControlSocket::NoteActivity() { m_LastActivity = std::chrono::steady_clock::now(); }

// A running command whose server has sent nothing for the user's time-out (and whose
// helper has reported nothing) ends the connection; the time a question waits for the
// user does not count. An idle connection is not watched: there is no keep-alive.
void CSftpControlSocket::OnTimerTick()
{
    if (!m_Operation.nOpMode || m_Operation.nOpMode == OPMODE_DISCONNECT || m_bAwaitingUser || !m_pIpc ||
        ((m_Operation.nOpMode & OPMODE_TRANSFER) && m_Operation.IsIn(SftpTransferState::AwaitFileExists)))
        return;
    // The limit is read at each tick, so a changed setting applies to a command already running.
    // With a limit of 20 seconds, a tick after 19 seconds does nothing and one after 20 closes.
    const auto limit = std::chrono::seconds(CSettingsStore::GetNumber(OPTION_TIMEOUTLENGTH));
    if (std::chrono::steady_clock::now() - m_LastActivity < limit)
        return;
    ShowStatusId(resources::text::kTimeoutDetected, LOGTYPE_ERROR);
    DoClose();
}

// --- Continuing, ending and closing -------------------------------------------------------

void CSftpControlSocket::HandleServerReply()
{
    // Empty arguments tell the command methods to go on with the running operation, whose details
    // are in m_Operation.pData, instead of starting a new one. Chmod has no further step, so it
    // ends here. A connect without an error keeps waiting for HELPER_CONNECTED.
    const int mode = m_Operation.nOpMode;
    if (mode & OPMODE_TRANSFER)
        FileTransfer(nullptr, false, 0);
    else if (mode & OPMODE_LIST)
        List(false, m_bReplyError ? 1 : 0, CRemotePath(), "", 0);
    else if (mode & OPMODE_DELETE)
        Delete("", CRemotePath());
    else if (mode & OPMODE_REMOVEDIR)
        RemoveDir("", CRemotePath());
    else if (mode & OPMODE_MAKEDIR)
        MakeDir(CRemotePath());
    else if (mode & OPMODE_RENAME)
        Rename("", "", CRemotePath(), CRemotePath());
    else if (mode & OPMODE_CHMOD)
        ResetOperation(m_bReplyError ? REPLY_ERROR : REPLY_OK);
    else if ((mode & OPMODE_CONNECT) && m_bReplyError)
        DoClose();
}

// Ends the running operation without touching the socket: it completes the result bits, shows the
// matching text, posts the reply and clears the operation. DoClose calls it with
// REPLY_DISCONNECTED when the connection goes as well. While m_bQuit is set no text is shown, but
// the reply is still posted.
void CSftpControlSocket::ResetOperation(int nSuccessful)
{
    LogMessageAt(__FILE__, __LINE__, LOGTYPE_DEBUG_VERBOSE, "ResetOperation(%d)", nSuccessful);
    // A critical result is also an error, so the tests below need to look at REPLY_ERROR only.
    if (nSuccessful & REPLY_CRITICAL)
        nSuccessful |= REPLY_ERROR;
    // The ident registration made while connecting is needed no longer.
    m_pIdentServer.reset();
    const int mode = m_Operation.nOpMode;
    if (mode) {
        m_pOwner->SetBusy(false);
        // A connect that failed leaves no usable connection, even if the caller reported only an
        // error.
        if ((mode & OPMODE_CONNECT) && (nSuccessful & REPLY_ERROR)) {
            nSuccessful |= REPLY_DISCONNECTED;
            if (!m_bQuit)
                ShowStatusId(resources::text::kUnableToConnect, LOGTYPE_ERROR);
        }
        if (mode & (OPMODE_LIST | OPMODE_TRANSFER)) {
            RemoveFromTransferLists();
            PostMessage(m_pOwner->GetOwnerWindow(), m_pOwner->GetReplyMessageID(),
                        MakeNotifyParam(NOTIFY_TRANSFER_STATUS), 0);
        }
        // This needs the transfer's data and state, so it must run before both are cleared at the
        // end.
        UpdateUploadedEntry(nSuccessful);
        if (!m_bQuit && m_Operation.pData) {
            if (nSuccessful & REPLY_ERROR) {
                if (mode & OPMODE_TRANSFER) {
                    const bool download = (mode & OPMODE_DOWNLOAD) != 0;
                    if (nSuccessful & REPLY_ABORTED)
                        ShowStatusId(download ? 2121 : 2154, LOGTYPE_ERROR);
                    else
                        ShowStatusId(download ? 2122 : 2155, LOGTYPE_ERROR);
                } else if (mode & OPMODE_LIST) {
                    ShowStatusId(resources::text::kListingFailed, LOGTYPE_ERROR);
                }
            } else if (nSuccessful == REPLY_OK && (mode & OPMODE_TRANSFER)) {
                ShowStatusId((mode & OPMODE_DOWNLOAD) ? 2009 : 2022, LOGTYPE_STATUS);
            }
        }
        if (!m_bQuit && (nSuccessful & REPLY_CANCELLED))
            ShowStatusId(resources::text::kInterruptedByUser, LOGTYPE_ERROR);
    } else {
        // With no operation running there is no command to have failed, so only the cancelled and
        // disconnected bits are passed on.
        nSuccessful &= REPLY_CANCELLED | REPLY_DISCONNECTED;
    }
    if (nSuccessful & REPLY_DISCONNECTED) {
        // A failed connect has shown its own text above. A disconnect that was asked for is shown
        // as status, a lost connection as an error.
        if (!(mode & OPMODE_CONNECT) && !m_bQuit)
            ShowStatusId(resources::text::kDisconnected, mode == OPMODE_DISCONNECT ? LOGTYPE_STATUS : LOGTYPE_ERROR);
        m_pOwner->SetWorkingDirListing(nullptr);
    }
    YieldThread();
    unsigned command = 0;
    // Disconnect replaces the mode of whatever was running, so the reply must name the disconnect
    // and not the owner's last command. Without an operation the command stays 0.
    if (mode == OPMODE_DISCONNECT)
        command = ENGINECMD_DISCONNECT;
    else if (mode)
        command = static_cast<unsigned>(m_pOwner->GetLastCommand().m_nCommand);
    PostMessage(m_pOwner->GetOwnerWindow(), m_pOwner->GetReplyMessageID(), MakeNotifyParam(NOTIFY_REPLY, command),
                nSuccessful);
    m_Operation.nOpMode = 0;
    m_Operation.OpState = COperation::kNotStarted;
    m_Operation.pData.reset();
}

// An upload that went out changes its folder's listing.
void CSftpControlSocket::UpdateUploadedEntry(int nSuccessful)
{
    // The cast gives null for every operation but a transfer, and for one without data. Before
    // AwaitGetPut the upload itself had not been requested, so the listing cannot have changed;
    // this test relies on the order of the SftpTransferState values.
    auto* data = dynamic_cast<CSftpTransferData*>(m_Operation.pData.get());
    if (data == nullptr || data->m_TransferFile.m_bDownload || !m_pDirectoryListing ||
        m_Operation.OpState < static_cast<int>(SftpTransferState::AwaitGetPut))
        return;
    // The result goes along because a failed or aborted upload gets here too.
    NoteUploadInListing(m_ListingCache, m_Server, data->m_TransferFile, nSuccessful);
}

// Ends the running operation and then takes the connection down. The order matters: ResetOperation
// needs the operation and m_bQuit as they were, so the flags are cleared only after it.
void CSftpControlSocket::DoClose(int nError)
{
    LogMessageAt(__FILE__, __LINE__, LOGTYPE_DEBUG_VERBOSE, "DoClose(%d)", nError);
    m_pOwner->SetConnected(false);
    PostMessage(m_pOwner->GetOwnerWindow(), m_pOwner->GetReplyMessageID(), MakeNotifyParam(NOTIFY_SECURE_STATE, 0), 0);
    if (nError & REPLY_CRITICAL)
        nError |= REPLY_ERROR;
    // Even a call with 0 is reported as an error and a disconnection.
    ResetOperation(nError | REPLY_DISCONNECTED | REPLY_ERROR);
    m_pIpc.reset();
    if (m_hClientProcess) {
        // With the channel gone the helper has up to one second to end by itself; after that it is
        // terminated, so closing can hold up this thread for about that long.
        if (m_hClientProcess->Wait(1000) != WAIT_OBJECT_0)
            m_hClientProcess->Terminate(0);
        m_hClientProcess.reset();
    }
    m_bQuit = false;
    m_bTcpConnected = false;
    Close();
}

void CSftpControlSocket::Disconnect()
{
    // Setting the mode first makes ResetOperation report the closing as the wanted result of a
    // disconnect command and log it as status.
    m_Operation.nOpMode = OPMODE_DISCONNECT;
    DoClose();
}

void CSftpControlSocket::Cancel(bool bQuit)
{
    // Remembered until DoClose has finished, so that the closing shows no messages to a user who
    // is quitting.
    if (bQuit)
        m_bQuit = true;
    // Cancelling gives up the whole connection with the running command; there is no message that
    // stops a single command of the helper. An idle connection stays open.
    if (m_Operation.nOpMode)
        DoClose(REPLY_CANCELLED);
}
