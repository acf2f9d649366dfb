/*
 * Checks CEntryText, a string type that keeps up to six bytes inside the object and longer texts
 * in a heap block shared by its copies. The tests cover both forms, block lifetime across copies
 * and moves, string-like comparing and joining, and copying on several threads.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/EntryText.h"

using namespace std::string_literals;

TEST(EntryText, HoldsEveryTextWhereverItLives)
{
    // Six bytes fit inside the object; a seventh moves the text to a heap block.
    const std::string texts[] = {"", "a", "abcdef", "abcdefg", "a\0b"s, "abcdef\0"s, std::string(300, 'x')};
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.size());
        const CEntryText held(text);
        EXPECT_EQ(held.view(), text);
        EXPECT_EQ(held.size(), text.size());
        EXPECT_EQ(held.empty(), text.empty());
        EXPECT_EQ(held.c_str()[text.size()], '\0');
        EXPECT_EQ(held.HeapBlock() != nullptr, text.size() > 6);
        EXPECT_EQ(held.HeapBytes() > 0, text.size() > 6);
        EXPECT_EQ(std::string(held), text);
    }
}

TEST(EntryText, CopiesShareOneBlockAndOutliveTheOriginal)
{
    // Held by pointer so that the original can be destroyed below while its copies are still in
    // use.
    auto original = std::make_unique<CEntryText>("a name long enough for a block");
    CEntryText copy = *original;
    CEntryText assigned;
    assigned = copy;
    EXPECT_TRUE(copy.SharesWith(*original));
    EXPECT_TRUE(assigned.SharesWith(*original));
    original.reset();
    EXPECT_EQ(copy, "a name long enough for a block");
    EXPECT_EQ(assigned, copy);

    CEntryText moved = std::move(copy);
    // Unlike std::string, whose moved-from value is unspecified, a moved-from CEntryText is
    // expected to be empty.
    EXPECT_TRUE(copy.empty());
    EXPECT_TRUE(moved.SharesWith(assigned));

    // Replacing a text by a part of itself, inline or in a block.
    for (const char* text : {"abcdef", "abcdefghijkl"}) {
        CEntryText self(text);
        // The view points into the text being replaced, so the new bytes must be copied before the
        // old ones are overwritten or freed. The longer text also moves from its block into the
        // object.
        self = self.view().substr(1, 4);
        EXPECT_EQ(self, "bcde");
        CEntryText same(text);
        const CEntryText& alias = same;
        same = alias;
        EXPECT_EQ(same, text);
    }
}

TEST(EntryText, ComparesAndJoinsLikeAString)
{
    const CEntryText name("report-2024.txt");
    EXPECT_EQ(name, "report-2024.txt");
    EXPECT_EQ("report-2024.txt"s, name);
    EXPECT_NE(name, std::string_view("report"));
    EXPECT_LT(CEntryText("abc"), CEntryText("abd"));
    EXPECT_GT(name, "report-2023.txt");
    EXPECT_EQ("/pub/" + name, "/pub/report-2024.txt");
    EXPECT_EQ(name + ".bak", "report-2024.txt.bak");
    std::string path = "/pub/";
    path += name;
    EXPECT_EQ(path, "/pub/report-2024.txt");
    // "report-2024" has 11 characters, so the dot is at index 11.
    EXPECT_EQ(name.rfind('.'), 11u);
    EXPECT_EQ(name.substr(7), "2024.txt");
}

TEST(EntryText, CopiesOfOneTextOnSeveralThreads)
{
    const CEntryText shared("a text that every thread copies");
    std::vector<std::thread> threads;
    // All copies take and drop shares of one block at the same time. A count that is not atomic
    // could lose an update and free the block too early or never.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&shared] {
            for (int i = 0; i < 20000; ++i) {
                CEntryText copy = shared;
                CEntryText other;
                other = copy;
                if (other.size() != shared.size())
                    ADD_FAILURE();
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(shared, "a text that every thread copies");
}
