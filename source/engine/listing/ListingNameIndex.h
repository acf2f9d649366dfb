#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

// The first of each name among a listing's entries (or among other texts), by index. The
// names are not held here: the caller passes a function that gives the name at an index,
// so an entry replaced by another of the same name needs no change here. One array of
// slots with open addressing: no allocation per name, and a look-up touches a name only
// where the hashes agree.
class CListingNameIndex {
public:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    // The index of the entry listed under `name`, or npos.
    template <typename NameOf>
    std::size_t Find(std::string_view name, const NameOf& nameOf) const
    {
        if (m_Slots.empty())
            return npos;
        const std::uint32_t hash = Hash(name);
        const std::size_t mask = m_Slots.size() - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            const Slot& slot = m_Slots[i];
            if (slot.entry == 0)
                return npos;
            if (slot.hash == hash && nameOf(slot.entry - 1) == name)
                return slot.entry - 1;
        }
    }

    // Lists `index` under `name` unless the name is listed already; the index listed.
    template <typename NameOf>
    std::size_t Add(std::string_view name, std::size_t index, const NameOf& nameOf)
    {
        if ((m_nUsed + 1) * 2 > m_Slots.size())
            Grow();
        const std::uint32_t hash = Hash(name);
        const std::size_t mask = m_Slots.size() - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            Slot& slot = m_Slots[i];
            if (slot.entry == 0) {
                slot = {hash, static_cast<std::uint32_t>(index + 1)};
                ++m_nUsed;
                return index;
            }
            if (slot.hash == hash && nameOf(slot.entry - 1) == name)
                return slot.entry - 1;
        }
    }

    void clear();

private:
    struct Slot {
        std::uint32_t hash;
        std::uint32_t entry; // the entry index + 1; 0: free
    };
    // Eight bytes at a time, each mixed in with a multiplication, and the whole mixed once
    // more at the end: names are short, and the library's hash costs a call and a loop.
    static std::uint32_t Hash(std::string_view name)
    {
        constexpr std::uint64_t kMultiplier = 0x9e3779b97f4a7c15u;
        std::uint64_t hash = name.size() * kMultiplier;
        std::size_t i = 0;
        for (; i + 8 <= name.size(); i += 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, name.data() + i, 8);
            hash = (hash ^ word) * kMultiplier;
            hash ^= hash >> 29;
        }
        if (i < name.size()) {
            // The last eight bytes, overlapping those read: a copy of a varying length
            // would be slow to read back.
            std::uint64_t word = 0;
            if (name.size() >= 8)
                std::memcpy(&word, name.data() + name.size() - 8, 8);
            else
                for (std::size_t k = 0; k < name.size(); ++k)
                    word |= std::uint64_t{static_cast<unsigned char>(name[k])} << (8 * k);
            hash = (hash ^ word) * kMultiplier;
        }
        hash ^= hash >> 33;
        hash *= 0xff51afd7ed558ccdu;
        hash ^= hash >> 33;
        return static_cast<std::uint32_t>(hash);
    }
    void Grow();

    std::vector<Slot> m_Slots; // a power of two in size, at most half used
    std::size_t m_nUsed = 0;
};
