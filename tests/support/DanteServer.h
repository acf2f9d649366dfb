#pragma once

#include "PeerServer.h"

namespace testsupport {

// Dante's SOCKS server (danted): SOCKS4 and SOCKS5 (it has no SOCKS4A), optionally demanding SOCKS5
// user/password authentication (then SOCKS4 and unauthenticated SOCKS5 are refused). It
// relays only to loopback addresses; CONNECT and BIND are allowed. The login is the test
// account's (PeerAccount.h), checked against the system, which needs the tests to run as
// root; without a login it also runs as another user.
class DanteServer : public PeerServer {
public:
    struct Options {
        Loopback family = Loopback::V4; // where the proxy listens; it relays to both
        bool requireLogin = false;
        std::vector<std::string> extraConfig = {}; // further danted.conf lines
    };

    DanteServer() : DanteServer(Options{}) {}
    explicit DanteServer(Options options);

protected:
    bool Prepare(std::string& why) override;
    bool Configure(ProcessPlan& plan, std::string& why) override;

private:
    Options options_;
    bool asRoot_ = false;
};

} // namespace testsupport
