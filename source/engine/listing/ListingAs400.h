#pragma once

#include <string_view>

#include "core/DirectoryEntry.h"

class CFtpListResult;

namespace listing {

// AS/400 lines: owner, size, date, time, object type, name; a name ending in '/' is a
// folder.
//   QSYS            77824 02/23/00 15:09:55 *DIR       QSYS/
//   QPGMR          135168 04/03/19 10:47:37 *FILE      QGPL.FILE
// The unsure flag stays set.
bool ParseOwnerFirstLine(CFtpListResult& parser, std::string_view line, CDirectoryEntry& entry);

} // namespace listing
