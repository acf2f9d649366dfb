/*
 * Turns each three bytes into four alphabet characters, pads a short tail with '=' and ends with a
 * NUL; the string overload sizes its buffer with EncodedSize and calls the buffer one.
 */
#include "core/Base64Encoder.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

} // namespace

std::size_t CBase64Encoder::EncodedSize(int length)
{
    const std::size_t bytes = length > 0 ? static_cast<std::size_t>(length) : 0;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 + 1 = 9.
    return (bytes + 2) / 3 * 4 + 1;
}

bool CBase64Encoder::Encode(const unsigned char* input, int length, char* output)
{
    int i = 0;
    for (; i + 3 <= length; i += 3) {
        const unsigned group = (input[i] << 16) | (input[i + 1] << 8) | input[i + 2];
        *output++ = kAlphabet[(group >> 18) & 0x3F];
        *output++ = kAlphabet[(group >> 12) & 0x3F];
        *output++ = kAlphabet[(group >> 6) & 0x3F];
        *output++ = kAlphabet[group & 0x3F];
    }
    // A negative length skips the loop and both branches, leaving just the NUL.
    const int rest = length - i;
    if (rest == 1) {
        // Byte 0x4D gives indexes 19 and 16, so "TQ=="; the low four bits of the second are zero.
        const unsigned group = input[i] << 16;
        *output++ = kAlphabet[(group >> 18) & 0x3F];
        *output++ = kAlphabet[(group >> 12) & 0x3F];
        *output++ = '=';
        *output++ = '=';
    } else if (rest == 2) {
        const unsigned group = (input[i] << 16) | (input[i + 1] << 8);
        *output++ = kAlphabet[(group >> 18) & 0x3F];
        *output++ = kAlphabet[(group >> 12) & 0x3F];
        *output++ = kAlphabet[(group >> 6) & 0x3F];
        *output++ = '=';
    }
    *output = '\0';
    return true;
}

std::string CBase64Encoder::Encode(std::string_view input)
{
    const int length = static_cast<int>(input.size());
    std::string text(EncodedSize(length), '\0');
    Encode(reinterpret_cast<const unsigned char*>(input.data()), length, text.data());
    // Drops the NUL that Encode wrote as a counted character; std::string keeps its own.
    text.pop_back();
    return text;
}
