/*
 * Empties and doubles the slot array, placing entries again by their stored hashes, so no name is
 * needed.
 */
#include "engine/listing/ListingNameIndex.h"

void CListingNameIndex::clear()
{
    m_Slots.clear();
    m_Slots.shrink_to_fit();
    m_nUsed = 0;
}

void CListingNameIndex::Grow()
{
    std::vector<Slot> old(m_Slots.empty() ? 1024 : m_Slots.size() * 2);
    old.swap(m_Slots);
    const std::size_t mask = m_Slots.size() - 1;
    for (const Slot& slot : old) {
        if (slot.entry == 0)
            continue;
        std::size_t i = slot.hash & mask;
        // Ends at a free slot, since the doubled array is at most half full.
        while (m_Slots[i].entry != 0)
            i = (i + 1) & mask;
        m_Slots[i] = slot;
    }
}
