#pragma once

#include "PeerServer.h"

namespace testsupport {

// tinyproxy: an HTTP/1.1 proxy whose CONNECT tunnels reach loopback addresses only,
// optionally demanding Basic authentication (a user of its own with a fresh password).
// Runs unprivileged.
class TinyproxyServer : public PeerServer {
public:
    struct Options {
        Loopback family = Loopback::V4;
        bool requireLogin = false;
        std::vector<std::string> extraConfig = {}; // further tinyproxy.conf lines
    };

    TinyproxyServer() : TinyproxyServer(Options{}) {}
    explicit TinyproxyServer(Options options);

protected:
    bool Prepare(std::string& why) override;
    bool Configure(ProcessPlan& plan, std::string& why) override;

private:
    Options options_;
};

} // namespace testsupport
