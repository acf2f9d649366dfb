#pragma once

#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

// Writes a local file into an open remote file with many write requests in flight.
//
// libssh's own write waits for the server's answer to each request, so an upload would
// move one request per round trip. Here the SFTP write requests are framed as the SFTP
// protocol (version 3) has them and sent on the session's channel ahead of their
// answers, a window of them at once; the status answers are read from the same channel
// as they come. Nothing else may use the SFTP session meanwhile: the answers of these
// requests never reach libssh, and every one is taken in before Run returns, also after a
// failure, so that the session goes on in step.
class SftpWritePipeline {
public:
    // Reads up to `length` bytes of the local file at `offset` into `into`; the count, 0 at
    // its end, -1 on an error.
    using Source = std::function<long(char* into, std::size_t length, std::int64_t offset)>;
    // Bytes the server has confirmed since the last call.
    using Progress = std::function<void(std::int64_t bytes)>;

    SftpWritePipeline(sftp_session sftp, sftp_file file) : sftp_(sftp), file_(file) {}

    // Writes from `offset` to the end of the source. False with Why() on a failure.
    bool Run(std::int64_t offset, const Source& source, const Progress& progress);
    const std::string& Why() const { return why_; }
    // True when the failure left the channel out of step (the connection is unusable).
    bool Broken() const { return broken_; }

private:
    struct Request {
        std::uint32_t id;
        std::uint32_t length;
    };
    bool SendRequest(std::int64_t& offset, const Source& source, bool& atEnd);
    bool TakeAnswer(const Progress& progress);
    void Fail(const std::string& why, bool broken);

    sftp_session sftp_;
    sftp_file file_;
    std::deque<Request> inFlight_;
    std::vector<char> packet_;
    std::string why_;
    bool failed_ = false;
    bool broken_ = false;
};
