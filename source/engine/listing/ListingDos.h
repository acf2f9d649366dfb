#pragma once

#include <string_view>

#include "core/DirectoryEntry.h"

class CFtpListResult;

namespace listing {

// DOS and IIS lines: date, time, "<DIR>" or a size, name.
//   01-15-05  02:30PM       <DIR>          Folder
//   2005-01-15  14:30            1,234 file name.txt
// Clears the unsure flag.
bool ParseDosLine(CFtpListResult& parser, std::string_view line, CDirectoryEntry& entry);

} // namespace listing
