#pragma once

#include <cstdint>
#include <string_view>

#include "core/EntryDate.h"

// The small readers that every listing line format shares. Each works on a view of one
// line and never reads past its end; a NUL byte inside a line ends tokens, numbers and
// searches as the end of the text would.
namespace listing {

// Skips blanks, tabs and NUL bytes from `pos`. False when the line ends there. With
// `restOfLine` the token is everything up to the end of the line; otherwise it runs to
// the next blank, tab or NUL. `pos` moves to the end of the token.
// Inline: every format calls it for every token of every line.
inline bool GetNextToken(std::string_view line, std::size_t& pos, std::string_view& token, bool restOfLine = false)
{
    auto isSeparator = [](char c) { return c == ' ' || c == '\t' || c == '\0'; };
    while (pos < line.size() && isSeparator(line[pos]))
        ++pos;
    if (pos >= line.size())
        return false;
    const std::size_t start = pos;
    if (restOfLine) {
        pos = line.size();
    } else {
        while (pos < line.size() && !isSeparator(line[pos]))
            ++pos;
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
