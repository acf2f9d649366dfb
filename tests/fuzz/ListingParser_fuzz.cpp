// Feeds arbitrary bytes to the listing parser as a listing, under several server types,
// time-zone offsets and UTF-8 states. Beyond memory safety it checks that every entry
// handed out has a usable name in valid UTF-8, a size of -1 or more and a date and time
// in range where it has them, and that cutting the same text into two blocks anywhere
// gives the same entries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/listing/ListingParser.h"
#include "core/Utf8.h"

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

std::unique_ptr<char[]> Block(const std::string& text)
{
    auto block = std::make_unique<char[]>(text.size() + 1);
    std::memcpy(block.get(), text.data(), text.size());
    return block;
}

struct Parsed {
    std::vector<std::string> names;
    std::vector<std::int64_t> sizes;
};

Parsed Parse(const std::string& text, std::size_t cut, int type, int offset, bool utf8)
{
    CServerInfo server;
    server.m_nServerType = type;
    server.m_nTimeZoneOffset = offset;
    bool flag = utf8;
    CFtpListResult parser(server, &flag);
    parser.SetLocalDate(2006, 6, 15);
    if (cut > 0)
        parser.AddData(Block(text.substr(0, cut)), static_cast<int>(cut));
    if (cut < text.size())
        parser.AddData(Block(text.substr(cut)), static_cast<int>(text.size() - cut));
    int count = 0;
    auto entries = parser.GetListing(count, platform::CTime(0));
    Check(count >= 0 && (count == 0) == (entries == nullptr));
    Parsed parsed;
    for (int i = 0; i < count; ++i) {
        const CDirectoryEntry& entry = entries[i];
        Check(!entry.m_Name.empty() && entry.m_Name != "." && entry.m_Name != "..");
        Check(entry.m_Name.find_first_of(std::string("\0\r\n/", 4)) == std::string::npos);
        Check(IsValidUtf8(entry.m_Name));
        Check(entry.m_nSize >= -1);
        const CEntryDate& date = entry.m_Date;
        if (date.m_bHasDate)
            Check(date.m_nMonth >= 1 && date.m_nMonth <= 12 && date.m_nDay >= 1 && date.m_nDay <= 31);
        if (date.m_bHasTime)
            Check(date.m_nMinute >= 0 && date.m_nMinute <= 59 &&
                  (date.m_nHour >= 0 && (date.m_nHour <= 23 || (date.m_nHour == 24 && date.m_nMinute == 0))));
        parsed.names.push_back(entry.m_Name);
        parsed.sizes.push_back(entry.m_nSize);
    }
    return parsed;
}

constexpr int kTypes[] = {
    SERVERTYPE_FTP,
    SERVERTYPE_FTP | SERVERTYPE_VMS,
    SERVERTYPE_FTP | SERVERTYPE_MVS,
    SERVERTYPE_FTP | SERVERTYPE_DOS,
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const int type = kTypes[data[0] % 4];
    const int offset = (data[0] & 0x10) ? 0 : static_cast<int>(data[1]) * 7 - 900;
    const bool utf8 = (data[0] & 0x20) != 0;
    const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);

    const Parsed whole = Parse(text, text.size(), type, offset, utf8);
    const Parsed split = Parse(text, text.empty() ? 0 : data[1] % (text.size() + 1), type, offset, utf8);
    Check(whole.names == split.names);
    Check(whole.sizes == split.sizes);
    return 0;
}
