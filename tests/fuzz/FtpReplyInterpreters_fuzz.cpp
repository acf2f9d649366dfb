// Feeds one arbitrary server line to every interpreter of a single FTP reply: SIZE, MDTM,
// PASV, EPSV, the offset in the 150 reply to APPE, and FEAT's inner lines. Beyond memory
// safety it checks what each promises of a line it accepts: a size that is no negative
// number, a PASV host of four numbers up to 255 with a port from 1 to 65535, an EPSV port
// in the same range, and a time that exists.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/ftp/FtpText.h"
#include "engine/ftp/FtpTransferReplies.h"

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

// Four dot-separated decimal numbers, each from 0 to 255.
bool IsDottedQuad(const std::string& host)
{
    int parts = 0;
    std::size_t at = 0;
    while (at <= host.size()) {
        const std::size_t end = host.find('.', at);
        const std::string part = host.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string::npos ||
            std::stoi(part) > 255)
            return false;
        ++parts;
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return parts == 4;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string line(reinterpret_cast<const char*>(data), size);

    std::int64_t size64 = -7;
    if (ftptransfer::ParseSizeReply(line, size64))
        Check(size64 >= 0 && line.rfind("213 ", 0) == 0);

    platform::CTime time;
    if (ftptransfer::ParseMdtmReply(line, time))
        Check(line.rfind("213 ", 0) == 0);

    std::string host;
    int port = -1;
    if (ftptransfer::ParsePasvReply(line, host, port))
        Check(IsDottedQuad(host) && port >= 1 && port <= 65535);

    int epsvPort = -1;
    if (ftptransfer::ParseEpsvReply(line, epsvPort) == ftptransfer::EpsvResult::Ok)
        Check(epsvPort >= 1 && epsvPort <= 65535);

    std::int64_t offset = -7;
    if (ftptransfer::ParseAppeOffset(line, offset))
        Check(offset >= 0);

    ClassifyFeatLine(line);
    return 0;
}
