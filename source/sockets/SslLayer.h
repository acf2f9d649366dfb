#pragma once

#include "sockets/CertificateInfo.h"
#include "sockets/SocketLayer.h"
#include "sockets/SslHandles.h"
#include "sockets/SslSessionSlot.h"

#include <memory>
#include <string>

// Layer event codes of the TLS layer (the code of a LAYEREVT_LAYER_SPECIFIC event).
inline constexpr int TLSEVT_INFO = 0;         // value: a TLSINFO_ value
inline constexpr int TLSEVT_FAILURE = 1;      // value: a TLSFAIL_ value; at most once per start
inline constexpr int TLSEVT_VERIFY_CERT = 2;  // value: the verification result; the owner must answer
inline constexpr int TLSEVT_WARNING_TEXT = 3; // text: alert, failed step or library error
inline constexpr int TLSEVT_INFO_TEXT = 4;    // text: handshake progress or the session summary

inline constexpr int TLSINFO_ESTABLISHED = 0;   // the session is up (after any certificate question)
inline constexpr int TLSINFO_SHUTDOWN_DONE = 1; // our close-notify has left completely

inline constexpr int TLSFAIL_UNKNOWN = 0;         // failure after the session was established
inline constexpr int TLSFAIL_HANDSHAKE = 1;       // failure during the handshake
inline constexpr int TLSFAIL_NO_LIBRARIES = 2;    // the TLS library is missing
inline constexpr int TLSFAIL_LIBRARY_INIT = 4;    // the library or the TLS objects cannot be set up
inline constexpr int TLSFAIL_CERT_UNVERIFIED = 8; // known to the receivers; never raised by the layer
inline constexpr int TLSFAIL_CERT_REJECTED = 16;  // the owner rejected the certificate

// The client side of TLS as a socket layer.
//
// THE ENGINE. The TLS connection object reads and writes one end of a memory BIO pair;
// the layer moves the encrypted bytes between the other end (the network end) and the
// layer below itself, so nothing ever blocks: network reads fill the pair as far as it
// has room, network writes drain it, and what the network does not take waits in the
// network send buffer, in order, for the next write notification.
//
// TOWARDS THE OWNER. Send and Receive carry plain data, and read, write and close
// notifications come when plain data can be read or written. Four wishes say who wants
// to hear next: the layer itself (network read, network write) and the owner (read,
// write). After every activity PumpEvents posts what the wishes and the buffers call
// for, each wish being cleared when its notification is posted. Reports go to the owner
// as CLayerEvent records with the TLSEVT_ codes above.
//
// CERTIFICATES. Verification never stops the handshake: the certificate is checked
// against the CA file and the server's host name, and a certificate that fails becomes
// one TLSEVT_VERIFY_CERT question after the handshake. Until AnswerVerifyRequest, no
// network data is read and the owner's reads and writes would block. The ticket changes
// at every reset, so an answer to a question of an earlier start is ignored.
//
// ENDS. The stream ends cleanly with the peer's close-notify (the data before it is still
// delivered); an end without one is an error (TLSFAIL_UNKNOWN, a close with
// WSAECONNABORTED), since data may have been cut off, unless our own shutdown came first.
// ShutDown sends only our close-notify; asked during the handshake or while a block of
// the owner waits, it sends it as soon as that is over, and TLSINFO_SHUTDOWN_DONE tells
// when it has left.
//
// SESSIONS. A layer may share a session slot with the layer of its control connection
// (SetControlConnection): it then offers the newest session of the slot at its start, and
// stores the sessions it is given there.
class CSslLayer : public CSocketLayer {
public:
    CSslLayer();
    ~CSslLayer() override;

    // The file of trusted CA certificates. Returns true.
    bool SetCaFile(const std::string& path);
    // The name the server's certificate must carry, also sent as the server name
    // (SNI). Without it, the host of a Connect by name is used.
    void SetHostName(const std::string& host);
    // This layer carries a data connection to the server of `control`: it resumes the
    // control connection's TLS sessions and checks the certificate against the same CA
    // file and, unless SetHostName gave another, the same host name. Call before
    // StartSession.
    void SetControlConnection(const CSslLayer& control);

    // Starts TLS: before Connect (implicit TLS) or on a connected socket. Returns 0,
    // TLSFAIL_NO_LIBRARIES or TLSFAIL_LIBRARY_INIT.
    int StartSession(bool client = true, SSL_CTX* sharedContext = nullptr);

    // The peer certificate as the user is shown it; false without one or when its dates
    // cannot be read.
    bool GetPeerCertificate(CCertificateInfo& info);
    // The owner's decision on a TLSEVT_VERIFY_CERT question.
    void AnswerVerifyRequest(int ticket, int eventCode, bool accept);
    // True once our close-notify has left completely.
    bool IsShutDownComplete();

