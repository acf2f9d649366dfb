/*
 * Checks that VMS directory lines give the expected entries and set the VMS bit of the server
 * type, and that lines of other shapes do neither.
 */
#include <gtest/gtest.h>

#include "ListingFixture.h"

namespace {

TEST(ListingVms, ReadsTheLines)
{
    // Sizes count blocks of 512 bytes, and the number before a slash is the one used: 12/24 gives
    // 12 * 512 = 6144. A .DIR name marks a directory and loses that ending. The owner may come
    // before or after the size and date.
    const ExpectedEntry cases[] = {
        // The name loses its version once kept; the unsure flag stays set.
        {"FILE.TXT;3 12/24 15-JAN-2005 14:05:30 [GROUP,OWNER] (RWED,RWED,RE,)", "FILE.TXT", 6144, false, false, 2005, 1,
         15, 14, 5, "GROUP,OWNER", "RWED,RWED,RE,", "", true},
        {"DATA.DIR;1 1/3 15-JAN-2005 14:05 [GROUP,OWNER] (RWE,RWE,RE,E)", "DATA", 512, true, false, 2005, 1, 15, 14, 5,
         "GROUP,OWNER", "RWE,RWE,RE,E", "", true},
        {"NOTIME.TXT;12 7 1-FEB-2004 [SYSTEM] (RWED,RWED,,)", "NOTIME.TXT", 3584, false, false, 2004, 2, 1, -1, -1,
         "SYSTEM", "RWED,RWED,,", "", true},
        {"OWNERFIRST.COM;1 [USER] 4 3-MAR-2003 09:00:00 (RWED,RWED,RE,RE)", "OWNERFIRST.COM", 2048, false, false, 2003,
         3, 3, 9, 0, "USER", "RWED,RWED,RE,RE", "", true},
        {"SHORTYEAR.TXT;1 1 15-JAN-05 10:00 [G,O] (RWED,RWED,RE,)", "SHORTYEAR.TXT", 512, false, false, 2005, 1, 15, 10,
         0, "G,O", "RWED,RWED,RE,", "", true},
    };
    for (const ExpectedEntry& row : cases)
        ExpectLineGives(row);
}

TEST(ListingVms, TeachesTheServerTypeAndRefusesOtherShapes)
{
    EXPECT_TRUE(ParseListing("A.B;1 1 15-JAN-2005 [G,O] (RWED,,,)\r\n").serverType & SERVERTYPE_VMS);
    // Each line spoils one part: block count, month name, date, time, or the version after the
    // semicolon.
    for (const char* line : {"FILE.TXT;1 x 15-JAN-2005", "FILE.TXT;1 1 15-FOO-2005", "FILE.TXT;1 1 2005",
                             "FILE.TXT;1 1 15-JAN-2005 25:00:00", "FILE.TXT 1 15-JAN-2005"}) {
        const auto parsed = ParseListing(std::string(line) + "\r\n");
        EXPECT_TRUE(parsed.entries.empty()) << line;
        EXPECT_FALSE(parsed.serverType & SERVERTYPE_VMS) << line;
    }
}

} // namespace
