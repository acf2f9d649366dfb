#include "engine/listing/ListingDos.h"

#include <limits>

#include "engine/listing/ListingParser.h"
#include "engine/listing/ListingReaders.h"

namespace listing {

namespace {

// Digits with thousands separators (1,234,567); reading stops at any other character.
std::int64_t ParseGroupedNumber(std::string_view text)
{
    std::int64_t value = 0;
    for (const char c : text) {
        if (c == ',')
            continue;
        if (!IsDigit(c))
            break;
        if (value > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10)
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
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
    if (!GetNextToken(line, pos, token))
        return false;
    if (token == "<DIR>") {
        entry.m_bDir = true;
        entry.m_nSize = -1;
    } else {
        entry.m_bDir = false;
        entry.m_nSize = ParseGroupedNumber(token);
    }
    std::string_view name;
    if (!GetNextToken(line, pos, name, true))
        return false;
    parser.SetText(entry.m_Name, 0, name, true);
    entry.m_bUnsure = false;
    return true;
}

} // namespace listing
