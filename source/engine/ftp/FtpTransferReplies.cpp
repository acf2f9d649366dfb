/*
 * Turns FTP reply lines into checked numbers, times and addresses, and local addresses into the
 * arguments of PORT and EPRT. The parsers cut out the text they need and pass it through shared
 * digit helpers, which refuse signs, spaces and empty text; range checks follow before a result is
 * handed out. Failure is reported by the return value, or by an empty string from the formatters.
 * The functions share no state and can be called in any order.
 */
#include "engine/ftp/FtpTransferReplies.h"

#include "platform/Sockets.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

namespace ftptransfer {

namespace {

// Empty text is refused. The lambda takes unsigned char because isdigit is undefined for negative
// values, which a plain char above 127 may have.
bool IsDigits(const std::string& text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// Reads a field of `width` digits at `pos`; false when the text is shorter or holds a
// non-digit there.
bool ReadField(const std::string& text, std::size_t pos, std::size_t width, int& value)
{
    if (pos + width > text.size())
        return false;
    const std::string field = text.substr(pos, width);
    if (!IsDigits(field))
        return false;
    // Cannot overflow: the callers read fields of two or four digits.
    value = std::stoi(field);
    return true;
}

// from_chars reports a number beyond 64 bits instead of wrapping, so 9223372036854775808 is
// refused.
bool ReadDecimal(const std::string& text, std::int64_t& value)
{
    if (!IsDigits(text))
        return false;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

bool BetweenParentheses(const std::string& line, std::string& inner)
{
    // Takes the first of each parenthesis, so a ')' standing before the '(' makes the line fail.
    const std::size_t open = line.find('(');
    const std::size_t close = line.find(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return false;
    inner = line.substr(open + 1, close - open - 1);
    return true;
}

} // namespace

bool ParseSizeReply(const std::string& line, std::int64_t& size)
{
    if (line.size() <= 4 || line.compare(0, 4, "213 ") != 0)
        return false;
    // Digits are taken up to the first other character: "213 1048 bytes" gives 1048, while "213
    // abc" leaves an empty text, which ReadDecimal refuses.
    std::size_t end = 4;
    while (end < line.size() && std::isdigit(static_cast<unsigned char>(line[end])))
        ++end;
    return ReadDecimal(line.substr(4, end - 4), size);
}

bool ParseMdtmReply(const std::string& line, platform::CTime& time)
{
    if (line.size() <= 4 || line.compare(0, 4, "213 ") != 0)
        return false;
    const std::string text = line.substr(4);
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    // The text must hold at least eight digits: "202401" fails at the day.
    if (!ReadField(text, 0, 4, year) || !ReadField(text, 4, 2, month) || !ReadField(text, 6, 2, day))
        return false;
    // Hour and minute are read when present; an hour of 0 keeps its minutes.
    if (text.size() > 8 && (!ReadField(text, 8, 2, hour) || !ReadField(text, 10, 2, minute)))
        return false;
    if (year == 0 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59)
        return false;
    std::tm fields{};
    // tm counts years from 1900 and months from 0, so January 2024 becomes 124 and 0.
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    // Reads the fields as UTC, where mktime would apply the local time zone. It also writes the
    // normalised date back into fields, which the next test relies on.
    const std::time_t seconds = timegm(&fields);
    // timegm moves 31 February on to March; such a date was no date.
    if (fields.tm_mon != month - 1 || fields.tm_mday != day)
        return false;
    time = platform::CTime(seconds);
    return true;
}

bool ParsePasvReply(const std::string& line, std::string& host, int& port)
{
    std::string inner;
    if (!BetweenParentheses(line, inner) || inner.size() < 11)
        return false;
    std::vector<int> numbers;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = inner.find(',', start);
        const std::string part = inner.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        std::int64_t value = 0;
        // An empty part, as in "1,,2", fails in ReadDecimal, and a seventh number is refused
        // before it is stored.
        if (!ReadDecimal(part, value) || value > 255 || numbers.size() == 6)
            return false;
        numbers.push_back(static_cast<int>(value));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    if (numbers.size() != 6)
        return false;
    // The high byte comes first: 19 and 137 give 19 * 256 + 137 = 5001.
    port = numbers[4] * 256 + numbers[5];
    if (port == 0)
        return false;
    // Built from the checked numbers and not copied from the reply, so "010" becomes "10".
    host = std::to_string(numbers[0]) + "." + std::to_string(numbers[1]) + "." + std::to_string(numbers[2]) + "." +
           std::to_string(numbers[3]);
    return true;
}

EpsvResult ParseEpsvReply(const std::string& line, int& port)
{
    std::string inner;
    if (!BetweenParentheses(line, inner) || inner.size() < 4)
        return EpsvResult::Refused;
    std::int64_t value = 0;
    // Skips three delimiters in front and one at the end: "|||5000|" has 8 characters, so 4 are
    // read from position 3. "||||" leaves nothing and gives BadPort.
    if (!ReadDecimal(inner.substr(3, inner.size() - 4), value) || value < 1 || value > 65535)
        return EpsvResult::BadPort;
    port = static_cast<int>(value);
    return EpsvResult::Ok;
}

std::string FormatPortArgument(const std::string& address, int port)
{
    // inet_addr also takes short forms such as "127.1"; only the four-number form counts.
    if (std::count(address.begin(), address.end(), '.') != 3)
        return "";
    const platform::DWORD network = platform::inet_addr(address.c_str());
    if (network == platform::INADDR_NONE && address != "255.255.255.255")
        return "";
    // inet_addr returns network byte order, so the bytes in memory are h1 to h4 on any host. Port
    // 5001 is written as 19,137.
    const auto* b = reinterpret_cast<const unsigned char*>(&network);
    char text[64];
    std::snprintf(text, sizeof text, "%d,%d,%d,%d,%d,%d", b[0], b[1], b[2], b[3], port / 256, port % 256);
    return text;
}

std::string FormatEprtArgument(const std::string& address, int port)
{
    platform::addrinfo hints{};
    hints.ai_family = platform::AF_INET6;
    // Only a numeric address is accepted; a host name fails here without a name lookup.
    hints.ai_flags = platform::AI_NUMERICHOST;
    platform::addrinfo* found = nullptr;
    if (platform::getaddrinfo(address.c_str(), nullptr, &hints, &found) != 0 || !found)
        return "";
    unsigned char b[16];
    // Copied out before freeaddrinfo releases the result.
    std::memcpy(b, reinterpret_cast<const platform::sockaddr_in6*>(found->ai_addr)->sin6_addr.s6_addr, sizeof b);
    platform::freeaddrinfo(found);
    char text[96];
    std::snprintf(text, sizeof text, "|2|%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x|%d|",
                  b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15],
                  port);
    return text;
}

bool ParseAppeOffset(const std::string& line, std::int64_t& offset)
{
    std::string lower = line;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    static const std::string kPhrase = "restarting at offset ";
    const std::size_t pos = lower.find(kPhrase);
    // "150 Restarting at offset 1234" leaves "1234"; anything after the digits, even a full stop,
    // makes ReadDecimal fail.
    const std::string number = pos == std::string::npos ? lower : lower.substr(pos + kPhrase.size());
    return ReadDecimal(number, offset);
}

} // namespace ftptransfer
