#include "core/Utf8.h"

namespace {

// The byte ranges a well-formed sequence may take after its lead byte (RFC 3629,
// table 3-7 of the Unicode standard). Only the first continuation byte has a narrowed
// range; that is where overlongs, surrogates and values past U+10FFFF are refused.
struct LeadRule {
    int continuationBytes; // -1: the byte cannot start a sequence
    unsigned char firstLow;
    unsigned char firstHigh;
};

LeadRule RuleFor(unsigned char lead)
{
    if (lead < 0x80)
        return {0, 0, 0};
    if (lead >= 0xC2 && lead <= 0xDF)
        return {1, 0x80, 0xBF};
    if (lead == 0xE0)
        return {2, 0xA0, 0xBF};
    if (lead == 0xED)
        return {2, 0x80, 0x9F};
    if (lead >= 0xE1 && lead <= 0xEF)
        return {2, 0x80, 0xBF};
    if (lead == 0xF0)
        return {3, 0x90, 0xBF};
    if (lead >= 0xF1 && lead <= 0xF3)
        return {3, 0x80, 0xBF};
    if (lead == 0xF4)
        return {3, 0x80, 0x8F};
    return {-1, 0, 0}; // continuation bytes, C0, C1, F5..FF
}

} // namespace

bool IsValidUtf8(std::string_view bytes)
{
    std::size_t i = 0;
    while (i < bytes.size()) {
        const LeadRule rule = RuleFor(static_cast<unsigned char>(bytes[i++]));
        if (rule.continuationBytes < 0)
            return false;
        for (int n = 0; n < rule.continuationBytes; ++n, ++i) {
            if (i >= bytes.size())
                return false;
            const unsigned char c = static_cast<unsigned char>(bytes[i]);
            const unsigned char low = n == 0 ? rule.firstLow : 0x80;
            const unsigned char high = n == 0 ? rule.firstHigh : 0xBF;
            if (c < low || c > high)
                return false;
        }
    }
    return true;
}

bool IsValidUtf8(const char* bytes, int length)
{
    if (bytes == nullptr || length <= 0)
        return true;
    return IsValidUtf8(std::string_view(bytes, static_cast<std::size_t>(length)));
}
