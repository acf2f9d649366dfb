#pragma once

#include <string_view>

#include "core/DirectoryEntry.h"

class CFtpListResult;

namespace listing {

// AS/400 lines: owner, size, date, time, object type, name; a name ending in '/' is a
// folder, and a name given as a path is named by its last part. Members are listed with
// neither size nor date.
//   QSYS            77824 02/23/00 15:09:55 *DIR       QSYS/
//   QPGMR          135168 04/03/19 10:47:37 *FILE      QGPL.FILE
//   QPGMR           20480 04/03/19 10:47:37 *STMF      /HOME/QPGMR/REPORT.PDF
//                                           *MEM       QGPL.FILE/MEMBER.MBR
// The unsure flag stays set.
bool ParseOwnerFirstLine(CFtpListResult& parser, std::string_view line, CDirectoryEntry& entry);

} // namespace listing
