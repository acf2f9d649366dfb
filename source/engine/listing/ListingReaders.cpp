#include "engine/listing/ListingReaders.h"

#include "engine/listing/ListingMonths.h"

#include <limits>

namespace listing {

namespace {

std::string_view UpToNul(std::string_view text)
{
    const std::size_t nul = text.find('\0');
    return nul == std::string_view::npos ? text : text.substr(0, nul);
}

bool IsDateSeparator(char c) { return c == '.' || c == '/' || c == '-'; }

std::int64_t UnitFactor(char unit)
{
    switch (unit) {
    case 'K': case 'k': return std::int64_t{1} << 10;
    case 'M': case 'm': return std::int64_t{1} << 20;
    case 'G': case 'g': return std::int64_t{1} << 30;
    case 'T': case 't': return std::int64_t{1} << 40;
    default: return 0;
    }
}

} // namespace

bool GetNextToken(std::string_view line, std::size_t& pos, std::string_view& token, bool restOfLine)
{
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t' || line[pos] == '\0'))
        ++pos;
    if (pos >= line.size())
        return false;
    const std::size_t start = pos;
    if (restOfLine) {
        pos = line.size();
    } else {
        while (pos < line.size() && line[pos] != ' ' && line[pos] != '\t' && line[pos] != '\0')
            ++pos;
    }
    token = line.substr(start, pos - start);
    return true;
}

bool IsNumeric(std::string_view text)
{
    if (text.empty())
        return false;
    for (const char c : UpToNul(text))
        if (!IsDigit(c))
            return false;
    return true;
}

std::int64_t ParseNumber(std::string_view text)
{
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    std::int64_t value = 0;
    for (const char c : text) {
        if (!IsDigit(c))
            break;
        const int digit = c - '0';
        if (value > (kMax - digit) / 10)
            return -1;
        value = value * 10 + digit;
    }
    return value;
}

bool ParseSize(std::string_view text, std::int64_t& size)
{
    if (text.empty())
        return false;
    if (IsNumeric(text)) {
        size = ParseNumber(text);
        return true;
    }
    const std::int64_t factor = UnitFactor(text.back());
    const std::string_view number = text.substr(0, text.size() - 1);
    if (factor == 0 || number.empty() || number.front() == '.')
        return false;
    std::int64_t digits = 0;
    int decimals = 0;
    bool overflow = false;
    for (const char c : number) {
        if (c == '.') {
            decimals = 0;
            continue;
        }
        if (!IsDigit(c))
            return false;
        ++decimals;
        if (digits > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10)
            overflow = true;
        else
            digits = digits * 10 + (c - '0');
    }
    if (number.find('.') == std::string_view::npos)
        decimals = 0;
    if (overflow || digits > std::numeric_limits<std::int64_t>::max() / factor) {
        size = -1;
        return true;
    }
    std::int64_t value = digits * factor;
    for (int i = 0; i < decimals; ++i)
        value /= 10;
    size = value;
    return true;
}

int ExpandYear(std::int64_t year)
{
    if (year < 0)
        return 0;
    if (year < 50)
        return static_cast<int>(2000 + year);
    if (year < 1000)
        return static_cast<int>(1900 + year);
    return year > std::numeric_limits<int>::max() ? 0 : static_cast<int>(year);
}

int ReadWrittenYear(std::string_view part)
{
    const std::int64_t year = ParseNumber(part);
    if (IsNumeric(part))
        return ExpandYear(year);
    return year >= 0 && year <= std::numeric_limits<int>::max() ? static_cast<int>(year) : 0;
}

bool ParseDateToken(std::string_view text, CEntryDate& date)
{
    text = UpToNul(text);
    if (text.empty() || text.front() == '-')
        return false;

    // First part: decides the order of the three.
    std::size_t end = 0;
    while (end < text.size() && !IsDateSeparator(text[end]))
        ++end;
    if (end == 0 || end >= text.size())
        return false;
    const std::string_view first = text.substr(0, end);
    const char separator = text[end];

    enum class Order { YearMonthDay, DayMonthYear, MonthDayYear } order;
    std::int64_t year = 0, month = 0, day = 0;
    if (!IsNumeric(first)) {
        month = LookupMonth(first);
        if (month == 0)
            return false;
        order = Order::MonthDayYear;
    } else if (first.size() == 4) {
        year = ParseNumber(first);
        if (year < 1900)
            return false;
        order = Order::YearMonthDay;
    } else if (first.size() > 2) {
        return false;
    } else {
        const std::int64_t value = ParseNumber(first);
        if (separator == '.') {
            if (value < 1 || value > 31)
                return false;
            day = value;
            order = Order::DayMonthYear;
        } else if (value == 0) {
            return false;
        } else if (value <= 12) {
            month = value;
            order = Order::MonthDayYear;
        } else {
            // A first number above 12 can only be the day.
            if (value > 31)
                return false;
            day = value;
            order = Order::DayMonthYear;
        }
    }

    // Second part: runs to the next separator, which must exist before the end.
    const std::size_t secondStart = end + 1;
    std::size_t secondEnd = secondStart;
    while (secondEnd < text.size() && !IsDateSeparator(text[secondEnd]))
        ++secondEnd;
    if (secondEnd >= text.size())
        return false;
    const std::int64_t second = ParseNumber(text.substr(secondStart, secondEnd - secondStart));
    if (order == Order::MonthDayYear) {
        if (second < 1 || second > 31)
            return false;
        day = second;
    } else {
        if (second < 1 || second > 12)
            return false;
        month = second;
    }

    // Third part: the rest.
    const std::string_view third = text.substr(secondEnd + 1);
    if (third.empty())
        return false;
    const std::int64_t value = third.front() == '-' ? 0 : ParseNumber(third);
    if (order == Order::YearMonthDay) {
        if (value < 1 || value > 31)
            return false;
        day = value;
    } else {
        year = ExpandYear(value);
    }

    date.m_nYear = static_cast<int>(year);
    date.m_nMonth = static_cast<int>(month);
    date.m_nDay = static_cast<int>(day);
    date.m_bHasDate = true;
    return true;
}

bool ParseTime(std::string_view text, CEntryDate& date)
{
    date.m_bHasTime = true;
    date.m_nHour = 0;
    text = UpToNul(text);
    if (text.empty() || text.front() == ':')
        return false;

    std::size_t pos = 0;
    std::int64_t hour = 0;
    while (pos < text.size() && text[pos] != ':') {
        if (!IsDigit(text[pos]))
            return false;
        hour = hour * 10 + (text[pos] - '0');
        if (hour > 24)
            return false;
        ++pos;
    }
    if (pos + 1 >= text.size())
        return false; // no ':' or nothing after it
    ++pos;

    std::int64_t minute = 0;
    while (pos < text.size() && IsDigit(text[pos])) {
        minute = minute * 10 + (text[pos] - '0');
        if (minute > 59)
            return false;
        ++pos;
    }
    // Seconds are read past, never taken for a morning mark.
    if (pos < text.size() && text[pos] == ':') {
        ++pos;
        while (pos < text.size() && IsDigit(text[pos]))
            ++pos;
    }
    if (pos < text.size()) {
        if (text[pos] == 'P') {
            if (hour < 12)
                hour += 12;
        } else if (hour == 12) {
            hour = 0;
        }
    }
    date.m_nHour = static_cast<int>(hour);
    date.m_nMinute = static_cast<int>(minute);
    return true;
}

std::size_t FindChar(std::string_view text, char c) { return UpToNul(text).find(c); }

std::size_t FindString(std::string_view text, std::string_view what) { return UpToNul(text).find(what); }

bool StartsWithUnixType(std::string_view text)
{
    if (text.empty())
        return false;
    switch (text.front()) {
    case '-': case 'b': case 'c': case 'd': case 'l': case 'p': case 's':
        return true;
    default:
        return false;
    }
}

} // namespace listing
