#pragma once

#include "engine/ControlSocket.h"
#include "engine/ftp/FtpReplyReader.h"
#include "engine/listing/ListingCache.h"
#include "engine/listing/ListingParser.h"
#include "platform/AddressLookup.h"
#include "platform/Time.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/ftp/FtpListData.h"
#include "engine/ftp/FtpTransferData.h"

class CDirectoryListing;
class CTransferSocket;
class CLocalFile;
class CFileExistsRequest;

// The FTP control connection of a protocol thread.
//
// REPLIES. Bytes read from the server go through the reply reader (FtpReplyReader.h),
// which keeps one line per complete reply; each complete reply posts
// THREADMSG_REPLY_READY to the thread, and the thread's HandleServerReply hands the
// oldest one to the running operation, after the read event has returned. Replies are
// handled one per message, in arrival order.
//
// COMMANDS. At most one command line is outstanding: a line given while the reply to the
// previous one is awaited waits in the pending tail and goes out once that reply has
// been handled. A line that the socket took only in part is finished as soon as the
// socket can take more. A line holding CR, LF or NUL is never sent: it would be read as
// two commands.
//
// OPERATIONS. An operation starts when an operation method sets nOpMode and ends only
// through ResetOperation (directly, or through DoClose), which posts NOTIFY_REPLY. Its
// steps are named per operation (ListState, TransferState, LogonState, MakeDirState,
// RenameState); its data is read once where a reply, a data end or an answer comes in,
// through m_Operation.DataAs, and handed down to the steps by reference. A step that
// ended the operation returns at once: the data is gone with it.
//
// TEXT. Lines go out and are read as UTF-8 while m_bUTF8 is set, else in the local code
// page (Windows-1252); a reply line that is not UTF-8 turns m_bUTF8 off unless the
// server's UTF-8 mode is forced.
class CCertificateInfo;
class CFtpMakeDirData;
class CFtpRenameData;

class CFtpControlSocket : public CControlSocket, private CFtpReplyReader::Events {
public:
    explicit CFtpControlSocket(CMainThread* pOwner);
    ~CFtpControlSocket() override;

    // Operations of the control-connection interface.
    void Connect(const CServerInfo& server) override;
    void List(bool bFinish, int nError, const CRemotePath& path, const std::string& subdir, int nListMode) override;
    void FtpCommand(const std::string& command) override;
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
    bool IsReadyForCommand() override;
    void HandleServerReply() override;
    void TransferEnd(int nMode) override;
    void DoClose(int nError = 0) override;

    // The oldest complete reply line, decoded; "" when there is none.
    std::string GetReplyLine();
    // The first digit of the oldest complete reply line; 0 when there is none.
    int GetReplyCode() const;

    // Logs and sends one command line. False only after the line was refused or sending
    // failed; the operation has then already been ended (and for a send failure or a
    // refused logon command, the connection closed).
    bool SendLine(const std::string& command);

    // Ends the running operation with the REPLY_ bits and posts NOTIFY_REPLY.
    void ResetOperation(int nSuccessful);

    // Reads the folder of a "PWD" or "MKD" reply and makes it the thread's current
    // folder; `reply` then holds the folder text. False (the operation ended with
    // REPLY_ERROR) when no folder can be read.
    bool ParseWorkingDirReply(std::string& reply);
    // Takes one inner line of a FEAT reply while the logon waits for it.
    void ParseFeatLine(const std::string& line);
    bool IsEmptyListingReply();
    bool NeedModeZChange() const;
    bool NeedModeZLevel() const;
    // A compressed transfer to this server failed or stalled: listings and transfers to
    // it go on without MODE Z, on every connection of the program, until it ends.
    bool ModeZGivenUp() const;
    // Some servers stop reading a compressed upload: one that has not moved for this long
    // is sent again at once without compression.
    static constexpr int kModeZStallSeconds = 5;
    void RetryUploadUncompressed();

    // The file-exists check of the running transfer: 0 to go on (TransferState::Type, or
    // AwaitFileExistsAnswer while the owner is asked), else the REPLY_ bits to end with.
    int CheckFileExists();
    // Applies the owner's answer while the transfer waits for it (AwaitFileExistsAnswer).
    void ApplyFileExistsAnswer(int nAction, CFileExistsRequest* pRequest);

    // Creates the socket, inside the local port range when one is configured (a range of
    // one port included).
    virtual bool Create();
    // Applies the user's answer to a Kerberos question of the logon; false when the request
    // is of another type.
    bool AnswerGssRequest(int nAnswer, CAsyncRequest* pRequest);

