/*
 * Reads lines whose first token is a number, in three layouts told apart by the second token. A
 * number there means an octal mode line, a month name means a dated line, and anything else must
 * be attributes or a date. ParseNumericFirstLine makes this choice and passes on the position
 * after the second token, from which the chosen reader goes on. It sets the flags common to all
 * three only after that reader has accepted the line.
 */
#include "engine/listing/ListingNumericFirst.h"

#include <ctime>

#include "engine/listing/ListingParser.h"
#include "engine/listing/ListingMonths.h"
#include "engine/listing/ListingReaders.h"

namespace listing {

namespace {

// The suffix must be given in capitals, because only the text is raised before comparing.
bool EndsWithNoCase(std::string_view text, std::string_view suffix)
{
    if (text.size() < suffix.size())
        return false;
    text = text.substr(text.size() - suffix.size());
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        char c = text[i];
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        if (c != suffix[i])
            return false;
    }
    return true;
}

// Octal mode, link count, size, UTC seconds, name.
bool ReadOctalModeLine(CFtpListResult& parser, std::string_view line, std::size_t pos, std::string_view mode,
                       CDirectoryEntry& entry)
{
    parser.SetRepeatedText(entry.m_Permissions, mode);
    // The second digit decides: "040755" is a folder, "100644" a file.
    entry.m_bDir = mode.size() >= 2 && mode[1] == '4';
    std::string_view token;
    if (!GetNextToken(line, pos, token)) // the link count was token 2; this is token 3
        return false;
    if (!GetNextToken(line, pos, token) || !IsNumeric(token))
        return false;
    entry.m_nSize = ParseNumber(token);
    if (!GetNextToken(line, pos, token) || !IsNumeric(token))
        return false;
    const std::int64_t seconds = ParseNumber(token);
    const auto time = static_cast<std::time_t>(seconds);
    std::tm utc{};
    // Refuses a negative time and one whose year gmtime_r cannot express. 1105797900 gives
    // 2005-01-15 14:05.
    if (seconds < 0 || gmtime_r(&time, &utc) == nullptr)
        return false;
    entry.m_Date.m_nYear = utc.tm_year + 1900;
    entry.m_Date.m_nMonth = utc.tm_mon + 1;
    entry.m_Date.m_nDay = utc.tm_mday;
    entry.m_Date.m_nHour = utc.tm_hour;
    entry.m_Date.m_nMinute = utc.tm_min;
    entry.m_Date.m_bHasTime = true;
    std::string_view name;
    if (!GetNextToken(line, pos, name, true))
        return false;
    parser.SetText(entry.m_Name, 0, name, true);
    return true;
}

// A file attribute column of OS/2: letters of archive, read-only, hidden and system.
bool IsAttributes(std::string_view token)
{
    for (const char c : token)
        if (std::string_view("ARHSarhs").find(c) == std::string_view::npos)
            return false;
    return !token.empty();
}

// Size, attributes such as DIR or A, a date with '-', a time, the name.
bool ReadAttributesLine(CFtpListResult& parser, std::string_view line, std::size_t pos, std::string_view token,
                        CDirectoryEntry& entry)
{
    entry.m_bDir = false;
    // Each pass takes one token until one with '-' is read as the date, which leads to the time
    // and name. In "0 DIR 12-23-97 11:51 FOLDER", DIR sets the folder flag and the next pass
    // finishes the entry. A line that ends before its date is refused.
    for (;;) {
        // Tested before the attribute letters, which include neither D nor I.
        if (token == "dir" || token == "DIR") {
            entry.m_bDir = true;
        } else if (FindChar(token, '-') != std::string_view::npos) {
            if (!ParseDateToken(token, entry.m_Date))
                return false;
            if (!GetNextToken(line, pos, token))
                return false;
            int hour = 0, minute = 0;
            if (!ParseClock(token, ':', true, hour, minute))
                return false;
            entry.m_Date.m_nHour = hour;
            entry.m_Date.m_nMinute = minute;
            entry.m_Date.m_bHasTime = true;
            std::string_view name;
            if (!GetNextToken(line, pos, name, true))
                return false;
            // Some lines mark the folder after the name: "OLD <DIR>" becomes the folder "OLD". The
            // length test leaves a name that is just "<DIR>" as it is, so the name cannot end up
            // empty.
            if (name.size() > 6 && EndsWithNoCase(name, "<DIR>")) {
                entry.m_bDir = true;
                name.remove_suffix(5);
                while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
                    name.remove_suffix(1);
            }
            parser.SetText(entry.m_Name, 0, name, true);
            return true;
        } else if (!IsAttributes(token)) {
            return false; // neither attributes nor a date where they belong
        }
        if (!GetNextToken(line, pos, token))
            return false;
    }
}

// Size, month name, day, year, time, name.
bool ReadMonthLine(CFtpListResult& parser, std::string_view line, std::size_t pos, int month, CDirectoryEntry& entry)
{
    std::string_view token;
    if (!GetNextToken(line, pos, token))
        return false;
    // Takes the comma off "15," so that the day passes as a number.
    if (token.back() == ',')
        token.remove_suffix(1);
    const std::int64_t day = ParseNumber(token);
    if (!IsNumeric(token) || day < 1 || day > 31)
        return false;
    if (!GetNextToken(line, pos, token) || !IsNumeric(token) || token.size() > 4)
        return false;
    entry.m_Date.m_nYear = ExpandYear(ParseNumber(token));
    entry.m_Date.m_nMonth = month;
    entry.m_Date.m_nDay = static_cast<int>(day);
    entry.m_Date.m_bHasDate = true;

    if (!GetNextToken(line, pos, token))
        return false;
    const std::size_t colon = FindChar(token, ':');
    // Both sides of the colon must be plain numbers, so a time with a suffix such as "02:05PM" is
    // refused.
    if (colon == std::string_view::npos || colon == 0 || !IsNumeric(token.substr(0, colon)) ||
        !IsNumeric(token.substr(colon + 1)))
        return false;
    const std::int64_t hour = ParseNumber(token.substr(0, colon));
    const std::int64_t minute = ParseNumber(token.substr(colon + 1));
    if (hour < 0 || minute < 0 || minute > 59 || (hour > 23 && !(hour == 24 && minute == 0)))
        return false; // 24:00 is the end of a day
    // An hour of 24 is stored as such. If AddEntry shifts the time for a server offset, timegm
    // carries it into the next day.
    entry.m_Date.m_nHour = static_cast<int>(hour);
    entry.m_Date.m_nMinute = static_cast<int>(minute);
    entry.m_Date.m_bHasTime = true;

    std::string_view name;
    if (!GetNextToken(line, pos, name, true))
        return false;
    // A closing separator marks a folder and is removed; a '/' left in place would make
    // IsUsableName reject the name. A lone separator is kept, so that the name does not become
    // empty.
    if (name.size() >= 2 && (name.back() == '\\' || name.back() == '/')) {
        entry.m_bDir = true;
        name.remove_suffix(1);
    }
    parser.SetText(entry.m_Name, 0, name, true);
    return true;
}

} // namespace

bool ParseNumericFirstLine(CFtpListResult& parser, std::string_view line, CDirectoryEntry& entry)
{
    std::size_t pos = 0;
    std::string_view first, second;
    if (!GetNextToken(line, pos, first) || StartsWithUnixType(first) || !IsNumeric(first))
        return false;
    if (!GetNextToken(line, pos, second))
        return false;

    bool accepted = false;
    // Must come before the month look-up, which also knows the plain numbers 1 to 12: a link count
    // of 1 would otherwise be read as January.
    if (IsNumeric(second)) {
        accepted = ReadOctalModeLine(parser, line, pos, first, entry);
    } else {
        entry.m_nSize = ParseNumber(first);
        if (second.size() >= 15)
            return false;
        if (const int month = LookupMonth(second); month != 0)
            accepted = ReadMonthLine(parser, line, pos, month, entry);
        else
            accepted = ReadAttributesLine(parser, line, pos, second, entry);
    }
    if (!accepted)
        return false;
    entry.m_bUnsure = false;
    // Needed for the octal mode layout, whose reader sets only the time flag. AddEntry applies the
    // server's time offset only when both flags are set.
    entry.m_Date.m_bHasDate = true;
    return true;
}

} // namespace listing
