#pragma once

#include <cstddef>
#include <cstdint>

// The GSS helper library as the program loads it: a shared library in the program folder
// with ten C functions, resolved by name. It does the Kerberos work of an FTP logon
// (AUTH GSSAPI, ADAT, PBSZ and PROT) and the protection of command lines, reply lines and
// data blocks; the GSS layer of the sockets does the framing and the buffering.
//
// CONTEXT CELL. InitGSS writes a handle into a 32-bit cell of the caller; every other
// function takes that cell. A data connection uses the cell of its control connection,
// on the same thread.
//
// CALLBACK. While DoClientAuth and ProcessReply run, the library asks the layer to send
// command lines (GSS_CALLBACK_SEND_COMMAND: the line as it goes out, and, for a protected
// line, the plain command to show in its place) and reports status texts
// (GSS_CALLBACK_STATUS). The reply to a command sent with a display text comes protected.
//
// BUFFERS. Every function works in place in the caller's buffer, whose sizes follow the
// rules below; the library never writes past them.
namespace gsslib {

inline constexpr const char* kLibraryName = "ZiVez.so";

inline constexpr int GSS_CALLBACK_STATUS = 0;
inline constexpr int GSS_CALLBACK_SEND_COMMAND = 1;

// Results of DoClientAuth and ProcessReply.
inline constexpr int kAuthenticated = 1;
inline constexpr int kAuthContinues = -1;

// The most plain bytes EncryptData takes at once.
inline constexpr int kMaxDataChunk = 4000;
// Bytes a protected block or line may add to its plain text: the buffer of EncryptData
// holds length + kProtectionOverhead bytes, and the buffer of EncryptMessage
// LineCapacity(length) bytes.
inline constexpr std::size_t kProtectionOverhead = 4096;
constexpr std::size_t LineCapacity(std::size_t length) { return 2 * length + kProtectionOverhead; }
// The size of the buffer of GetUserFromKrbTicket, its NUL included.
inline constexpr std::size_t kUserCapacity = 256;
// The size of the work area each protecting function gets.
inline constexpr std::size_t kWorkAreaSize = 4096;

using Callback = int (*)(void* layer, int kind, const char* text, const char* display);

extern "C" {
// A new context into the cell; nonzero on success.
using InitGSSFunction = int (*)(std::int32_t* cell, Callback callback, void* layer, int parameter);
// Ends the context of the cell.
using KillGSSFunction = void (*)(std::int32_t* cell);
// Starts the logon exchange with the server `host`: 1 authenticated, -1 the exchange goes on
// through the callback and ProcessReply, anything else failed.
using DoClientAuthFunction = int (*)(std::int32_t* cell, const char* host, const void* peerAddress,
                                     const void* localAddress, int, int);
// One reply line of the exchange, with CR LF: 1 authenticated, -1 more to come, anything
// else failed.
using ProcessReplyFunction = int (*)(std::int32_t* cell, const char* reply);
// Protects a command line (with its line end) in place: the protected line without line
// end. Nonzero on success.
using EncryptMessageFunction = int (*)(std::int32_t* cell, char* text, char* workArea);
// Turns a protected reply line (without CR LF) into the plain text in place. Nonzero when it
// verified.
using DecryptMessageFunction = int (*)(std::int32_t* cell, char* line, char* workArea);
// Protects up to kMaxDataChunk bytes in place: the length of the framed block (a 4-byte
// big-endian length and the token), 0 on failure. Length 0 makes the end-of-data block.
using EncryptDataFunction = int (*)(std::int32_t* cell, char* data, int length, char* workArea);
// Turns a block (without its length prefix) into plain bytes in place: their number, 0 for
// the end-of-data block, -1 when the block does not verify.
using DecryptDataFunction = int (*)(std::int32_t* cell, char* block, int length, char* workArea);
// The user name of the Kerberos ticket, into a buffer of kUserCapacity bytes; nonzero when
// written.
using GetUserFromKrbTicketFunction = int (*)(std::int32_t* cell, char* user);
// Present for completeness; never called.
using ProcessCommandFunction = int (*)(std::int32_t* cell, char* command);
}

} // namespace gsslib
