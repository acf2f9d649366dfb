/*
 * Turns calls from the owner's thread into work for one engine's protocol thread. A call is
 * checked against its arguments and the engine's state, then becomes a CEngineCommand sent through
 * PostCommand; cancel and disconnect travel as bare thread messages, and a list request may end at
 * the listing cache. Init has to succeed before the thread object may be used, and Destroy returns
 * the object to that unstarted state. The live-object set and the thread pointer's changes share
 * one lock, which is what lets IsValid judge a pointer from outside.
 */
#include "engine/MorovantaApi.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "engine/AsyncRequest.h"
#include "core/GssServerList.h"
#include "engine/listing/ListingCache.h"
#include "engine/MainThread.h"
#include "core/NotifyKinds.h"
#include "core/OptionTable.h"
#include "core/SettingsStore.h"
#include "platform/Messages.h"
#include "platform/Sockets.h"

using namespace platform;

namespace {

constexpr DWORD kThreadEndWait = 10000;
// One value for every API object in the process; atomic because owners on different threads may
// read it in Destroy while it is being changed.
std::atomic<DWORD> g_ThreadEndWait{kThreadEndWait};

// Every live API object, so IsValid can answer without touching freed memory.
std::mutex g_LiveApisLock;
std::unordered_set<const CMorovantaApi*>& LiveApis()
{
    // Built on first use, so a global API object can register itself during static initialisation,
    // and the set is destroyed after that object.
    static std::unordered_set<const CMorovantaApi*> apis;
    return apis;
}

} // namespace

CMorovantaApi::CMorovantaApi() : m_nReplyMessageID(RegisterWindowMessage(kApiReplyMessageName))
{
    std::lock_guard guard(g_LiveApisLock);
    LiveApis().insert(this);
}

CMorovantaApi::~CMorovantaApi()
{
    // Runs before the lock is taken: Destroy locks the same non-recursive mutex, so calling it
    // under the guard would deadlock.
    Destroy();
    std::lock_guard guard(g_LiveApisLock);
    LiveApis().erase(this);
}

// A failed start leaves m_bInited false, so Init may be called again.
int CMorovantaApi::Init(HWND hOwnerWnd, UINT nReplyMessage, ControlSocketFactory factory)
{
    if (m_bInited)
        return REPLY_ALREADY_INITIALISED;
    // A number given once stays in use: a later Init with 0, even after Destroy, keeps it.
    if (nReplyMessage != 0)
        m_nReplyMessageID = nReplyMessage;
    m_hOwnerWnd = hOwnerWnd;

    m_nInternalMessageID = RegisterWindowMessage(kInternalApiMessageName);
    if (m_nInternalMessageID == 0)
        return REPLY_NOT_INITIALISED;

    // Suspended, so the message numbers, the handle copy and m_pMainThread are all in place before
    // the thread runs any code.
    CMainThread* thread = CMainThread::Create(THREAD_PRIORITY_BELOW_NORMAL, CREATE_SUSPENDED, std::move(factory));
    if (thread == nullptr)
        return REPLY_NOT_INITIALISED;
    thread->SetMessages(m_hOwnerWnd, m_nReplyMessageID, m_nInternalMessageID);
    thread->SetTarget(m_hOwnerWnd, m_nReplyMessageID);
    m_hThread = thread->GetThreadHandle();
    {
        std::lock_guard guard(g_LiveApisLock); // IsValid reads the pointer under this lock
        m_pMainThread = thread;
    }
    // Returns only when the thread's start has run, so m_bInited is set for an engine that already
    // has its connections.
    thread->ResumeThread();

    m_bInited = true;
    return REPLY_OK;
}

