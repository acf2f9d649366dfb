#pragma once

#include <sys/types.h>

#include <string>

namespace testsupport {

// The throw-away system account that scripts/install-deps creates for servers that check
// logins against the system's accounts (vsftpd, sshd, danted). It has no shell and no home,
// and its random password is readable by root only, so these servers can log it in only
// when the tests run as root (as in CI). The other fixtures keep users of their own.
struct PeerAccount {
    bool usable = false; // exists and its password could be read
    std::string why;     // when not usable
    std::string name;
    std::string password;
    uid_t uid = 0;
    gid_t gid = 0;
};

const PeerAccount& TestAccount();

// True when the test process runs as root, so servers can be started as the test account.
bool RunningAsRoot();

} // namespace testsupport
