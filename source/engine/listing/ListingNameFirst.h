#pragma once

#include <string_view>

#include "core/DirectoryEntry.h"

class CFtpListResult;

namespace listing {

// Name, two words, date, time, three numbers (the first is the size), a word:
//   README  USER  GROUP  2005-01-15  14:05  1234  1  0  FILE
// The entry is a file; the unsure flag stays set.
bool ParseNameStatsLine(CFtpListResult& parser, std::string_view line, CDirectoryEntry& entry);

// Name, size, date, a word ending in '.', time:
//   README.TXT  1234  15.01.2005  Sat.  14:05
// The entry is a file; the unsure flag stays set.
bool ParseNameFirstLine(CFtpListResult& parser, std::string_view line, CDirectoryEntry& entry);

} // namespace listing
