#include <gtest/gtest.h>

#include "ListingFixture.h"

namespace {

TEST(ListingAs400, ReadsOwnerFirstLines)
{
    const ExpectedEntry cases[] = {
        {"QSYS            77824 02/23/00 15:09:55 *DIR       QSYS/", "QSYS", 77824, true, false, 2000, 2, 23, 15, 9,
         "QSYS", "", "", true},
        {"QPGMR          135168 04/03/19 10:47:37 *FILE      QGPL.FILE", "QGPL.FILE", 135168, false, false, 2019, 4,
         3, 10, 47, "QPGMR", "", "", true},
        {"QDOC           12:00 is no size", "", 0, false, false, 0, 0, 0, -1, -1, "", "", "", true},
    };
    ExpectLineGives(cases[0]);
    ExpectLineGives(cases[1]);
    EXPECT_TRUE(ParseListing(cases[2].line + "\r\n").entries.empty());
    EXPECT_TRUE(ParseListing("QSYS 77824 02/23/00 15:09:55 *DIR /\r\n").entries.empty());
}

} // namespace
