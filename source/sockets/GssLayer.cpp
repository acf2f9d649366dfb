/*
 * Sits between an FTP socket's owner and the network and protects traffic through a GSS library
 * loaded at run time. After LoadGss and GetClientAuth, or InitDataChannel for a data connection,
 * IsActive turns true and the overrides stop passing calls through. Outgoing bytes are encrypted
 * in Send, queued in m_Output and drained by FlushOutput; incoming bytes gather in m_Input, are
 * decrypted into m_Plain by OnReceive and handed out by Receive. The library's callback queues
 * logon commands into the same output, and m_nAuthStage decides how the next reply is read.
 * m_nCloseState records how the connection ended and stops further network reads.
 */
#include "sockets/GssLayer.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/ProgramDir.h"
#include "platform/Paths.h"
#include "platform/SocketErrors.h"

using namespace platform;

namespace {

constexpr std::size_t kMaxWaitingOutput = 8192;
// Both bounds apply to the length field's value, which leaves out its own four bytes.
constexpr std::uint32_t kMinBlock = 4;
constexpr std::uint32_t kMaxBlock = 4 * 1024 * 1024;
constexpr std::size_t kMaxPlainReply = 4095;
// Limits the reads of one OnReceive call, so that a steady stream cannot keep the thread in its
// loop.
constexpr int kReadPasses = 10;
constexpr int kLineRead = 8192;
constexpr int kBlockRead = 65536;

// A text of the library, or the empty text.
std::string TextOf(const char* text) { return text ? std::string(text) : std::string(); }

// Needs at least four bytes. Each goes through unsigned char first, since a signed char of 0x80 or
// more would spread its sign bit over the higher bytes. 00 00 10 00 gives 4096.
std::uint32_t BigEndian(const std::string& bytes)
{
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[0])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[2])) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[3]));
}

} // namespace

CGssLayer::CGssLayer() = default;

CGssLayer::~CGssLayer() { UnloadGss(); }

void CGssLayer::Report(int code, const std::string& text)
{
    RaiseLayerEvent(LAYEREVT_LAYER_SPECIFIC, code, 0, text.empty() ? nullptr : CLayerEvent::CopyText(text));
}

bool CGssLayer::LoadGssLibrary()
{
    if (m_Library.IsLoaded())
        return true;
    if (!m_Library.Load(ProgramLibraryFile(gsslib::kLibraryName, CProgramDir::Get()))) {
        m_LoadError = m_Library.Error();
        return false;
    }
    return true;
}

void CGssLayer::FreeGssLibrary() { m_Library.Free(); }

// The signature comes from the member pointer's type alone; a symbol lookup cannot check it, so
// the gsslib types must match the library.
template <class Function>
static bool Resolve(const platform::SharedLibrary& library, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(library.Symbol(name));
    return function != nullptr;
}

bool CGssLayer::LoadGss(bool share, int parameter)
{
    if (m_bLoaded || m_bOwnContext)
        return true;
    if (!LoadGssLibrary())
        return false;
    // The chain stops at the first missing name. One missing function rejects the whole library,
    // so code behind m_bLoaded may call these pointers without testing each.
    const bool resolved =
        Resolve(m_Library, "InitGSS", m_pInitGSS) && Resolve(m_Library, "KillGSS", m_pKillGSS) &&
        Resolve(m_Library, "DoClientAuth", m_pDoClientAuth) && Resolve(m_Library, "ProcessReply", m_pProcessReply) &&
        Resolve(m_Library, "EncryptMessage", m_pEncryptMessage) &&
        Resolve(m_Library, "DecryptMessage", m_pDecryptMessage) && Resolve(m_Library, "EncryptData", m_pEncryptData) &&
        Resolve(m_Library, "DecryptData", m_pDecryptData) &&
        Resolve(m_Library, "GetUserFromKrbTicket", m_pGetUserFromKrbTicket) &&
        Resolve(m_Library, "ProcessCommand", m_pProcessCommand);
    if (!resolved) {
        m_LoadError = "the GSS library lacks a function";
        FreeGssLibrary();
        return false;
    }
    // A sharing layer makes no context: InitDataChannel copies the handle in afterwards.
    // m_bOwnContext stays false there, which keeps UnloadGss from ending a context that belongs to
    // the control connection.
    if (!share) {
        m_nContextCell = 0;
        if (!m_pInitGSS(&m_nContextCell, &CGssLayer::GssCallback, this, parameter)) {
            m_LoadError = "the GSS library could not make a context";
            FreeGssLibrary();
            return false;
        }
        m_bOwnContext = true;
    }
    m_bLoaded = true;
    return true;
}

