#pragma once

#include "PeerServer.h"

namespace testsupport {

// ProFTPD (unpacked by scripts/install-deps): MLSD and MLST, FEAT with UTF8 and LANG, REST
// for downloads and uploads, MODE Z (mod_deflate), explicit or implicit TLS (mod_tls, which
// by default demands that data connections resume the control connection's TLS session).
// Its user is a virtual one of its own with a fresh password. Started as root, it switches
// every session to the test account and locks it into root() ("/" is root()); started as
// another user it runs as that user and a session starts in root() without the lock. A
// small listener of the fixture starts one proftpd per connection (its inetd mode): its own
// listener pauses a fraction of a second after every session.
class ProftpdServer : public PeerServer {
public:
    struct Options {
        Tls tls = Tls::None;
        Loopback family = Loopback::V4;
        bool deflate = true;                       // MODE Z
        bool identLookups = false;                 // asks the client's port 113 who it is (mod_ident): the
                                                   // query comes some 5 s after the connection, then the 220
        std::vector<std::string> extraConfig = {}; // further proftpd.conf lines
    };

    ProftpdServer() : ProftpdServer(Options{}) {}
    explicit ProftpdServer(Options options);

    const std::string& certificate() const { return certificateFile(); }

protected:
    ProftpdServer(std::string name, Options options);
    bool Prepare(std::string& why) override;
    bool Configure(ProcessPlan& plan, std::string& why) override;
    // Lines for the server's own role (the proxy fixture puts its proxy settings here).
    virtual std::string RoleConfig() const { return {}; }
    // Whether a session is locked into root() (when started as root).
    virtual bool LocksSessions() const { return true; }
    const Options& options() const { return options_; }

private:
    Options options_;
    bool asRoot_ = false;
};

} // namespace testsupport
