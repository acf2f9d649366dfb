#include "engine/listing/ListingDos.h"

#include <algorithm>
#include <limits>

#include "engine/listing/ListingParser.h"
#include "engine/listing/ListingReaders.h"

namespace listing {

namespace {

// Digits with thousands separators (1,234,567) and nothing else; -1 when it is no such
// number or too large for 64 bits, -2 when the text is no size at all.
std::int64_t ParseGroupedNumber(std::string_view text)
{
    if (text.empty() || !IsDigit(text.front()) || !IsDigit(text.back()))
        return -2;
    std::int64_t value = 0;
    bool overflow = false;
    for (const char c : text) {
        if (c == ',')
            continue;
        if (!IsDigit(c))
            return -2;
        if (value > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10)
            overflow = true;
        else
            value = value * 10 + (c - '0');
    }
    return overflow ? -1 : value;
}

// The size column of IIS ends 20 characters after the time; one blank follows it and
// then the name, whose own leading blanks stay. A folder's name stands in the same
// column; servers that put fewer blanks after "<DIR>" start the name earlier.
constexpr std::size_t kNameColumnAfterTime = 22;

std::size_t NameStartAfterMark(std::string_view line, std::size_t markEnd, std::size_t timeEnd)
{
    std::size_t firstNonBlank = markEnd;
    while (firstNonBlank < line.size() && (line[firstNonBlank] == ' ' || line[firstNonBlank] == '\t'))
        ++firstNonBlank;
    return std::min(firstNonBlank, std::max(markEnd + 1, timeEnd + kNameColumnAfterTime));
}

} // namespace

bool ParseDosLine(CFtpListResult& parser, std::string_view line, CDirectoryEntry& entry)
{
    std::size_t pos = 0;
    std::string_view token;
    if (!GetNextToken(line, pos, token) || StartsWithUnixType(token) || IsNumeric(token) ||
        !ParseDateToken(token, entry.m_Date))
        return false;
    if (!GetNextToken(line, pos, token) || !ParseTime(token, entry.m_Date))
        return false;
    const std::size_t timeEnd = pos;
    if (!GetNextToken(line, pos, token))
        return false;
    const std::size_t markEnd = pos;
    std::size_t namePos = pos;
    std::string_view rest;
    if (!GetNextToken(line, namePos, rest, true))
        return false;

    std::size_t nameStart = markEnd + 1;
    if (token == "<DIR>" || token == "<JUNCTION>") {
        entry.m_bDir = true;
        entry.m_bLink = token == "<JUNCTION>";
        entry.m_nSize = -1;
        nameStart = NameStartAfterMark(line, markEnd, timeEnd);
    } else {
        entry.m_bDir = false;
        entry.m_nSize = ParseGroupedNumber(token);
        if (entry.m_nSize == -2)
            return false; // 12:30 or 12ab is no size
    }
    std::string_view name = parser.WithTrailingBlanks(line.substr(nameStart));
    if (entry.m_bLink) {
        // A junction names the folder it leads to after "=>".
        if (const std::size_t arrow = FindString(name, " => "); arrow != std::string_view::npos) {
            parser.SetText(entry.m_LinkTarget, 0, name.substr(arrow + 4), false);
            name = name.substr(0, arrow);
        }
        if (name.empty())
            return false;
    }
    parser.SetText(entry.m_Name, 0, name, true);
    entry.m_bUnsure = false;
    return true;
}

} // namespace listing
