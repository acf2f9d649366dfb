/*
 * Keeps several read requests for one file under way on the channel and matches the answers to
 * them. Ask sends a request and notes it in inFlight_; Take reads one answer, finds its request by
 * id and reports its offset, so answers may come in any order. Take waits without a time limit, so
 * it is meant to be called only while a request is open. False from either means the exchange
 * failed, with the reason in why_; an error status from the server is instead a successful Take
 * with the error in the Answer.
 */
#include "helpers/sftp/SftpReadPipeline.h"

#include "helpers/sftp/SftpPackets.h"

#include <algorithm>

namespace {

using sftppacket::GetUint32;
using sftppacket::PutUint32;
using sftppacket::PutUint64;

// length, type, id, handle length; then the handle, the offset and the length asked.
constexpr std::size_t kRequestHeader = 4 + 1 + 4 + 4;
constexpr std::size_t kRequestTrailer = 8 + 4;
// type and id of an answer, after its length.
constexpr std::uint32_t kAnswerHeader = 1 + 4;
// A status answer is short; a longer one means the channel is out of step.
constexpr std::uint32_t kLongestStatus = 64 * 1024;

} // namespace

SftpReadPipeline::SftpReadPipeline(sftp_session sftp, sftp_file file, std::uint32_t longest)
    : sftp_(sftp), longest_(longest)
{
    const std::size_t handleLength = ssh_string_len(file->handle);
    // The packet is built once and reused: type at 4, id at 5, handle length at 9, handle from 13,
    // then offset and length. The handle is copied in, and Ask fills in only what changes.
    request_.resize(kRequestHeader + handleLength + kRequestTrailer);
    // The length field does not count itself: a handle of 4 bytes makes 29 bytes in all and 25
    // here.
    PutUint32(request_.data(), static_cast<std::uint32_t>(request_.size() - 4));
    request_[4] = static_cast<char>(SSH_FXP_READ);
    PutUint32(request_.data() + 9, static_cast<std::uint32_t>(handleLength));
    std::copy_n(static_cast<const char*>(ssh_string_data(file->handle)), handleLength,
                request_.data() + kRequestHeader);
}

bool SftpReadPipeline::Ask(std::int64_t offset, std::uint32_t length)
{
    // The request may be shorter than the caller wanted; Answer::asked reports the shortened
    // length, and the rest has to be asked for separately.
    length = std::min(length, longest_);
    // Drawing on the session's own counter keeps these ids apart from those libssh gives to its
    // requests.
    const std::uint32_t id = ++sftp_->id_counter;
    PutUint32(request_.data() + 5, id);
    char* const trailer = request_.data() + request_.size() - kRequestTrailer;
    PutUint64(trailer, static_cast<std::uint64_t>(offset));
    PutUint32(trailer + 8, length);
    // A partial write counts as a failure, since half a request on the channel would garble
    // whatever follows.
    if (ssh_channel_write(sftp_->channel, request_.data(), static_cast<std::uint32_t>(request_.size())) !=
        static_cast<int>(request_.size()))
        return Broken(std::string("Connection lost: ") + ssh_get_error(sftp_->session));
    inFlight_.push_back({id, offset, length});
    return true;
}

bool SftpReadPipeline::Take(Answer& answer, char* into)
{
    char header[4 + kAnswerHeader];
    if (!sftppacket::ReadExactly(sftp_->channel, header, sizeof header))
        return Broken(std::string("Connection lost: ") + ssh_get_error(sftp_->session));
    const std::uint32_t length = GetUint32(header);
    const auto type = static_cast<unsigned char>(header[4]);
    const std::uint32_t id = GetUint32(header + 5);
    const auto request =
        std::find_if(inFlight_.begin(), inFlight_.end(), [id](const Request& r) { return r.id == id; });
    // An answered request is removed below, so a second answer with the same id is refused here
    // like an unknown one.
    if (length < kAnswerHeader || request == inFlight_.end())
        return Broken("Invalid answer to a read request");
    answer = Answer{};
    answer.offset = request->offset;
    answer.asked = request->length;
    *request = inFlight_.back();
    // The last request has just been copied over the finished one, so dropping the end removes it
    // without shifting the others. The order of the list carries no meaning.
    inFlight_.pop_back();
    if (type == SSH_FXP_STATUS)
        return TakeStatus(length, answer);
    char size[4];
    if (type != SSH_FXP_DATA || length < kAnswerHeader + 4 ||
        !sftppacket::ReadExactly(sftp_->channel, size, sizeof size))
        return Broken("Invalid answer to a read request");
    // More than was asked, or a length that disagrees with the packet's, is a peer out of step.
    const std::uint32_t got = GetUint32(size);
    // This check also bounds the write to `into`, which must have room for the length asked. For
    // 100 bytes of data the packet's length must be 5 + 4 + 100 = 109.
    if (got > answer.asked || length != kAnswerHeader + 4 + got)
        return Broken("Invalid answer to a read request");
    if (!sftppacket::ReadExactly(sftp_->channel, into, got))
        return Broken(std::string("Connection lost: ") + ssh_get_error(sftp_->session));
    answer.got = got;
    // Only an empty block counts as the end; a shorter one than asked is left for the caller to
    // see from `got` and `asked`.
    answer.atEnd = got == 0;
    return true;
}

bool SftpReadPipeline::TakeStatus(std::uint32_t length, Answer& answer)
{
    // The least is type, id and code, 9 bytes; the upper limit is checked before the buffer is
    // allocated.
    if (length > kLongestStatus || length < kAnswerHeader + 4)
        return Broken("Invalid answer to a read request");
    std::vector<char> body(length);
    // The first five bytes were already read by Take and stay zero here. Their room is kept
    // because StatusText counts its positions from the type byte.
    if (!sftppacket::ReadExactly(sftp_->channel, body.data() + kAnswerHeader, length - kAnswerHeader))
        return Broken(std::string("Connection lost: ") + ssh_get_error(sftp_->session));
    const std::uint32_t code = GetUint32(body.data() + kAnswerHeader);
    // The end of the file is a normal outcome; any other code, even one that means success, is an
    // error as the answer to a read.
    answer.atEnd = code == SSH_FX_EOF;
    answer.error = !answer.atEnd;
    if (answer.error)
        answer.text = sftppacket::StatusText(body.data(), length, code);
    return true;
}

// Returns false in every case, so that callers can record the reason and fail in one statement.
bool SftpReadPipeline::Broken(const std::string& why)
{
    why_ = why;
    return false;
}
