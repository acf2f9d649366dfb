#pragma once

#include "core/RemotePath.h"
#include "core/ServerInfo.h"
#include "core/TransferFileInfo.h"
#include "engine/EngineCommand.h"
#include "engine/RetryBlockList.h"

#include <QString>

#include <functional>
#include <list>
#include <memory>
#include <string>

class CMorovantaApi;

// The main window's queue of engine commands.
//
// The main engine runs one operation at a time and refuses a second while busy; the panes,
// the frame's commands and the transfer queue may ask at any moment. Every operation that
// the engine accepted, or that waits behind a running one, is kept in order: the head is
// the one the engine runs, and each reply starts the next. A failed connect is tried again
// on the frame's one-second retry timer, as often as the options allow and never sooner
// than the hold-back delay after the last attempt to that server; a connection lost while
// idle is reconnected to the last server and its last folder. The queue also remembers the
// last server in the options and keeps the window title in step with the connection.
//
// Everything runs on the GUI thread.
class CEngineCommandQueue {
public:
    // What the queue tells the rest of the window; every hook may be left empty.
    struct Hooks {
        std::function<void(const QString& title)> setTitle;
        std::function<void(const std::string& text, int logType)> showStatus;
        std::function<void(bool success, const CRemotePath& path, const std::string& subdir)> listResult;
        std::function<void(int replyBits)> transferReply; // the transfer queue's ProcessReply, slot -1
        std::function<void(const std::string& localFile)> refreshLocalFile;
        std::function<bool()> remoteListNeedsRefresh;
        std::function<void()> startQueueProcessing;
        // Asks for a password; false when the user cancelled.
        std::function<bool(std::string& password)> askPassword;
    };

    CEngineCommandQueue(CMorovantaApi* pApi, Hooks hooks);
    virtual ~CEngineCommandQueue();

    bool Connect(const CServerInfo& server);
    bool List(int nListMode, bool bAddToQueue = false);
    bool ListPath(CRemotePath path, int nListMode, bool bAddToQueue = false);
    bool ListSubdir(CRemotePath parent, const std::string& subdir, int nListMode, bool bAddToQueue = false);
    bool FileTransfer(CTransferFileInfo transferFile);
    bool Disconnect();
    bool RawCommand(const std::string& command, bool bAddToQueue = false);
    bool Chmod(int nValue, const std::string& fileName, CRemotePath path, bool bAddToQueue = false);
    bool Delete(const std::string& fileName, const CRemotePath& path);
    bool RemoveDir(const std::string& dirName, const CRemotePath& path);
    bool MakeDir(const CRemotePath& path);
    bool Rename(const std::string& oldName, const std::string& newName, const CRemotePath& path,
                const CRemotePath& newPath);
    void Cancel();

    void ProcessReply(int nReply, int nCommand);
    void OnTimer();
    bool GetLastServer(CServerInfo& server, CRemotePath& path);
    void SetCurrentPath(const CRemotePath& path);

    bool IsBusy() const { return !m_CommandList.empty(); }
    bool IsConnected() const;
    bool IsListPending() const;
    void SetRecursiveOperation(int operation) { m_RecursiveOperation = operation; }
    int RecursiveOperation() const { return m_RecursiveOperation; }

    int RetryCount() const { return m_nRetryCount; }
    const std::list<CEngineCommand>& Commands() const { return m_CommandList; }
    // The name of a server in the title: "name (host)", or the host alone.
    static std::string TitleName(const CServerInfo& server);

private:
    bool RunWhenIdle(const CEngineCommand& command, int result);
    bool QueueOrRun(const CEngineCommand& command);
    bool ListCommand(const CEngineCommand& command, bool bAddToQueue);
    void StartPendingCommands();
    void ShowRetryStatus();
    void ReportDropped(const CEngineCommand& command, int replyBits);
    void ReconnectAfterLoss();
    void SetWindowTitle(const QString& title);
    void SetConnectingTitle(const CServerInfo& server);
    void SetConnectedTitle(const CServerInfo& server);
    void SetIdleTitle();
    void Log(const std::string& text, int type);

    int m_RecursiveOperation = 0;
    std::unique_ptr<CServerInfo> m_pLastServer;
    std::unique_ptr<CRemotePath> m_pCurrentPath;
    int m_nRetryCount = 0;
    CRetryBlockList m_RetryBlockList;
    CMorovantaApi* m_pApi;
    std::list<CEngineCommand> m_CommandList;
    Hooks m_Hooks;
    // A password prompt is open: retry ticks and lost connections wait for it to close.
    bool m_bPromptOpen = false;
};
