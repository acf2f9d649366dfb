#pragma once

#include "PeerServer.h"

namespace testsupport {

// vsftpd: plain FTP, explicit or implicit TLS, passive and active data connections, IPv6.
// It logs in the test account (PeerAccount.h), so it needs the tests to run as root. With TLS
// it demands TLS on the control and data connections and, by default, that every data
// connection resumes the control connection's TLS session.
class VsftpdServer : public PeerServer {
public:
    struct Options {
        Tls tls = Tls::None;
        Loopback family = Loopback::V4;
        bool passive = true;                       // PASV and EPSV allowed
        bool active = true;                        // PORT and EPRT allowed
        bool utf8Filesystem = false;               // announces UTF8 in FEAT
        bool requireSslReuse = true;               // data connections must resume the TLS session
        std::vector<std::string> extraConfig = {}; // further "name=value" lines
    };

    VsftpdServer() : VsftpdServer(Options{}) {}
    explicit VsftpdServer(Options options);

    const Options& options() const { return options_; }
    // The server's certificate (PEM), when it uses TLS.
    const std::string& certificate() const { return certificateFile(); }

protected:
    bool Prepare(std::string& why) override;
    bool Configure(ProcessPlan& plan, std::string& why) override;

private:
    Options options_;
};

} // namespace testsupport
