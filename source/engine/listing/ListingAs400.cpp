#include "engine/listing/ListingAs400.h"

#include "engine/listing/ListingParser.h"
#include "engine/listing/ListingReaders.h"

namespace listing {

namespace {

// Names come as paths: "/DIR/FILE.PDF" of a stream file, "FILE.FILE/MEMBER.MBR" of a
// member, "QSYS/" of a library. The entry is named by the last part; a '/' at the end
// makes it a folder. False when no name is left.
bool SetNameOfPath(CFtpListResult& parser, std::string_view path, CDirectoryEntry& entry)
{
    if (!path.empty() && path.back() == '/') {
        entry.m_bDir = true;
        path.remove_suffix(1);
    }
    if (const std::size_t slash = path.rfind('/'); slash != std::string_view::npos)
        path.remove_prefix(slash + 1);
    if (path.empty())
        return false;
    parser.SetText(entry.m_Name, 0, path, true);
    return true;
}

// "*MEM FILE.FILE/MEMBER.MBR", with or without an owner before it: a member, listed
// without size or date.
bool ParseMemberLine(CFtpListResult& parser, std::string_view line, CDirectoryEntry& entry)
{
    std::size_t pos = 0;
    std::string_view token, owner, name, more;
    if (!GetNextToken(line, pos, token))
        return false;
    if (token != "*MEM") {
        owner = token;
        if (!GetNextToken(line, pos, token) || token != "*MEM")
            return false;
    }
    if (!GetNextToken(line, pos, name) || GetNextToken(line, pos, more) || name.back() == '/')
        return false; // a member is a file: it names no folder
    entry.m_bDir = false;
    entry.m_nSize = -1;
    parser.SetRepeatedText(entry.m_OwnerGroup, owner);
    return SetNameOfPath(parser, name, entry);
}

} // namespace

bool ParseOwnerFirstLine(CFtpListResult& parser, std::string_view line, CDirectoryEntry& entry)
{
    std::size_t pos = 0;
    std::string_view owner, size, date, time, type, name;
    if (!GetNextToken(line, pos, owner))
        return false;
    if (!GetNextToken(line, pos, size) || !IsNumeric(size))
        return ParseMemberLine(parser, line, entry);
    if (!GetNextToken(line, pos, date) || !ParseDateToken(date, entry.m_Date))
        return false;
    if (!GetNextToken(line, pos, time) || !ParseTime(time, entry.m_Date))
        return false;
    // Object types are named with a leading '*': *FILE, *DIR, *STMF.
    if (!GetNextToken(line, pos, type) || type.size() < 2 || type.front() != '*' ||
        !GetNextToken(line, pos, name, true))
        return false;
    parser.SetRepeatedText(entry.m_OwnerGroup, owner);
    entry.m_nSize = ParseNumber(size);
    entry.m_bDir = false;
    return SetNameOfPath(parser, name, entry);
}

} // namespace listing