    bool IsActive() const { return m_bActive; }
    bool IsEstablished() const { return m_bEstablished; }
    // The peer has sent bytes (or closed) since our side of the handshake ended, so its
    // side has ended too: the last flight of a handshake may be ours, and a peer still
    // reading it fails the handshake when the connection goes away.
    bool HasHeardFromPeerSinceHandshake() const { return m_bHeardSinceHandshake; }
    // True when the established session was resumed from an earlier one.
    bool IsResumed() const;
    int GetTicket() const { return m_nTicket; }
    SSL_CTX* GetContext() const { return m_pContext; }

protected:
    void OnClose(int error) override;
    void OnConnect(int error) override;
    void OnReceive(int error) override;
    void OnSend(int error) override;

    void Close() override;
    bool Connect(const platform::sockaddr* address, int length) override;
    bool Connect(const std::string& host, unsigned port) override;
    int Receive(void* buffer, int length, int flags) override;
    int Send(const void* buffer, int length, int flags) override;
    bool ShutDown(int how) override;

private:
    int LoadTlsLibraries();
    void UnloadTlsLibraries();
    void ResetSession();
    bool SetUpConnection(bool client);
    void ApplyHostName();

    static void InfoCallback(const SSL* connection, int where, int ret);
    static int VerifyCallback(int preverified, X509_STORE_CTX* store);
    static int NewSessionCallback(SSL* connection, SSL_SESSION* session);
    static CSslLayer* LayerOf(const SSL* connection);
    void OnInfo(int where, int ret);

    // Runs the handshake or reads records, after new network bytes or an answer.
    void Advance();
    void HandshakeDone();
    void Establish();
    // Makes the engine read what the pair holds; false when the stream failed or ended.
    bool ReadRecords();
    // The peer's close-notify has been read: ours goes back, then the close upward.
    void PeerSentCloseNotify();
    void SendCloseNotify();
    bool PlainWaiting() const;
    // Reads and throws away the plain data the engine holds (after our shutdown).
    void DiscardPlain();

    // Fills the pair from the network as far as it has room; false when the stream
    // failed (the close has then gone upward).
    bool ReadNetwork();
    void FeedPair();
    // Reads everything the network holds now into the inbox.
    void AbsorbNetwork();
    // Sends the network send buffer and the pair's bytes; false on a network failure.
    bool FlushNetwork();
    // Offers the pending plain block again; false when the engine refused it for good.
    bool RetryPendingBlock();
    void PumpEvents();

    void ReportFailure(int failure);
    void FailStream(int error, int closeError);
    void PostCloseUpward(int error);
    void LogSessionInfo();
    void LogLibraryErrors();
    void RaiseText(int code, const std::string& text);
    void CheckShutDownDone();

    bool m_bActive = false;
    bool m_bFailureReported = false;
    bool m_bLibrariesHeld = false;
    int m_nShutDown = 0; // 0 none, 1 close-notify started, 2 its completion reported
    int m_nTlsError = 0;
    int m_nTicket = 0;
    bool m_bWaitingForAnswer = false;
    bool m_bEstablished = false;
    bool m_bHandshakeDone = false;
    bool m_bHeardSinceHandshake = false;
    std::string m_CaFile;
    std::string m_HostName;
    bool m_bHostNameGiven = false;
    int m_nFirstVerifyError = 0;
    int m_nFirstVerifyDepth = 0;

    SSL_CTX* m_pContext = nullptr; // one user of the process-wide context map
    SslPtr m_pConnection;
    BioPtr m_pNetworkBio; // the network end of the pair; the engine's end belongs to m_pConnection
    BIO* m_pEngineBio = nullptr;
    std::shared_ptr<CSslSessionSlot> m_pSessions;

    std::string m_NetworkInbox; // bytes read after the peer closed, waiting for room in the pair
    std::string m_PendingPlain; // the owner's block the engine has not taken yet
    bool m_bPlainPending = false;

    bool m_bNetworkReadWish = true;
    bool m_bNetworkWriteWish = true;
    bool m_bOwnerReadWish = true;
    bool m_bOwnerWriteWish = true;

    bool m_bCloseSeen = false;  // the peer closed the network connection
    bool m_bEndFed = false;     // the engine has been told that no more bytes come
    bool m_bPeerClosed = false; // the peer's close-notify has been read
    bool m_bClosePosted = false;
    bool m_bCloseNotifySent = false;    // SSL_shutdown has been called
    bool m_bShutDownWantsWrite = false; // the close-notify waits for room in the pair
};
