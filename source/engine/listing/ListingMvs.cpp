/*
 * Reads listing lines of MVS servers from left to right, token by token, and refuses a line at the
 * first token that does not fit. ParseMvsDataSetLine reads two tokens and then chooses between
 * offline, VSAM and dated data sets. ParseMvsModuleLine accepts even a lone word, so it depends on
 * the server type and on being the last format ParseLine tries. A refusing reader may leave fields
 * half written; ParseLine resets the entry before the next format.
 */
#include "engine/listing/ListingMvs.h"

#include <limits>

#include "engine/listing/ListingParser.h"
#include "engine/listing/ListingReaders.h"
#include "core/ServerInfo.h"

namespace listing {

namespace {

bool IsUpperHex(std::string_view token)
{
    if (token.empty())
        return false;
    for (const char c : token)
        if (!IsDigit(c) && !(c >= 'A' && c <= 'F'))
            return false;
    return true;
}

// The token must have passed IsUpperHex, since other characters would be turned into wrong digits.
// "000058" gives 5 * 16 + 8 = 88.
std::int64_t ParseHex(std::string_view token)
{
    std::int64_t value = 0;
    for (const char c : token) {
        // Tested before the multiplication: up to this bound, value * 16 + 15 still fits. A longer
        // number gives -1, the same as an unknown size.
        if (value > (std::numeric_limits<std::int64_t>::max() >> 4))
            return -1;
        value = value * 16 + (IsDigit(c) ? c - '0' : c - 'A' + 10);
    }
    return value;
}

bool IsUpperWord(std::string_view token)
{
    for (const char c : token)
        if (c < 'A' || c > 'Z')
            return false;
    return !token.empty();
}

bool IsAttributeEnd(std::string_view token) { return IsNumeric(token) || token == "ANY"; }

// "Migrated NAME" and "VOLUME Not Direct Access Device NAME": a data set moved off to
// migration or archive storage, listed without any of its fields.
bool ParseOfflineDataSet(CFtpListResult& parser, std::string_view line, CDirectoryEntry& entry)
{
    // Starts again at the front of the line, because the caller has already read past the words
    // that are checked here.
    std::size_t pos = 0;
    std::string_view token, name, more;
    if (!GetNextToken(line, pos, token))
        return false;
    if (token != "Migrated") {
        for (const std::string_view word : {"Not", "Direct", "Access", "Device"})
            if (!GetNextToken(line, pos, token) || token != word)
                return false;
    }
    // The name must be the last token; a further word refuses the line.
    if (!GetNextToken(line, pos, name) || GetNextToken(line, pos, more))
        return false;
    entry.m_bDir = false;
    entry.m_nSize = -1;
    parser.SetText(entry.m_Name, 0, name, true);
    return true;
}

} // namespace

bool ParseMvsDataSetLine(CFtpListResult& parser, std::string_view line, CDirectoryEntry& entry)
{
    std::size_t pos = 0;
    std::string_view token;
    if (!GetNextToken(line, pos, token) || !GetNextToken(line, pos, token)) // volume, unit
        return false;
    // "Not" stands where the unit would be. A migrated line has no unit, so its second token is
    // already the name and only the start of the line tells it apart.
    if (token == "Not" || line.substr(0, 9) == "Migrated ")
        return ParseOfflineDataSet(parser, line, entry);
    if (!GetNextToken(line, pos, token))
        return false;

    if (token == "VSAM") {
        std::string_view name;
        // A VSAM line has nothing between this word and the name, so a blank within the name means
        // another layout.
        if (!GetNextToken(line, pos, name, true) || name.find(' ') != std::string_view::npos)
            return false;
        entry.m_bDir = false;
        parser.SetText(entry.m_Name, 0, name, true);
        return true;
    }
    if (!ParseDateToken(token, entry.m_Date))
        return false;

    if (!GetNextToken(line, pos, token) || !IsNumeric(token)) // extents
        return false;
    const std::size_t extentsLength = token.size();
    if (!GetNextToken(line, pos, token))
        return false;
    // With "1 200 FB" the second number is the tracks and FB is read next. With "100200 FB" the
    // token is already FB, which passes only because the number before it has six digits. Both
    // ways leave the record format in the token.
    if (IsNumeric(token)) { // tracks used, then the record format
        if (!GetNextToken(line, pos, token) || IsNumeric(token))
            return false;
    } else if (extentsLength < 6) { // extents and tracks run together only when wide
        return false;
    }
    if (!GetNextToken(line, pos, token) || !IsNumeric(token)) // record length
        return false;
    if (!GetNextToken(line, pos, token) || !IsNumeric(token)) // block size
        return false;
    if (!GetNextToken(line, pos, token)) // organisation
        return false;
    entry.m_bDir = token == "PO" || token == "PO-E"; // PO-E: a library (PDSE)
    entry.m_nSize = -1;                              // the layout does not give the size
    std::string_view name;
    if (!GetNextToken(line, pos, name))
        return false;
    parser.SetText(entry.m_Name, 0, name, true);
    return true;
}

bool ParseMvsModuleLine(CFtpListResult& parser, std::string_view line, CDirectoryEntry& entry)
{
    // Without this test a line of one word from any server would become a file.
    if ((parser.GetServerType() & (SERVERTYPE_MVS | SERVERTYPE_MVS_ALT)) == 0)
        return false;
    entry.m_bDir = false;
    entry.m_bLink = false;
    entry.m_nSize = -1;

    std::size_t pos = 0;
    std::string_view token;
    if (!GetNextToken(line, pos, token))
        return false;
    parser.SetText(entry.m_Name, 0, token, false);
    if (!GetNextToken(line, pos, token))
        return true; // a member listed by name only
    if (!IsUpperHex(token))
        return false;
    entry.m_nSize = ParseHex(token);
    if (!GetNextToken(line, pos, token) || !IsUpperHex(token))
        return false;
    if (!GetNextToken(line, pos, token) || !IsNumeric(token))
        return false;

    // The attributes: words of capitals, then two tokens that are numbers or ANY.
    std::string_view last, beforeLast;
    // Tokens pass through a window of two, and a token is checked as a word only when a later one
    // pushes it out. For "FO RN RU 31 ANY", the words FO, RN and RU are checked in the loop,
    // leaving 31 and ANY for the final test. The two end tokens alone are enough.
    int count = 0;
    bool wordsOnly = true;
    while (GetNextToken(line, pos, token)) {
        if (count >= 2 && !IsUpperWord(beforeLast)) // it leaves the last two
            wordsOnly = false;
        beforeLast = last;
        last = token;
        ++count;
    }
    return count >= 2 && wordsOnly && IsAttributeEnd(beforeLast) && IsAttributeEnd(last);
}

} // namespace listing