    // --- The listing's data channel (FtpListChannel.cpp) ---

    // A new data connection in m_pTransferSocket for `nMode`. False when it could not be
    // made; the operation has then ended with REPLY_ERROR.
    bool SetUpDataConnection(int nMode, bool bPasv);
    // The number for the next data connection's end report (TRANSFEREND_NUMBER_SHIFT).
    int NextDataConnectionNumber();
    // Sends PASV or EPSV; or makes a listening data connection and sends PORT or EPRT.
    // False when the operation has ended.
    bool OpenDataChannel(int nMode, bool bPasv);
    enum class PassiveReply { Accepted, Refused, Failed };
    // Reads a PASV or EPSV reply into the port and the host to connect to, which is
    // always the control connection's peer. Refused: try the other mode; Failed: end.
    PassiveReply ReadPassiveReply(std::string& host, int& port);
    // Connects a passive data connection; false when that failed at once.
    bool ConnectDataChannel(const std::string& host, int port);
    // Readies the listing parser of a new data connection: it keeps the received text
    // only while listings are shown in the log (OPTION_DEBUGSHOWLISTING).
    void PrepareListingParser();
    // Takes the entries of the ended listing data connection into `listing`, after
    // logging its raw lines when asked to and saying which names were left out. False
    // (nothing taken; the error is shown) when it listed more entries than a listing
    // may hold.
    bool TakeListedEntries(platform::CTime listStart, CDirectoryListing& listing);

    // --- Data connections through the generic proxy (FtpTransferChannel.cpp) ---

    // Active mode through a SOCKS proxy: the data connection (made, with its proxy layer)
    // asks its proxy to listen for the server (BIND); the address the proxy reports is
    // announced once it arrives (AnnounceProxyListener). An HTTP proxy cannot listen: a
    // clear error. False when the operation has ended.
    bool ListenThroughProxy();
    // Sends PORT (IPv4) or EPRT (IPv6) for the address where the proxy listens.
    void AnnounceProxyListener(const platform::sockaddr* address);
    // The host a passive data connection goes to: the control connection's peer, or,
    // through a proxy, the target the control connection asked the proxy for. False when
    // neither is known.
    bool GetDataConnectionHost(std::string& host);

protected:
    void OnClose(int nErrorCode) override;
    void OnReceive(int nErrorCode) override;
    void OnSend(int nErrorCode) override;

    // Advances the logon after a reply (bSkipReply false) or resends the current step.
    void ContinueLogon(bool bSkipReply);
    void OnConnect(int nErrorCode) override;
    int OnLayerEvent(std::list<CLayerEvent>& events) override;

    bool m_bKeepAliveActive = false;
    bool m_bCertRejected = false;
    // The data connection of the running listing or transfer; ending the operation
    // deletes it.
    std::unique_ptr<CTransferSocket> m_pTransferSocket;
    // The data connection of a cancelled operation that lets its TLS handshake finish
    // before it closes (CTransferSocket::CloseAfterCancel); dropped once closed, when the
    // aborted command's final reply comes, or after the timeout.
    std::unique_ptr<CTransferSocket> m_pClosingTransferSocket;
    std::time_t m_ClosingTransferSince = 0;
    void DropClosingTransferSocket(bool whenTimedOut);
    // The look-up of the host's canonical name before a connect (dropped by DoClose),
    // and its answer, which the layer chain is built for.
    platform::AddressLookup m_CanonicalNameLookup;
    std::string m_CanonicalHost;
    // The local file of the running transfer, read or written by the data connection;
    // ending the operation closes it (after the data connection is gone).
    std::unique_ptr<CLocalFile> m_pDataFile;
    platform::CTime m_LastSendTime;
    std::string m_ConnectedHost;
    CFtpReplyReader m_RecvBuffer;
    platform::CTime m_LastRecvTime;
    bool m_bModeZActive = false;
    void GiveUpModeZ();

