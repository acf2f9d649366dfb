#include "StringTable.h"

#include <algorithm>
#include <iterator>

namespace resources {
namespace {

struct StringEntry {
    unsigned int id;
    const char* text;
};

// Sorted by number.
constexpr StringEntry kStrings[] = {
    {2143, "Can't initialize CSFtpIpC. Please make sure that enough system resources are available!"},
};

const StringEntry* Find(unsigned int id)
{
    const auto it = std::lower_bound(std::begin(kStrings), std::end(kStrings), id,
                                     [](const StringEntry& entry, unsigned int key) { return entry.id < key; });
    return (it != std::end(kStrings) && it->id == id) ? it : nullptr;
}

} // namespace

std::string LoadString(unsigned int id)
{
    const StringEntry* entry = Find(id);
    return entry ? entry->text : std::string();
}

bool HasString(unsigned int id) { return Find(id) != nullptr; }

} // namespace resources
