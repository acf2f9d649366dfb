#include "engine/LogMasking.h"

#include <cctype>

namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    }
    return true;
}

} // namespace

std::string MaskSecretsForLog(std::string_view line)
{
    size_t start = 0;
    while (start < line.size() && (line[start] == ' ' || line[start] == '\t'))
        ++start;
    const std::string_view command = line.substr(start);

    std::string masked(line);
    if (StartsWithNoCase(command, "PASS ") || StartsWithNoCase(command, "ACCT ")) {
        for (size_t i = start + 5; i < masked.size(); ++i)
            masked[i] = '*';
    } else if (StartsWithNoCase(command, "SITE PSWD ")) {
        for (size_t i = start + 10; i < masked.size(); ++i) {
            if (masked[i] != '"' && masked[i] != ' ')
                masked[i] = '*';
        }
    }
    return masked;
}
