#pragma once

#include <string>

// User-visible texts by number. Language modules may later replace entries; the numbers
// stay the program's own, since logs, stored files and tests refer to them.
namespace resources {

// The text of string `id`, or an empty string when the table has no such entry.
std::string LoadString(unsigned int id);

// True when the table holds string `id`.
bool HasString(unsigned int id);

} // namespace resources
