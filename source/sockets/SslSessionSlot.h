#pragma once

#include "sockets/SslHandles.h"

// The newest resumable TLS session of a control connection. The control connection's TLS
// layer fills it as the server hands out sessions; the layers of its data connections
// resume from it (servers commonly demand that a data connection resumes the control
// connection's session) and put back the sessions they are given in turn, since a
// TLS 1.3 session may serve only once. All users live on one thread.
class CSslSessionSlot {
public:
    // Takes over the reference held by `session`.
    void Store(SSL_SESSION* session) { m_session.reset(session); }
    // The newest session, none before the first.
    SSL_SESSION* Get() const { return m_session.get(); }

private:
    SslSessionPtr m_session;
};
