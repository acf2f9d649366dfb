// Host look-ups: getaddrinfo in the program's address records, the blocking IPv4
// gethostbyname, and the asynchronous look-ups (an IPv4 host entry, or an address list
// of any family) that run getaddrinfo on a worker thread and post their result to a
// window.
//
// CANCELLING. A look-up's worker writes the caller's buffer (or list slot) and posts its
// message while holding the look-up's own lock, and only when the look-up was not
// cancelled. Cancel takes the same lock, so once it returns the worker can no longer
// touch the buffer or post: the caller may free the buffer at once. A list that the
// worker made for a cancelled look-up is freed by the worker.
#include "platform/SocketAddress.h"
#include "platform/Sockets.h"

#include "platform/Messages.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace platform {

namespace {

// One node of a list given out by getaddrinfo: the record and its address in one
// allocation (the record first, so the one converts to the other); the canonical
// name, when asked for, is a separate array.
struct AddressNode {
    addrinfo info{};
    platform::sockaddr_storage address{};
};
static_assert(std::is_standard_layout_v<AddressNode>);

// The program's AI_PASSIVE, AI_CANONNAME and AI_NUMERICHOST have the system's values.
int SystemFlags(int flags) { return flags & 0x7; }

// IPv4 addresses (network order) of a name, or a socket error code.
int ResolveIpv4(const std::string& name, std::vector<DWORD>& addresses)
{
    ::addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    ::addrinfo* list = nullptr;
    const int result = ::getaddrinfo(name.c_str(), nullptr, &hints, &list);
    if (result != 0)
        return WsaErrorFromLookup(result);
    for (const ::addrinfo* node = list; node != nullptr; node = node->ai_next) {
        if (node->ai_family == AF_INET && node->ai_addr != nullptr)
            addresses.push_back(reinterpret_cast<const ::sockaddr_in*>(node->ai_addr)->sin_addr.s_addr);
    }
    ::freeaddrinfo(list);
    return addresses.empty() ? WSANO_DATA : 0;
}

std::size_t AlignUp(std::size_t offset, std::size_t alignment)
{
    return (offset + alignment - 1) / alignment * alignment;
}

// Writes a host entry with its lists, addresses and name into the buffer. Returns the
// bytes it needs; writes nothing when that is more than `length`.
std::size_t WriteHostEntry(const std::string& name, const std::vector<DWORD>& addresses, char* buffer,
                           std::size_t length)
{
    const std::size_t aliasesAt = AlignUp(sizeof(hostent), alignof(char*));
    const std::size_t addressListAt = aliasesAt + sizeof(char*);
    const std::size_t addressesAt = addressListAt + (addresses.size() + 1) * sizeof(char*);
    const std::size_t nameAt = addressesAt + addresses.size() * sizeof(DWORD);
    const std::size_t needed = nameAt + name.size() + 1;
    if (needed > length)
        return needed;

    auto* entry = reinterpret_cast<hostent*>(buffer);
    auto** aliases = reinterpret_cast<char**>(buffer + aliasesAt);
    auto** addressList = reinterpret_cast<char**>(buffer + addressListAt);
    char* addressBytes = buffer + addressesAt;
    char* nameText = buffer + nameAt;
    aliases[0] = nullptr;
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        std::memcpy(addressBytes + i * sizeof(DWORD), &addresses[i], sizeof(DWORD));
        addressList[i] = addressBytes + i * sizeof(DWORD);
    }
    addressList[addresses.size()] = nullptr;
    std::memcpy(nameText, name.c_str(), name.size() + 1);
    entry->h_name = nameText;
    entry->h_aliases = aliases;
    entry->h_addrtype = static_cast<short>(kFamilyInet);
    entry->h_length = static_cast<short>(sizeof(DWORD));
    entry->h_addr_list = addressList;
    return needed;
}

struct Lookup {
    std::mutex lock;
    bool cancelled = false;
    bool finished = false;
    HWND window = kNoWindow;
    UINT message = 0;
    LookupHandle handle = 0;
    std::string name;
    // An IPv4 host entry goes into the buffer...
    char* buffer = nullptr;
    int length = 0;
    // ...an address list into the slot.
    std::string service;
    bool hasService = false;
    addrinfo hints{};
    bool hasHints = false;
    addrinfo** result = nullptr;
};

