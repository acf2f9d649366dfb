// CQueueListCtrl: the commands of the context menu, on the selected items.
#include "queue/QueueListCtrl.h"

#include "engine/MorovantaApi.h"
#include "StringTable.h"

namespace {

constexpr unsigned int kSelected = QUEUE_LISTSTATE_SELECTED;

bool IsSelected(const CQueueItem& item) { return (item.m_nListState & kSelected) != 0; }

} // namespace

// A bad index, negative ones included, makes at() throw instead of touching another item.
void CQueueListCtrl::Select(int index, bool selected)
{
    CQueueItem& item = m_Queue.at(static_cast<size_t>(index));
    item.m_nListState = selected ? (item.m_nListState | kSelected) : (item.m_nListState & ~kSelected);
    ShowSelectionInView();
    viewport()->update();
}

void CQueueListCtrl::OnRemove()
{
    // Has to look at the front item before the loop, which may erase it.
    if (!m_Queue.empty() && IsSelected(m_Queue.front()))
        m_bWasEmpty = false;
    // Active items stay even when selected, because a transfer is still running on them.
    for (auto it = m_Queue.begin(); it != m_Queue.end();)
        it = IsSelected(*it) && !it->m_bActive ? m_Queue.erase(it) : it + 1;
    SetRowCount();
}

// Resets selected stopped items, leaving paused ones to OnResume. They are all taken out before
// the first InsertItem, because inserting while walking m_Queue would invalidate the iterator.
void CQueueListCtrl::OnResetStatus()
{
    std::vector<CQueueItem> taken;
    for (auto it = m_Queue.begin(); it != m_Queue.end();) {
        if (IsSelected(*it) && it->m_nPriority == QUEUEPRIO_STOPPED && !it->m_bPaused) {
            taken.push_back(std::move(*it));
            it = m_Queue.erase(it);
        } else {
            ++it;
        }
    }
    for (CQueueItem& item : taken) {
        item.m_Status.clear();
        item.m_nRetryCount = 0;
        item.m_bTransferStarted = false;
        item.m_bAutoResumeSent = false;
        InsertItem(std::move(item));
    }
    SetRowCount();
}

// Pauses in two ways. An active item is only flagged and its engine cancelled, so it keeps its
// place for now; a waiting one becomes stopped and moves to the end. With A active, B and C
// waiting and D stopped, pausing A and B leaves A, C, D, B. Items already flagged are skipped, so
// a second pause does not cancel the engine again.
void CQueueListCtrl::OnPause()
{
    std::vector<CQueueItem> waiting;
    for (auto it = m_Queue.begin(); it != m_Queue.end();) {
        if (!IsSelected(*it) || it->m_nPriority == QUEUEPRIO_STOPPED || it->m_bPaused) {
            ++it;
            continue;
        }
        it->m_bPaused = true;
        // An item with an engine of its own is cancelled there; otherwise it runs on the main
        // connection, which the hook cancels.
        if (it->m_bActive) {
            // The reply of the cancelled engine finishes it.
            if (it->m_pApi)
                it->m_pApi->Cancel();
            else if (m_Hooks.cancelPrimary)
                m_Hooks.cancelPrimary();
            ++it;
            continue;
        }
        it->m_nPriority = QUEUEPRIO_STOPPED;
        it->m_nRetryCount = -1;
        it->m_Status = "Paused";
        waiting.push_back(std::move(*it));
        it = m_Queue.erase(it);
    }
    for (CQueueItem& item : waiting)
        m_Queue.push_back(std::move(item));
    // The items were moved from, but the vector keeps its size, so this still tells whether any
    // waiting item was paused.
    if (!waiting.empty())
        StopCheck();
    SetRowCount();
}

// Resumed items come back as QUEUEPRIO_NOW whatever they were before, since OnPause overwrote
// their priority. An active item whose cancel is still under way is not yet stopped and is
// skipped.
void CQueueListCtrl::OnResume()
{
    std::vector<CQueueItem> taken;
    for (auto it = m_Queue.begin(); it != m_Queue.end();) {
        if (IsSelected(*it) && it->m_bPaused && it->m_nPriority == QUEUEPRIO_STOPPED) {
            taken.push_back(std::move(*it));
            it = m_Queue.erase(it);
        } else {
            ++it;
        }
    }
    for (CQueueItem& item : taken) {
        item.m_Status.clear();
        item.m_nPriority = QUEUEPRIO_NOW;
        item.m_bPaused = false;
        InsertItem(std::move(item));
    }
    SetRowCount();
    StartProcessing(QUEUEPROCESS_NOW);
}

