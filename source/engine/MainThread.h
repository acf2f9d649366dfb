#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "engine/EngineCommand.h"
#include "engine/ControlSocket.h"
#include "engine/ControlSocketFactory.h"
#include "core/DirectoryListing.h"
#include "core/EngineLog.h"
#include "core/RemotePath.h"
#include "core/ServerInfo.h"
#include "platform/Thread.h"
#include "platform/Types.h"

class CAsyncRequest;
class CIdentServer;
class CListingCache;

// Kinds of the internal message to a protocol thread (wParam; lParam as noted).
inline constexpr int THREADMSG_REPLY_READY = 0;  // a complete server reply is waiting
inline constexpr int THREADMSG_COMMAND = 1;      // lParam: a heap CEngineCommand the thread frees
inline constexpr int THREADMSG_TRANSFER_END = 2; // lParam: the data connection's end report (OPMODE_ bits and number)
inline constexpr int THREADMSG_CANCEL = 3;       // lParam: 1 while the engine is being destroyed
inline constexpr int THREADMSG_DISCONNECT = 4;
inline constexpr int THREADMSG_REQUEST_ANSWER = 5; // lParam: the answered CAsyncRequest the thread frees
inline constexpr int THREADMSG_REPOST_COMMAND = 6; // run the held command now

// The protocol thread of one engine and the engine's root log.
//
// TWO THREADS. The API object calls the "owner side" functions on its owner's thread;
// everything else runs on the protocol thread, in its message loop: commands, replies,
// cancels, answers and the one-second timer reach the current connection from there.
// The lock guards what the owner side reads or writes (connected and busy flags, current
// folder, last listing, last command, engine options, quit flag, the current
// connection's server). The connections, the held command and the request counter
// belong to the protocol thread alone. The lock is never held while another lock is
// taken, and nothing is posted while it is held.
//
// LIFETIME. Create makes the object and its thread suspended; ResumeThread starts it and
// waits until its connections and timer exist. Quit ends the loop after what is already
// queued; the thread then deletes its connections and the object itself. The owner never
// deletes the object and never touches it after Quit: it waits on its own copy of the
// thread handle (GetThreadHandle), which stays valid however long the thread runs on.
// IsValid tells from a process-wide list of live objects whether a pointer still
// designates one, without touching the memory it points to.
//
// CONNECTIONS. The thread makes its FTP and SFTP connections with the factory it was
// created with: the program's own (engine/protocols) or a test's, which watches or
// replaces a connection. The engine itself knows no protocol.
class CMainThread : public CEngineLog {
public:
    ~CMainThread() override;
    CMainThread(const CMainThread&) = delete;
    CMainThread& operator=(const CMainThread&) = delete;

    // --- Owner side ---------------------------------------------------------------

    // A new thread object with its thread (suspended with CREATE_SUSPENDED); null when
    // the thread cannot be created or the factory is empty.
    static CMainThread* Create(int nPriority, platform::DWORD dwCreateFlags, ControlSocketFactory factory);

    // Where the engine posts and the internal message; set before ResumeThread. Also makes
    // the queues free the records of messages on both numbers that are never delivered.
    void SetMessages(platform::HWND hOwnerWnd, platform::UINT nReplyMessageID, platform::UINT nInternalMessageID);

    // Starts the thread; when it was suspended, waits until its start has run. Returns
    // the previous suspend count.
    platform::DWORD ResumeThread();

    platform::ThreadHandle GetThreadHandle() const { return m_hThread; }
    platform::ThreadId GetThreadId() const { return m_nThreadID; }

    // Marks the engine busy, remembers the command and posts a copy to the thread;
    // nothing after Quit.
    void Command(const CEngineCommand& command);

    // No more commands; cancels a running operation and ends the loop after what is
    // queued. The object may be gone as soon as this returns.
    void Quit();

