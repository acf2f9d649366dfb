/*
 * Turns the short texts of a listing line into numbers, sizes, dates and times. IsNumeric and
 * ParseNumber cover digits of any length, while DigitsValue checks and converts the short parts of
 * dates and clocks in one go. ParseDateToken works out the order of the parts, then relies on the
 * month lookup, ExpandYear and DaysInMonth; ParseTime cuts off the morning or afternoon mark and
 * hands the rest to ParseClock. No state is kept between calls, so where a reader returns bool,
 * the caller must check it before using the output parameters.
 */
#include "engine/listing/ListingReaders.h"

#include "engine/listing/ListingMonths.h"

#include <limits>

namespace listing {

namespace {

// Tokens are short: a plain loop beats a library search here.
std::string_view UpToNul(std::string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\0')
            return text.substr(0, i);
    return text;
}

bool IsDateSeparator(char c) { return c == '.' || c == '/' || c == '-'; }

// Zero stands for "no such unit", which ParseSize takes as a refusal.
std::int64_t UnitFactor(char unit)
{
    switch (unit) {
    case 'K':
    case 'k':
        return std::int64_t{1} << 10;
    case 'M':
    case 'm':
        return std::int64_t{1} << 20;
    case 'G':
    case 'g':
        return std::int64_t{1} << 30;
    case 'T':
    case 't':
        return std::int64_t{1} << 40;
    default:
        return 0;
    }
}

} // namespace

bool IsNumeric(std::string_view text)
{
    if (text.empty())
        return false;
    for (const char c : text) {
        // A NUL ends the check with success, so a text that starts with NUL counts as numeric, and
        // ParseNumber reads it as 0.
        if (c == '\0')
            break;
        if (!IsDigit(c))
            return false;
    }
    return true;
}

std::int64_t ParseNumber(std::string_view text)
{
    // Eighteen digits always fit: only those after them are checked for overflow.
    constexpr std::size_t kAlwaysFit = 18;
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    std::int64_t value = 0;
    std::size_t i = 0;
    for (; i < text.size() && i < kAlwaysFit && IsDigit(text[i]); ++i)
        value = value * 10 + (text[i] - '0');
    for (; i < text.size() && IsDigit(text[i]); ++i) {
        const int digit = text[i] - '0';
        // Tested before multiplying, because signed overflow is undefined. With 922337203685477580
        // read so far, a 7 still fits exactly, while an 8 lowers the limit to 922337203685477579
        // and gives -1.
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
    // Plain digits (up to a NUL).
    std::size_t end = 0;
    while (end < text.size() && IsDigit(text[end]))
        ++end;
    if (end == text.size() || text[end] == '\0') {
        size = ParseNumber(text.substr(0, end));
        return true;
    }
    // The unit must be the very last byte; everything before it has to be digits and points.
    const std::int64_t factor = UnitFactor(text.back());
    const std::string_view number = text.substr(0, text.size() - 1);
    if (factor == 0 || number.empty() || number.front() == '.')
        return false;
    // Fractions are read without floating point: the point is dropped, the digits are multiplied
    // by the unit and then divided by ten for each decimal. 1.5K gives 15 and one decimal, 15 *
    // 1024 = 15360, and 15360 / 10 = 1536.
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
        // Overflow is only noted here, so that a character that is no digit further on still
        // refuses the text.
        if (digits > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10)
            overflow = true;
        else
            digits = digits * 10 + (c - '0');
    }
    // Without a point the loop has counted every digit as a decimal; 15K would be divided by 100
    // if this were not reset.
    if (FindInToken(number, '.') == std::string_view::npos)
        decimals = 0;
    // Dividing the limit by the factor keeps the multiplication below from overflowing. The result
    // is true because the text is a size, only one that cannot be held.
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
    // 49 becomes 2049 and 50 becomes 1950; 103 becomes 2003. The 0 returned for a negative or too
    // large year means no year.
    if (year < 50)
        return static_cast<int>(2000 + year);
    if (year < 1000)
        return static_cast<int>(1900 + year);
    return year > std::numeric_limits<int>::max() ? 0 : static_cast<int>(year);
}

int ReadWrittenYear(std::string_view part)
{
    if (!IsNumeric(part) || (part.size() != 2 && part.size() != 4))
        return 0;
    const int year = static_cast<int>(ParseNumber(part));
    if (part.size() == 2)
        return ExpandYear(year);
    return year >= 1000 ? year : 0;
}

namespace {

// The value of a run of 1..maxDigits digits that makes up the whole text; -1 otherwise.
int DigitsValue(std::string_view text, std::size_t maxDigits)
{
    // The length limit also keeps the int from overflowing. Unlike IsNumeric, a NUL is refused
    // here like any other character that is no digit.
    if (text.empty() || text.size() > maxDigits)
        return -1;
    int value = 0;
    for (const char c : text) {
        if (!IsDigit(c))
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

// The month must be 1..12, as it indexes the table; ParseDateToken checks that before it calls.
int DaysInMonth(int year, int month)
{
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// Returns the text's size, not npos, when there is no separator, so callers compare with size().
std::size_t FindDateSeparator(std::string_view text, std::size_t from)
{
    while (from < text.size() && !IsDateSeparator(text[from]))
        ++from;
    return from;
}

} // namespace

bool ParseDateToken(std::string_view text, CEntryDate& date)
{
    text = UpToNul(text);
    if (text.empty() || text.front() == '-')
        return false;

    // Three parts; the first decides their order. Every part that must be a number is
    // all digits: 1a-15-05 or 01-15-05x is no date.
    const std::size_t end = FindDateSeparator(text, 0);
    if (end == 0 || end >= text.size())
        return false;
    const std::string_view first = text.substr(0, end);
    const char separator = text[end];
    const std::size_t secondEnd = FindDateSeparator(text, end + 1);
    if (secondEnd >= text.size() || text[secondEnd] != separator)
        return false; // 02/23-00: one date has one separator
    const int second = DigitsValue(text.substr(end + 1, secondEnd - end - 1), 2);
    // A third separator needs no search of its own: DigitsValue gives -1 for an empty part or one
    // that holds a separator, and the range check below refuses that.
    const std::string_view third = text.substr(secondEnd + 1);
    if (second < 0)
        return false;

    int year = 0, month = 0, day = 0;
    if (!IsNumeric(first)) {
        month = LookupMonth(first);
        if (month == 0)
            return false;
        day = second;
        year = DigitsValue(third, 4);
    } else if (first.size() == 4) {
        year = DigitsValue(first, 4);
        if (year < 1900)
            return false;
        month = second;
        day = DigitsValue(third, 2);
    } else {
        const int value = DigitsValue(first, 2);
        if (value <= 0)
            return false;
        // 15/01/05 can only be day first, 01.02.05 is 1 February because of its dots, and 01/02/05
        // is 2 January.
        if (separator == '.' || value > 12) { // day first
            day = value;
            month = second;
        } else {
            month = value;
            day = second;
        }
        year = DigitsValue(third, 4);
    }
    if (year < 0 || month < 1 || month > 12 || day < 1 || day > 31)
        return false;
    // The year is expanded before the day is checked, since leap years depend on it: 100 stands
    // for 2000, which has a 29 February, though the year 100 has none.
    if (year < 1000)
        year = ExpandYear(year); // 05 is 2005, 99 is 1999, 103 (years since 1900) is 2003
    if (day > DaysInMonth(year, month))
        return false; // 31-02-05: no such day, so the parts are no date in either order

    // Written only once every check has passed, so a refused token leaves the caller's date as it
    // was.
    date.m_nYear = year;
    date.m_nMonth = month;
    date.m_nDay = day;
    date.m_bHasDate = true;
    return true;
}

bool ParseClock(std::string_view text, char separator, bool allowSeconds, int& hour, int& minute)
{
    const std::size_t mark = FindInToken(text, separator);
    if (mark == std::string_view::npos)
        return false;
    const int h = DigitsValue(text.substr(0, mark), 2);
    std::string_view rest = text.substr(mark + 1);
    std::size_t minuteEnd = 0;
    while (minuteEnd < rest.size() && IsDigit(rest[minuteEnd]))
        ++minuteEnd;
    const int m = DigitsValue(rest.substr(0, minuteEnd), 2);
    rest.remove_prefix(minuteEnd);
    if (allowSeconds && !rest.empty() && rest.front() == separator) {
        // Seconds, and on some servers hundredths after them: read past, not kept.
        std::size_t secondEnd = 1;
        while (secondEnd < rest.size() && IsDigit(rest[secondEnd]))
            ++secondEnd;
        const int seconds = DigitsValue(rest.substr(1, secondEnd - 1), 2);
        // 60 is let through for a leap second.
        if (seconds < 0 || seconds > 60)
            return false;
        rest.remove_prefix(secondEnd);
        if (!rest.empty() && rest.front() == '.' && rest.size() > 1 && IsNumeric(rest.substr(1)))
            rest = {};
    }
    // Anything left over refuses the text, as does the -1 that DigitsValue gives for a missing or
    // overlong part. The outputs are set only after this.
    if (!rest.empty() || h < 0 || h > 23 || m < 0 || m > 59)
        return false;
    hour = h;
    minute = m;
    return true;
}

bool ParseTime(std::string_view text, CEntryDate& date)
{
    // Set ahead of the checks: after a refusal the time flag is on and the hour is 0, while the
    // minute is untouched.
    date.m_bHasTime = true;
    date.m_nHour = 0;
    text = UpToNul(text);

    // Hours and minutes of one or two digits, seconds optionally, then nothing but a
    // morning or afternoon mark (A, P, AM, PM in either case): 23:ab is no time.
    std::size_t markAt = text.size();
    while (markAt > 0 && !IsDigit(text[markAt - 1]))
        --markAt;
    const std::string_view mark = text.substr(markAt);
    const bool afternoon = !mark.empty() && (mark.front() == 'P' || mark.front() == 'p');
    const bool morning = !mark.empty() && (mark.front() == 'A' || mark.front() == 'a');
    if (!mark.empty() &&
        ((!afternoon && !morning) || mark.size() > 2 || (mark.size() == 2 && mark[1] != 'M' && mark[1] != 'm')))
        return false;

    int hour = 0, minute = 0;
    const std::string_view clock = text.substr(0, markAt);
    if (!ParseClock(clock, ':', true, hour, minute)) {
        // 24:00 is the end of a day, as some servers write midnight.
        if (clock != "24:00" || !mark.empty())
            return false;
        hour = 24;
    }
    if ((afternoon || morning) && hour > 12)
        return false; // 13:30PM
    // 2PM becomes 14 and 12PM stays 12, while 12AM becomes 0.
    if (afternoon && hour < 12)
        hour += 12;
    else if (morning && hour == 12)
        hour = 0;
    date.m_nHour = hour;
    date.m_nMinute = minute;
    return true;
}

// The text is cut at its end only, so the position found also holds in the uncut text.
std::size_t FindChar(std::string_view text, char c) { return UpToNul(text).find(c); }

std::size_t FindString(std::string_view text, std::string_view what) { return UpToNul(text).find(what); }

bool StartsWithUnixType(std::string_view text)
{
    if (text.empty())
        return false;
    switch (text.front()) {
    // The dash of a plain file counts as a type too.
    case '-':
    case 'b':
    case 'c':
    case 'd':
    case 'l':
    case 'p':
    case 's':
        return true;
    default:
        return false;
    }
}

} // namespace listing
