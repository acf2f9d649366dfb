#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/listing/ListingParser.h"

// Runs a listing text through a parser in one block and hands back the entries. The
// local date is fixed at 15 June 2006 so that dates without a year are guessed the same
// way on every run.
struct ParsedListing {
    std::vector<CDirectoryEntry> entries;
    int serverType = 0;
};

inline std::unique_ptr<char[]> CopyBlock(const std::string& text)
{
    auto block = std::make_unique<char[]>(text.size() + 1);
    std::memcpy(block.get(), text.data(), text.size());
    return block;
}

inline std::vector<CDirectoryEntry> TakeEntries(CFtpListResult& parser)
{
    int count = -1;
    auto array = parser.GetListing(count, platform::CTime(1000));
    std::vector<CDirectoryEntry> entries;
    for (int i = 0; i < count; ++i)
        entries.push_back(array[i]);
    return entries;
}

inline CServerInfo ServerOfType(int type, int timeZoneOffset = 0)
{
    CServerInfo server;
    server.m_nServerType = type;
    server.m_nTimeZoneOffset = timeZoneOffset;
    return server;
}

inline ParsedListing ParseListing(const std::string& text, int serverType = SERVERTYPE_FTP, int timeZoneOffset = 0)
{
    CFtpListResult parser(ServerOfType(serverType, timeZoneOffset), nullptr);
    parser.SetLocalDate(2006, 6, 15);
    parser.AddData(CopyBlock(text), static_cast<int>(text.size()));
    ParsedListing result;
    result.entries = TakeEntries(parser);
    result.serverType = parser.GetServer().m_nServerType;
    return result;
}

inline std::vector<std::string> Names(const std::vector<CDirectoryEntry>& entries)
{
    std::vector<std::string> names;
    for (const auto& entry : entries)
        names.push_back(entry.m_Name);
    return names;
}

// One line, one entry expected: the expected fields of a table row. Years, months and
// days of 0 with hasDate false are not compared.
struct ExpectedEntry {
    std::string line;
    std::string name;
    long long size;
    bool dir;
    bool link;
    int year, month, day;
    int hour, minute; // -1: no time
    std::string ownerGroup;
    std::string permissions;
    std::string linkTarget;
    bool unsure;
};

inline void ExpectLineGives(const ExpectedEntry& want, int serverType = SERVERTYPE_FTP)
{
    SCOPED_TRACE(want.line);
    const ParsedListing parsed = ParseListing(want.line + "\r\n", serverType);
    ASSERT_EQ(parsed.entries.size(), 1u);
    const CDirectoryEntry& e = parsed.entries[0];
    EXPECT_EQ(e.m_Name, want.name);
    EXPECT_EQ(e.m_nSize, want.size);
    EXPECT_EQ(e.m_bDir, want.dir);
    EXPECT_EQ(e.m_bLink, want.link);
    EXPECT_TRUE(e.m_Date.m_bHasDate);
    EXPECT_EQ(e.m_Date.m_nYear, want.year);
    EXPECT_EQ(e.m_Date.m_nMonth, want.month);
    EXPECT_EQ(e.m_Date.m_nDay, want.day);
    EXPECT_EQ(e.m_Date.m_bHasTime, want.hour >= 0);
    if (want.hour >= 0) {
        EXPECT_EQ(e.m_Date.m_nHour, want.hour);
        EXPECT_EQ(e.m_Date.m_nMinute, want.minute);
    }
    EXPECT_EQ(e.m_OwnerGroup, want.ownerGroup);
    EXPECT_EQ(e.m_Permissions, want.permissions);
    if (want.link) {
        EXPECT_EQ(e.m_LinkTarget, want.linkTarget);
    }
    EXPECT_EQ(e.m_bUnsure, want.unsure);
}
