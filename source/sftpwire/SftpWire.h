#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

// The channel between the engine and its SFTP helper process, as both ends see it.
//
// BLOCKS. Two shared blocks of kBlockSize bytes, each holding one message: a 32-bit
// message id, a 32-bit data length (0 to kMaxData) and the data. Integers are signed
// 32-bit in the machine's byte order. The receive block carries the helper's messages to
// the engine, the send block the engine's to the helper.
//
// EVENTS. receive-ready (helper sets, engine resets), receive-free (engine sets, helper
// resets; starts set), send-ready (engine sets, helper resets), send-acknowledge (helper
// sets, engine resets; the helper sets it once when it is ready for its first message).
//
// COMMAND LINE. The helper is started as "RiZIve h1 ... h8" with the descriptors of: the
// receive block, receive-ready, receive-free, the send block, send-ready,
// send-acknowledge, the engine's own process and the descriptor channel, in this order.
//
// DESCRIPTORS. Once the engine's TCP connection is up (through the proxy, when there is
// one, whose negotiation is over then), the engine hands the connected socket to the
// helper over the descriptor channel (platform/DescriptorChannel.h) right before CONNECT,
// and libssh reads and writes it directly: the SSH bytes never cross the engine. The
// engine keeps its own descriptor of the socket only to see the server close it while no
// command runs. File data is paced by allowances: during GET and PUT the helper asks for
// one (HELPER_ALLOWANCE) before it moves file bytes beyond what it was granted, and the
// engine answers what the speed limits let it move now (ENGINE_ALLOWANCE).
namespace sftpwire {

inline constexpr std::size_t kHeaderSize = 8;
inline constexpr std::size_t kMaxData = 20480;
inline constexpr std::size_t kBlockSize = kHeaderSize + kMaxData;
// The descriptors on the helper's command line.
inline constexpr int kHandleCount = 8;
// How long either end waits for the other to take or acknowledge a message.
inline constexpr unsigned kResponseMilliseconds = 5000;
inline constexpr const char* kHelperName = "RiZIve";

// Messages from the helper to the engine.
enum HelperMessage : int {
    HELPER_LOG = 1,       // text; lines ending "\n" are responses, the rest a debug line
    HELPER_RESPONSE = 2,  // exact text, shown line by line
    HELPER_ERROR = 3,     // exact text or none: the current command failed
    HELPER_CONNECTED = 4, // none
    // 5 and 6 asked the engine to read and write the TCP connection; the helper has the
    // socket itself now.
    HELPER_REPLY_TEXT = 7,          // exact text of at least one character
    HELPER_REPLY_TEXT2 = 8,         // as 7
    HELPER_REPLY_TEXT_OR_EMPTY = 9, // exact text or none (the empty text)
    HELPER_FATAL = 10,              // exact text or none; nothing follows
    HELPER_FAILED = 11,             // exact text or none; nothing follows
    HELPER_SUCCESS_TEXT = 12,       // exact text or none
    HELPER_SUCCESS = 13,            // none
    HELPER_SUCCESS2 = 14,           // none
    HELPER_PROGRESS = 15,           // int32 bytes moved since the last report, a few a second
    HELPER_SUCCESS_TEXT2 = 16,
    HELPER_SUCCESS_TEXT3 = 17,
    HELPER_SUCCESS_TEXT4 = 18,
    HELPER_SUCCESS_TEXT5 = 19,
    HELPER_HOSTKEY_UNKNOWN = 20, // text describing the key
    HELPER_HOSTKEY_CHANGED = 21, // text describing the key
    HELPER_PROMPT = 22,          // keyboard-interactive prompt text
    HELPER_ALLOWANCE = 23,       // int32 N: may N more file bytes move now?
};

// Messages from the engine to the helper.
enum EngineMessage : int {
    // host\0 int32 port, user\0 password\0 uint8 compression, uint8 protocol; the connected
    // socket went ahead of it on the descriptor channel
    ENGINE_CONNECT = 1,
    // 2 to 5 relayed the TCP connection's events and bytes.
    ENGINE_PWD = 6,
    ENGINE_CD = 7, // path\0
    ENGINE_LIST = 8,
    ENGINE_VERBOSE = 9,         // int32 0 or 1
    ENGINE_MKD = 10,            // name\0
    ENGINE_GET = 11,            // remote\0 local\0 int32 resume
    ENGINE_PUT = 12,            // remote\0 local\0 int32 resume
    ENGINE_DELE = 13,           // path\0
    ENGINE_RMD = 14,            // path\0
    ENGINE_RENAME = 15,         // old\0 new\0
    ENGINE_CHMOD = 16,          // value as decimal digits\0 path\0
    ENGINE_HOSTKEY_ANSWER = 17, // int32: 1 trust and store, 0 this time, -1 refuse
    ENGINE_PROMPT_ANSWER = 18,  // answer\0
    ENGINE_ALLOWANCE = 19,      // int32: file bytes granted, 0 to N (0: ask again)
};

inline void PutInt(char* at, std::int32_t value) { std::memcpy(at, &value, sizeof value); }

inline std::int32_t GetInt(const char* at)
{
    std::int32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// Reads the data of a message field by field, never past its length.
class FieldReader {
public:
    FieldReader(const char* data, std::size_t length) : data_(data), length_(length) {}

    // A zero-terminated text; false when no zero lies within the data.
    bool Text(std::string& text);
    bool Int(std::int32_t& value);
    bool Byte(std::uint8_t& value);
    bool AtEnd() const { return offset_ == length_; }

private:
    const char* data_;
    std::size_t length_;
    std::size_t offset_ = 0;
};

// Builds the data of a message; false from Fits once it outgrew kMaxData.
class FieldWriter {
public:
    FieldWriter& Text(std::string_view text);
    FieldWriter& Int(std::int32_t value);
    FieldWriter& Byte(std::uint8_t value);
    const std::string& Data() const { return data_; }
    bool Fits() const { return data_.size() <= kMaxData; }

private:
    std::string data_;
};

// True when the data is one zero-terminated text and nothing else: not empty, its last
// byte zero and no earlier one.
bool IsExactText(const char* data, std::size_t length);

} // namespace sftpwire
