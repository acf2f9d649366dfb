/*
 * Parses EPLF lines, whose comma-separated facts end at a tab before the name, and checks the
 * entries they give. The fixture switches the whole process to UTC around each test, since the
 * expected hours depend on the zone.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "ListingFixture.h"

namespace {

// EPLF times are seconds since 1970 shown in local time: run these in UTC.
class ListingEplf : public testing::Test {
protected:
    void SetUp() override
    {
        // The text is copied before setenv, which may invalidate the pointer getenv returned.
        const char* zone = std::getenv("TZ");
        hadZone = zone != nullptr;
        if (hadZone)
            savedZone = zone;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void TearDown() override
    {
        // A variable that was unset is removed again, because an empty TZ is not the same as none.
        if (hadZone)
            setenv("TZ", savedZone.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    bool hadZone = false;
    std::string savedZone;
};

TEST_F(ListingEplf, ReadsTheFacts)
{
    // Without a size fact, or with one too large to hold, the size is -1 and the entry stays.
    const ExpectedEntry cases[] = {
        // 825718503 is 1996-03-01 22:15:03 UTC, 824255907 is 1996-02-13 23:58:27 UTC.
        {"+i8388621.48594,m825718503,r,s280,\tdjb.html", "djb.html", 280, false, false, 1996, 3, 1, 22, 15, "", "", "",
         false},
        {"+i8388621.50690,m824255907,/,\t514", "514", -1, true, false, 1996, 2, 13, 23, 58, "", "", "", false},
        {"+m825718503,up755,\tno size fact", "no size fact", -1, false, false, 1996, 3, 1, 22, 15, "", "755", "",
         false},
        {"+s99999999999999999999,m825718503\thuge", "huge", -1, false, false, 1996, 3, 1, 22, 15, "", "", "", false},
    };
    for (const ExpectedEntry& row : cases)
        ExpectLineGives(row);
}

TEST_F(ListingEplf, WithoutTimeFactHasNoDateAndBrokenLinesAreRefused)
{
    const auto parsed = ParseListing("+s10\tplain\r\n");
    ASSERT_EQ(parsed.entries.size(), 1u);
    EXPECT_FALSE(parsed.entries[0].m_Date.m_bHasDate);
    EXPECT_EQ(parsed.entries[0].m_nSize, 10);
    // In turn: no tab, no name after the tab, no leading plus sign.
    for (const char* line : {"+s10 no tab", "+s10\t", "s10\tname"})
        EXPECT_TRUE(ParseListing(std::string(line) + "\r\n").entries.empty()) << line;
}

} // namespace
