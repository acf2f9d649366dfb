#pragma once

#include "ProftpdServer.h"

namespace testsupport {

// An FTP proxy: ProFTPD's mod_proxy (unpacked by scripts/install-deps) as a forward proxy
// with the user@host logon: the client sends "USER real-user@127.0.0.1:port" and
// "PASS real-password", and the proxy logs in to that server with "USER real-user". It
// listens on 127.0.0.1 and relays to 127.0.0.1 only (mod_proxy cannot parse an IPv6
// address in the USER command).
// Its schemes with a proxy login first (proxyuser,user@host and proxyuser@host,user) cannot
// run unprivileged: after the proxy login this mod_proxy calls chroot as the proxy user,
// which fails and ends the session. Those sequences, the other proxy logons and odd replies
// are for the scripted FTP peer.
class ProftpdProxyServer : public ProftpdServer {
public:
    struct Options {
        std::vector<std::string> extraConfig = {};
    };

    ProftpdProxyServer() : ProftpdProxyServer(Options{}) {}
    explicit ProftpdProxyServer(Options options);

protected:
    bool Prepare(std::string& why) override;
    std::string RoleConfig() const override;
    // mod_proxy locks the session into a folder of its own after the proxy login.
    bool LocksSessions() const override { return false; }
};

} // namespace testsupport