    // NAMES ON THE WIRE. A listed name goes back to the server as the bytes the server sent
    // for it, whichever way it was read for display: a folder may hold UTF-8 names beside
    // names in another code page. The names whose bytes the connection's text mode would
    // not give back are kept here, for the server in m_WireNamesServer; a command's path
    // segments that are such names go out as those bytes.
    std::unordered_map<std::string, std::string> m_WireNames;
    std::string m_WireNamesServer;
    bool m_bUtf8AtListStart = true;
    // Takes the names of an ended listing; a server that speaks UTF-8 stays in UTF-8 when
    // only some of the names are not.
    void AdoptWireNames(std::vector<CFtpListResult::WireName> names);
    // A command line as the bytes that go to the server.
    std::string EncodeForWire(const std::string& line) const;
    bool m_bModeZAnnounced = false;
    int m_nModeZLevel = 8;
    bool m_bUTF8 = true;
    bool m_bUTF8Announced = false;
    bool m_bClntAnnounced = false;
    bool m_bSiblingServer = false;
    bool m_bAwaitingReply = false;
    bool m_bSkipReply = false;
    // ABORTED TRANSFERS. A listing or transfer cancelled after its command went out still
    // owes its final reply (the server answers 426 or 226 once the data connection is
    // closed); until it comes, replies of class 1 and that final reply are dropped, so
    // that each later reply meets its own command.
    bool m_bDrainAbortedReply = false;
    // A transient refusal met while draining, held until the next reply shows whether it
    // ended the aborted command or refused ours (a server still busy refuses for now).
    bool m_bBusyReplyHeld = false;
    std::string m_LastCommandLine; // as given to SendLine, for sending it again
    // True when the reply in front was the aborted command's (and has been taken).
    bool DrainAbortedReply(bool commandAwaited);
    void EndDrain();
    bool OwesAFinalReply() const;
    // Command bytes not yet handed to the socket, in order; the first
    // m_nUnfinishedLineLength of them finish a line that has partly gone out.
    std::string m_SendBuffer;
    std::size_t m_nUnfinishedLineLength = 0;
    bool m_bProtP = false;
    bool m_bMvsSyst = false;
    bool m_bBs2000Syst = false;
    bool m_bCheckForTimeout = true;
    // The number given to the latest data connection; TransferEnd takes only the end
    // report of the data connection in m_pTransferSocket.
    int m_nDataConnectionNumber = 0;
    // The server has closed the connection; ResetOperation closes it once the running
    // operation has ended (OnClose).
    bool m_bCloseAfterOperation = false;

private:
    // File transfer (FtpFileTransfer.cpp, FtpTransferLookup.cpp, FtpTransferChannel.cpp).
    void StartTransfer(const CTransferFileInfo& file);
    void EnterTransferState(CFtpTransferData& data, TransferState state);
    void TransferReplyStep(CFtpTransferData& data);
    void TransferEndOfData(CFtpTransferData& data, int nError);
    void GoOnAfterFileExistsAnswer(CFtpTransferData& data);
    std::string TransferFileName(const CFtpTransferData& data);
    void SendModeZLevel(CFtpTransferData& data);
    void OnTransferPwdReply(CFtpTransferData& data, bool afterCwd);
    void OpenLocalFileForTransfer(CFtpTransferData& data);
    std::int64_t RemoteSizeOfTarget(const CFtpTransferData& data);
    void OnRestReply(CFtpTransferData& data, int code);
    void SendTransferCommand(CFtpTransferData& data);
    void OnTransferCommandReply(CFtpTransferData& data, int code);
    void TryCompleteTransfer(CFtpTransferData& data);
    // A binary download's local length when the file's size was known before and the
    // length differs from it; -1 otherwise.
    std::int64_t UnexpectedDownloadLength(const CFtpTransferData& data) const;
    // The SIZE after a download of unexpected length: only a server that now reports
    // that very length makes it a success.
    void OnVerifySizeReply(CFtpTransferData& data, int code);
    void SetDownloadedFileTime(const CFtpTransferData& data);
    void LookupTargetInCurrentListing(CFtpTransferData& data);
    void LookupTargetInCache(CFtpTransferData& data);
    // Reads the running transfer's data itself: the operation may have ended on the way.
    void RunFileExistsStep();
    void ListTransferFolder(CFtpTransferData& data);
    void SendTransferListCommand(CFtpTransferData& data);
    void OnTransferListReply(CFtpTransferData& data, int code);
    bool TransferListingPath(const CFtpTransferData& data, CRemotePath& path);
    void OnTransferListingEndOfData(CFtpTransferData& data);
    void TryCompleteTransferListing(CFtpTransferData& data);
    void UseEmptyTransferListing(CFtpTransferData& data);
    void OnTransferListingDataFailure();
    void EnterMakeDirState(CFtpTransferData& data);
    void MakeNextTransferFolder(CFtpTransferData& data);
    void OnMakeDirReply(CFtpTransferData& data, int code);
    bool ChoosePassiveMode();
    bool SetUpTransferDataConnection(CFtpTransferData& data, bool forListing);
    void OpenTransferChannel(CFtpTransferData& data);
    void RetryTransferChannelInOtherMode(CFtpTransferData& data);
    void OnTransferChannelReply(CFtpTransferData& data, int code);
    bool ConnectPassiveDataConnection(const CFtpTransferData& data);

