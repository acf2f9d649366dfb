#include "queue/QueueItemList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <vector>

namespace {

CQueueItem Numbered(int n)
{
    CQueueItem item;
    item.m_nSize = n;
    return item;
}

std::vector<int> Numbers(const CQueueItemList& list)
{
    std::vector<int> numbers;
    for (const CQueueItem& item : list)
        numbers.push_back(static_cast<int>(item.m_nSize));
    return numbers;
}

// Inserts and erases at random places, many times over the block size, so that blocks are
// split and emptied; after each step the list agrees with a std::deque doing the same, by
// iteration, by index, backwards and by iterator arithmetic.
TEST(QueueItemList, AgreesWithAStandardSequenceUnderInsertsAndErasesAnywhere)
{
    std::mt19937 random(7);
    CQueueItemList list;
    std::deque<int> expected;
    int next = 0;
    const CQueueItem* kept = nullptr;
    int keptNumber = 0;
    for (int step = 0; step < 20000; ++step) {
        const size_t size = expected.size();
        // Mostly inserts at first, then mostly erases, so the list grows and shrinks to empty.
        const bool grow = size == 0 || random() % 100 < (step < 12000 ? 75u : 15u);
        const size_t at = size == 0 ? 0 : random() % (size + (grow ? 1 : 0));
        if (grow) {
            const auto it = list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), Numbered(next));
            ASSERT_EQ(it->m_nSize, next);
            expected.insert(expected.begin() + static_cast<std::ptrdiff_t>(at), next++);
        } else {
            const auto it = list.erase(list.begin() + static_cast<std::ptrdiff_t>(at));
            expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(at));
            if (at < expected.size()) {
                ASSERT_EQ(it->m_nSize, expected[at]) << "erase names the item that followed";
            } else {
                ASSERT_TRUE(it == list.end());
            }
        }
        ASSERT_EQ(list.size(), expected.size());
        if (step % 500 == 0 || expected.size() < 3) {
            ASSERT_EQ(Numbers(list), std::vector<int>(expected.begin(), expected.end())) << step;
            for (size_t n = 0; n < expected.size(); n += 37)
                ASSERT_EQ(list[n].m_nSize, expected[n]);
            std::vector<int> backwards;
            for (auto it = list.end(); it != list.begin();)
                backwards.push_back(static_cast<int>((--it)->m_nSize));
            ASSERT_TRUE(std::equal(backwards.begin(), backwards.end(), expected.rbegin(), expected.rend()));
            if (!expected.empty()) {
                const auto middle = list.begin() + static_cast<std::ptrdiff_t>(expected.size() / 2);
                ASSERT_EQ(middle - list.begin(), static_cast<std::ptrdiff_t>(expected.size() / 2));
                ASSERT_EQ((list.end() - 1)->m_nSize, expected.back());
                ASSERT_EQ((middle - static_cast<std::ptrdiff_t>(expected.size() / 2))->m_nSize, expected.front());
            }
        }
        // An item's address holds while others come and go.
        if (!kept && expected.size() > 100) {
            kept = &list[50];
            keptNumber = expected[50];
        }
        if (kept && step % 500 == 0) {
            const auto found = std::find(expected.begin(), expected.end(), keptNumber);
            if (found == expected.end())
                kept = nullptr; // it was erased
            else
                ASSERT_EQ(&list[static_cast<size_t>(found - expected.begin())], kept);
        }
    }
    // Ranges go in in their order; clear empties.
    const std::vector<CQueueItem> range = {Numbered(-1), Numbered(-2), Numbered(-3)};
    const auto first =
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(list.size() / 2), range.begin(), range.end());
    EXPECT_EQ(first->m_nSize, -1);
    EXPECT_EQ((first + 2)->m_nSize, -3);
    list.clear();
    EXPECT_TRUE(list.empty());
    EXPECT_TRUE(list.begin() == list.end());
    EXPECT_THROW(list.at(0), std::out_of_range);
}

} // namespace
