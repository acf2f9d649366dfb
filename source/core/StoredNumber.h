#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// Numbers read from stored texts (settings and queue files, registry values): leading
// white space, an optional sign, then decimal digits; anything else ends the number and no
// digits give 0, as atoi reads them. Stored texts are outside input, so a number beyond
// the type's range gives 0 instead of undefined behaviour.

// The number of `text` as a 64-bit value; nothing when it does not fit.
std::optional<std::int64_t> ParseStoredInt64(std::string_view text);

// As above; 0 when the number does not fit in 64 bits.
std::int64_t StoredInt64(std::string_view text);

// As above for int; 0 when the number does not fit in an int.
int StoredInt(std::string_view text);