void CQueueListCtrl::OnAbort()
{
    bool removed = false;
    for (auto it = m_Queue.begin(); it != m_Queue.end();) {
        if (!IsSelected(*it) || it->m_nPriority == QUEUEPRIO_STOPPED) {
            ++it;
            continue;
        }
        // Set before Cancel, so the flag is already there when the engine's reply is handled.
        it->m_bAborted = true;
        if (it->m_bActive) {
            if (it->m_pApi)
                it->m_pApi->Cancel();
            else if (m_Hooks.cancelPrimary)
                m_Hooks.cancelPrimary();
            ++it;
            continue;
        }
        it = m_Queue.erase(it);
        removed = true;
    }
    if (removed)
        StopCheck();
    SetRowCount();
}

// Waiting items: from the first after the active ones up to the first stopped one.
void CQueueListCtrl::OnMoveUp()
{
    const size_t first = static_cast<size_t>(m_nActiveCount);
    const size_t stopped = static_cast<size_t>(GetFirstStopped(QUEUEPRIO_QUEUED) - m_Queue.begin());
    // Going downwards moves a selected block up by one place as a whole: a, B, C with B and C
    // selected becomes B, a, C and then B, C, a. A block already at the top stays, as each item
    // finds a selected one above it.
    for (size_t n = first + 1; n < stopped; ++n) {
        CQueueItem& item = m_Queue[n];
        if (!IsSelected(item) || IsSelected(m_Queue[n - 1]))
            continue;
        if (item.m_nPriority == QUEUEPRIO_QUEUED && m_Queue[n - 1].m_nPriority != QUEUEPRIO_QUEUED)
            continue; // the first of its group
        // The swap is about to put a new item at the front of the queue.
        if (n == 1)
            m_bWasEmpty = false;
        std::swap(m_Queue[n], m_Queue[n - 1]);
    }
    SetRowCount();
}

void CQueueListCtrl::OnMoveDown()
{
    const size_t first = static_cast<size_t>(m_nActiveCount);
    const size_t stopped = static_cast<size_t>(GetFirstStopped(QUEUEPRIO_QUEUED) - m_Queue.begin());
    // Runs from the bottom so that a block moves down together, comparing n - 1 with n. With first
    // 1 and stopped 4, n takes 3 and 2, which leaves the active item 0 and the stopped item 4
    // alone.
    for (size_t n = stopped; n-- > first + 1;) {
        CQueueItem& above = m_Queue[n - 1];
        if (!IsSelected(above) || IsSelected(m_Queue[n]) || above.m_nPriority != m_Queue[n].m_nPriority)
            continue; // not selected, or the last of its group
        std::swap(m_Queue[n], m_Queue[n - 1]);
    }
    SetRowCount();
}

// Takes the selected waiting items of one priority out, in queue order.
static std::vector<CQueueItem> TakeSelectedWaiting(CQueueListCtrl::Queue& queue, int activeCount, int priority)
{
    std::vector<CQueueItem> taken;
    // Starts behind the active items and ends at the first stopped one, so neither kind is ever
    // taken.
    for (auto it = queue.begin() + activeCount; it != queue.end() && it->m_nPriority != QUEUEPRIO_STOPPED;) {
        if (IsSelected(*it) && it->m_nPriority == priority) {
            taken.push_back(std::move(*it));
            it = queue.erase(it);
        } else {
            ++it;
        }
    }
    return taken;
}

void CQueueListCtrl::OnMoveToTop()
{
    // Each priority is moved within its own group, so a queued item never passes one marked
    // QUEUEPRIO_NOW. With X active, n1 now and q1, Q2 queued, moving Q2 gives X, n1, Q2, q1.
    for (const int priority : {QUEUEPRIO_NOW, QUEUEPRIO_QUEUED}) {
        std::vector<CQueueItem> taken = TakeSelectedWaiting(m_Queue, m_nActiveCount, priority);
        // Fetched only after the items were taken out, because erasing invalidates earlier
        // iterators.
        auto at = m_Queue.begin() + m_nActiveCount;
        if (priority == QUEUEPRIO_QUEUED)
            while (at != m_Queue.end() && at->m_nPriority == QUEUEPRIO_NOW)
                ++at;
        m_Queue.insert(at, std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end()));
    }
    SetRowCount();
}

void CQueueListCtrl::OnMoveToBottom()
{
    for (const int priority : {QUEUEPRIO_NOW, QUEUEPRIO_QUEUED}) {
        std::vector<CQueueItem> taken = TakeSelectedWaiting(m_Queue, m_nActiveCount, priority);
        // The target is also looked up after the removal; queued items go right before the first
        // stopped one, keeping their order among themselves.
        const auto at = priority == QUEUEPRIO_NOW ? GetInsertPos(QUEUEPRIO_NOW) : GetFirstStopped(QUEUEPRIO_QUEUED);
        m_Queue.insert(at, std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end()));
    }
    SetRowCount();
}
