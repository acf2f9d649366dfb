/*
 * Runs the main connection's commands one after another on a single engine. The front of
 * m_CommandList is the command the engine works on, or a connect waiting for its retry; the rest
 * wait behind it. A command the engine answers with REPLY_PENDING stays in the list until
 * ProcessReply takes it off, tells the hooks and starts the next. m_nRetryCount carries the
 * reconnect state: positive up to the configured limit while a retry waits for OnTimer, negative
 * while that attempt runs. Hooks may start commands from inside a reply, so the list is checked
 * again after they return.
 */
#include "session/EngineCommandQueue.h"

#include "session/LastServer.h"

#include "core/LogLine.h"
#include "core/OptionTable.h"
#include "core/PasswordScrambler.h"
#include "core/SettingsStore.h"
#include "core/VersionString.h"
#include "engine/EngineTypes.h"
#include "core/GssServerList.h"
#include "engine/MorovantaApi.h"

#include <algorithm>

namespace {

CEngineCommand MakeCommand(int id)
{
    CEngineCommand command;
    command.m_nCommand = id;
    return command;
}

} // namespace

CEngineCommandQueue::CEngineCommandQueue(CMorovantaApi* pApi, Hooks hooks) : m_pApi(pApi), m_Hooks(std::move(hooks)) {}

CEngineCommandQueue::~CEngineCommandQueue() = default;

// A server with the name "Work" and the host "example" gives "Work (example)"; without a name the
// host stands alone.
std::string CEngineCommandQueue::TitleName(const CServerInfo& server)
{
    return server.m_Name.empty() ? server.m_Host : server.m_Name + " (" + server.m_Host + ")";
}

void CEngineCommandQueue::SetWindowTitle(const QString& title)
{
    if (m_Hooks.setTitle)
        m_Hooks.setTitle(title);
}

void CEngineCommandQueue::SetConnectingTitle(const CServerInfo& server)
{
    SetWindowTitle(QStringLiteral("Morovanta - Connecting to %1").arg(QString::fromStdString(TitleName(server))));
}

void CEngineCommandQueue::SetConnectedTitle(const CServerInfo& server)
{
    SetWindowTitle(QStringLiteral("Morovanta - Connected to %1").arg(QString::fromStdString(TitleName(server))));
}

void CEngineCommandQueue::SetIdleTitle() { SetWindowTitle(QString::fromStdString(GetVersionString())); }

void CEngineCommandQueue::Log(const std::string& text, int type)
{
    if (m_Hooks.showStatus)
        m_Hooks.showStatus(text, type);
}

bool CEngineCommandQueue::IsConnected() const { return m_pApi != nullptr && m_pApi->IsConnected() == REPLY_OK; }

// Counts the listing that runs now as well as those still waiting, since the running command stays
// in the list.
bool CEngineCommandQueue::IsListPending() const
{
    return std::any_of(m_CommandList.begin(), m_CommandList.end(),
                       [](const CEngineCommand& command) { return command.m_nCommand == ENGINECMD_LIST; });
}

// --- Starting commands -------------------------------------------------------------------

bool CEngineCommandQueue::RunWhenIdle(const CEngineCommand& command, int result)
{
    // The engine has accepted the command, and it is recorded so that ProcessReply finds it at the
    // front when the reply arrives. A command finished at once is not recorded, as no reply is
    // awaited for it.
    if (result & REPLY_PENDING) {
        m_CommandList.push_back(command);
        return true;
    }
    return (result & REPLY_OK) != 0;
}

// Returns true when the command was queued, is running or succeeded at once; a queued command may
// still fail later.
bool CEngineCommandQueue::QueueOrRun(const CEngineCommand& command)
{
    if (IsBusy()) {
        m_CommandList.push_back(command);
        return true;
    }
    return RunWhenIdle(command, m_pApi->Command(command));
}

bool CEngineCommandQueue::Connect(const CServerInfo& server)
{
    m_nRetryCount = 0;
    CLastServer::Store(server);
    // The folder belonged to the previous server. Until SetCurrentPath is called again, a
    // reconnect uses the path from CLastServer.
    m_pCurrentPath.reset();
    m_pLastServer = std::make_unique<CServerInfo>(server);

    CEngineCommand command = MakeCommand(ENGINECMD_CONNECT);
    command.m_Server = server;
    if (IsBusy()) {
        m_CommandList.push_back(command);
        return true;
    }
    const int result = m_pApi->Connect(server);
    if (result & REPLY_PENDING) {
        // Noting the server when the attempt starts is what makes OnTimer hold back a retry while
        // the server is still blocked.
        m_RetryBlockList.Add(server);
        m_CommandList.push_back(command);
        SetConnectingTitle(server);
        return true;
    }
    if (result & REPLY_OK) {
        SetConnectedTitle(server);
        return true;
    }
    return false;
}