    bool IsConnected();
    bool IsBusy();
    bool GetCurrentPath(CRemotePath& path);
    CRemotePath GetCurrentPathValue();
    bool GetCurrentServer(CServerInfo& server);
    bool GetWorkingDirListing(CDirectoryListing& listing);
    bool GetWorkingDirPath(CRemotePath& path);
    CEngineCommand GetLastCommand();
    void SetEngineOption(int nOption, int nValue);
    int GetEngineOption(int nOption); // 0 for an option never set

    // True while pThread designates a live thread object whose current connection is
    // none, its FTP or its SFTP connection. Never reads a freed object.
    static bool IsValid(const CMainThread* pThread);

    // Posts a thread message to the protocol thread.
    bool PostThreadMessage(platform::UINT nMessage, platform::WPARAM wParam, platform::LPARAM lParam);
    // Hands an answered request to the protocol thread (THREADMSG_REQUEST_ANSWER). True:
    // the thread owns it. False: the thread is gone and the record has been freed.
    bool PostRequestAnswer(std::unique_ptr<CAsyncRequest> request);

    // --- Protocol thread side -------------------------------------------------------

    void SetConnected(bool bConnected);
    void SetBusy(bool bBusy);
    void SetCurrentPath(const CRemotePath& path);
    // Stores a copy as the last listing and posts NOTIFY_LISTING with another; none
    // forgets the last listing and posts nothing.
    void SetWorkingDirListing(const CDirectoryListing* pListing);
    std::uint64_t NextRequestID(); // the first request gets 1
    std::uint64_t GetRequestCounter() const { return m_nAsyncRequestID; }

    platform::HWND GetOwnerWindow() const { return m_hOwnerWnd; }
    platform::UINT GetReplyMessageID() const { return m_nReplyMessageID; }
    platform::UINT GetInternalMessageID() const { return m_nInternalMessageID; }

    // The lock of the state above; the connections take it to change their server.
    std::recursive_mutex& GetLock() { return m_Lock; }

protected:
    CMainThread();

    // A message of the protocol thread without a window.
    virtual void OnThreadMessage(platform::UINT nMessage, platform::WPARAM wParam, platform::LPARAM lParam);

private:
    static platform::DWORD Run(CMainThread* pThread);
    void InitInstance(std::unique_ptr<CListingCache> cache, std::unique_ptr<CControlSocket> ftp,
                      std::unique_ptr<CControlSocket> sftp);
    void ExitInstance();

    void OnInternalMessage(platform::WPARAM kind, platform::LPARAM lParam);
    void OnCommand(std::unique_ptr<CEngineCommand> pCommand);
    void OnRequestAnswer(platform::LPARAM lParam);
    void RepostHeldCommand();
    void SetCurrentConnection(CControlSocket* pConnection);

    platform::ThreadId m_nThreadID = 0;
    platform::ThreadHandle m_hThread;
    CEngineCommand m_LastCommand;
    std::unique_ptr<CListingCache> m_pDirectoryCache;
    bool m_bConnected = false;
    platform::HWND m_hOwnerWnd = platform::kNoWindow;
    bool m_bBusy = false;
    platform::UINT m_nReplyMessageID = 0;
    platform::UINT m_nInternalMessageID = 0;
    std::recursive_mutex m_Lock;
    ControlSocketFactory m_ConnectionFactory;   // read by the thread at its start only
    CControlSocket* m_pControlSocket = nullptr; // the current connection
    std::unique_ptr<CControlSocket> m_pFtpControlSocket;
    std::unique_ptr<CControlSocket> m_pSftpControlSocket;
    std::uint64_t m_nAsyncRequestID = 0;
    std::unique_ptr<CDirectoryListing> m_pWorkingDir;
    std::map<int, int> m_EngineOptions;
    bool m_bQuit = false;
    std::unique_ptr<CEngineCommand> m_pPostKeepAliveCommand; // the held command
    CRemotePath m_CurrentPath;
    platform::UINT_PTR m_nTimerID = 0;
    std::unique_ptr<CIdentServer> m_pIdentServer; // the permanent ident registration

    // The start event: set once InitInstance has run.
    std::mutex m_StartMutex;
    std::condition_variable m_StartCondition;
    bool m_bStarted = false;
};
