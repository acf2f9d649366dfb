#pragma once

#include <string>
#include <string_view>

// Reads bytes in Windows-1252, the code page that remote names fall back to when they are
// not UTF-8, and writes them as UTF-8. Every byte maps to one character (the five bytes
// the code page leaves undefined map to the C1 controls of the same value), so the bytes
// can be recovered from the result.
std::string Windows1252ToUtf8(std::string_view bytes);
