#pragma once

#include <string_view>

#include "core/DirectoryEntry.h"

class CFtpListResult;

namespace listing {

// VMS lines: name;version, blocks (used/allocated), date, [time], [owner], (protection).
//   FILE.TXT;3       12/24   15-JAN-2005 14:05:30  [GROUP,OWNER]  (RWED,RWED,RE,)
//   DATA.DIR;1        1/3    15-JAN-2005 14:05:30  [GROUP,OWNER]  (RWE,RWE,RE,E)
// A long name may stand alone on its line; the parser joins it with the next one. The
// name keeps its version here; the parser cuts it off. The unsure flag stays set.
bool ParseVmsLine(CFtpListResult& parser, std::string_view line, CDirectoryEntry& entry);

} // namespace listing
