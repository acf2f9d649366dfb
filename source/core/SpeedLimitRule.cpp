/*
 * Turns the stored text of a speed-limit rule into a rule object and back, words it for display,
 * and decides whether it applies at a given moment. Times of day and dates are kept as full time_t
 * values built in local time by MakeLocalTime. Every later use breaks them down again through
 * LocalFields and takes only the fields it needs. Writing and testing a rule must therefore happen
 * in the time zone in which it was parsed, or the hours shift.
 */
#include "core/SpeedLimitRule.h"

#include <cctype>
#include <climits>
#include <cstdio>

namespace {

constexpr int kSecondsPerDay = 86400;

// The usual leading-number rule: blanks, an optional sign, then digits up to the first
// other character; no digits read as 0. Out-of-range numbers stop at the int limits.
int LeadingNumber(std::string_view text)
{
    std::size_t pos = 0;
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos])))
        ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-'))
        negative = text[pos++] == '-';
    long long value = 0;
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
        value = value * 10 + (text[pos] - '0');
        // Stops one above INT_MAX so that "-2147483648" still comes out exact, while longer digit
        // runs cannot overflow the long long.
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative)
        value = -value;
    if (value > INT_MAX)
        return INT_MAX;
    return static_cast<int>(value);
}

std::time_t MakeLocalTime(int year, int month, int day, int hour, int minute, int second)
{
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    // A negative value lets mktime work out whether daylight saving applies on that date; a fixed
    // 0 would move summer times by an hour.
    fields.tm_isdst = -1;
    return std::mktime(&fields);
}

std::tm LocalFields(std::time_t when)
{
    std::tm fields{};
    localtime_r(&when, &fields);
    return fields;
}

int SecondsSinceMidnight(std::time_t when)
{
    const std::tm fields = LocalFields(when);
    return fields.tm_hour * 3600 + fields.tm_min * 60 + fields.tm_sec;
}

std::string Format(const char* format, std::time_t when)
{
    const std::tm fields = LocalFields(when);
    char text[128];
    const std::size_t length = std::strftime(text, sizeof text, format, &fields);
    return std::string(text, length);
}

bool HasFourDigitYear(std::time_t when)
{
    const int year = LocalFields(when).tm_year + 1900;
    return year >= 0 && year <= 9999;
}

// "hhmmss" after the part's letter.
std::time_t ParseTimeOfDay(std::string_view part)
{
    // The caller has checked for seven characters, so each substr starts inside the part. Too
    // large fields roll over: "F253000" becomes 01:30 on 2 January, and only the 01:30 counts.
    return MakeLocalTime(2001, 1, 1, LeadingNumber(part.substr(1, 2)), LeadingNumber(part.substr(3, 2)),
                         LeadingNumber(part.substr(5, 2)));
}

} // namespace

// Cuts the text at semicolons and lets the first letter of each part choose the field. Parts may
// come in any order, and the last semicolon may be missing. A repeated part replaces the earlier
// one, except that days add up. Empty text gives a rule with the default values, not null.
std::unique_ptr<CSpeedLimitRule> CSpeedLimitRule::Parse(std::string_view text)
{
    auto rule = std::make_unique<CSpeedLimitRule>();
    while (!text.empty()) {
        const std::size_t end = text.find(';');
        const std::string_view part = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (part.empty())
            continue;
        switch (part[0]) {
        case 'S':
            rule->m_nSpeed = LeadingNumber(part.substr(1));
            break;
        case 'D':
            for (const char c : part.substr(1)) {
                if (c >= '1' && c <= '7')
                    rule->m_Days[c - '1'] = 1;
            }
            break;
        case 'F':
            if (part.size() != 7)
                return nullptr;
            rule->m_bUseFromTime = 1;
            rule->m_FromTime = ParseTimeOfDay(part);
            break;
        case 'T':
            if (part.size() != 7)
                return nullptr;
            rule->m_bUseToTime = 1;
            rule->m_ToTime = ParseTimeOfDay(part);
            break;
        case 'A':
            if (part.size() != 9)
                return nullptr;
            rule->m_bUseDate = 1;
            // For example, "A31022024" rolls over to 2 March 2024 and is written back as
            // "A02032024".
            rule->m_Date = MakeLocalTime(LeadingNumber(part.substr(5, 4)), LeadingNumber(part.substr(3, 2)),
                                         LeadingNumber(part.substr(1, 2)), 0, 0, 0);
            // Out-of-range fields roll over into the next month or year; a date that rolls
            // past a four-digit year could not be written back as it was read.
            if (!HasFourDigitYear(rule->m_Date))
                return nullptr;
            break;
        default:
            break; // unknown parts are passed over
        }
    }
    return rule;
}

