#pragma once

#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <cstdint>
#include <string>
#include <vector>

// Sends read requests for an open remote file and takes their answers straight from the
// session's channel.
//
// libssh's own reads take each answer through several buffers of its SFTP layer (read in
// 1 KiB pieces, a packet buffer grown and shrunk for every answer, a string copy of the
// data) before it reaches the caller; on a fast link those copies cost more processor
// time than the decryption. Here the READ requests are framed as the SFTP protocol
// (version 3) has them and each answer's data is read from the channel straight into the
// caller's buffer. Nothing else may use the SFTP session meanwhile: the answers of
// these requests never reach libssh. After a failure that Broken() reports the channel is
// out of step and the connection cannot be used; any other failure leaves it in step
// once every request asked is answered.
class SftpReadPipeline {
public:
    struct Answer {
        std::int64_t offset = 0; // where the request asked
        std::uint32_t asked = 0; // how many bytes it asked for
        std::uint32_t got = 0;   // how many came, in Data(); 0 with atEnd or an error
        bool atEnd = false;      // the server answered end of file
        bool error = false;      // the server answered another status, in text
        std::string text;
    };

    // `longest` is the largest read that will be asked.
    SftpReadPipeline(sftp_session sftp, sftp_file file, std::uint32_t longest);

    // Sends a read of `length` (1..longest) bytes at `offset`. False when the channel broke.
    bool Ask(std::int64_t offset, std::uint32_t length);
    std::size_t InFlight() const { return inFlight_.size(); }
    // Waits for the next answer, whichever request it is for; its data goes to `into`, which
    // holds `longest` bytes. False when the channel broke or the server's answer makes no
    // sense (Why()).
    bool Take(Answer& answer, char* into);
    const std::string& Why() const { return why_; }

private:
    struct Request {
        std::uint32_t id;
        std::int64_t offset;
        std::uint32_t length;
    };
    bool TakeStatus(std::uint32_t length, Answer& answer);
    bool Broken(const std::string& why);

    sftp_session sftp_;
    std::vector<char> request_; // a READ request, the handle in place
    std::uint32_t longest_;
    std::vector<Request> inFlight_;
    std::string why_;
};
