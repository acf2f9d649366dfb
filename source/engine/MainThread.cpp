/*
 * Runs an FTP and an SFTP connection on a thread of their own, which an owner drives by posting
 * messages. Owner calls read shared state under m_Lock or post a record; the loop in Run passes
 * thread messages to OnThreadMessage, which leads to the connection m_pControlSocket points to.
 * The protocol side publishes its state under the same lock. SetMessages has to come before the
 * first Command, which posts under the number set there. After Quit the thread deletes the object
 * itself, so a kept pointer must be tested with IsValid.
 */
#include "engine/MainThread.h"

#include <unordered_set>
#include <utility>

#include "engine/AsyncRequest.h"
#include "engine/listing/ListingCache.h"
#include "engine/Notifications.h"
#include "core/OptionTable.h"
#include "core/SettingsStore.h"
#include "sockets/IdentServer.h"
#include "platform/Messages.h"

using namespace platform;

namespace {

constexpr UINT kThreadTimerInterval = 1000;

// Every live thread object, so IsValid can answer without touching freed memory.
std::mutex g_LiveThreadsLock;
std::unordered_set<const CMainThread*>& LiveThreads()
{
    // A function-local static is built on first use, so a thread object created during static
    // initialization would still find the set ready.
    static std::unordered_set<const CMainThread*> threads;
    return threads;
}

// The record of an internal message, owned by the caller from now on.
template <typename Record>
std::unique_ptr<Record> TakeThreadRecord(LPARAM lParam)
{
    // Call this once per message: a second call on the same lParam would give the record two
    // owners and free it twice. An lParam of 0 gives an empty pointer.
    return std::unique_ptr<Record>(reinterpret_cast<Record*>(lParam));
}

// An internal message that the protocol thread will never see (it ended with the
// message still queued): free the record it carries.
void FreeDroppedThreadMessage(const MSG& msg)
{
    // These two kinds carry a heap record; the others use lParam as a plain number or not at all.
    // A new kind that carries a record needs a branch here, or the record leaks when its message
    // is dropped.
    if (msg.wParam == THREADMSG_COMMAND)
        TakeThreadRecord<CEngineCommand>(msg.lParam).reset();
    else if (msg.wParam == THREADMSG_REQUEST_ANSWER)
        TakeThreadRecord<CAsyncRequest>(msg.lParam).reset();
}

} // namespace

CMainThread::CMainThread()
{
    std::lock_guard guard(g_LiveThreadsLock);
    LiveThreads().insert(this);
}

CMainThread::~CMainThread()
{
    // First of all, so IsValid stops answering true before any member goes.
    std::lock_guard guard(g_LiveThreadsLock);
    LiveThreads().erase(this);
}

// --- Owner side -----------------------------------------------------------------------

CMainThread* CMainThread::Create(int nPriority, DWORD dwCreateFlags, ControlSocketFactory factory)
{
    // Run calls the factory without testing it, so an empty one is turned away before a thread
    // exists.
    if (!factory)
        return nullptr;
    std::unique_ptr<CMainThread> thread(new CMainThread);
    thread->m_ConnectionFactory = std::move(factory);
    CMainThread* self = thread.get();
    ThreadHandle handle = platform::CreateThread([self] { return Run(self); }, dwCreateFlags, nPriority);
    if (!handle)
        return nullptr; // the object goes with `thread`
    thread->m_hThread = handle;
    thread->m_nThreadID = handle.GetId();
    // From here on the thread owns the object and deletes it when it ends.
    return thread.release();
}

void CMainThread::SetMessages(HWND hOwnerWnd, UINT nReplyMessageID, UINT nInternalMessageID)
{
    InstallNotificationRecordFreeing(nReplyMessageID);
    // The handler is registered before the number is stored below, so a command posted under that
    // number already has something to free its record if the thread ends first.
    SetDroppedMessageHandler(nInternalMessageID, FreeDroppedThreadMessage);
    std::lock_guard guard(m_Lock);
    m_hOwnerWnd = hOwnerWnd;
    m_nReplyMessageID = nReplyMessageID;
    m_nInternalMessageID = nInternalMessageID;
}

