/*
 * Text helpers built on one byte-wise lower-casing rule for comparing and one first-match
 * replacement for filling numbers and names into message texts.
 */
#include "dialogs/private/SiteText.h"

#include <algorithm>
#include <cctype>

namespace sitetext {
namespace {

// The cast is needed because std::tolower is undefined for a negative char, which a byte above 127
// can be.
int LowerByte(char c) { return std::tolower(static_cast<unsigned char>(c)); }

// A format without the marker comes back unchanged, and a second marker stays in the text.
std::string ReplaceFirst(std::string format, std::string_view marker, std::string_view with)
{
    const std::size_t at = format.find(marker);
    if (at != std::string::npos)
        format.replace(at, marker.size(), with);
    return format;
}

} // namespace

bool EqualNoCase(std::string_view a, std::string_view b) { return a.size() == b.size() && CompareNoCase(a, b) == 0; }

int CompareNoCase(std::string_view a, std::string_view b)
{
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        const int difference = LowerByte(a[i]) - LowerByte(b[i]);
        if (difference != 0)
            return difference;
    }
    // When one text is the beginning of the other, the shorter sorts first: "Main" comes before
    // "Main 2".
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

std::string Lower(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return static_cast<char>(LowerByte(c)); });
    return lower;
}

std::string WithText(std::string format, std::string_view text) { return ReplaceFirst(std::move(format), "%s", text); }

std::string WithNumber(std::string format, int number)
{
    return ReplaceFirst(std::move(format), "%d", std::to_string(number));
}

std::string Trim(std::string_view text, std::string_view set)
{
    const std::size_t first = text.find_first_not_of(set);
    // An empty text, or one made up only of characters in the set, gives an empty result.
    if (first == std::string_view::npos)
        return {};
    const std::size_t last = text.find_last_not_of(set);
    return std::string(text.substr(first, last - first + 1));
}

} // namespace sitetext
