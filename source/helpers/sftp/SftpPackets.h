#pragma once

#include <libssh/libssh.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

// Big-endian fields of SFTP packets, the server's text of a status answer, and reading
// answers from the channel, for the requests the helper frames itself.
namespace sftppacket {

inline void PutUint32(char* at, std::uint32_t value)
{
    for (int i = 3; i >= 0; --i) {
        at[i] = static_cast<char>(value & 0xff);
        value >>= 8;
    }
}

inline void PutUint64(char* at, std::uint64_t value)
{
    PutUint32(at, static_cast<std::uint32_t>(value >> 32));
    PutUint32(at + 4, static_cast<std::uint32_t>(value));
}

inline std::uint32_t GetUint32(const char* at)
{
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value = (value << 8) | static_cast<unsigned char>(at[i]);
    return value;
}

// `body` is a status answer from its type byte on (type, id, code, message, language),
// `length` bytes; the text is bounded and has no control characters.
inline std::string StatusText(const char* body, std::uint32_t length, std::uint32_t code)
{
    std::string text;
    if (length >= 13) {
        const std::uint32_t size = std::min<std::uint32_t>(GetUint32(body + 9), length - 13);
        text.assign(body + 13, std::min<std::uint32_t>(size, 200));
    }
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    }
    if (text.empty())
        text = "error " + std::to_string(code);
    return text;
}

// Reads `length` bytes of the channel. It waits as long as the server is silent: the
// engine watches for stalls with the user's time-out and ends the connection. False when
// the channel ended or failed.
inline bool ReadExactly(ssh_channel channel, char* into, std::size_t length)
{
    constexpr int kNoTimeout = -1;
    while (length > 0) {
        const int got = ssh_channel_read_timeout(channel, into, static_cast<std::uint32_t>(length), 0, kNoTimeout);
        if (got < 0 || (got == 0 && (ssh_channel_is_eof(channel) || !ssh_channel_is_open(channel))))
            return false;
        into += got;
        length -= static_cast<std::size_t>(got);
    }
    return true;
}

} // namespace sftppacket
