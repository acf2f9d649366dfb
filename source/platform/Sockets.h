#pragma once

// The socket vocabulary of the engine: handles, the program's own address family and
// option numbers, address records in their usual layout, and the calls that use them.
//
// Family and option numbers keep the values the engine stores and compares (AF_INET6
// is 23 here); they are mapped to the system's values inside each call. Engine code
// therefore never includes the system socket headers: they define the same names as
// macros with other values. This header refuses to come after them.
#if defined(AF_INET6) || defined(SOL_SOCKET) || defined(FIONREAD) || defined(INADDR_ANY)
#error "platform/Sockets.h must be included before any system socket header"
#endif

#include "platform/SocketErrors.h"
#include "platform/Types.h"

#include <cstddef>
#include <cstdint>

namespace platform {

// A socket handle. Handles are never reused while the process lives (unlike the
// descriptor numbers below them), so a late notification or a posted record that
// names a closed socket can never be taken for a newer one.
using SOCKET = UINT_PTR;
inline constexpr SOCKET INVALID_SOCKET = ~static_cast<SOCKET>(0);
inline constexpr int SOCKET_ERROR = -1;

// Identifies a running asynchronous host look-up. 0 is none.
using LookupHandle = UINT_PTR;

inline constexpr int kFamilyUnspec = 0;
inline constexpr int kFamilyInet = 2;
inline constexpr int kFamilyInet6 = 23;
inline constexpr int AF_UNSPEC = kFamilyUnspec;
inline constexpr int AF_INET = kFamilyInet;
inline constexpr int AF_INET6 = kFamilyInet6;
inline constexpr int PF_INET = kFamilyInet;
inline constexpr int PF_INET6 = kFamilyInet6;

inline constexpr int SOCK_STREAM = 1;
inline constexpr int SOCK_DGRAM = 2;
inline constexpr int kIpProtoTcp = 6;
inline constexpr int IPPROTO_TCP = kIpProtoTcp;

// Option levels and names; the k names stay usable where the system headers are seen.
inline constexpr int kSolSocket = 0xffff;
inline constexpr int kSoReuseAddr = 0x0004;
inline constexpr int kSoKeepAlive = 0x0008;
inline constexpr int kSoLinger = 0x0080;
inline constexpr int kSoSendBuffer = 0x1001;
inline constexpr int kSoReceiveBuffer = 0x1002;
inline constexpr int kSoError = 0x1007;
inline constexpr int kSoType = 0x1008;
inline constexpr int kTcpNoDelay = 0x0001;
inline constexpr int SOL_SOCKET = kSolSocket;
inline constexpr int SO_REUSEADDR = kSoReuseAddr;
inline constexpr int SO_KEEPALIVE = kSoKeepAlive;
inline constexpr int SO_LINGER = kSoLinger;
inline constexpr int SO_SNDBUF = kSoSendBuffer;
inline constexpr int SO_RCVBUF = kSoReceiveBuffer;
inline constexpr int SO_ERROR = kSoError;
inline constexpr int SO_TYPE = kSoType;
inline constexpr int TCP_NODELAY = kTcpNoDelay;

inline constexpr int SD_RECEIVE = 0;
inline constexpr int SD_SEND = 1;
inline constexpr int SD_BOTH = 2;

inline constexpr int MSG_OOB = 0x1;
inline constexpr int MSG_PEEK = 0x2;

inline constexpr long kIoctlReadableCount = 0x4004667FL;
inline constexpr long kIoctlNonBlocking = 0x8004667EL;
inline constexpr long FIONREAD = kIoctlReadableCount;
inline constexpr long FIONBIO = kIoctlNonBlocking;

inline constexpr DWORD kAddressAny = 0x00000000;
inline constexpr DWORD kAddressNone = 0xffffffff;
inline constexpr DWORD INADDR_ANY = kAddressAny;
inline constexpr DWORD INADDR_NONE = kAddressNone;

inline constexpr int AI_PASSIVE = 0x1;
inline constexpr int AI_CANONNAME = 0x2;
inline constexpr int AI_NUMERICHOST = 0x4;

// Notification events of AsyncSelect.
inline constexpr long FD_READ = 0x01;
inline constexpr long FD_WRITE = 0x02;
inline constexpr long FD_OOB = 0x04;
inline constexpr long FD_ACCEPT = 0x08;
inline constexpr long FD_CONNECT = 0x10;
inline constexpr long FD_CLOSE = 0x20;

// The size of a host look-up result buffer that always suffices.
inline constexpr int MAXGETHOSTSTRUCT = 1024;

// A notification's lParam: the event in the low word, the error in the high word.
inline constexpr LPARAM WSAMAKESELECTREPLY(WORD event, WORD error) { return MakeLong(event, error); }
inline constexpr WORD WSAGETSELECTEVENT(LPARAM lParam) { return LoWord(static_cast<std::uintptr_t>(lParam)); }
inline constexpr WORD WSAGETSELECTERROR(LPARAM lParam) { return HiWord(static_cast<std::uintptr_t>(lParam)); }
// A look-up result's lParam: the buffer length needed in the low word, the error in the high word.
inline constexpr LPARAM WSAMAKEASYNCREPLY(WORD length, WORD error) { return MakeLong(length, error); }
inline constexpr WORD WSAGETASYNCBUFLEN(LPARAM lParam) { return LoWord(static_cast<std::uintptr_t>(lParam)); }
inline constexpr WORD WSAGETASYNCERROR(LPARAM lParam) { return HiWord(static_cast<std::uintptr_t>(lParam)); }

struct in_addr {
    DWORD s_addr; // network byte order
};

struct in6_addr {
    BYTE s6_addr[16];
};

struct sockaddr {
    WORD sa_family;
    char sa_data[14];
};

struct sockaddr_in {
    WORD sin_family;
    WORD sin_port; // network byte order
    in_addr sin_addr;
    char sin_zero[8];
};

struct sockaddr_in6 {
    WORD sin6_family;
    WORD sin6_port; // network byte order
    DWORD sin6_flowinfo;
    in6_addr sin6_addr;
    DWORD sin6_scope_id;
};

struct alignas(8) sockaddr_storage {
    WORD ss_family;
    char ss_data[126];
};

struct addrinfo {
    int ai_flags;
    int ai_family;
    int ai_socktype;
    int ai_protocol;
    std::size_t ai_addrlen;
    char* ai_canonname;
    sockaddr* ai_addr;
    addrinfo* ai_next;
};

struct hostent {
    char* h_name;
    char** h_aliases;
    short h_addrtype;
    short h_length;
    char** h_addr_list;
};

struct linger {
    WORD l_onoff;
    WORD l_linger;
};

constexpr WORD htons(WORD value) { return static_cast<WORD>((value << 8) | (value >> 8)); }
constexpr WORD ntohs(WORD value) { return htons(value); }
constexpr DWORD htonl(DWORD value)
{
    return ((value & 0xffU) << 24) | ((value & 0xff00U) << 8) | ((value >> 8) & 0xff00U) | (value >> 24);
}
constexpr DWORD ntohl(DWORD value) { return htonl(value); }

// The calls. They behave as their Windows Sockets namesakes: every socket is
// non-blocking, failures return SOCKET_ERROR (or INVALID_SOCKET) with the reason in
// WSAGetLastError, and lengths are ints.
SOCKET socket(int family, int type, int protocol);
int bind(SOCKET s, const sockaddr* address, int length);
int connect(SOCKET s, const sockaddr* address, int length);
int listen(SOCKET s, int backlog);
SOCKET accept(SOCKET s, sockaddr* address, int* length);
int send(SOCKET s, const char* data, int length, int flags);
int recv(SOCKET s, char* buffer, int length, int flags);
int shutdown(SOCKET s, int how);
// Closes the socket and removes its queued notifications (see AsyncSelect).
int closesocket(SOCKET s);
int getpeername(SOCKET s, sockaddr* address, int* length);
int getsockname(SOCKET s, sockaddr* address, int* length);
int getsockopt(SOCKET s, int level, int name, char* value, int* length);
int setsockopt(SOCKET s, int level, int name, const char* value, int length);
int ioctlsocket(SOCKET s, long command, DWORD* argument);
// Whether bytes wait to be read: answered without a system call when a read
// notification was posted for them and no recv has come since, else asked as FIONREAD.
// SOCKET_ERROR (with the last error) when the question fails.
int HasUnreadBytes(SOCKET s, bool& unread);

// Dotted IPv4 text to an address in network order; INADDR_NONE when it is not one.
DWORD inet_addr(const char* text);
// The dotted text of an IPv4 address, in a buffer of the calling thread.
char* inet_ntoa(in_addr address);

// Resolves a host and service. Returns 0 or a socket error code (also left in the last
// error). The list is the caller's, freed with freeaddrinfo.
int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result);
void freeaddrinfo(addrinfo* list);
// Blocking IPv4 look-up; the result lives in a buffer of the calling thread until its
// next call. nullptr with the error set when the name does not resolve.
hostent* gethostbyname(const char* name);