void CGssLayer::UnloadGss()
{
    if (!m_bLoaded && !m_bOwnContext) {
        FreeGssLibrary();
        return;
    }
    // KillGSS lives in the library, so the context has to end before the library is freed. The
    // function pointers keep their old values afterwards; m_bLoaded is what tells whether they may
    // be called. Close and the destructor both come here, and a second run finds both flags false.
    m_bLoaded = false;
    if (m_bOwnContext) {
        m_pKillGSS(&m_nContextCell);
        m_bOwnContext = false;
    }
    m_nContextCell = 0;
    FreeGssLibrary();
}

bool CGssLayer::InitDataChannel(const CGssLayer& controlLayer)
{
    // Ends any context of this layer's own first; otherwise the copied handle would overwrite it
    // and it could no longer be ended.
    UnloadGss();
    if (controlLayer.m_bLoaded && !LoadGss(true, 0))
        return false;
    // A copy of the handle: once the control connection ends its context, the library
    // no longer knows the handle, and this layer's calls fail instead of reaching freed
    // memory.
    m_nContextCell = controlLayer.m_nContextCell;
    m_bLoaded = controlLayer.m_bLoaded;
    m_nAuthenticated = controlLayer.m_nAuthenticated;
    m_bDataChannel = true;
    return true;
}

int CGssLayer::GetClientAuth(const std::string& host)
{
    if (!m_bLoaded || m_nContextCell == 0) {
        Report(GSSEVT_ERROR_TEXT, "GetClientAuth(933): GSS api not initialized!");
        m_nAuthenticated = 0;
        return 0;
    }
    sockaddr_in peer{};
    int length = sizeof peer;
    if (!GetPeerName(reinterpret_cast<sockaddr*>(&peer), &length)) {
        Report(GSSEVT_ERROR_TEXT, "GetAuth() GetPeerName() failed");
        return 0;
    }
    sockaddr_in local{};
    length = sizeof local;
    if (!GetSockName(reinterpret_cast<sockaddr*>(&local), &length)) {
        Report(GSSEVT_ERROR_TEXT, "GetAuth() GetSockName() failed");
        return 0;
    }
    const int result = m_pDoClientAuth(&m_nContextCell, host.c_str(), &peer, &local, 80, 0);
    // An exchange that still continues counts as 1 too, because OnReceive and OnSend handle the
    // exchange only while IsActive is true. ProcessExchangeReply takes it back to 0 if the
    // exchange fails later.
    m_nAuthenticated = (result == gsslib::kAuthenticated || result == gsslib::kAuthContinues) ? 1 : 0;
    return result;
}

bool CGssLayer::GetUserFromTicket(std::string& user)
{
    if (!IsActive() || m_nContextCell == 0 || m_pGetUserFromKrbTicket == nullptr)
        return false;
    char buffer[gsslib::kUserCapacity] = {};
    if (!m_pGetUserFromKrbTicket(&m_nContextCell, buffer))
        return false;
    // Ends the text even if the library filled the buffer to its last byte.
    buffer[sizeof buffer - 1] = '\0';
    user = buffer;
    return !user.empty();
}

bool CGssLayer::IsShutDownComplete() const { return m_bShutDownSent && IsActive() && m_Output.empty(); }

// Called by the library with the layer pointer given to InitGSS. It reports status texts and
// queues commands to send; other kinds are ignored.
int CGssLayer::GssCallback(void* layer, int kind, const char* text, const char* display)
{
    auto* self = static_cast<CGssLayer*>(layer);
    if (self == nullptr)
        return 0;
    if (kind == gsslib::GSS_CALLBACK_STATUS) {
        self->Report(GSSEVT_INFO_TEXT, TextOf(text));
        return 0;
    }
    if (kind != gsslib::GSS_CALLBACK_SEND_COMMAND)
        return 0;
    if (display) {
        self->Report(GSSEVT_COMMAND_TEXT, display);
        self->Report(GSSEVT_INFO_TEXT, "Encrypted command: " + TextOf(text));
    } else {
        self->Report(GSSEVT_COMMAND_TEXT, TextOf(text));
    }
    // A separate display text marks a command that is already encrypted, and its reply is then
    // expected encrypted as well. Without one, both command and reply are plain.
    self->m_nAuthStage = display ? kProtectedReply : kPlainReply;
    self->m_Output += TextOf(text) + "\r\n";
    // The command is only queued here, as the callback can run inside DoClientAuth, before
    // m_nAuthenticated is set. The posted event lets OnSend flush it later.
    self->PostSocketEvent(FD_WRITE, 0, false);
    return 0;
}

