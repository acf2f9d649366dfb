#pragma once

#include <string_view>

namespace listing {

// The month (1..12) that a month name of a listing stands for, 0 for none. The name is
// compared after lowering A-Z only; bytes above 127 are compared as they are.
//
// The table knows English, German, French, Italian, Spanish, Portuguese, Dutch, Polish,
// Swedish, Finnish, Russian, Japanese, Chinese and Korean names as they arrive from servers
// in their own code pages (Windows-1252, Windows-1251, Shift-JIS, EUC-KR), the same names
// in UTF-8, and the plain numbers 1 to 12 (with 01 to 09).
int LookupMonth(std::string_view name);

} // namespace listing
