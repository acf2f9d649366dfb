#pragma once

// Conversion between the program's address records (family numbers as the engine
// keeps them) and the system's. Not for use above the platform layer.
#include "platform/Sockets.h"

#include <sys/socket.h>

namespace platform::address_map {

// The system family of a program family, -1 when there is none.
int SystemFamily(int programFamily);
// The program family of a system family, -1 when there is none.
int ProgramFamily(int systemFamily);

// Copies an address of the program into a system record. False with WSAEFAULT for a
// short length, WSAEAFNOSUPPORT for an unknown family.
bool ToSystem(const platform::sockaddr* address, int length, ::sockaddr_storage& out, socklen_t& outLength);

// Copies a system address into the program's record of at most *length bytes and sets
// *length to its size. False with WSAEFAULT when it does not fit, WSAEAFNOSUPPORT for a
// family the program does not know.
bool ToProgram(const ::sockaddr* address, socklen_t systemLength, platform::sockaddr* out, int* length);

} // namespace platform::address_map