// --- Sending ---------------------------------------------------------------------------

// Sends until everything has left or the network would block: only a send that would
// block brings the next write notification.
bool CGssLayer::FlushOutput(int& error)
{
    error = 0;
    while (!m_Output.empty()) {
        const int sent = SendLower(m_Output.data(), static_cast<int>(m_Output.size()), 0);
        if (sent <= 0) {
            error = sent == 0 ? WSAECONNABORTED : WSAGetLastError();
            // A full network is no failure: the result is true and the unsent rest stays in
            // m_Output, so callers must look at m_Output to learn whether everything left.
            return error == WSAEWOULDBLOCK;
        }
        m_Output.erase(0, static_cast<std::size_t>(sent));
    }
    return true;
}

bool CGssLayer::QueueProtected(const std::string& bytes)
{
    // New bytes go behind waiting ones even if the network is free again, so that lines and blocks
    // leave in the order they were encrypted.
    m_Output += bytes;
    int error = 0;
    if (FlushOutput(error))
        return true;
    WSASetLastError(error);
    return false;
}

int CGssLayer::Send(const void* buffer, int length, int flags)
{
    if (!IsActive())
        return CSocketLayer::Send(buffer, length, flags);
    if (m_bShutDownSent) {
        WSASetLastError(WSAESHUTDOWN);
        return SOCKET_ERROR;
    }
    // An empty send must not reach the encryption below: a block of zero data bytes is what
    // ShutDown sends as the end of the data.
    if (length <= 0)
        return 0;
    // Checked before the new piece is added, so the buffer can grow past the limit by one piece:
    // with exactly 8192 bytes waiting, another is still accepted. After a refusal, OnSend notifies
    // the owner once the buffer is empty.
    if (m_Output.size() > kMaxWaitingOutput) {
        WSASetLastError(WSAEWOULDBLOCK);
        return SOCKET_ERROR;
    }
    const char* data = static_cast<const char*>(buffer);
    std::string protectedBytes;
    int taken = length;
    char workArea[gsslib::kWorkAreaSize];
    if (m_bDataChannel) {
        // Only the first chunk is taken, and the return value says so; the caller sends the rest
        // again. With a chunk of 4000, 10000 bytes need three calls: 4000, 4000 and 2000.
        taken = std::min(length, gsslib::kMaxDataChunk);
        // The library encrypts in place, so the block needs room for the growth as well as for the
        // data.
        std::vector<char> block(static_cast<std::size_t>(taken) + gsslib::kProtectionOverhead);
        std::memcpy(block.data(), data, static_cast<std::size_t>(taken));
        const int size = m_pEncryptData(&m_nContextCell, block.data(), taken, workArea);
        if (size <= 0 || static_cast<std::size_t>(size) > block.size()) {
            WSASetLastError(WSAENETDOWN);
            return SOCKET_ERROR;
        }
        protectedBytes.assign(block.data(), static_cast<std::size_t>(size));
    } else {
        std::vector<char> line(gsslib::LineCapacity(static_cast<std::size_t>(length)) + 1);
        std::memcpy(line.data(), data, static_cast<std::size_t>(length));
        line[static_cast<std::size_t>(length)] = '\0';
        if (!m_pEncryptMessage(&m_nContextCell, line.data(), workArea)) {
            WSASetLastError(WSAENETDOWN);
            return SOCKET_ERROR;
        }
        // Guarantees an end for the C string read next, whatever the library wrote into the
        // buffer.
        line.back() = '\0';
        protectedBytes = line.data();
        Report(GSSEVT_INFO_TEXT, "Encrypted command: " + protectedBytes);
        protectedBytes += "\r\n";
    }
    // The bytes count as taken even while their encrypted form still waits in m_Output. Reporting
    // them as unsent would make the caller send the same data twice.
    return QueueProtected(protectedBytes) ? taken : SOCKET_ERROR;
}

