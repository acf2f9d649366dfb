/*
 * Feeds short texts to the readers for sizes, dates, times, tokens and month names, and compares
 * the verdict and the value with what is expected. Table rows are independent of each other; only
 * the token test carries a position from one call to the next. A refused size, date or time is
 * checked for the refusal alone, not for what it leaves in the output. The last test sends whole
 * lines through the shared fixture, so month names are also tried in their place within a listing.
 */
#include <gtest/gtest.h>

#include <string>

#include "ListingFixture.h"
#include "engine/listing/ListingMonths.h"
#include "engine/listing/ListingReaders.h"

using namespace listing;

namespace {

TEST(ListingReaders, Sizes)
{
    // Suffixes multiply by powers of 1024 in either case: 1.5K is 1.5 * 1024 = 1536. Too large is
    // not the same as malformed: 9000000T is about 9.9e18 bytes, above the signed 64-bit limit of
    // about 9.2e18, so it is accepted with size -1, while .5K is refused.
    struct Case {
        const char* text;
        bool accepted;
        long long size;
    } cases[] = {
        {"1234", true, 1234},
        {"1.5K", true, 1536},
        {"2M", true, 2097152},
        {"10k", true, 10240},
        {"1G", true, 1073741824LL},
        {"3t", true, 3 * 1099511627776LL},
        {"0.5M", true, 524288},
        {"9223372036854775807", true, 9223372036854775807LL},
        {"9223372036854775808", true, -1}, // one past the largest: unknown, never negative
        {"99999999999999999999", true, -1},
        {"9000000T", true, -1},
        {".5K", false, 0},
        {"1,5K", false, 0},
        {"1.5X", false, 0},
        {"K", false, 0},
        {"", false, 0},
        {"12a4", false, 0},
    };
    for (const Case& c : cases) {
        std::int64_t size = 0;
        EXPECT_EQ(ParseSize(c.text, size), c.accepted) << c.text;
        if (c.accepted) {
            EXPECT_EQ(size, c.size) << c.text;
        }
    }
}

TEST(ListingReaders, DatesWrittenAsOneToken)
{
    // A first number above 12 cannot be a month, so 15.01.05 starts with the day, while 01-15-05
    // starts with the month. Of the short years, 49 gives 2049 and 99 gives 1999; 103 counts from
    // 1900 and gives 2003.
    struct Case {
        const char* text;
        int year, month, day; // year 0: refused
    } cases[] = {
        {"2005-01-15", 2005, 1, 15}, {"15.01.05", 2005, 1, 15},    {"01-15-05", 2005, 1, 15}, // month first
        {"13-01-05", 2005, 1, 13},                                                            // above 12: the day
        {"01/15/2005", 2005, 1, 15}, {"Jan-15-2005", 2005, 1, 15}, {"15.01.99", 1999, 1, 15},
        {"15.01.103", 2003, 1, 15},  {"15.01.49", 2049, 1, 15},    {"2005/13/01", 0, 0, 0},
        {"1899-01-01", 0, 0, 0},     {"32.01.05", 0, 0, 0},        {"45-01-05", 0, 0, 0},
        {"00-01-05", 0, 0, 0},       {"123-01-05", 0, 0, 0},       {"-01-05", 0, 0, 0},
        {"Foo-15-2005", 0, 0, 0},    {"15.01", 0, 0, 0},           {"15.01.", 0, 0, 0},
        {"2005", 0, 0, 0},
    };
    for (const Case& c : cases) {
        // A fresh date for each row keeps flags set by an earlier row from satisfying the checks
        // below.
        CEntryDate date;
        const bool accepted = ParseDateToken(c.text, date);
        EXPECT_EQ(accepted, c.year != 0) << c.text;
        if (!accepted)
            continue;
        EXPECT_TRUE(date.m_bHasDate);
        EXPECT_FALSE(date.m_bHasTime);
        EXPECT_EQ(date.m_nYear, c.year) << c.text;
        EXPECT_EQ(date.m_nMonth, c.month) << c.text;
        EXPECT_EQ(date.m_nDay, c.day) << c.text;
    }
}

TEST(ListingReaders, Times)
{
    // With a mark, 12 AM becomes hour 0, 12 PM stays 12 and 2:05PM gains 12 hours to give 14:05.
    // 24:00 is accepted with its hour kept at 24, so hours are not limited to 23.
    struct Case {
        const char* text;
        int hour, minute; // hour -1: refused
    } cases[] = {
        {"14:05", 14, 5},       {"2:05PM", 14, 5},     {"01:15P", 13, 15}, {"12:00AM", 0, 0}, {"12:30AM", 0, 30},
        {"12:30PM", 12, 30},    {"12:30:45", 12, 30}, // seconds are not a morning mark
        {"02:30:45PM", 14, 30}, {"12:30:45AM", 0, 30}, {"24:00", 24, 0},   {"25:00", -1, 0},  {"10:60", -1, 0},
        {":30", -1, 0},         {"12:", -1, 0},        {"1200", -1, 0},    {"1a:00", -1, 0},
    };
    for (const Case& c : cases) {
        CEntryDate date;
        const bool accepted = ParseTime(c.text, date);
        EXPECT_EQ(accepted, c.hour >= 0) << c.text;
        if (!accepted)
            continue;
        EXPECT_TRUE(date.m_bHasTime);
        EXPECT_EQ(date.m_nHour, c.hour) << c.text;
        EXPECT_EQ(date.m_nMinute, c.minute) << c.text;
    }
}

TEST(ListingReaders, TokensStopAtBlanksTabsAndNul)
{
    // Joining std::string pieces keeps the NUL inside the line; within a single C string it would
    // end the text.
    const std::string line = std::string("  one\ttwo") + '\0' + "three  rest of line";
    std::size_t pos = 0;
    std::string_view token;
    ASSERT_TRUE(GetNextToken(line, pos, token));
    EXPECT_EQ(token, "one");
    ASSERT_TRUE(GetNextToken(line, pos, token));
    EXPECT_EQ(token, "two");
    ASSERT_TRUE(GetNextToken(line, pos, token));
    EXPECT_EQ(token, "three");
    // With true as the last argument the token is the whole remainder, inner blanks included,
    // though blanks before it are still skipped.
    ASSERT_TRUE(GetNextToken(line, pos, token, true));
    EXPECT_EQ(token, "rest of line");
    EXPECT_FALSE(GetNextToken(line, pos, token));
    EXPECT_EQ(ParseNumber("0042x"), 42);
    EXPECT_EQ(ParseNumber("x"), 0);
    // The explicit length 5 keeps the letters after the NUL in the string, so a true result shows
    // that they are not looked at.
    EXPECT_TRUE(IsNumeric(std::string("12\0ab", 5)));
    EXPECT_FALSE(IsNumeric("12a"));
}

TEST(ListingMonths, LocalisedNamesInCodePagesAndUtf8)
{
    // Names match whole, not by prefix: jan and janv are known, janu is not, and juin is 6 where
    // jui is 7. One literal is split before its c because the hex escape would otherwise take that
    // c as a further digit.
    struct Case {
        const char* name;
        int month;
    } cases[] = {
        {"jan", 1},
        {"JAN", 1},
        {"Janv", 1},
        {"j\xE4n", 1},
        {"J\xE4N", 1},
        {"j\xC3\xA4n", 1},
        {"\xFF\xED\xE2", 1},
        {"1\x8C\x8E", 1},
        {"1\xBF\xF9", 1},
        {"1\xE6\x9C\x88", 1},
        {"f\xE9vr", 2},
        {"m\xC3\xA4rz", 3},
        {"mrt", 3},
        {"abr", 4},
        {"kwi", 4},
        {"mai", 5},
        {"juin", 6},
        {"kes\xE4", 6},
        {"jui", 7},
        {"hein\xC3\xA4", 7},
        {"ao\xFBt", 8},
        {"agto", 8},
        {"sept", 9},
        {"okt", 10},
        {"10\x8C\x8E", 10},
        {"11\xEC\x9B\x94", 11},
        {"dez", 12},
        {"d\xE9"
         "c",
         12},
        {"\xE4\xE5\xEA", 12},
        {"12", 12},
        {"01", 1},
        {"jan1", 1},
        {"oct0", 10},
        {"13", 0},
        {"", 0},
        {"janu", 0},
        {"J\xC4N", 0}, // upper-case non-ASCII
        {"\xD0\xAF\xD0\x9D\xD0\x92", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LookupMonth(c.name), c.month) << c.name;
}

TEST(ListingMonths, LocalisedListingLines)
{
    // March without a year becomes 2006 but 3 November becomes 2005, as the fixture's today is 15
    // June 2006. The day words after 15 and 3 and the dot after the French month are dropped.
    const ExpectedEntry cases[] = {
        {"-rw-r--r-- 1 owner group 1234 M\xC3\xA4r 15 14:05 german.txt", "german.txt", 1234, false, false, 2006, 3, 15,
         14, 5, "owner group", "-rw-r--r--", "", false},
        {"-rw-r--r-- 1 owner group 1234 15 f\xE9vr. 2005 french.txt", "french.txt", 1234, false, false, 2005, 2, 15, -1,
         -1, "owner group", "-rw-r--r--", "", false},
        {"-rw-r--r-- 1 owner group 1234 \xEC\xE0\xE9 15 14:05 russian.txt", "russian.txt", 1234, false, false, 2006, 5,
         15, 14, 5, "owner group", "-rw-r--r--", "", false},
        {"-rw-r--r-- 1 owner group 1234 1\xE6\x9C\x88 15\xE6\x97\xA5 14:05 japanese.txt", "japanese.txt", 1234, false,
         false, 2006, 1, 15, 14, 5, "owner group", "-rw-r--r--", "", false},
        {"-rw-r--r-- 1 owner group 1234 3\x8C\x8E 15\x93\xFA 2004 sjis.txt", "sjis.txt", 1234, false, false, 2004, 3,
         15, -1, -1, "owner group", "-rw-r--r--", "", false},
        {"-rw-r--r-- 1 owner group 1234 11\xBF\xF9 3\xC0\xCF 10:00 korean.txt", "korean.txt", 1234, false, false, 2005,
         11, 3, 10, 0, "owner group", "-rw-r--r--", "", false},
    };
    for (const ExpectedEntry& row : cases)
        ExpectLineGives(row);
}

} // namespace
