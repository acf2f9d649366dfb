/*
 * Reads two kinds of MVS listing: data set lists, recognised even on a server of plain type, and
 * load module member lists, which count only when the server type already says MVS. Lines without
 * a date are checked through ParseListing directly, because ExpectLineGives insists on a date.
 */
#include <gtest/gtest.h>

#include "ListingFixture.h"

namespace {

TEST(ListingMvs, ReadsDataSets)
{
    // PO makes the entry a folder and PS a file. An hour of -1 tells ExpectLineGives to expect a
    // date without a time. In the last row two numeric columns have run together as 112345,
    // leaving one field fewer, and the line must still be read.
    const ExpectedEntry cases[] = {
        // The layout gives no size: unknown.
        {"WYOSPT 3420   2003/05/21  1  200  FB      80  8053  PS  USER.DATA", "USER.DATA", -1, false, false, 2003, 5,
         21, -1, -1, "", "", "", true},
        {"WYOSPT 3390   2003/05/21  1   15  U        0 27998  PO  USER.LOADLIB", "USER.LOADLIB", -1, true, false, 2003,
         5, 21, -1, -1, "", "", "", true},
        {"WYOSPT 3390   2003/05/21 112345 FB      80  8053  PS  WIDE.EXTENTS", "WIDE.EXTENTS", -1, false, false, 2003,
         5, 21, -1, -1, "", "", "", true},
    };
    for (const ExpectedEntry& row : cases)
        ExpectLineGives(row);
}

TEST(ListingMvs, VsamDataSetsHaveNoDate)
{
    const auto parsed = ParseListing("WYOSPT 3390   VSAM    USER.KSDS\r\n");
    ASSERT_EQ(parsed.entries.size(), 1u);
    EXPECT_EQ(parsed.entries[0].m_Name, "USER.KSDS");
    EXPECT_EQ(parsed.entries[0].m_nSize, -1);
    EXPECT_FALSE(parsed.entries[0].m_bDir);
    EXPECT_FALSE(parsed.entries[0].m_Date.m_bHasDate);
}

TEST(ListingMvs, ReadsLoadModuleMembersOnlyOnMvsServers)
{
    // Sizes are hexadecimal: 000058 is 88 and 005F0 is 1520. The heading gives no entry and
    // BADATTR is dropped for its attribute r1, so five lines leave three entries.
    const std::string listing = " Name     Size     TTR   Alias-of AC--------- Attributes--------- Amode Rmode\r\n"
                                "EAGKCPT   000058 07 00 FO RN RU 31 ANY\r\n"
                                "EAGRTPRC  005F0  12 00 FO RN RU 31 24\r\n"
                                "BADATTR   000058 07 00 FO r1 RU 31 ANY\r\n"
                                "LONELY\r\n";
    for (const int mvs : {SERVERTYPE_MVS, SERVERTYPE_MVS_ALT}) {
        const auto parsed = ParseListing(listing, SERVERTYPE_FTP | mvs);
        ASSERT_EQ(parsed.entries.size(), 3u);
        EXPECT_EQ(parsed.entries[0].m_Name, "EAGKCPT");
        EXPECT_EQ(parsed.entries[0].m_nSize, 0x58);
        EXPECT_EQ(parsed.entries[1].m_nSize, 0x5F0);
        // A single word is a member of which only the name is known, hence the unknown size and
        // the unsure mark.
        EXPECT_EQ(parsed.entries[2].m_Name, "LONELY");
        EXPECT_EQ(parsed.entries[2].m_nSize, -1);
        EXPECT_FALSE(parsed.entries[2].m_Date.m_bHasDate);
        EXPECT_TRUE(parsed.entries[2].m_bUnsure);
    }
    // With the plain type the same text must give nothing, not even for the single word.
    EXPECT_TRUE(ParseListing(listing, SERVERTYPE_FTP).entries.empty());
}

TEST(ListingMvs, LibrariesAndDataSetsOffline)
{
    const ExpectedEntry library = {"WYOSPT 3390   2003/05/21  1   15  U        0 27998  PO-E  USER.PDSE",
                                   "USER.PDSE",
                                   -1,
                                   true,
                                   false,
                                   2003,
                                   5,
                                   21,
                                   -1,
                                   -1,
                                   "",
                                   "",
                                   "",
                                   true};
    ExpectLineGives(library);

    // Migrated and archived data sets show no date, size or organisation, so they come out as
    // files of size -1. The ordinary line after them must still be read.
    const auto parsed = ParseListing("Volume Unit    Referred Ext Used Recfm Lrecl BlkSz Dsorg Dsname\r\n"
                                     "Migrated                                                USER.OLD.DATA\r\n"
                                     "ARCIVE Not Direct Access Device                         USER.ARCHIVED\r\n"
                                     "WYOSPT 3420   2003/05/21  1  200  FB      80  8053  PS  USER.DATA\r\n",
                                     SERVERTYPE_FTP | SERVERTYPE_MVS);
    ASSERT_EQ(Names(parsed.entries), (std::vector<std::string>{"USER.OLD.DATA", "USER.ARCHIVED", "USER.DATA"}));
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(parsed.entries[i].m_bDir);
        EXPECT_EQ(parsed.entries[i].m_nSize, -1);
        EXPECT_FALSE(parsed.entries[i].m_Date.m_bHasDate);
    }
    // In turn: no name, two names, no name after the device text, and a device text without the
    // word Access.
    for (const char* line :
         {"Migrated", "Migrated A B", "ARCIVE Not Direct Access Device", "ARCIVE Not Direct Device X"})
        EXPECT_TRUE(ParseListing(std::string(line) + "\r\n").entries.empty()) << line;
}

} // namespace
