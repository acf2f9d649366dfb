#include "engine/listing/ListingUnix.h"

#include "engine/listing/ListingParser.h"
#include "engine/listing/ListingMonths.h"
#include "engine/listing/ListingReaders.h"

namespace listing {

namespace {

bool StartsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

// The length of the run of digits that ends the text.
std::size_t TrailingDigits(std::string_view text)
{
    std::size_t n = 0;
    while (n < text.size() && IsDigit(text[text.size() - 1 - n]))
        ++n;
    return n;
}

bool IsSizeToken(std::string_view token)
{
    std::int64_t size = 0;
    return ParseSize(token, size);
}

// Splits a date token at its separators into at most three parts. False with more than
// three parts.
bool SplitDate(std::string_view token, char separator, std::string_view parts[3], int& count)
{
    count = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t next = token.find(separator, start);
        if (count == 3)
            return false;
        if (next == std::string_view::npos) {
            parts[count++] = token.substr(start);
            return true;
        }
        parts[count++] = token.substr(start, next - start);
        start = next + 1;
    }
}

// The date and time that follow the size. `pos` is just past the token `first`.
struct UnixDate {
    std::string_view month; // M: month name or number, or a year
    std::string_view day;   // N
    std::int64_t year = 0;
    bool timeAfterYear = false; // "Jan 15, 2005 14:05"
};

bool ReadDateParts(std::string_view line, std::size_t& pos, std::string_view first, UnixDate& d)
{
    const bool dashes = first.find('-') != std::string_view::npos;
    const bool slashes = !dashes && first.find('/') != std::string_view::npos;
    if (dashes || slashes) {
        std::string_view parts[3];
        int count = 0;
        if (!SplitDate(first, dashes ? '-' : '/', parts, count))
            return false;
        if (count == 2) {
            d.month = parts[0];
            d.day = parts[1];
            return true;
        }
        std::string_view other;
        if (parts[0].size() == 4) {
            d.year = ParseNumber(parts[0]);
            other = parts[2];
        } else if (parts[0].empty() || (slashes && parts[0].size() != 2)) {
            return false;
        } else {
            d.year = ReadWrittenYear(parts[2]); // 15-01-05 is 2005
            other = parts[0];
        }
        d.month = parts[1];
        d.day = other;
        if (ParseNumber(parts[1]) > 12) { // year-day-month or month-day-year
            d.day = parts[1];
            d.month = other;
        }
        return true;
    }

    d.month = first;
    if (!GetNextToken(line, pos, d.day))
        return false;
    if (!d.day.empty() && d.day.back() == ',') {
        d.day.remove_suffix(1);
        d.timeAfterYear = true;
    }
    while (!d.day.empty() && (d.day.back() == '.' || d.day.back() == ',')) {
        d.day.remove_suffix(1);
        d.timeAfterYear = false;
    }
    // "15日": digits followed by an Asian day marker.
    std::size_t digits = 0;
    while (digits < d.day.size() && IsDigit(d.day[digits]))
        ++digits;
    if (digits > 0 && digits < d.day.size() && static_cast<unsigned char>(d.day[digits]) > 127)
        d.day = d.day.substr(0, digits);
    return !d.day.empty();
}

// Month number of a month text: a name of the table, or digits followed by an Asian
// month marker. 0 when neither.
int MonthOf(std::string_view text)
{
    if (const int month = LookupMonth(text); month != 0)
        return month;
    std::size_t digits = 0;
    while (digits < text.size() && IsDigit(text[digits]))
        ++digits;
    if (digits == 0 || digits >= text.size() || static_cast<unsigned char>(text[digits]) <= 127)
        return 0;
    const std::int64_t month = ParseNumber(text.substr(0, digits));
    return month >= 1 && month <= 12 ? static_cast<int>(month) : 0;
}

bool ReadDate(CFtpListResult& parser, std::string_view line, std::size_t& pos, std::string_view first,
              CEntryDate& date)
{
    UnixDate d;
    if (!ReadDateParts(line, pos, first, d))
        return false;
    if (d.day.empty() || !IsDigit(d.day.front())) {
        std::swap(d.month, d.day);
        d.timeAfterYear = false;
    }
    const std::size_t timeStart = pos;
    std::string_view timeToken;
    if (!GetNextToken(line, pos, timeToken))
        return false;
    while (!d.month.empty() && (d.month.back() == '.' || d.month.back() == ','))
        d.month.remove_suffix(1);
    if (d.month.empty())
        return false;

    bool yearFirst = false;
    date.m_nYear = static_cast<int>(d.year);
    if (const std::int64_t number = ParseNumber(d.month); number > 1000) {
        const std::int64_t month = ParseNumber(d.day);
        if (month < 1 || month > 12)
            return false;
        date.m_nYear = static_cast<int>(number);
        date.m_nMonth = static_cast<int>(month);
        yearFirst = true;
    } else {
        date.m_nMonth = MonthOf(d.month);
        const std::int64_t day = ParseNumber(d.day);
        if (date.m_nMonth == 0 || day < 1 || day > 31)
            return false;
        date.m_nDay = static_cast<int>(day);
    }

    std::size_t mark = FindChar(timeToken, ':');
    if (mark == std::string_view::npos)
        mark = FindChar(timeToken, '.');
    if (mark == std::string_view::npos)
        mark = FindChar(timeToken, '-');
    // Digits on both sides: a name such as file.txt after a date without a time is
    // the name, not a time.
    const bool isTime = mark != std::string_view::npos && mark > 0 && IsNumeric(timeToken.substr(0, mark)) &&
                        mark + 1 < timeToken.size() && IsDigit(timeToken[mark + 1]);
    if (isTime) {
        date.m_nHour = static_cast<int>(ParseNumber(timeToken.substr(0, mark)));
        date.m_nMinute = static_cast<int>(ParseNumber(timeToken.substr(mark + 1)));
        date.m_bHasTime = true;
        if (date.m_nYear == 0)
            date.m_nYear = parser.GuessYear(date.m_nMonth, date.m_nDay);
        d.timeAfterYear = false;
    } else if (yearFirst) {
        const std::int64_t day = ParseNumber(timeToken);
        if (day < 1 || day > 31)
            return false;
        date.m_nDay = static_cast<int>(day);
    } else if (date.m_nYear == 0) {
        date.m_bHasTime = false;
        date.m_nYear = static_cast<int>(ParseNumber(timeToken));
    } else {
        pos = timeStart; // the token starts the name
    }
    if (date.m_nYear == 0)
        return false;

    if (d.timeAfterYear) {
        const std::size_t afterYear = pos;
        std::string_view token;
        if (!GetNextToken(line, pos, token))
            return false;
        const bool shaped = token.size() == 5 && IsDigit(token[0]) && IsDigit(token[1]) && token[2] == ':' &&
                            IsDigit(token[3]) && IsDigit(token[4]);
        const int hour = shaped ? (token[0] - '0') * 10 + (token[1] - '0') : 0;
        const int minute = shaped ? (token[3] - '0') * 10 + (token[4] - '0') : 0;
        if (shaped && hour < 24 && minute < 60) {
            date.m_nHour = hour;
            date.m_nMinute = minute;
            date.m_bHasTime = true;
        } else {
            pos = afterYear;
        }
    }
    return true;
}

} // namespace