// A second call finds m_bInited false and does nothing, so the destructor after an explicit
// Destroy posts no second quit notification.
void CMorovantaApi::Destroy()
{
    if (!m_bInited)
        return;
    const ThreadHandle thread = m_hThread;
    CMainThread* mainThread = m_pMainThread;
    {
        std::lock_guard guard(g_LiveApisLock);
        // Cleared before Quit, so that IsValid on another thread sees null and not a pointer to an
        // object that may be freeing itself.
        m_pMainThread = nullptr;
    }
    // The last touch of the thread object: it may free itself from here on.
    mainThread->Quit();
    // The result is not looked at. With the default wait, a thread that needs 12 seconds is left
    // running after 10, and the steps below go ahead.
    thread.Wait(g_ThreadEndWait.load());
    // Posted after the wait, so when the thread ended in time this follows everything it posted to
    // the owner window.
    PostMessage(m_hOwnerWnd, m_nReplyMessageID, MakeNotifyParam(NOTIFY_ENGINE_QUIT), 0);
    m_hThread = ThreadHandle();
    m_bInited = false;
}

bool CMorovantaApi::IsValid(const CMorovantaApi* pApi)
{
    // Held across both tests, so the API object cannot leave the set, nor its thread pointer
    // change, between the lookup and the read of the member.
    std::lock_guard guard(g_LiveApisLock);
    if (LiveApis().count(pApi) == 0)
        return false;
    return pApi->m_pMainThread != nullptr && CMainThread::IsValid(pApi->m_pMainThread);
}

void CMorovantaApi::SetThreadEndWaitForTesting(DWORD milliseconds) { g_ThreadEndWait = milliseconds; }

// Needs an initialised engine: m_pMainThread is null before Init and after Destroy, so callers
// test m_bInited first. The same holds for Busy.
bool CMorovantaApi::Connected() { return m_pMainThread->IsConnected(); }

bool CMorovantaApi::Busy() { return m_pMainThread->IsBusy(); }

int CMorovantaApi::IsConnected()
{
    if (!m_bInited)
        return REPLY_NOT_INITIALISED;
    return Connected() ? REPLY_OK : REPLY_NOT_CONNECTED;
}

int CMorovantaApi::IsBusy()
{
    if (!m_bInited)
        return REPLY_NOT_INITIALISED;
    return Busy() ? REPLY_BUSY : REPLY_IDLE;
}

// m_bInited comes first because the other two tests use the thread object. An engine that is both
// unconnected and busy, as during a logon, reports REPLY_NOT_CONNECTED.
int CMorovantaApi::RefusalOfCommand()
{
    if (!m_bInited)
        return REPLY_NOT_INITIALISED;
    if (!Connected())
        return REPLY_NOT_CONNECTED;
    if (Busy())
        return REPLY_BUSY;
    return 0;
}

int CMorovantaApi::PostCommand(const CEngineCommand& command)
{
    // The busy flag is set inside this call, so a second command issued at once is refused with
    // REPLY_BUSY even if the thread has not yet seen the first.
    m_pMainThread->Command(command);
    return REPLY_PENDING;
}

// A host may log on without a user name when it is a Kerberos host: its canonical name (the
// name itself when it does not resolve) is on the list, matched as the logon matches it.
bool CMorovantaApi::IsGssServer(const std::string& host) const { return IsGssServerHost(host); }

// The arguments are judged before the engine's state: port 0 gives REPLY_INVALID_PARAM even before
// Init. An existing connection is no reason for refusal here, only a running operation is.
int CMorovantaApi::Connect(const CServerInfo& server)
{
    if (server.m_Host.empty())
        return REPLY_INVALID_PARAM;
    if (server.m_nPort < 1 || server.m_nPort > 65535)
        return REPLY_INVALID_PARAM;
    // The host list is consulted only when the user name is empty, which spares ordinary logons
    // the name lookup.
    if (server.m_User.empty() && !IsGssServer(server.m_Host))
        return REPLY_INVALID_PARAM;
    if ((server.m_nServerType & SERVERTYPE_FAMILY_MASK) == 0)
        return REPLY_INVALID_PARAM;
    if (!m_bInited)
        return REPLY_NOT_INITIALISED;
    if (Busy())
        return REPLY_BUSY;

    CEngineCommand command;
    command.m_nCommand = ENGINECMD_CONNECT;
    command.m_Server = server;
    return PostCommand(command);
}

