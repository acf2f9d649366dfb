#include "engine/ftp/FtpControlSocket.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <set>

#include "engine/EngineCommand.h"
#include "engine/ftp/FtpListData.h"
#include "engine/ftp/FtpLogonState.h"
#include "engine/ftp/FtpReplyClass.h"
#include "engine/ftp/FtpText.h"
#include "engine/ftp/FtpTransferData.h"
#include "engine/LogMasking.h"
#include "engine/MainThread.h"
#include "engine/LocalFile.h"
#include "engine/ftp/TransferSocket.h"
#include "core/NotifyKinds.h"
#include "core/OptionTable.h"
#include "core/SettingsStore.h"
#include "core/Windows1252.h"
#include "platform/Messages.h"
#include "platform/SocketErrors.h"
#include "StringTable.h"

namespace text = resources::text;

namespace {

// Low words of NOTIFY_SOCKET_ACTIVITY.
constexpr int ACTIVITY_RECEIVED = 0;
constexpr int ACTIVITY_SENT = 1;

constexpr int kReadSize = 4096;

const char* TrueOrFalse(bool value) { return value ? "TRUE" : "FALSE"; }

} // namespace

CFtpControlSocket::CFtpControlSocket(CMainThread* pOwner) : CControlSocket(pOwner) {}

CFtpControlSocket::~CFtpControlSocket()
{
    LogMessageAt(__FILE__, __LINE__, LOGTYPE_DEBUG_VERBOSE, "~CFtpControlSocket()");
    DoClose(0);
}

// --- Reading replies ----------------------------------------------------------------

void CFtpControlSocket::OnReceive(int nErrorCode)
{
    LogMessageAt(__FILE__, __LINE__, LOGTYPE_DEBUG_VERBOSE, "OnReceive(%d)  OpMode=%d OpState=%d", nErrorCode,
                 m_Operation.nOpMode, m_Operation.OpState);
    m_LastRecvTime = platform::CTime::GetCurrentTime();
    PostActivity(ACTIVITY_RECEIVED);

    if (!m_pOwner->IsConnected()) {
        if (!m_Operation.nOpMode) {
            LogMessageAt(__FILE__, __LINE__, LOGTYPE_DEBUG_INFO, "Socket has been closed, don't process receive");
            return;
        }
        m_RecvBuffer.CloseMultiLine();
        LogMessageId(LOGTYPE_STATUS, text::kConnectedWaitingForWelcome, m_ConnectedHost);
        m_pOwner->SetConnected(true);
    }

    char buffer[kReadSize];
    const int received = Receive(buffer, kReadSize);
    if (received == platform::SOCKET_ERROR && platform::WSAGetLastError() == platform::WSAEWOULDBLOCK)
        return;
    if (received == platform::SOCKET_ERROR || received == 0) {
        ShowStatusId(text::kDisconnected, LOGTYPE_ERROR);
        DoClose(0);
        return;
    }
    m_RecvBuffer.Feed(std::string_view(buffer, static_cast<std::size_t>(received)), m_bUTF8, IsUtf8Forced(), *this);
}

void CFtpControlSocket::OnResponseLine(const std::string& text) { ShowStatus(text, LOGTYPE_RESPONSE); }

void CFtpControlSocket::OnUtf8Fallback()
{
    // A server that announced UTF8 speaks it, whatever a reply echoes; one that did not
    // (yet) shows by such a line that it uses another code page.
    if (m_bUTF8Announced || IsUtf8Forced()) {
        LogMessageAt(__FILE__, __LINE__, LOGTYPE_DEBUG_WARNING,
                     "Server sent a line that is not UTF-8; it is shown in the local charset");
        return;
    }
    m_bUTF8 = false;
    LogMessageAt(__FILE__, __LINE__, LOGTYPE_DEBUG_WARNING,
                 "Server does not send proper UTF-8, falling back to local charset");
}

void CFtpControlSocket::OnInnerLine(const std::string& text) { ParseFeatLine(text); }

void CFtpControlSocket::OnLineCut()
{
    ShowStatus("The server sent a line of more than " + std::to_string(CFtpReplyReader::kMaxLineLength) +
                   " bytes; only its first " + std::to_string(CFtpReplyReader::kMaxLineLength) + " bytes were read",
               LOGTYPE_ERROR);
}