std::mutex runningLock;
std::unordered_map<LookupHandle, std::shared_ptr<Lookup>>& Running()
{
    // Never destroyed: a detached worker may still end its look-up while the process
    // exits, after static objects are gone.
    static auto* running = new std::unordered_map<LookupHandle, std::shared_ptr<Lookup>>;
    return *running;
}
LookupHandle nextLookupHandle = 1;

void ForgetLookup(LookupHandle handle);

void RunAddressLookup(const std::shared_ptr<Lookup>& lookup)
{
    addrinfo* list = nullptr;
    const int error = getaddrinfo(lookup->name.c_str(), lookup->hasService ? lookup->service.c_str() : nullptr,
                                  lookup->hasHints ? &lookup->hints : nullptr, &list);
    {
        std::lock_guard guard(lookup->lock);
        if (!lookup->cancelled) {
            *lookup->result = list;
            list = nullptr; // the caller's now
            PostMessage(lookup->window, lookup->message, lookup->handle,
                        WSAMAKEASYNCREPLY(0, static_cast<WORD>(error)));
        }
        lookup->finished = true;
    }
    freeaddrinfo(list);
    ForgetLookup(lookup->handle);
}

void RunLookup(const std::shared_ptr<Lookup>& lookup)
{
    if (lookup->result != nullptr) {
        RunAddressLookup(lookup);
        return;
    }
    std::vector<DWORD> addresses;
    int error = ResolveIpv4(lookup->name, addresses);
    {
        std::lock_guard guard(lookup->lock);
        if (!lookup->cancelled) {
            std::size_t needed = 0;
            if (error == 0) {
                needed =
                    WriteHostEntry(lookup->name, addresses, lookup->buffer, static_cast<std::size_t>(lookup->length));
                if (needed > static_cast<std::size_t>(lookup->length))
                    error = WSAENOBUFS;
            }
            PostMessage(
                lookup->window, lookup->message, lookup->handle,
                WSAMAKEASYNCREPLY(static_cast<WORD>(needed > 0xffff ? 0xffff : needed), static_cast<WORD>(error)));
        }
        lookup->finished = true;
    }
    ForgetLookup(lookup->handle);
}

void ForgetLookup(LookupHandle handle)
{
    std::lock_guard guard(runningLock);
    Running().erase(handle);
}

// Registers the look-up and starts its worker; its handle, or 0 when no thread starts.
LookupHandle StartLookup(const std::shared_ptr<Lookup>& lookup)
{
    {
        std::lock_guard guard(runningLock);
        lookup->handle = nextLookupHandle++;
        Running().emplace(lookup->handle, lookup);
    }
    try {
        std::thread([lookup] { RunLookup(lookup); }).detach();
    } catch (const std::system_error&) {
        ForgetLookup(lookup->handle);
        WSASetLastError(WSAENOBUFS);
        return 0;
    }
    return lookup->handle;
}

} // namespace

