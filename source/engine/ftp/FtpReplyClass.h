#pragma once

#include <string_view>

// The class of an FTP reply, the first digit of its code (CFtpControlSocket::GetReplyCode),
// which is what every operation decides on; 0 when no reply is there.
namespace ftpreply {

inline constexpr int kNone = 0;
inline constexpr int kPreliminary = 1;      // 1yz: accepted, another reply follows
inline constexpr int kCompletion = 2;       // 2yz: done
inline constexpr int kIntermediate = 3;     // 3yz: accepted, the next command of a sequence is awaited
inline constexpr int kTransientFailure = 4; // 4yz: refused for now
inline constexpr int kPermanentFailure = 5; // 5yz: refused

// 2yz or 3yz: the command was accepted.
constexpr bool IsPositive(int replyClass) { return replyClass == kCompletion || replyClass == kIntermediate; }

// 4yz or 5yz: the command was refused.
constexpr bool IsRefusal(int replyClass) { return replyClass == kTransientFailure || replyClass == kPermanentFailure; }

// The three-digit code a reply line begins with; 0 when it does not begin with one.
constexpr int ReplyCodeOf(std::string_view line)
{
    if (line.size() < 3)
        return 0;
    int code = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        if (line[i] < '0' || line[i] > '9')
            return 0;
        code = code * 10 + (line[i] - '0');
    }
    return code;
}

// Whether a reply can end a listing or transfer command (LIST, NLST, MLSD, RETR, STOR,
// APPE): 226 or 250, or a refusal. Any other completion or intermediate reply answers
// some other command.
constexpr bool CanEndDataCommand(int code) { return code == 226 || code == 250 || IsRefusal(code / 100); }

} // namespace ftpreply
