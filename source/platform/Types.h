#pragma once

#include <cstdint>

// The basic vocabulary of the platform layer: handles and message parameters as the
// engine's design names them. Engine code uses bool for true/false results and int
// fields holding 0 or 1 where a record's flag is stored.
namespace platform {

using UINT = unsigned int;
using DWORD = std::uint32_t;
using WORD = std::uint16_t;
using BYTE = std::uint8_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using UINT_PTR = std::uintptr_t;

// A window handle: a number that is never reused while the process lives, so a post to
// a destroyed window fails instead of reaching a stranger. 0 is no window.
using HWND = std::uintptr_t;
inline constexpr HWND kNoWindow = 0;

// A thread id as PostThreadMessage takes it. 0 is no thread.
using ThreadId = DWORD;

inline constexpr WORD LoWord(std::uintptr_t value) { return static_cast<WORD>(value & 0xFFFF); }
inline constexpr WORD HiWord(std::uintptr_t value) { return static_cast<WORD>((value >> 16) & 0xFFFF); }
inline constexpr DWORD MakeLong(WORD low, WORD high)
{
    return static_cast<DWORD>(low) | (static_cast<DWORD>(high) << 16);
}

} // namespace platform