int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result)
{
    if (result == nullptr) {
        WSASetLastError(WSAEFAULT);
        return WSAEFAULT;
    }
    *result = nullptr;
    ::addrinfo systemHints{};
    if (hints != nullptr) {
        const int family = address_map::SystemFamily(hints->ai_family);
        if (family < 0) {
            WSASetLastError(WSAEAFNOSUPPORT);
            return WSAEAFNOSUPPORT;
        }
        systemHints.ai_family = family;
        systemHints.ai_socktype = hints->ai_socktype;
        systemHints.ai_protocol = hints->ai_protocol;
        systemHints.ai_flags = SystemFlags(hints->ai_flags);
    }
    ::addrinfo* list = nullptr;
    const int lookupResult = ::getaddrinfo(node, service, hints != nullptr ? &systemHints : nullptr, &list);
    if (lookupResult != 0) {
        const int error = WsaErrorFromLookup(lookupResult);
        WSASetLastError(error);
        return error;
    }
    addrinfo** tail = result;
    for (const ::addrinfo* system = list; system != nullptr; system = system->ai_next) {
        auto node = std::make_unique<AddressNode>();
        int length = static_cast<int>(sizeof node->address);
        if (system->ai_addr == nullptr ||
            !address_map::ToProgram(system->ai_addr, system->ai_addrlen,
                                    reinterpret_cast<platform::sockaddr*>(&node->address), &length))
            continue;
        node->info.ai_flags = hints != nullptr ? hints->ai_flags : 0;
        node->info.ai_family = address_map::ProgramFamily(system->ai_family);
        node->info.ai_socktype = system->ai_socktype;
        node->info.ai_protocol = system->ai_protocol;
        node->info.ai_addrlen = static_cast<std::size_t>(length);
        node->info.ai_addr = reinterpret_cast<platform::sockaddr*>(&node->address);
        if (system->ai_canonname != nullptr) {
            const std::size_t size = std::strlen(system->ai_canonname) + 1;
            node->info.ai_canonname = new char[size];
            std::memcpy(node->info.ai_canonname, system->ai_canonname, size);
        }
        *tail = &node.release()->info;
        tail = &(*tail)->ai_next;
    }
    ::freeaddrinfo(list);
    if (*result == nullptr) {
        WSASetLastError(WSANO_DATA);
        return WSANO_DATA;
    }
    return 0;
}

void freeaddrinfo(addrinfo* list)
{
    while (list != nullptr) {
        addrinfo* next = list->ai_next;
        delete[] list->ai_canonname;
        // The record is the first member of its node.
        delete reinterpret_cast<AddressNode*>(list);
        list = next;
    }
}

hostent* gethostbyname(const char* name)
{
    thread_local std::vector<char> storage;
    if (name == nullptr) {
        WSASetLastError(WSAEFAULT);
        return nullptr;
    }
    std::vector<DWORD> addresses;
    const int error = ResolveIpv4(name, addresses);
    if (error != 0) {
        WSASetLastError(error);
        return nullptr;
    }
    const std::size_t needed = WriteHostEntry(name, addresses, nullptr, 0);
    storage.assign(needed, '\0');
    WriteHostEntry(name, addresses, storage.data(), storage.size());
    return reinterpret_cast<hostent*>(storage.data());
}

LookupHandle WSAAsyncGetHostByName(HWND window, UINT message, const char* name, char* buffer, int length)
{
    if (name == nullptr || buffer == nullptr || length <= 0) {
        WSASetLastError(WSAEFAULT);
        return 0;
    }
    auto lookup = std::make_shared<Lookup>();
    lookup->window = window;
    lookup->message = message;
    lookup->name = name;
    lookup->buffer = buffer;
    lookup->length = length;
    return StartLookup(lookup);
}

LookupHandle WSAAsyncGetAddrInfo(HWND window, UINT message, const char* node, const char* service,
                                 const addrinfo* hints, addrinfo** result)
{
    if (node == nullptr || result == nullptr) {
        WSASetLastError(WSAEFAULT);
        return 0;
    }
    auto lookup = std::make_shared<Lookup>();
    lookup->window = window;
    lookup->message = message;
    lookup->name = node;
    lookup->hasService = service != nullptr;
    if (service != nullptr)
        lookup->service = service;
    lookup->hasHints = hints != nullptr;
    if (hints != nullptr) {
        lookup->hints = *hints;
        lookup->hints.ai_next = nullptr; // only the fields getaddrinfo reads from hints
        lookup->hints.ai_addr = nullptr;
        lookup->hints.ai_canonname = nullptr;
    }
    lookup->result = result;
    *result = nullptr;
    return StartLookup(lookup);
}

int WSACancelAsyncRequest(LookupHandle handle)
{
    std::shared_ptr<Lookup> lookup;
    {
        std::lock_guard guard(runningLock);
        auto it = Running().find(handle);
        if (it != Running().end())
            lookup = it->second;
    }
    if (!lookup) {
        WSASetLastError(WSAEINVAL);
        return SOCKET_ERROR;
    }
    std::lock_guard guard(lookup->lock);
    if (lookup->finished) {
        WSASetLastError(WSAEINVAL);
        return SOCKET_ERROR;
    }
    lookup->cancelled = true;
    return 0;
}

} // namespace platform
