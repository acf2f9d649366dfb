/*
 * Checks that texts made by a CEntryTextArena stay readable whichever goes first: the arena, the
 * original or a copy. The first test runs through many texts on one thread, then through the
 * length limits and texts from outside the arena. The second destroys the arena and the originals
 * while other threads may still be copying.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/EntryTextArena.h"

namespace {

// Longer than six bytes for every number, so these texts never fit inside the object and do use
// the arena's storage.
std::string TextNumber(int i) { return "entry text number " + std::to_string(i); }

} // namespace

TEST(EntryTextArena, TextsReadBackAndOutliveTheArenaInAnyOrder)
{
    // Enough texts for several chunks; every third copy counted by the arena, the others
    // by their chunk, some made after a Close; originals, copies and arena go in turn.
    std::vector<CEntryText> made;
    std::vector<CEntryText> copies;
    {
        CEntryTextArena arena;
        for (int i = 0; i < 5000; ++i) {
            made.push_back(arena.Make(TextNumber(i)));
            if (i % 3 == 0)
                arena.Copy(copies.emplace_back(), made.back());
            else
                copies.push_back(made.back());
            if (i == 2500)
                arena.Close();
        }
        EXPECT_TRUE(copies[3].SharesWith(made[3]));
        EXPECT_TRUE(copies[4].SharesWith(made[4]));
        // Half of the originals go while the arena is alive; the odd ones stay and must outlive
        // it, which is why only those are compared below.
        for (std::size_t i = 0; i < made.size(); i += 2)
            made[i].clear();
    }
    for (int i = 0; i < 5000; ++i) {
        ASSERT_EQ(copies[static_cast<std::size_t>(i)], TextNumber(i));
        if (i % 2 == 1) {
            ASSERT_EQ(made[static_cast<std::size_t>(i)], TextNumber(i));
        }
    }

    // Inline, in the arena, and too long for it; copies of texts from elsewhere.
    CEntryTextArena arena;
    // The last two lengths sit on both sides of kLargestText; a text one byte too long must still
    // read back the same.
    const std::string texts[] = {"", "abcdef", "abcdefg", std::string(CEntryTextArena::kLargestText, 'x'),
                                 std::string(CEntryTextArena::kLargestText + 1, 'y')};
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.size());
        const CEntryText held = arena.Make(text);
        EXPECT_EQ(held.view(), text);
        EXPECT_EQ(held.c_str()[text.size()], '\0');
        EXPECT_EQ(held.HeapBlock() != nullptr, text.size() > 6);
        CEntryText copy("something else entirely");
        arena.Copy(copy, held);
        EXPECT_EQ(copy, text);
    }
    const CEntryText outside("a text from the heap");
    CEntryTextArena other;
    const CEntryText otherArena = other.Make("a text from another arena");
    CEntryText copy = arena.Make("replaced by the copies");
    // The arena did not make this text, so the copy must share the block the text already has.
    arena.Copy(copy, outside);
    EXPECT_TRUE(copy.SharesWith(outside));
    arena.Copy(copy, otherArena);
    EXPECT_TRUE(copy.SharesWith(otherArena));
}

TEST(EntryTextArena, CopiesOfItsTextsOnSeveralThreads)
{
    // An optional, so that the arena can be destroyed in the middle of the test.
    std::optional<CEntryTextArena> arena(std::in_place);
    std::vector<CEntryText> texts;
    for (int i = 0; i < 2000; ++i)
        texts.push_back(arena->Make(TextNumber(i)));
    arena->Close();
    std::vector<std::thread> threads;
    // Each thread captures its own copy of the vector, so clearing the original below does not
    // touch it, though the text blocks are shared.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([texts] {
            for (int round = 0; round < 20; ++round) {
                std::vector<CEntryText> copies = texts;
                for (std::size_t i = 0; i < copies.size(); ++i)
                    if (copies[i].size() != TextNumber(static_cast<int>(i)).size())
                        ADD_FAILURE();
            }
        });
    // Done before the joins on purpose: from here on, the threads' copies alone keep the texts'
    // memory alive.
    arena.reset();
    texts.clear();
    for (std::thread& thread : threads)
        thread.join();
}
