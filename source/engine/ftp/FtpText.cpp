/*
 * Stateless parsing of FTP command and reply text. Feature lines and empty-listing replies are
 * upper-cased before comparison, while folder names keep their case. ExtractWorkingDir tries the
 * quoted form first and falls back to a blank-delimited token.
 */
#include "engine/ftp/FtpText.h"

#include <cctype>

namespace {

std::string UpperAscii(std::string_view text)
{
    std::string upper(text);
    // The cast matters: toupper is undefined for negative char values, which bytes above 127 can
    // be.
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

bool EqualsOrStartsWithWord(const std::string& line, std::string_view word)
{
    if (line == word)
        return true;
    // The blank check accepts " MODE Z LEVEL" but not " MODE ZX".
    return line.size() > word.size() && line.compare(0, word.size(), word) == 0 && line[word.size()] == ' ';
}

bool ExtractQuoted(std::string_view reply, std::string& folder)
{
    const size_t open = reply.find('"');
    if (open == std::string_view::npos)
        return false;
    std::string text;
    for (size_t i = open + 1; i < reply.size(); ++i) {
        if (reply[i] != '"') {
            text += reply[i];
        } else if (i + 1 < reply.size() && reply[i + 1] == '"') {
            text += '"';
            // Skips the second quote of a doubled pair, which would otherwise end the name.
            ++i;
        } else {
            folder = std::move(text);
            return true;
        }
    }
    // No closing quote: folder is left untouched for the fallback.
    return false;
}

} // namespace

bool IsSingleCommandLine(std::string_view text)
{
    // The explicit length 3 keeps NUL in the set; a plain literal would stop before it.
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

FtpFeature ClassifyFeatLine(std::string_view line)
{
    const std::string upper = UpperAscii(line);
    if (EqualsOrStartsWithWord(upper, " MODE Z"))
        return FtpFeature::ModeZ;
    if (upper == " UTF8")
        return FtpFeature::Utf8;
    if (EqualsOrStartsWithWord(upper, " CLNT"))
        return FtpFeature::Clnt;
    return FtpFeature::None;
}

WorkingDirText ExtractWorkingDir(std::string_view reply, std::string& folder)
{
    if (ExtractQuoted(reply, folder))
        return WorkingDirText::Quoted;
    const size_t blank = reply.find(' ');
    if (blank == std::string_view::npos) {
        folder.clear();
        return WorkingDirText::None;
    }
    const size_t end = reply.find(' ', blank + 1);
    // "257 /home is current" gives "/home"; two blanks after the code give an empty folder, still
    // reported as FirstToken.
    folder =
        std::string(reply.substr(blank + 1, end == std::string_view::npos ? std::string_view::npos : end - blank - 1));
    return WorkingDirText::FirstToken;
}

bool IsEmptyListingText(std::string_view reply)
{
    const std::string upper = UpperAscii(reply);
    return upper == "550 NO MEMBERS FOUND." || upper == "550 NO DATA SETS FOUND." || upper == "550 NO FILES FOUND.";
}
