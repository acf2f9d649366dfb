/*
 * Sends Unix-style directory lines through the parser and states the entry that each should give,
 * or that it should give none. Table tests hand one ExpectedEntry at a time to the shared fixture;
 * tests that need several lines together, or a refusal, call ParseListing and look at the entries
 * themselves. Dates without a year depend on the fixture's fixed current day, so changing that day
 * changes the years expected here. In the tables a size of -1 means unknown, and an hour and
 * minute of -1 mean that the line gave no time.
 */
#include <gtest/gtest.h>

#include "ListingFixture.h"

namespace {

// Today is 15 June 2006 (see ListingFixture.h): dates without a year up to 16 June are
// this year, later ones last year.
TEST(ListingUnix, ReadsTheDialects)
{
    // Dec 24 23:59 has no year and lies after 16 June, so it becomes 2005. Runs of blanks between
    // owner and group shrink to one. A size that has run into the group is split off: group1234
    // gives group and 1234. In the network row the word folder stands where the link count would,
    // so 2 is the size and the owner text is empty. A symbolic link is flagged as a directory too,
    // and its name ends at the arrow. The * after program is dropped, while a +, @ or . after the
    // permissions is kept.
    const ExpectedEntry cases[] = {
        // line, name, size, dir, link, y, m, d, h, min, owner/group, permissions, target, unsure
        {"-rw-r--r--   1 owner    group        1234 Jan 15 14:05 file name.txt", "file name.txt", 1234, false, false,
         2006, 1, 15, 14, 5, "owner group", "-rw-r--r--", "", false},
        {"-rw-r--r--   1 owner    group        1234 Jan 15  2003 old.txt", "old.txt", 1234, false, false, 2003, 1, 15,
         -1, -1, "owner group", "-rw-r--r--", "", false},
        {"-rw-r--r--   1 owner           1234 Jan 15 14:05 nogroup", "nogroup", 1234, false, false, 2006, 1, 15, 14, 5,
         "owner", "-rw-r--r--", "", false},
        {"drwxr-xr-x+  3 owner    group        4096 Dec 24 23:59 acl folder", "acl folder", 4096, true, false, 2005, 12,
         24, 23, 59, "owner group", "drwxr-xr-x+", "", false},
        {"lrwxrwxrwx   1 root     root           11 Mar  3 10:00 my link -> /usr/my target", "my link", 11, true, true,
         2006, 3, 3, 10, 0, "root root", "lrwxrwxrwx", "/usr/my target", false},
        {"-rw-r--r--   1 owner    group        1234 2005-01-15 14:05 iso.txt", "iso.txt", 1234, false, false, 2005, 1,
         15, 14, 5, "owner group", "-rw-r--r--", "", false},
        {"-rw-r--r--   1 owner    group        1234 01/15/2005 14:05 slashed.txt", "slashed.txt", 1234, false, false,
         2005, 1, 15, 14, 5, "owner group", "-rw-r--r--", "", false},
        {"-rw-r--r--   1 owner    group        1234 Jan 15, 2005 14:05 comma.txt", "comma.txt", 1234, false, false,
         2005, 1, 15, 14, 5, "owner group", "-rw-r--r--", "", false},
        {"-rw-r--r--   1 owner    group        1234 2004-01-15 old.iso.txt", "old.iso.txt", 1234, false, false, 2004, 1,
         15, -1, -1, "owner group", "-rw-r--r--", "", false},
        {"-rw-r--r--   1 owner    group        1234 01-15 14:05 recent.iso.txt", "recent.iso.txt", 1234, false, false,
         2006, 1, 15, 14, 5, "owner group", "-rw-r--r--", "", false},
        {"-rw-r--r--   1 owner    group        1234 Jan 15 14.05 dotted.time", "dotted.time", 1234, false, false, 2006,
         1, 15, 14, 5, "owner group", "-rw-r--r--", "", false},
        {"-rw-r--r--   1 owner    group        1234 15 Jan 14:05 dayfirst.txt", "dayfirst.txt", 1234, false, false,
         2006, 1, 15, 14, 5, "owner group", "-rw-r--r--", "", false},
        {"-rw-r--r--   1 owner    group        1.5K Jan 15 14:05 human.txt", "human.txt", 1536, false, false, 2006, 1,
         15, 14, 5, "owner group", "-rw-r--r--", "", false},
        {"-rw-r--r--   1 my owner my group     99 Jan 15 14:05 blanks", "blanks", 99, false, false, 2006, 1, 15, 14, 5,
         "my owner my group", "-rw-r--r--", "", false},
        {"drwxr-xr-x folder 2 May 10 1996 network", "network", 2, true, false, 1996, 5, 10, -1, -1, "", "drwxr-xr-x",
         "", false},
        {"d [RWCEAFMS] owner               512 Jan 15 14:05 netware dir", "netware dir", 512, true, false, 2006, 1, 15,
         14, 5, "owner", "d [RWCEAFMS]", "", false},
        {"- [RWCEAFMS] owner              1234 Jan 15  2004 netware.txt", "netware.txt", 1234, false, false, 2004, 1,
         15, -1, -1, "owner", "- [RWCEAFMS]", "", false},
        {"-rwxr-xr-x   1 owner    group        1234 Jan 15 14:05 program*", "program", 1234, false, false, 2006, 1, 15,
         14, 5, "owner group", "-rwxr-xr-x", "", false},
        {"-rw-r--r--   1 owner    group1234 Jan 15 14:05 runs.txt", "runs.txt", 1234, false, false, 2006, 1, 15, 14, 5,
         "owner group", "-rw-r--r--", "", false},
        {"-rw-r--r--@  1 owner    staff        1234 Jan 15 14:05 xattr", "xattr", 1234, false, false, 2006, 1, 15, 14,
         5, "owner staff", "-rw-r--r--@", "", false},
        {"drwxr-xr-x.  2 root     root         4096 Jan 15 14:05 context", "context", 4096, true, false, 2006, 1, 15,
         14, 5, "root root", "drwxr-xr-x.", "", false},
        {"-rwsr-Sr-t   1 root     root         1234 Jan 15 14:05 bits", "bits", 1234, false, false, 2006, 1, 15, 14, 5,
         "root root", "-rwsr-Sr-t", "", false},
        {"prw-r--r--   1 root     root            0 Jan 15 14:05 fifo", "fifo", 0, false, false, 2006, 1, 15, 14, 5,
         "root root", "prw-r--r--", "", false},
    };
    for (const ExpectedEntry& row : cases)
        ExpectLineGives(row);
}

// The two lines lie one day apart, on either side of the limit, so a comparison that is off by one
// day gives a wrong year for one of them. The day of tolerance matters because a server whose
// clock zone is ahead may already be on tomorrow's date.
TEST(ListingUnix, GuessesTheYearFromTheLocalDate)
{
    // 16 June (one day ahead) is still this year; 17 June is last year's.
    const auto parsed = ParseListing("-rw-r--r-- 1 o g 1 Jun 16 10:00 a\r\n"
                                     "-rw-r--r-- 1 o g 1 Jun 17 10:00 b\r\n");
    // Stops the test here if a line was lost, since indexing a missing entry below would be
    // undefined behaviour.
    ASSERT_EQ(parsed.entries.size(), 2u);
    EXPECT_EQ(parsed.entries[0].m_Date.m_nYear, 2006);
    EXPECT_EQ(parsed.entries[1].m_Date.m_nYear, 2005);
}

// Two-digit years choose their own century: 05 gives 2005 and 98 gives 1998. The first line could
// also be read with the year in front, as 5 January 2015, so month and day are checked as well to
// show that 15 is taken as the day.
TEST(ListingUnix, ReadsTwoDigitYearsInTheCurrentCentury)
{
    const auto parsed = ParseListing("-rw-r--r-- 1 o g 1 15-01-05 10:00 a\r\n"
                                     "-rw-r--r-- 1 o g 1 15/01/98 10:00 b\r\n");
    ASSERT_EQ(parsed.entries.size(), 2u);
    EXPECT_EQ(parsed.entries[0].m_Date.m_nYear, 2005);
    EXPECT_EQ(parsed.entries[0].m_Date.m_nMonth, 1);
    EXPECT_EQ(parsed.entries[0].m_Date.m_nDay, 15);
    EXPECT_EQ(parsed.entries[1].m_Date.m_nYear, 1998);
}

TEST(ListingUnix, SizeTooLargeForSixtyFourBitsIsUnknown)
{
    // A size that does not fit must cost only the size, not the entry: the first line is still
    // listed, with -1. The second holds 2^63 - 1, the largest signed 64-bit value, which has to
    // come through exactly and not be caught by the overflow check.
    const auto parsed = ParseListing("-rw-r--r-- 1 o g 99999999999999999999999 Jan 15 10:00 huge\r\n"
                                     "-rw-r--r-- 1 o g 9223372036854775807 Jan 15 10:00 largest\r\n");
    ASSERT_EQ(parsed.entries.size(), 2u);
    EXPECT_EQ(parsed.entries[0].m_nSize, -1);
    EXPECT_EQ(parsed.entries[1].m_nSize, 9223372036854775807LL);
}

TEST(ListingUnix, RefusesLinesOfOtherShapes)
{
    // Apart from the first, each line is a normal one spoiled in a single place, so dropping one
    // check from the parser would let that line through as an entry. The first is the summary that
    // ls prints ahead of the files and must not show up as a file.
    const char* refused[] = {
        "total 1234",
        "-rw-r--r-- 1 owner group 1234 Foo 15 14:05 name", // no month
        "-rw-r--r-- 1 owner group 1234 Jan 15 14:05",      // no name
        "-rw-r--r-- 1 owner group 1234 Jan 45 14:05 name", // no such day
        "xrw-r--r-- 1 owner group 1234 Jan 15 14:05 name", // no file type
    };
    for (const char* line : refused)
        EXPECT_TRUE(ParseListing(std::string(line) + "\r\n").entries.empty()) << line;
}

// Device files give "major, minor" where the size would be: the size is unknown.
TEST(ListingUnix, DeviceFilesHaveNoSize)
{
    // The minor number stands right before the date, where a size would, so the comma after the
    // major number is what tells them apart, with blanks after it (5,   0) or without (136,0). In
    // the sdb row, 16 Jun could also pass for a day-first date, yet the date is Jun 10 2005. The
    // last row has no comma, so its 0 is a real size and not unknown. Neither number may end up in
    // the owner text.
    const ExpectedEntry cases[] = {
        {"crw-rw-rw-   1 root     tty        5,   0 Jan 15 14:05 tty", "tty", -1, false, false, 2006, 1, 15, 14, 5,
         "root tty", "crw-rw-rw-", "", false},
        {"brw-rw----   1 root     disk       8,  16 Jun 10  2005 sdb", "sdb", -1, false, false, 2005, 6, 10, -1, -1,
         "root disk", "brw-rw----", "", false},
        {"crw--w----   1 user tty 136,0 Mar  3 10:00 pts0", "pts0", -1, false, false, 2006, 3, 3, 10, 0, "user tty",
         "crw--w----", "", false},
        {"crw-r--r--   1 root     sys       13, 12 2005-01-15 14:05 mem", "mem", -1, false, false, 2005, 1, 15, 14, 5,
         "root sys", "crw-r--r--", "", false},
        {"crw-rw-rw-   1 root     root         0 Jan 15 14:05 sized", "sized", 0, false, false, 2006, 1, 15, 14, 5,
         "root root", "crw-rw-rw-", "", false},
    };
    for (const ExpectedEntry& row : cases)
        ExpectLineGives(row);
}

// Owners and groups that are numbers or hold blanks: the size is the token before the
// date, and everything between the link count and the size is the owner/group text.
TEST(ListingUnix, OwnersAndGroupsWithBlanksOrDigits)
{
    // A number before a month name is either the size or the day, and what follows the month
    // decides. In 15 Jan 16  2005 a day follows, so 15 is the size and 12 belongs to the owner
    // text; in 1234 15 Jan 14:05 a time follows, so 15 is the day and 1234 the size. The group
    // 2005 is not taken for a year. With a single number before the date, that number is the size
    // rather than a link count, and the owner text is empty.
    const ExpectedEntry cases[] = {
        {"-rw-r--r--   1 user     1001         1234 Jan 15 14:05 numeric group", "numeric group", 1234, false, false,
         2006, 1, 15, 14, 5, "user 1001", "-rw-r--r--", "", false},
        {"-rw-r--r--   1 1001     1001         1234 Jan 15 14:05 numeric both", "numeric both", 1234, false, false,
         2006, 1, 15, 14, 5, "1001 1001", "-rw-r--r--", "", false},
        {"-rw-r--r--   1 user     1001         1234 15 Jan 14:05 day first", "day first", 1234, false, false, 2006, 1,
         15, 14, 5, "user 1001", "-rw-r--r--", "", false},
        {"-rw-r--r--   1 user     12             15 Jan 16  2005 month-like group", "month-like group", 15, false,
         false, 2005, 1, 16, -1, -1, "user 12", "-rw-r--r--", "", false},
        {"-rw-r--r--   1 John Smith  100          5 Jun 10 14:05 blank and digits", "blank and digits", 5, false, false,
         2006, 6, 10, 14, 5, "John Smith 100", "-rw-r--r--", "", false},
        {"-rwxrwxrwx   1 Domain Users Domain Admins 4096 2005-01-15 14:05 windows", "windows", 4096, false, false, 2005,
         1, 15, 14, 5, "Domain Users Domain Admins", "-rwxrwxrwx", "", false},
        {"-rw-r--r--   1 owner    2005         1234 Jan 15 14:05 year-like group", "year-like group", 1234, false,
         false, 2006, 1, 15, 14, 5, "owner 2005", "-rw-r--r--", "", false},
        {"-rw-r--r--   1234 Jan 15 14:05 size alone", "size alone", 1234, false, false, 2006, 1, 15, 14, 5, "",
         "-rw-r--r--", "", false},
        {"-rw-r--r--   1       1234 Jan 15 14:05 no owner", "no owner", 1234, false, false, 2006, 1, 15, 14, 5, "",
         "-rw-r--r--", "", false},
    };
    for (const ExpectedEntry& row : cases)
        ExpectLineGives(row);
}

// East Asian servers write a date word after each number (年 year, 月 month, 日 day; in
// Korean 년, 월, 일), in UTF-8 or their own code page, with or without blanks between.
TEST(ListingUnix, ReadsDatesWithEastAsianDateWords)
{
    // Because that second byte is plain ASCII, dropping only the bytes above 0x7F would leave a
    // stray N after the year.
    const std::string shiftJisYear = "2005\x94\x4E"; // 年 in Shift-JIS: its second byte is 'N'
    // The word after a number tells its role, so the year may come first or last and the parts may
    // be joined, as in 2005年1月15日, where the name that follows still keeps its blank. A written
    // year without a time leaves hour and minute at -1, and row d shows that both can be given.
    // Row g has no year, and 15 December is past the limit, so it becomes 2005.
    const ExpectedEntry cases[] = {
        {"-rw-r--r-- 1 owner group 1234 1月 15日 14:05 a", "a", 1234, false, false, 2006, 1, 15, 14, 5, "owner group",
         "-rw-r--r--", "", false},
        {"-rw-r--r-- 1 owner group 1234 1月 15日 2005年 b", "b", 1234, false, false, 2005, 1, 15, -1, -1, "owner group",
         "-rw-r--r--", "", false},
        {"-rw-r--r-- 1 owner group 1234 2005年 1月 15日 c", "c", 1234, false, false, 2005, 1, 15, -1, -1, "owner group",
         "-rw-r--r--", "", false},
        {"-rw-r--r-- 1 owner group 1234 2005年 1月 15日 14:05 d", "d", 1234, false, false, 2005, 1, 15, 14, 5,
         "owner group", "-rw-r--r--", "", false},
        {"-rw-r--r-- 1 owner group 1234 2005年1月15日 e f", "e f", 1234, false, false, 2005, 1, 15, -1, -1,
         "owner group", "-rw-r--r--", "", false},
        {"-rw-r--r-- 1 owner group 1234 12月15日 09:30 g", "g", 1234, false, false, 2005, 12, 15, 9, 30, "owner group",
         "-rw-r--r--", "", false},
        {"drwxr-xr-x 2 owner group 4096 2005년 12월 15일 h", "h", 4096, true, false, 2005, 12, 15, -1, -1,
         "owner group", "drwxr-xr-x", "", false},
        {"-rw-r--r-- 1 owner group 1234 " + shiftJisYear + " 1\x8C\x8E 15\x93\xFA i", "i", 1234, false, false, 2005, 1,
         15, -1, -1, "owner group", "-rw-r--r--", "", false},
    };
    for (const ExpectedEntry& row : cases)
        ExpectLineGives(row);
    // Out of range with its words is no date either.
    for (const char* line : {"-rw-r--r-- 1 o g 1 13月 15日 14:05 x", "-rw-r--r-- 1 o g 1 2005年 1月 32日 x",
                             "-rw-r--r-- 1 o g 1 205年 1月 15日 x"})
        EXPECT_TRUE(ParseListing(std::string(line) + "\r\n").entries.empty()) << line;
}

TEST(ListingUnix, ReadsDottedDates)
{
    // A dot can also separate hours and minutes, as in the 14.05 of the dialect table, so 15.01.05
    // must be taken whole as a date and not have its start read as 15:01. A four-digit first part
    // is the year, otherwise 15 is the day. In the last row the name contains a dot too, and it
    // must stay a name and not be tried as a time.
    const ExpectedEntry cases[] = {
        {"-rw-r--r--   1 owner    group        1234 15.01.2005 09:00 dotted", "dotted", 1234, false, false, 2005, 1, 15,
         9, 0, "owner group", "-rw-r--r--", "", false},
        {"drwxr-xr-x+  3 owner    group        4096 15.01.2005 09:00 acl folder", "acl folder", 4096, true, false, 2005,
         1, 15, 9, 0, "owner group", "drwxr-xr-x+", "", false},
        {"-rw-r--r--   1 owner    group        1234 2005.01.15 09:00 year first", "year first", 1234, false, false,
         2005, 1, 15, 9, 0, "owner group", "-rw-r--r--", "", false},
        {"-rw-r--r--   1 owner    group        1234 15.01.05 no.time", "no.time", 1234, false, false, 2005, 1, 15, -1,
         -1, "owner group", "-rw-r--r--", "", false},
    };
    for (const ExpectedEntry& row : cases)
        ExpectLineGives(row);
}

} // namespace
