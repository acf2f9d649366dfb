/*
 * Reads a remote folder by framing READDIR requests itself and decoding the raw answers from the
 * channel. Next sends one request, reads one whole packet and splits it into entries, using
 * PacketReader for the fields and Word for owner and group. The outcome stays in atEnd_, why_ and
 * broken_; after an end or a failure Next sends nothing more. broken_ marks an exchange that
 * failed or got out of step, whereas a refusal or a malformed body leaves it unset, because that
 * packet was taken whole.
 */
#include "helpers/sftp/SftpNameReader.h"

#include <cstring>

namespace {

constexpr std::uint8_t kReaddir = 12;
constexpr std::uint8_t kStatus = 101;
constexpr std::uint8_t kName = 104;
constexpr std::uint32_t kStatusEof = 1;
// A NAME answer of more than this is not a folder's batch but a broken or hostile peer.
constexpr std::uint32_t kMaxPacket = 4u << 20;

void PutUint32(std::string& to, std::uint32_t value)
{
    // The most significant byte goes first: 258 is sent as 00 00 01 02.
    const char bytes[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                           static_cast<char>(value >> 8), static_cast<char>(value)};
    to.append(bytes, 4);
}

// Reads the fields of one packet, never past its end.
class PacketReader {
public:
    explicit PacketReader(const std::string& data) : data_(data) {}
    bool Uint32(std::uint32_t& value)
    {
        // at_ never passes the size, so the subtraction cannot wrap; adding a length sent by the
        // server to at_ instead could overflow where size_t has 32 bits.
        if (data_.size() - at_ < 4)
            return false;
        const auto* bytes = reinterpret_cast<const unsigned char*>(data_.data() + at_);
        value = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
                bytes[3];
        at_ += 4;
        return true;
    }
    bool Uint64(std::uint64_t& value)
    {
        std::uint32_t high = 0;
        std::uint32_t low = 0;
        if (!Uint32(high) || !Uint32(low))
            return false;
        value = (std::uint64_t{high} << 32) | low;
        return true;
    }
    bool String(std::string& text)
    {
        std::uint32_t length = 0;
        // When the text is cut short, the four length bytes are already used up, so the reader
        // cannot be resumed at this field.
        if (!Uint32(length) || data_.size() - at_ < length)
            return false;
        text.assign(data_, at_, length);
        at_ += length;
        return true;
    }
    bool Skip()
    {
        std::uint32_t length = 0;
        if (!Uint32(length) || data_.size() - at_ < length)
            return false;
        at_ += length;
        return true;
    }

private:
    // Only a reference is held, so the packet must outlive the reader and stay unchanged while it
    // is read.
    const std::string& data_;
    std::size_t at_ = 0;
};

// The n-th blank-separated word of a long form ("-rw-r--r-- 1 owner group ..."), from 0.
std::string Word(const std::string& text, int wanted)
{
    std::size_t at = 0;
    for (int word = 0;; ++word) {
        // A run of blanks counts as one separator. In "-rw-r--r--   1 bob users" word 2 is "bob"
        // and word 3 "users"; a text with too few words gives "".
        at = text.find_first_not_of(' ', at);
        if (at == std::string::npos)
            return "";
        const std::size_t end = text.find(' ', at);
        if (word == wanted)
            return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (end == std::string::npos)
            return "";
        at = end;
    }
}

bool ReadAttributes(PacketReader& reader, SftpNameReader::Entry& entry)
{
    // The flags say which fields follow. An absent field takes no bytes, so the checks must keep
    // this order or each later value would be read from the wrong place.
    if (!reader.Uint32(entry.flags))
        return false;
    if ((entry.flags & SSH_FILEXFER_ATTR_SIZE) && !reader.Uint64(entry.size))
        return false;
    if ((entry.flags & SSH_FILEXFER_ATTR_UIDGID) && (!reader.Uint32(entry.uid) || !reader.Uint32(entry.gid)))
        return false;
    if ((entry.flags & SSH_FILEXFER_ATTR_PERMISSIONS) && !reader.Uint32(entry.permissions))
        return false;
    std::uint32_t atime = 0;
    // One flag covers both times; the access time is read only to get past it.
    if ((entry.flags & SSH_FILEXFER_ATTR_ACMODTIME) && (!reader.Uint32(atime) || !reader.Uint32(entry.mtime)))
        return false;
    if (entry.flags & SSH_FILEXFER_ATTR_EXTENDED) {
        std::uint32_t count = 0;
        if (!reader.Uint32(count))
            return false;
        // The count comes from the server, but each pair needs at least 8 bytes, so a false count
        // ends at the first Skip that meets the packet's end.
        for (std::uint32_t i = 0; i < count; ++i) {
            if (!reader.Skip() || !reader.Skip())
                return false;
        }
    }
    return true;
}

} // namespace