DWORD CMainThread::ResumeThread()
{
    const DWORD previous = m_hThread.Resume();
    // A previous suspend count of 1 means the thread runs from now on, so this waits until Run has
    // built the connections. With a higher count it is still suspended and the wait would block;
    // with 0 it was already running.
    if (previous == 1) {
        std::unique_lock lock(m_StartMutex);
        m_StartCondition.wait(lock, [this] { return m_bStarted; });
    }
    return previous;
}

void CMainThread::Command(const CEngineCommand& command)
{
    // The record is allocated before the lock and posted after it, which keeps m_Lock held only
    // for the few assignments between.
    auto copy = std::make_unique<CEngineCommand>(command);
    ThreadId threadId = 0;
    UINT message = 0;
    {
        std::lock_guard guard(m_Lock);
        if (m_bQuit)
            return;
        // Set here and not when the thread picks the command up, so IsBusy answers true as soon as
        // Command returns. After Quit the command is dropped and neither the flag nor the last
        // command changes.
        m_bBusy = true;
        m_LastCommand = command;
        threadId = m_nThreadID;
        message = m_nInternalMessageID;
    }
    platform::PostThreadMessage(threadId, message, THREADMSG_COMMAND, std::move(copy));
}

void CMainThread::Quit()
{
    // Everything needed after the lock is copied out first: once WM_QUIT is posted the
    // thread may end and free this object at any moment.
    bool busy = false;
    ThreadId threadId = 0;
    UINT message = 0;
    {
        std::lock_guard guard(m_Lock);
        m_bQuit = true;
        busy = m_bBusy;
        threadId = m_nThreadID;
        message = m_nInternalMessageID;
    }
    // The cancel goes in ahead of WM_QUIT so that running work is told to stop before the loop
    // ends. The 1 arrives as lParam and becomes Cancel(true).
    if (busy)
        platform::PostThreadMessage(threadId, message, THREADMSG_CANCEL, 1);
    platform::PostThreadMessage(threadId, WM_QUIT, 0, 0);
}

bool CMainThread::IsConnected()
{
    std::lock_guard guard(m_Lock);
    return m_bConnected;
}

bool CMainThread::IsBusy()
{
    std::lock_guard guard(m_Lock);
    return m_bBusy;
}

bool CMainThread::GetCurrentPath(CRemotePath& path)
{
    std::lock_guard guard(m_Lock);
    // When there is no connection `path` keeps what the caller had in it, so the result must be
    // tested before the path is used.
    if (!m_bConnected)
        return false;
    path = m_CurrentPath;
    return true;
}

CRemotePath CMainThread::GetCurrentPathValue()
{
    CRemotePath path;
    // The result is ignored on purpose: without a connection the default-constructed path is
    // returned.
    GetCurrentPath(path);
    return path;
}

bool CMainThread::GetCurrentServer(CServerInfo& server)
{
    std::lock_guard guard(m_Lock);
    if (!m_bConnected || m_pControlSocket == nullptr)
        return false;
    // The lock is held across this call because ExitInstance clears the pointer under it before
    // destroying the connection.
    server = m_pControlSocket->GetCurrentServer();
    return true;
}

bool CMainThread::GetWorkingDirListing(CDirectoryListing& listing)
{
    std::lock_guard guard(m_Lock);
    if (!m_pWorkingDir)
        return false;
    listing = *m_pWorkingDir;
    return true;
}

bool CMainThread::GetWorkingDirPath(CRemotePath& path)
{
    std::lock_guard guard(m_Lock);
    if (!m_pWorkingDir)
        return false;
    path = m_pWorkingDir->m_Path;
    return true;
}

CEngineCommand CMainThread::GetLastCommand()
{
    std::lock_guard guard(m_Lock);
    return m_LastCommand;
}

void CMainThread::SetEngineOption(int nOption, int nValue)
{
    std::lock_guard guard(m_Lock);
    m_EngineOptions[nOption] = nValue;
}

