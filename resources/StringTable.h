#pragma once

#include <string>
#include <vector>

// User-visible texts by number. Language modules may later replace entries; the numbers
// stay the program's own, since logs, stored files and tests refer to them.
namespace resources {

// The text of string `id`, or an empty string when the table has no such entry.
std::string LoadString(unsigned int id);

// True when the table holds string `id`.
bool HasString(unsigned int id);

// Every number the table holds, in the table's order.
std::vector<unsigned int> StringIds();

} // namespace resources
