#pragma once

#include <string>
#include <unordered_map>
#include <vector>

// User-visible texts by number. Language modules may later replace entries; the numbers
// stay the program's own, since logs, stored files and tests refer to them.
namespace resources {

// The text of string `id`, or an empty string when the table has no such entry.
std::string LoadString(unsigned int id);

// True when the table holds string `id`.
bool HasString(unsigned int id);

// Texts of a language module that replace the table's own by number, for every later
// LoadString on any thread; an empty map goes back to the table's texts.
void ReplaceStrings(std::unordered_map<unsigned int, std::string> texts);

// Every number the table holds, in the table's order.
std::vector<unsigned int> StringIds();

} // namespace resources