std::unique_ptr<CSpeedLimitRule> CSpeedLimitRule::Clone() const { return std::make_unique<CSpeedLimitRule>(*this); }

// Writes the parts in a fixed order, whatever order Parse met them in. The padded widths matter,
// since Parse rejects a time or date part of another length.
std::string CSpeedLimitRule::GetText() const
{
    std::string text = "S" + std::to_string(m_nSpeed) + ";";
    std::string days;
    for (int day = 0; day < 7; ++day) {
        if (m_Days[day])
            days += static_cast<char>('1' + day);
    }
    if (!days.empty())
        text += "D" + days + ";";
    char part[64];
    if (m_bUseFromTime) {
        const std::tm from = LocalFields(m_FromTime);
        std::snprintf(part, sizeof part, "F%02d%02d%02d;", from.tm_hour, from.tm_min, from.tm_sec);
        text += part;
    }
    if (m_bUseToTime) {
        const std::tm to = LocalFields(m_ToTime);
        std::snprintf(part, sizeof part, "T%02d%02d%02d;", to.tm_hour, to.tm_min, to.tm_sec);
        text += part;
    }
    if (m_bUseDate) {
        const std::tm date = LocalFields(m_Date);
        std::snprintf(part, sizeof part, "A%02d%02d%04d;", date.tm_mday, date.tm_mon + 1, date.tm_year + 1900);
        text += part;
    }
    return text;
}

std::string CSpeedLimitRule::GetDisplayText() const
{
    std::string details;
    auto add = [&details](const std::string& detail) {
        if (!details.empty())
            details += "; ";
        details += detail;
    };
    if (m_bUseDate)
        add(Format("%x", m_Date));
    if (m_bUseFromTime)
        add("F:" + Format("%X", m_FromTime));
    if (m_bUseToTime)
        add("T:" + Format("%X", m_ToTime));
    int daysSet = 0;
    for (const int day : m_Days)
        daysSet += day ? 1 : 0;
    // Weekdays are named only when they narrow the rule down; none or all seven add nothing.
    if (daysSet > 0 && daysSet < 7) {
        // 1 to 7 January 2001 run from Monday to Sunday.
        std::string names;
        for (int day = 0; day < 7; ++day) {
            if (!m_Days[day])
                continue;
            if (!names.empty())
                names += ", ";
            // Noon keeps the time well inside the wanted day, away from clock changes around
            // midnight.
            names += Format("%a", MakeLocalTime(2001, 1, 1 + day, 12, 0, 0));
        }
        add(names);
    }
    return std::to_string(m_nSpeed) + "kB/s [" + details + "]";
}

// A date takes the place of the weekdays, so m_Days is not consulted when one is set. With neither
// a date nor a weekday the rule never applies. Both ends of the time range are inclusive.
bool CSpeedLimitRule::IsActive(std::time_t now) const
{
    const std::tm today = LocalFields(now);
    if (m_bUseDate) {
        const std::tm date = LocalFields(m_Date);
        if (date.tm_year != today.tm_year || date.tm_mon != today.tm_mon || date.tm_mday != today.tm_mday)
            return false;
    } else {
        // tm_wday counts from Sunday as 0, so Sunday gives (0 + 6) % 7 = 6 and Monday gives 0.
        const int weekday = (today.tm_wday + 6) % 7; // Monday 0 ... Sunday 6
        if (!m_Days[weekday])
            return false;
    }
    const int current = today.tm_hour * 3600 + today.tm_min * 60 + today.tm_sec;
    if (!m_bUseFromTime && !m_bUseToTime)
        return true;
    if (!m_bUseToTime)
        return current >= SecondsSinceMidnight(m_FromTime);
    if (!m_bUseFromTime)
        return current <= SecondsSinceMidnight(m_ToTime);
    const int from = SecondsSinceMidnight(m_FromTime);
    const int to = SecondsSinceMidnight(m_ToTime);
    // Measures both the end and the current time as seconds after the start, adding a day when
    // either falls before it, so a range may cross midnight. From 22:00 to 06:00 the window is
    // 21600 - 79200 + 86400 = 28800. At 01:00 the offset is 10800, inside; at 12:00 it is 50400,
    // outside. Equal times leave a window of 0, which matches that one second.
    int window = to - from;
    if (to < from)
        window += kSecondsPerDay;
    int offset = current - from;
    if (current < from)
        offset += kSecondsPerDay;
    return offset <= window;
}
