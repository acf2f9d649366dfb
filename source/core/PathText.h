#pragma once

#include <string>
#include <string_view>
#include <vector>

// Small text operations shared by the remote path parsers. Blanks are space characters
// only; "remove leading x" removes every x at that end.
namespace pathtext {

std::string TrimBlanks(std::string_view text);
void RemoveLeading(std::string& text, char c);
void RemoveTrailing(std::string& text, char c);
// Replaces every run of `c` by a single `c`.
void CollapseRuns(std::string& text, char c);
void ReplaceAll(std::string& text, char from, char to);
// Cuts at every `c`; empty pieces in between are kept, a final empty piece (the text
// ended with `c`, or was empty) is dropped.
std::vector<std::string> Split(std::string_view text, char c);
bool StartsWith(std::string_view text, char c);
bool EndsWith(std::string_view text, char c);
bool IsAsciiLetter(char c);
std::string LowerAscii(std::string_view text);

// The path syntax selected by a server type word.
enum class Syntax { None, Slash, Drive, Vms, Dotted, Mvs, Backslash };
Syntax SyntaxOf(int nServerType);
bool IsMvsType(int nServerType);
// Drive-letter printing leaves out the leading slash.
bool HasDriveBit(int nServerType);

} // namespace pathtext
