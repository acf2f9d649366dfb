#pragma once

#include <memory>
#include <string>

#include "core/DirectoryListing.h"
#include "core/EngineLog.h"
#include "core/RemotePath.h"
#include "core/ServerInfo.h"
#include "core/TransferFileInfo.h"
#include "core/SettingsStore.h"
#include "engine/listing/ListingCache.h"
#include "sockets/AsyncSocketEx.h"

#include <cstdint>
#include <ctime>
#include <list>

class CAsyncRequest;
class CIdentServer;
class CMainThread;
class CSocketLayer;

// Operation bits of a control connection (m_Operation.nOpMode) and modes of a data
// connection.
inline constexpr int OPMODE_CONNECT = 0x0001;
inline constexpr int OPMODE_COMMAND = 0x0002;
inline constexpr int OPMODE_LIST = 0x0004;
inline constexpr int OPMODE_TRANSFER = 0x0008;
inline constexpr int OPMODE_DOWNLOAD = 0x0010;         // with OPMODE_TRANSFER
inline constexpr int OPMODE_UPLOAD = 0x0020;           // with OPMODE_TRANSFER
inline constexpr int OPMODE_TRANSFER_ERROR = 0x0040;   // added by a data connection that failed
inline constexpr int OPMODE_TRANSFER_TIMEOUT = 0x0080; // added by a data connection that timed out
inline constexpr int OPMODE_DELETE = 0x0100;
inline constexpr int OPMODE_REMOVEDIR = 0x0200;
inline constexpr int OPMODE_DISCONNECT = 0x0400;
inline constexpr int OPMODE_MAKEDIR = 0x0800;
inline constexpr int OPMODE_RENAME = 0x1000;
inline constexpr int OPMODE_CHMOD = 0x2000;

// The end report of a data connection (THREADMSG_TRANSFER_END) carries the connection's
// OPMODE_ bits in its low 16 bits and, above them, the number that its control connection
// gave it (1 to TRANSFEREND_LAST_NUMBER, then again from 1; 0 when none was given). A
// report that a replaced connection posted before it was deleted is thus never taken for
// the end of the connection that followed it.
inline constexpr int TRANSFEREND_MODE_BITS = 0xFFFF;
inline constexpr int TRANSFEREND_NUMBER_SHIFT = 16;
inline constexpr int TRANSFEREND_LAST_NUMBER = 0x7FFF;

// Base of the data one running operation keeps; each operation has its own subclass.
class COperationData {
public:
    virtual ~COperationData() = default;
};

// The operation a connection is running: none while nOpMode is 0 and OpState -1.
//
// Each operation names its steps with an enum class of its own; OpState keeps the step's
// number, which the debug log shows ("OpState=%d"). Its data is a COperationData
// subclass of its own, read only through DataAs, which gives nullptr when the running
// operation keeps another kind (or none).
struct COperation {
    int nOpMode = 0;
    int OpState = -1;
    std::unique_ptr<COperationData> pData;

    // -1: the operation has not taken its first step yet.
    static constexpr int kNotStarted = -1;

    bool HasStarted() const { return OpState != kNotStarted; }
    template <class State>
    State StateAs() const
    {
        return static_cast<State>(OpState);
    }
    template <class State>
    bool IsIn(State state) const
    {
        return OpState == static_cast<int>(state);
    }
    template <class State>
    void SetState(State state)
    {
        OpState = static_cast<int>(state);
    }
    template <class Data>
    Data* DataAs() const
    {
        return dynamic_cast<Data*>(pData.get());
    }
};