int CMainThread::GetEngineOption(int nOption)
{
    std::lock_guard guard(m_Lock);
    const auto found = m_EngineOptions.find(nOption);
    // An option that was never set reads as 0, the same as one set to 0.
    return found != m_EngineOptions.end() ? found->second : 0;
}

bool CMainThread::IsValid(const CMainThread* pThread)
{
    // While the object is in the list its destructor has not begun, and it cannot begin
    // before we let go of the list's lock.
    std::lock_guard guard(g_LiveThreadsLock);
    // Only the pointer's value is looked up, so a pointer to a deleted object can be passed in.
    // The list's lock is taken before the state lock; code holding m_Lock must not take the list's
    // lock, or the two could deadlock.
    if (LiveThreads().count(pThread) == 0)
        return false;
    auto* thread = const_cast<CMainThread*>(pThread);
    std::lock_guard stateGuard(thread->m_Lock);
    const CControlSocket* current = thread->m_pControlSocket;
    return current == nullptr || current == thread->m_pFtpControlSocket.get() ||
           current == thread->m_pSftpControlSocket.get();
}

bool CMainThread::PostThreadMessage(UINT nMessage, WPARAM wParam, LPARAM lParam)
{
    return platform::PostThreadMessage(m_nThreadID, nMessage, wParam, lParam);
}

bool CMainThread::PostRequestAnswer(std::unique_ptr<CAsyncRequest> request)
{
    // Ownership of the request travels with the message; OnRequestAnswer takes it back on the
    // protocol thread.
    return platform::PostThreadMessage(m_nThreadID, m_nInternalMessageID, THREADMSG_REQUEST_ANSWER, std::move(request));
}

// --- Protocol thread side -------------------------------------------------------------

void CMainThread::SetConnected(bool bConnected)
{
    std::lock_guard guard(m_Lock);
    m_bConnected = bConnected;
}

void CMainThread::SetBusy(bool bBusy)
{
    std::lock_guard guard(m_Lock);
    m_bBusy = bBusy;
}

void CMainThread::SetCurrentPath(const CRemotePath& path)
{
    std::lock_guard guard(m_Lock);
    m_CurrentPath = path;
}

void CMainThread::SetWorkingDirListing(const CDirectoryListing* pListing)
{
    // Null clears the stored listing and sends the owner no notification.
    if (pListing == nullptr) {
        std::lock_guard guard(m_Lock);
        m_pWorkingDir.reset();
        return;
    }
    // Two copies are made: this one goes to the owner with the notification, while the one stored
    // below answers GetWorkingDirListing. Neither side can then change or free the other's.
    auto posted = std::make_unique<CDirectoryListing>(*pListing);
    HWND owner = kNoWindow;
    UINT message = 0;
    {
        std::lock_guard guard(m_Lock);
        m_pWorkingDir = std::make_unique<CDirectoryListing>(*pListing);
        owner = m_hOwnerWnd;
        message = m_nReplyMessageID;
    }
    PostNotification<NOTIFY_LISTING>(owner, message, std::move(posted));
}

// OnRequestAnswer compares against this counter, so taking a new number also makes the answer to
// any earlier question stale.
std::uint64_t CMainThread::NextRequestID() { return ++m_nAsyncRequestID; }

// --- The thread -------------------------------------------------------------------------

