#pragma once

#include <string>
#include <string_view>

// Reads bytes in Windows-1252, the code page that remote names fall back to when they are
// not UTF-8, and writes them as UTF-8. Every byte maps to one character (the five bytes
// the code page leaves undefined map to the C1 controls of the same value), so the bytes
// can be recovered from the result.
std::string Windows1252ToUtf8(std::string_view bytes);

// Writes a UTF-8 text in Windows-1252, for a server that does not speak UTF-8. A character
// the code page lacks becomes '?'; a byte that is not part of a well-formed UTF-8 sequence
// is kept as it is, so the result of Windows1252ToUtf8 writes back to the same bytes.
std::string Utf8ToWindows1252(std::string_view text);
