/*
 * Packs short texts one after another into heap chunks and counts their holders without atomic
 * operations while the arena is open. Make places a text, starting a new chunk when the current
 * one lacks room, and Copy adds a holder to the same plain count. A chunk's atomic count starts
 * with a large bias, so releases made meanwhile cannot bring it to zero. Close swaps the bias for
 * the plain count, and the last holder then frees the chunk.
 */
#include "core/EntryTextArena.h"

#include <algorithm>
#include <cstring>
#include <new>

CEntryText CEntryTextArena::Make(std::string_view text)
{
    if (text.size() <= CEntryText::kInline || text.size() > kLargestText)
        return CEntryText(text);
    if (m_nTextsOnHeap < kTextsOnHeap) {
        ++m_nTextsOnHeap;
        return CEntryText(text);
    }
    // Rounding up to a multiple of 8 keeps the next block's start aligned: 21 bytes become 28 & ~7
    // = 24.
    const std::size_t bytes = (sizeof(CEntryText::Block) + text.size() + 1 + 7) & ~std::size_t{7};
    if (m_pChunk == nullptr || m_nCapacity - m_nUsed < bytes)
        StartChunk();
    char* place = m_pChunk->Room() + m_nUsed;
    m_nUsed += bytes;
    ++m_pChunk->counted;
    const auto offset = static_cast<std::uint32_t>(place - reinterpret_cast<char*>(m_pChunk));
    auto* block = new (place) CEntryText::Block{{offset}, static_cast<std::uint32_t>(text.size())};
    std::memcpy(block->Text(), text.data(), text.size());
    block->Text()[text.size()] = '\0';
    CEntryText made;
    made.m_Bits = reinterpret_cast<std::uintptr_t>(block) | CEntryText::kInArena;
    return made;
}

void CEntryTextArena::Copy(CEntryText& target, const CEntryText& source)
{
    if (source.IsInArena()) {
        auto* chunk = static_cast<Chunk*>(source.ChunkOf());
        // Only this arena sets its own address, so a chunk that shows it is counted here.
        if (chunk->arena.load(std::memory_order_relaxed) == this) {
            // Both share one block already, so the number of holders does not change.
            if (target.m_Bits == source.m_Bits)
                return;
            ++chunk->counted;
            target.Release();
            target.m_Bits = source.m_Bits;
            return;
        }
    }
    target = source;
}

void CEntryTextArena::StartChunk()
{
    void* place = ::operator new(m_nNextChunk);
    m_pChunk = new (place) Chunk{{kHeldByArena}, {this}, 0, m_pChunk};
    m_nCapacity = m_nNextChunk - sizeof(Chunk);
    m_nUsed = 0;
    // Sizes grow by a quarter and stay multiples of 8: 256, 320, 400, then 500 cut to 496.
    if (m_nNextChunk < kLargestChunk)
        m_nNextChunk = std::min(kLargestChunk, m_nNextChunk * 5 / 4 / 8 * 8);
}

void CEntryTextArena::Release(Chunk* chunk, std::uint64_t holders) noexcept
{
    // The last holder's reads of the texts come before the chunk is freed.
    if (chunk->holders.fetch_sub(holders, std::memory_order_acq_rel) == holders) {
        chunk->~Chunk();
        ::operator delete(chunk);
    }
}

void CEntryTextArena::Close() noexcept
{
    while (m_pChunk != nullptr) {
        Chunk* chunk = m_pChunk;
        m_pChunk = chunk->previous;
        // With 3 holders counted and 1 already gone, the atomic count is the bias - 1; taking off
        // the bias - 3 leaves 2.
        chunk->arena.store(nullptr, std::memory_order_relaxed);
        // The holders this arena counted join those the chunk counted, less the bias.
        Release(chunk, kHeldByArena - chunk->counted);
    }
    m_nUsed = m_nCapacity = 0;
}
