#include <gtest/gtest.h>

#include <vector>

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

// Lines of a family's layout with a field that layout cannot hold are no entries; the
// well-formed line beside each shows the layout itself is still read.
TEST(ListingMalformed, FieldsOutsideTheirFamilysShapeMakeNoEntry)
{
    struct Case {
        const char* wellFormed;
        std::vector<const char*> malformed;
    } cases[] = {
        // DOS: a day that its month does not have, in either order of day and month.
        {"13-01-05  02:30PM                 1234 day-first.txt",
         {"31-02-05  02:30PM                 1234 feb31.txt", "02-30-05  02:30PM                 1234 feb30.txt",
          "29-02-05  02:30PM                 1234 not-leap.txt", "31/04/05  02:30PM                 1234 apr31.txt",
          "0a-15-05  02:30PM                 1234 letter.txt", "01-15-O5  02:30PM                 1234 letter.txt"}},
        // NetWare: a file or folder letter, then the rights in brackets.
        {"d [R----F--] owner               512 Jan 15 14:05 netware dir",
         {"d RWCEAFMS owner               512 Jan 15 14:05 no brackets",
          "d [RWCEAFMS owner               512 Jan 15 14:05 unclosed",
          "d [RWXYZ] owner               512 Jan 15 14:05 other letters",
          "d [] owner               512 Jan 15 14:05 empty rights",
          "b [RWCEAFMS] owner               512 Jan 15 14:05 device letter",
          "-   1 owner    group        1234 Jan 15 14:05 letter alone"}},
        // OS/2: size, attributes, date, time, name.
        {"  1234      A          01-15-05   14:05  README.TXT",
         {"  1234      XYZ        01-15-05   14:05  WORD.TXT", "  1234      14:05  A  01-15-05     TIME.TXT",
          "  12a4      A          01-15-05   14:05  LETTERS.TXT"}},
        // AS/400: object types start with '*'; a date has one separator.
        {"QSYS            77824 02/23/00 15:09:55 *DIR       QSYS/",
         {"QSYS            77824 02/23/00 15:09:55 DIR       NOSTAR/",
          "QPGMR          135168 04/03/19 10:47:37 FILE      QGPL.FILE",
          "QSYS            77824 02-23/00 15:09:55 *DIR       MIXED/",
          "QSYS            77824 02/23.00 15:09:55 *DIR       MIXED2/"}},
        // UNIX: a type letter and nine permission characters; the link count and the owner
        // apart; a month where the three-part date needs it.
        {"-rw-r--r--   1 owner    group        1234 Jan 15 14:05 good",
         {"-rw-r--r-x-   1 owner    group        1234 Jan 15 14:05 long mode",
          "-rw-r--r   1 owner    group        1234 Jan 15 14:05 short mode",
          "-rwqr--r--   1 owner    group        1234 Jan 15 14:05 other letter",
          "default 1 owner group 1234 Jan 15 14:05 a word",
          "-rw-r--r--   1owner    group        1234 Jan 15 14:05 glued",
          "-rw-r--r--   12owner   group        1234 Jan 15 14:05 glued",
          "-rw-r--r--   1 owner    group        1234 2005 01 15 blanks for dashes",
          "-rw-r--r--   1 owner    group        1234 2005-01 15 14:05 year for month"}},
        // VMS: the protection is four groups of R, W, E and D.
        {"FILE.TXT;3 12/24 15-JAN-2005 14:05:30 [GROUP,OWNER] (RWED,RWED,RE,)",
         {"FILE.TXT;3 12/24 15-JAN-2005 14:05:30 [GROUP,OWNER] (RWED,RWED,RE)",
          "FILE.TXT;3 12/24 15-JAN-2005 14:05:30 [GROUP,OWNER] (RWXD,RWED,RE,)",
          "FILE.TXT;3 12/24 15-JAN-2005 14:05:30 [GROUP,OWNER] (RWED,RWED,RE,",
          "FILE.TXT;3 12/24 15-JAN-2005 14:05:30 [GROUP,OWNER] RWED,RWED,RE,)",
          "FILE.TXT;3 12/24 15-JAN-2005 14:05:30 [GROUP,OWNER] (RWED,RWED,RE,,)",
          "FILE.TXT;3 12/24 15-JAN-2005 14:05:30 [GROUP,OWNER] ()"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseListing(std::string(c.wellFormed) + "\r\n").entries.size(), 1u) << c.wellFormed;
        for (const char* line : c.malformed) {
            const auto parsed = ParseListing(std::string(line) + "\r\n");
            EXPECT_TRUE(parsed.entries.empty()) << line << " gave " << parsed.entries[0].m_Name;
        }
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
