#pragma once

#include <string>

#include "platform/Paths.h"

// Text helpers for local paths and command lines. Local paths are POSIX paths in UTF-8
// with the platform's one separator. A folder path, where one is produced, ends with
// exactly one separator.

// Cuts a command line down to the program's path: trims blanks, then scans from the last
// separator (from after an opening quotation mark when there is none) to the first
// quotation mark, or for an unquoted text to the first quotation mark or blank, and cuts
// after it; trailing blanks go. Scanning from the last separator lets blanks in folder
// names pass in unquoted paths.
void StripArguments(std::string& commandLine);

// Every quotation mark becomes a blank, then blanks are trimmed at both ends.
void RemoveQuotes(std::string& text);

// Turns a path into its folder, ending with one separator: an existing folder keeps its
// whole path; a path that ends with a separator stays as it is; anything else is cut
// after its last separator ("" when it has none).
void ReduceToFolder(std::string& path);

// The text from the last '.' to the end, the dot included; "" without a dot. A dot in a
// folder name counts like any other.
std::string GetExtension(const std::string& name);

// The folder, one separator unless the folder already ends with one, and the name.
std::string JoinPath(const std::string& folder, const std::string& name);

// The absolute path of the running program's file; "" when the system cannot say.
std::string GetProgramFile();
