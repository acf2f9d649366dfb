#pragma once

#include <string_view>

// True when the bytes are well-formed UTF-8 as a strict decoder reads it (RFC 3629): no
// overlong forms, no surrogates (U+D800..U+DFFF), nothing above U+10FFFF, and so no five-
// or six-byte forms. A text that passes converts without loss; one that fails is taken
// in the local code page instead. A negative length counts as 0.
bool IsValidUtf8(const char* bytes, int length);
bool IsValidUtf8(std::string_view bytes);