// A control connection of an engine, as its protocol thread drives it.
//
// ONE OPERATION AT A TIME. The thread starts an operation with one of the command
// operations below (Connect to Chmod); the connection then carries it on by itself as
// server replies (HandleServerReply), the data connection's end (TransferEnd), answers
// to its questions (AnswerRequest) and timer ticks arrive, and ends it by clearing the
// thread's busy flag and posting NOTIFY_REPLY with the thread's last command id.
// IsReadyForCommand false makes the thread hold the next command until the connection
// posts THREADMSG_REPOST_COMMAND.
//
// THREAD. A connection lives on its protocol thread and is used only there. The one
// thing another thread reads is the server (CMainThread::GetCurrentServer takes the
// owner's lock and calls GetCurrentServer), so the server changes only through
// SetCurrentServer, under that lock.
//
// LOG. The connection is a log of its own, attached below the thread's root log by the
// thread when it creates the connection. Status, command, reply and error lines go
// through ShowStatus, which hides passwords.
//
// SOCKET. The connection is the socket of the control connection; its layers (proxy,
// TLS, GSS) are made by the derived connection when it connects, owned here and freed
// by Close.
class CControlSocket : public CAsyncSocketEx, public CEngineLog {
public:
    explicit CControlSocket(CMainThread* pOwner);
    ~CControlSocket() override;

    CControlSocket(const CControlSocket&) = delete;
    CControlSocket& operator=(const CControlSocket&) = delete;

    using CAsyncSocketEx::Connect;

    // Closes the socket and frees the listing copy, the layers and the bandwidth
    // records, without ending an operation; safe on a connection that never connected.
    void Close() override;

    // Command operations. List and FileTransfer are first called with bFinish false
    // and no error; the connection calls them again itself when its data connection ends.
    virtual void Connect(const CServerInfo& server) = 0;
    virtual void List(bool bFinish, int nError, const CRemotePath& path, const std::string& subdir, int nListMode) = 0;
    virtual void FtpCommand(const std::string& command) = 0;
    virtual void Disconnect() = 0;
    virtual void FileTransfer(const CTransferFileInfo* pTransferFile, bool bFinish, int nError) = 0;
    virtual void Delete(const std::string& fileName, const CRemotePath& path) = 0;
    virtual void Rename(const std::string& oldName, const std::string& newName, const CRemotePath& path,
                        const CRemotePath& newPath) = 0;
    virtual void MakeDir(const CRemotePath& path) = 0;
    virtual void RemoveDir(const std::string& dirName, const CRemotePath& path) = 0;
    // bQuit is set while the engine is being destroyed.
    virtual void Cancel(bool bQuit) = 0;
    virtual void Chmod(const std::string& fileName, const CRemotePath& path, int nValue) = 0;

    // Applies the user's answer to a question of the running operation; the record stays
    // the caller's.
    virtual void AnswerRequest(int nAction, CAsyncRequest* pRequest) = 0;
    // Once a second from the protocol thread's timer.
    virtual void OnTimerTick() = 0;
    virtual bool IsReadyForCommand() = 0;
    // A complete server reply is waiting.
    virtual void HandleServerReply() = 0;
    // A data connection has ended: its end report (OPMODE_ bits and number, see
    // TRANSFEREND_MODE_BITS).
    virtual void TransferEnd(int nMode) = 0;
    // Closes the connection and ends the running operation with the REPLY_ bits.
    virtual void DoClose(int nError) = 0;

    // A copy of the connection's server. Off the protocol thread only under the owner's lock.
    CServerInfo GetCurrentServer() const;

    // Logs a status, command, reply or error line exactly as given, with the secrets of
    // PASS, ACCT and SITE PSWD hidden (MaskSecretsForLog).
    void ShowStatus(const std::string& text, int type);
    // The same with a text of the string table.
    void ShowStatusId(unsigned int stringId, int type);

    // The ASCII form of a host name (IDNA ToASCII, unassigned code points allowed); the
    // name as given when it cannot be converted.
    std::string ConvertDomainName(const std::string& host);
    // The conversion itself; false when the name cannot be converted.
    static bool ToAsciiHostName(const std::string& host, std::string& ascii);

