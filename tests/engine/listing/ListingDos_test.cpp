/*
 * Passes single DOS and IIS lines through the whole parser and compares the entry field by field,
 * or checks that a line yields nothing. Rows of expected values go to ExpectLineGives, which
 * demands exactly one entry; lines to be refused go straight to ParseListing.
 */
#include <gtest/gtest.h>

#include "ListingFixture.h"

namespace {

TEST(ListingDos, ReadsDosAndIisLines)
{
    // Clocks are stored as 24 hours: 12:05AM gives 0:05 and 12:59PM stays 12:59. Year 05 is 2005
    // but 99 is 1999. Folders have size -1, and so has huge.iso, whose number exceeds 64 bits; its
    // entry is kept.
    const ExpectedEntry cases[] = {
        // line, name, size, dir, link, y, m, d, h, min, owner/group, permissions, target, unsure
        {"01-15-05  02:30PM       <DIR>          Folder", "Folder", -1, true, false, 2005, 1, 15, 14, 30, "", "", "",
         false},
        {"01-15-05  02:30PM                1,234 file name.txt", "file name.txt", 1234, false, false, 2005, 1, 15, 14,
         30, "", "", "", false},
        {"01-15-05  12:05AM                    0 midnight.txt", "midnight.txt", 0, false, false, 2005, 1, 15, 0, 5, "",
         "", "", false},
        {"12-31-99  12:59PM           1,234,567 noon.txt", "noon.txt", 1234567, false, false, 1999, 12, 31, 12, 59, "",
         "", "", false},
        {"2005-01-15  14:30       <DIR>          iso folder", "iso folder", -1, true, false, 2005, 1, 15, 14, 30, "",
         "", "", false},
        {"15.01.2005  23:59              4096 german.txt", "german.txt", 4096, false, false, 2005, 1, 15, 23, 59, "",
         "", "", false},
        {"01-15-05  02:30PM  99999999999999999999999 huge.iso", "huge.iso", -1, false, false, 2005, 1, 15, 14, 30, "",
         "", "", false},
    };
    for (const ExpectedEntry& row : cases)
        ExpectLineGives(row);
}

TEST(ListingDos, RefusesLinesOfOtherShapes)
{
    // In turn these lack a time, a name, separators in the date, and a numeric date.
    for (const char* line :
         {"01-15-05 <DIR> Folder", "01-15-05 02:30PM <DIR>", "20050115 02:30PM 12 name", "Jan 02:30PM 12 name"})
        EXPECT_TRUE(ParseListing(std::string(line) + "\r\n").entries.empty()) << line;
}

// IIS junctions are links to folders, their target after "=>".
TEST(ListingDos, JunctionsAreLinksToFolders)
{
    // Without an arrow the junction is still a link and a folder, with an empty target.
    const ExpectedEntry cases[] = {
        {"01-15-05  02:30PM       <JUNCTION>     Application Data => C:\\Users\\me\\AppData\\Roaming",
         "Application Data", -1, true, true, 2005, 1, 15, 14, 30, "", "", "C:\\Users\\me\\AppData\\Roaming", false},
        {"2005-01-15  14:30       <JUNCTION>     Docs => D:\\Shared Docs", "Docs", -1, true, true, 2005, 1, 15, 14, 30,
         "", "", "D:\\Shared Docs", false},
        {"01-15-05  02:30PM       <JUNCTION>     No Target", "No Target", -1, true, true, 2005, 1, 15, 14, 30, "", "",
         "", false},
    };
    for (const ExpectedEntry& row : cases)
        ExpectLineGives(row);
}

} // namespace
