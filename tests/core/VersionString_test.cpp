/*
 * Checks how FormatVersionString turns a product name and four version numbers into a text, and
 * that GetVersionString begins with the product name.
 */
#include <gtest/gtest.h>

#include "core/VersionString.h"

TEST(VersionString, TextsOfFileVersions)
{
    // The hundreds of the fourth number choose a letter, 300 giving "c", and the remainder is a
    // beta number. A zero third number is dropped, except when major is 0.
    const struct {
        int major, minor, third, fourth;
        const char* text;
    } cases[] = {
        {3, 1, 7, 0, "P version 3.1.7"},
        {3, 1, 7, 200, "P version 3.1.7b"},
        {3, 1, 7, 100, "P version 3.1.7a"},
        {3, 1, 7, 5, "P version 3.1.7 beta 5"},
        {3, 1, 7, 205, "P version 3.1.7 beta 5"}, // the beta number wins over the letter
        {3, 1, 0, 0, "P version 3.1"},
        {3, 1, 0, 300, "P version 3.1c"},
        {3, 1, 0, 12, "P version 3.1 beta 12"},
        {0, 9, 3, 1, "P Beta 9.3 beta 1"},
        {0, 9, 3, 0, "P Beta 9.3"},
        {0, 9, 0, 0, "P Beta 9.0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatVersionString("P", c.major, c.minor, c.third, c.fourth), c.text);
}

TEST(VersionString, ProgramVersionStartsWithTheProductName)
{
    EXPECT_TRUE(GetVersionString().starts_with("Morovanta ")) << GetVersionString();
}
