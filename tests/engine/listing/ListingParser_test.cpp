/*
 * Drives CFtpListResult as a whole: blocks of bytes go in through AddData, entries come out
 * through GetListing, and the tests check what happens between, from joining split lines to VMS
 * versions, time zone shifts, text conversion and logging. Where one block and a fixed local date
 * are enough, ParseListing is used; tests about block borders, entry times, the UTF-8 flag or
 * messages build the parser themselves. Log tests read posted messages from a window's queue, and
 * the VMS version tests share an option in a static store, which their fixture resets.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "ListingFixture.h"
#include "core/LogLine.h"
#include "core/NotifyKinds.h"
#include "core/OptionTable.h"
#include "core/SettingsStore.h"
#include "platform/Messages.h"

using namespace platform;

namespace {

// Mixes three families and three line ends: CR LF, a lone LF after the DOS folder and a lone CR
// after the EPLF line. The total, the empty line and the line of blanks must give no entry, which
// leaves five.
const std::string kMixedListing = "total 12\r\n"
                                  "-rw-r--r--   1 owner    group        1234 Jan 15 14:05 file name.txt\r\n"
                                  "drwxr-xr-x   2 owner    group        4096 Feb  1  2005 folder\r\n"
                                  "\r\n"
                                  "   \t\r\n"
                                  "01-15-05  02:30PM       <DIR>          Dos Folder\n"
                                  "+i8388621.48594,m825718503,r,s280,\tdjb.html\r"
                                  "lrwxrwxrwx   1 root     root           11 Mar  3 10:00 link -> target   \r\n";

// Adds each string as a block of its own to one parser, so line state has to survive from one
// AddData call to the next. The fixed local date keeps the guess for dates without a year the same
// on every run.
std::vector<std::string> NamesOfBlocks(const std::vector<std::string>& blocks)
{
    CFtpListResult parser(ServerOfType(SERVERTYPE_FTP), nullptr);
    parser.SetLocalDate(2006, 6, 15);
    for (const std::string& block : blocks)
        parser.AddData(CopyBlock(block), static_cast<int>(block.size()));
    return Names(TakeEntries(parser));
}

// In the order of the lines; the link appears without its arrow and target.
const std::vector<std::string> kMixedNames = {"file name.txt", "folder", "Dos Folder", "djb.html", "link"};

TEST(FtpListResult, SplitAtEveryBytePositionGivesTheSameEntries)
{
    // The uncut text is asserted first: if that fails, the loop below would only repeat the same
    // failure for every cut.
    ASSERT_EQ(NamesOfBlocks({kMixedListing}), kMixedNames);
    // Starting at 1 and stopping before the size keeps both blocks non-empty. The cuts also fall
    // between CR and LF, where the LF must not count as a further line end, and inside names and
    // numbers.
    for (std::size_t cut = 1; cut < kMixedListing.size(); ++cut) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(NamesOfBlocks({kMixedListing.substr(0, cut), kMixedListing.substr(cut)}), kMixedNames);
    }
    // The extreme case: every byte is a block, so each line is put together from many blocks.
    std::vector<std::string> bytes;
    for (const char c : kMixedListing)
        bytes.emplace_back(1, c);
    EXPECT_EQ(NamesOfBlocks(bytes), kMixedNames);
}

TEST(FtpListResult, ParsesALineOnlyWhenItsEndHasArrived)
{
    CFtpListResult parser(ServerOfType(SERVERTYPE_FTP), nullptr);
    parser.SetLocalDate(2006, 6, 15);
    // The block ends inside the name, yet what has arrived already looks like a complete entry.
    const std::string first = "-rw-r--r-- 1 o g 10 Jan 15 14:05 name";
    parser.AddData(CopyBlock(first), static_cast<int>(first.size()));
    // Had the half line been parsed, the entry would be called "name".
    const std::string rest = "s continue\r\n-rw-r--r-- 1 o g 20 Jan 15 14:05 last without end";
    parser.AddData(CopyBlock(rest), static_cast<int>(rest.size()));
    // The length decides, not the content: a block of length 0 adds nothing, so the unfinished
    // last name does not grow by this text.
    parser.AddData(CopyBlock("ignored"), 0);
    // Asking for the listing ends the data, so the last line is read although no line end ever
    // came.
    const auto entries = TakeEntries(parser);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].m_Name, "names continue");
    EXPECT_EQ(entries[1].m_Name, "last without end");
    EXPECT_EQ(entries[1].m_nSize, 20);
}

TEST(FtpListResult, EntriesCarryTheGivenEntryTimeAndTheListEmpties)
{
    CFtpListResult parser(ServerOfType(SERVERTYPE_FTP), nullptr);
    // No local date is set here: guessed years may vary with the day of the run, but only the
    // count and the entry times are compared.
    parser.AddData(CopyBlock(kMixedListing), static_cast<int>(kMixedListing.size()));
    int count = 0;
    auto entries = parser.GetListing(count, CTime(123456));
    ASSERT_EQ(count, 5);
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(entries[i].m_EntryTime, CTime(123456));
    // The first call handed the entries over. A second call finds none and gives a null array with
    // count 0, not the same list again.
    EXPECT_EQ(parser.GetListing(count, CTime(1)), nullptr);
    EXPECT_EQ(count, 0);
}

TEST(FtpListResult, EntriesHoldRepeatedTextsOnce)
{
    // Permissions, owner and group are equal on all lines, while the names differ; only the second
    // name has capitals, for the lower-case check at the end.
    const std::string listing = "-rw-r--r--   1 ftpuser  ftpgroup   10 Jan 15 14:05 data-file-1.dat\r\n"
                                "-rw-r--r--   1 ftpuser  ftpgroup   20 Jan 15 14:05 Data-File-2.dat\r\n"
                                "-rw-r--r--   1 ftpuser  ftpgroup   30 Jan 15 14:05 data-file-3.dat\r\n";
    const std::vector<CDirectoryEntry> entries = ParseListing(listing).entries;
    ASSERT_EQ(entries.size(), 3u);
    for (const CDirectoryEntry& entry : entries) {
        EXPECT_EQ(entry.m_Permissions, "-rw-r--r--");
        // Owner and group become one text with a single blank between them, whatever the width of
        // the columns.
        EXPECT_EQ(entry.m_OwnerGroup, "ftpuser ftpgroup");
        // Equal content is not enough here: SharesWith asks whether both entries use the same
        // stored text, which a separate copy for each entry would fail.
        EXPECT_TRUE(entry.m_Permissions.SharesWith(entries[0].m_Permissions));
        EXPECT_TRUE(entry.m_OwnerGroup.SharesWith(entries[0].m_OwnerGroup));
    }
    // A lower-case name equal to the name is the name's own text; one that differs is not.
    EXPECT_TRUE(entries[0].m_LowerName.SharesWith(entries[0].m_Name));
    EXPECT_EQ(entries[1].m_LowerName, "data-file-2.dat");
    EXPECT_EQ(entries[1].m_Name, "Data-File-2.dat");
    EXPECT_FALSE(entries[1].m_LowerName.SharesWith(entries[1].m_Name));
}

TEST(FtpListResult, NoDataGivesNoArray)
{
    CFtpListResult parser(ServerOfType(SERVERTYPE_FTP), nullptr);
    // Starts at -1 so that the 0 below proves GetListing writes the count even when it returns no
    // array.
    int count = -1;
    EXPECT_EQ(parser.GetListing(count, CTime(1)), nullptr);
    EXPECT_EQ(count, 0);
}

TEST(FtpListResult, DotFoldersAndUnusableNamesAreNeverEntries)
{
    // The NUL is added as a std::string of length 1, because a literal turned into a std::string
    // would end at it and lose the lines that follow. Three dots are an ordinary name, unlike one
    // or two, and a backslash is allowed as long as the server type does not say DOS.
    const std::string listing = std::string("drwxr-xr-x 2 o g 512 Jan 15 14:05 .\r\n"
                                            "drwxr-xr-x 2 o g 512 Jan 15 14:05 ..\r\n"
                                            "drwxr-xr-x 2 o g 512 Jan 15 14:05 ./\r\n"
                                            "drwxr-xr-x 2 o g 512 Jan 15 14:05 ...\r\n"
                                            "-rw-r--r-- 1 o g 1 Jan 15 14:05 a/b\r\n"
                                            "-rw-r--r-- 1 o g 1 Jan 15 14:05 ../../etc/passwd\r\n"
                                            "-rw-r--r-- 1 o g 1 Jan 15 14:05 nul") +
                                std::string(1, '\0') + "byte\r\n" +
                                "+s5,\t/etc/passwd\r\n"
                                "-rw-r--r-- 1 o g 1 Jan 15 14:05 back\\slash\r\n"
                                "UNPARSED LINE\r\n"
                                "-rw-r--r-- 1 o g 1 Jan 15 14:05 kept\r\n";
    // A dropped line is still read: it does not wait to be joined with the next one.
    EXPECT_EQ(Names(ParseListing(listing).entries), (std::vector<std::string>{"...", "back\\slash", "kept"}));
    // On a server whose paths use backslashes, a backslash cannot be part of a name.
    EXPECT_EQ(
        Names(ParseListing("01-15-05 02:30PM 12 a\\b\r\n01-15-05 02:30PM 12 ok\r\n", SERVERTYPE_FTP | SERVERTYPE_DOS)
                  .entries),
        (std::vector<std::string>{"ok"}));
}

TEST(FtpListResult, HeadingsDropOutAndWrappedEntriesJoin)
{
    // The name stands alone on its line and the indented line holds the rest, so the two make one
    // entry. The heading before them and the total after them must neither become entries nor join
    // a neighbour.
    const auto parsed =
        ParseListing("Directory DISK$USER:[ANONYMOUS]\r\n"
                     "\r\n"
                     "A_VERY_LONG_FILE_NAME_THAT_WRAPS.TXT;2\r\n"
                     "                    12/24  15-JAN-2005 14:05:30  [GROUP,OWNER]  (RWED,RWED,RE,)\r\n"
                     "SHORT.TXT;1     1/3  15-JAN-2005 14:05:30  [GROUP,OWNER]  (RWED,RWED,RE,)\r\n"
                     "\r\n"
                     "Total of 2 files, 13/27 blocks.\r\n");
    ASSERT_EQ(Names(parsed.entries), (std::vector<std::string>{"A_VERY_LONG_FILE_NAME_THAT_WRAPS.TXT", "SHORT.TXT"}));
    // The first number of 12/24 counts blocks of 512 bytes, giving 6144.
    EXPECT_EQ(parsed.entries[0].m_nSize, 12 * 512);
    // The lower-case name keeps the version although the shown name has lost it, so the two differ
    // in more than case.
    EXPECT_EQ(parsed.entries[0].m_LowerName, "a_very_long_file_name_that_wraps.txt;2");
}

TEST(FtpListResult, ShiftsDatedTimesByTheServerTimeZone)
{
    // The first line has only a date and the second a date with a time, so one listing shows both
    // sides of the rule.
    const std::string listing = "-rw-r--r-- 1 o g 1 Dec 31 2004 dateonly\r\n"
                                "12-31-04 11:30PM 5 late\r\n";
    // The offset is in minutes and is added to the listed time.
    const auto ahead = ParseListing(listing, SERVERTYPE_FTP, 60);
    ASSERT_EQ(ahead.entries.size(), 2u);
    EXPECT_EQ(ahead.entries[0].m_Date.m_nYear, 2004); // no time: not shifted
    EXPECT_EQ(ahead.entries[0].m_Date.m_nDay, 31);
    // 23:30 on 31 December 2004 plus 60 minutes is 0:30 on 1 January 2005, so the carry runs
    // through day, month and year.
    const CEntryDate& shifted = ahead.entries[1].m_Date;
    EXPECT_EQ(shifted.m_nYear, 2005);
    EXPECT_EQ(shifted.m_nMonth, 1);
    EXPECT_EQ(shifted.m_nDay, 1);
    EXPECT_EQ(shifted.m_nHour, 0);
    EXPECT_EQ(shifted.m_nMinute, 30);

    // The same carry backwards: 12:10AM is 0:10, and 15 minutes less is 23:55 on the last day of
    // the year before.
    const auto behind = ParseListing("01-01-05 12:10AM 5 early\r\n", SERVERTYPE_FTP, -15);
    ASSERT_EQ(behind.entries.size(), 1u);
    EXPECT_EQ(behind.entries[0].m_Date.m_nYear, 2004);
    EXPECT_EQ(behind.entries[0].m_Date.m_nMonth, 12);
    EXPECT_EQ(behind.entries[0].m_Date.m_nDay, 31);
    EXPECT_EQ(behind.entries[0].m_Date.m_nHour, 23);
    EXPECT_EQ(behind.entries[0].m_Date.m_nMinute, 55);
}

// --- VMS versions ---------------------------------------------------------------------

const std::string kVmsVersions = "FILE.TXT;3   12/24  15-JAN-2005 14:05:30 [G,O] (RWED,RWED,RE,)\r\n"
                                 "OTHER.TXT;1   1/3   15-JAN-2005 14:05:30 [G,O] (RWED,RWED,RE,)\r\n"
                                 "FILE.TXT;1    2/3   14-JAN-2005 10:00:00 [G,O] (RWED,RWED,RE,)\r\n"
                                 "FILE.TXT;4    3/3   16-JAN-2005 10:00:00 [G,O] (RWED,RWED,RE,)\r\n"
                                 "DATA.DIR;1    1/3   16-JAN-2005 10:00:00 [G,O] (RWE,RWE,RE,E)\r\n"
                                 ";2            1/3   16-JAN-2005 10:00:00 [G,O] (RWE,RWE,RE,E)\r\n";

// The option lives in a static store that outlasts each test, so it is set to 0 on both sides:
// before, to start from a known state, and after, so that a test that turned it on does not change
// the names later tests see.
class VmsVersions : public testing::Test {
protected:
    void SetUp() override { CSettingsStore::SetValue(OPTION_VMSDISPLAYALLREVISIONS, 0); }
    void TearDown() override { CSettingsStore::SetValue(OPTION_VMSDISPLAYALLREVISIONS, 0); }
};

TEST_F(VmsVersions, OnlyTheHighestVersionRemainsWhereTheFileFirstAppeared)
{
    // FILE.TXT comes as versions 3, 1 and 4. Version 4 wins but takes the place of version 3, the
    // first one seen, ahead of OTHER.TXT. The line with only ;2 disappears, since nothing is left
    // of its name once the version is cut.
    const auto parsed = ParseListing(kVmsVersions);
    // The parser was started with the plain FTP type; reading VMS lines added this bit.
    EXPECT_TRUE(parsed.serverType & SERVERTYPE_VMS);
    ASSERT_EQ(Names(parsed.entries), (std::vector<std::string>{"FILE.TXT", "OTHER.TXT", "DATA"}));
    EXPECT_EQ(parsed.entries[0].m_nSize, 3 * 512); // version 4
    EXPECT_EQ(parsed.entries[0].m_Date.m_nDay, 16);
    // The version that won can still be told from the lower-case name.
    EXPECT_EQ(parsed.entries[0].m_LowerName, "file.txt;4");
    EXPECT_TRUE(parsed.entries[2].m_bDir);
    EXPECT_TRUE(parsed.entries[0].m_bUnsure);
}

TEST_F(VmsVersions, AllRevisionsKeepFileVersionsButNotFolderVersions)
{
    // Must come before parsing. Each file version then stays an entry in listing order, and ;2 is
    // kept because its version is now part of the name. The folder still loses both .DIR and its
    // version.
    CSettingsStore::SetValue(OPTION_VMSDISPLAYALLREVISIONS, 1);
    const auto parsed = ParseListing(kVmsVersions);
    EXPECT_EQ(Names(parsed.entries),
              (std::vector<std::string>{"FILE.TXT;3", "OTHER.TXT;1", "FILE.TXT;1", "FILE.TXT;4", "DATA", ";2"}));
}

// Once a VMS line was read, or when the server is known as VMS, lines of other families
// are still entries: the version rule is for VMS lines.
TEST_F(VmsVersions, LinesOfOtherFamiliesStayOnAVmsServer)
{
    // The newer version of FILE.TXT comes last, after lines of three other families, so the
    // replacement has to find its entry across them.
    const std::string listing = "FILE.TXT;3   12/24  15-JAN-2005 14:05:30 [G,O] (RWED,RWED,RE,)\r\n"
                                "-rw-r--r--   1 owner group 1234 Jan 15 14:05 unix.txt\r\n"
                                "01-15-05  02:30PM                 1234 dos.txt\r\n"
                                "01-15-05  02:30PM       <DIR>          dos folder\r\n"
                                "+s5,\teplf.txt\r\n"
                                "FILE.TXT;4    3/3   16-JAN-2005 10:00:00 [G,O] (RWED,RWED,RE,)\r\n";
    const std::vector<std::string> names = {"FILE.TXT", "unix.txt", "dos.txt", "dos folder", "eplf.txt"};
    // In the first round the VMS line itself sets the type; in the second the type is known from
    // the start. Both must give the same names.
    for (const int type : {SERVERTYPE_FTP, SERVERTYPE_FTP | SERVERTYPE_VMS}) {
        const auto parsed = ParseListing(listing, type);
        EXPECT_EQ(Names(parsed.entries), names) << type;
        EXPECT_TRUE(parsed.serverType & SERVERTYPE_VMS);
        // The comparison of names above does not stop the test on failure, so this guards the
        // access to the first entry.
        ASSERT_FALSE(parsed.entries.empty());
        EXPECT_EQ(parsed.entries[0].m_nSize, 3 * 512); // the highest version still wins
    }
    // A later listing on the same connection starts with the VMS type.
    EXPECT_EQ(
        Names(ParseListing("-rw-r--r-- 1 o g 1 Jan 15 14:05 later.txt\r\n", SERVERTYPE_FTP | SERVERTYPE_VMS).entries),
        (std::vector<std::string>{"later.txt"}));
}

// Two lines are read as one entry only when the first starts with a VMS name and the two
// then read as one VMS entry; unrelated lines never make an entry together.
TEST(FtpListResult, JoinsOnlyAVmsNameWithTheRestOfItsEntry)
{
    // An empty list of names means that neither line may give an entry, alone or joined. Several
    // of these pairs would form a valid line if put together, such as README.TXT with its figures
    // in the name-first layout or the DOS date with its time, so only the rule about VMS names
    // keeps them out.
    struct Case {
        std::string listing;
        std::vector<std::string> names;
    } cases[] = {
        {"LONG_NAME_OF_A_FILE.DAT;12\r\n        3/4  15-JAN-2005 14:05:30 [G,O] (RWED,RWED,RE,)\r\n",
         {"LONG_NAME_OF_A_FILE.DAT"}},
        {"LONG_NAME_OF_A_FOLDER.DIR;1\r\n        1/3  15-JAN-2005 14:05 [G,O] (RWE,RWE,RE,E)\r\n",
         {"LONG_NAME_OF_A_FOLDER"}},
        // A name that pushed its first fields out of their columns, the rest on the next line.
        {"LONG_NAME_OF_A_FILE.DAT;12  3/4\r\n    15-JAN-2005 14:05:30 [G,O] (RWED,RWED,RE,)\r\n"
         "SHORT.DAT;1  1/4  15-JAN-2005 14:05:30 [G,O] (RWED,RWED,RE,)\r\n",
         {"LONG_NAME_OF_A_FILE.DAT", "SHORT.DAT"}},
        // Name first: a name line and a line of figures.
        {"README.TXT\r\n1234  15.01.2005  Sat.  14:05\r\n", {}},
        // A DOS line broken after its date.
        {"01-15-05\r\n02:30PM 1234 broken.txt\r\n", {}},
        // A UNIX line broken after its owner.
        {"-rw-r--r--   1 owner\r\ngroup 1234 Jan 15 14:05 broken.txt\r\n", {}},
        // A heading before the rest of a VMS entry.
        {"Directory DISK$USER:[ANONYMOUS]\r\n        3/4  15-JAN-2005 14:05:30 [G,O] (RWED,RWED,RE,)\r\n", {}},
        // A VMS name whose next line is no rest of an entry; the line after stands alone.
        {"ALONE.TXT;1\r\nTotal of 1 file\r\n-rw-r--r-- 1 o g 1 Jan 15 14:05 next\r\n", {"next"}},
        // A VMS name, then a heading, then the rest: the rest does not join the heading.
        {"ALONE.TXT;1\r\nHEADING\r\n        3/4  15-JAN-2005 14:05:30 [G,O] (RWED,RWED,RE,)\r\n", {}},
    };
    // The whole listing is printed on failure, as the cases have no names.
    for (const Case& c : cases)
        EXPECT_EQ(Names(ParseListing(c.listing).entries), c.names) << c.listing;
}

// Where the layout places the name (one blank after a UNIX date, in the IIS name column,
// after the EPLF tab, up to the line end), blanks at its start and end are the name's.
// Layouts that separate the name by any run of blanks keep reading it without them.
TEST(FtpListResult, NamesKeepTheirOwnBlanks)
{
    // Exactly one blank after a UNIX time is the separator: two blanks before lead give " lead".
    // After a DIR marker the name column begins ten blanks on, so an eleventh belongs to the name,
    // yet a narrow line with a single blank is still read. The last two rows are layouts that drop
    // outer blanks.
    struct Case {
        std::string line;
        std::string name;
    } cases[] = {
        {"-rw-r--r--   1 owner group 1 Jan 15 14:05  lead", " lead"},
        {"-rw-r--r--   1 owner group 1 Jan 15 14:05 trail  ", "trail  "},
        {"-rw-r--r--   1 owner group 1 Jan 15  2005  both ", " both "},
        {"-rw-r--r--   1 owner group 1 2005-01-15 14:05 a ", "a "},
        {"-rw-r--r--   1 owner group 1 Jan 15 14:05 plain", "plain"},
        {"01-15-05  02:30PM                 1234  lead.txt", " lead.txt"},
        {"01-15-05  02:30PM                 1234 trail.txt ", "trail.txt "},
        {"01-15-05  02:30PM       <DIR>           lead dir", " lead dir"},
        {"01-15-05  02:30PM       <DIR>          trail dir  ", "trail dir  "},
        {"01-15-05 02:30PM <DIR> narrow", "narrow"},
        {"+s5,\t spaced ", " spaced "},
        {"QSYS            77824 02/23/00 15:09:55 *FILE       QGPL.FILE  ", "QGPL.FILE"},
        {"100644 1 0 1234 1105797900   octal  ", "octal"},
    };
    for (const Case& c : cases) {
        const auto parsed = ParseListing(c.line + "\r\n");
        // Leaves the test at once, because the next line reads the first entry.
        ASSERT_EQ(parsed.entries.size(), 1u) << c.line;
        EXPECT_EQ(parsed.entries[0].m_Name, c.name) << c.line;
    }
    // One blank on each side belongs to the arrow. The second blank before it stays with the name,
    // and the one at the line end stays with the target.
    const auto link = ParseListing("lrwxrwxrwx 1 o g 11 Jan 15 14:05 link  -> target \r\n");
    ASSERT_EQ(link.entries.size(), 1u);
    EXPECT_EQ(link.entries[0].m_Name, "link ");
    EXPECT_EQ(link.entries[0].m_LinkTarget, "target ");
}

// --- Text conversion ------------------------------------------------------------------

TEST(FtpListResult, NamesThatAreNotUtf8FallBackOnceToTheLocalCodePage)
{
    // The byte EF followed by a plain letter is not valid UTF-8, but in Windows-1252 it is a
    // letter whose UTF-8 form is C3 AF. A hex escape runs on through hex digits; it ends here only
    // because v is none.
    const std::string listing = "-rw-r--r-- 1 o g 1 Jan 15 14:05 caf\xC3\xA9\r\n" // UTF-8
                                "-rw-r--r-- 1 o g 1 Jan 15 14:05 na\xEFve\r\n";   // Windows-1252
    for (const int mode : {UTF8MODE_AUTO, UTF8MODE_FORCE}) {
        CServerInfo server = ServerOfType(SERVERTYPE_FTP);
        server.m_nUTF8 = mode;
        // The parser writes through the pointer to this flag, so it is declared before the parser
        // and starts afresh for each mode.
        bool utf8 = true;
        CFtpListResult parser(server, &utf8);
        parser.AddData(CopyBlock(listing), static_cast<int>(listing.size()));
        const auto entries = TakeEntries(parser);
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[0].m_Name, "caf\xC3\xA9");
        EXPECT_EQ(entries[1].m_Name, "na\xC3\xAFve");
        // The invalid name is converted in both modes. Only automatic mode gives up UTF-8 by
        // clearing the flag; forced mode leaves it set.
        EXPECT_EQ(utf8, mode == UTF8MODE_FORCE) << mode;
    }
}

// --- Raw lines to the log -------------------------------------------------------------

constexpr UINT kReplyMessage = WM_APP + 5;

// A window class needs a procedure. The tests take their messages directly from the queue, so this
// one has nothing of its own to do.
LRESULT IgnoringProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProc(hwnd, message, wParam, lParam);
}

// Empties the window's queue and returns the logged texts in posting order, so a second call sees
// only what was posted since. Kind and type of each message are checked on the way.
std::vector<std::string> PostedLines(HWND window)
{
    std::vector<std::string> lines;
    MSG msg;
    // The range 0 to 0 filters nothing out, so a message of any other kind is also fetched and
    // fails the checks below.
    while (PeekMessage(&msg, window, 0, 0, PM_REMOVE)) {
        EXPECT_EQ(msg.message, kReplyMessage);
        EXPECT_EQ(msg.wParam, MakeNotifyParam(NOTIFY_LOG_LINE));
        const auto line = TakeNotificationRecord<NOTIFY_LOG_LINE>(msg.wParam, msg.lParam);
        if (line == nullptr)
            continue; // reported by the check of wParam above
        EXPECT_EQ(line->m_nType, LOGTYPE_LISTING);
        lines.push_back(line->m_Text);
    }
    return lines;
}

TEST(FtpListResult, SendsEveryRawLineToTheLogWithoutDisturbingParsing)
{
    ASSERT_TRUE(RegisterClass("Listing Owner", IgnoringProcedure));
    const HWND window = CreateWindow("Listing Owner", "owner");
    ASSERT_NE(window, kNoWindow);

    // A parser without data still logs one line, so that an empty folder leaves a trace in the
    // log.
    CFtpListResult empty(ServerOfType(SERVERTYPE_FTP), nullptr);
    empty.SendLinesToLog(window, kReplyMessage);
    EXPECT_EQ(PostedLines(window), (std::vector<std::string>{"<Empty directory listing>"}));

    CFtpListResult parser(ServerOfType(SERVERTYPE_FTP), nullptr);
    // The first line with its end takes 10 bytes, so byte 40 falls inside the second line and the
    // log has to join the two halves.
    const std::string half = kMixedListing.substr(0, 40);
    parser.AddData(CopyBlock(half), static_cast<int>(half.size()));
    // The added text is no entry, has no line end and is not valid UTF-8. It must still be logged,
    // converted to C3 A9.
    const std::string rest = kMixedListing.substr(40) + "caf\xE9";
    parser.AddData(CopyBlock(rest), static_cast<int>(rest.size()));
    parser.SendLinesToLog(window, kReplyMessage);
    // Raw lines are logged whether or not they are entries, so total 12 appears. Blank lines are
    // left out, and the link line has lost the blanks at its end.
    EXPECT_EQ(PostedLines(window),
              (std::vector<std::string>{
                  "total 12", "-rw-r--r--   1 owner    group        1234 Jan 15 14:05 file name.txt",
                  "drwxr-xr-x   2 owner    group        4096 Feb  1  2005 folder",
                  "01-15-05  02:30PM       <DIR>          Dos Folder", "+i8388621.48594,m825718503,r,s280,\tdjb.html",
                  "lrwxrwxrwx   1 root     root           11 Mar  3 10:00 link -> target", "caf\xC3\xA9"}));
    // Logging has used up nothing: the five entries are still there, and the added text gave none.
    EXPECT_EQ(TakeEntries(parser).size(), 5u);
    DestroyWindow(window);
}

TEST(FtpListResult, WarnsOnceWhenTheServerBreaksUtf8)
{
    ASSERT_TRUE(RegisterClass("Listing Owner", IgnoringProcedure));
    const HWND window = CreateWindow("Listing Owner", "owner");
    ASSERT_NE(window, kNoWindow);
    bool utf8 = true;
    CFtpListResult parser(ServerOfType(SERVERTYPE_FTP), &utf8);
    // Target and debug level are set before the data, because the warning is posted while AddData
    // runs.
    ASSERT_TRUE(parser.SetTarget(window, kReplyMessage));
    ASSERT_TRUE(parser.SetDebugLevel(4));
    // Both lines break UTF-8, so a warning for each bad name would show up as two messages.
    const std::string listing = "-rw-r--r-- 1 o g 1 Jan 15 14:05 na\xEFve\r\n"
                                "-rw-r--r-- 1 o g 1 Jan 15 14:05 caf\xE9\r\n";
    parser.AddData(CopyBlock(listing), static_cast<int>(listing.size()));
    // The flag is already false before GetListing was called: complete lines are converted as soon
    // as they arrive.
    EXPECT_FALSE(utf8);

    std::vector<std::string> warnings;
    MSG msg;
    while (PeekMessage(&msg, window, 0, 0, PM_REMOVE)) {
        const auto line = TakeNotificationRecord<NOTIFY_LOG_LINE>(msg.wParam, msg.lParam);
        // A missing record ends the test here, before its fields are read.
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(line->m_nType, LOGTYPE_DEBUG_WARNING);
        warnings.push_back(line->m_Text);
    }
    ASSERT_EQ(warnings.size(), 1u);
    // Only part of the text is searched for, so anything the log puts around the message does not
    // matter.
    EXPECT_NE(warnings[0].find("Server does not send proper UTF-8, falling back to local charset"), std::string::npos);
    DestroyWindow(window);
}

} // namespace
