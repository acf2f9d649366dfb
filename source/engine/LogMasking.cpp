/*
 * Rebuilds a command line for the log with its secret parts replaced by a fixed mask. The command
 * word is looked for after leading blanks, but the cuts are made in the full line, so those blanks
 * stay in the output.
 */
#include "engine/LogMasking.h"

#include <cctype>

namespace {

// A secret in the log, the same whatever its length, which would be a hint.
constexpr const char* kMask = "****";

bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        // Only the text is raised to upper case, so a prefix must be given in capitals to match at
        // all.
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

    if (StartsWithNoCase(command, "PASS ") || StartsWithNoCase(command, "ACCT ")) {
        const size_t secret = start + 5;
        return std::string(line.substr(0, secret)) + (secret < line.size() ? kMask : "");
    }
    if (!StartsWithNoCase(command, "SITE PSWD "))
        return std::string(line);
    // Each argument, quoted or not, becomes the mask; the quotes and blanks between stay.
    std::string masked(line.substr(0, start + 10));
    size_t i = start + 10;
    while (i < line.size()) {
        if (line[i] == ' ') {
            masked += ' ';
            ++i;
            continue;
        }
        const bool quoted = line[i] == '"';
        const size_t from = quoted ? i + 1 : i;
        // `SITE PSWD "old pw" new` comes out as `SITE PSWD "****" ****`. A quote that is never
        // closed masks everything up to the end of the line and gets no closing quote.
        size_t end = line.find(quoted ? '"' : ' ', from);
        if (end == std::string_view::npos)
            end = line.size();
        if (quoted)
            masked += '"';
        masked += kMask;
        if (quoted && end < line.size()) {
            masked += '"';
            ++end;
        }
        i = end;
    }
    return masked;
}
