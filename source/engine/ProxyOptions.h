#pragma once

#include <memory>

class CProxyLayer;

// The proxy layer a connection adds for the proxy options (OPTION_PROXYTYPE and the
// rest): configured for SOCKS4, SOCKS4A, SOCKS5 or HTTP/1.1, with the login where the
// type carries one and OPTION_PROXYUSELOGON asks for it. Null for a type the program
// does not know: such a connection must not be made, neither through an unconfigured
// layer nor around the proxy.
std::unique_ptr<CProxyLayer> MakeProxyLayerFromOptions(int proxyType);
