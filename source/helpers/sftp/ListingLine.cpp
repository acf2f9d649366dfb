/*
 * Turns a remote file's attributes into one listing line and tells why a name cannot stand on such
 * a line. WhyNameIsUnlisted has to be asked first, because BuildListingLine writes the name
 * unaltered. Blanks separate the fields, so owner and group are first made into single words
 * without blanks. EscapeForLog stands apart from this and only serves log text.
 */
#include "helpers/sftp/ListingLine.h"

#include <climits>
#include <cstdio>
#include <ctime>

namespace {

// The longest name a local folder can hold; longer ones could never be downloaded.
constexpr std::size_t kMaxNameLength = 255;

std::string FieldText(const std::string& text)
{
    if (text.empty())
        return "?";
    std::string field = text;
    for (char& c : field) {
        // Without the cast, bytes from 0x80 on would be negative where char is signed and would be
        // replaced too; as it is, names in UTF-8 keep their letters.
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F)
            c = '_';
    }
    return field;
}

// The text, filled with blanks to eight characters at least.
std::string Padded(std::string text)
{
    if (text.size() < 8)
        text.append(8 - text.size(), ' ');
    return text;
}

std::string PermissionText(const ListingAttributes& entry)
{
    std::string text(10, '-');
    text[0] = entry.type;
    const std::uint32_t mode = entry.hasPermissions ? entry.permissions : 0;
    const char letters[] = "rwxrwxrwx";
    for (int bit = 0; bit < 9; ++bit) {
        // Bit 0 is the owner's read right (0400), bit 8 the others' execute right (0001). Mode
        // 0644 matches at 0, 1, 3 and 6 and gives "-rw-r--r--".
        if (mode & (0400u >> bit))
            text[1 + bit] = letters[bit];
    }
    // The special bits share the place of an execute letter, so the case tells whether that right
    // is set too: 04755 gives "rws" for the owner, 04644 gives "rwS".
    if (mode & 04000)
        text[3] = (mode & 0100) ? 's' : 'S';
    if (mode & 02000)
        text[6] = (mode & 0010) ? 's' : 'S';
    if (mode & 01000)
        text[9] = (mode & 0001) ? 't' : 'T';
    return text;
}

} // namespace

std::string WhyNameIsUnlisted(const std::string& name, bool link)
{
    // With the arrow appended, the first " -> " must be the appended one, at name.size(). "a"
    // finds it at 1 and passes; "a ->" finds it at 1 too, before its size of 4, and is refused.
    if (link && (name + " -> ").find(" -> ") < name.size())
        return "is a link whose name runs into \" -> \"";
    // The explicit length of 3 keeps the NUL in the set; a plain literal would end before it.
    if (name.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
        return "holds a line break";
    if (name.size() > kMaxNameLength)
        return "is longer than a local file name may be";
    if (name.find('/') != std::string::npos)
        return "holds a slash";
    return "";
}

std::string BuildListingLine(const ListingAttributes& entry)
{
    long long size = 0;
    if (entry.size)
        size = *entry.size > static_cast<std::uint64_t>(LLONG_MAX) ? LLONG_MAX : static_cast<long long>(*entry.size);
    std::tm local{};
    const std::time_t when = static_cast<std::time_t>(entry.modified.value_or(0));
    // The engine's listing parser reads no year before 1970: such a time would drop the entry.
    if (localtime_r(&when, &local) == nullptr || local.tm_year + 1900 > 9999 || local.tm_year + 1900 < 1970) {
        const std::time_t zero = 0;
        localtime_r(&zero, &local);
    }
    char date[64];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d %02d:%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                  local.tm_hour, local.tm_min);
    // Owner and group may be long (names of 255 bytes and more): the line is put together
    // whole, never cut at a fixed length.
    char sizeText[32];
    // The width is a minimum: the largest size has 19 digits and still fits the buffer with its
    // two blanks and the zero.
    std::snprintf(sizeText, sizeof sizeText, " %13lld ", size);
    std::string line = PermissionText(entry) + "    1 " + Padded(FieldText(entry.owner)) + " " +
                       Padded(FieldText(entry.group)) + sizeText + date + " " + entry.name;
    // A target that would break the line is left off, and the link is still listed without an
    // arrow.
    if (entry.type == 'l' && !entry.linkTarget.empty() &&
        entry.linkTarget.find_first_of(std::string("\r\n\0", 3)) == std::string::npos)
        line += " -> " + entry.linkTarget;
    return line;
}

std::string EscapeForLog(const std::string& text)
{
    std::string shown;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // A tab becomes \x09. Bytes from 0x80 on and backslashes pass unchanged, so the result
        // cannot be turned back for certain.
        if (byte < 0x20 || byte == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            shown += escaped;
        } else {
            shown += c;
        }
    }
    return shown;
}
