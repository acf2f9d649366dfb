#pragma once

#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Reads the entries of an open SFTP folder handle with READDIR requests of its own on the
// session's channel, taking every name with the length the server sent (a name holding
// a NUL byte stays whole, so it can be told apart and left out) and the attributes of
// protocol version 3, the owner and group read from the server's long form as libssh does.
//
// It is used only while no other request of the session is waiting for its answer, so the
// channel is at a packet's boundary before and after each of its exchanges.
class SftpNameReader {
public:
    struct Entry {
        std::string name;
        std::uint32_t flags = 0; // SSH_FILEXFER_ATTR_*
        std::uint64_t size = 0;
        std::uint32_t uid = 0;
        std::uint32_t gid = 0;
        std::uint32_t permissions = 0;
        std::uint32_t mtime = 0;
        std::string owner; // from the long form, "" when it has none
        std::string group;
    };

    SftpNameReader(sftp_session sftp, sftp_dir dir) : sftp_(sftp), dir_(dir) {}

    // The next batch of entries; empty with AtEnd() at the folder's end, empty with Failed()
    // when the server refused or the exchange broke (Why() says how).
    std::vector<Entry> Next();
    bool AtEnd() const { return atEnd_; }
    bool Failed() const { return !why_.empty(); }
    const std::string& Why() const { return why_; }
    // The exchange broke mid-packet: the channel is out of step and must not be used again.
    bool Broken() const { return broken_; }

private:
    bool WriteAll(const std::string& data);
    bool ReadExact(char* into, std::size_t length);

    sftp_session sftp_;
    sftp_dir dir_;
    std::uint32_t nextId_ = 0x70000000; // far from the ids libssh counts up from 1
    bool atEnd_ = false;
    bool broken_ = false;
    std::string why_;
};