void CFtpControlSocket::OnReplyComplete()
{
    m_pOwner->PostThreadMessage(m_pOwner->GetInternalMessageID(), THREADMSG_REPLY_READY, 0);
}

bool CFtpControlSocket::IsUtf8Forced() const { return m_CurrentServer.m_nUTF8 == UTF8MODE_FORCE; }

std::string CFtpControlSocket::GetReplyLine()
{
    if (!m_RecvBuffer.HasReply())
        return "";
    bool fellBack = false; // said when the line arrived
    return DecodeServerLine(m_RecvBuffer.FrontReply(), m_bUTF8, IsUtf8Forced(), fellBack);
}

int CFtpControlSocket::GetReplyCode() const
{
    const std::string& line = m_RecvBuffer.FrontReply();
    return line.empty() ? 0 : line[0] - '0';
}

void CFtpControlSocket::HandleServerReply()
{
    if (!m_RecvBuffer.HasReply())
        return;
    const bool commandAwaited = m_bAwaitingReply;
    if (m_bAwaitingReply) {
        if (!m_SendBuffer.empty())
            PostSocketEvent(platform::FD_WRITE);
        m_bAwaitingReply = false;
    }
    if (GetReplyLine().empty())
        return;
    if (m_bDrainAbortedReply && DrainAbortedReply(commandAwaited))
        return;
    if (m_bSkipReply) {
        m_bSkipReply = false;
        m_RecvBuffer.PopReply();
        return;
    }
    if (m_bKeepAliveActive) {
        m_bKeepAliveActive = false;
        m_pOwner->PostThreadMessage(m_pOwner->GetInternalMessageID(), THREADMSG_REPOST_COMMAND, 0);
        m_RecvBuffer.PopReply();
        return;
    }

    const int mode = m_Operation.nOpMode;
    if (mode & OPMODE_CONNECT) {
        ContinueLogon(false);
    } else if (mode & (OPMODE_COMMAND | OPMODE_CHMOD)) {
        ResetOperation(ftpreply::IsPositive(GetReplyCode()) ? REPLY_OK : REPLY_ERROR);
    } else if (mode & OPMODE_TRANSFER) {
        FileTransfer(nullptr, false, 0);
    } else if (mode & OPMODE_LIST) {
        List(false, 0, CRemotePath(), "", 0);
    } else if (mode & OPMODE_DELETE) {
        Delete("", CRemotePath());
    } else if (mode & OPMODE_REMOVEDIR) {
        RemoveDir("", CRemotePath());
    } else if (mode & OPMODE_MAKEDIR) {
        MakeDir(CRemotePath());
    } else if (mode & OPMODE_RENAME) {
        Rename("", "", CRemotePath(), CRemotePath());
    }
    // The handling may have closed the connection and emptied the buffer.
    m_RecvBuffer.PopReply();
}

// --- Sending commands ---------------------------------------------------------------

