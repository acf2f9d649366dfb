/*
 * Translates socket addresses between the program's records and the system's, in both directions.
 * The static assertions pin equal record sizes, so a conversion is a byte copy of the whole record
 * followed by overwriting the family field. RecordSize decides which families have a record at
 * all, and both converters consult it before they write any output. A refused conversion leaves
 * its reason in the thread's last socket error.
 */
#include "platform/SocketAddress.h"

#include <cstddef>
#include <cstring>
#include <netinet/in.h>

namespace platform::address_map {

int SystemFamily(int programFamily)
{
    switch (programFamily) {
    case kFamilyUnspec:
        return AF_UNSPEC;
    case kFamilyInet:
        return AF_INET;
    case kFamilyInet6:
        return AF_INET6;
    default:
        return -1;
    }
}

int ProgramFamily(int systemFamily)
{
    switch (systemFamily) {
    case AF_UNSPEC:
        return kFamilyUnspec;
    case AF_INET:
        return kFamilyInet;
    case AF_INET6:
        return kFamilyInet6;
    default:
        return -1;
    }
}

namespace {

// The program's records have the system's layout; only the family value differs.
static_assert(sizeof(platform::sockaddr_in) == sizeof(::sockaddr_in));
static_assert(sizeof(platform::sockaddr_in6) == sizeof(::sockaddr_in6));
static_assert(offsetof(platform::sockaddr_in6, sin6_addr) == offsetof(::sockaddr_in6, sin6_addr));
static_assert(sizeof(platform::sockaddr_storage) == sizeof(::sockaddr_storage));

// The unspecified family has a number in both maps but no record, so it gets -1 here and both
// converters refuse it.
int RecordSize(int programFamily)
{
    if (programFamily == kFamilyInet)
        return static_cast<int>(sizeof(platform::sockaddr_in));
    if (programFamily == kFamilyInet6)
        return static_cast<int>(sizeof(platform::sockaddr_in6));
    return -1;
}

} // namespace

bool ToSystem(const platform::sockaddr* address, int length, ::sockaddr_storage& out, socklen_t& outLength)
{
    if (address == nullptr || length < static_cast<int>(sizeof(WORD))) {
        WSASetLastError(WSAEFAULT);
        return false;
    }
    // Copied out as bytes, so the caller's buffer needs no particular alignment.
    WORD programFamily = 0;
    std::memcpy(&programFamily, address, sizeof programFamily);
    const int size = RecordSize(programFamily);
    if (size < 0) {
        WSASetLastError(WSAEAFNOSUPPORT);
        return false;
    }
    // A longer buffer is accepted and its tail ignored: an IPv4 address passed with length 128 is
    // copied and reported as 16 bytes.
    if (length < size) {
        WSASetLastError(WSAEFAULT);
        return false;
    }
    std::memset(&out, 0, sizeof out);
    std::memcpy(&out, address, static_cast<std::size_t>(size));
    // The copy brought the program's family number along, so this must come after it.
    out.ss_family = static_cast<sa_family_t>(SystemFamily(programFamily));
    outLength = static_cast<socklen_t>(size);
    return true;
}

bool ToProgram(const ::sockaddr* address, socklen_t systemLength, platform::sockaddr* out, int* length)
{
    const int programFamily = ProgramFamily(address->sa_family);
    const int size = RecordSize(programFamily);
    if (size < 0 || systemLength < static_cast<socklen_t>(size)) {
        WSASetLastError(WSAEAFNOSUPPORT);
        return false;
    }
    // On entry *length is the room in `out`; on failure neither is changed.
    if (out == nullptr || length == nullptr || *length < size) {
        WSASetLastError(WSAEFAULT);
        return false;
    }
    std::memcpy(out, address, static_cast<std::size_t>(size));
    const WORD family = static_cast<WORD>(programFamily);
    std::memcpy(out, &family, sizeof family);
    *length = size;
    return true;
}

} // namespace platform::address_map
