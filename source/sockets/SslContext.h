#pragma once

#include "sockets/SslHandles.h"

#include <string>

// The process-wide side of the TLS layer: library start-up and the TLS contexts.
//
// CONTEXTS. Every client context is made here and counted in one process-wide map
// (context -> users). A layer that starts without a shared context gets a context of its
// own (count 1); a layer may share a context that the map holds, which adds a user. The
// last Release frees it. One lock guards the map.
//
// CLIENT SETTINGS. Contexts use the generic TLS client method with TLS 1.2 as the
// lowest version and the library's default options (secure renegotiation only, extended
// master secret, an unexpected end of the stream is an error). The peer's certificate is
// always verified against the given CA file; the verify callback sees every result and
// decides that the handshake goes on, so that the owner can put the certificate to the
// user afterwards. Client sessions are handed to the new-session callback (and not kept
// in the context), so that the layer can offer them to its data connections.
class CSslContext {
public:
    using VerifyCallback = int (*)(int, X509_STORE_CTX*);
    using NewSessionCallback = int (*)(SSL*, SSL_SESSION*);

    // Starts the library once per process; false when it cannot start.
    static bool InitLibrary();

    // The index under which a connection object keeps its layer (SSL_get_ex_data).
    static int LayerIndex();

    // A new client context in the map with one user; none on failure. `caProblem` is
    // set when the CA file cannot be read (the context is still made: every certificate
    // then fails verification and is put to the user).
    static SSL_CTX* CreateClient(const std::string& caFile, VerifyCallback verify, NewSessionCallback newSession,
                                 std::string& caProblem);

    // A context for the server side of a connection, in the map with one user.
    static SSL_CTX* CreateServer();

    // Adds a user to a context the map holds; false for one it does not hold.
    static bool Share(SSL_CTX* context);

    // Drops a user; the last one frees the context.
    static void Release(SSL_CTX* context);

    // Users of a context (0 when the map does not hold it).
    static int Users(SSL_CTX* context);
};