namespace {

// A 0xFF byte (the Telnet IAC) is doubled on the control connection, so that a name
// holding it reaches the server as that byte and not as a Telnet command.
std::string TelnetEscaped(const std::string& wire)
{
    if (wire.find('\xFF') == std::string::npos)
        return wire;
    std::string escaped;
    escaped.reserve(wire.size() + 8);
    for (const char byte : wire) {
        escaped += byte;
        if (byte == '\xFF')
            escaped += byte;
    }
    return escaped;
}

bool IsDataCommand(const std::string& command)
{
    std::string verb = command.substr(0, command.find(' '));
    std::transform(verb.begin(), verb.end(), verb.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    for (const char* data : {"LIST", "NLST", "MLSD", "RETR", "STOR", "APPE", "STOU"})
        if (verb == data)
            return true;
    return false;
}

} // namespace

void CFtpControlSocket::RefuseCommand()
{
    ShowStatus("Command refused: a line break or NUL in it would end the command early", LOGTYPE_ERROR);
    if (m_Operation.nOpMode & OPMODE_CONNECT)
        DoClose(REPLY_ERROR);
    else if (m_Operation.nOpMode)
        ResetOperation(REPLY_ERROR);
}

bool CFtpControlSocket::SendLine(const std::string& command)
{
    if (!IsSingleCommandLine(command)) {
        RefuseCommand();
        return false;
    }
    if (m_bDrainAbortedReply && IsDataCommand(command)) {
        // From here on a reply of class 1 or a transfer's end may be this command's: an
        // aborted command that has not answered by now is taken to answer no more.
        m_bDrainAbortedReply = false;
        m_bBusyReplyHeld = false;
    }
    m_LastCommandLine = command;
    const std::string wire = EncodeForWire(command);
    // The log shows the bytes that go out (read as a server line is read), so a name
    // sent in another code page than it is shown in can be told from its UTF-8 form.
    bool otherCodePage = false;
    ShowStatus(DecodeServerLine(wire, true, false, otherCodePage), LOGTYPE_COMMAND);
    const std::string line = TelnetEscaped(wire) + "\r\n";

    std::size_t sent = 0;
    if (!m_bAwaitingReply && m_SendBuffer.empty()) {
        const int result = Send(line.data(), static_cast<int>(line.size()));
        if (result == platform::SOCKET_ERROR) {
            if (platform::WSAGetLastError() != platform::WSAEWOULDBLOCK) {
                ShowStatusId(text::kUnableToSendCommand, LOGTYPE_ERROR);
                DoClose(0);
                return false;
            }
        } else if (result == 0) {
            ShowStatusId(text::kUnableToSendCommand, LOGTYPE_ERROR);
            DoClose(0);
            return false;
        } else {
            sent = static_cast<std::size_t>(result);
        }
    }
    if (sent < line.size())
        m_SendBuffer.append(line, sent, std::string::npos);
    if (sent > 0) {
        m_bAwaitingReply = true;
        m_LastSendTime = platform::CTime::GetCurrentTime();
        PostActivity(ACTIVITY_SENT);
        if (sent < line.size()) {
            // The socket took part of the line: go on until it would block, which arms
            // the write event that sends the rest.
            m_nUnfinishedLineLength = line.size() - sent;
            return SendFromTail(m_nUnfinishedLineLength);
        }
    }
    return true;
}

void CFtpControlSocket::OnSend(int)
{
    if (m_SendBuffer.empty())
        return;
    // While a reply is awaited only the rest of a line that has partly gone out is sent.
    const std::size_t length = m_bAwaitingReply ? m_nUnfinishedLineLength : m_SendBuffer.size();
    if (length > 0)
        SendFromTail(length);
}

bool CFtpControlSocket::SendFromTail(std::size_t length)
{
    // Sends until the bytes are gone or the socket would block: only a send that would
    // block brings the next write event.
    bool sentSome = false;
    while (length > 0 && !m_SendBuffer.empty()) {
        const int result = Send(m_SendBuffer.data(), static_cast<int>(std::min(length, m_SendBuffer.size())));
        if (result == platform::SOCKET_ERROR && platform::WSAGetLastError() == platform::WSAEWOULDBLOCK)
            break;
        if (result == platform::SOCKET_ERROR || result == 0) {
            ShowStatusId(text::kUnableToSendCommand, LOGTYPE_ERROR);
            DoClose(0);
            return false;
        }
        const std::size_t sent = static_cast<std::size_t>(result);
        // Lines hold no CR or LF of their own, so the next LF ends the line the cut fell in.
        const bool endsOnLine = m_SendBuffer[sent - 1] == '\n';
        m_SendBuffer.erase(0, sent);
        length -= std::min(length, sent);
        if (endsOnLine || m_SendBuffer.empty()) {
            m_nUnfinishedLineLength = 0;
        } else {
            const std::size_t lineEnd = m_SendBuffer.find('\n');
            m_nUnfinishedLineLength = lineEnd == std::string::npos ? m_SendBuffer.size() : lineEnd + 1;
        }
        sentSome = true;
    }
    if (sentSome) {
        m_bAwaitingReply = true;
        m_LastSendTime = platform::CTime::GetCurrentTime();
        PostActivity(ACTIVITY_SENT);
    }
    return true;
}

void CFtpControlSocket::PostActivity(int direction)
{
    platform::PostMessage(m_pOwner->GetOwnerWindow(), m_pOwner->GetReplyMessageID(),
                          MakeNotifyParam(NOTIFY_SOCKET_ACTIVITY, static_cast<unsigned>(direction)), 0);
}

// --- Ending operations and closing --------------------------------------------------

int CFtpControlSocket::NextDataConnectionNumber()
{
    m_nDataConnectionNumber = m_nDataConnectionNumber % TRANSFEREND_LAST_NUMBER + 1;
    return m_nDataConnectionNumber;
}

void CFtpControlSocket::TransferEnd(int nMode)
{
    const int bits = nMode & TRANSFEREND_MODE_BITS;
    const int number = nMode >> TRANSFEREND_NUMBER_SHIFT;
    LogMessageAt(__FILE__, __LINE__, LOGTYPE_DEBUG_VERBOSE, "TransferEnd(%d)  OpMode=%d OpState=%d", bits,
                 m_Operation.nOpMode, m_Operation.OpState);
    if (!m_Operation.nOpMode) {
        LogMessageAt(__FILE__, __LINE__, LOGTYPE_DEBUG_INFO, "Ignoring old TransferEnd message");
        return;
    }
    if (!m_pTransferSocket || m_pTransferSocket->m_nConnectionNumber != number) {
        // Posted by a data connection that has been deleted since, before its report was
        // handled: it tells nothing about the data connection that runs now.
        LogMessageAt(__FILE__, __LINE__, LOGTYPE_DEBUG_INFO, "Ignoring old TransferEnd message of data connection %d",
                     number);
        return;
    }
    m_LastRecvTime = platform::CTime::GetCurrentTime();
    const int failure = bits & (OPMODE_TRANSFER_ERROR | OPMODE_TRANSFER_TIMEOUT);
    if (m_Operation.nOpMode & OPMODE_TRANSFER)
        FileTransfer(nullptr, true, failure);
    else if (m_Operation.nOpMode & OPMODE_LIST)
        List(true, failure, CRemotePath(), "", 0);
}

void CFtpControlSocket::ResetOperation(int nSuccessful)
{
    LogMessageAt(__FILE__, __LINE__, LOGTYPE_DEBUG_VERBOSE, "ResetOperation(%d)  OpMode=%d OpState=%d", nSuccessful,
                 m_Operation.nOpMode, m_Operation.OpState);
    if (nSuccessful & REPLY_CRITICAL)
        nSuccessful |= REPLY_ERROR;
    if (m_pTransferSocket && (nSuccessful & REPLY_CANCELLED))
        m_pTransferSocket->CloseAfterCancel(false);
    m_pTransferSocket.reset();
    m_pDataFile.reset();

    const int mode = m_Operation.nOpMode;
    // The server's compression is the likely culprit of a compressed transfer that failed
    // once its data flowed (some servers stall or abort compressed uploads).
    if ((mode & OPMODE_TRANSFER) && m_bModeZActive && (nSuccessful & REPLY_ERROR) && !(nSuccessful & REPLY_CANCELLED) &&
        (m_Operation.IsIn(TransferState::TransferCommand) || m_Operation.IsIn(TransferState::AwaitEnd)))
        GiveUpModeZ();
    if (mode) {
        m_pOwner->SetBusy(false);
        if ((mode & OPMODE_CONNECT) && (nSuccessful & REPLY_ERROR)) {
            nSuccessful |= REPLY_DISCONNECTED;
            ShowStatusId(text::kUnableToConnect, LOGTYPE_ERROR);
        }
        if ((mode & (OPMODE_LIST | OPMODE_TRANSFER)) && nSuccessful == REPLY_OK)
            m_LastSendTime = platform::CTime::GetCurrentTime();
        // An upload that reached its data phase changed the remote folder.
        const CFtpTransferData* transfer = m_Operation.DataAs<CFtpTransferData>();
        if ((mode & OPMODE_TRANSFER) && transfer && !transfer->m_TransferFile.m_bDownload && m_pDirectoryListing &&
            (m_Operation.IsIn(TransferState::TransferCommand) || m_Operation.IsIn(TransferState::AwaitEnd)))
            NoteUploadInListing(m_ListingCache, m_CurrentServer, transfer->m_TransferFile, nSuccessful);
        if (m_Operation.pData) {
            const bool download = (mode & OPMODE_DOWNLOAD) != 0;
            if (nSuccessful & REPLY_ERROR) {
                if (mode & OPMODE_TRANSFER) {
                    if (nSuccessful & REPLY_ABORTED)
                        ShowStatusId(download ? text::kDownloadAborted : text::kUploadAborted, LOGTYPE_ERROR);
                    else
                        ShowStatusId(download ? text::kDownloadFailed : text::kUploadFailed, LOGTYPE_ERROR);
                } else if (mode & OPMODE_LIST) {
                    ShowStatusId(text::kListingFailed, LOGTYPE_ERROR);
                }
            } else if (nSuccessful == REPLY_OK && (mode & OPMODE_TRANSFER)) {
                ShowStatusId(download ? text::kDownloadSuccessful : text::kUploadSuccessful, LOGTYPE_STATUS);
            }
        }
    } else {
        nSuccessful &= REPLY_CANCELLED | REPLY_DISCONNECTED;
    }

    if (nSuccessful & REPLY_DISCONNECTED)
        m_pOwner->SetWorkingDirListing(nullptr);

    // A disconnect comes without a command record of its own: it is answered as itself,
    // never under the command that ran before it.
    unsigned command = 0;
    if (mode == OPMODE_DISCONNECT)
        command = ENGINECMD_DISCONNECT;
    else if (mode)
        command = static_cast<unsigned>(m_pOwner->GetLastCommand().m_nCommand);
    platform::PostMessage(m_pOwner->GetOwnerWindow(), m_pOwner->GetReplyMessageID(),
                          MakeNotifyParam(NOTIFY_REPLY, command), nSuccessful);

    m_Operation.nOpMode = 0;
    m_Operation.OpState = COperation::kNotStarted;
    m_Operation.pData.reset();

    if (m_bCloseAfterOperation) {
        // The server closed the connection while this operation was finishing.
        ShowStatusId(text::kDisconnected, LOGTYPE_ERROR);
        DoClose(0);
    }
}

bool CFtpControlSocket::DrainAbortedReply(bool commandAwaited)
{
    const bool preliminary = GetReplyCode() == ftpreply::kPreliminary;
    const int code = ftpreply::ReplyCodeOf(m_RecvBuffer.FrontReply());
    const bool canEndIt = preliminary || ftpreply::CanEndDataCommand(code);
    if (m_bBusyReplyHeld) {
        m_bBusyReplyHeld = false;
        EndDrain();
        if (code == 226 || code == 426) {
            // This is the aborted command's end (only a listing or transfer is answered
            // with these); the refusal before it answered our command while the server was
            // still busy with the aborted one: it goes again. Any other reply may well be
            // our command's own answer (a 250, a refusal), so then the refusal held back was
            // the aborted command's end: sending the command again could run it twice.
            m_RecvBuffer.PopReply();
            SendLine(m_LastCommandLine);
            return true;
        }
        // The refusal held back was the aborted command's end; this reply is our command's.
        return false;
    }
    if (!canEndIt)
        return false; // another command's reply: the aborted command's end may still follow
    m_RecvBuffer.PopReply();
    if (preliminary)
        return true;
    if (commandAwaited && code / 100 == ftpreply::kTransientFailure) {
        // Either the aborted command's end or a refusal of our command for now, from a
        // server still busy with the aborted one: the next reply tells which.
        m_bBusyReplyHeld = true;
        return true;
    }
    EndDrain();
    return true;
}

void CFtpControlSocket::EndDrain()
{
    // The aborted command has ended, so no handshake of its data connection runs.
    m_bDrainAbortedReply = false;
    m_bBusyReplyHeld = false;
    m_pClosingTransferSocket.reset();
}

void CFtpControlSocket::DoClose(int nError)
{
    LogMessageAt(__FILE__, __LINE__, LOGTYPE_DEBUG_VERBOSE, "DoClose(%d)  OpMode=%d OpState=%d", nError,
                 m_Operation.nOpMode, m_Operation.OpState);
    m_bCloseAfterOperation = false;
    m_bCheckForTimeout = true;
    m_CanonicalNameLookup.Cancel(); // a connect waiting for its host's name goes no further
    m_pClosingTransferSocket.reset();
    m_pOwner->SetConnected(false);
    m_bKeepAliveActive = false;
    platform::PostMessage(m_pOwner->GetOwnerWindow(), m_pOwner->GetReplyMessageID(),
                          MakeNotifyParam(NOTIFY_SECURE_STATE, 0), 0);

    if (m_bProxyLogonRefused)
        nError |= REPLY_CRITICAL;
    m_bProxyLogonRefused = false;
    if (nError & REPLY_CRITICAL)
        nError |= REPLY_ERROR;
    ResetOperation(nError | REPLY_DISCONNECTED | REPLY_ERROR);

    m_RecvBuffer.Clear();
    m_bCertRejected = false;
    m_bModeZActive = false;
    m_bModeZAnnounced = false;
    m_bUTF8 = false;
    m_bClntAnnounced = false;
    m_bAwaitingReply = false;
    m_bSkipReply = false;
    m_bDrainAbortedReply = false;
    m_bBusyReplyHeld = false;
    m_bProtP = false;
    m_bMvsSyst = false;
    m_bBs2000Syst = false;
    m_nModeZLevel = 0;
    m_SendBuffer.clear();
    m_nUnfinishedLineLength = 0;

    CControlSocket::Close();
}

void CFtpControlSocket::OnClose(int nErrorCode)
{
    LogMessageAt(__FILE__, __LINE__, LOGTYPE_DEBUG_VERBOSE, "OnClose(%d)  OpMode=%d OpState=%d", nErrorCode,
                 m_Operation.nOpMode, m_Operation.OpState);
    if (PutOffCloseUntilTheEnd())
        return;
    ShowStatusId(text::kDisconnected, LOGTYPE_ERROR);
    if (m_pTransferSocket) {
        // The data connection reads what is left and reports its end before it goes.
        m_pTransferSocket->OnClose(0);
        m_pTransferSocket->Close();
        m_pTransferSocket.reset();
    }
    // The server closed the connection: that is said above, and it is no time-out.
    DoClose(m_bCertRejected ? REPLY_CANCELLED : 0);
}

bool CFtpControlSocket::WaitsOnlyForItsEnd()
{
    bool finalReplyIn = false;
    const CFtpTransferData* transfer = m_Operation.DataAs<CFtpTransferData>();
    const CFtpListData* list = m_Operation.DataAs<CFtpListData>();
    if ((m_Operation.nOpMode & OPMODE_TRANSFER) && transfer &&
        (m_Operation.IsIn(TransferState::TransferCommand) || m_Operation.IsIn(TransferState::AwaitEnd))) {
        finalReplyIn = m_Operation.IsIn(TransferState::AwaitEnd) && (transfer->m_nEndFlags & TRANSFER_END_FINAL_REPLY);
    } else if (m_Operation.nOpMode == OPMODE_LIST && list &&
               (m_Operation.IsIn(ListState::List) || m_Operation.IsIn(ListState::AwaitEnd))) {
        finalReplyIn = list->m_FinalReply == ListFinalReply::Positive;
    } else {
        return false;
    }
    // Only replies of class 1 and 2 lead to nothing but the end; any other reply (a
    // refused APPE goes on with new commands) is left to the close.
    for (std::size_t i = 0; i < m_RecvBuffer.ReplyCount(); ++i) {
        const std::string& reply = m_RecvBuffer.ReplyAt(i);
        const char kind = reply.empty() ? '\0' : reply[0];
        if (kind != '1' && kind != '2')
            return false;
        finalReplyIn = finalReplyIn || kind == '2';
    }
    return finalReplyIn;
}

bool CFtpControlSocket::IsDataEndTaken()
{
    if (const CFtpTransferData* transfer = m_Operation.DataAs<CFtpTransferData>())
        return (transfer->m_nEndFlags & TRANSFER_END_DATA) != 0;
    const CFtpListData* list = m_Operation.DataAs<CFtpListData>();
    return list && list->m_pDirectoryListing;
}

bool CFtpControlSocket::PutOffCloseUntilTheEnd()
{
    if (!WaitsOnlyForItsEnd())
        return false;
    // The data must have ended whole, or still be able to: a failed data connection, or
    // one the server never connected to, fails the operation with the close.
    const bool dataCanEnd =
        IsDataEndTaken() || (m_pTransferSocket && !m_pTransferSocket->m_bListening &&
                             (!m_pTransferSocket->HasEnded() || m_pTransferSocket->HasEndedWhole()));
    if (!dataCanEnd)
        return false;
    // The replies read before the close and the data connection's notifications and end
    // report wait in the thread's queue; handled in their order they end the operation,
    // and ResetOperation closes then. A data connection that does not end times out.
    LogMessageAt(__FILE__, __LINE__, LOGTYPE_DEBUG_INFO,
                 "Server closed the connection after the final reply; closing once the operation has ended");
    m_bCloseAfterOperation = true;
    return true;
}

void CFtpControlSocket::Disconnect()
{
    m_Operation.nOpMode = OPMODE_DISCONNECT;
    DoClose(0);
    ShowStatusId(text::kDisconnected, LOGTYPE_STATUS);
}

void CFtpControlSocket::Cancel(bool bQuit)
{
    LogMessageAt(__FILE__, __LINE__, LOGTYPE_DEBUG_VERBOSE, "Cancel(%s)  OpMode=%d OpState=%d", TrueOrFalse(bQuit),
                 m_Operation.nOpMode, m_Operation.OpState);
    const int mode = m_Operation.nOpMode;
    // Closing the data connection (ResetOperation) makes the server end the command.
    const bool owesFinalReply = OwesAFinalReply();
    if (m_pTransferSocket && m_pOwner->IsConnected() && m_pTransferSocket->CloseAfterCancel(owesFinalReply)) {
        m_pClosingTransferSocket = std::move(m_pTransferSocket);
        m_ClosingTransferSince = std::time(nullptr);
    }
    if (mode == OPMODE_CONNECT) {
        DoClose(REPLY_CANCELLED);
    } else if (mode & OPMODE_LIST) {
        ResetOperation(REPLY_CANCELLED | REPLY_ERROR);
    } else if (mode & OPMODE_TRANSFER) {
        ResetOperation(REPLY_CANCELLED | REPLY_ERROR | REPLY_ABORTED);
    } else if (mode) {
        ResetOperation(REPLY_CANCELLED | REPLY_ERROR);
    }
    if (mode && !bQuit)
        ShowStatusId(text::kInterruptedByUser, LOGTYPE_ERROR);
    if (owesFinalReply && m_pOwner->IsConnected())
        m_bDrainAbortedReply = true;
    else if (m_bAwaitingReply)
        m_bSkipReply = true;
}

bool CFtpControlSocket::OwesAFinalReply() const
{
    const int mode = m_Operation.nOpMode;
    if (mode & OPMODE_LIST) {
        const CFtpListData* list = m_Operation.DataAs<CFtpListData>();
        return m_Operation.IsIn(ListState::List) ||
               (m_Operation.IsIn(ListState::AwaitEnd) && list && list->m_FinalReply == ListFinalReply::Awaited);
    }
    if (!(mode & OPMODE_TRANSFER))
        return false;
    const CFtpTransferData* transfer = m_Operation.DataAs<CFtpTransferData>();
    if (m_Operation.IsIn(TransferState::List) || m_Operation.IsIn(TransferState::TransferCommand))
        return true;
    const bool awaitingEnd = m_Operation.IsIn(TransferState::ListAwaitEnd) || m_Operation.IsIn(TransferState::AwaitEnd);
    return awaitingEnd && transfer && !(transfer->m_nEndFlags & TRANSFER_END_FINAL_REPLY);
}

void CFtpControlSocket::FtpCommand(const std::string& command)
{
    LogMessageAt(__FILE__, __LINE__, LOGTYPE_DEBUG_VERBOSE, "FtpCommand(%s)  OpMode=%d OpState=%d",
                 MaskSecretsForLog(command), m_Operation.nOpMode, m_Operation.OpState);
    m_Operation.nOpMode = OPMODE_COMMAND;
    SendLine(command);
}

// --- Reply texts --------------------------------------------------------------------

void CFtpControlSocket::ParseFeatLine(const std::string& line)
{
    if (m_Operation.nOpMode != OPMODE_CONNECT || !m_Operation.IsIn(LogonState::AwaitFeat))
        return;
    switch (ClassifyFeatLine(line)) {
    case FtpFeature::ModeZ:
        m_bModeZAnnounced = true;
        break;
    case FtpFeature::Utf8:
        if (m_CurrentServer.m_nUTF8 != UTF8MODE_OFF)
            m_bUTF8Announced = true;
        break;
    case FtpFeature::Clnt:
        m_bClntAnnounced = true;
        break;
    case FtpFeature::None:
        break;
    }
}

bool CFtpControlSocket::ParseWorkingDirReply(std::string& reply)
{
    std::string folder;
    const WorkingDirText found = ExtractWorkingDir(reply, folder);
    if (found == WorkingDirText::FirstToken)
        LogMessageAt(__FILE__, __LINE__, LOGTYPE_DEBUG_WARNING, "No quoted path found, try using first token as path");
    CRemotePath path = m_pOwner->GetCurrentPathValue();
    path.SetServer(m_CurrentServer);
    if (found == WorkingDirText::None || !path.SetPath(folder)) {
        LogMessageAt(__FILE__, __LINE__, LOGTYPE_DEBUG_WARNING, "Can't parse path!");
        ResetOperation(REPLY_ERROR);
        return false;
    }
    m_pOwner->SetCurrentPath(path);
    reply = folder;
    return true;
}

bool CFtpControlSocket::IsEmptyListingReply() { return IsEmptyListingText(GetReplyLine()); }

bool CFtpControlSocket::NeedModeZChange() const
{
    const int option = CSettingsStore::GetNumber(OPTION_USEMODEZ);
    const int mode = m_Operation.nOpMode;
    const bool wanted =
        !ModeZGivenUp() && ((mode == OPMODE_LIST || mode == OPMODE_TRANSFER) ? option != 0 : option > 1);
    if (!m_bModeZActive && !m_bModeZAnnounced)
        return false;
    return m_bModeZActive != wanted;
}

namespace {

std::string ServerKey(const CServerInfo& server) { return server.m_Host + ":" + std::to_string(server.m_nPort); }

} // namespace

void CFtpControlSocket::AdoptWireNames(std::vector<CFtpListResult::WireName> names)
{
    const std::string server = ServerKey(m_CurrentServer);
    if (server != m_WireNamesServer) {
        m_WireNames.clear();
        m_WireNamesServer = server;
    }
    const bool sawUtf8 = std::any_of(names.begin(), names.end(),
                                     [](const CFtpListResult::WireName& name) { return name.name == name.bytes; });
    if (m_bUtf8AtListStart && !m_bUTF8 && (m_bUTF8Announced || sawUtf8) && m_CurrentServer.m_nUTF8 != UTF8MODE_OFF) {
        // The listing's names that are not UTF-8 turned the connection to the local code
        // page; the server speaks UTF-8, so its other names and replies stay UTF-8.
        m_bUTF8 = true;
        ShowStatus("Some names of this folder are not UTF-8; they are shown in the local code page and keep the "
                   "server's bytes in commands",
                   LOGTYPE_STATUS);
    }
    for (CFtpListResult::WireName& name : names) {
        const std::string sent = m_bUTF8 ? name.name : Utf8ToWindows1252(name.name);
        if (sent != name.bytes)
            m_WireNames[std::move(name.name)] = std::move(name.bytes);
    }
}

std::string CFtpControlSocket::EncodeForWire(const std::string& line) const
{
    const auto plain = [this](std::string_view text) { return m_bUTF8 ? std::string(text) : Utf8ToWindows1252(text); };
    const std::size_t space = line.find(' ');
    if (m_WireNames.empty() || space == std::string::npos || m_WireNamesServer != ServerKey(m_CurrentServer))
        return plain(line);
    // The verb, then each segment of the argument between the path separators.
    std::string encoded = plain(std::string_view(line).substr(0, space + 1));
    const std::string_view argument = std::string_view(line).substr(space + 1);
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = argument.find('/', start);
        const std::string_view segment =
            argument.substr(start, slash == std::string_view::npos ? slash : slash - start);
        const auto listed = m_WireNames.find(std::string(segment));
        encoded += listed != m_WireNames.end() ? listed->second : plain(segment);
        if (slash == std::string_view::npos)
            return encoded;
        encoded += '/';
        start = slash + 1;
    }
}

