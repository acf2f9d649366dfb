#pragma once

#include <string>
#include <vector>

// The programs that view or edit files: one per file extension from a list in the
// settings, else a default one. A program is a command text (the program, perhaps in
// double quotes, and its own arguments); the file is always added as one more argument,
// so its name is never read as words and no shell sees it.
namespace viewedit {

// The program text for `file` (a name or a path): the entry of `customPrograms` whose
// extension equals the file's (letter case ignored), else `defaultProgram`; "" for none.
//
// `customPrograms` is a sequence of fields ended by ";", alternately an extension and a
// program; the last program may end with the text instead. A ";" followed by a blank
// belongs to the field: the field keeps the ";" and the blank is dropped. A ";" that opens
// or ends the rest of the text ends the list without a match.
std::string FindProgram(const std::string& file, const std::string& customPrograms, const std::string& defaultProgram);

// The argument vector that runs `program` on `file`: the words of the program text
// (separated by blanks; double quotes group a word; three double quotes stand for one),
// then the file. Empty when the program text holds no word.
std::vector<std::string> CommandFor(const std::string& program, const std::string& file);

} // namespace viewedit