void CGssLayer::OnSend(int error)
{
    if (!IsActive()) {
        CSocketLayer::OnSend(error);
        return;
    }
    // Nothing of this layer's is waiting, so the notification belongs to the owner.
    if (m_Output.empty()) {
        PostSocketEvent(FD_WRITE, error, true);
        return;
    }
    int sendError = 0;
    const bool flushed = FlushOutput(sendError);
    if (!flushed) {
        PostSocketEvent(FD_CLOSE, sendError, true);
        return;
    }
    if (!m_Output.empty())
        return; // the rest goes with the next notification
    // After ShutDown the owner has nothing more to send, and Send would refuse it; it gets the
    // report in place of a write notification.
    if (IsShutDownComplete())
        Report(GSSEVT_SHUTDOWN_DONE);
    else
        PostSocketEvent(FD_WRITE, error, true);
}

bool CGssLayer::ShutDown(int how)
{
    if (!IsActive())
        return ShutDownLower(SD_SEND);
    (void)how;
    // The flag lets the caller repeat the call after WSAEWOULDBLOCK: the final block is encrypted
    // and queued once, and later calls only check whether it has left.
    if (!m_bShutDownSent) {
        m_bShutDownSent = true;
        std::vector<char> block(gsslib::kProtectionOverhead);
        char workArea[gsslib::kWorkAreaSize];
        const int size = m_pEncryptData(&m_nContextCell, block.data(), 0, workArea);
        if (size <= 0 || static_cast<std::size_t>(size) > block.size()) {
            WSASetLastError(WSAENETDOWN);
            return false;
        }
        if (!QueueProtected(std::string(block.data(), static_cast<std::size_t>(size)) + "\r\n"))
            return false;
    }
    if (!m_Output.empty()) {
        WSASetLastError(WSAEWOULDBLOCK);
        return false;
    }
    return true;
}

// --- Receiving -------------------------------------------------------------------------

void CGssLayer::CloseUpward(int error)
{
    // Set before the event is posted, so that OnReceive reads no more from the network. -1 stands
    // for the peer's ordinary close and reaches the owner as error 0.
    m_nCloseState = error;
    PostSocketEvent(FD_CLOSE, error == -1 ? 0 : error, true);
}

CGssLayer::Piece CGssLayer::OnReadFailure(int received)
{
    if (received == 0) {
        // The peer closed: in the middle of a block that is a cut-off transfer.
        if (m_bDataChannel && !m_Input.empty()) {
            Report(GSSEVT_ERROR_TEXT, "The connection ended in the middle of a protected block");
            CloseUpward(WSAECONNABORTED);
            return Piece::Stop;
        }
        m_nCloseState = -1;
        // On a data connection with decrypted bytes left, the close is held back; Receive posts it
        // after the last byte is taken.
        if (!m_bDataChannel || m_Plain.empty())
            PostSocketEvent(FD_CLOSE, 0, true);
        return Piece::Stop;
    }
    const int error = WSAGetLastError();
    if (error == WSAEWOULDBLOCK)
        return Piece::WouldBlock;
    CloseUpward(error);
    return Piece::Stop;
}

CGssLayer::Piece CGssLayer::ReadBlockPiece()
{
    char buffer[kBlockRead];
    // Reads no further than the length field, and below no further than the block's end, so
    // m_Input never holds bytes of a following block. It may fill over several calls.
    if (m_Input.size() < 4) {
        const int received = ReceiveLower(buffer, static_cast<int>(4 - m_Input.size()), 0);
        if (received <= 0)
            return OnReadFailure(received);
        m_Input.append(buffer, static_cast<std::size_t>(received));
        if (m_Input.size() < 4)
            return Piece::More;
    }
    const std::uint32_t length = BigEndian(m_Input);
    // Must come before the length is used: it decides how much is collected in m_Input and then
    // copied for decryption.
    if (length < kMinBlock || length > kMaxBlock) {
        Report(GSSEVT_ERROR_TEXT, "A protected block announced " + std::to_string(length) + " bytes");
        CloseUpward(WSAEMSGSIZE);
        return Piece::Stop;
    }
    // m_Input includes the length field. For a block of 256 bytes with 100 already here, 4 + 256 -
    // 100 = 160 are missing.
    const std::size_t missing = 4 + static_cast<std::size_t>(length) - m_Input.size();
    if (missing > 0) {
        const int want = static_cast<int>(std::min<std::size_t>(missing, sizeof buffer));
        const int received = ReceiveLower(buffer, want, 0);
        if (received <= 0)
            return OnReadFailure(received);
        m_Input.append(buffer, static_cast<std::size_t>(received));
        if (static_cast<std::size_t>(received) < missing)
            return Piece::More;
    }
    std::vector<char> block(m_Input.begin() + 4, m_Input.end());
    m_Input.clear();
    char workArea[gsslib::kWorkAreaSize];
    const int plain = m_pDecryptData(&m_nContextCell, block.data(), static_cast<int>(block.size()), workArea);
    // The size is checked before it is used to copy out of the block. Zero is a valid result and
    // adds nothing to m_Plain.
    if (plain < 0 || static_cast<std::size_t>(plain) > block.size()) {
        Report(GSSEVT_ERROR_TEXT, "A protected data block did not verify");
        CloseUpward(WSAECONNABORTED);
        return Piece::Stop;
    }
    m_Plain.append(block.data(), static_cast<std::size_t>(plain));
    return Piece::More;
}

