/*
 * Feeds single lines of an owner-first listing format through the parser and checks the entry that
 * comes out, or that none does. Each line goes in with its own line end, so a refused line shows
 * up as an empty entry list. Full lines give owner, size, date and type, while member lines give
 * little more than a name.
 */
#include <gtest/gtest.h>

#include "ListingFixture.h"

namespace {

TEST(ListingAs400, ReadsOwnerFirstLines)
{
    // Dates read month, day, two-digit year: 02/23/00 becomes 23 February 2000 and 04/03/19
    // becomes 3 April 2019. The third row lends just its line to the test; its other fields are
    // not compared.
    const ExpectedEntry cases[] = {
        {"QSYS            77824 02/23/00 15:09:55 *DIR       QSYS/", "QSYS", 77824, true, false, 2000, 2, 23, 15, 9,
         "QSYS", "", "", true},
        {"QPGMR          135168 04/03/19 10:47:37 *FILE      QGPL.FILE", "QGPL.FILE", 135168, false, false, 2019, 4, 3,
         10, 47, "QPGMR", "", "", true},
        {"QDOC           12:00 is no size", "", 0, false, false, 0, 0, 0, -1, -1, "", "", "", true},
    };
    ExpectLineGives(cases[0]);
    ExpectLineGives(cases[1]);
    EXPECT_TRUE(ParseListing(cases[2].line + "\r\n").entries.empty());
    // A path of "/" has no last part, so there is no name to build an entry from.
    EXPECT_TRUE(ParseListing("QSYS 77824 02/23/00 15:09:55 *DIR /\r\n").entries.empty());
}

// Names given as paths are named by their last part; members come without size or date.
TEST(ListingAs400, PathsAndMembers)
{
    struct Case {
        std::string line;
        std::string name;
        bool dir;
        long long size;
        bool dated;
        std::string owner;
    } cases[] = {
        {"QPGMR           20480 04/03/19 10:47:37 *STMF      /HOME/QPGMR/REPORT.PDF", "REPORT.PDF", false, 20480, true,
         "QPGMR"},
        {"QSYS            77824 02/23/00 15:09:55 *DIR       /QSYS.LIB/QGPL.LIB/", "QGPL.LIB", true, 77824, true,
         "QSYS"},
        {"QDEVELOP            0 10/06/05 15:00:00 *FILE      QSYS.LIB/QDEVELOP.FILE/", "QDEVELOP.FILE", true, 0, true,
         "QDEVELOP"},
        {"                                         *MEM       QDEVELOP.FILE/QCLSRC.MBR", "QCLSRC.MBR", false, -1, false,
         ""},
        {"QPGMR                                    *MEM       QGPL.FILE/OTHER.MBR", "OTHER.MBR", false, -1, false,
         "QPGMR"},
    };
    for (const Case& c : cases) {
        const auto parsed = ParseListing(c.line + "\r\n");
        ASSERT_EQ(parsed.entries.size(), 1u) << c.line;
        const CDirectoryEntry& e = parsed.entries[0];
        EXPECT_EQ(e.m_Name, c.name) << c.line;
        EXPECT_EQ(e.m_bDir, c.dir) << c.line;
        EXPECT_EQ(e.m_nSize, c.size) << c.line;
        EXPECT_EQ(e.m_Date.m_bHasDate, c.dated) << c.line;
        EXPECT_EQ(e.m_OwnerGroup, c.owner) << c.line;
    }
    // Refused in turn: a member path with nothing after the slash, text after the path, and a path
    // whose last part is "..".
    for (const char* line :
         {"*MEM QGPL.FILE/", "*MEM A.FILE/B.MBR extra", "QSYS 77824 02/23/00 15:09:55 *DIR /QSYS/../"})
        EXPECT_TRUE(ParseListing(std::string(line) + "\r\n").entries.empty()) << line;
}

} // namespace
