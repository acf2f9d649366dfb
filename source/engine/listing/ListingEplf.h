#pragma once

#include <string_view>

#include "core/DirectoryEntry.h"

class CFtpListResult;

namespace listing {

// EPLF lines: '+', comma-separated facts, a tab, the name.
//   +i8388621.48594,m825718503,r,s280,up644,\tdjb.html
// Facts: "/" a folder, s the size, m the modification time (seconds since 1970, shown in
// local time), up the permissions. A line without a size fact has an unknown size (-1).
// Clears the unsure flag.
bool ParseEplfLine(CFtpListResult& parser, std::string_view line, CDirectoryEntry& entry);

} // namespace listing
