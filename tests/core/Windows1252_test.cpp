/*
 * Checks the conversion from Windows-1252 to UTF-8 over ASCII, accented letters, the 0x80 to 0x9F
 * block and NUL.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/Utf8.h"
#include "core/Windows1252.h"

namespace {

TEST(Windows1252, ConvertsEveryByteToUtf8)
{
    EXPECT_EQ(Windows1252ToUtf8("plain ASCII"), "plain ASCII");
    EXPECT_EQ(Windows1252ToUtf8("caf\xE9 na\xEFve \xFF"), "caf\xC3\xA9 na\xC3\xAFve \xC3\xBF");
    EXPECT_EQ(Windows1252ToUtf8("\x80\x8A\x99\x9F"), "\xE2\x82\xAC\xC5\xA0\xE2\x84\xA2\xC5\xB8"); // € Š ™ Ÿ
    // These five bytes have no character in Windows-1252; each becomes the code point of its own
    // value, so 0x81 gives U+0081.
    EXPECT_EQ(Windows1252ToUtf8("\x81\x8D\x8F\x90\x9D"), "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D");
    EXPECT_EQ(Windows1252ToUtf8(std::string("a\0b", 3)), std::string("a\0b", 3));

    std::string all;
    for (int byte = 0; byte < 256; ++byte)
        all += static_cast<char>(byte);
    EXPECT_TRUE(IsValidUtf8(Windows1252ToUtf8(all)));
}

} // namespace