DWORD CMainThread::Run(CMainThread* pThread)
{
    // The cache handle takes a lock of its own, so it is made before the state lock is
    // taken: that lock is never held while another is taken. The connections are made
    // here too: each one opens a listing cache handle.
    auto cache = std::make_unique<CListingCache>();
    const ControlSocketFactory& factory = pThread->m_ConnectionFactory;
    std::unique_ptr<CControlSocket> ftp = factory(*pThread, false);
    std::unique_ptr<CControlSocket> sftp = factory(*pThread, true);
    {
        std::lock_guard guard(pThread->m_Lock);
        pThread->InitInstance(std::move(cache), std::move(ftp), std::move(sftp));
    }
    {
        std::lock_guard start(pThread->m_StartMutex);
        // Written under the mutex that ResumeThread waits on, so the change cannot slip in between
        // its test of the flag and its sleep.
        pThread->m_bStarted = true;
    }
    pThread->m_StartCondition.notify_all();

    MSG msg;
    // The loop ends when GetMessage returns 0 for WM_QUIT, or a negative value on failure; both
    // lead to the same cleanup.
    while (GetMessage(msg, kNoWindow, 0, 0) > 0) {
        TranslateMessage(msg);
        if (msg.hwnd == kNoWindow)
            pThread->OnThreadMessage(msg.message, msg.wParam, msg.lParam);
        DispatchMessage(msg);
    }

    // The connections are taken down while the object is still whole and still in the live list;
    // only then does the delete remove it.
    pThread->ExitInstance();
    delete pThread;
    return 0;
}

void CMainThread::InitInstance(std::unique_ptr<CListingCache> cache, std::unique_ptr<CControlSocket> ftp,
                               std::unique_ptr<CControlSocket> sftp)
{
    // Runs on the protocol thread with m_Lock held by Run. The timer belongs to no window, so its
    // ticks arrive as thread messages and are told apart by this ID.
    m_nTimerID = SetTimer(kNoWindow, 0, kThreadTimerInterval);
    m_pDirectoryCache = std::move(cache);
    m_pPostKeepAliveCommand.reset();

    m_pFtpControlSocket = std::move(ftp);
    m_pSftpControlSocket = std::move(sftp);
    // FTP is current until a connect command chooses otherwise, so m_pControlSocket has a target
    // before the first connect if the factory made one.
    m_pControlSocket = m_pFtpControlSocket.get();
    if (m_pFtpControlSocket)
        m_pFtpControlSocket->SetParent(this);
    if (m_pSftpControlSocket)
        m_pSftpControlSocket->SetParent(this);
    if (CSettingsStore::GetNumber(OPTION_USEIDENTSERVER) && !CSettingsStore::GetNumber(OPTION_IDENTWHENCONNECTINGONLY))
        m_pIdentServer = std::make_unique<CIdentServer>(this);
}

void CMainThread::ExitInstance()
{
    KillTimer(kNoWindow, m_nTimerID);
    std::unique_ptr<CControlSocket> ftp;
    std::unique_ptr<CControlSocket> sftp;
    {
        // IsValid compares against these pointers under the lock.
        std::lock_guard guard(m_Lock);
        m_pControlSocket = nullptr;
        ftp = std::move(m_pFtpControlSocket);
        sftp = std::move(m_pSftpControlSocket);
    }
    // Destroyed after the lock is released, so their destructors do not run under m_Lock, and
    // before the directory cache goes.
    ftp.reset();
    sftp.reset();
    m_pDirectoryCache.reset();
    m_pIdentServer.reset();
}

void CMainThread::OnThreadMessage(UINT nMessage, WPARAM wParam, LPARAM lParam)
{
    // Ticks reach the current connection only; the other one gets none until a connect command
    // makes it current.
    if (nMessage == m_nInternalMessageID)
        OnInternalMessage(wParam, lParam);
    else if (nMessage == WM_TIMER && wParam == m_nTimerID && m_pControlSocket != nullptr)
        m_pControlSocket->OnTimerTick();
}

void CMainThread::OnInternalMessage(WPARAM kind, LPARAM lParam)
{
    switch (kind) {
    case THREADMSG_REPLY_READY:
        if (m_pControlSocket)
            m_pControlSocket->HandleServerReply();
        break;
    case THREADMSG_COMMAND:
        OnCommand(TakeThreadRecord<CEngineCommand>(lParam));
        break;
    case THREADMSG_TRANSFER_END:
        if (m_pControlSocket)
            m_pControlSocket->TransferEnd(static_cast<int>(lParam));
        break;
    case THREADMSG_CANCEL:
        if (m_pControlSocket)
            m_pControlSocket->Cancel(lParam != 0);
        break;
    case THREADMSG_DISCONNECT:
        if (m_pControlSocket)
            m_pControlSocket->Disconnect();
        break;
    case THREADMSG_REQUEST_ANSWER:
        OnRequestAnswer(lParam);
        break;
    case THREADMSG_REPOST_COMMAND:
        RepostHeldCommand();
        break;
    default:
        break;
    }
}