bool SftpNameReader::WriteAll(const std::string& data)
{
    std::size_t done = 0;
    while (done < data.size()) {
        // A write may take only a part of the data, so the rest is offered again until nothing is
        // left.
        const int wrote =
            ssh_channel_write(sftp_->channel, data.data() + done, static_cast<uint32_t>(data.size() - done));
        if (wrote <= 0)
            return false;
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

bool SftpNameReader::ReadExact(char* into, std::size_t length)
{
    std::size_t done = 0;
    while (done < length) {
        const int got = ssh_channel_read(sftp_->channel, into + done, static_cast<uint32_t>(length - done), 0);
        // Zero counts as failure too, as the packet could not be completed.
        if (got <= 0)
            return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

std::vector<SftpNameReader::Entry> SftpNameReader::Next()
{
    std::vector<Entry> entries;
    // Failed() covers a broken exchange as well, since why_ is set wherever broken_ is.
    if (atEnd_ || Failed())
        return entries;
    const std::uint32_t id = nextId_++;
    std::string request;
    const std::size_t handleLength = ssh_string_len(dir_->handle);
    // The length counts the type, the id, the handle's length and the handle, but not itself: a
    // handle of 4 bytes gives 13.
    PutUint32(request, static_cast<std::uint32_t>(1 + 4 + 4 + handleLength));
    request += static_cast<char>(kReaddir);
    PutUint32(request, id);
    PutUint32(request, static_cast<std::uint32_t>(handleLength));
    request.append(static_cast<const char*>(ssh_string_data(dir_->handle)), handleLength);
    if (!WriteAll(request)) {
        broken_ = true;
        why_ = "the connection broke";
        return entries;
    }
    char header[4];
    std::string packet;
    if (!ReadExact(header, sizeof header)) {
        broken_ = true;
        why_ = "the connection broke";
        return entries;
    }
    std::uint32_t length = 0;
    // The temporary string lives until the end of this statement, long enough for the reader that
    // refers to it.
    PacketReader(std::string(header, 4)).Uint32(length);
    // Five bytes are the type and the id, the least an answer can have. The upper limit is checked
    // before the packet's memory is taken.
    if (length < 5 || length > kMaxPacket) {
        broken_ = true;
        why_ = "the server sent a packet of " + std::to_string(length) + " bytes";
        return entries;
    }
    packet.resize(length);
    if (!ReadExact(packet.data(), length)) {
        broken_ = true;
        why_ = "the connection broke";
        return entries;
    }
    const auto type = static_cast<std::uint8_t>(packet[0]);
    // With the type byte gone, the reader starts at the id.
    packet.erase(0, 1);
    PacketReader reader(packet);
    std::uint32_t answered = 0;
    if (!reader.Uint32(answered) || answered != id) {
        broken_ = true;
        why_ = "the server answered another request";
        return entries;
    }
    if (type == kStatus) {
        // A status too short for these fields leaves code 0 or an empty text, which counts as a
        // refusal and not as the folder's end.
        std::uint32_t code = 0;
        std::string message;
        reader.Uint32(code);
        reader.String(message);
        if (code == kStatusEof)
            atEnd_ = true;
        else
            why_ = message.empty() ? "the server refused to read the folder (status " + std::to_string(code) + ")"
                                   : message;
        return entries;
    }
    std::uint32_t count = 0;
    // An entry takes at least 12 bytes: two empty strings of 4 and the flags. A packet of 120
    // bytes can thus announce 10 entries at most, which bounds the resize below.
    if (type != kName || !reader.Uint32(count) || count > length / 12) {
        why_ = "the server sent an invalid folder answer";
        return entries;
    }
    // A count of 0 gives an empty batch with neither AtEnd() nor Failed() set, so a caller must
    // ask those and not judge by the size.
    entries.resize(count);
    for (Entry& entry : entries) {
        std::string longName;
        if (!reader.String(entry.name) || !reader.String(longName) || !ReadAttributes(reader, entry)) {
            // One bad entry drops the whole batch, so no half-read entries reach the caller.
            entries.clear();
            why_ = "the server sent an invalid folder answer";
            return entries;
        }
        entry.owner = Word(longName, 2);
        entry.group = Word(longName, 3);
    }
    return entries;
}
