// Feeds arbitrary input to both ends of the SFTP helper's channel. With an even first byte
// the input is a message: its fields are read as the helper reads the engine's messages
// and as the engine reads the helper's (texts, numbers, exact texts), and the engine's log
// line of the message is built; the password of a CONNECT message never shows in it.
// With an odd first byte the input is the attributes of a listed file: the helper builds
// the listing line, and the engine's listing parser must read back the same name (as
// Windows-1252 text when it is no UTF-8), kind and size.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "core/Utf8.h"
#include "core/Windows1252.h"
#include "engine/listing/ListingParser.h"
#include "engine/sftp/SftpChannel.h"
#include "helpers/sftp/ListingLine.h"
#include "sftpwire/SftpWire.h"

using fuzzsupport::Check;

namespace {

// Takes a field of up to 255 bytes: a length byte and the bytes.
std::string Take(const std::uint8_t*& data, std::size_t& size)
{
    if (size == 0)
        return {};
    const std::size_t length = std::min<std::size_t>(data[0], size - 1);
    std::string field(reinterpret_cast<const char*>(data) + 1, length);
    data += length + 1, size -= length + 1;
    return field;
}

std::uint64_t TakeNumber(const std::uint8_t*& data, std::size_t& size)
{
    std::uint64_t value = 0;
    for (int i = 0; i < 8 && size > 0; ++i, ++data, --size)
        value = value << 8 | *data;
    return value;
}

void ReadMessage(int id, const std::string& message, std::uint8_t choices)
{
    // Each field read as the next bits choose, until the message ends or a field fails.
    sftpwire::FieldReader reader(message.data(), message.size());
    for (int field = 0; field < 16 && !reader.AtEnd(); ++field, choices = static_cast<std::uint8_t>(choices * 5 + 1)) {
        std::string text;
        std::int32_t number = 0;
        std::uint8_t byte = 0;
        const bool ok = (choices & 3) == 0   ? reader.Text(text)
                        : (choices & 3) == 1 ? reader.Int(number)
                                             : reader.Byte(byte);
        if (!ok)
            break;
        Check(text.find('\0') == std::string::npos && text.size() < message.size());
    }
    const bool exact = sftpwire::IsExactText(message.data(), message.size());
    Check(!exact || (!message.empty() && message.back() == '\0' && message.find('\0') == message.size() - 1));
    (void)CSFtpIpc::CommandLine(id, static_cast<int>(message.size()), message.data());
}

void CheckConnectLog(const std::string& host, std::int32_t port, const std::string& user)
{
    const std::string password = "\x01pass\x02word\x03";
    sftpwire::FieldWriter writer;
    writer.Text(host).Int(port).Text(user).Text(password).Byte(1).Byte(0);
    const std::string& data = writer.Data();
    const std::string line =
        CSFtpIpc::CommandLine(sftpwire::ENGINE_CONNECT, static_cast<int>(data.size()), data.data());
    Check(line.find(password) == std::string::npos);
}

void CheckListingLine(const std::uint8_t* data, std::size_t size)
{
    ListingAttributes entry;
    const std::uint8_t flags = size > 0 ? data[0] : 0;
    if (size > 0)
        ++data, --size;
    constexpr char kTypes[] = {'-', 'd', 'l', 'c', 'b', 'p', 's'};
    entry.type = kTypes[(flags >> 1) % std::size(kTypes)];
    entry.hasPermissions = (flags & 0x10) != 0;
    entry.permissions = static_cast<std::uint32_t>(TakeNumber(data, size) & 07777);
    if (flags & 0x20)
        entry.size = TakeNumber(data, size);
    if (flags & 0x40)
        entry.modified = static_cast<std::int64_t>(TakeNumber(data, size));
    entry.owner = Take(data, size);
    entry.group = Take(data, size);
    entry.linkTarget = Take(data, size);
    entry.name = std::string(reinterpret_cast<const char*>(data), size);
    (void)EscapeForLog(entry.name);
    if (!WhyNameIsUnlisted(entry.name, entry.type == 'l').empty() || entry.name.empty() || entry.name == "." ||
        entry.name == "..")
        return;

    const std::string line = BuildListingLine(entry) + "\r\n";
    Check(line.find_first_of(std::string("\r\n\0", 3)) == line.size() - 2);
    CServerInfo server;
    server.m_nServerType = SERVERTYPE_SFTP;
    CFtpListResult parser(server, nullptr);
    auto buffer = std::make_unique<char[]>(line.size());
    std::memcpy(buffer.get(), line.data(), line.size());
    parser.AddData(std::move(buffer), static_cast<int>(line.size()));
    int count = 0;
    const auto entries = parser.GetListing(count, platform::CTime(0));
    Check(count == 1);
    const CDirectoryEntry& read = entries[0];
    // A name that is no UTF-8 is shown as Windows-1252 text, as in FTP listings.
    Check(std::string_view(read.m_Name) == (IsValidUtf8(entry.name) ? entry.name : Windows1252ToUtf8(entry.name)));
    Check(read.m_bDir == (entry.type == 'd' || (entry.type == 'l' && read.m_bLink)));
    const std::int64_t size64 = !entry.size ? 0
                                : *entry.size > static_cast<std::uint64_t>(LLONG_MAX)
                                    ? LLONG_MAX
                                    : static_cast<std::int64_t>(*entry.size);
    Check(read.m_nSize == size64);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    if (data[0] & 1) {
        CheckListingLine(data + 1, size - 1);
        return 0;
    }
    const int id = data[1] % 24;
    const std::uint8_t choices = data[0];
    const std::string message(reinterpret_cast<const char*>(data) + 2, std::min(size - 2, sftpwire::kMaxData));
    ReadMessage(id, message, choices);

    const std::uint8_t* rest = data + 2;
    std::size_t left = size - 2;
    // Without the byte the password starts with, host and user cannot hold it themselves.
    std::string host = Take(rest, left);
    std::string user = Take(rest, left);
    std::erase(host, '\x01');
    std::erase(user, '\x01');
    CheckConnectLog(host, static_cast<std::int32_t>(TakeNumber(rest, left)), user);
    return 0;
}
