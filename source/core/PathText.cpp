/*
 * Provides the character-level edits from which the remote path parsers are built, and maps a
 * server type word to the syntax that picks a parser. The edits work on single bytes and know
 * nothing of UTF-8 or the locale. Trimming and splitting return new strings, while the remove,
 * collapse and replace functions change their argument.
 */
#include "core/PathText.h"

#include "core/ServerInfo.h"

namespace pathtext {

std::string TrimBlanks(std::string_view text)
{
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(' ');
    return std::string(text.substr(first, last - first + 1));
}

void RemoveLeading(std::string& text, char c)
{
    // A text made up wholly of `c` has no other character to stop at and becomes empty.
    const auto first = text.find_first_not_of(c);
    text.erase(0, first == std::string::npos ? text.size() : first);
}

void RemoveTrailing(std::string& text, char c)
{
    const auto last = text.find_last_not_of(c);
    text.erase(last == std::string::npos ? 0 : last + 1);
}

void CollapseRuns(std::string& text, char c)
{
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        // Comparing with the last character written, not the last one read, keeps the first of
        // each run: "a//b" gives "a/b".
        if (ch == c && !out.empty() && out.back() == c)
            continue;
        out.push_back(ch);
    }
    text.swap(out);
}

void ReplaceAll(std::string& text, char from, char to)
{
    for (char& ch : text)
        if (ch == from)
            ch = to;
}

std::vector<std::string> Split(std::string_view text, char c)
{
    std::vector<std::string> pieces;
    std::size_t start = 0;
    // With '/', "a//b/" gives "a", "" and "b": after the last cut `start` equals the size, so no
    // final empty piece is added.
    while (start < text.size()) {
        const auto end = text.find(c, start);
        if (end == std::string_view::npos) {
            pieces.emplace_back(text.substr(start));
            break;
        }
        pieces.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

bool StartsWith(std::string_view text, char c) { return !text.empty() && text.front() == c; }

bool EndsWith(std::string_view text, char c) { return !text.empty() && text.back() == c; }

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::string LowerAscii(std::string_view text)
{
    std::string out(text);
    for (char& ch : out)
        if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch - 'A' + 'a');
    return out;
}

Syntax SyntaxOf(int nServerType)
{
    switch (nServerType & SERVERTYPE_FAMILY_MASK) {
    case SERVERTYPE_FTP:
        // The masked subtype must equal one constant exactly; a combination of bits that matches
        // none falls to the slash syntax.
        switch (nServerType & SERVERTYPE_SUBTYPE_MASK) {
        case SERVERTYPE_VMS:
            return Syntax::Vms;
        case SERVERTYPE_DOS:
            return Syntax::Drive;
        case SERVERTYPE_DOTTED:
            return Syntax::Dotted;
        case SERVERTYPE_MVS:
        case SERVERTYPE_MVS_ALT:
            return Syntax::Mvs;
        default:
            return Syntax::Slash;
        }
    case SERVERTYPE_WINPATH:
        return Syntax::Backslash;
    default:
        return Syntax::None;
    }
}

// Looks at the subtype bits alone, whatever the family is, unlike SyntaxOf.
bool IsMvsType(int nServerType) { return (nServerType & (SERVERTYPE_MVS | SERVERTYPE_MVS_ALT)) != 0; }

bool HasDriveBit(int nServerType) { return (nServerType & SERVERTYPE_DOS) != 0; }

} // namespace pathtext
