#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "core/EntryDate.h"

// The small readers that every listing line format shares. Each works on a view of one
// line and never reads past its end; a NUL byte inside a line ends tokens, numbers and
// searches as the end of the text would.
namespace listing {

// Eight bytes of the line from `pos` as one word, the first byte lowest; bytes past the
// line's end read as NUL.
inline std::uint64_t LineWord(std::string_view line, std::size_t pos)
{
    std::uint64_t word = 0;
    if (pos + 8 <= line.size()) {
        std::memcpy(&word, line.data() + pos, 8);
    } else if (pos < line.size() && line.size() >= 8) {
        // The last eight bytes, moved down so that `pos` comes first.
        std::memcpy(&word, line.data() + line.size() - 8, 8);
        word >>= 8 * (pos + 8 - line.size());
    } else {
        for (std::size_t i = pos; i < line.size(); ++i)
            word |= std::uint64_t{static_cast<unsigned char>(line[i])} << (8 * (i - pos));
    }
    return word;
}

// The bytes of `word` that separate tokens (blank, tab, NUL), each marked by its high bit.
inline std::uint64_t SeparatorBytes(std::uint64_t word)
{
    constexpr std::uint64_t kLow7 = 0x7f7f7f7f7f7f7f7fu;
    const auto zeroBytes = [](std::uint64_t x) { return ~(((x & kLow7) + kLow7) | x | kLow7); };
    return zeroBytes(word ^ 0x2020202020202020u) | zeroBytes(word ^ 0x0909090909090909u) | zeroBytes(word);
}

// Skips blanks, tabs and NUL bytes from `pos`. False when the line ends there. With
// `restOfLine` the token is everything up to the end of the line; otherwise it runs to
// the next blank, tab or NUL. `pos` moves to the end of the token.
// Inline: every format calls it for every token of every line. The line is read eight
// bytes at a time, a branch for each token rather than for each byte.
inline bool GetNextToken(std::string_view line, std::size_t& pos, std::string_view& token, bool restOfLine = false)
{
    static_assert(std::endian::native == std::endian::little, "the first byte of a word is its lowest");
    constexpr std::uint64_t kHighBits = 0x8080808080808080u;
    for (;;) {
        if (pos >= line.size())
            return false;
        const std::uint64_t text = ~SeparatorBytes(LineWord(line, pos)) & kHighBits;
        if (text != 0) {
            pos += static_cast<std::size_t>(std::countr_zero(text) / 8); // within the line
            break;
        }
        pos = std::min(pos + 8, line.size());
    }
    const std::size_t start = pos;
    if (restOfLine) {
        pos = line.size();
    } else {
        for (;;) {
            // Bytes past the end read as NUL, a separator: the search stops at the end.
            const std::uint64_t separators = SeparatorBytes(LineWord(line, pos));
            if (separators != 0) {
                pos = std::min(line.size(), pos + static_cast<std::size_t>(std::countr_zero(separators) / 8));
                break;
            }
            pos += 8;
        }
    }
    token = line.substr(start, pos - start);
    return true;
}

// The text is not empty and its characters up to the first NUL are digits 0-9.
bool IsNumeric(std::string_view text);

// The value of the leading digits, 0 when there are none; -1 when the value does not fit
// a signed 64-bit number (a size the program cannot hold is an unknown size).
std::int64_t ParseNumber(std::string_view text);

// A size: plain digits, or digits and decimal points followed by one unit K, M, G or T
// (either case, powers of 1024), such as 1.5K. False when the text is no size; a size too
// large for 64 bits reads as -1.
bool ParseSize(std::string_view text, std::int64_t& size);

// A date written as one token of three parts (2005-01-15, 15.01.05, 01/15/05,
// Jan-15-2005). Every numeric part is all digits and in range. Sets the date and its
// flag; the time is not touched.
bool ParseDateToken(std::string_view text, CEntryDate& date);

// A time of day (14:05, 2:05PM, 12:00AM, 14:05:30; 24:00 for the end of a day). Hours
// above 23, minutes above 59 and anything but digits and a morning or afternoon mark
// refuse it. Sets the hour, minute and time flag.
bool ParseTime(std::string_view text, CEntryDate& date);

// A clock reading that is the whole text: hours (0..23) and minutes (0..59) of one or two
// digits each around `separator`; with `allowSeconds`, seconds (and hundredths after a
// '.') may follow, and are read past.
bool ParseClock(std::string_view text, char separator, bool allowSeconds, int& hour, int& minute);

// A year written with fewer than four digits: below 50 is 2000 and later, 50 to 999 counts
// from 1900. Four-digit years stay.
int ExpandYear(std::int64_t year);

// A year part of a date: four digits (1000 and later), or two digits placed as ExpandYear
// places them (15-01-05 is 2005). 0 for anything else, such as a year of three digits.
int ReadWrittenYear(std::string_view part);

// The first occurrence in the text before any NUL, or npos.
std::size_t FindChar(std::string_view text, char c);
std::size_t FindString(std::string_view text, std::string_view what);

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline bool EndsWithDigit(std::string_view text) { return !text.empty() && IsDigit(text.back()); }

// True when the first character is one of the UNIX file type letters - b c d l p s.
bool StartsWithUnixType(std::string_view text);

} // namespace listing
