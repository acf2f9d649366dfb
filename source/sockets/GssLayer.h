#pragma once

#include <cstdint>
#include <string>

#include "core/GssLibraryInterface.h"
#include "platform/SharedLibrary.h"
#include "sockets/SocketLayer.h"

// Codes of the GSS layer's reports (LAYEREVT_LAYER_SPECIFIC); texts in the event's text.
inline constexpr int GSSEVT_INFO_TEXT = 0;     // for the debug log
inline constexpr int GSSEVT_ERROR_TEXT = 1;    // an error text
inline constexpr int GSSEVT_SHUTDOWN_DONE = 2; // the final protected block has left
inline constexpr int GSSEVT_COMMAND_TEXT = 3;  // a command of the logon exchange, as shown
inline constexpr int GSSEVT_REPLY_TEXT = 4;    // a reply of the logon exchange
inline constexpr int GSSEVT_AUTH_FAILED = 5;
inline constexpr int GSSEVT_AUTH_DONE = 6;

// The Kerberos layer of an FTP connection: it runs the GSS logon exchange that the GSS
// helper library (core/GssLibraryInterface.h) drives, and from then on protects the
// traffic: every command line and reply line of the control connection, and every data
// block of a data connection, which takes over the control connection's context.
//
// TRANSPARENT until the library is loaded and the exchange has started: the base
// operations then pass everything through.
//
// LINE MODE (control connection). A Send is one command line, protected as one line. Reply
// lines are taken out of the input at CR LF, verified and decrypted, and wait in the plain
// buffer for the owner's Receive. While the exchange expects a plain reply, bytes are read
// one at a time up to the line end, so nothing protected is read as plain.
//
// BLOCK MODE (data connection). Sends are cut into pieces of at most 4,000 bytes, each sent
// as one framed block (4-byte big-endian length, then the token); received blocks are
// checked against their length limit before anything is copied, verified and decrypted.
// ShutDown sends the end-of-data block, GSSEVT_SHUTDOWN_DONE follows when it has left.
//
// FAILURES. A line or block that does not verify, or a block length outside 4 bytes to
// 4 MiB, ends the connection with an error: the owner's notification carries it, and its
// Receive fails with it. A connection that ends in the middle of a block ends with an
// error too; only the end-of-data block or a close between blocks is a clean end.
//
// BUFFERING. Protected bytes the network does not take wait in the output buffer; while
// more than 8,192 bytes wait, Send refuses with WSAEWOULDBLOCK.
class CGssLayer : public CSocketLayer {
public:
    CGssLayer();
    ~CGssLayer() override;

    // Loads the library and resolves its functions; without `share` also creates the
    // context. False (the layer stays transparent) when anything is missing.
    bool LoadGss(bool share, int parameter);
    void UnloadGss();
    // Takes over the context of a control connection's layer, in block mode.
    bool InitDataChannel(const CGssLayer& controlLayer);
    // Starts the logon exchange with `host`: 1 authenticated, -1 the outcome follows as
    // GSSEVT_AUTH_DONE or GSSEVT_AUTH_FAILED, anything else failed.
    int GetClientAuth(const std::string& host);
    bool IsAuthenticated() const { return m_nAuthenticated == 1; }
    // The user name of the Kerberos ticket; false when there is none.
    bool GetUserFromTicket(std::string& user);
    bool IsShutDownComplete() const;

    // Why the last LoadGss failed.
    const std::string& LoadError() const { return m_LoadError; }

protected:
    int Send(const void* buffer, int length, int flags) override;
    int Receive(void* buffer, int length, int flags) override;
    void OnReceive(int error) override;
    void OnSend(int error) override;
    void OnClose(int error) override;
    void Close() override;
    bool ShutDown(int how) override;

private:
    enum class Piece { More, WouldBlock, Stop };
    // What the exchange expects next: nothing, a plain reply, a protected reply.
    enum AuthStage { kNoReplyExpected = 0, kPlainReply = 1, kProtectedReply = 2 };

    static int GssCallback(void* layer, int kind, const char* text, const char* display);
    bool LoadGssLibrary();
    void FreeGssLibrary();
    bool IsActive() const { return m_bLoaded && m_nAuthenticated == 1; }

    void Report(int code, const std::string& text = std::string());
    // Sends the protected bytes behind any waiting output; false on a hard failure.
    bool QueueProtected(const std::string& bytes);
    // Sends waiting output; false on a hard failure (error in `error`).
    bool FlushOutput(int& error);
    void ReceivePlainReply();
    Piece ReadBlockPiece();
    Piece ReadLinePiece();
    // A reply of the exchange (without line end) to the library.
    void ProcessExchangeReply(const std::string& line);
    // Ends the connection upward with `error` (-1: the peer closed).
    void CloseUpward(int error);
    // Handles a read result of 0 or below; Stop or WouldBlock.
    Piece OnReadFailure(int received);

    std::string m_Output;
    std::string m_Input;
    std::string m_Plain;
    std::string m_PlainReply; // the plain exchange reply being read
    bool m_bOwnContext = false;
    int m_nAuthStage = kNoReplyExpected;
    bool m_bDataChannel = false;
    bool m_bShutDownSent = false;
    platform::SharedLibrary m_Library;
    std::int32_t m_nContextCell = 0; // the library's handle; a data channel holds a copy
    bool m_bLoaded = false;
    int m_nAuthenticated = 0;
    int m_nCloseState = 0; // 0 open, -1 the peer closed, else the error that ended it
    std::string m_LoadError;

    gsslib::InitGSSFunction m_pInitGSS = nullptr;
    gsslib::KillGSSFunction m_pKillGSS = nullptr;
    gsslib::DoClientAuthFunction m_pDoClientAuth = nullptr;
    gsslib::ProcessReplyFunction m_pProcessReply = nullptr;
    gsslib::EncryptMessageFunction m_pEncryptMessage = nullptr;
    gsslib::DecryptMessageFunction m_pDecryptMessage = nullptr;
    gsslib::EncryptDataFunction m_pEncryptData = nullptr;
    gsslib::DecryptDataFunction m_pDecryptData = nullptr;
    gsslib::GetUserFromKrbTicketFunction m_pGetUserFromKrbTicket = nullptr;
    gsslib::ProcessCommandFunction m_pProcessCommand = nullptr;
};
