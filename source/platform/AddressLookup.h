#pragma once

#include "platform/Sockets.h"
#include "platform/Types.h"

#include <functional>
#include <string>

namespace platform {

// One asynchronous address look-up whose result comes back to the thread that started it
// as a call, from that thread's message loop (WSAAsyncGetAddrInfo with a hidden window of
// its own). Cancel, a new Start or the destructor drop a running look-up: its call never
// comes. Use it on one thread only.
class AddressLookup {
public:
    // `error` is a socket error code; `list` is null on an error and the callee's to free
    // with freeaddrinfo otherwise.
    using Done = std::function<void(int error, addrinfo* list)>;

    AddressLookup() = default;
    ~AddressLookup();
    AddressLookup(const AddressLookup&) = delete;
    AddressLookup& operator=(const AddressLookup&) = delete;

    // Starts looking up `node` with `hints` (no service). False, with the last error set,
    // when no look-up could start; `done` is never called then.
    bool Start(const std::string& node, const addrinfo& hints, Done done);
    void Cancel();
    bool IsRunning() const { return handle_ != 0; }

private:
    static LRESULT Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    void Finish(LookupHandle handle, int error);

    HWND window_ = kNoWindow;
    LookupHandle handle_ = 0;
    addrinfo* list_ = nullptr; // written by the look-up before its message is posted
    Done done_;
};

} // namespace platform