namespace {

// The servers whose compressed transfers failed or stalled, for the whole run of the
// program: every connection (every engine) to them goes on without MODE Z.
class ModeZRefusers {
public:
    static bool Has(const std::string& server)
    {
        std::lock_guard guard(Lock());
        return Servers().count(server) != 0;
    }
    // False when the server was known already.
    static bool Add(const std::string& server)
    {
        std::lock_guard guard(Lock());
        return Servers().insert(server).second;
    }

private:
    static std::mutex& Lock()
    {
        static std::mutex lock;
        return lock;
    }
    static std::set<std::string>& Servers()
    {
        static std::set<std::string> servers;
        return servers;
    }
};

} // namespace

bool CFtpControlSocket::ModeZGivenUp() const { return ModeZRefusers::Has(ServerKey(m_CurrentServer)); }

void CFtpControlSocket::GiveUpModeZ()
{
    if (!ModeZRefusers::Add(ServerKey(m_CurrentServer)))
        return;
    ShowStatus("The compressed transfer failed; transfers with this server go on without compression (MODE Z)",
               LOGTYPE_STATUS);
}

bool CFtpControlSocket::NeedModeZLevel() const
{
    return m_bModeZActive && CSettingsStore::GetNumber(OPTION_MODEZLEVEL) != m_nModeZLevel;
}
