#include "engine/listing/ListingEplf.h"

#include <ctime>

#include "engine/listing/ListingParser.h"
#include "engine/listing/ListingReaders.h"

namespace listing {

namespace {

void ReadLocalTime(std::int64_t seconds, CEntryDate& date)
{
    const auto time = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (seconds < 0 || localtime_r(&time, &local) == nullptr)
        return;
    date.m_nYear = local.tm_year + 1900;
    date.m_nMonth = local.tm_mon + 1;
    date.m_nDay = local.tm_mday;
    date.m_nHour = local.tm_hour;
    date.m_nMinute = local.tm_min;
    date.m_bHasDate = true;
    date.m_bHasTime = true;
}

void ReadFact(std::string_view fact, CDirectoryEntry& entry)
{
    if (fact == "/") {
        entry.m_bDir = true;
    } else if (fact.size() > 1 && fact[0] == 's' && IsNumeric(fact.substr(1))) {
        entry.m_nSize = ParseNumber(fact.substr(1));
    } else if (fact.size() > 1 && fact[0] == 'm' && IsNumeric(fact.substr(1))) {
        ReadLocalTime(ParseNumber(fact.substr(1)), entry.m_Date);
    } else if (fact.size() == 5 && fact.substr(0, 2) == "up") {
        entry.m_Permissions.assign(fact.substr(2));
    }
}

} // namespace

bool ParseEplfLine(CFtpListResult& parser, std::string_view line, CDirectoryEntry& entry)
{
    if (line.empty() || line.front() != '+')
        return false;
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos || tab + 1 >= line.size())
        return false;

    entry.m_nSize = -1; // no size fact: unknown, as in every other format
    // Taken as it came: UTF-8 stays, other bytes read as the local code page, and the
    // connection's UTF-8 flag is left alone.
    // The name runs from the tab to the line end, blanks and all.
    parser.SetText(entry.m_Name, 0, parser.WithTrailingBlanks(line.substr(tab + 1)), false);

    std::string_view facts = line.substr(1, tab - 1);
    while (!facts.empty()) {
        const std::size_t comma = facts.find(',');
        ReadFact(facts.substr(0, comma), entry);
        if (comma == std::string_view::npos)
            break;
        facts.remove_prefix(comma + 1);
    }
    entry.m_bUnsure = false;
    return true;
}

} // namespace listing