void CGssLayer::ProcessExchangeReply(const std::string& line)
{
    // Reset before the library sees the reply: ProcessReply may call GssCallback with the next
    // command, which sets the stage anew. Resetting it afterwards would lose that.
    m_nAuthStage = kNoReplyExpected;
    Report(GSSEVT_REPLY_TEXT, line);
    const std::string reply = line + "\r\n";
    const int result = m_pProcessReply(&m_nContextCell, reply.c_str());
    if (result == gsslib::kAuthenticated) {
        Report(GSSEVT_AUTH_DONE);
    } else if (result != gsslib::kAuthContinues) {
        m_nAuthenticated = 0;
        Report(GSSEVT_AUTH_FAILED);
    }
}

CGssLayer::Piece CGssLayer::ReadLinePiece()
{
    char buffer[kLineRead];
    const int received = ReceiveLower(buffer, sizeof buffer, 0);
    if (received <= 0)
        return OnReadFailure(received);
    m_Input.append(buffer, static_cast<std::size_t>(received));
    for (;;) {
        // ReceivePlainReply stops at the CR of a plain reply, so its LF is still in the network
        // and arrives here first. Left in place, it would become part of the next encrypted line.
        if (!m_Input.empty() && m_Input.front() == '\n')
            m_Input.erase(0, 1);
        const std::size_t end = m_Input.find("\r\n");
        // An unfinished line stays in m_Input: from "abc\r\nde" the line "abc" is taken and "de"
        // waits for the next read.
        if (end == std::string::npos)
            return Piece::More;
        std::string line = m_Input.substr(0, end);
        m_Input.erase(0, end + 2);
        Report(GSSEVT_INFO_TEXT, "Encrypted reply: " + line);
        // Decryption works in place on a C string, hence the copy with its own terminator, which
        // is set again afterwards.
        std::vector<char> text(line.begin(), line.end());
        text.push_back('\0');
        char workArea[gsslib::kWorkAreaSize];
        if (!m_pDecryptMessage(&m_nContextCell, text.data(), workArea)) {
            Report(GSSEVT_ERROR_TEXT, "A protected reply did not verify: " + line);
            CloseUpward(WSAECONNABORTED);
            return Piece::Stop;
        }
        text.back() = '\0';
        std::string plain = text.data();
        // A reply of the exchange goes to the library and not into m_Plain. Its line end is
        // removed because ProcessExchangeReply adds one.
        if (m_nAuthStage != kNoReplyExpected) {
            while (!plain.empty() && (plain.back() == '\r' || plain.back() == '\n'))
                plain.pop_back();
            ProcessExchangeReply(plain);
            // A failed exchange has just cleared m_nAuthenticated, so the lines left must not be
            // decrypted.
            if (!IsActive())
                return Piece::Stop;
            continue;
        }
        // The owner reads m_Plain as a stream and needs a line end after each reply; one the
        // library left in place is kept.
        if (plain.empty() || plain.back() != '\n')
            plain += "\r\n";
        m_Plain += plain;
    }
}

void CGssLayer::ReceivePlainReply()
{
    char byte = 0;
    const int received = ReceiveLower(&byte, 1, 0);
    if (received <= 0) {
        if (received < 0 && WSAGetLastError() == WSAEWOULDBLOCK) {
            if (!m_Plain.empty())
                PostSocketEvent(FD_READ, 0, true);
            return;
        }
        CloseUpward(received == 0 ? -1 : WSAGetLastError());
        return;
    }
    if (byte == '\0' || byte == '\r' || byte == '\n') {
        // A second end character, such as the LF after a CR, finds nothing collected and is
        // skipped, so the library gets no empty reply.
        if (m_PlainReply.empty())
            return;
        const std::string line = std::move(m_PlainReply);
        // A moved-from string has no guaranteed content, and the next reply must start empty.
        m_PlainReply.clear();
        ProcessExchangeReply(line);
        return;
    }
    // Bytes past the limit are dropped, but reading goes on to the line end, which keeps the
    // following reply aligned.
    if (m_PlainReply.size() < kMaxPlainReply)
        m_PlainReply += byte;
}

