#pragma once

#include <string_view>

#include "core/DirectoryEntry.h"

class CFtpListResult;

namespace listing {

// UNIX ls lines and their relatives:
//   -rw-r--r--   1 owner group   1234 Jan 15 14:05 name
//   drwxr-xr-x   2 owner           512 Jan 15  2005 name          (no group)
//   lrwxrwxrwx   1 owner group     11 2005-01-15 14:05 link -> target
//   drwxr-xr-x+  3 owner group   4096 15.01.2005 09:00 name       (ACL mark, numeric dates)
//   -rw-r--r--   1 Domain Users 1001 99 Jan 15 14:05 name         (blanks and digits in owners)
//   crw-rw-rw-   1 root tty      5,  0 Jan 15 14:05 tty           (a device: no size)
//   d [RWCEAFMS] owner             512 Jan 15 14:05 name          (Netware)
//   drwxr-xr-x folder 2 May 10 1996 name                          (a Macintosh server)
// The date is the first that follows a size; the size is the token before it and the
// owner/group text everything between the link count and the size. The name starts one
// blank after the date and keeps blanks of its own. Fields that are out of range or
// not numbers where numbers belong refuse the line. Clears the unsure flag.
bool ParseUnixLine(CFtpListResult& parser, std::string_view line, CDirectoryEntry& entry);

} // namespace listing
