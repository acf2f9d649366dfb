#pragma once

#include "sockets/SslHandles.h"

#include <deque>

// The resumable TLS sessions of a control connection. The control connection's TLS
// layer fills it as the server hands out sessions; the layers of its data connections
// resume from it (servers commonly demand that a data connection resumes the control
// connection's session) and put back the sessions they are given in turn.
//
// A TLS 1.3 server may accept each session only once and hands out fresh ones after
// most handshakes, though a short data connection may end before they arrive, and some
// servers issue none on upload connections. So every session is kept until a data
// connection takes it, oldest first. When none is fresh, a copy of the newest one is lent
// (a TLS 1.2 session serves any number of times, and a server that issues no fresh
// TLS 1.3 ticket takes its last one again); the newest is dropped as soon as a fresh one
// comes. All users live on one thread.
class CSslSessionSlot {
public:
    static constexpr std::size_t kMaxKept = 16;

    // Takes over the reference held by `session`.
    void Store(SSL_SESSION* session)
    {
        if (m_bNewestLent && !m_sessions.empty()) {
            m_sessions.pop_back();
        }
        m_bNewestLent = false;
        m_sessions.emplace_back(session);
        if (m_sessions.size() > kMaxKept) {
            m_sessions.pop_front();
        }
    }

    // A session to resume (a reference of the caller's own), none before the first.
    SslSessionPtr Take()
    {
        if (m_sessions.empty()) {
            return nullptr;
        }
        if (m_sessions.size() == 1) {
            // A copy: the library marks a TLS 1.3 session it has resumed as spent, so the
            // kept one itself could not be offered again.
            m_bNewestLent = true;
            return SslSessionPtr(SSL_SESSION_dup(m_sessions.front().get()));
        }
        SslSessionPtr oldest = std::move(m_sessions.front());
        m_sessions.pop_front();
        return oldest;
    }

    std::size_t Count() const { return m_sessions.size(); }

private:
    std::deque<SslSessionPtr> m_sessions;
    bool m_bNewestLent = false; // the last one has served a connection already
};