bool CEngineCommandQueue::ListCommand(const CEngineCommand& command, bool bAddToQueue)
{
    const int mode = command.m_nParam;
    // A listing that may come from the cache is put to the engine even while another command runs,
    // then with LIST_CACHE_ONLY added. The mode is changed in a copy, so a command that goes into
    // the list keeps the mode it was asked with.
    if ((mode & LIST_USE_CACHE) && !bAddToQueue) {
        CEngineCommand asked = command;
        if (IsBusy())
            asked.m_nParam |= LIST_CACHE_ONLY;
        const int result = m_pApi->Command(asked);
        if (result & REPLY_OK)
            return true;
        if (result & REPLY_PENDING) {
            m_CommandList.push_back(command);
            return true;
        }
        return false;
    }
    if (IsBusy()) {
        // The caller did not want to wait, so the listing is refused instead of queued.
        if (!bAddToQueue)
            return false;
        m_CommandList.push_back(command);
        return true;
    }
    return RunWhenIdle(command, m_pApi->Command(command));
}

bool CEngineCommandQueue::List(int nListMode, bool bAddToQueue)
{
    CEngineCommand command = MakeCommand(ENGINECMD_LIST);
    command.m_nParam = nListMode;
    return ListCommand(command, bAddToQueue);
}

bool CEngineCommandQueue::ListPath(CRemotePath path, int nListMode, bool bAddToQueue)
{
    CEngineCommand command = MakeCommand(ENGINECMD_LIST);
    command.m_Path = std::move(path);
    command.m_nParam = nListMode;
    return ListCommand(command, bAddToQueue);
}

bool CEngineCommandQueue::ListSubdir(CRemotePath parent, const std::string& subdir, int nListMode, bool bAddToQueue)
{
    CEngineCommand command = MakeCommand(ENGINECMD_LIST);
    command.m_Path = std::move(parent);
    command.m_Param1 = subdir;
    command.m_nParam = nListMode;
    return ListCommand(command, bAddToQueue);
}

// Makes sure the right server is connected before the transfer runs. If another one is connected,
// up to three commands line up: disconnect, connect, transfer.
bool CEngineCommandQueue::FileTransfer(CTransferFileInfo transferFile)
{
    CEngineCommand command = MakeCommand(ENGINECMD_TRANSFER);
    command.m_TransferFile = transferFile;
    if (IsBusy()) {
        m_CommandList.push_back(command);
        return true;
    }
    CServerInfo current;
    const int currentResult = m_pApi->GetCurrentServer(current);
    if (IsConnected() && currentResult == REPLY_OK) {
        if (current != transferFile.m_Server) {
            Disconnect();
            if (!Connect(transferFile.m_Server))
                return false;
            // A connect left pending has put its own command into the list already, so the
            // transfer added now comes after it and is started by StartPendingCommands.
            m_CommandList.push_back(command);
            return true;
        }
        return RunWhenIdle(command, m_pApi->FileTransfer(transferFile));
    }
    if (!Connect(transferFile.m_Server))
        return false;
    m_CommandList.push_back(command);
    return true;
}

bool CEngineCommandQueue::Disconnect()
{
    const CEngineCommand command = MakeCommand(ENGINECMD_DISCONNECT);
    if (IsBusy()) {
        m_CommandList.push_back(command);
        return true;
    }
    if (m_pApi->IsConnected() == REPLY_NOT_CONNECTED)
        return true;
    const int result = m_pApi->Disconnect();
    if (result & REPLY_PENDING) {
        m_CommandList.push_back(command);
        return true;
    }
    // Being not connected is the goal here, so REPLY_NOT_CONNECTED is the success result, as it is
    // in the check before the call.
    return (result & REPLY_NOT_CONNECTED) != 0;
}

bool CEngineCommandQueue::RawCommand(const std::string& line, bool bAddToQueue)
{
    CEngineCommand command = MakeCommand(ENGINECMD_CUSTOM);
    command.m_Param1 = line;
    // With bAddToQueue false the line is refused while the engine is busy, so that it does not run
    // at some later moment the caller did not expect.
    if (IsBusy() && !bAddToQueue)
        return false;
    return QueueOrRun(command);
}