// Answers a list request from the cache for the current server: REPLY_OK when the
// listing was found (and passes the unsure test when asked), 0 otherwise.
int CMorovantaApi::ListFromCache(const CRemotePath& path, const std::string* subdir, int nListMode)
{
    CServerInfo server;
    // Without a folder or a current server there is no key to look up; the 0 sends the caller on
    // to PostListCommand.
    if (path.IsEmpty() || !m_pMainThread->GetCurrentServer(server))
        return 0;
    CListingCache cache;
    CDirectoryListing listing;
    // With a subdir, path is the parent and the pair is looked up; without one, path is the listed
    // folder itself.
    const bool found =
        subdir != nullptr ? cache.LookupSubdir(path, *subdir, server, listing) : cache.Lookup(path, server, listing);
    if (!found || ((nListMode & LIST_NO_UNSURE) != 0 && !PassesUnsureTest(listing)))
        return 0;
    // Makes the cached listing the last listing and posts NOTIFY_LISTING, so the owner is notified
    // just as for a listing fetched from the server.
    m_pMainThread->SetWorkingDirListing(&listing);
    return REPLY_OK;
}

int CMorovantaApi::List(int nListMode)
{
    if (!m_bInited)
        return REPLY_NOT_INITIALISED;
    if (!Connected())
        return REPLY_NOT_CONNECTED;
    if ((nListMode & LIST_REFRESH) != 0)
        return REPLY_INVALID_PARAM;
    // Cache-only implies a cache lookup, so a caller may pass LIST_CACHE_ONLY alone. A hit then
    // returns REPLY_OK; a miss gives REPLY_BUSY or, when idle, REPLY_ERROR.
    if ((nListMode & LIST_CACHE_ONLY) != 0)
        nListMode |= LIST_USE_CACHE;

    CRemotePath path;
    if ((nListMode & LIST_USE_CACHE) != 0) {
        // The working directory's path is preferred; the current path stands in when there is none
        // or it is empty.
        if (!m_pMainThread->GetWorkingDirPath(path) || path.IsEmpty())
            m_pMainThread->GetCurrentPath(path);
        if (ListFromCache(path, nullptr, nListMode) == REPLY_OK)
            return REPLY_OK;
    }
    // After a cache miss the command names the folder that was looked up; without LIST_USE_CACHE
    // the path is still empty.
    return PostListCommand(path, std::string(), nListMode);
}

int CMorovantaApi::ListPath(const CRemotePath& path, int nListMode)
{
    if (!m_bInited)
        return REPLY_NOT_INITIALISED;
    if (!Connected())
        return REPLY_NOT_CONNECTED;
    // The two flags contradict each other: one forbids asking the server, the other demands it.
    if ((nListMode & LIST_CACHE_ONLY) != 0 && (nListMode & LIST_REFRESH) != 0)
        return REPLY_INVALID_PARAM;
    if ((nListMode & LIST_CACHE_ONLY) != 0)
        nListMode |= LIST_USE_CACHE;
    if (path.IsEmpty())
        return REPLY_INVALID_PARAM;
    // LIST_REFRESH wins over LIST_USE_CACHE: with both set the lookup is skipped and the request
    // goes to the server.
    if ((nListMode & LIST_USE_CACHE) != 0 && (nListMode & LIST_REFRESH) == 0 &&
        ListFromCache(path, nullptr, nListMode) == REPLY_OK)
        return REPLY_OK;
    return PostListCommand(path, std::string(), nListMode);
}

