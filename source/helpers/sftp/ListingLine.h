#pragma once

#include <cstdint>
#include <optional>
#include <string>

// One line of a folder listing as the helper reports it: always the same UNIX long
// form, built from the file's attributes and never from the server's own text,
//   drwxr-xr-x    1 owner    group          4096 2024-01-15 14:05 name
//   lrwxrwxrwx    1 owner    group            11 2024-01-15 14:05 link -> target
// which the engine's listing parser reads.
struct ListingAttributes {
    std::string name;
    char type = '-';               // '-', 'd', 'l', 'c', 'b', 'p', 's'
    std::uint32_t permissions = 0; // the low 12 bits of the mode
    bool hasPermissions = false;
    std::string owner; // name, or the number as text; "" when unknown
    std::string group;
    std::optional<std::uint64_t> size;
    std::optional<std::int64_t> modified; // seconds since 1970
    std::string linkTarget;
};

// Why a name cannot be listed, or "" when it can. A link's line cannot tell " -> " in its
// name (or at its end, " ->") from the arrow before its target, so such a
// link is shown as another name: it is left out.
std::string WhyNameIsUnlisted(const std::string& name, bool link = false);

// The line for the entry (the name must have passed WhyNameIsUnlisted). Owner and group
// have blanks and control characters replaced by '_' ("?" when unknown); a size beyond
// the signed 64-bit range is written as the largest one, never wrapped; a missing size as
// 0; a missing time, or one before 1970 or after 9999, as the start of 1970.
std::string BuildListingLine(const ListingAttributes& entry);

// The text with control characters shown as \xNN, for log lines.
std::string EscapeForLog(const std::string& text);
