#pragma once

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

} // namespace ftpreply