int CMorovantaApi::ListSubdir(const CRemotePath& parent, const std::string& subdir, int nListMode)
{
    if (!m_bInited)
        return REPLY_NOT_INITIALISED;
    if (!Connected())
        return REPLY_NOT_CONNECTED;
    if ((nListMode & LIST_CACHE_ONLY) != 0 && (nListMode & LIST_REFRESH) != 0)
        return REPLY_INVALID_PARAM;
    if ((nListMode & LIST_CACHE_ONLY) != 0)
        nListMode |= LIST_USE_CACHE;
    if (subdir.empty())
        return REPLY_INVALID_PARAM;
    if (parent.IsEmpty())
        return REPLY_INVALID_PARAM;
    // The non-null subdir pointer selects the lookup by parent and name.
    if ((nListMode & LIST_USE_CACHE) != 0 && (nListMode & LIST_REFRESH) == 0 &&
        ListFromCache(parent, &subdir, nListMode) == REPLY_OK)
        return REPLY_OK;
    return PostListCommand(parent, subdir, nListMode);
}

// The part every list request shares once the cache could not answer it.
int CMorovantaApi::PostListCommand(const CRemotePath& path, const std::string& subdir, int nListMode)
{
    // Tested only here, after the cache had its chance, so a cached listing is served while an
    // operation runs.
    if (Busy())
        return REPLY_BUSY;
    // The cache has already missed, and a cache-only request must not reach the server.
    if ((nListMode & LIST_CACHE_ONLY) != 0)
        return REPLY_ERROR;

    CEngineCommand command;
    command.m_nCommand = ENGINECMD_LIST;
    command.m_Path = path;
    // Empty when path itself is to be listed; Command relies on this to tell the two kinds of list
    // apart.
    command.m_Param1 = subdir;
    command.m_nParam = nListMode;
    return PostCommand(command);
}

int CMorovantaApi::FileTransfer(const CTransferFileInfo& transferFile)
{
    if (!m_bInited)
        return REPLY_NOT_INITIALISED;
    if (!Connected())
        return REPLY_NOT_CONNECTED;
    // Sits between the connected and busy tests, so an incomplete transfer gets
    // REPLY_INVALID_PARAM even while the engine is busy; RefusalOfCommand would report busy first.
    if (transferFile.m_RemoteFile.empty() || transferFile.m_LocalFile.empty() || transferFile.m_RemotePath.IsEmpty())
        return REPLY_INVALID_PARAM;
    if (Busy())
        return REPLY_BUSY;

    CEngineCommand command;
    command.m_nCommand = ENGINECMD_TRANSFER;
    command.m_TransferFile = transferFile;
    return PostCommand(command);
}

int CMorovantaApi::Cancel()
{
    if (!m_bInited)
        return REPLY_NOT_INITIALISED;
    // No connection is asked for, so a logon still in progress can be cancelled too.
    if (!Busy())
        return REPLY_IDLE;
    m_pMainThread->PostThreadMessage(m_nInternalMessageID, THREADMSG_CANCEL, 0);
    return REPLY_PENDING;
}

int CMorovantaApi::Disconnect()
{
    if (const int refusal = RefusalOfCommand(); refusal != 0)
        return refusal;
    // Sent as a message of its own and not through PostCommand, so the remembered last command
    // stays as it was.
    m_pMainThread->PostThreadMessage(m_nInternalMessageID, THREADMSG_DISCONNECT, 0);
    return REPLY_PENDING;
}

int CMorovantaApi::GetCurrentServer(CServerInfo& server)
{
    if (!m_bInited)
        return REPLY_NOT_INITIALISED;
    if (!Connected())
        return REPLY_NOT_CONNECTED;
    // The connection can end on the protocol thread after the test above, so a failed read is
    // reported as not connected as well.
    return m_pMainThread->GetCurrentServer(server) ? REPLY_OK : REPLY_NOT_CONNECTED;
}

