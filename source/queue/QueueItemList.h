#pragma once

#include "queue/QueueItem.h"

#include <compare>
#include <cstddef>
#include <iterator>
#include <memory>
#include <type_traits>
#include <vector>

// The items of the transfer queue, in their order.
//
// The queue inserts into its middle all the time (a file to run now goes in front of every
// waiting one), so the items are kept in blocks of at most kMaxBlock pointers: an insert or
// an erase moves pointers within one block only, and a Fenwick tree over the block sizes
// finds the block of an index. An insert or an erase costs O(kMaxBlock + log blocks); the
// tree is built again when a block is split (after kMaxBlock / 2 inserts into it at the
// least) or emptied. Items never move in memory: a reference to an item stays valid until
// that item is erased. Iterators are random access; an insert or an erase invalidates every
// iterator but the one it returns, as with std::deque, whose interface this follows so
// that the queue's code reads as it would over a standard sequence.
class CQueueItemList {
    using Block = std::vector<std::unique_ptr<CQueueItem>>;

public:
    template <bool IsConst>
    class Iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = CQueueItem;
        using difference_type = std::ptrdiff_t;
        using pointer = std::conditional_t<IsConst, const CQueueItem*, CQueueItem*>;
        using reference = std::conditional_t<IsConst, const CQueueItem&, CQueueItem&>;

        Iterator() = default;
        // A mutable iterator converts to a read-only one.
        template <bool OtherConst>
        requires(IsConst && !OtherConst) Iterator(const Iterator<OtherConst>& other)
            : m_pList(other.m_pList), m_nBlock(other.m_nBlock), m_nOffset(other.m_nOffset)
        {}

        reference operator*() const { return *m_pList->m_Blocks[m_nBlock][m_nOffset]; }
        pointer operator->() const { return &**this; }
        reference operator[](difference_type n) const { return *(*this + n); }

        Iterator& operator++()
        {
            if (++m_nOffset == m_pList->m_Blocks[m_nBlock].size()) {
                ++m_nBlock;
                m_nOffset = 0;
            }
            return *this;
        }
        Iterator operator++(int)
        {
            Iterator old = *this;
            ++*this;
            return old;
        }
        Iterator& operator--()
        {
            if (m_nOffset == 0)
                m_nOffset = m_pList->m_Blocks[--m_nBlock].size();
            --m_nOffset;
            return *this;
        }
        Iterator operator--(int)
        {
            Iterator old = *this;
            --*this;
            return old;
        }
        Iterator& operator+=(difference_type n)
        {
            // Within the block by the offset alone; elsewhere through the tree.
            const auto offset = static_cast<difference_type>(m_nOffset) + n;
            if (m_nBlock < m_pList->m_Blocks.size() && offset >= 0 &&
                offset < static_cast<difference_type>(m_pList->m_Blocks[m_nBlock].size())) {
                m_nOffset = static_cast<size_t>(offset);
                return *this;
            }
            const auto place = m_pList->Locate(static_cast<size_t>(static_cast<difference_type>(Index()) + n));
            m_nBlock = place.block;
            m_nOffset = place.offset;
            return *this;
        }
        Iterator& operator-=(difference_type n) { return *this += -n; }
        friend Iterator operator+(Iterator it, difference_type n) { return it += n; }
        friend Iterator operator+(difference_type n, Iterator it) { return it += n; }
        friend Iterator operator-(Iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const Iterator& a, const Iterator& b)
        {
            return static_cast<difference_type>(a.Index()) - static_cast<difference_type>(b.Index());
        }
        // Blocks are never empty, so (block, offset) orders like the index.
        friend bool operator==(const Iterator& a, const Iterator& b)
        {
            return a.m_nBlock == b.m_nBlock && a.m_nOffset == b.m_nOffset;
        }
        friend std::strong_ordering operator<=>(const Iterator& a, const Iterator& b)
        {
            if (a.m_nBlock != b.m_nBlock)
                return a.m_nBlock <=> b.m_nBlock;
            return a.m_nOffset <=> b.m_nOffset;
        }

        // The place in the list.
        size_t Index() const { return m_pList->BlockStart(m_nBlock) + m_nOffset; }

    private:
        friend class CQueueItemList;
        friend class Iterator<!IsConst>;
        using List = std::conditional_t<IsConst, const CQueueItemList, CQueueItemList>;
        Iterator(List* list, size_t block, size_t offset) : m_pList(list), m_nBlock(block), m_nOffset(offset) {}

        List* m_pList = nullptr;
        size_t m_nBlock = 0; // the block count for the end
        size_t m_nOffset = 0;
    };

    using value_type = CQueueItem;
    using size_type = size_t;
    using difference_type = std::ptrdiff_t;
    using reference = CQueueItem&;
    using const_reference = const CQueueItem&;
    using iterator = Iterator<false>;
    using const_iterator = Iterator<true>;

    CQueueItemList() = default;
    CQueueItemList(const CQueueItemList&) = delete;
    CQueueItemList& operator=(const CQueueItemList&) = delete;
    CQueueItemList(CQueueItemList&&) = default;
    CQueueItemList& operator=(CQueueItemList&&) = default;

    size_t size() const { return m_nSize; }
    bool empty() const { return m_nSize == 0; }

    iterator begin() { return {this, 0, 0}; }
    iterator end() { return {this, m_Blocks.size(), 0}; }
    const_iterator begin() const { return {this, 0, 0}; }
    const_iterator end() const { return {this, m_Blocks.size(), 0}; }

    CQueueItem& operator[](size_t index);
    const CQueueItem& operator[](size_t index) const;
    // Throws std::out_of_range for an index past the end.
    CQueueItem& at(size_t index);
    CQueueItem& front() { return *m_Blocks.front().front(); }
    const CQueueItem& front() const { return *m_Blocks.front().front(); }
    CQueueItem& back() { return *m_Blocks.back().back(); }
    const CQueueItem& back() const { return *m_Blocks.back().back(); }

    // Inserts before `pos`; the iterator names the new item.
    iterator insert(const_iterator pos, CQueueItem item);
    // Inserts the range before `pos`, in its order; the iterator names the first new item
    // (`pos` again for an empty range).
    template <class InputIt>
    iterator insert(const_iterator pos, InputIt first, InputIt last)
    {
        const size_t index = pos.Index();
        for (size_t at = index; first != last; ++first, ++at)
            InsertAt(at, std::make_unique<CQueueItem>(*first));
        return IteratorAt(index);
    }
    void push_back(CQueueItem item);
    // Erases the item at `pos`; the iterator names the item that followed it.
    iterator erase(const_iterator pos);
    void clear();

private:
    static constexpr size_t kMaxBlock = 512;

    struct Place {
        size_t block = 0;
        size_t offset = 0;
    };

    // The block and offset of `index`; the end for an index at or past the size.
    Place Locate(size_t index) const;
    // The number of items in the blocks before `block`.
    size_t BlockStart(size_t block) const;
    iterator IteratorAt(size_t index);
    void InsertAt(size_t index, std::unique_ptr<CQueueItem> item);
    void AddToBlockSize(size_t block, std::ptrdiff_t delta);
    void RebuildTree();

    std::vector<Block> m_Blocks;     // never an empty one
    std::vector<size_t> m_BlockTree; // Fenwick tree of the block sizes, 1-based
    size_t m_nSize = 0;
};
