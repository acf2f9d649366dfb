#pragma once

#include <string>

// The product name and version as the main window's title and the about dialog show it,
// for example "Morovanta version 3.1.7b" or "Morovanta Beta 9.3 beta 1".
std::string GetVersionString();

// The same text for a given product name and four-part file version. Major 0 is a beta
// ("Beta minor.third", with " beta fourth" when fourth is not 0). Otherwise the numbers
// are major.minor, with .third when third is not 0, followed by " beta b" when
// b = fourth % 100 is not 0, else by the letter 'a' + fourth / 100 - 1 when fourth is at
// least 100.
std::string FormatVersionString(const std::string& product, int major, int minor, int third, int fourth);
