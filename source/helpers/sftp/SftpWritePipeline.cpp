#include "helpers/sftp/SftpWritePipeline.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Data per write request, and how many requests are kept in flight (2 MiB).
constexpr std::uint32_t kWriteChunk = 64 * 1024;
constexpr std::size_t kWritesInFlight = 32;
// A status answer is short; a longer one means the channel is out of step.
constexpr std::uint32_t kLongestAnswer = 64 * 1024;
// type, id, handle length; then the handle, offset and data length.
constexpr std::size_t kFixedHeader = 4 + 1 + 4 + 4;
constexpr std::size_t kTrailer = 8 + 4;

void PutUint32(char* at, std::uint32_t value)
{
    for (int i = 3; i >= 0; --i) {
        at[i] = static_cast<char>(value & 0xff);
        value >>= 8;
    }
}

void PutUint64(char* at, std::uint64_t value)
{
    PutUint32(at, static_cast<std::uint32_t>(value >> 32));
    PutUint32(at + 4, static_cast<std::uint32_t>(value));
}

std::uint32_t GetUint32(const char* at)
{
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value = (value << 8) | static_cast<unsigned char>(at[i]);
    return value;
}

// The server's text of a status answer, for the error line: bounded, without control
// characters.
std::string StatusText(const char* body, std::uint32_t length, std::uint32_t code)
{
    std::string text;
    if (length >= 13) {
        const std::uint32_t size = std::min<std::uint32_t>(GetUint32(body + 9), length - 13);
        text.assign(body + 13, std::min<std::uint32_t>(size, 200));
    }
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    }
    if (text.empty())
        text = "error " + std::to_string(code);
    return text;
}

} // namespace

bool SftpWritePipeline::Run(std::int64_t offset, const Source& source, const Progress& progress)
{
    const ssh_string handle = file_->handle;
    const std::size_t handleLength = ssh_string_len(handle);
    packet_.resize(kFixedHeader + handleLength + kTrailer + kWriteChunk);
    std::copy_n(static_cast<const char*>(ssh_string_data(handle)), handleLength, packet_.data() + kFixedHeader);
    bool atEnd = false;
    for (;;) {
        while (!failed_ && !atEnd && inFlight_.size() < kWritesInFlight) {
            if (!SendRequest(offset, source, atEnd))
                break;
        }
        if (inFlight_.empty() || broken_)
            break;
        if (!TakeAnswer(progress))
            break;
    }
    return !failed_;
}

bool SftpWritePipeline::SendRequest(std::int64_t& offset, const Source& source, bool& atEnd)
{
    const std::size_t handleLength = ssh_string_len(file_->handle);
    char* const dataLength = packet_.data() + kFixedHeader + handleLength + 8;
    char* const data = dataLength + 4;
    const long got = source(data, kWriteChunk, offset);
    if (got < 0) {
        Fail(std::string("Cannot read the local file: ") + std::strerror(errno), false);
        return false;
    }
    if (got == 0) {
        atEnd = true;
        return false;
    }
    const std::uint32_t id = ++sftp_->id_counter;
    const std::size_t total = static_cast<std::size_t>(data - packet_.data()) + static_cast<std::size_t>(got);
    PutUint32(packet_.data(), static_cast<std::uint32_t>(total - 4));
    packet_[4] = static_cast<char>(SSH_FXP_WRITE);
    PutUint32(packet_.data() + 5, id);
    PutUint32(packet_.data() + 9, static_cast<std::uint32_t>(handleLength));
    PutUint64(dataLength - 8, static_cast<std::uint64_t>(offset));
    PutUint32(dataLength, static_cast<std::uint32_t>(got));
    if (ssh_channel_write(sftp_->channel, packet_.data(), static_cast<std::uint32_t>(total)) !=
        static_cast<int>(total)) {
        Fail(std::string("Connection lost: ") + ssh_get_error(sftp_->session), true);
        return false;
    }
    inFlight_.push_back({id, static_cast<std::uint32_t>(got)});
    offset += got;
    return true;
}

bool SftpWritePipeline::ReadExactly(char* into, std::size_t length)
{
    while (length > 0) {
        const int got = ssh_channel_read(sftp_->channel, into, static_cast<std::uint32_t>(length), 0);
        if (got <= 0)
            return false;
        into += got;
        length -= static_cast<std::size_t>(got);
    }
    return true;
}

bool SftpWritePipeline::TakeAnswer(const Progress& progress)
{
    char header[4];
    if (!ReadExactly(header, sizeof header)) {
        Fail(std::string("Connection lost: ") + ssh_get_error(sftp_->session), true);
        return false;
    }
    const std::uint32_t length = GetUint32(header);
    if (length < 9 || length > kLongestAnswer) {
        Fail("Invalid answer to a write request", true);
        return false;
    }
    std::vector<char> body(length);
    if (!ReadExactly(body.data(), length)) {
        Fail(std::string("Connection lost: ") + ssh_get_error(sftp_->session), true);
        return false;
    }
    const std::uint32_t id = GetUint32(body.data() + 1);
    const auto request =
        std::find_if(inFlight_.begin(), inFlight_.end(), [id](const Request& r) { return r.id == id; });
    if (static_cast<unsigned char>(body[0]) != SSH_FXP_STATUS || request == inFlight_.end()) {
        Fail("Invalid answer to a write request", true);
        return false;
    }
    const std::uint32_t written = request->length;
    inFlight_.erase(request);
    const std::uint32_t code = GetUint32(body.data() + 5);
    if (code != SSH_FX_OK) {
        Fail(StatusText(body.data(), length, code), false);
        return true; // the other answers are still taken in
    }
    if (!failed_)
        progress(written);
    return true;
}

void SftpWritePipeline::Fail(const std::string& why, bool broken)
{
    if (!failed_)
        why_ = why;
    failed_ = true;
    broken_ = broken_ || broken;
}
