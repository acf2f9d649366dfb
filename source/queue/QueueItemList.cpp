/*
 * Maps positions in the queue to blocks of item pointers and keeps that mapping right as items
 * come and go. Lookups go through Locate, which descends the Fenwick tree, and insertions go
 * through InsertAt. While the number of blocks stays the same, AddToBlockSize adjusts the tree;
 * once a block is added or removed, the later ones change their numbers and RebuildTree must run
 * before the next lookup.
 */
#include "queue/QueueItemList.h"

#include <bit>
#include <stdexcept>

namespace {

// The lowest set bit: the span of a Fenwick tree node.
size_t LowestBit(size_t n) { return n & (~n + 1); }

} // namespace

// The index must be below size(); it isn't checked here, only in at().
CQueueItem& CQueueItemList::operator[](size_t index)
{
    const Place place = Locate(index);
    return *m_Blocks[place.block][place.offset];
}

const CQueueItem& CQueueItemList::operator[](size_t index) const
{
    const Place place = Locate(index);
    return *m_Blocks[place.block][place.offset];
}

CQueueItem& CQueueItemList::at(size_t index)
{
    if (index >= m_nSize)
        throw std::out_of_range("queue item index past the end");
    return (*this)[index];
}

CQueueItemList::iterator CQueueItemList::insert(const_iterator pos, CQueueItem item)
{
    // Taken before the insert, since a split can move the new item to another block; its place is
    // then looked up afresh.
    const size_t index = pos.Index();
    InsertAt(index, std::make_unique<CQueueItem>(std::move(item)));
    return IteratorAt(index);
}

void CQueueItemList::push_back(CQueueItem item) { InsertAt(m_nSize, std::make_unique<CQueueItem>(std::move(item))); }

CQueueItemList::iterator CQueueItemList::erase(const_iterator pos)
{
    const size_t blockIndex = pos.m_nBlock;
    Block& block = m_Blocks[blockIndex];
    block.erase(block.begin() + static_cast<std::ptrdiff_t>(pos.m_nOffset));
    --m_nSize;
    // An empty block would break the iterators, which step and compare on the rule that every
    // block holds an item. Once it is gone, its number belongs to the following block, or equals
    // the block count, which is the end.
    if (block.empty()) {
        m_Blocks.erase(m_Blocks.begin() + static_cast<std::ptrdiff_t>(blockIndex));
        RebuildTree();
        return {this, blockIndex, 0};
    }
    AddToBlockSize(blockIndex, -1);
    if (pos.m_nOffset == block.size())
        return {this, blockIndex + 1, 0};
    return {this, blockIndex, pos.m_nOffset};
}

void CQueueItemList::clear()
{
    m_Blocks.clear();
    m_BlockTree.clear();
    m_nSize = 0;
}

CQueueItemList::Place CQueueItemList::Locate(size_t index) const
{
    // A negative position from iterator arithmetic arrives here as a huge value and so also
    // becomes the end.
    if (index >= m_nSize)
        return {m_Blocks.size(), 0};
    // The last block whose start is at or before the index: descend the tree.
    size_t block = 0;
    size_t rest = index;
    // With block sizes 3, 5 and 2 the tree holds 3, 8 and 2. For index 7, step 2 is refused as 8 >
    // 7, then step 1 is taken as 3 <= 7, giving block 1, offset 4.
    for (size_t step = std::bit_floor(m_Blocks.size()); step != 0; step >>= 1) {
        if (block + step <= m_Blocks.size() && m_BlockTree[block + step] <= rest) {
            block += step;
            rest -= m_BlockTree[block];
        }
    }
    return {block, rest};
}

size_t CQueueItemList::BlockStart(size_t block) const
{
    if (block >= m_Blocks.size())
        return m_nSize;
    size_t start = 0;
    // Clearing the lowest bit leads to the span before: for block 3 this adds nodes 3 and 2.
    for (size_t node = block; node != 0; node -= LowestBit(node))
        start += m_BlockTree[node];
    return start;
}

CQueueItemList::iterator CQueueItemList::IteratorAt(size_t index)
{
    const Place place = Locate(index);
    return {this, place.block, place.offset};
}

void CQueueItemList::InsertAt(size_t index, std::unique_ptr<CQueueItem> item)
{
    if (m_Blocks.empty()) {
        m_Blocks.emplace_back();
        m_Blocks.back().push_back(std::move(item));
        m_nSize = 1;
        RebuildTree();
        return;
    }
    // An item for the end goes into the last block.
    const Place place = index >= m_nSize ? Place{m_Blocks.size() - 1, m_Blocks.back().size()} : Locate(index);
    Block& block = m_Blocks[place.block];
    block.insert(block.begin() + static_cast<std::ptrdiff_t>(place.offset), std::move(item));
    ++m_nSize;
    if (block.size() <= kMaxBlock) {
        AddToBlockSize(place.block, 1);
        return;
    }
    // A full block is split in halves.
    const auto half = static_cast<std::ptrdiff_t>(block.size() / 2);
    // A block of 513 becomes 256 and 257. The lower half is trimmed before m_Blocks grows, because
    // that insert can invalidate the reference `block`.
    Block upper(std::make_move_iterator(block.begin() + half), std::make_move_iterator(block.end()));
    block.erase(block.begin() + half, block.end());
    m_Blocks.insert(m_Blocks.begin() + static_cast<std::ptrdiff_t>(place.block) + 1, std::move(upper));
    RebuildTree();
}

void CQueueItemList::AddToBlockSize(size_t block, std::ptrdiff_t delta)
{
    // Unsigned arithmetic wraps, so adding a negative delta's image subtracts it.
    for (size_t node = block + 1; node <= m_Blocks.size(); node += LowestBit(node))
        m_BlockTree[node] += static_cast<size_t>(delta);
}

// Works in one pass: each node is complete when reached, as its children have lower numbers and
// have already added their sums.
void CQueueItemList::RebuildTree()
{
    const size_t count = m_Blocks.size();
    m_BlockTree.assign(count + 1, 0);
    for (size_t node = 1; node <= count; ++node) {
        m_BlockTree[node] += m_Blocks[node - 1].size();
        const size_t parent = node + LowestBit(node);
        if (parent <= count)
            m_BlockTree[parent] += m_BlockTree[node];
    }
}
