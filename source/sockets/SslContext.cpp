/*
 * Builds TLS contexts with OpenSSL and keeps each alive while layers use it. A new context moves
 * from its owning handle into a process-wide map with a count of one; sharing raises the count,
 * releasing lowers it. The map is touched only under the one mutex.
 */
#include "sockets/SslContext.h"

#include <openssl/err.h>

#include <map>
#include <mutex>

namespace {

std::mutex& ContextLock()
{
    static std::mutex lock;
    return lock;
}

std::map<SSL_CTX*, int>& ContextMap()
{
    static std::map<SSL_CTX*, int> contexts;
    return contexts;
}

SSL_CTX* Enter(SslContextPtr context)
{
    std::lock_guard guard(ContextLock());
    SSL_CTX* raw = context.release();
    ContextMap()[raw] = 1;
    return raw;
}

} // namespace

bool CSslContext::InitLibrary()
{
    return OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr) == 1;
}

int CSslContext::LayerIndex()
{
    // Each call of SSL_get_ex_new_index reserves another slot, so the static keeps one index for
    // storing and looking up alike.
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

SSL_CTX* CSslContext::CreateClient(const std::string& caFile, VerifyCallback verify, NewSessionCallback newSession,
                                   std::string& caProblem)
{
    caProblem.clear();
    SslContextPtr context(SSL_CTX_new(TLS_client_method()));
    if (!context || SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION) != 1) {
        return nullptr;
    }
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, verify);
    // The client cache mode is what makes OpenSSL call newSession.
    SSL_CTX_set_session_cache_mode(context.get(), SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(context.get(), newSession);
    if (caFile.empty()) {
        caProblem = "No file of trusted certificates given";
    } else if (SSL_CTX_load_verify_locations(context.get(), caFile.c_str(), nullptr) != 1) {
        // The newest queue entry gives the reason; the queue is then emptied so that a later
        // SSL_get_error doesn't blame these entries on its own call.
        const unsigned long code = ERR_peek_last_error();
        char reason[256];
        ERR_error_string_n(code, reason, sizeof reason);
        caProblem = "Can't read the trusted certificates from \"" + caFile + "\": " + reason;
        ERR_clear_error();
    }
    return Enter(std::move(context));
}

SSL_CTX* CSslContext::CreateServer()
{
    SslContextPtr context(SSL_CTX_new(TLS_server_method()));
    if (!context || SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION) != 1) {
        return nullptr;
    }
    return Enter(std::move(context));
}

bool CSslContext::Share(SSL_CTX* context)
{
    // Lookup and increment share one lock, so no Release can free the context between them.
    std::lock_guard guard(ContextLock());
    auto found = ContextMap().find(context);
    if (found == ContextMap().end() || found->second < 1) {
        return false;
    }
    ++found->second;
    return true;
}

void CSslContext::Release(SSL_CTX* context)
{
    if (context == nullptr) {
        return;
    }
    std::lock_guard guard(ContextLock());
    auto found = ContextMap().find(context);
    if (found == ContextMap().end()) {
        return;
    }
    // After CreateClient and one Share the count is 2: the first Release leaves 1, the second
    // erases the entry and frees.
    if (--found->second <= 0) {
        ContextMap().erase(found);
        SSL_CTX_free(context);
    }
}

int CSslContext::Users(SSL_CTX* context)
{
    std::lock_guard guard(ContextLock());
    auto found = ContextMap().find(context);
    // Looking up with find adds no entry for an unknown context.
    return found == ContextMap().end() ? 0 : found->second;
}
