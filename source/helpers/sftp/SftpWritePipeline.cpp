/*
 * Uploads by a fill-and-drain loop: Run tops up the window through SendRequest, takes in one
 * answer with TakeAnswer, and repeats until nothing is in flight. Both report trouble to Fail,
 * which tells a failed transfer from a channel that has lost step. After the first, sending stops
 * but the answers still due are read; after the second, the loop ends at once.
 */
#include "helpers/sftp/SftpWritePipeline.h"

#include "helpers/sftp/SftpPackets.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

using sftppacket::GetUint32;
using sftppacket::PutUint32;
using sftppacket::PutUint64;
using sftppacket::StatusText;

// Data per write request, and how many requests are kept in flight (2 MiB).
constexpr std::uint32_t kWriteChunk = 64 * 1024;
constexpr std::size_t kWritesInFlight = 32;
// A status answer is short; a longer one means the channel is out of step.
constexpr std::uint32_t kLongestAnswer = 64 * 1024;
// type, id, handle length; then the handle, offset and data length.
constexpr std::size_t kFixedHeader = 4 + 1 + 4 + 4;
constexpr std::size_t kTrailer = 8 + 4;

} // namespace

bool SftpWritePipeline::Run(std::int64_t offset, const Source& source, const Progress& progress)
{
    const ssh_string handle = file_->handle;
    const std::size_t handleLength = ssh_string_len(handle);
    // The handle stays the same for the whole run, so it is laid into the packet once and
    // SendRequest rewrites only the fields around it.
    packet_.resize(kFixedHeader + handleLength + kTrailer + kWriteChunk);
    std::copy_n(static_cast<const char*>(ssh_string_data(handle)), handleLength, packet_.data() + kFixedHeader);
    bool atEnd = false;
    for (;;) {
        while (!failed_ && !atEnd && inFlight_.size() < kWritesInFlight) {
            if (!SendRequest(offset, source, atEnd))
                break;
        }
        // With nothing in flight after the fill, the source is at its end or a failure has been
        // drained; an empty source gets here without sending a request.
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
    // Drawn from the session's own counter, so that libssh's later requests do not reuse these
    // ids.
    const std::uint32_t id = ++sftp_->id_counter;
    const std::size_t total = static_cast<std::size_t>(data - packet_.data()) + static_cast<std::size_t>(got);
    // The length field leaves out its own 4 bytes: with a 4-byte handle the data starts at byte
    // 29, so 100 bytes read give a total of 129 and a field of 125.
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

bool SftpWritePipeline::TakeAnswer(const Progress& progress)
{
    char header[4];
    if (!sftppacket::ReadExactly(sftp_->channel, header, sizeof header)) {
        Fail(std::string("Connection lost: ") + ssh_get_error(sftp_->session), true);
        return false;
    }
    const std::uint32_t length = GetUint32(header);
    // Type, id and status code take 1 + 4 + 4 = 9 bytes, so the fixed reads below stay inside the
    // body.
    if (length < 9 || length > kLongestAnswer) {
        Fail("Invalid answer to a write request", true);
        return false;
    }
    std::vector<char> body(length);
    if (!sftppacket::ReadExactly(sftp_->channel, body.data(), length)) {
        Fail(std::string("Connection lost: ") + ssh_get_error(sftp_->session), true);
        return false;
    }
    const std::uint32_t id = GetUint32(body.data() + 1);
    // Matched by id, not by position, since answers may come in another order than the requests.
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
    // The first reason is kept; refusals that follow while draining do not replace it.
    if (!failed_)
        why_ = why;
    failed_ = true;
    broken_ = broken_ || broken;
}
