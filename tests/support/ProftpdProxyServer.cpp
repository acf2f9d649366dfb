/*
 * Turns the ProFTPD fixture into a forward FTP proxy: the parent still makes the login and the
 * base configuration, and the proxy block joins it through RoleConfig().
 */
#include "ProftpdProxyServer.h"

#include <sys/stat.h>

namespace testsupport {
// Leaves tls at None, so the parent writes no mod_tls block and RoleConfig() loads that module
// itself.
ProftpdProxyServer::ProftpdProxyServer(Options options)
    : ProftpdServer("proftpd-proxy", {.family = Loopback::V4, .deflate = false, .extraConfig = options.extraConfig})
{}

bool ProftpdProxyServer::Prepare(std::string& why)
{
    if (!ProftpdServer::Prepare(why)) {
        return false;
    }
    // RoleConfig() writes this same path after ProxyTables, so change both together.
    const std::string tables = folder() + "/proxy-tables";
    mkdir(tables.c_str(), 0755);
    AddLogFile(folder() + "/proxy.log");
    return true;
}

// The parent's Configure() inserts this before the extraConfig lines. Forwarding is enabled just
// for clients coming from host().
std::string ProftpdProxyServer::RoleConfig() const
{
    // mod_proxy takes its OpenSSL symbols from mod_tls, which must come first.
    return "LoadModule mod_tls.c\n"
           "LoadModule mod_proxy.c\n"
           "<IfModule mod_proxy.c>\n"
           "  ProxyEngine on\n"
           "  ProxyLog " +
           folder() +
           "/proxy.log\n"
           "  ProxyTables " +
           folder() +
           "/proxy-tables\n"
           "  ProxyRole forward\n"
           "  ProxyForwardMethod user@host\n"
           // Never anywhere but the loopback address (no backslashes: the parser eats them).
           "  ProxyForwardTo ^127[.]0[.]0[.]1:[0-9]+$\n"
           "  ProxyTimeoutConnect 5\n"
           "</IfModule>\n"
           "<Class loopback>\n"
           "  From " +
           host() +
           "\n"
           "  ProxyForwardEnabled on\n"
           "</Class>\n";
}

} // namespace testsupport
