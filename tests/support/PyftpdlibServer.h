#pragma once

#include "PeerServer.h"

namespace testsupport {

// pyftpdlib (python3-pyftpdlib) for behaviours the other servers lack: a test passes Python
// code that defines `class Handler(BaseHandler)`, overriding any of pyftpdlib's handler
// methods (ftp_LIST, ftp_PASV, on_login, ...). BaseHandler is pyftpdlib's FTPHandler; the
// code can also use `ROOT` (the served folder). Plain FTP only: pyftpdlib's TLS data
// connections fail with Debian's pyOpenSSL, and the other servers cover TLS. The user is a
// virtual one with a fresh password and every permission; "/" is root(). Runs unprivileged.
class PyftpdlibServer : public PeerServer {
public:
    struct Options {
        Loopback family = Loopback::V4;
        std::string handlerCode = {}; // Python source, see above
    };

    PyftpdlibServer() : PyftpdlibServer(Options{}) {}
    explicit PyftpdlibServer(Options options);

protected:
    bool Prepare(std::string& why) override;
    bool Configure(ProcessPlan& plan, std::string& why) override;

private:
    Options options_;
};

} // namespace testsupport