int CMorovantaApi::RawCommand(const std::string& command)
{
    if (const int refusal = RefusalOfCommand(); refusal != 0)
        return refusal;
    CServerInfo server;
    if (const int result = GetCurrentServer(server); result != REPLY_OK)
        return result;
    // Comes before the empty test: on SFTP even an empty command gives REPLY_NOT_SUPPORTED.
    if ((server.m_nServerType & SERVERTYPE_SFTP) != 0)
        return REPLY_NOT_SUPPORTED;
    if (command.empty())
        return REPLY_INVALID_PARAM;

    CEngineCommand engineCommand;
    engineCommand.m_nCommand = ENGINECMD_CUSTOM;
    engineCommand.m_Param1 = command;
    return PostCommand(engineCommand);
}

int CMorovantaApi::PostNameInFolderCommand(int commandId, const std::string& name, const CRemotePath& path)
{
    if (const int refusal = RefusalOfCommand(); refusal != 0)
        return refusal;
    if (name.empty())
        return REPLY_INVALID_PARAM;
    // Resolved at the time of the call, so the command keeps its folder even if the current one
    // changes before it runs. It is still empty when no current folder is known.
    CRemotePath folder = path.IsEmpty() ? m_pMainThread->GetCurrentPathValue() : path;
    if (folder.IsEmpty())
        return REPLY_INVALID_PARAM;

    CEngineCommand command;
    command.m_nCommand = commandId;
    command.m_Param1 = name;
    command.m_Path = folder;
    return PostCommand(command);
}

int CMorovantaApi::Delete(const std::string& fileName, const CRemotePath& path)
{
    return PostNameInFolderCommand(ENGINECMD_DELETE, fileName, path);
}

int CMorovantaApi::RemoveDir(const std::string& dirName, const CRemotePath& path)
{
    return PostNameInFolderCommand(ENGINECMD_REMOVEDIR, dirName, path);
}

int CMorovantaApi::MakeDir(const CRemotePath& path)
{
    if (const int refusal = RefusalOfCommand(); refusal != 0)
        return refusal;
    // A folder without a parent, such as a root, cannot be made; an empty path does not fall back
    // to the current folder here.
    if (path.IsEmpty() || !path.HasParent())
        return REPLY_INVALID_PARAM;

    CEngineCommand command;
    command.m_nCommand = ENGINECMD_MAKEDIR;
    command.m_Path = path;
    return PostCommand(command);
}

int CMorovantaApi::Rename(const std::string& oldName, const std::string& newName, const CRemotePath& path,
                          const CRemotePath& newPath)
{
    if (const int refusal = RefusalOfCommand(); refusal != 0)
        return refusal;
    if (oldName.empty() || newName.empty())
        return REPLY_INVALID_PARAM;
    CRemotePath folder = path.IsEmpty() ? m_pMainThread->GetCurrentPathValue() : path;
    if (folder.IsEmpty())
        return REPLY_INVALID_PARAM;

    CEngineCommand command;
    command.m_nCommand = ENGINECMD_RENAME;
    command.m_Param1 = oldName;
    command.m_Param2 = newName;
    command.m_Path = folder;
    // Passed on as given, even when empty; only the source folder is filled in from the current
    // one.
    command.m_NewPath = newPath;
    return PostCommand(command);
}

int CMorovantaApi::Chmod(int nValue, const std::string& fileName, const CRemotePath& path)
{
    if (const int refusal = RefusalOfCommand(); refusal != 0)
        return refusal;
    if (fileName.empty())
        return REPLY_INVALID_PARAM;

    CEngineCommand command;
    command.m_nCommand = ENGINECMD_CHMOD;
    command.m_Param1 = fileName;
    // Unlike in Delete and Rename, an empty path is not replaced by the current folder.
    command.m_Path = path;
    command.m_nParam = nValue;
    return PostCommand(command);
}

