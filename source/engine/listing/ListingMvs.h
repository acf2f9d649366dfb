#pragma once

#include <string_view>

#include "core/DirectoryEntry.h"

class CFtpListResult;

namespace listing {

// MVS data sets: volume, unit, referred date, extents, tracks used, record format, record
// length, block size, organisation, name. The layout gives no size: it is unknown (-1).
//   WYOSPT 3420   2003/05/21  1  200  FB      80  8053  PS  USER.DATA
//   WYOSPT 3390   2003/05/21  1   15  U        0 27998  PO  USER.LOADLIB
//   WYOSPT 3390   VSAM    USER.KSDS                                  (no date)
//   Migrated                                           USER.OLD      (no fields at all)
//   ARCIVE Not Direct Access Device                    USER.ARCHIVED
// Organisations PO and PO-E are folders.
// The unsure flag stays set.
bool ParseMvsDataSetLine(CFtpListResult& parser, std::string_view line, CDirectoryEntry& entry);

// Load-module members of a partitioned data set, read only on MVS servers:
//   EAGKCPT   000058 07 00 FO RN RU 31 ANY
//   MEMBER                                                  (name only)
// The size is the hexadecimal length. The unsure flag stays set.
bool ParseMvsModuleLine(CFtpListResult& parser, std::string_view line, CDirectoryEntry& entry);

} // namespace listing
