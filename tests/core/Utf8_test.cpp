#include <gtest/gtest.h>

#include <string>

#include "core/Utf8.h"

// What a strict decoder accepts: overlongs, surrogates, values past U+10FFFF and the old
// five- and six-byte forms are all refused, so a text that passes always converts.
TEST(Utf8, AcceptsExactlyWellFormedSequences)
{
    const struct {
        std::string bytes;
        bool valid;
    } cases[] = {
        {"", true},
        {"plain ASCII /path.txt", true},
        {"\x7f", true},
        {"\xc2\x80", true},         // U+0080
        {"\xdf\xbf", true},         // U+07FF
        {"\xe0\xa0\x80", true},     // U+0800
        {"\xe2\x82\xac", true},     // euro sign
        {"\xed\x9f\xbf", true},     // U+D7FF, last before the surrogates
        {"\xee\x80\x80", true},     // U+E000, first after them
        {"\xef\xbf\xbf", true},     // U+FFFF
        {"\xf0\x90\x80\x80", true}, // U+10000
        {"\xf4\x8f\xbf\xbf", true}, // U+10FFFF
        {"Gr\xc3\xbc\xc3\x9f"
         "e \xe6\x97\xa5\xe6\x9c\xac",
         true},
        {std::string("a\0b", 3), true}, // NUL is a character

        {"\x80", false}, // lone continuation byte
        {"\xbf", false},
        {"\xfe", false},
        {"\xff", false},
        {"\xc0\x80", false}, // overlong NUL
        {"\xc1\xbf", false},
        {"\xe0\x80\x80", false}, // overlong three-byte
        {"\xe0\x9f\xbf", false},
        {"\xf0\x80\x80\x80", false}, // overlong four-byte
        {"\xf0\x8f\xbf\xbf", false},
        {"\xed\xa0\x80", false},     // U+D800, a surrogate
        {"\xed\xbf\xbf", false},     // U+DFFF
        {"\xf4\x90\x80\x80", false}, // U+110000
        {"\xf5\x80\x80\x80", false},
        {"\xf8\x88\x80\x80\x80", false},     // five-byte form
        {"\xfc\x84\x80\x80\x80\x80", false}, // six-byte form
        {"\xe2", false},                     // text ends after the lead byte
        {"\xe2\x82", false},
        {"\xf0\x90\x80", false},
        {"\xc3"
         "a",
         false}, // lead byte followed by ASCII
        {"\xe2\x82\xc0", false},
        {"ok\xc3\xbc\x80", false}, // stray continuation after a character
    };
    for (const auto& c : cases) {
        std::string hex;
        for (unsigned char b : c.bytes)
            hex += ' ' + std::to_string(b);
        EXPECT_EQ(IsValidUtf8(c.bytes), c.valid) << "bytes" << hex;
        EXPECT_EQ(IsValidUtf8(c.bytes.data(), static_cast<int>(c.bytes.size())), c.valid) << "bytes" << hex;
    }
}

TEST(Utf8, LengthLimitsTheScan)
{
    const char text[] = "\xe2\x82\xac";
    EXPECT_TRUE(IsValidUtf8(text, 3));
    EXPECT_FALSE(IsValidUtf8(text, 2)); // cut inside the sequence
    EXPECT_TRUE(IsValidUtf8(text, 0));
    EXPECT_TRUE(IsValidUtf8(text, -1));
}
