#pragma once

#include <string>
#include <string_view>

// The local code page of the program is Windows-1252, a superset of Latin-1: text from
// a server that does not speak UTF-8 is read in it, and commands to such a server are
// written in it. Every one of the 256 byte values has a character (the five bytes that
// Windows-1252 leaves undefined stand for the C1 controls of the same number), so bytes
// read from a server always become text and that text writes back to the same bytes.

// The UTF-8 text of bytes in the local code page.
std::string LocalCodePageToUtf8(std::string_view bytes);

// The local code page bytes of a UTF-8 text. A character the code page lacks becomes
// '?'; a byte that is not part of a well-formed UTF-8 sequence is kept as it is.
std::string Utf8ToLocalCodePage(std::string_view text);
