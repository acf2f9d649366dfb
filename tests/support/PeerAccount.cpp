/*
 * Looks up the servers' system account at the first request and keeps the result for the life of
 * the process, failures included.
 */
#include "PeerAccount.h"

#include <pwd.h>
#include <unistd.h>

#include <fstream>

namespace testsupport {
namespace {

constexpr const char* kAccountName = "morovanta-peer";
constexpr const char* kPasswordFile = "/var/lib/morovanta-peer/password";

PeerAccount LoadAccount()
{
    PeerAccount account;
    account.name = kAccountName;
    const passwd* entry = getpwnam(kAccountName);
    if (entry == nullptr) {
        account.why =
            std::string("the test account ") + kAccountName + " does not exist (run scripts/install-deps as root)";
        return account;
    }
    // Filled in before the password is read, so a process that cannot read it still learns the ids
    // while usable stays false.
    account.uid = entry->pw_uid;
    account.gid = entry->pw_gid;
    std::ifstream file(kPasswordFile);
    std::getline(file, account.password);
    if (account.password.empty()) {
        account.why = std::string("cannot read the test account's password in ") + kPasswordFile +
                      (RunningAsRoot() ? " (run scripts/install-deps)" : " (the tests must run as root)");
        return account;
    }
    account.usable = true;
    return account;
}

} // namespace

const PeerAccount& TestAccount()
{
    // A local static is initialised once even when several threads call at the same time.
    static const PeerAccount account = LoadAccount();
    return account;
}

bool RunningAsRoot() { return geteuid() == 0; }

} // namespace testsupport