void CMainThread::OnCommand(std::unique_ptr<CEngineCommand> pCommand)
{
    if (!pCommand)
        return;
    // A single command can be held: a later one that also finds the connection not ready replaces
    // it. The test comes before the connect handling, so a held connect does not yet switch
    // connections or clear the path.
    if (m_pControlSocket != nullptr && !m_pControlSocket->IsReadyForCommand()) {
        m_pPostKeepAliveCommand = std::move(pCommand);
        return;
    }
    const CEngineCommand& command = *pCommand;
    if (command.m_nCommand == ENGINECMD_CONNECT) {
        SetCurrentPath(CRemotePath());
        const bool sftp = (command.m_Server.m_nServerType & SERVERTYPE_SFTP) != 0;
        SetCurrentConnection(sftp ? m_pSftpControlSocket.get() : m_pFtpControlSocket.get());
    }
    // Read without the lock, which is fine here because only the protocol thread writes this
    // pointer.
    CControlSocket* connection = m_pControlSocket;
    if (connection == nullptr)
        return;
    switch (command.m_nCommand) {
    case ENGINECMD_CONNECT:
        connection->Connect(command.m_Server);
        break;
    case ENGINECMD_LIST:
        connection->List(false, 0, command.m_Path, command.m_Param1, command.m_nParam);
        break;
    case ENGINECMD_TRANSFER:
        // The pointer leads into the command record, which is freed when this method returns.
        connection->FileTransfer(&command.m_TransferFile, false, 0);
        break;
    case ENGINECMD_CUSTOM:
        connection->FtpCommand(command.m_Param1);
        break;
    case ENGINECMD_DELETE:
        connection->Delete(command.m_Param1, command.m_Path);
        break;
    case ENGINECMD_REMOVEDIR:
        connection->RemoveDir(command.m_Param1, command.m_Path);
        break;
    case ENGINECMD_RENAME:
        connection->Rename(command.m_Param1, command.m_Param2, command.m_Path, command.m_NewPath);
        break;
    case ENGINECMD_MAKEDIR:
        connection->MakeDir(command.m_Path);
        break;
    case ENGINECMD_CHMOD:
        connection->Chmod(command.m_Param1, command.m_Path, command.m_nParam);
        break;
    default:
        break;
    }
}

void CMainThread::OnRequestAnswer(LPARAM lParam)
{
    std::unique_ptr<CAsyncRequest> request = TakeThreadRecord<CAsyncRequest>(lParam);
    if (!request) {
        LogMessageAt(__FILE__, __LINE__, LOGTYPE_DEBUG_WARNING, "Request reply without data");
        return;
    }
    // If the counter stands at 8, an answer numbered 7 belongs to a question that has been
    // superseded, and is dropped. The record is freed on every way out of this method.
    if (request->m_nRequestID != m_nAsyncRequestID) {
        LogMessageAt(__FILE__, __LINE__, LOGTYPE_DEBUG_INFO, "Ignoring old request ID");
        return;
    }
    if (m_pControlSocket)
        m_pControlSocket->AnswerRequest(request->m_nAnswer, request.get());
}

void CMainThread::RepostHeldCommand()
{
    if (!m_pPostKeepAliveCommand)
        return;
    // The command goes through the queue again instead of straight to OnCommand, so it meets the
    // readiness test once more and may be held again.
    platform::PostThreadMessage(m_nThreadID, m_nInternalMessageID, THREADMSG_COMMAND,
                                std::move(m_pPostKeepAliveCommand));
}

void CMainThread::SetCurrentConnection(CControlSocket* pConnection)
{
    // The lock is for the owner side: IsValid and GetCurrentServer read this pointer from other
    // threads.
    std::lock_guard guard(m_Lock);
    m_pControlSocket = pConnection;
}