bool CEngineCommandQueue::Chmod(int nValue, const std::string& fileName, CRemotePath path, bool bAddToQueue)
{
    CEngineCommand command = MakeCommand(ENGINECMD_CHMOD);
    command.m_nParam = nValue;
    command.m_Param1 = fileName;
    command.m_Path = std::move(path);
    if (IsBusy() && !bAddToQueue)
        return false;
    return QueueOrRun(command);
}

bool CEngineCommandQueue::Delete(const std::string& fileName, const CRemotePath& path)
{
    CEngineCommand command = MakeCommand(ENGINECMD_DELETE);
    command.m_Param1 = fileName;
    command.m_Path = path;
    return QueueOrRun(command);
}

bool CEngineCommandQueue::RemoveDir(const std::string& dirName, const CRemotePath& path)
{
    CEngineCommand command = MakeCommand(ENGINECMD_REMOVEDIR);
    command.m_Param1 = dirName;
    command.m_Path = path;
    return QueueOrRun(command);
}

bool CEngineCommandQueue::MakeDir(const CRemotePath& path)
{
    CEngineCommand command = MakeCommand(ENGINECMD_MAKEDIR);
    command.m_Path = path;
    return QueueOrRun(command);
}

bool CEngineCommandQueue::Rename(const std::string& oldName, const std::string& newName, const CRemotePath& path,
                                 const CRemotePath& newPath)
{
    CEngineCommand command = MakeCommand(ENGINECMD_RENAME);
    command.m_Param1 = oldName;
    command.m_Param2 = newName;
    command.m_Path = path;
    command.m_NewPath = newPath;
    return QueueOrRun(command);
}

// --- Replies ------------------------------------------------------------------------------

void CEngineCommandQueue::ReportDropped(const CEngineCommand& command, int replyBits)
{
    // Listings and transfers have a hook that hears of their end; other commands are dropped
    // without notice. A listing succeeds only if replyBits is exactly REPLY_OK, so an added bit
    // turns it into a failure.
    if (command.m_nCommand == ENGINECMD_LIST && m_Hooks.listResult)
        m_Hooks.listResult(replyBits == REPLY_OK, command.m_Path, command.m_Param1);
    else if (command.m_nCommand == ENGINECMD_TRANSFER && m_Hooks.transferReply)
        m_Hooks.transferReply(replyBits);
}

// Hands waiting commands to the engine until one is pending or the list is empty. A command
// answered at once is taken off and reported here, because no later reply will do it.
void CEngineCommandQueue::StartPendingCommands()
{
    while (!m_CommandList.empty()) {
        const CEngineCommand& head = m_CommandList.front();
        const int result = m_pApi->Command(head);
        if (result & REPLY_PENDING) {
            if (head.m_nCommand == ENGINECMD_CONNECT) {
                m_RetryBlockList.Add(head.m_Server);
                SetConnectingTitle(head.m_Server);
            }
            return;
        }
        // Copied because head refers into the list and pop_front destroys it.
        const CEngineCommand dropped = head;
        m_CommandList.pop_front();
        // Tested between the pop and the hook: if the list was empty here and is not afterwards,
        // the hook added a command, and another round would give it to the engine twice.
        const bool wasEmpty = m_CommandList.empty();
        if (dropped.m_nCommand == ENGINECMD_LIST)
            ReportDropped(dropped, result == REPLY_OK ? REPLY_OK : REPLY_ERROR);
        else
            ReportDropped(dropped, REPLY_ERROR);
        if (wasEmpty && !m_CommandList.empty())
            return; // the owner's next command, started on the idle engine, runs now
    }
}

void CEngineCommandQueue::ShowRetryStatus()
{
    if (m_CommandList.empty())
        return;
    // With 3 retries, the counts 1, 2 and 3 report 3, 2 and 1 left. The last has its own text for
    // the singular.
    const int retries = CSettingsStore::GetNumber(OPTION_NUMRETRIES);
    if (m_nRetryCount < retries)
        Log("Waiting to retry... (" + std::to_string(retries - m_nRetryCount + 1) + " retries left)", LOGTYPE_STATUS);
    else
        Log("Waiting to retry... (1 retry left)", LOGTYPE_STATUS);
}

