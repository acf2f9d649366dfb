/*
 * Reads decimal integers from text without overflowing. ParseStoredInt64 does the work and reports
 * overflow as an empty optional; the two wrappers turn that into 0, and StoredInt also checks the
 * range of int before it narrows.
 */
#include "core/StoredNumber.h"

#include <limits>

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

} // namespace

std::optional<std::int64_t> ParseStoredInt64(std::string_view text)
{
    std::size_t at = 0;
    while (at < text.size() && IsSpace(text[at]))
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }
    // Accumulated towards the sign so that the most negative value fits.
    std::int64_t value = 0;
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        const int digit = text[at] - '0';
        if (negative) {
            // Checked before multiplying. With digit 8 the limit is -922337203685477580, which
            // just reaches the minimum; with digit 9 the division truncates to
            // -922337203685477579, so the same value is refused.
            if (value < (kMin + digit) / 10)
                return std::nullopt;
            value = value * 10 - digit;
        } else {
            if (value > (kMax - digit) / 10)
                return std::nullopt;
            value = value * 10 + digit;
        }
    }
    return value;
}

std::int64_t StoredInt64(std::string_view text) { return ParseStoredInt64(text).value_or(0); }

int StoredInt(std::string_view text)
{
    const std::int64_t value = StoredInt64(text);
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        return 0;
    return static_cast<int>(value);
}
