#pragma once

#include <cstdint>
#include <ctime>
#include <list>
#include <memory>
#include <string>

#include <zlib.h>

#include "engine/listing/ListingParser.h"
#include "engine/ftp/TransferData.h"
#include "core/EngineLog.h"
#include "sockets/AsyncSocketEx.h"

class CControlSocket;
class CLocalFile;
class CMainThread;
class CGssLayer;
class CProxyLayer;
class CSslLayer;

// The FTP data connection: one object per listing or file transfer, made and deleted by
// the control connection that runs the operation.
//
// STATES (TransferState). Made: the control connection is not ready for data yet, so
// receive, send and close notifications are only remembered. SetActive moves to Active
// and replays them in that order. Active: the first connect, accept, receive or send
// notification sets the connection up (Flowing: start time set, data flows, progress
// posted).
//
// ONE STREAM. A listing goes into the listing parser (m_pListResult), a download into
// m_pFile, an upload from m_pFile; each optionally through zlib (MODE Z). Downloads and
// uploads move in blocks of at most kBlockSize bytes within the connection's share of
// the bandwidth (CBandwidthShare, asked for the control connection); with no layer and
// no zlib a download comes in blocks of kPlainReceiveBlockSize and an upload goes in
// blocks of kPlainSendBlockSize. Large blocks keep the system calls and notifications
// per megabyte few; a listing comes in blocks of kListingBlockSize, the size the
// listing parser is handed.
//
// THE END. The data connection reports its end exactly once, as THREADMSG_TRANSFER_END
// to its protocol thread with m_nMode, to which the first failure added
// OPMODE_TRANSFER_ERROR or OPMODE_TRANSFER_TIMEOUT, and with m_nConnectionNumber above
// those bits (EndReport). Later failures add nothing.
//
// PEERS. In active mode only a connection from the expected peer (the control
// connection's server, SetExpectedPeer) is taken; another one is closed at once and the
// wait goes on, so nobody else can feed or read the transfer.
//
// REPORTS. Progress goes to the owner window as CTransferStatus records at most every
// 1/15 s (a listing: once per received block), socket activity as NOTIFY_SOCKET_ACTIVITY
// at most every 1/15 s per direction for the whole process.
class CTransferSocket : public CAsyncSocketEx, public CEngineLog {
    // Passes on the close of the control connection (OnClose).
    friend class CFtpControlSocket;

public:
    enum class TransferState { Made, Active, Flowing };
    // What CheckTimeout found.
    enum class TimeoutCheck { Running, TimedOut };

    // `pUtf8Flag` is the control connection's flag that UTF-8 is in use, given to the
    // listing parser (OPMODE_LIST only); it must outlive this object.
    CTransferSocket(CControlSocket* pOwner, int nMode, bool* pUtf8Flag = nullptr);
    ~CTransferSocket() override;

    // MODE Z: deflate for an upload (at `level`), inflate otherwise. True when zlib is ready.
    bool InitZlib(int level);

    // Makes the socket in the family set before (SetFamily), with a port of the port
    // range when OPTION_LIMITPORTRANGE is on. A non-empty bind address limits where an
    // active-mode listener can be reached. With TLS the set-up adds a TLS layer that
    // resumes the control connection's session and checks the server's certificate as
    // the control connection does; a certificate that does not verify is taken only
    // when it is the control connection's own. With OPTION_PROXYTYPE (and without the
    // server's firewall bypass) the data goes through a proxy layer too: a passive
    // connection by CONNECT, an active one by SOCKS BIND (Listen then takes the peer
    // the proxy is to expect, see CProxyLayer::Listen). An unknown proxy type fails.
    bool Create(bool bUseTls, const std::string& bindAddress = "");

    // The PROXY_ type of the data connection's proxy layer; 0 without one.
    int GetProxyType() const;
    // Active mode through a SOCKS proxy: asks the proxy to listen for `expected` (the
    // server; none: anybody). False when that failed at once.
    bool ListenThroughProxy(const platform::sockaddr* expected, int length);

    // The only address (text form of CAsyncSocketEx::GetPeerName) whose connection an
    // active-mode listener takes. Empty: any.
    void SetExpectedPeer(const std::string& address) { m_ExpectedPeer = address; }

    // The control connection is ready for data.
    void SetActive();
    // From the control connection's timer: TimedOut when no data moved for `seconds`
    // since SetActive or the last activity (the connection has then ended).
    TimeoutCheck CheckTimeout(int seconds);

    // Seconds since the data last moved, once the connection is up; 0 before.
    int SecondsWithoutProgress() const;

    void Close() override;
    // Closes with a reset instead of an orderly end: the server learns that the data was
    // not taken, and its next write fails as a reset rather than a broken pipe (which
    // some servers take as a fault of the whole session).
    void CloseWithReset();
    // The operation was cancelled; the file and the progress are no longer this
    // connection's. A TLS data connection whose handshake the server may be running (the
    // command went out: `commandSent`) is not cut, for some servers end the whole session
    // when a data connection's handshake fails: the handshake is let finish (and started,
    // when the server may be waiting for it), then the connection closes with a reset.
    // True when it waits so (see CloseIfCancelDone); otherwise it has closed already.
    bool CloseAfterCancel(bool commandSent);
    // Goes on with the wait after a cancel (from the control connection's timer); true
    // once the connection has closed.
    bool CloseIfCancelDone();

    // Whether THREADMSG_TRANSFER_END has been posted.
    bool HasEnded() const { return m_bEnded; }
    // The lParam of THREADMSG_TRANSFER_END: m_nMode with the connection's number above it.
    int EndReport() const;
    // Whether the connection has ended without a failure: all of its data is in.
    bool HasEndedWhole() const;

