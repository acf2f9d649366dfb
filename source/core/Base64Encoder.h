#pragma once

#include <string>
#include <string_view>

// Base64 text of RFC 4648 (standard alphabet, '=' padding) on one line, as HTTP proxy
// authentication puts it into a header line. Created on the stack for one encoding.
class CBase64Encoder {
public:
    virtual ~CBase64Encoder() = default;

    // Writes the text of `length` bytes at `input` to `output`, NUL-terminated. The
    // caller's buffer holds at least EncodedSize(length) bytes. A negative length counts
    // as 0. Always true.
    virtual bool Encode(const unsigned char* input, int length, char* output);

    // The same, returned as a string.
    std::string Encode(std::string_view input);

    // Bytes Encode writes for `length` input bytes, the NUL included: 4 * ceil(length / 3) + 1.
    static std::size_t EncodedSize(int length);
};
