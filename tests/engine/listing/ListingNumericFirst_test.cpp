/*
 * Checks lines that begin with a number, in layouts told apart by what follows it: more numbers, a
 * numeric date with optional attributes before it, or a month name.
 */
#include <gtest/gtest.h>

#include "ListingFixture.h"

namespace {

TEST(ListingNumericFirst, ReadsTheLayouts)
{
    // A folder shows by mode 040755, the DIR attribute, a trailing dir marker or a final slash;
    // the last two are cut from the name. Hour 24 is stored as it stands, so 24:00 does not become
    // 0:00 of the next day.
    const ExpectedEntry cases[] = {
        // Octal mode, links, size, UTC seconds (1105797900 is 2005-01-15 14:05 UTC).
        {"100644 1 0 1234 1105797900 octal file.txt", "octal file.txt", 1234, false, false, 2005, 1, 15, 14, 5, "",
         "100644", "", false},
        {"040755 2 0 4096 1105797900 octal dir", "octal dir", 4096, true, false, 2005, 1, 15, 14, 5, "", "040755", "",
         false},
        // OS/2: size, attributes, date, time, name.
        {"     0           DIR   12-23-97   11:51  OS2 FOLDER", "OS2 FOLDER", 0, true, false, 1997, 12, 23, 11, 51, "",
         "", "", false},
        {"  1234      A          01-15-05   14:05  README.TXT", "README.TXT", 1234, false, false, 2005, 1, 15, 14, 5,
         "", "", "", false},
        {"   512           01-15-05   14:05  TRAIL   <dir>", "TRAIL", 512, true, false, 2005, 1, 15, 14, 5, "", "", "",
         false},
        // Size, month day, year, time.
        {"1234 Jan 15, 2005 14:05 month first.txt", "month first.txt", 1234, false, false, 2005, 1, 15, 14, 5, "", "",
         "", false},
        {"0 Feb 3 99 24:00 folder/", "folder", 0, true, false, 1999, 2, 3, 24, 0, "", "", "", false},
    };
    for (const ExpectedEntry& row : cases)
        ExpectLineGives(row);
}

TEST(ListingNumericFirst, RefusesBrokenLines)
{
    // In turn: no seconds and name, hour 25, day 32, no clock and name, and month 99.
    for (const char* line : {"100644 1 0 1234", "1234 Jan 15, 2005 25:00 name", "1234 Jan 32 2005 10:00 name",
                             "1234 A 01-15-05", "1234 A 99-99-99 10:00 name"})
        EXPECT_TRUE(ParseListing(std::string(line) + "\r\n").entries.empty()) << line;
}

} // namespace
