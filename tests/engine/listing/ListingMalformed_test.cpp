#include <gtest/gtest.h>

#include "ListingFixture.h"

namespace {

// A field that cannot be what its place needs (a clock out of range or with letters, a
// year of three digits, a size with a colon or letters after it, a day or month that is
// no number) makes the line no entry: never an entry with a wrong date or size.
TEST(ListingMalformed, BrokenFieldsMakeNoEntry)
{
    const char* lines[] = {
        // UNIX
        "-rw-r--r--   1 owner    group        1234 Jan 15 24:30 late",
        "-rw-r--r--   1 owner    group        1234 Jan 15 14:60 minute",
        "-rw-r--r--   1 owner    group        1234 Jan 15 23:ab letters",
        "-rw-r--r--   1 owner    group        1234 Jan 15   205 three digit year",
        "-rw-r--r--   1 owner    group        1234 2004-01-15 25:00 yeared then broken clock",
        "-rw-r--r--   1 owner    group       12:34 Jan 15 14:05 colon size",
        "-rw-r--r--   1 owner    group     1234abc Jan 15 14:05 lettered size",
        "-rw-r--r--   1 owner    group        1234 Jan 1x 14:05 lettered day",
        "-rw-r--r--   1 owner    group        1234 2005-1x-15 14:05 lettered month",
        "-rw-r--r--   1 owner    group        1234 15-01-205 14:05 three digit year",
        "-rw-r--r--   1 owner    group        1234 15.01.2005 9:5x dotted",
        // DOS and IIS
        "01-15-05  13:30PM                 1234 afternoon past noon",
        "01-15-05  02:61PM                 1234 minute.txt",
        "01-15-05  02:ab                   1234 letters.txt",
        "01-15-05  02:30PM                12:30 colon.txt",
        "01-15-05  02:30PM               1234KB unit.txt",
        "01-1x-05  02:30PM                 1234 day.txt",
        "15.01.2005  23:59              4096x german.txt",
        // VMS
        "FILE.TXT;1  12/24  15-JAN-2005 24:00:00 [GROUP,OWNER] (RWED,RWED,RE,)",
        "FILE.TXT;1  12/24  15-JAN-2005 14:ab [GROUP,OWNER] (RWED,RWED,RE,)",
        "FILE.TXT;1  12/2x  15-JAN-2005 14:05:30 [GROUP,OWNER] (RWED,RWED,RE,)",
        "FILE.TXT;1  12/24  1x-JAN-2005 14:05:30 [GROUP,OWNER] (RWED,RWED,RE,)",
        "FILE.TXT;1  12/24  15-JAN-205 14:05:30 [GROUP,OWNER] (RWED,RWED,RE,)",
        // AS/400
        "QSYS            77824 02/23/00 15:61:55 *DIR       QSYS/",
        "QSYS            77824 02/3x/00 15:09:55 *DIR       QSYS/",
        // Size first
        "1234 Jan 15, 2005 24:30 numeric.txt",
        "1234 Jan 15, 20050 14:05 numeric.txt",
        "  1234      A          01-15-05   14:ab  README.TXT",
        "100644 1 0 12x4 1105797900 octal.txt",
        // Name first
        "README.TXT  1234  15.01.2005  Sat.  14:65",
    };
    for (const char* line : lines) {
        const auto parsed = ParseListing(std::string(line) + "\r\n", SERVERTYPE_FTP);
        EXPECT_TRUE(parsed.entries.empty()) << line << " gave " << parsed.entries[0].m_Name;
    }
}

// A ruler or any other line of numbers only is no entry, on any server.
TEST(ListingMalformed, LinesOfNumbersOnlyAreNoEntries)
{
    const char* lines[] = {
        "   1   2   3", "1 2 3 4 5 6 7 8 9 10", "100644 1 0 1234 1105797900 2005", "0000000001111111111222222222233333",
        "12345",
    };
    for (const int type : {SERVERTYPE_FTP, SERVERTYPE_FTP | SERVERTYPE_MVS, SERVERTYPE_FTP | SERVERTYPE_VMS})
        for (const char* line : lines)
            EXPECT_TRUE(ParseListing(std::string(line) + "\r\n", type).entries.empty()) << line << " " << type;
}

} // namespace
