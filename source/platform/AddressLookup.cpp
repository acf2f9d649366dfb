#include "platform/AddressLookup.h"

#include "platform/Messages.h"

#include <utility>

namespace platform {

namespace {

constexpr const char* kWindowClass = "Morovanta address look-up";
constexpr UINT kResolvedMessage = WM_USER + 1;

} // namespace

AddressLookup::~AddressLookup()
{
    Cancel();
    if (window_ != kNoWindow)
        DestroyWindow(window_);
}

bool AddressLookup::Start(const std::string& node, const addrinfo& hints, Done done)
{
    Cancel();
    if (window_ == kNoWindow) {
        if (!RegisterClass(kWindowClass, Procedure))
            return false;
        window_ = CreateWindow(kWindowClass, "");
        if (window_ == kNoWindow)
            return false;
        SetWindowLongPtr(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    handle_ = WSAAsyncGetAddrInfo(window_, kResolvedMessage, node.c_str(), nullptr, &hints, &list_);
    if (handle_ == 0)
        return false;
    done_ = std::move(done);
    return true;
}

void AddressLookup::Cancel()
{
    if (handle_ != 0) {
        WSACancelAsyncRequest(handle_);
        handle_ = 0;
    }
    // A look-up that ended just before the cancel has stored its list, and its message
    // may be queued: the list goes here, the message finds no look-up of its handle.
    freeaddrinfo(list_);
    list_ = nullptr;
    done_ = nullptr;
}

LRESULT AddressLookup::Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* lookup = reinterpret_cast<AddressLookup*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
    if (message != kResolvedMessage || lookup == nullptr)
        return DefWindowProc(hwnd, message, wParam, lParam);
    lookup->Finish(static_cast<LookupHandle>(wParam), WSAGETASYNCERROR(lParam));
    return 0;
}

void AddressLookup::Finish(LookupHandle handle, int error)
{
    if (handle == 0 || handle != handle_)
        return; // of a cancelled look-up
    addrinfo* list = std::exchange(list_, nullptr);
    handle_ = 0;
    Done done = std::move(done_);
    done_ = nullptr;
    if (!done) {
        freeaddrinfo(list);
        return;
    }
    // The call may start another look-up or destroy this object: nothing is touched after.
    done(error, list);
}

} // namespace platform