// Only prepares the reconnect: the connect is put at the front and the last folder's listing
// behind it. OnTimer starts the connect later.
void CEngineCommandQueue::ReconnectAfterLoss()
{
    // The count may be negative from an attempt that ran, so its size is taken before adding one:
    // -1 becomes 2.
    m_nRetryCount = std::abs(m_nRetryCount) + 1;
    if (m_nRetryCount > CSettingsStore::GetNumber(OPTION_NUMRETRIES)) {
        SetIdleTitle();
        return;
    }
    CServerInfo server;
    CRemotePath path;
    if (!GetLastServer(server, path))
        return;
    CEngineCommand command = MakeCommand(ENGINECMD_CONNECT);
    command.m_Server = server;
    m_CommandList.push_front(command);
    ListPath(path, LIST_USE_CACHE, true);
    ShowRetryStatus();
    SetConnectingTitle(server);
}

void CEngineCommandQueue::ProcessReply(int nReply, int nCommand)
{
    // A reply with none of these bits does not say how a command ended, so the list is left as it
    // is.
    if (!(nReply & (REPLY_OK | REPLY_ERROR | REPLY_CANCELLED | REPLY_DISCONNECTED))) {
        Log("ProcessReply(" + std::to_string(nReply) + ") unknown reply code", LOGTYPE_DEBUG_INFO);
        return;
    }
    bool finishedListing = false;
    // Command 0 is a notice that answers no command of the list; a lost connection is the one case
    // acted on.
    if (nCommand == 0) {
        if (!(nReply & REPLY_DISCONNECTED))
            return;
        if (m_CommandList.empty()) {
            // A prompt that is open already asks for this reconnect's password.
            if (!m_bPromptOpen)
                ReconnectAfterLoss();
        } else {
            SetIdleTitle();
        }
        return;
    }
    if (!m_CommandList.empty()) {
        const CEngineCommand head = m_CommandList.front();
        m_CommandList.pop_front();
        // The hooks below may start a command of their own (the transfer queue its next
        // transfer, the remote list the next folder of a walk). With nothing else waiting,
        // the engine accepted it at once, so it heads the list as the running command and
        // must not be handed to the engine a second time.
        const bool wasEmpty = m_CommandList.empty();
        switch (head.m_nCommand) {
        case ENGINECMD_TRANSFER:
            if (m_Hooks.transferReply)
                m_Hooks.transferReply(nReply);
            if (head.m_TransferFile.m_bDownload && m_Hooks.refreshLocalFile)
                m_Hooks.refreshLocalFile(head.m_TransferFile.m_LocalFile);
            break;
        case ENGINECMD_CONNECT:
            if (nReply & REPLY_CRITICAL) {
                // Clearing the password makes GetLastServer ask for it again instead of repeating
                // one that was refused.
                if (m_pLastServer && m_pLastServer->m_bDontRememberPass)
                    m_pLastServer->m_Pass.clear();
            } else if (!(nReply & (REPLY_OK | REPLY_CANCELLED))) {
                m_nRetryCount = std::abs(m_nRetryCount) + 1;
                if (m_nRetryCount <= CSettingsStore::GetNumber(OPTION_NUMRETRIES)) {
                    // The connect returns to the front and nothing else is started: the commands
                    // behind it need the connection and wait for OnTimer's retry. With 3 retries,
                    // the fourth failure goes on below instead.
                    m_CommandList.push_front(head);
                    ShowRetryStatus();
                    return;
                }
            }
            if (nReply & REPLY_OK)
                SetConnectedTitle(head.m_Server);
            break;
        case ENGINECMD_LIST:
            finishedListing = true;
            if (m_Hooks.listResult)
                m_Hooks.listResult(nReply == REPLY_OK, head.m_Path, head.m_Param1);
            break;
        default:
            break;
        }
        if (wasEmpty && !m_CommandList.empty())
            return; // a hook's command runs now
        if (!m_CommandList.empty()) {
            StartPendingCommands();
            if (!m_CommandList.empty())
                return;
        }
    }
    // The list is empty here, so the engine is free for the transfer queue.
    if (m_Hooks.startQueueProcessing)
        m_Hooks.startQueueProcessing();
    // The hook above may have started a command, hence the new check of the list. finishedListing
    // keeps a listing's own reply from asking for the next refresh, which could go on without end.
    if (m_CommandList.empty() && !finishedListing && m_Hooks.remoteListNeedsRefresh && m_Hooks.remoteListNeedsRefresh())
        List(LIST_USE_CACHE | LIST_NO_UNSURE, false);
    if (!IsConnected() && !IsBusy())
        SetIdleTitle();
}

