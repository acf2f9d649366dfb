#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/EntryText.h"

// Room for the texts of many entries made in a row (one listing's), taken from the heap in
// large chunks instead of one block per text: making a text costs no allocation, and
// freeing the entries frees a chunk at a time. Texts made here are CEntryText like any
// other: copies share them, and they may be read, copied and released on any thread.
//
// Until Close, the arena itself counts the holders it makes (texts and their copies made
// through Copy), so that neither costs an atomic operation, and keeps every chunk it made.
// After Close (or the arena's end) a chunk goes with the last of its texts, so one text
// that outlives its listing keeps its chunk (at most kLargestChunk bytes) alive. The arena
// itself is used by one thread at a time.
class CEntryTextArena {
public:
    CEntryTextArena() noexcept = default;
    CEntryTextArena(const CEntryTextArena&) = delete;
    CEntryTextArena& operator=(const CEntryTextArena&) = delete;
    ~CEntryTextArena() { Close(); }

    // `text`, placed here unless it fits inline, is longer than kLargestText (so that a
    // chunk holds many texts) or is one of the first kTextsOnHeap (so that a small listing
    // takes no more room than texts of their own would). Those get a heap block of their own.
    CEntryText Make(std::string_view text);
    static constexpr std::size_t kLargestText = 80;
    static constexpr std::size_t kTextsOnHeap = 48;

    // target = source; counted here when source was made here since the last Close.
    void Copy(CEntryText& target, const CEntryText& source);

    // Hands the count of the holders of every text made so far over to their chunks;
    // texts made afterwards go into new chunks.
    void Close() noexcept;

private:
    friend class CEntryText;

    // Chunks grow from the first size to the largest as texts are made, so that a small
    // listing takes little room.
    static constexpr std::size_t kFirstChunk = 256;
    static constexpr std::size_t kLargestChunk = 64 * 1024;

    struct Chunk {
        // The holders of the chunk's texts, plus kHeldByArena while an arena counts holders
        // of its own for it (`counted`).
        std::atomic<std::uint64_t> holders;
        // The arena that does, or null. Written only by that arena.
        std::atomic<const CEntryTextArena*> arena;
        std::uint64_t counted; // read and written only by that arena
        Chunk* previous;       // the chunk the arena made before this one
        char* Room() noexcept { return reinterpret_cast<char*>(this + 1); }
    };
    static constexpr std::uint64_t kHeldByArena = std::uint64_t{1} << 62;
    // The longest text with its header and NUL fits into the smallest chunk.
    static_assert(kFirstChunk - sizeof(Chunk) >= kLargestText + 16);

    static void Release(Chunk* chunk, std::uint64_t holders) noexcept;
    void StartChunk();

    Chunk* m_pChunk = nullptr;   // the one texts are made in, the last of the chain
    std::size_t m_nUsed = 0;     // bytes of its room taken
    std::size_t m_nCapacity = 0; // bytes of its room
    std::size_t m_nNextChunk = kFirstChunk;
    std::size_t m_nTextsOnHeap = 0;
};