// Goes through the public calls, so every check and cache lookup applies afresh. As m_bInited is
// tested first, a bad server before Init gives REPLY_NOT_INITIALISED here, not the
// REPLY_INVALID_PARAM of a direct Connect.
int CMorovantaApi::Command(const CEngineCommand& command)
{
    if (!m_bInited)
        return REPLY_NOT_INITIALISED;
    switch (command.m_nCommand) {
    case ENGINECMD_CONNECT:
        return Connect(command.m_Server);
    case ENGINECMD_LIST:
        // The name is tested before the path, so a subdir without a parent is refused by
        // ListSubdir and not taken for a plain List. A List that missed the cache at /pub was
        // stored with that path and reruns as ListPath.
        if (!command.m_Param1.empty())
            return ListSubdir(command.m_Path, command.m_Param1, command.m_nParam);
        if (command.m_Path.IsEmpty())
            return List(command.m_nParam);
        return ListPath(command.m_Path, command.m_nParam);
    case ENGINECMD_TRANSFER:
        return FileTransfer(command.m_TransferFile);
    case ENGINECMD_DISCONNECT:
        return Disconnect();
    case ENGINECMD_CUSTOM:
        return RawCommand(command.m_Param1);
    case ENGINECMD_DELETE:
        return Delete(command.m_Param1, command.m_Path);
    case ENGINECMD_REMOVEDIR:
        return RemoveDir(command.m_Param1, command.m_Path);
    case ENGINECMD_RENAME:
        return Rename(command.m_Param1, command.m_Param2, command.m_Path, command.m_NewPath);
    case ENGINECMD_MAKEDIR:
        return MakeDir(command.m_Path);
    case ENGINECMD_CHMOD:
        return Chmod(command.m_nParam, command.m_Param1, command.m_Path);
    default:
        return REPLY_INVALID_PARAM;
    }
}

int CMorovantaApi::AnswerAsyncRequest(int nAction, std::unique_ptr<CAsyncRequest> pAsyncRequestData)
{
    if (pAsyncRequestData == nullptr)
        return REPLY_CRITICAL | REPLY_INVALID_PARAM;
    // Asked before the record is read in any way, since the pointer may be stale.
    if (!CAsyncRequest::IsLive(pAsyncRequestData.get())) {
        pAsyncRequestData.release(); // not a live record: nothing here may free it
        return REPLY_CRITICAL;
    }
    // From here the local owns the record, so each refusal below frees it on return.
    std::unique_ptr<CAsyncRequest> request = std::move(pAsyncRequestData);
    if (!m_bInited)
        return REPLY_NOT_INITIALISED;
    if (!Connected())
        return REPLY_NOT_CONNECTED;

    const int type = request->m_nRequestType;
    if (type == ASYNCREQ_CERTIFICATE) {
        // The cast checks that the record really is of the class its type number claims before the
        // certificate is looked at.
        const auto* certificate = dynamic_cast<const CCertificateRequest*>(request.get());
        if (certificate == nullptr || certificate->m_pCertificate == nullptr)
            return REPLY_INVALID_PARAM;
    }
    if (type < ASYNCREQ_FILE_EXISTS || type > ASYNCREQ_GSS_USER)
        return REPLY_INVALID_PARAM;

    // Written before the handover; afterwards the record belongs to the protocol thread or is
    // already freed.
    request->m_nAnswer = nAction;
    if (!m_pMainThread->PostRequestAnswer(std::move(request)))
        return REPLY_ERROR; // the thread is gone; the record has been freed
    return REPLY_OK;
}

int CMorovantaApi::SetEngineOption(int nOption, int nValue)
{
    if (!m_bInited)
        return REPLY_NOT_INITIALISED;
    // The thread's option map would take any number, so this is where unknown options are kept
    // out.
    if (nOption != API_OPTION_SHOW_HIDDEN)
        return REPLY_INVALID_PARAM;
    m_pMainThread->SetEngineOption(nOption, nValue);
    return REPLY_OK;
}

int CMorovantaApi::SetDebugLevel(int nDebugLevel)
{
    if (!m_bInited)
        return REPLY_NOT_INITIALISED;
    return m_pMainThread->SetDebugLevel(nDebugLevel) ? REPLY_OK : REPLY_ERROR;
}