// Selects the events about which `window` receives `message` (wParam = the socket,
// lParam = WSAMAKESELECTREPLY(event, error)). See AsyncSelect.cpp for the rules.
// Call it on the thread that owns `window`; a mask of 0 ends the selection.
int WSAAsyncSelect(SOCKET s, HWND window, UINT message, long events);

// Starts an IPv4 look-up of `name` on a worker thread. When it ends, a hostent record
// is written into `buffer` and `message` is posted to `window` with wParam = the
// handle and lParam = WSAMAKEASYNCREPLY(length, error). Returns 0 on failure.
LookupHandle WSAAsyncGetHostByName(HWND window, UINT message, const char* name, char* buffer, int length);
// getaddrinfo on a worker thread, for every family. When it ends, the list (null on an
// error) is stored in *result, which then belongs to the caller (freed with
// freeaddrinfo), and `message` is posted to `window` with wParam = the handle and lParam =
// WSAMAKEASYNCREPLY(0, error). `result` must stay valid until then or until the look-up
// is cancelled. Returns 0 on failure.
LookupHandle WSAAsyncGetAddrInfo(HWND window, UINT message, const char* node, const char* service,
                                 const addrinfo* hints, addrinfo** result);
// Cancels a look-up: once this returns, the look-up writes nothing and posts nothing.
// SOCKET_ERROR with WSAEINVAL when it had already ended or is unknown.
int WSACancelAsyncRequest(LookupHandle handle);

} // namespace platform
