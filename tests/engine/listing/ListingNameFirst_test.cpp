#include <gtest/gtest.h>

#include "ListingFixture.h"

namespace {

TEST(ListingNameFirst, ReadsBothNameFirstLayouts)
{
    const ExpectedEntry cases[] = {
        // name, two words, date, time, size and two numbers, a word
        {"README  USER  GROUP  2005-01-15  14:05  1234  1  0  FILE", "README", 1234, false, false, 2005, 1, 15, 14, 5,
         "", "", "", true},
        // name, size, date, a word ending in '.', time
        {"README.TXT  1234  15.01.2005  Sat.  14:05", "README.TXT", 1234, false, false, 2005, 1, 15, 14, 5, "", "", "",
         true},
    };
    for (const ExpectedEntry& row : cases)
        ExpectLineGives(row);
    for (const char* line : {"README USER GROUP 2005-01-15 14:05 1234 1 0", "README.TXT 1234 15.01.2005 Sat 14:05"})
        EXPECT_TRUE(ParseListing(std::string(line) + "\r\n").entries.empty()) << line;
}

} // namespace
