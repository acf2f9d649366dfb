/*
 * Builds, shares and frees the storage behind an entry's text. The constructor picks the form by
 * length: zero bits for empty text, bytes packed into m_Bits for short text, a counted block for
 * the rest. Copies and releases then go through AddHolder and ReleaseBlock, which count in the
 * block or, for arena text, in its chunk.
 */
#include "core/EntryText.h"

#include "core/EntryTextArena.h"

#include <cstring>
#include <limits>
#include <ostream>
#include <new>
#include <stdexcept>

CEntryText::CEntryText(std::string_view text)
{
    if (text.empty())
        return;
    if (text.size() <= kInline) {
        unsigned char bytes[sizeof m_Bits] = {};
        // For "abc" the tag is 3 << 1 | 1 = 7, and size() gets 3 back as 7 >> 1.
        bytes[0] = static_cast<unsigned char>(text.size() << 1 | 1);
        std::memcpy(bytes + 1, text.data(), text.size());
        std::memcpy(&m_Bits, bytes, sizeof m_Bits);
        return;
    }
    if (text.size() > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("entry text too long");
    void* place = ::operator new(sizeof(Block) + text.size() + 1);
    Block* block = new (place) Block{{1}, static_cast<std::uint32_t>(text.size())};
    std::memcpy(block->Text(), text.data(), text.size());
    block->Text()[text.size()] = '\0';
    m_Bits = reinterpret_cast<std::uintptr_t>(block);
}

void* CEntryText::ChunkOf() const noexcept
{
    // The block's address minus its stored distance gives the start of the chunk.
    return reinterpret_cast<char*>(Heap()) - Heap()->holders.load(std::memory_order_relaxed);
}

void CEntryText::AddHolder() const noexcept
{
    // Relaxed order suffices: this object already holds the text, so the count cannot reach zero
    // meanwhile.
    if (IsInArena())
        static_cast<CEntryTextArena::Chunk*>(ChunkOf())->holders.fetch_add(1, std::memory_order_relaxed);
    else
        Heap()->holders.fetch_add(1, std::memory_order_relaxed);
}

void CEntryText::ReleaseBlock() noexcept
{
    if (IsInArena()) {
        CEntryTextArena::Release(static_cast<CEntryTextArena::Chunk*>(ChunkOf()), 1);
        return;
    }
    Block* block = Heap();
    // The last holder's reads of the text come before the block is freed.
    if (block->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        block->~Block();
        ::operator delete(block);
    }
}

std::size_t CEntryText::HeapBytes() const noexcept
{
    if (!IsHeap())
        return 0;
    const std::size_t bytes = sizeof(Block) + Heap()->size + 1;
    // Arena texts count in multiples of 8, so 19 bytes become 24.
    return IsInArena() ? (bytes + 7) & ~std::size_t{7} : bytes;
}

std::string& operator+=(std::string& target, const CEntryText& text) { return target.append(text.view()); }

std::ostream& operator<<(std::ostream& stream, const CEntryText& text) { return stream << text.view(); }
