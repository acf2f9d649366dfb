#pragma once

#include <memory>
#include <string>

#include "engine/ControlSocketFactory.h"
#include "engine/EngineCommand.h"
#include "core/RemotePath.h"
#include "core/ServerInfo.h"
#include "core/TransferFileInfo.h"
#include "platform/Thread.h"
#include "platform/Types.h"

class CAsyncRequest;
class CMainThread;

// The names of the engine's two registered messages, the same in every instance.
inline constexpr const char* kInternalApiMessageName =
    "MorovantaInternalApiMessage{6F1C2A3E-9B47-4D85-A0E2-3C7B5D19F864}";
inline constexpr const char* kApiReplyMessageName = "MorovantaApiReplyMessage{B83E50D7-1A6C-4F29-9E3B-72D4C0A1E5F6}";

// The front door of one engine.
//
// Every call runs on the owner window's thread and returns at once with REPLY_ bits:
// the checks of a call run in a fixed order and the first that fails gives the result;
// a refused call posts nothing and logs nothing. An accepted command goes to the
// engine's protocol thread (CMainThread) and the call returns REPLY_PENDING; its outcome,
// and everything else the engine has to say, arrives later as a message posted to the
// owner window on the reply message (wParam = NOTIFY_ kind << 16 | low word); the
// receiver takes a notification's record with TakeNotificationRecord (engine/Notifications.h).
//
// A list request that the listing cache can answer is answered at once, busy or not:
// NOTIFY_LISTING is posted and the call returns REPLY_OK.
//
// Destroy ends the protocol thread, waits for it at most 10 seconds on a handle of the
// API object's own, and posts NOTIFY_ENGINE_QUIT whether or not the thread ended in
// time. The thread object frees itself when its thread ends; the API object never
// touches it after asking it to quit.
class CMorovantaApi {
public:
    CMorovantaApi();
    virtual ~CMorovantaApi();
    CMorovantaApi(const CMorovantaApi&) = delete;
    CMorovantaApi& operator=(const CMorovantaApi&) = delete;

    // Starts the engine for the owner window. nReplyMessage 0 keeps the reply message in use.
    // The factory makes the protocol thread's connections: the program passes
    // ProgramConnections() (engine/protocols), a test one of its own.
    int Init(platform::HWND hOwnerWnd, platform::UINT nReplyMessage, ControlSocketFactory factory);
    platform::UINT GetReplyMessage() const { return m_nReplyMessageID; }

    int IsConnected();
    int IsBusy();

    int Connect(const CServerInfo& server);
    int List(int nListMode);
    int ListPath(const CRemotePath& path, int nListMode);
    int ListSubdir(const CRemotePath& parent, const std::string& subdir, int nListMode);
    int FileTransfer(const CTransferFileInfo& transferFile);
    int Cancel();
    int Disconnect();
    int GetCurrentServer(CServerInfo& server);
    int RawCommand(const std::string& command);
    int Delete(const std::string& fileName, const CRemotePath& path);
    int RemoveDir(const std::string& dirName, const CRemotePath& path);
    int MakeDir(const CRemotePath& path);
    int Rename(const std::string& oldName, const std::string& newName, const CRemotePath& path,
               const CRemotePath& newPath);
    int Chmod(int nValue, const std::string& fileName, const CRemotePath& path);
    // Runs a stored command again through the matching call above.
    int Command(const CEngineCommand& command);

    // Hands the user's answer back with the request record, which the engine takes in
    // every case: it goes to the protocol thread (REPLY_OK), or it is refused and freed.
    // The one exception is a pointer that designates no live request record at all
    // (REPLY_CRITICAL): it is released untouched, as nothing may safely free it.
    int AnswerAsyncRequest(int nAction, std::unique_ptr<CAsyncRequest> pAsyncRequestData);

    int SetEngineOption(int nOption, int nValue);
    int SetDebugLevel(int nDebugLevel);

    // Ends the engine and posts NOTIFY_ENGINE_QUIT; nothing when not initialised.
    void Destroy();

    // True while pApi designates a live API object whose protocol thread object is live
    // too. Never reads a freed object.
    static bool IsValid(const CMorovantaApi* pApi);

    // How long Destroy waits for the protocol thread (10,000 ms); tests shorten it.
    static void SetThreadEndWaitForTesting(platform::DWORD milliseconds);

private:
    bool Connected();
    bool Busy();
    // The refusal every command on a connection shares (not initialised, not connected,
    // busy), or 0 when the command may go ahead.
    int RefusalOfCommand();
    int PostListCommand(const CRemotePath& path, const std::string& subdir, int nListMode);
    // Delete and RemoveDir: one name in a folder (the current one when the path is empty).
    int PostNameInFolderCommand(int commandId, const std::string& name, const CRemotePath& path);
    bool IsGssServer(const std::string& host) const;
    int PostCommand(const CEngineCommand& command);
    int ListFromCache(const CRemotePath& path, const std::string* subdir, int nListMode);

    CMainThread* m_pMainThread = nullptr;
    platform::UINT m_nInternalMessageID = 0;
    bool m_bInited = false;
    platform::UINT m_nReplyMessageID = 0;
    platform::HWND m_hOwnerWnd = platform::kNoWindow;
    // Our own handle of the protocol thread: it outlives the thread object, which frees
    // its own handle when the thread ends.
    platform::ThreadHandle m_hThread;
};
