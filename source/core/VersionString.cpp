/*
 * Builds the version text from a product name and four numbers; GetVersionString feeds it the
 * program's own constants.
 */
#include "core/VersionString.h"

#include <string>

#include "core/Version.h"

namespace {

std::string Numbers(int major, int minor, int third)
{
    std::string text = std::to_string(major) + '.' + std::to_string(minor);
    if (third != 0)
        text += '.' + std::to_string(third);
    return text;
}

} // namespace

std::string FormatVersionString(const std::string& product, int major, int minor, int third, int fourth)
{
    if (major == 0) {
        std::string text = product + " Beta " + std::to_string(minor) + '.' + std::to_string(third);
        if (fourth != 0)
            text += " beta " + std::to_string(fourth);
        return text;
    }
    std::string text = product + " version " + Numbers(major, minor, third);
    // The last two digits hold the beta, the hundreds the letter: 200 gives "b", while 201 gives "
    // beta 1" and the letter is not shown.
    const int beta = fourth % 100;
    if (beta != 0)
        return text + " beta " + std::to_string(beta);
    const int letter = fourth / 100;
    if (letter >= 1)
        text += static_cast<char>('a' + letter - 1);
    return text;
}

std::string GetVersionString()
{
    return FormatVersionString(morovanta::kProductName, morovanta::kVersionMajor, morovanta::kVersionMinor,
                               morovanta::kVersionThird, morovanta::kVersionFourth);
}
