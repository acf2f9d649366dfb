/*
 * Reads one line of a VMS directory listing into an entry, token by token from left to right. The
 * helpers ahead of ParseVmsLine each judge a single token by its shape, and ParseVmsLine applies
 * them in a fixed order: name, an optional owner, blocks, date, an optional time, then whatever is
 * left. A required field that is absent or malformed ends the parse with false. By then the name,
 * the size or the date may already stand in the entry, while the permissions and the owner are set
 * only on success.
 */
#include "engine/listing/ListingVms.h"

#include <limits>
#include <string>

#include "engine/listing/ListingParser.h"
#include "engine/listing/ListingMonths.h"
#include "engine/listing/ListingReaders.h"

namespace listing {

namespace {

// Blocks: digits, or digits followed by '/' and the allocated blocks (digits too).
bool IsBlockCount(std::string_view token)
{
    if (IsNumeric(token))
        return true;
    // In "12/24" the slash is at 2 and both halves must be numeric. "1/2/3" fails because its
    // second half is "2/3".
    const std::size_t slash = FindInToken(token, '/');
    return slash != std::string_view::npos && slash > 0 && IsNumeric(token.substr(0, slash)) &&
           IsNumeric(token.substr(slash + 1));
}

bool IsEnclosed(std::string_view token, char open, char close)
{
    // At least one character must stand between the marks, so "[]" does not count and callers can
    // cut off both ends without getting an empty text.
    return token.size() > 2 && token.front() == open && token.back() == close;
}

// (RWED,RWED,RE,): the rights of system, owner, group and world, each a choice of R, W,
// E and D, possibly none.
bool IsProtection(std::string_view token)
{
    // The shortest form is "(,,,)", four empty groups with three commas, which makes five
    // characters.
    if (token.size() < 5 || token.front() != '(' || token.back() != ')')
        return false;
    int commas = 0;
    for (const char c : token.substr(1, token.size() - 2)) {
        if (c == ',')
            ++commas;
        else if (c != 'R' && c != 'W' && c != 'E' && c != 'D')
            return false;
    }
    // Three commas make exactly four groups; "(RWED,RE,)" has two and fails. The order and
    // repetition of letters within a group are not checked.
    return commas == 3;
}

// 15-JAN-2005: a day of one or two digits, a month name, a year of two or four digits.
bool ReadDate(std::string_view token, CEntryDate& date)
{
    const std::size_t firstDash = FindInToken(token, '-');
    if (firstDash == std::string_view::npos || firstDash == 0 || firstDash > 2 ||
        !IsNumeric(token.substr(0, firstDash)))
        return false;
    const std::int64_t day = ParseNumber(token.substr(0, firstDash));
    if (day < 1 || day > 31)
        return false;
    const std::size_t secondDash = FindInToken(token, '-', firstDash + 1);
    if (secondDash == std::string_view::npos)
        return false;
    // For "15-JAN-2005" the dashes are at 2 and 6, so the month is the three characters from 3 and
    // the year starts at 7.
    const std::string_view monthName = token.substr(firstDash + 1, secondDash - firstDash - 1);
    const int month = monthName.size() < 15 ? LookupMonth(monthName) : 0;
    const int year = ReadWrittenYear(token.substr(secondDash + 1));
    if (month == 0 || year == 0)
        return false;
    // Written only after every part has passed, so a refused token leaves the date as it was.
    date.m_nDay = static_cast<int>(day);
    date.m_nMonth = month;
    date.m_nYear = year;
    date.m_bHasDate = true;
    return true;
}

// 14:05, 14:05:30 or 14:05:30.12; seconds are not kept. A token with a ':' inside that is
// no clock in range refuses the line.
bool ReadTime(std::string_view token, CEntryDate& date, bool& refused)
{
    // There are three outcomes: true for a time, false with refused unset for a token that is
    // something else, and false with refused set for a bad clock. A colon at either end counts as
    // something else.
    refused = false;
    const std::size_t colon = FindInToken(token, ':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == token.size())
        return false;
    int hour = 0, minute = 0;
    if (!ParseClock(token, ':', true, hour, minute)) {
        refused = true;
        return false;
    }
    date.m_nHour = hour;
    date.m_nMinute = minute;
    date.m_bHasTime = true;
    return true;
}

} // namespace

bool ParseVmsLine(CFtpListResult& parser, std::string_view line, CDirectoryEntry& entry)
{
    std::size_t pos = 0;
    std::string_view name;
    if (!GetNextToken(line, pos, name))
        return false;
    const std::size_t semicolon = FindInToken(name, ';');
    if (semicolon == std::string_view::npos)
        return false;
    const std::string_view base = name.substr(0, semicolon);
    // The match is case-sensitive, and a bare ".DIR" with nothing before it stays a file.
    if (base.size() > 4 && base.substr(base.size() - 4) == ".DIR") {
        entry.m_bDir = true;
        std::string folder(base.substr(0, base.size() - 4)); // NAME.DIR;1 is the folder NAME;1
        folder.append(name.substr(semicolon));
        parser.SetText(entry.m_Name, 0, folder, false);
    } else {
        parser.SetText(entry.m_Name, 0, name, false);
    }

    // Put together here, and set once the line is read.
    std::string permissions, ownerGroup;
    std::string_view token;
    if (!GetNextToken(line, pos, token))
        return false;
    // The owner may also come ahead of the blocks; a block count must then follow it.
    if (!IsBlockCount(token)) {
        if (!IsEnclosed(token, '[', ']'))
            return false;
        parser.SetText(ownerGroup, 0, token.substr(1, token.size() - 2), false);
        if (!GetNextToken(line, pos, token) || !IsBlockCount(token))
            return false;
    }
    const std::int64_t blocks = ParseNumber(token);
    // A block is 512 bytes, so 12 blocks give 6144. The limit is tested before multiplying because
    // signed overflow is undefined; a count outside it gives -1.
    entry.m_nSize = blocks >= 0 && blocks <= std::numeric_limits<std::int64_t>::max() / 512 ? blocks * 512 : -1;

    if (!GetNextToken(line, pos, token) || !ReadDate(token, entry.m_Date))
        return false;

    bool more = GetNextToken(line, pos, token);
    if (more) {
        bool refused = false;
        // Only a token that was a time is used up here. Any other token stays current and becomes
        // the first one the loop below sorts.
        if (ReadTime(token, entry.m_Date, refused))
            more = GetNextToken(line, pos, token);
        else if (refused)
            return false;
    }
    for (; more; more = GetNextToken(line, pos, token)) {
        // A parenthesis at just one end is enough to demand a full protection, so a broken "(RWED"
        // refuses the line instead of landing in the permissions.
        if ((token.front() == '(' || token.back() == ')') && !IsProtection(token))
            return false;
        if (IsEnclosed(token, '(', ')'))
            parser.AppendText(permissions, token.substr(1, token.size() - 2));
        else if (IsEnclosed(token, '[', ']'))
            parser.AppendText(ownerGroup, token.substr(1, token.size() - 2));
        else
            parser.AppendText(permissions, token);
    }
    parser.SetSharedText(entry.m_Permissions, permissions);
    parser.SetSharedText(entry.m_OwnerGroup, ownerGroup);
    return true;
}

} // namespace listing
