#pragma once

#include <string>
#include <string_view>

// Small text helpers of the site manager: names compare without regard to ASCII case, and
// the string table's texts get their one "%s" or "%d" filled in.
namespace sitetext {

bool EqualNoCase(std::string_view a, std::string_view b);
// Negative, zero or positive as `a` sorts before, with or after `b`, ignoring ASCII case.
int CompareNoCase(std::string_view a, std::string_view b);
std::string Lower(std::string_view text);

// `format` with its first "%s" replaced by `text`.
std::string WithText(std::string format, std::string_view text);
// `format` with its first "%d" replaced by `number`.
std::string WithNumber(std::string format, int number);

// Leading and trailing characters of `set` removed.
std::string Trim(std::string_view text, std::string_view set);

} // namespace sitetext
