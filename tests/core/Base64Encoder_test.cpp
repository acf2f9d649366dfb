/*
 * Checks the Base64 encoder in both of its forms: one returns a string, the other fills a buffer
 * whose size comes from EncodedSize. Short inputs are compared letter by letter, long ones by
 * length, padding and the absence of line breaks.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/Base64Encoder.h"

TEST(Base64Encoder, Rfc4648TestVectors)
{
    const struct {
        const char* input;
        const char* text;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"user:pass word", "dXNlcjpwYXNzIHdvcmQ="},
        {"\xfb\xff", "+/8="},
        {"\xff\xff\xff", "////"},
    };
    CBase64Encoder encoder;
    for (const auto& c : cases)
        EXPECT_EQ(encoder.Encode(std::string(c.input)), c.text) << c.input;
    // The explicit length keeps the zero bytes, at the first of which a plain C string would end.
    // Four bytes are one full group and one spare byte, hence two pads.
    EXPECT_EQ(encoder.Encode(std::string("\0\0\0\0", 4)), "AAAAAA==");
}

// The buffer is exactly the documented size, so a write past it shows under the address
// sanitizer; the text stays on one line however long it is.
TEST(Base64Encoder, LongInputsFillTheDocumentedBufferOnOneLine)
{
    // Each started group of three bytes gives four letters: 55 bytes are 18 groups and one byte,
    // so 19 * 4 = 76 letters, two of them pads.
    const struct {
        int length;
        std::size_t textLength;
        std::size_t pads;
    } cases[] = {{54, 72, 0}, {55, 76, 2}, {56, 76, 1}, {1000, 1336, 2}};
    for (const auto& c : cases) {
        const std::string input(c.length, 'A');
        const std::size_t size = CBase64Encoder::EncodedSize(c.length);
        // The extra one is the closing zero, needed to read the buffer as a C string below.
        ASSERT_EQ(size, c.textLength + 1);
        auto buffer = std::make_unique<char[]>(size);
        CBase64Encoder encoder;
        EXPECT_TRUE(encoder.Encode(reinterpret_cast<const unsigned char*>(input.data()), c.length, buffer.get()));
        const std::string text(buffer.get());
        EXPECT_EQ(text.size(), c.textLength) << c.length;
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
        const std::size_t firstPad = text.find('=');
        EXPECT_EQ(firstPad == std::string::npos ? 0 : text.size() - firstPad, c.pads) << text;
    }
}
