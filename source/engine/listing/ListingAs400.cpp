#include "engine/listing/ListingAs400.h"

#include "engine/listing/ListingParser.h"
#include "engine/listing/ListingReaders.h"

namespace listing {

bool ParseOwnerFirstLine(CFtpListResult& parser, std::string_view line, CDirectoryEntry& entry)
{
    std::size_t pos = 0;
    std::string_view owner, size, date, time, type, name;
    if (!GetNextToken(line, pos, owner) || !GetNextToken(line, pos, size) || !IsNumeric(size))
        return false;
    if (!GetNextToken(line, pos, date) || !ParseDateToken(date, entry.m_Date))
        return false;
    if (!GetNextToken(line, pos, time) || !ParseTime(time, entry.m_Date))
        return false;
    if (!GetNextToken(line, pos, type) || !GetNextToken(line, pos, name, true))
        return false;
    parser.SetText(entry.m_OwnerGroup, 0, owner, false);
    entry.m_nSize = ParseNumber(size);
    entry.m_bDir = false;
    if (name.back() == '/') {
        if (name.size() == 1)
            return false;
        entry.m_bDir = true;
        name.remove_suffix(1);
    }
    parser.SetText(entry.m_Name, 0, name, true);
    return true;
}

} // namespace listing
