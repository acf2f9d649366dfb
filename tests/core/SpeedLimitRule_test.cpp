/*
 * Checks a speed limit rule from its stored text to its effect at a given second. The tests turn
 * text into a rule with Parse, then compare the text it writes back, whether it is active at a
 * chosen moment, and the text it shows. Expected times are built with mktime, so the tables name
 * local wall-clock times rather than offsets from UTC. The display test also pins the process-wide
 * time locale, because the expected weekday names and date form belong to one locale.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <ctime>
#include <string>

#include "core/SpeedLimitRule.h"

namespace {

// A local time; January 2001 starts on a Monday.
std::time_t Local(int year, int month, int day, int hour = 0, int minute = 0, int second = 0)
{
    std::tm fields{};
    // The tm structure counts years from 1900 and months from zero, so January 2001 is stored as
    // year 101, month 0.
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    // A negative value makes mktime work out whether daylight saving time applies on that date;
    // zero could shift summer times by an hour.
    fields.tm_isdst = -1;
    return std::mktime(&fields);
}

// Because the month starts on a Monday, days 1 to 7 match the weekday digits of the rule text: day
// 3 is a Wednesday, as in D3.
std::time_t Jan2001(int day, int hour, int minute = 0, int second = 0)
{
    return Local(2001, 1, day, hour, minute, second);
}

// Sets the C library's time locale for one test and puts the old one back.
class TimeLocale {
public:
    explicit TimeLocale(const char* name)
    {
        // A null name only queries the current locale and changes nothing.
        const char* old = std::setlocale(LC_TIME, nullptr);
        // Copied into a string because a later setlocale call may overwrite the buffer behind the
        // returned pointer.
        m_old = old != nullptr ? old : "C";
        // An unknown name yields null and leaves the locale as it was.
        m_set = std::setlocale(LC_TIME, name) != nullptr;
    }
    ~TimeLocale() { std::setlocale(LC_TIME, m_old.c_str()); }
    bool Set() const { return m_set; }

private:
    std::string m_old;
    bool m_set = false;
};

} // namespace

TEST(SpeedLimitRule, StoredTextRoundTripsAndInvalidTextsAreRefused)
{
    // Text comes back in the order S, D, F, T, A, with weekday digits sorted and unusable ones
    // dropped, so D97 becomes D7. Times need exactly six digits and dates eight. A day past the
    // month's end rolls over: 31 February 2026 lies three days after the 28th and becomes 3 March.
    // In the last row, month 64 of 9998 is April 10003, and day 73 moves that on to June.
    struct Case {
        const char* stored;
        const char* text; // nullptr: refused
    } cases[] = {
        {"S20;D12345;F080000;", "S20;D12345;F080000;"},
        {"S20;D12345;F080000", "S20;D12345;F080000;"},
        {"S10;A24122026;T170000;F080000;", "S10;F080000;T170000;A24122026;"},
        {"S5;;X99;D97;", "S5;D7;"},
        {"D7x1y3;S7", "S7;D137;"},
        {"S;", "S0;"},
        {"", "S8;"},
        {"S-5;", "S-5;"},
        {"S99999999999;", "S2147483647;"},
        {"S1;F08000;", nullptr},
        {"S1;F0800000;", nullptr},
        {"S1;T12;", nullptr},
        {"S1;A0101200;", nullptr},
        {"S1;A010120011;", nullptr},
        {"S1;A31022026;", "S1;A03032026;"},
        {"S1;A31129999;", "S1;A31129999;"},
        {"S1;A73649998;", nullptr}, // rolls over into a five-digit year
    };
    for (const Case& c : cases) {
        const auto rule = CSpeedLimitRule::Parse(c.stored);
        if (c.text == nullptr) {
            EXPECT_EQ(rule, nullptr) << c.stored;
            continue;
        }
        ASSERT_NE(rule, nullptr) << c.stored;
        EXPECT_EQ(rule->GetText(), c.text) << c.stored;
        const auto copy = rule->Clone();
        EXPECT_EQ(copy->GetText(), c.text);
        // The written text must parse back to itself, so saving a rule repeatedly does not change
        // it.
        const auto again = CSpeedLimitRule::Parse(rule->GetText());
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(again->GetText(), c.text);
    }

    const auto rule = CSpeedLimitRule::Parse("S20;D12345;F083015;A07022026;");
    ASSERT_NE(rule, nullptr);
    EXPECT_EQ(rule->m_nSpeed, 20);
    // A time of day is held as a moment on 1 January 2001, while a date is held as its local
    // midnight.
    EXPECT_EQ(rule->m_FromTime, Jan2001(1, 8, 30, 15));
    EXPECT_EQ(rule->m_Date, Local(2026, 2, 7));
    // Index 0 is Monday and index 6 is Sunday, so D12345 sets the first five entries.
    const int weekdays[7] = {1, 1, 1, 1, 1, 0, 0};
    EXPECT_TRUE(std::equal(rule->m_Days, rule->m_Days + 7, weekdays));
    CSpeedLimitRule fresh;
    EXPECT_EQ(fresh.GetText(), "S8;");
}

TEST(SpeedLimitRule, ClockTestAtTheEdgesOfItsWindowDateAndWeekdays)
{
    // Both ends of a window count as inside it, hence the pairs one second apart. The weekday is
    // that of the tested moment, not of the evening the window began: with D1 and 22:00 to 06:00,
    // Monday 05:00 is active although that night began on Sunday.
    struct Case {
        const char* rule;
        std::time_t now;
        bool active;
    } cases[] = {
        // Across midnight on a set weekday (1 January 2001 is a Monday).
        {"S1;D1;F220000;T060000;", Jan2001(1, 23, 0), true},
        {"S1;D1;F220000;T060000;", Jan2001(1, 5, 0), true},
        {"S1;D1;F220000;T060000;", Jan2001(1, 5, 59, 59), true},
        {"S1;D1;F220000;T060000;", Jan2001(1, 6, 0, 0), true},
        {"S1;D1;F220000;T060000;", Jan2001(1, 6, 0, 1), false},
        {"S1;D1;F220000;T060000;", Jan2001(1, 12, 0), false},
        {"S1;D1;F220000;T060000;", Jan2001(1, 21, 59, 59), false},
        {"S1;D1;F220000;T060000;", Jan2001(1, 22, 0, 0), true},
        {"S1;D1;F220000;T060000;", Jan2001(2, 23, 0), false}, // Tuesday is not set
        // A window within one day.
        {"S1;D1234567;F080000;T170000;", Jan2001(3, 7, 59, 59), false},
        {"S1;D1234567;F080000;T170000;", Jan2001(3, 8, 0, 0), true},
        {"S1;D1234567;F080000;T170000;", Jan2001(3, 17, 0, 0), true},
        {"S1;D1234567;F080000;T170000;", Jan2001(3, 17, 0, 1), false},
        // From equal to to covers exactly that second.
        {"S1;D3;F120000;T120000;", Jan2001(3, 11, 59, 59), false},
        {"S1;D3;F120000;T120000;", Jan2001(3, 12, 0, 0), true},
        {"S1;D3;F120000;T120000;", Jan2001(3, 12, 0, 1), false},
        // Only a from time, or only a to time.
        {"S1;D1234567;F080000;", Jan2001(4, 7, 59, 59), false},
        {"S1;D1234567;F080000;", Jan2001(4, 8, 0, 0), true},
        {"S1;D1234567;F080000;", Jan2001(4, 23, 59, 59), true},
        {"S1;D1234567;T170000;", Jan2001(4, 0, 0, 0), true},
        {"S1;D1234567;T170000;", Jan2001(4, 17, 0, 0), true},
        {"S1;D1234567;T170000;", Jan2001(4, 17, 0, 1), false},
        // Weekdays: Sunday is day 7.
        {"S1;D7;", Jan2001(7, 12, 0), true},
        {"S1;D7;", Jan2001(6, 12, 0), false},
        {"S1;D7;", Jan2001(1, 12, 0), false},
        // A date counts alone, days or not.
        {"S1;A03012001;", Jan2001(3, 0, 0, 0), true},
        {"S1;A03012001;", Jan2001(3, 23, 59, 59), true},
        {"S1;A03012001;", Jan2001(2, 23, 59, 59), false},
        {"S1;A03012001;", Local(2002, 1, 3, 12), false},
        {"S1;A03012001;", Local(2001, 2, 3, 12), false},
        {"S1;D1;A03012001;", Jan2001(1, 12, 0), false},
        {"S1;D1;A03012001;F100000;", Jan2001(3, 9, 59, 59), false},
        {"S1;D1;A03012001;F100000;", Jan2001(3, 10, 0, 0), true},
        // Neither date nor days: never.
        {"S1;", Jan2001(1, 12, 0), false},
        {"S1;", Jan2001(7, 12, 0), false},
    };
    for (const Case& c : cases) {
        const auto rule = CSpeedLimitRule::Parse(c.rule);
        ASSERT_NE(rule, nullptr) << c.rule;
        char when[32];
        // The result of localtime lives in shared storage that another call may overwrite, so it
        // is formatted before IsActive runs.
        const std::tm* fields = std::localtime(&c.now);
        std::strftime(when, sizeof when, "%a %Y-%m-%d %H:%M:%S", fields);
        EXPECT_EQ(rule->IsActive(c.now), c.active) << c.rule << " at " << when;
    }
}

TEST(SpeedLimitRule, DisplayTextInTheCLocale)
{
    TimeLocale locale("C");
    ASSERT_TRUE(locale.Set());
    // The brackets list date, from time, to time and weekdays, leaving out what is unset. Seven
    // set days and no set days both give empty brackets.
    struct Case {
        const char* rule;
        const char* shown;
    } cases[] = {
        {"S20;D12345;F080000;", "20kB/s [F:08:00:00; Mon, Tue, Wed, Thu, Fri]"},
        {"S5;D1234567;", "5kB/s []"},
        {"S5;", "5kB/s []"},
        {"S5;D71;", "5kB/s [Mon, Sun]"},
        {"S1;D3;F220000;T060000;A24122026;", "1kB/s [12/24/26; F:22:00:00; T:06:00:00; Wed]"},
        {"S1;T235959;", "1kB/s [T:23:59:59]"},
    };
    for (const Case& c : cases) {
        const auto rule = CSpeedLimitRule::Parse(c.rule);
        ASSERT_NE(rule, nullptr);
        EXPECT_EQ(rule->GetDisplayText(), c.shown) << c.rule;
    }
}
