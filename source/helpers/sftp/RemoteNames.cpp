/*
 * Translates between names as the server's raw bytes and the form shown to the engine, remembering
 * the differences so that a shown path can be taken back. ShowPath and Adopt record altered names
 * in serverNames_, and ServerPath looks them up while it walks a path. For a listing, BeginFolder
 * comes first and clears what was kept of that folder's direct entries, then Adopt decides on its
 * names one at a time. A segment without a record goes to the server as it stands.
 */
#include "helpers/sftp/RemoteNames.h"

#include <cstdint>
#include <cstdio>

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD"; // U+FFFD

void AppendEscaped(std::string& shown, std::string_view bytes)
{
    for (const char c : bytes) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(c));
        shown += escaped;
    }
}

// The length of the valid UTF-8 sequence at `at` and its code point; 0 when it is not one.
std::size_t Utf8Sequence(std::string_view text, std::size_t at, std::uint32_t& point)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // This byte is read unchecked, so `at` must lie inside the text.
    const unsigned char first = byte(at);
    std::size_t length = 0;
    if (first < 0x80) {
        point = first;
        return 1;
    }
    // C0 and C1 are left out because they could only begin overlong forms, and 80 to BF because
    // they only continue a sequence.
    if (first >= 0xC2 && first <= 0xDF) {
        length = 2;
        point = first & 0x1F;
    } else if (first >= 0xE0 && first <= 0xEF) {
        length = 3;
        point = first & 0x0F;
    } else if (first >= 0xF0 && first <= 0xF4) {
        length = 4;
        point = first & 0x07;
    } else {
        return 0;
    }
    if (at + length > text.size())
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
        // Each further byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        point = (point << 6) | (byte(at + i) & 0x3F);
    }
    // Overlong forms, surrogates and points past U+10FFFF are not UTF-8.
    if ((length == 3 && point < 0x800) || (length == 4 && (point < 0x10000 || point > 0x10FFFF)) ||
        (point >= 0xD800 && point <= 0xDFFF))
        return 0;
    return length;
}

bool LooksShown(std::string_view name)
{
    // A name may hold these marks itself. One literally spelled a\x01 is shown unchanged, yet
    // equals the shown form of "a" followed by the byte 01.
    return name.find("\\x") != std::string_view::npos || name.find(kReplacement) != std::string_view::npos;
}

} // namespace

std::string RemoteNames::Shown(std::string_view name)
{
    std::string shown;
    shown.reserve(name.size());
    for (std::size_t at = 0; at < name.size();) {
        std::uint32_t point = 0;
        const std::size_t length = Utf8Sequence(name, at, point);
        // Only one byte is skipped, so the next is tried as a new start: FF FE gives two
        // replacement characters, and a valid letter after a bad byte survives.
        if (length == 0) {
            shown += kReplacement;
            ++at;
            continue;
        }
        // A C1 control takes two bytes in UTF-8, so U+0085 is shown as \xC2\x85.
        if (point < 0x20 || (point >= 0x7F && point <= 0x9F))
            AppendEscaped(shown, name.substr(at, length));
        else
            shown.append(name.substr(at, length));
        at += length;
    }
    return shown;
}

std::string RemoteNames::Join(const std::string& folder, const std::string& name)
{
    // The root does not get a second slash. With an empty name the result is the folder's prefix
    // with its slash, as BeginFolder needs it.
    if (!folder.empty() && folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

std::string RemoteNames::ShowPath(const std::string& serverPath)
{
    std::string shown;
    std::size_t start = 0;
    while (start <= serverPath.size()) {
        const std::size_t slash = serverPath.find('/', start);
        const std::size_t end = slash == std::string::npos ? serverPath.size() : slash;
        const std::string segment = serverPath.substr(start, end - start);
        const std::string shownSegment = Shown(segment);
        shown += shownSegment;
        // The key is the whole shown path so far, the value only this segment's server bytes. In a
        // path of folders the altered parent and the altered child thus get a record each.
        if (shownSegment != segment)
            serverNames_[shown] = segment;
        if (slash == std::string::npos)
            break;
        shown += '/';
        start = slash + 1;
    }
    return shown;
}

std::string RemoteNames::ServerPath(const std::string& shownPath) const
{
    if (serverNames_.empty())
        return shownPath;
    std::string shown;
    std::string server;
    std::size_t start = 0;
    while (start <= shownPath.size()) {
        const std::size_t slash = shownPath.find('/', start);
        const std::size_t end = slash == std::string::npos ? shownPath.size() : slash;
        const std::string segment = shownPath.substr(start, end - start);
        // The key grows from shown segments while `server` grows from the translated ones; looking
        // up by the server's path would miss names below an altered folder.
        shown += segment;
        const auto known = segment.empty() ? serverNames_.end() : serverNames_.find(shown);
        server += known != serverNames_.end() ? known->second : segment;
        if (slash == std::string::npos)
            break;
        shown += '/';
        server += '/';
        start = slash + 1;
    }
    return server;
}

void RemoteNames::BeginFolder(const std::string& shownFolder)
{
    plainLookalikes_.clear();
    const std::string prefix = Join(shownFolder, "");
    // The map is sorted, so paths with this prefix lie next to each other from here on. For "/a/"
    // the record of "/a/x" goes, while "/a/x/y" belongs to a deeper folder and stays.
    for (auto it = serverNames_.lower_bound(prefix);
         it != serverNames_.end() && it->first.compare(0, prefix.size(), prefix) == 0;) {
        if (it->first.find('/', prefix.size()) == std::string::npos)
            it = serverNames_.erase(it);
        else
            ++it;
    }
}

bool RemoteNames::Adopt(const std::string& shownFolder, const std::string& name, const std::string& shown)
{
    const std::string path = Join(shownFolder, shown);
    // An unaltered name needs no record for ServerPath, but one that looks like a shown form must
    // not share its path with an altered name. It is refused if such a name came first, and
    // otherwise noted so that a later one is refused.
    if (shown == name) {
        if (!LooksShown(name))
            return true;
        const auto known = serverNames_.find(path);
        if (known != serverNames_.end() && known->second != name)
            return false;
        plainLookalikes_.insert(path);
        return true;
    }
    if (plainLookalikes_.count(path) != 0)
        return false;
    // emplace leaves an existing record alone. The same server name met again, for instance
    // through ShowPath, is accepted; a different one is refused.
    const auto [known, added] = serverNames_.emplace(path, name);
    return added || known->second == name;
}