bool ParseUnixLine(CFtpListResult& parser, std::string_view line, CDirectoryEntry& entry)
{
    std::size_t pos = 0;
    std::string_view permissions;
    if (!GetNextToken(line, pos, permissions) || !StartsWithUnixType(permissions))
        return false;
    parser.SetText(entry.m_Permissions, 0, permissions, false);

    std::string_view token;
    if (permissions.size() == 1) {
        // Netware: a type letter and the rights in brackets.
        if (!GetNextToken(line, pos, token))
            return false;
        parser.AppendText(entry.m_Permissions, token);
    }
    entry.m_bDir = permissions.front() == 'd' || permissions.front() == 'l';
    entry.m_bLink = permissions.front() == 'l';

    bool folderMark = false;
    if (permissions.size() > 1) {
        if (!GetNextToken(line, pos, token))
            return false;
        if (token == "folder" && entry.m_bDir) {
            folderMark = true;
        } else if (IsNumeric(token)) { // the link count
            if (!GetNextToken(line, pos, token))
                return false;
            parser.SetText(entry.m_OwnerGroup, 0, token, false);
        } else {
            parser.SetText(entry.m_OwnerGroup, 0, token, false);
            if (entry.m_Permissions.size() > 3 &&
                (StartsWith(entry.m_Permissions, "FTP") || StartsWith(entry.m_Permissions, "FTS") ||
                 StartsWith(entry.m_Permissions, "TCP"))) {
                if (!GetNextToken(line, pos, token))
                    return false;
                parser.AppendText(entry.m_OwnerGroup, token);
            }
        }
    }

    // Find the size: owner and group names may hold blanks, so the size is the token
    // before the date, wherever that is.
    std::string_view first, current, previous;
    bool hasPrevious = false;
    const std::size_t ownerLength = entry.m_OwnerGroup.size();
    if (!GetNextToken(line, pos, first) || !GetNextToken(line, pos, current))
        return false;
    for (;;) {
        if (IsSizeToken(current) || IsNumeric(first))
            break;
        if (LookupMonth(current) != 0) {
            if (EndsWithDigit(first))
                break;
            if (hasPrevious && EndsWithDigit(previous)) {
                parser.AppendText(entry.m_OwnerGroup, first);
                first = previous;
                break;
            }
        }
        if (hasPrevious)
            parser.AppendText(entry.m_OwnerGroup, previous);
        previous = current;
        hasPrevious = true;
        if (!GetNextToken(line, pos, current))
            return false;
    }

    std::string_view dateToken = current;
    if (ParseSize(current, entry.m_nSize)) {
        // The first candidate goes where it stood: before the words the search passed.
        std::string passed = entry.m_OwnerGroup.substr(ownerLength);
        entry.m_OwnerGroup.resize(ownerLength);
        parser.AppendText(entry.m_OwnerGroup, first);
        entry.m_OwnerGroup += passed;
        if (hasPrevious)
            parser.AppendText(entry.m_OwnerGroup, previous);
        if (!GetNextToken(line, pos, dateToken))
            return false;
    } else if (ParseSize(first, entry.m_nSize)) {
        if (folderMark && entry.m_bDir && !entry.m_OwnerGroup.empty())
            entry.m_OwnerGroup.insert(0, "folder ");
    } else if (const std::size_t digits = TrailingDigits(current); digits > 0 && current.size() - digits >= 2) {
        // A group name that runs into the size.
        parser.AppendText(entry.m_OwnerGroup, current.substr(0, current.size() - digits));
        entry.m_nSize = ParseNumber(current.substr(current.size() - digits));
    } else if (first.size() == 1 || EndsWithDigit(first)) {
        const std::size_t firstDigits = TrailingDigits(first);
        entry.m_nSize = ParseNumber(first.substr(first.size() - firstDigits));
        if (first.size() > firstDigits)
            parser.AppendText(entry.m_OwnerGroup, first.substr(0, first.size() - firstDigits));
    } else {
        return false;
    }

    if (!ReadDate(parser, line, pos, dateToken, entry.m_Date))
        return false;

    std::string_view name;
    if (!GetNextToken(line, pos, name, true))
        return false;
    if (entry.m_bLink) {
        if (const std::size_t arrow = FindString(name, " -> "); arrow != std::string_view::npos) {
            parser.SetText(entry.m_LinkTarget, 0, name.substr(arrow + 4), false);
            name = name.substr(0, arrow);
        }
    }
    if (name.empty())
        return false;
    if (name.back() == '*' || name.back() == '/' || name.back() == '|')
        name.remove_suffix(1);
    parser.SetText(entry.m_Name, 0, name, true);
    entry.m_bUnsure = false;
    entry.m_Date.m_bHasDate = true;
    return true;
}

} // namespace listing
