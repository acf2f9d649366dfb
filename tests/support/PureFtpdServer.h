#pragma once

#include "PeerServer.h"

namespace testsupport {

// Pure-FTPd (unpacked by scripts/install-deps): its own listing dialect and reply texts,
// plain FTP or explicit TLS (it has no implicit TLS). Its user is a virtual one with a fresh
// password, checked by pure-authd through a small script; sessions run as the test account
// locked into root() ("/" is root()). It needs the tests to run as root. It logs to syslog
// only, so log() holds its output and its transfer log. It answers a wrong password only
// after a pause of some seconds: tests of refused logins are quicker against vsftpd.
class PureFtpdServer : public PeerServer {
public:
    struct Options {
        Tls tls = Tls::None; // None or Explicit
        Loopback family = Loopback::V4;
        bool tlsDataRequired = true;                  // with TLS: refuse plain data connections
        std::vector<std::string> extraArguments = {}; // further pure-ftpd options
    };

    PureFtpdServer() : PureFtpdServer(Options{}) {}
    explicit PureFtpdServer(Options options);

    const std::string& certificate() const { return certificateFile(); }

protected:
    bool Prepare(std::string& why) override;
    bool Configure(ProcessPlan& plan, std::string& why) override;
    bool Ready() override;

private:
    Options options_;
    std::string socket_;
};

} // namespace testsupport
