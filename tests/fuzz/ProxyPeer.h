#pragma once

// The proxy's end of the proxy reply fuzzer, on the system's sockets, which the engine's
// own socket vocabulary keeps out of the fuzzer's file.
#include <string>

namespace fuzzsupport {

// A non-blocking listener on 127.0.0.1, made once; `port` receives its port.
int ProxyPeerListener(unsigned& port);
// The next connection to the listener, or -1 while there is none.
int ProxyPeerAccept(int listener);
// Once the first request has come: sends `reply`, ends the sending side and returns true.
bool ProxyPeerAnswer(int connection, const std::string& reply);
void ProxyPeerClose(int connection);

} // namespace fuzzsupport
