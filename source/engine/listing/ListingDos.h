#pragma once

#include <string_view>

#include "core/DirectoryEntry.h"

class CFtpListResult;

namespace listing {

// DOS and IIS lines: date, time, "<DIR>", "<JUNCTION>" or a size, name.
//   01-15-05  02:30PM       <DIR>          Folder
//   2005-01-15  14:30            1,234 file name.txt
//   01-15-05  02:30PM       <JUNCTION>     Docs => C:\Users\Docs      (a link to a folder)
// The name starts one blank after the size, or in the size column's place after a
// folder mark, so blanks of its own stay. Clears the unsure flag.
bool ParseDosLine(CFtpListResult& parser, std::string_view line, CDirectoryEntry& entry);

} // namespace listing