    // Logon (FtpLogon.cpp, FtpLogonLayers.cpp).
    // The connect once the host's canonical name is known (the Kerberos server list
    // names canonical names): layers, socket, connect.
    void ConnectWithCanonicalName(const std::string& canonicalHost);
    bool SetUpConnectionLayers();
    int LogonType() const;
    void PostSecureState(int nState);
    void ContinueLogonSequence(int logonType, bool bSkipReply);
    // True when the logon starts again on the same connection; false when it was closed.
    bool HandleRefusedLogonStep(int logonType, int code);
    void SendLogonCommand(int logonType);
    void ReadSystReply(const std::string& reply);
    void SendTlsTailOrFinish();
    void FinishLogon();
    void AskGssQuestion(int nType, int nResumeState);
    bool AddTlsLayer();
    bool StartTlsSession();
    bool AddGssLayer();
    // The GSS layer's GetClientAuth: 1 authenticated, -1 the outcome follows as a layer
    // event, anything else failed.
    int StartGssAuthentication();
    bool GssIsAuthenticated();
    std::string GssUserFromTicket();
    class CGssLayer* GssLayer() const;

    // The listing operation (FtpList.cpp).
    void StartList(const CRemotePath& path, const std::string& subdir, int nListMode);
    // With LIST_USE_CACHE a cached listing may answer (nullopt: it did, the operation
    // ended); otherwise the next state: MODE Z, its level, or TYPE A.
    std::optional<ListState> ListCacheStep(CFtpListData& data);
    void HandleListReply(CFtpListData& data);
    void SendListCommand(CFtpListData& data, ListState state, bool failed);
    void SendListLine(CFtpListData& data);
    void ListDataEnded(int nError);
    void CheckListCompletion(CFtpListData& data);
    void CompleteListing(CFtpListData& data, CDirectoryListing& listing);

    // File and folder commands (FtpFileCommands.cpp).
    void MakeNextFolder(CFtpMakeDirData& data);
    void AddMadeFolderToListing(const CRemotePath& folder);
    void RemoveFromFolderListing(const CRemotePath& folder, const std::string& name);
    void RenameInFolderListing(const CFtpRenameData& data);
    void MoveBetweenFolderListings(const CFtpRenameData& data);

    // Cached listings brought in line with a change on the server (FtpListingUpdate.cpp),
    // used with the cache locked: the folder's listing from the cache, else a copy of the
    // connection's or the thread's working-folder listing of that path (keepTime tells
    // which); then stored back and handed to the listings that show that folder.
    bool FindFolderListing(const CRemotePath& folder, CDirectoryListing& listing, bool& keepTime);
    void HandOnListing(const CDirectoryListing& listing, bool keepTime, bool alwaysReplaceWorkingDir);

    CListingCache m_ListingCache;

    // Events of the reply reader.
    void OnResponseLine(const std::string& text) override;
    void OnUtf8Fallback() override;
    void OnInnerLine(const std::string& text) override;
    void OnReplyComplete() override;
    void OnLineCut() override;

    bool IsUtf8Forced() const;
    void PostActivity(int direction);
    // Hands up to `length` bytes of the pending tail to the socket. False after a
    // failure that closed the connection.
    bool SendFromTail(std::size_t length);
    void RefuseCommand();

    // The server closed the connection while a listing or transfer waited only for its
    // final reply and its end of data, with a positive final reply already read (handled
    // or still queued) and a data connection that has ended whole or may still do so:
    // then the close waits (m_bCloseAfterOperation) until the operation has ended through
    // its usual steps, so that a complete transfer is not reported failed. True when the
    // close has been put off so.
    bool PutOffCloseUntilTheEnd();
    bool WaitsOnlyForItsEnd();
    bool IsDataEndTaken();

    // Timer, layer events and answers (FtpConnectionEvents.cpp).
    void CheckTimeout();
    void PollTransferSocket();
    void SendKeepAlive();
    void OnTlsEvent(const CLayerEvent& event);
    void AskAboutCertificate();
    void AnswerOtherRequest(int nAction, CAsyncRequest* pRequest);
    void AnswerCertificate(int nAnswer, const CCertificateInfo& certificate);
};
