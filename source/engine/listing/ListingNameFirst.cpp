/*
 * Reads two layouts that begin with the file name, telling them apart by the order and kind of the
 * tokens after it. Each reader keeps the name and size as views into the line and writes them to
 * the entry only once the whole pattern has matched. The date goes in earlier, as the time is then
 * added to the same value.
 */
#include "engine/listing/ListingNameFirst.h"

#include "engine/listing/ListingParser.h"
#include "engine/listing/ListingReaders.h"

namespace listing {

bool ParseNameStatsLine(CFtpListResult& parser, std::string_view line, CDirectoryEntry& entry)
{
    std::size_t pos = 0;
    std::string_view name, token, size;
    // The two words after the name share one variable, as neither is kept.
    if (!GetNextToken(line, pos, name) || !GetNextToken(line, pos, token) || !GetNextToken(line, pos, token))
        return false;
    if (!GetNextToken(line, pos, token) || !ParseDateToken(token, entry.m_Date))
        return false;
    if (!GetNextToken(line, pos, token) || !ParseTime(token, entry.m_Date))
        return false;
    if (!GetNextToken(line, pos, size) || !IsNumeric(size))
        return false;
    // These two numbers are not stored, but requiring them and the word after them keeps other
    // layouts out.
    for (int i = 0; i < 2; ++i)
        if (!GetNextToken(line, pos, token) || !IsNumeric(token))
            return false;
    if (!GetNextToken(line, pos, token))
        return false;
    parser.SetText(entry.m_Name, 0, name, false);
    entry.m_nSize = ParseNumber(size);
    entry.m_bDir = false;
    return true;
}

bool ParseNameFirstLine(CFtpListResult& parser, std::string_view line, CDirectoryEntry& entry)
{
    std::size_t pos = 0;
    std::string_view name, size, token;
    if (!GetNextToken(line, pos, name) || !GetNextToken(line, pos, size) || !IsNumeric(size))
        return false;
    if (!GetNextToken(line, pos, token) || !ParseDateToken(token, entry.m_Date))
        return false;
    // The dot is what marks this layout, as in "Sat."; the word itself is not compared with any
    // weekday.
    if (!GetNextToken(line, pos, token) || token.back() != '.')
        return false;
    if (!GetNextToken(line, pos, token) || !ParseTime(token, entry.m_Date))
        return false;
    parser.SetText(entry.m_Name, 0, name, false);
    entry.m_nSize = ParseNumber(size);
    entry.m_bDir = false;
    entry.m_bLink = false;
    entry.m_Permissions.clear();
    entry.m_OwnerGroup.clear();
    return true;
}

} // namespace listing