    // Bandwidth sharing of file data (see BandwidthShare.h); direction 0 download, 1 upload.
    static std::int64_t GetSpeedLimitFromOptions(std::time_t now, int kindOption, int valueOption,
                                                 const SpeedLimitRuleList& rules);
    static std::int64_t GetSpeedLimit(int direction, std::time_t now);
    std::int64_t GetAbleToTransferSize(int direction, bool& waited, int bufferSize = 0);
    bool SpendTransferred(int direction, std::int64_t bytes);
    void RemoveFromTransferLists();

    // Keeps a copy of the listing and takes its server as the connection's; with
    // makeCurrent the thread also gets it as the engine's working-folder listing.
    void SetDirectoryListing(const CDirectoryListing& listing, bool makeCurrent = true);

    // Keeping the listings that the user sees in line with a change the connection made
    // on the server, without listing the folder again. Callers hold the listing cache's
    // lock from the look-up to the hand-on.
    // The folder's listing from the cache (keepTime: it keeps its age), the connection's
    // last listing or the engine's working-folder listing; false when none holds it.
    bool FindFolderListing(CListingCache& cache, const CServerInfo& server, const CRemotePath& folder,
                           CDirectoryListing& listing, bool& keepTime);
    // Stores a changed listing and hands it to whichever of those showed the folder.
    void HandOnListing(CListingCache& cache, const CDirectoryListing& listing, bool keepTime,
                       bool alwaysReplaceWorkingDir);
    // An upload that sent data changed its folder: the file is there (or may be), its size
    // and date no longer known. Its entry is marked so (or added) in the folder's listing,
    // which is handed on, so that a list showing the folder shows the file and knows to
    // read the folder again. Takes the cache's lock itself.
    void NoteUploadInListing(CListingCache& cache, const CServerInfo& server, const CTransferFileInfo& transfer,
                             int nSuccessful);

    // The end of a list operation that got its listing, FTP and SFTP alike: "Directory
    // listing successful", the listing merged with what the cache held of the folder
    // (entries seen since `listStartTime` win) and stored, linked to its parent when it was
    // listed as `subDir` of `parentPath`, then handed on. The caller then resets its
    // operation with REPLY_OK.
    void CompleteListing(CListingCache& cache, CDirectoryListing& listing, const CServerInfo& server,
                         const CRemotePath& parentPath, const std::string& subDir,
                         const platform::CTime& listStartTime);

    // Puts the proxy layer of the proxy options on the connection (none for type 0). An
    // unknown type closes the connection as critical: it is never made around the proxy
    // the user asked for.
    bool AddProxyLayer(int proxyType);

protected:
    // The data connection reports through the connection's protocol thread.
    friend class CTransferSocket;

    // Connects the socket to the host (in its ASCII form) and reports as Connect does.
    // A direct connect under way registers with the ident server when it is on.
    bool ConnectToHost(const std::string& host, unsigned port);

    // Reports of the proxy and GSS layers in words; other layers' events are left alone.
    int OnLayerEvent(std::list<CLayerEvent>& events) override;

    // Replaces the server under the owner's lock.
    void SetCurrentServer(const CServerInfo& server);

    CMainThread* m_pOwner;
    COperation m_Operation;
    CServerInfo m_CurrentServer;
    std::unique_ptr<CDirectoryListing> m_pDirectoryListing;
    // Layers made by the derived connection; the socket uses them until Close.
    std::unique_ptr<CSocketLayer> m_pProxyLayer;
    // The proxy refused the login: trying again with the same login cannot help, so the
    // connect ends as critical (no retries that could lock the proxy account).
    bool m_bProxyLogonRefused = false;
    std::unique_ptr<CSocketLayer> m_pSslLayer;
    std::unique_ptr<CSocketLayer> m_pGssLayer;
    // The ident registration made by ConnectToHost, freed by Close.
    std::unique_ptr<CIdentServer> m_pIdentServer;
};