void CGssLayer::OnReceive(int error)
{
    if (!IsActive()) {
        CSocketLayer::OnReceive(error);
        return;
    }
    // Plain data still waiting is read by the owner first, also after the peer closed.
    if (!m_Plain.empty() && (GetState() == SOCKSTATE_CONNECTED || m_nCloseState == -1)) {
        PostSocketEvent(FD_READ, error, true);
        return;
    }
    if (m_nCloseState != 0)
        return;
    if (!m_bDataChannel && m_nAuthStage == kPlainReply) {
        ReceivePlainReply();
        return;
    }
    for (int pass = 0; pass < kReadPasses; ++pass) {
        const Piece piece = m_bDataChannel ? ReadBlockPiece() : ReadLinePiece();
        if (piece != Piece::More)
            break;
        if (!m_bDataChannel && m_nAuthStage == kPlainReply)
            break; // the next reply comes plain, byte by byte
    }
    // After a failure the plain data is dropped; after the peer's close it is still read.
    if (!m_Plain.empty() && (m_nCloseState == 0 || m_nCloseState == -1))
        PostSocketEvent(FD_READ, error, true);
}

int CGssLayer::Receive(void* buffer, int length, int flags)
{
    if (!IsActive())
        return CSocketLayer::Receive(buffer, length, flags);
    if (m_bShutDownSent) {
        WSASetLastError(WSAESHUTDOWN);
        return SOCKET_ERROR;
    }
    if (length <= 0)
        return 0;
    const bool wasWaiting = !m_Plain.empty();
    // Tries the network at once, so the owner can get data without waiting for a notification.
    if (m_Plain.empty() && m_nCloseState == 0)
        OnReceive(0);
    if (m_Plain.empty()) {
        if (m_nCloseState == -1)
            return 0;
        WSASetLastError(m_nCloseState != 0 ? m_nCloseState : WSAEWOULDBLOCK);
        return SOCKET_ERROR;
    }
    const std::size_t count = std::min(m_Plain.size(), static_cast<std::size_t>(length));
    std::memcpy(buffer, m_Plain.data(), count);
    m_Plain.erase(0, count);
    // No further network event is due after the peer's close, so this call has to trigger the next
    // step itself: another read while bytes remain, then the close.
    if (m_nCloseState == -1)
        PostSocketEvent(m_Plain.empty() ? FD_CLOSE : FD_READ, 0, true); // the network has nothing more
    else if (wasWaiting)
        PostSocketEvent(FD_READ, 0, false);
    return static_cast<int>(count);
}

void CGssLayer::OnClose(int error)
{
    if (!IsActive()) {
        CSocketLayer::OnClose(error);
        return;
    }
    if (m_nCloseState != 0 && m_nCloseState != -1)
        return; // already ended with an error, reported upward
    // Data can still lie unread in the network when the close arrives, so it is fetched first.
    // That read may itself end in an error, which has then been reported.
    if (error == 0 && m_nCloseState == 0) {
        OnReceive(0);
        if (m_nCloseState != 0 && m_nCloseState != -1)
            return;
    }
    if (m_bDataChannel && !m_Input.empty()) {
        Report(GSSEVT_ERROR_TEXT, "The connection ended in the middle of a protected block");
        CloseUpward(WSAECONNABORTED);
        return;
    }
    if (m_nCloseState == 0)
        m_nCloseState = error != 0 ? error : -1;
    // After a clean close with plain bytes left, Receive posts the FD_CLOSE when they are used up.
    if (m_Plain.empty())
        PostSocketEvent(FD_CLOSE, error, true);
}

void CGssLayer::Close()
{
    CloseLower();
    m_nAuthStage = kNoReplyExpected;
    m_nCloseState = 0;
    if (!m_bDataChannel)
        m_nAuthenticated = 0;
    m_Output.clear();
    m_Input.clear();
    m_Plain.clear();
    m_PlainReply.clear();
    // Leaves the layer transparent until LoadGss or InitDataChannel runs again.
    UnloadGss();
}
