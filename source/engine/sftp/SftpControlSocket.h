#pragma once

#include "engine/ControlSocket.h"
#include "engine/listing/ListingCache.h"
#include "engine/sftp/SftpChannel.h"
#include "platform/ChildProcess.h"

#include <chrono>
#include <memory>
#include <string>

class CFileExistsRequest;
class CFtpListResult;
class CSftpTransferData;
class CSftpListData;
enum class SftpListState : int;

// The SFTP connection of a protocol thread.
//
// The connection makes the TCP connection to the server (through the proxy layer when one
// is configured) and, once it stands, hands the connected socket to a helper process that
// runs SSH and SFTP on it directly. The connection keeps its own descriptor only to see
// the server close while no command runs. Speed limits apply to the file data: the helper
// asks for an allowance before it moves file bytes, and the connection grants what the
// bandwidth share allows; the helper's progress reports (a few a second) drive the
// transfer status and the activity lights. Each engine command becomes one or more helper
// commands; each helper answer continues the running operation (HandleServerReply), one
// operation at a time.
//
// Everything runs on the protocol thread: the channel delivers the helper's messages
// through its hidden window there. Closing the connection ends the helper.
class CSftpControlSocket : public CControlSocket, private CSFtpIpc::Owner {
public:
    explicit CSftpControlSocket(CMainThread* pOwner);
    ~CSftpControlSocket() override;

    void Connect(const CServerInfo& server) override;
    void List(bool bFinish, int nError, const CRemotePath& path, const std::string& subdir, int nListMode) override;
    void FtpCommand(const std::string&) override {}
    void Disconnect() override;
    void FileTransfer(const CTransferFileInfo* pTransferFile, bool bFinish, int nError) override;
    void Delete(const std::string& fileName, const CRemotePath& path) override;
    void Rename(const std::string& oldName, const std::string& newName, const CRemotePath& path,
                const CRemotePath& newPath) override;
    void MakeDir(const CRemotePath& path) override;
    void RemoveDir(const std::string& dirName, const CRemotePath& path) override;
    void Cancel(bool bQuit) override;
    void Chmod(const std::string& fileName, const CRemotePath& path, int nValue) override;
    void AnswerRequest(int nAction, CAsyncRequest* pRequest) override;
    void OnTimerTick() override;
    bool IsReadyForCommand() override { return true; }
    void HandleServerReply() override;
    void TransferEnd(int) override {}
    void DoClose(int nError = 0) override;

    void ResetOperation(int nSuccessful);

    // The file-exists check of the running transfer: 0 to go on, else the REPLY_ bits to
    // end with.
    int CheckFileExists();
    void ApplyFileExistsAnswer(int nAction, CFileExistsRequest* pRequest);
    // A progress report of the helper (bytes moved since the last one).
    void PostTransferStatus(int bytes);

    // The text shown for the server in "Connecting to %s ...": the host, with ":port"
    // only for a port other than 22.
    static std::string ServerText(const std::string& host, int port);
    // A text of the string table with its "%s" replaced by `value`.
    static std::string TextFor(unsigned id, const std::string& value);

protected:
    void OnConnect(int nErrorCode) override;
    void OnReceive(int nErrorCode) override;
    void OnSend(int nErrorCode) override;
    void OnClose(int nErrorCode) override;

private:
    // The channel's calls.
    void OnClientMessage(int id, int length, const char* data) override;
    void OnClientError(int code) override;
    void ShowChannelStatus(const std::string& text, int type) override { ShowStatus(text, type); }

    bool StartHelper();
    bool SendToHelper(int id, const std::string& data);
    bool SendTextToHelper(int id, const std::string& text);
    // The helper's text as log lines of `logType`, one per line when `splitLines`.
    void ShowResponseLines(const char* data, int length, bool splitLines, int logType);
    void OnAllowanceRequest(int length, const char* data);
    void OnTextAnswer(int id, int length, const char* data);
    void PostQuestion(int id, int length, const char* data);
    void ContinueAfterAnswer(bool error);
    bool InTransfer() const;
    // At most a few notices a second per direction.
    void PostActivity(int direction);
    void NoteActivity();
    void UpdateUploadedEntry(int nSuccessful);

    // Listing (SftpList.cpp).
    CSftpListData& ListData();
    void StartList(const CRemotePath& path, const std::string& subdir, int nListMode);
    bool UseCachedListing(const CRemotePath& path);
    void SendListState(SftpListState state);
    bool ReadWorkingPath(CRemotePath& path, std::string& text);
    std::unique_ptr<CFtpListResult> NewListParser();
    void AddListingLines(CFtpListResult& parser);
    void FinishListing();
    bool BuildListing(CFtpListResult& parser, const std::string& pathText, const CRemotePath& fallback,
                      CDirectoryListing& listing);

    // Transfer (SftpFileTransfer.cpp).
    CSftpTransferData* TransferData();
    void StartTransfer(const CTransferFileInfo& file);
    void SendTransferState();
    void OnTransferAnswer();
    void OnTransferFolderReached();
    void OnTransferMakeDirAnswer();
    void OnTransferListAnswer();
    void RunFileExistsStep();
    bool FindUsableListing(const CRemotePath& folder, bool forceLookup, CDirectoryListing& listing);
    void SendGetOrPut();
    void SetDownloadedFileTime();
    void AddMadeFolderToCache(const CRemotePath& folder);

    // File and folder commands (SftpFileCommands.cpp).
    void RemoveFromFolderListing(const CRemotePath& folder, const std::string& name);
    void OnRenameAnswer();
    void SendMakeDirStep();

    // Keeping cached listings in line (SftpListingUpdate.cpp); the cache lock is held.
    bool FindFolderListing(const CRemotePath& folder, CDirectoryListing& listing, bool& keepTime);
    void HandOnListing(const CDirectoryListing& listing, bool keepTime, bool alwaysReplaceWorkingDir = false);

    bool m_bReplyError = false;
    bool m_bQuit = false;
    std::string m_Reply;
    std::unique_ptr<platform::ProcessHandle> m_hClientProcess;
    std::unique_ptr<CSFtpIpc> m_pIpc;
    CServerInfo m_Server;
    std::string m_ServerText;
    CListingCache m_ListingCache;
    bool m_bTcpConnected = false;         // OnConnect has reported the connection up
    std::int64_t m_nLastActivity[2] = {}; // steady milliseconds of the last notice per direction
    bool m_bAwaitingUser = false;         // a host-key question or a prompt is with the user
    // When the server last sent data or the helper last reported; the time-out counts from it.
    std::chrono::steady_clock::time_point m_LastActivity = std::chrono::steady_clock::now();
};
