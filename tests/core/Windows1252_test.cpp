#include <gtest/gtest.h>

#include "core/Windows1252.h"
#include "core/Utf8.h"

#include <string>

TEST(Windows1252, EveryByteBecomesTextAndWritesBackUnchanged)
{
    std::string all;
    for (int byte = 1; byte < 256; ++byte)
        all += static_cast<char>(byte);
    const std::string text = Windows1252ToUtf8(all);
    EXPECT_TRUE(IsValidUtf8(text));
    EXPECT_EQ(Utf8ToWindows1252(text), all);
}

TEST(Windows1252, KnownCharactersBothWays)
{
    struct Case {
        const char* local;
        const char* utf8;
    } cases[] = {
        {"abc", "abc"},
        {"M\xFCller", "M\xC3\xBCller"},
        {"\x80 \x9F \xA0", "\xE2\x82\xAC \xC5\xB8 \xC2\xA0"},
        {"\x81", "\xC2\x81"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Windows1252ToUtf8(c.local), c.utf8) << c.local;
        EXPECT_EQ(Utf8ToWindows1252(c.utf8), c.local) << c.local;
    }
    // Outside the code page: '?'; a stray byte stays as it is.
    EXPECT_EQ(Utf8ToWindows1252("\xE4\xB8\xAD \xF0\x9F\x93\x81"), "? ?");
    EXPECT_EQ(Utf8ToWindows1252("a\xFF" "b\xC3"), "a\xFF" "b\xC3");
}
