/*
 * Implements the Winsock-style calls on top of Linux sockets. A call on a handle finds its
 * descriptor in the shared table, converts addresses or option names, makes the system call, and
 * turns a failure into an error return plus a code in the thread's last error. Sockets start out
 * non-blocking, and connect, listen, accept, send, recv and closesocket also tell the notification
 * rules what happened. Those hooks take the table lock themselves, so it must not be held when one
 * is called. They may also change errno, so errno is saved before they run.
 */
#include "platform/SocketAddress.h"
#include "platform/SocketTable.h"
#include "platform/Sockets.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <unordered_map>

namespace platform {

namespace socket_table {

namespace {

// Built on first use, so it is ready even for a call made during static initialisation elsewhere.
// Read or change it only with Lock() held.
std::unordered_map<SOCKET, std::shared_ptr<Entry>>& Table()
{
    static std::unordered_map<SOCKET, std::shared_ptr<Entry>> table;
    return table;
}

// Handles start well above small descriptor numbers so the two are not confused.
SOCKET nextHandle = 0x1000;

} // namespace

// Not recursive: a thread that holds it must not call Add, DescriptorOf or a select_rules hook,
// which would lock it again and hang.
std::mutex& Lock()
{
    static std::mutex lock;
    return lock;
}

// Takes Lock() itself. When it returns INVALID_SOCKET the descriptor has not been taken over and
// the caller must close it.
SOCKET Add(int fd, int family, Phase phase)
{
    std::lock_guard guard(Lock());
    // Handles count up and are not reused, so a stale handle fails with WSAENOTSOCK instead of
    // reaching a newer socket. Once the counter arrives at INVALID_SOCKET it stays there and every
    // later Add fails.
    if (nextHandle == INVALID_SOCKET)
        return INVALID_SOCKET;
    auto entry = std::make_shared<Entry>();
    entry->handle = nextHandle++;
    entry->fd = fd;
    entry->family = family;
    entry->phase = phase;
    Table().emplace(entry->handle, entry);
    return entry->handle;
}

// The shared pointer keeps the entry alive even if another thread removes it from the table, but
// its fields still need the lock.
std::shared_ptr<Entry> Find(SOCKET handle)
{
    auto it = Table().find(handle);
    if (it == Table().end()) {
        WSASetLastError(WSAENOTSOCK);
        return nullptr;
    }
    return it->second;
}

// Unlike Find, this leaves the last error alone for an unknown handle; closesocket sets it.
std::shared_ptr<Entry> Remove(SOCKET handle)
{
    auto it = Table().find(handle);
    if (it == Table().end())
        return nullptr;
    // Taken out before the erase, which destroys the map's own pointer.
    std::shared_ptr<Entry> entry = std::move(it->second);
    Table().erase(it);
    return entry;
}

// For an unknown handle Find has already set WSAENOTSOCK, so callers just return their error
// value. The lock is released on return, which leaves them free to call the hooks.
int DescriptorOf(SOCKET handle)
{
    std::lock_guard guard(Lock());
    std::shared_ptr<Entry> entry = Find(handle);
    return entry ? entry->fd : -1;
}

} // namespace socket_table

namespace {

using socket_table::DescriptorOf;
using socket_table::Phase;

// Reads errno, so it must follow the failed system call with nothing in between that could change
// it.
int Fail()
{
    SetLastErrorFromErrno();
    return SOCKET_ERROR;
}

// The system level and name of a socket option, false for one the program does not use.
bool SystemOption(int level, int name, int& systemLevel, int& systemName)
{
    // The level is filled in before the name is checked, so the outputs mean nothing when the
    // result is false.
    if (level == kSolSocket) {
        systemLevel = SOL_SOCKET;
        switch (name) {
        case kSoReuseAddr:
            systemName = SO_REUSEADDR;
            return true;
        case kSoKeepAlive:
            systemName = SO_KEEPALIVE;
            return true;
        case kSoLinger:
            systemName = SO_LINGER;
            return true;
        case kSoSendBuffer:
            systemName = SO_SNDBUF;
            return true;
        case kSoReceiveBuffer:
            systemName = SO_RCVBUF;
            return true;
        case kSoError:
            systemName = SO_ERROR;
            return true;
        case kSoType:
            systemName = SO_TYPE;
            return true;
        default:
            return false;
        }
    }
    if (level == kIpProtoTcp && name == kTcpNoDelay) {
        systemLevel = IPPROTO_TCP;
        systemName = TCP_NODELAY;
        return true;
    }
    return false;
}

} // namespace

SOCKET socket(int family, int type, int protocol)
{
    const int systemFamily = address_map::SystemFamily(family);
    // Refuses an unknown family (-1) and also the unspecified one, since AF_UNSPEC is 0.
    if (systemFamily <= 0) {
        WSASetLastError(WSAEAFNOSUPPORT);
        return INVALID_SOCKET;
    }
    // Setting both flags in the creating call leaves no moment in which a child started by another
    // thread could inherit the descriptor.
    const int fd = ::socket(systemFamily, type | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
    if (fd < 0) {
        SetLastErrorFromErrno();
        return INVALID_SOCKET;
    }
    if (systemFamily == AF_INET6) {
        // An IPv6 socket carries IPv6 only, so IPv4 and IPv6 listeners never collide.
        const int on = 1;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    }
    const SOCKET handle = socket_table::Add(fd, family, Phase::Created);
    if (handle == INVALID_SOCKET) {
        ::close(fd);
        // Add reports no error code of its own, so running out of handles is presented as too many
        // open sockets.
        WSASetLastError(WSAEMFILE);
    }
    return handle;
}

int bind(SOCKET s, const sockaddr* address, int length)
{
    const int fd = DescriptorOf(s);
    if (fd < 0)
        return SOCKET_ERROR;
    ::sockaddr_storage system{};
    socklen_t systemLength = 0;
    if (!address_map::ToSystem(address, length, system, systemLength))
        return SOCKET_ERROR;
    if (::bind(fd, reinterpret_cast<::sockaddr*>(&system), systemLength) != 0)
        return Fail();
    return 0;
}

int connect(SOCKET s, const sockaddr* address, int length)
{
    const int fd = DescriptorOf(s);
    if (fd < 0)
        return SOCKET_ERROR;
    ::sockaddr_storage system{};
    socklen_t systemLength = 0;
    if (!address_map::ToSystem(address, length, system, systemLength))
        return SOCKET_ERROR;
    const int result = ::connect(fd, reinterpret_cast<::sockaddr*>(&system), systemLength);
    // Saved now because the hook below may overwrite errno.
    const int error = result == 0 ? 0 : errno;
    // A non-blocking connect usually stops at EINPROGRESS: the caller gets SOCKET_ERROR with
    // WSAEWOULDBLOCK while the attempt goes on. Other errors, such as EALREADY for a connect that
    // is already running, start nothing new, so the rules are not told.
    if (result == 0 || error == EINPROGRESS) {
        // Also an immediate connect reports its completion with FD_CONNECT.
        select_rules::ConnectStarted(s);
    }
    if (result != 0) {
        WSASetLastError(WsaErrorFromErrno(error));
        return SOCKET_ERROR;
    }
    return 0;
}

int listen(SOCKET s, int backlog)
{
    const int fd = DescriptorOf(s);
    if (fd < 0)
        return SOCKET_ERROR;
    if (::listen(fd, backlog) != 0)
        return Fail();
    // Reached only after the system accepted the listen, so a failed one does not change the
    // socket's phase through this hook.
    select_rules::ListenStarted(s);
    return 0;
}

SOCKET accept(SOCKET s, sockaddr* address, int* length)
{
    const int fd = DescriptorOf(s);
    if (fd < 0)
        return INVALID_SOCKET;
    ::sockaddr_storage peer{};
    socklen_t peerLength = sizeof peer;
    // On Linux the new socket does not inherit non-blocking mode from the listener, so it is asked
    // for again here.
    const int accepted = ::accept4(fd, reinterpret_cast<::sockaddr*>(&peer), &peerLength, SOCK_NONBLOCK | SOCK_CLOEXEC);
    const int error = errno;
    // Called whether or not a connection was waiting, and before the last error is set so that the
    // hook cannot replace it.
    select_rules::AcceptCalled(s);
    if (accepted < 0) {
        WSASetLastError(WsaErrorFromErrno(error));
        return INVALID_SOCKET;
    }
    // A null address skips the conversion, and `length` is then not looked at. With an address,
    // too little room fails the whole call: the connection is already off the listen queue, so it
    // is closed rather than leaked.
    if (address != nullptr &&
        !address_map::ToProgram(reinterpret_cast<::sockaddr*>(&peer), peerLength, address, length)) {
        ::close(accepted);
        return INVALID_SOCKET;
    }
    const int family = address_map::ProgramFamily(peer.ss_family);
    const SOCKET handle = socket_table::Add(accepted, family, Phase::Connected);
    if (handle == INVALID_SOCKET) {
        ::close(accepted);
        WSASetLastError(WSAEMFILE);
    }
    return handle;
}

int send(SOCKET s, const char* data, int length, int flags)
{
    const int fd = DescriptorOf(s);
    if (fd < 0)
        return SOCKET_ERROR;
    if (length < 0) {
        WSASetLastError(WSAEINVAL);
        return SOCKET_ERROR;
    }
    // MSG_NOSIGNAL turns the SIGPIPE of a send on a broken connection into EPIPE, which the caller
    // sees as WSAECONNRESET. A stream send may be partial: given 1000 bytes with room for 400, it
    // returns 400 and the caller must send the rest.
    const ssize_t sent = ::send(fd, data, static_cast<std::size_t>(length), flags | MSG_NOSIGNAL);
    if (sent < 0) {
        const int error = errno;
        // The send buffer is full. This is the one failure the rules hear about.
        if (error == EAGAIN || error == EWOULDBLOCK)
            select_rules::SendBlocked(s);
        WSASetLastError(WsaErrorFromErrno(error));
        return SOCKET_ERROR;
    }
    return static_cast<int>(sent);
}

// A result of 0 for a non-zero length is the end of the stream, and only then is a taken close
// error looked for; a zero-length request must not use it up. Example: the peer resets with 300
// bytes still buffered and the rules have taken the error. One recv returns the 300 bytes, the
// next fails with the reset code, and the one after returns 0. With MSG_PEEK the error stays for
// the next call.
int recv(SOCKET s, char* buffer, int length, int flags)
{
    const int fd = DescriptorOf(s);
    if (fd < 0)
        return SOCKET_ERROR;
    if (length < 0) {
        WSASetLastError(WSAEINVAL);
        return SOCKET_ERROR;
    }
    const ssize_t received = ::recv(fd, buffer, static_cast<std::size_t>(length), flags);
    // Saved before the two hooks; it is used only when `received` is negative.
    const int error = errno;
    // A reset whose error the notification rules already took reads as a clean end
    // here; report the reset instead, so a cut-short stream is not taken as complete.
    const int closeError = received == 0 && length > 0 ? select_rules::TakeCloseError(s, (flags & MSG_PEEK) != 0) : 0;
    // Runs for peeks and failures too, and before the last error is set.
    select_rules::ReceiveCalled(s);
    if (closeError != 0) {
        WSASetLastError(closeError);
        return SOCKET_ERROR;
    }
    if (received < 0) {
        WSASetLastError(WsaErrorFromErrno(error));
        return SOCKET_ERROR;
    }
    return static_cast<int>(received);
}

int shutdown(SOCKET s, int how)
{
    const int fd = DescriptorOf(s);
    if (fd < 0)
        return SOCKET_ERROR;
    if (how < SD_RECEIVE || how > SD_BOTH) {
        WSASetLastError(WSAEINVAL);
        return SOCKET_ERROR;
    }
    // SD_RECEIVE, SD_SEND and SD_BOTH have the values of SHUT_RD, SHUT_WR and SHUT_RDWR.
    if (::shutdown(fd, how) != 0)
        return Fail();
    return 0;
}

// Removing the entry first makes the handle unknown to other threads before the descriptor goes.
// The local shared pointer keeps the entry alive for the steps that follow.
int closesocket(SOCKET s)
{
    std::shared_ptr<socket_table::Entry> entry;
    {
        // The inner scope drops the lock before Closing, which takes it itself.
        std::lock_guard guard(socket_table::Lock());
        entry = socket_table::Remove(s);
    }
    if (!entry) {
        WSASetLastError(WSAENOTSOCK);
        return SOCKET_ERROR;
    }
    // Must come before the close: the watch refers to the descriptor, and the system may give a
    // closed descriptor's number to a new file at once.
    select_rules::Closing(*entry);
    ::close(entry->fd);
    return 0;
}

int getpeername(SOCKET s, sockaddr* address, int* length)
{
    const int fd = DescriptorOf(s);
    if (fd < 0)
        return SOCKET_ERROR;
    ::sockaddr_storage system{};
    socklen_t systemLength = sizeof system;
    if (::getpeername(fd, reinterpret_cast<::sockaddr*>(&system), &systemLength) != 0)
        return Fail();
    // ToProgram has set the last error if it refused, for example WSAEFAULT when *length is too
    // small for the record.
    return address_map::ToProgram(reinterpret_cast<::sockaddr*>(&system), systemLength, address, length) ? 0
                                                                                                         : SOCKET_ERROR;
}

int getsockname(SOCKET s, sockaddr* address, int* length)
{
    const int fd = DescriptorOf(s);
    if (fd < 0)
        return SOCKET_ERROR;
    ::sockaddr_storage system{};
    socklen_t systemLength = sizeof system;
    if (::getsockname(fd, reinterpret_cast<::sockaddr*>(&system), &systemLength) != 0)
        return Fail();
    return address_map::ToProgram(reinterpret_cast<::sockaddr*>(&system), systemLength, address, length) ? 0
                                                                                                         : SOCKET_ERROR;
}

// On entry *length is the room at `value`, on success the bytes written. Linger has its own
// record; every other option is handled as one int.
int getsockopt(SOCKET s, int level, int name, char* value, int* length)
{
    const int fd = DescriptorOf(s);
    if (fd < 0)
        return SOCKET_ERROR;
    int systemLevel = 0;
    int systemName = 0;
    if (!SystemOption(level, name, systemLevel, systemName)) {
        WSASetLastError(WSAENOPROTOOPT);
        return SOCKET_ERROR;
    }
    if (value == nullptr || length == nullptr) {
        WSASetLastError(WSAEFAULT);
        return SOCKET_ERROR;
    }
    if (systemName == SO_LINGER && systemLevel == SOL_SOCKET) {
        ::linger system{};
        socklen_t systemLength = sizeof system;
        if (*length < static_cast<int>(sizeof(platform::linger))) {
            WSASetLastError(WSAEFAULT);
            return SOCKET_ERROR;
        }
        if (::getsockopt(fd, systemLevel, systemName, &system, &systemLength) != 0)
            return Fail();
        // The program's record holds WORDs and the system's holds ints, so the fields are
        // converted one by one: {1, 5} in ints becomes {1, 5} in WORDs.
        const platform::linger programValue{static_cast<WORD>(system.l_onoff != 0), static_cast<WORD>(system.l_linger)};
        std::memcpy(value, &programValue, sizeof programValue);
        *length = sizeof programValue;
        return 0;
    }
    int number = 0;
    socklen_t numberLength = sizeof number;
    if (*length < static_cast<int>(sizeof number)) {
        WSASetLastError(WSAEFAULT);
        return SOCKET_ERROR;
    }
    if (::getsockopt(fd, systemLevel, systemName, &number, &numberLength) != 0)
        return Fail();
    // The option's value is itself an errno value and must be translated like one: ECONNREFUSED
    // becomes WSAECONNREFUSED. Reading it also clears the pending error in the system.
    if (systemLevel == SOL_SOCKET && systemName == SO_ERROR)
        number = WsaErrorFromErrno(number);
    std::memcpy(value, &number, sizeof number);
    *length = sizeof number;
    return 0;
}

int setsockopt(SOCKET s, int level, int name, const char* value, int length)
{
    const int fd = DescriptorOf(s);
    if (fd < 0)
        return SOCKET_ERROR;
    int systemLevel = 0;
    int systemName = 0;
    // The pending error and the socket type can be read but not set, so they are refused like
    // unknown options.
    if (!SystemOption(level, name, systemLevel, systemName) || systemName == SO_ERROR || systemName == SO_TYPE) {
        WSASetLastError(WSAENOPROTOOPT);
        return SOCKET_ERROR;
    }
    if (value == nullptr) {
        WSASetLastError(WSAEFAULT);
        return SOCKET_ERROR;
    }
    if (systemName == SO_LINGER && systemLevel == SOL_SOCKET) {
        platform::linger programValue{};
        if (length < static_cast<int>(sizeof programValue)) {
            WSASetLastError(WSAEFAULT);
            return SOCKET_ERROR;
        }
        std::memcpy(&programValue, value, sizeof programValue);
        const ::linger system{programValue.l_onoff != 0 ? 1 : 0, programValue.l_linger};
        return ::setsockopt(fd, systemLevel, systemName, &system, sizeof system) == 0 ? 0 : Fail();
    }
    // Boolean options may come as one byte, as the engine's callers sometimes pass them.
    int number = 0;
    // Four bytes or more are read as an int. With one to three bytes only the first counts, so a
    // one-byte 1 gives 1; a length of zero or less is an error.
    if (length >= static_cast<int>(sizeof number))
        std::memcpy(&number, value, sizeof number);
    else if (length >= 1)
        number = static_cast<unsigned char>(value[0]);
    else {
        WSASetLastError(WSAEFAULT);
        return SOCKET_ERROR;
    }
    return ::setsockopt(fd, systemLevel, systemName, &number, sizeof number) == 0 ? 0 : Fail();
}

// `unread` is written only on success. A false result does not tell an idle connection from one
// the peer has closed, since both have no bytes to count.
int HasUnreadBytes(SOCKET s, bool& unread)
{
    if (select_rules::KnownUnread(s)) {
        unread = true;
        return 0;
    }
    DWORD count = 0;
    if (ioctlsocket(s, kIoctlReadableCount, &count) != 0)
        return SOCKET_ERROR;
    unread = count > 0;
    return 0;
}

int ioctlsocket(SOCKET s, long command, DWORD* argument)
{
    const int fd = DescriptorOf(s);
    if (fd < 0)
        return SOCKET_ERROR;
    if (argument == nullptr) {
        WSASetLastError(WSAEFAULT);
        return SOCKET_ERROR;
    }
    if (command == kIoctlReadableCount) {
        int unread = 0;
        if (::ioctl(fd, FIONREAD, &unread) != 0)
            return Fail();
        *argument = static_cast<DWORD>(unread);
        return 0;
    }
    if (command == kIoctlNonBlocking) {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0)
            return Fail();
        // F_SETFL replaces the whole set of status flags, so the current ones are read first and
        // only O_NONBLOCK is changed.
        const int wanted = *argument != 0 ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
        return ::fcntl(fd, F_SETFL, wanted) == 0 ? 0 : Fail();
    }
    WSASetLastError(WSAEINVAL);
    return SOCKET_ERROR;
}

DWORD inet_addr(const char* text)
{
    if (text == nullptr)
        return kAddressNone;
    ::in_addr address{};
    if (::inet_aton(text, &address) == 0)
        return kAddressNone;
    return address.s_addr;
}

char* inet_ntoa(in_addr address)
{
    // One buffer per thread: the next call on the same thread overwrites the text, so copy it
    // before converting a second address. The caller must not free it.
    thread_local char text[INET_ADDRSTRLEN];
    ::in_addr system{};
    system.s_addr = address.s_addr;
    if (::inet_ntop(AF_INET, &system, text, sizeof text) == nullptr)
        text[0] = '\0';
    return text;
}

} // namespace platform