void CEngineCommandQueue::OnTimer()
{
    if (m_bPromptOpen)
        return; // the reconnect being prepared behind the prompt is still to come
    // Zero means no retry is due, a negative count that the attempt is already running, and a
    // count above the limit that retrying was given up.
    if (m_nRetryCount <= 0 || m_nRetryCount > CSettingsStore::GetNumber(OPTION_NUMRETRIES))
        return;
    // This happens when GetLastServer found no server or the password was not given: the count was
    // raised, but no connect was queued.
    if (m_CommandList.empty()) {
        m_nRetryCount = 0;
        Log("No command to retry", LOGTYPE_DEBUG_INFO);
        return;
    }
    const CServerInfo server = m_CommandList.front().m_Server;
    if (m_RetryBlockList.IsBlocked(server))
        return;
    // The sign flips before the engine is called, so later timer ticks leave the running attempt
    // alone; ProcessReply makes the count positive again if it fails.
    m_nRetryCount = -m_nRetryCount;
    const int result = m_pApi->Connect(server);
    if (result & REPLY_PENDING) {
        m_RetryBlockList.Add(server);
        return;
    }
    // The attempt ended at once and no reply will follow, so the connect is taken off here.
    m_CommandList.pop_front();
    if (result & REPLY_OK)
        SetConnectedTitle(server);
    else
        StartPendingCommands();
    if (!IsConnected() && !IsBusy())
        SetIdleTitle();
}

void CEngineCommandQueue::Cancel()
{
    // While a retry waits, the engine runs nothing that could be cancelled; stopping the count and
    // emptying the list is enough.
    const bool reconnectWaiting = m_nRetryCount > 0;
    if (reconnectWaiting) {
        if (!m_CommandList.empty() && m_CommandList.front().m_nCommand == ENGINECMD_CONNECT)
            Log("Unable to connect!", LOGTYPE_ERROR);
        Log("Interrupted by user!", LOGTYPE_ERROR);
        m_nRetryCount = 0;
    } else {
        m_pApi->Cancel();
    }
    if (m_CommandList.empty())
        return;
    // The front is set aside and the waiting commands are reported as failed. If the engine was
    // running it, it goes back, because ProcessReply matches the coming reply to the front of the
    // list.
    const CEngineCommand head = m_CommandList.front();
    m_CommandList.pop_front();
    while (!m_CommandList.empty()) {
        const CEngineCommand dropped = m_CommandList.front();
        m_CommandList.pop_front();
        ReportDropped(dropped, dropped.m_nCommand == ENGINECMD_LIST ? REPLY_ERROR : REPLY_CANCELLED | REPLY_ERROR);
    }
    if (!reconnectWaiting)
        m_CommandList.push_back(head); // its cancelled reply is still to come
    else if (!IsConnected())
        SetIdleTitle(); // the waiting connect was the last word: no reply follows
}

// --- Last server --------------------------------------------------------------------------

bool CEngineCommandQueue::GetLastServer(CServerInfo& server, CRemotePath& path)
{
    bool noPasswordStored = false;
    // The server in memory is preferred, as it can hold a password that was not stored.
    if (m_pLastServer) {
        server = *m_pLastServer;
    } else {
        if (!CLastServer::Read(server, noPasswordStored))
            return false;
    }
    const bool gssHost = IsGssServerHost(server.m_Host);
    if (!gssHost && ((server.m_bDontRememberPass && server.m_Pass.empty()) || noPasswordStored)) {
        std::string password;
        // The prompt may let timers and replies through. Without the flag, OnTimer would find a
        // retry count with an empty list and reset it, and another loss notice would begin a
        // second reconnect.
        m_bPromptOpen = true;
        const bool given = m_Hooks.askPassword && m_Hooks.askPassword(password);
        m_bPromptOpen = false;
        if (!given)
            return false;
        // The password goes into the caller's copy only; m_pLastServer stays as it was, so a later
        // loss can ask again.
        server.m_Pass = password;
        // A typed password is for this connection only: it is never stored as the last server's.
        server.m_bDontRememberPass = 1;
    }
    path = m_pCurrentPath ? *m_pCurrentPath : CLastServer::Path();
    server.m_nPasvMode = CLastServer::PassiveMode();
    return true;
}

void CEngineCommandQueue::SetCurrentPath(const CRemotePath& path)
{
    m_pCurrentPath = std::make_unique<CRemotePath>(path);
}
