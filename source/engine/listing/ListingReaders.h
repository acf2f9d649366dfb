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
    } else if (pos >= line.size()) {
        return 0;
    } else if (line.size() >= 8) {
        // The last eight bytes, moved down so that `pos` comes first.
        std::memcpy(&word, line.data() + line.size() - 8, 8);
        word >>= 8 * (pos + 8 - line.size());
    } else {
        for (std::size_t i = pos; i < line.size(); ++i)
            word |= std::uint64_t{static_cast<unsigned char>(line[i])} << (8 * (i - pos));
    }
    return word;
}

// The bytes of `word` equal to `c`, each marked by its high bit (and no other bit set).
inline std::uint64_t BytesEqualTo(std::uint64_t word, char c)
{
    constexpr std::uint64_t kLow7 = 0x7f7f7f7f7f7f7f7fu;
    const std::uint64_t x = word ^ (0x0101010101010101u * static_cast<unsigned char>(c));
    return ~(((x & kLow7) + kLow7) | x | kLow7);
}

// The bytes of `word` that separate tokens (blank, tab, NUL), each marked by its high bit.
inline std::uint64_t SeparatorBytes(std::uint64_t word)
{
    // A blank and NUL differ only in the bit of 0x20: with it set, both read as a blank.
    return BytesEqualTo(word | 0x2020202020202020u, ' ') | BytesEqualTo(word, '\t');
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
    std::uint64_t separators = 0; // of the word last read, from the token's start on
    std::size_t unread = 0;       // the first byte past that word
    for (;;) {
        if (pos >= line.size())
            return false;
        separators = SeparatorBytes(LineWord(line, pos));
        if (const std::uint64_t text = ~separators & kHighBits; text != 0) {
            const int skipped = std::countr_zero(text) / 8;
            unread = pos + 8;
            pos += static_cast<std::size_t>(skipped); // within the line
            separators >>= 8 * skipped;
            break;
        }
        pos = std::min(pos + 8, line.size());
    }
    const std::size_t start = pos;
    if (restOfLine) {
        pos = line.size();
    } else if (separators != 0) {
        // Most tokens end within the word that holds their start. Bytes past the line's end
        // read as NUL, a separator: the search stops at the end.
        pos = std::min(line.size(), start + static_cast<std::size_t>(std::countr_zero(separators) / 8));
    } else {
        for (;; unread += 8) {
            separators = SeparatorBytes(LineWord(line, unread));
            if (separators != 0) {
                pos = std::min(line.size(), unread + static_cast<std::size_t>(std::countr_zero(separators) / 8));
                break;
            }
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

// Whether every byte of the text is below 128; eight bytes at a time.
inline bool IsAsciiText(std::string_view text)
{
    std::uint64_t bits = 0;
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, text.data() + i, 8);
        bits |= word;
    }
    for (; i < text.size(); ++i)
        bits |= static_cast<unsigned char>(text[i]);
    return (bits & 0x8080808080808080u) == 0;
}

// The first `c` in the token from `from` on, or npos. Tokens are short: a plain loop
// beats a call to the library's search here.
inline std::size_t FindInToken(std::string_view token, char c, std::size_t from = 0)
{
    for (std::size_t i = from; i < token.size(); ++i)
        if (token[i] == c)
            return i;
    return std::string_view::npos;
}

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline bool EndsWithDigit(std::string_view text) { return !text.empty() && IsDigit(text.back()); }

// True when the first character is one of the UNIX file type letters - b c d l p s.
bool StartsWithUnixType(std::string_view text);

} // namespace listing
