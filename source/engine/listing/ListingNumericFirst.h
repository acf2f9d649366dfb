#pragma once

#include <string_view>

#include "core/DirectoryEntry.h"

class CFtpListResult;

namespace listing {

// Lines that start with a number:
//   100644 1 0 1234 1105797900 name                   (octal mode, links, size, UTC seconds)
//        0           DIR   12-23-97   11:51  FOLDER    (size, attributes, date, time: OS/2)
//   1234 Jan 15, 2005 14:05 name                       (size, month day, year, time)
// Clears the unsure flag.
bool ParseNumericFirstLine(CFtpListResult& parser, std::string_view line, CDirectoryEntry& entry);

} // namespace listing
