/*
 * Keeps one last socket error per thread and translates system failures into the codes stored
 * there. Errno values go through a table; look-up results go through a switch that falls back on
 * that table when the cause was a system error. A second table turns codes into English text. The
 * two translators only return a code, while SetLastErrorFromErrno also stores it.
 */
#include "platform/SocketErrors.h"

#include <cerrno>
#include <netdb.h>

namespace platform {

namespace {

// Starts at 0 in each thread. Successful calls do not reset it, so it is meaningful only right
// after a call has reported failure.
thread_local int lastSocketError = 0;

// One row of the errno table. Several errno values may share a code (EMFILE and ENFILE both give
// WSAEMFILE), so the mapping cannot be reversed.
struct ErrnoMapping {
    int errnoValue;
    int wsaError;
};

// EAGAIN and EWOULDBLOCK are the same on Linux; both spellings are listed so the table
// stays right where they differ.
constexpr ErrnoMapping kErrnoMap[] = {
    {EINTR, WSAEINTR},
    {EBADF, WSAENOTSOCK},
    {EACCES, WSAEACCES},
    {EPERM, WSAEACCES},
    {EFAULT, WSAEFAULT},
    {EINVAL, WSAEINVAL},
    {EMFILE, WSAEMFILE},
    {ENFILE, WSAEMFILE},
    {EAGAIN, WSAEWOULDBLOCK},
    {EWOULDBLOCK, WSAEWOULDBLOCK},
    {EINPROGRESS, WSAEWOULDBLOCK},
    {EALREADY, WSAEALREADY},
    {ENOTSOCK, WSAENOTSOCK},
    {EDESTADDRREQ, WSAEDESTADDRREQ},
    {EMSGSIZE, WSAEMSGSIZE},
    {EPROTOTYPE, WSAEPROTOTYPE},
    {ENOPROTOOPT, WSAENOPROTOOPT},
    {EPROTONOSUPPORT, WSAEPROTONOSUPPORT},
    {ESOCKTNOSUPPORT, WSAESOCKTNOSUPPORT},
    {EOPNOTSUPP, WSAEOPNOTSUPP},
    {EPFNOSUPPORT, WSAEPFNOSUPPORT},
    {EAFNOSUPPORT, WSAEAFNOSUPPORT},
    {EADDRINUSE, WSAEADDRINUSE},
    {EADDRNOTAVAIL, WSAEADDRNOTAVAIL},
    {ENETDOWN, WSAENETDOWN},
    {ENETUNREACH, WSAENETUNREACH},
    {ENETRESET, WSAENETRESET},
    {ECONNABORTED, WSAECONNABORTED},
    {ECONNRESET, WSAECONNRESET},
    // A send on a connection that is gone: the peer reset it or it was shut down.
    {EPIPE, WSAECONNRESET},
    {ENOBUFS, WSAENOBUFS},
    {ENOMEM, WSAENOBUFS},
    {EISCONN, WSAEISCONN},
    {ENOTCONN, WSAENOTCONN},
    {ESHUTDOWN, WSAESHUTDOWN},
    {ETOOMANYREFS, WSAETOOMANYREFS},
    {ETIMEDOUT, WSAETIMEDOUT},
    {ECONNREFUSED, WSAECONNREFUSED},
    {ELOOP, WSAELOOP},
    {ENAMETOOLONG, WSAENAMETOOLONG},
    {EHOSTDOWN, WSAEHOSTDOWN},
    {EHOSTUNREACH, WSAEHOSTUNREACH},
};

struct ErrorText {
    int error;
    const char* text;
};

// Code 0 has no row, so asking for the text of "no error" gives the unknown text.
constexpr ErrorText kErrorTexts[] = {
    {WSA_NOT_ENOUGH_MEMORY, "Not enough memory"},
    {WSAEINTR, "Interrupted function call"},
    {WSAEBADF, "File handle is not valid"},
    {WSAEACCES, "Permission denied"},
    {WSAEFAULT, "Bad address"},
    {WSAEINVAL, "Invalid argument"},
    {WSAEMFILE, "Too many open files"},
    {WSAEWOULDBLOCK, "Resource temporarily unavailable"},
    {WSAEINPROGRESS, "Operation now in progress"},
    {WSAEALREADY, "Operation already in progress"},
    {WSAENOTSOCK, "Socket operation on nonsocket"},
    {WSAEDESTADDRREQ, "Destination address required"},
    {WSAEMSGSIZE, "Message too long"},
    {WSAEPROTOTYPE, "Protocol wrong type for socket"},
    {WSAENOPROTOOPT, "Bad protocol option"},
    {WSAEPROTONOSUPPORT, "Protocol not supported"},
    {WSAESOCKTNOSUPPORT, "Socket type not supported"},
    {WSAEOPNOTSUPP, "Operation not supported"},
    {WSAEPFNOSUPPORT, "Protocol family not supported"},
    {WSAEAFNOSUPPORT, "Address family not supported by protocol family"},
    {WSAEADDRINUSE, "Address already in use"},
    {WSAEADDRNOTAVAIL, "Cannot assign requested address"},
    {WSAENETDOWN, "Network is down"},
    {WSAENETUNREACH, "Network is unreachable"},
    {WSAENETRESET, "Network dropped connection on reset"},
    {WSAECONNABORTED, "Software caused connection abort"},
    {WSAECONNRESET, "Connection reset by peer"},
    {WSAENOBUFS, "No buffer space available"},
    {WSAEISCONN, "Socket is already connected"},
    {WSAENOTCONN, "Socket is not connected"},
    {WSAESHUTDOWN, "Cannot send after socket shutdown"},
    {WSAETOOMANYREFS, "Too many references"},
    {WSAETIMEDOUT, "Connection timed out"},
    {WSAECONNREFUSED, "Connection refused"},
    {WSAELOOP, "Cannot translate name"},
    {WSAENAMETOOLONG, "Name too long"},
    {WSAEHOSTDOWN, "Host is down"},
    {WSAEHOSTUNREACH, "No route to host"},
    {WSATYPE_NOT_FOUND, "Class type not found"},
    {WSAHOST_NOT_FOUND, "Host not found"},
    {WSATRY_AGAIN, "Nonauthoritative host not found"},
    {WSANO_RECOVERY, "This is a nonrecoverable error"},
    {WSANO_DATA, "Valid name, no data record of requested type"},
};

} // namespace

int WSAGetLastError() { return lastSocketError; }

void WSASetLastError(int error) { lastSocketError = error; }

int WsaErrorFromErrno(int errnoValue)
{
    // The first matching row wins, so a repeated errno value further down has no effect.
    for (const ErrnoMapping& mapping : kErrnoMap) {
        if (mapping.errnoValue == errnoValue)
            return mapping.wsaError;
    }
    // 0 must stay 0, because getsockopt passes a pending error through here and 0 means there is
    // none. An unlisted value such as ENOSPC becomes WSAEINVAL, so no raw errno number gets out.
    return errnoValue == 0 ? 0 : WSAEINVAL;
}

int WsaErrorFromLookup(int lookupResult)
{
    switch (lookupResult) {
    case 0:
        return 0;
    // A name that exists but has no usable address is reported like an unknown name. The guards
    // are needed because not every netdb.h defines the other two constants.
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
#endif
        return WSAHOST_NOT_FOUND;
    case EAI_AGAIN:
        return WSATRY_AGAIN;
    case EAI_FAIL:
        return WSANO_RECOVERY;
    case EAI_FAMILY:
        return WSAEAFNOSUPPORT;
    case EAI_SOCKTYPE:
        return WSAESOCKTNOSUPPORT;
    case EAI_SERVICE:
        return WSATYPE_NOT_FOUND;
    case EAI_MEMORY:
        return WSA_NOT_ENOUGH_MEMORY;
    case EAI_BADFLAGS:
        return WSAEINVAL;
    // The look-up result only says that errno holds the cause, so call this directly after
    // getaddrinfo, before anything else can change errno.
    case EAI_SYSTEM:
        return WsaErrorFromErrno(errno);
    // A result without a case counts as permanent, so a caller that retries on WSATRY_AGAIN does
    // not retry it.
    default:
        return WSANO_RECOVERY;
    }
}

// Call it directly after the failing system call; even a successful library call in between may
// change errno.
int SetLastErrorFromErrno()
{
    lastSocketError = WsaErrorFromErrno(errno);
    return lastSocketError;
}

// The result points to a string literal: it stays valid for the whole run and must not be freed.
const char* WsaErrorText(int error)
{
    for (const ErrorText& entry : kErrorTexts) {
        if (entry.error == error)
            return entry.text;
    }
    return "Unknown error";
}

} // namespace platform
