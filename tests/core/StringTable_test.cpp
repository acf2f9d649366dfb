/*
 * Checks the numbered text table behind resources::HasString, LoadString and StringIds: known
 * numbers give their exact texts, unknown ones an empty string, and the number list is strictly
 * ascending.
 */
#include <gtest/gtest.h>

#include "StringTable.h"

#include <algorithm>
#include <functional>

TEST(StringTable, KnownNumbersGiveTheirTexts)
{
    struct Case {
        unsigned int id;
        const char* text;
    };
    const Case cases[] = {
        {2000, "Connected"},
        {2006, "Disconnected from server"},
        {2142, "Error, can't parse 'Morovanta.xml', the file may be corrupt.\n"
               "For this session, the registry will be used to store the settings."},
        {2143, "Can't initialize CSFtpIpC. Please make sure that enough system resources are available!"},
        {2412, "\"%s\" has been modified.\nDo you want to upload it back to the server?"},
        {2800, "Connection"},
        {3068, "%s elapsed"},
        {3069, "%s left"},
        {3102, "Selected %d folders and 1 file with at least %I64d bytes"},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(resources::HasString(c.id)) << c.id;
        EXPECT_EQ(resources::LoadString(c.id), c.text) << c.id;
    }
}

TEST(StringTable, UnknownNumberGivesNothing)
{
    // 2007 comes right after the known 2006, so the lookup must report a miss inside the range
    // too, not settle on a neighbour.
    for (unsigned int id : {0u, 1u, 1999u, 2007u, 3199u, 99999u}) {
        EXPECT_FALSE(resources::HasString(id)) << id;
        EXPECT_EQ(resources::LoadString(id), "") << id;
    }
}

TEST(StringTable, NumbersAreSortedAndUniqueSoEveryEntryIsFound)
{
    const std::vector<unsigned int> ids = resources::StringIds();
    ASSERT_FALSE(ids.empty());
    // With greater_equal, adjacent_find stops at the first pair where the left number is not
    // smaller; 5, 5 and 6, 5 would both be found, so reaching the end means sorted without
    // duplicates.
    EXPECT_TRUE(std::adjacent_find(ids.begin(), ids.end(), std::greater_equal<>()) == ids.end());
    for (unsigned int id : ids)
        EXPECT_FALSE(resources::LoadString(id).empty()) << id;
}
