/*
 * Checks the listing lines by a round trip: attributes are turned into a line by BuildListingLine,
 * Parse reads that line with CFtpListResult, and the entry that comes out is compared with the
 * attributes that went in. Parse builds a new parser for each line, so no line influences the
 * next. The last test leaves the parser out and asks WhyNameIsUnlisted directly, where an empty
 * answer means the name may be listed.
 */
#include "helpers/sftp/ListingLine.h"

#include <gtest/gtest.h>

#include "core/ServerInfo.h"
#include "engine/listing/ListingParser.h"

#include <cstring>
#include <memory>

namespace {

// The helper's lines go through the engine's own listing parser.
CDirectoryEntry Parse(const std::string& line)
{
    CServerInfo server;
    server.m_nServerType = SERVERTYPE_FTP | SERVERTYPE_SFTP;
    CFtpListResult parser(server, nullptr);
    const std::string text = line + "\r\n";
    // The parser takes ownership of the buffer. The text goes in without a closing zero, so its
    // length has to be passed along.
    auto buffer = std::make_unique<char[]>(text.size());
    std::memcpy(buffer.get(), text.data(), text.size());
    parser.AddData(std::move(buffer), static_cast<int>(text.size()));
    int count = 0;
    std::unique_ptr<CDirectoryEntry[]> entries = parser.GetListing(count, platform::CTime::GetCurrentTime());
    EXPECT_EQ(1, count) << line;
    // With no entry there may be no first element to read. A default entry lets the caller's
    // comparisons fail in the ordinary way, next to the failed count.
    return count == 1 ? entries[0] : CDirectoryEntry();
}

TEST(ListingLineTest, ParsesBackToTheAttributes)
{
    struct Case {
        ListingAttributes entry;
        bool dir;
        bool link;
        std::int64_t size;
    };
    // 15 January 2024, 14:05 in local time. tm_year counts from 1900, and -1 for tm_isdst leaves
    // it to mktime to work out whether summer time applied. The hour is later compared as 14, so
    // the line has to show local time as well.
    std::tm when{};
    when.tm_year = 2024 - 1900;
    when.tm_mon = 0;
    when.tm_mday = 15;
    when.tm_hour = 14;
    when.tm_min = 5;
    when.tm_isdst = -1;
    const std::int64_t modified = mktime(&when);
    // A link is expected to count as a folder and as a link. The owner with a blank and the empty
    // group must not shift the columns after them. A size of ~0ull does not fit a signed 64-bit
    // number and has to read back as INT64_MAX, not as -1.
    const Case cases[] = {
        {{"plain file.txt", '-', 0644, true, "owner", "group", 1234, modified, ""}, false, false, 1234},
        {{"folder", 'd', 0755, true, "own er", "", 4096, modified, ""}, true, false, 4096},
        {{"link", 'l', 0777, true, "o", "g", 11, modified, "target dir"}, true, true, 11},
        {{"\xc3\xa4rger", '-', 04755, true, "1000", "1000", 9'000'000'000'000ull, modified, ""},
         false,
         false,
         9'000'000'000'000},
        {{"huge", '-', 0600, true, "o", "g", ~0ull, modified, ""}, false, false, INT64_MAX},
        // Owner and group as long as a server may send them.
        {{"long owner", '-', 0644, true, std::string(300, 'o'), std::string(300, 'g'), 5, modified, ""},
         false,
         false,
         5},
    };
    for (const Case& test : cases) {
        const std::string line = BuildListingLine(test.entry);
        const CDirectoryEntry parsed = Parse(line);
        EXPECT_EQ(test.entry.name, parsed.m_Name) << line;
        EXPECT_EQ(test.dir, parsed.m_bDir) << line;
        EXPECT_EQ(test.link, parsed.m_bLink) << line;
        EXPECT_EQ(test.size, parsed.m_nSize) << line;
        EXPECT_EQ(2024, parsed.m_Date.m_nYear) << line;
        EXPECT_EQ(15, parsed.m_Date.m_nDay) << line;
        EXPECT_EQ(14, parsed.m_Date.m_nHour) << line;
        EXPECT_FALSE(parsed.m_bUnsure) << line;
        if (test.link) {
            EXPECT_EQ(test.entry.linkTarget, parsed.m_LinkTarget) << line;
        }
    }
}

// Times that cannot be shown are expected to appear as the start of 1970, so the entry survives
// with a replacement date. The three values lie far before the year 1000, one year before 1970,
// and far beyond the year 9999.
TEST(ListingLineTest, AFileWithATimeTheListingCannotShowIsStillListed)
{
    // The expected year is taken from localtime_r and not written as 1970, because west of
    // Greenwich time zero still falls on 31 December 1969.
    const std::time_t zero = 0;
    std::tm start{};
    localtime_r(&zero, &start);
    for (const std::int64_t modified :
         {std::int64_t{-51'000'000'000}, std::int64_t{-86'400 * 365}, std::int64_t{400'000'000'000}}) {
        const ListingAttributes entry{"old file", '-', 0644, true, "o", "g", 7, modified, ""};
        const std::string line = BuildListingLine(entry);
        const CDirectoryEntry parsed = Parse(line);
        EXPECT_EQ("old file", parsed.m_Name) << line;
        EXPECT_EQ(start.tm_year + 1900, parsed.m_Date.m_nYear) << line;
    }
}

// Blanks and tabs around or inside a name are part of it: a name read back without them
// would name another file (or none) on the server.
TEST(ListingLineTest, NamesWithBlanksAndTabsReadBackWhole)
{
    const std::string names[] = {" lead",      "trail ", "\t",          " ",     "   ",   "in\tside", "\ttab first",
                                 "tab last\t", " both ", "two  inside", "star*", "pipe|", "x -> y"};
    // The type matters for "x -> y": in a file, folder or device the arrow belongs to the name,
    // whereas in a link it separates the name from the target.
    for (const char type : {'-', 'd', 'b'}) {
        for (const std::string& name : names) {
            const ListingAttributes entry{name, type, 0644, true, "o", "g", 7, 0, ""};
            const std::string line = BuildListingLine(entry);
            EXPECT_EQ(name, Parse(line).m_Name) << EscapeForLog(line);
        }
    }
    const ListingAttributes link{" spaced link ", 'l', 0777, true, "o", "g", 7, 0, " spaced target "};
    const CDirectoryEntry parsed = Parse(BuildListingLine(link));
    EXPECT_EQ(" spaced link ", parsed.m_Name);
    EXPECT_EQ(" spaced target ", parsed.m_LinkTarget);
}

// Owners and groups come from the server and may look like a size, a date or a time: the
// line still reads with its own size, date and name.
TEST(ListingLineTest, OwnersAndGroupsThatLookLikeSizesAndDatesAreNeither)
{
    // Taking the wrong column would show at once: for the owner "1666" with the group
    // "2024-01-15", a confused parser would give size 1666 or year 2024 in place of 1073 and 1970.
    const std::pair<std::string, std::string> people[] = {
        {"1666", "2024-01-15"}, {"1000", "Jan"},  {"12", "15"},      {"1", "14:05"},
        {"7", "6.3.2020"},      {"42", "Jan 15"}, {"2020", "12,34"}, {"0", "1970-01-01 00:00"},
    };
    for (const char type : {'-', 'b'}) {
        for (const auto& [owner, group] : people) {
            const ListingAttributes entry{"the name", type, 0644, true, owner, group, 1073, 0, ""};
            const std::string line = BuildListingLine(entry);
            const CDirectoryEntry parsed = Parse(line);
            EXPECT_EQ("the name", parsed.m_Name) << line;
            EXPECT_EQ(1073, parsed.m_nSize) << line;
            EXPECT_EQ(1970, parsed.m_Date.m_nYear) << line;
        }
    }
}

TEST(ListingLineTest, NamesThatCouldForgeOrBreakEntriesAreLeftOut)
{
    // A line break would start a second entry, and a slash would point into another folder. 255
    // bytes is the longest name listed; 256 is refused. The name with a zero byte needs its length
    // given, as the string would otherwise end at "nul".
    const struct {
        std::string name;
        bool listed;
    } cases[] = {
        {"ordinary", true},
        {"with space", true},
        {"line\nbreak", false},
        {"carriage\rreturn", false},
        {std::string("nul\0inside", 10), false},
        {"slash/inside", false},
        {std::string(255, 'n'), true},
        {std::string(256, 'n'), false},
    };
    for (const auto& test : cases)
        EXPECT_EQ(test.listed, WhyNameIsUnlisted(test.name).empty()) << EscapeForLog(test.name);
    // A link whose name the line's arrow would cut: shown as "a", it would stand for a file "a".
    const struct {
        std::string name;
        // The separator is an arrow with a blank on both sides. "ends in ->" is refused because
        // the line would read "ends in -> -> target" and be cut after "ends in". "ends in -" gives
        // "ends in - -> target", where the first full arrow is the right one, and "a->b" has no
        // blanks around its arrow.
        bool listed;
    } links[] = {{"a -> b", false}, {"ends in -", true}, {"ends in ->", false}, {"x ->", false}, {"a->b", true}};
    for (const auto& test : links) {
        // The second argument says whether the entry is a link. The same names are fine for other
        // entries, where nothing is cut at an arrow.
        EXPECT_EQ(test.listed, WhyNameIsUnlisted(test.name, true).empty()) << test.name;
        EXPECT_TRUE(WhyNameIsUnlisted(test.name, false).empty()) << test.name;
    }
    // Control characters become \x and two upper-case hex digits: the line feed (10) gives \x0A
    // and escape (27) gives \x1B, so a name cannot break a line of the log.
    EXPECT_EQ("a\\x0Ab\\x1B", EscapeForLog("a\nb\x1b"));
}

} // namespace