    std::unique_ptr<CFtpListResult> m_pListResult; // in listing mode
    unsigned m_nInternalMessage = 0;               // the protocol thread's internal message
    int m_nConnectionNumber = 0;                   // given by the control connection, for the end report
    bool m_bListening = false;                     // active mode: waiting for the server
    CLocalFile* m_pFile = nullptr;                 // not owned; an upload clears it at the end
    CTransferData m_TransferData;
    int m_nMode;

    // Notifications; public so that the control connection's timer can push a
    // connection on that stopped at its speed limit.
    void OnReceive(int error) override;
    void OnSend(int error) override;

protected:
    void OnAccept(int error) override;
    void OnClose(int error) override;
    void OnConnect(int error) override;
    int OnLayerEvent(std::list<CLayerEvent>& events) override;

private:
    static constexpr int kBlockSize = 256 * 1024;
    static constexpr int kPlainReceiveBlockSize = 1024 * 1024; // a download without a layer or zlib
    static constexpr int kPlainSendBlockSize = 64 * 1024;      // an upload without a layer
    static constexpr int kListingBlockSize = 16384;
    static constexpr int kReceiveBufferSize = 32768;
    static constexpr int kRateSeconds = 60;

    void End(int bits);
    void ShowStatus(const std::string& text, int type);
    void SetUp();
    void RaiseReceiveBuffer();
    bool IsReadableState() const;
    bool StartTls();
    // The accept of a SOCKS BIND: the connection to the proxy now carries the server's.
    void AcceptThroughProxy(int error);
    // Logs a proxy event; true for PROXYEVT_LISTENING.
    bool OnProxyEvent(const CLayerEvent& event);
    // A proxy negotiation (each BIND reply included) that took longer than `seconds`.
    bool ProxyWaitTimedOut(int seconds);
    void OnTlsEvent(const CLayerEvent& event);
    void OnGssEvent(const CLayerEvent& event);
    // Takes over the control connection's GSS context when it is authenticated.
    void UseGssLayer(const CGssLayer& controlLayer);

    void ReceiveListing();
    void ReceiveDownload();
    bool InflateInto(const char* data, int length, bool toFile);
    // At the end of the data: a MODE Z stream that began but did not reach its end (said).
    bool CompressedStreamCutShort();
    void SendPlain();
    bool SendBufferedBlock(int allowed);
    void SendCompressed();
    // ShutDown, Close, End; false when the shut-down would block (try again later).
    bool FinishUpload(int bits);
    void OnUploadSendFailed();
    void CountUploaded(int sent);
    int ReadFromFile(char* buffer, int size);
    bool WriteToFile(const char* data, int length);

    std::int64_t AbleToTransfer(int direction, bool& waited, int block = kBlockSize);
    void SpendTransferred(int direction, int bytes);
    bool InternalMessageWaiting() const;
    static bool AnyMessageWaiting();

    void PostTransferStatus(bool forced);
    void PostListingStatus();
    void PostStatusRecord(std::unique_ptr<struct CTransferStatus> status);
    void AddToTransferRate(int bytes, std::time_t now);
    void PostActivity(int direction);

    CControlSocket* m_pOwner;
    CMainThread* m_pThread;
    bool m_bEnded = false;
    std::string m_ExpectedPeer;
    bool m_bUseTls = false;
    std::unique_ptr<CSslLayer> m_pSslLayer; // added to the socket at the set-up
    // Protects the data with the control connection's Kerberos context; added at the set-up.
    std::unique_ptr<CGssLayer> m_pGssLayer;
    std::unique_ptr<CProxyLayer> m_pProxyLayer; // added at Create when a proxy is used
    std::time_t m_ProxyWaitStart = 0;           // when the awaited proxy reply was first missed
    bool m_bUploadShutDown = false;             // TLS upload: all sent, waiting for the server's close
    std::int64_t m_nUploadShutDownAt = 0;       // when that wait began (steady clock, ns)

    char m_LastAsciiByte = 0;
    std::unique_ptr<char[]> m_pAsciiBuffer;
    int m_nAsciiCount = 0;
    int m_nAsciiPos = 0;

    int m_nBufferPos = 0;
    int m_nBufferStart = 0; // plain upload: where the waiting bytes begin in the block buffer
    std::unique_ptr<char[]> m_pBuffer;
    int m_nReceiveBlockSize = kBlockSize; // the size of m_pBuffer in a download
    int m_nSendBlockSize = kBlockSize;    // the size of m_pBuffer in an upload
    std::unique_ptr<char[]> m_pZlibBuffer;

    bool m_bCheckTimeout = false;
    std::time_t m_LastActiveTime = 0;
    std::time_t m_StartTime = 0;
    TransferState m_TransferState = TransferState::Made;
    int m_nNotifyWaiting = 0;
    int m_nWaitingCloseError = 0;   // the error of a close remembered in state 0
    bool m_bInflateEnded = false;   // MODE Z: the server's deflate stream has reached its end
    bool m_bCancelled = false;      // CloseAfterCancel: waits for the handshake, then closes
    bool m_bCancelShutDown = false; // a cancelled upload has sent its close-notify
    bool m_bDataSent = false;       // an upload has handed data to the socket
    // In the wait after a cancel: sets up TLS where the server may wait for it and closes
    // once both sides' handshake is done.
    void GoOnAfterCancel();
    bool HasClosedAfterCancel() const;

    std::uint32_t m_Transferred[kRateSeconds] = {};
    bool m_UsedForTransfer[kRateSeconds] = {};
    std::time_t m_TransferRateStart = 0;
    std::int64_t m_LastStatusPost = 0; // steady clock, nanoseconds

    z_stream m_ZlibStream{};
    bool m_bZlibInitialized = false;
    int m_nLastZlibResult = Z_OK;
};
