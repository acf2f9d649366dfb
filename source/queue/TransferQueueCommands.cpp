// CQueueListCtrl: the commands of the context menu, on the selected items.
#include "queue/TransferQueue.h"

#include "StringTable.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <QFileInfo>

namespace {

constexpr unsigned int kSelected = QUEUE_LISTSTATE_SELECTED;

bool IsSelected(const CQueueItem& item) { return (item.m_nListState & kSelected) != 0; }

} // namespace

// A running item stops with the reply of its cancelled engine (or main connection).
void CTransferQueue::CancelRunning(CQueueItem& item)
{
    if (item.m_pEngine)
        item.m_pEngine->Cancel();
    else if (m_Hooks.cancelPrimary)
        m_Hooks.cancelPrimary();
}

void CTransferQueue::SetSelected(int index, bool selected)
{
    CQueueItem& item = m_Queue.at(static_cast<size_t>(index));
    // Only the selection bit changes; the other bits of the list state are kept.
    item.m_nListState = selected ? (item.m_nListState | kSelected) : (item.m_nListState & ~kSelected);
}

void CTransferQueue::SelectAll()
{
    for (CQueueItem& item : m_Queue)
        item.m_nListState |= kSelected;
}

void CTransferQueue::OnRemove()
{
    // With the front item selected, the mark of an idle queue is dropped, so the next small file
    // gets no preference for the main connection.
    if (!m_Queue.empty() && IsSelected(m_Queue.front()))
        m_bWasEmpty = false;
    // A selected item that is running stays, since its engine still refers to the transfer;
    // OnAbort is the command that ends it.
    for (auto it = m_Queue.begin(); it != m_Queue.end();)
        it = IsSelected(*it) && !it->m_bActive ? m_Queue.erase(it) : it + 1;
    ItemsReordered();
}

void CTransferQueue::OnResetStatus()
{
    // The items are first collected and then put back, because InsertItem changes the queue and
    // would upset the walk. Paused items are left to OnResume.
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
        // With the count and both flags cleared, nothing from the failed attempts is carried into
        // the new one.
        item.m_nRetryCount = 0;
        item.m_bTransferStarted = false;
        item.m_bAutoResumeSent = false;
        InsertItem(std::move(item));
    }
    ItemsReordered();
}

void CTransferQueue::OnPause()
{
    std::vector<CQueueItem> waiting;
    for (auto it = m_Queue.begin(); it != m_Queue.end();) {
        if (!IsSelected(*it) || it->m_nPriority == QUEUEPRIO_STOPPED || it->m_bPaused) {
            ++it;
            continue;
        }
        // Set before the cancel, so that the reply to it already finds the item marked as paused.
        it->m_bPaused = true;
        if (it->m_bActive) {
            // A running item keeps its place and priority until that reply arrives; only waiting
            // items move to the stopped group here.
            CancelRunning(*it);
            ++it;
            continue;
        }
        it->m_nPriority = QUEUEPRIO_STOPPED;
        it->m_nRetryCount = -1;
        it->m_Status = "Paused";
        waiting.push_back(std::move(*it));
        it = m_Queue.erase(it);
    }
    // Appended after the walk, in their old order. The end of the queue is the stopped group, so
    // the group order holds. The vector keeps its size although its items were moved out, which
    // the test below relies on.
    for (CQueueItem& item : waiting)
        m_Queue.push_back(std::move(item));
    if (!waiting.empty())
        StopCheck();
    ItemsReordered();
}

void CTransferQueue::OnResume()
{
    std::vector<CQueueItem> taken;
    for (auto it = m_Queue.begin(); it != m_Queue.end();) {
        // An item paused while running is not yet stopped until its cancelled transfer has
        // replied, and is passed over until then.
        if (IsSelected(*it) && it->m_bPaused && it->m_nPriority == QUEUEPRIO_STOPPED) {
            taken.push_back(std::move(*it));
            it = m_Queue.erase(it);
        } else {
            ++it;
        }
    }
    for (CQueueItem& item : taken) {
        item.m_Status.clear();
        // Resumed items join the run-now group, so the start below reaches them even in the mode
        // that leaves the other waiting items alone.
        item.m_nPriority = QUEUEPRIO_NOW;
        item.m_bPaused = false;
        InsertItem(std::move(item));
    }
    ItemsReordered();
    StartProcessing(QUEUEPROCESS_NOW);
}

void CTransferQueue::OnAbort()
{
    bool removed = false;
    for (auto it = m_Queue.begin(); it != m_Queue.end();) {
        // Failed and paused items in the stopped group are not touched; OnRemove takes those out.
        if (!IsSelected(*it) || it->m_nPriority == QUEUEPRIO_STOPPED) {
            ++it;
            continue;
        }
        // The mark matters for a running item, which stays until its reply; a waiting one is
        // erased at once.
        it->m_bAborted = true;
        if (it->m_bActive) {
            CancelRunning(*it);
            ++it;
            continue;
        }
        it = m_Queue.erase(it);
        removed = true;
    }
    if (removed)
        StopCheck();
    ItemsReordered();
}

// Waiting items: from the first after the active ones up to the first stopped one.
void CTransferQueue::OnMoveUp()
{
    const size_t first = static_cast<size_t>(m_nActiveCount);
    const size_t stopped = static_cast<size_t>(GetFirstStopped(QUEUEPRIO_QUEUED) - m_Queue.begin());
    // Going from top to bottom moves a selected block as a whole: A B* C* becomes B* A C* and then
    // B* C* A. The walk starts at the second waiting item, since the first has only active items
    // above it.
    for (size_t n = first + 1; n < stopped; ++n) {
        CQueueItem& item = m_Queue[n];
        // A selected neighbour above means the block has already reached the top, and swapping
        // would only shuffle it.
        if (!IsSelected(item) || IsSelected(m_Queue[n - 1]))
            continue;
        if (item.m_nPriority == QUEUEPRIO_QUEUED && m_Queue[n - 1].m_nPriority != QUEUEPRIO_QUEUED)
            continue; // the first of its group
        // The item becomes the new front of the queue, which is possible only with no active item.
        if (n == 1)
            m_bWasEmpty = false;
        std::swap(m_Queue[n], m_Queue[n - 1]);
    }
    ItemsReordered();
}

void CTransferQueue::OnMoveDown()
{
    const size_t first = static_cast<size_t>(m_nActiveCount);
    const size_t stopped = static_cast<size_t>(GetFirstStopped(QUEUEPRIO_QUEUED) - m_Queue.begin());
    // The walk goes from the bottom up for the same reason: A* B* C becomes A* C B* and then C A*
    // B*. The test comes before the decrement, so n runs from stopped - 1 down to first + 1, and
    // an empty range gives no turn.
    for (size_t n = stopped; n-- > first + 1;) {
        CQueueItem& above = m_Queue[n - 1];
        if (!IsSelected(above) || IsSelected(m_Queue[n]) || above.m_nPriority != m_Queue[n].m_nPriority)
            continue; // not selected, or the last of its group
        std::swap(m_Queue[n], m_Queue[n - 1]);
    }
    ItemsReordered();
}

// Takes the selected waiting items of one priority out, in queue order.
static std::vector<CQueueItem> TakeSelectedWaiting(CTransferQueue::Queue& queue, int activeCount, int priority)
{
    std::vector<CQueueItem> taken;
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

void CTransferQueue::OnMoveToTop()
{
    for (const int priority : {QUEUEPRIO_NOW, QUEUEPRIO_QUEUED}) {
        std::vector<CQueueItem> taken = TakeSelectedWaiting(m_Queue, m_nActiveCount, priority);
        // Worked out after the items were taken out, as erasing shifts the places. Run-now items
        // go directly behind the active ones, queued ones behind the whole run-now group: n1 n2*
        // q1 q2* becomes n2 n1 q2 q1.
        auto at = m_Queue.begin() + m_nActiveCount;
        if (priority == QUEUEPRIO_QUEUED)
            while (at != m_Queue.end() && at->m_nPriority == QUEUEPRIO_NOW)
                ++at;
        m_Queue.insert(at, std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end()));
    }
    ItemsReordered();
}

void CTransferQueue::OnMoveToBottom()
{
    for (const int priority : {QUEUEPRIO_NOW, QUEUEPRIO_QUEUED}) {
        std::vector<CQueueItem> taken = TakeSelectedWaiting(m_Queue, m_nActiveCount, priority);
        // Searched again after the removal, so the end of the group is right even when all its
        // items were taken: n1* n2 q1* q2 becomes n2 n1 q2 q1.
        const auto at = priority == QUEUEPRIO_NOW ? GetInsertPos(QUEUEPRIO_NOW) : GetFirstStopped(QUEUEPRIO_QUEUED);
        m_Queue.insert(at, std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end()));
    }
    ItemsReordered();
}

void CTransferQueue::OnProcessQueue() { StartProcessing(QUEUEPROCESS_ALL); }

// The place of the first stopped item: where the waiting items end.
int CTransferQueue::FirstStoppedIndex() const
{
    // Active items count as not stopped, so the result includes them. It is the size of the queue
    // when nothing is stopped, and 0 for an empty queue.
    const auto first = std::partition_point(
        m_Queue.begin(), m_Queue.end(), [](const CQueueItem& item) { return item.m_nPriority != QUEUEPRIO_STOPPED; });
    return static_cast<int>(first - m_Queue.begin());
}

// --- Files dropped from the desktop ---------------------------------------------------

// Each path goes to the remote folder on display under its own name: a folder with all
// it holds, a file alone. "." and ".." in a path are resolved first, so the name is
// always a plain name that stays inside that remote folder.
void CTransferQueue::QueueDroppedFiles(const std::vector<std::string>& paths)
{
    m_bWasEmpty = false;
    if (!m_Hooks.remoteListHasRows || !m_Hooks.remoteListHasRows())
        return;
    for (const std::string& path : paths) {
        // cleanPath also drops a trailing slash; with it left on, fileName() would be empty and a
        // dropped folder would be skipped below as if it were the root.
        const QString cleaned = QDir::cleanPath(QFileInfo(QString::fromStdString(path)).absoluteFilePath());
        const QFileInfo target(cleaned);
        if (!target.exists())
            continue; // gone
        const std::string name = target.fileName().toStdString();
        if (name.empty())
            continue; // the root folder has no name to upload it under
        // isDir follows symbolic links, so a link to a folder is queued as a folder under the
        // link's name.
        if (target.isDir()) {
            if (m_Hooks.queueDroppedFolder)
                m_Hooks.queueDroppedFolder(cleaned.toStdString(), name + "/");
        } else if (m_Hooks.queueDroppedFile) {
            m_Hooks.queueDroppedFile(name, target.absolutePath().toStdString() + "/");
        }
    }
}

// --- The queue's total ----------------------------------------------------------------

std::string CTransferQueue::QueueTotalText() const
{
    long long total = 0;
    bool unknown = false;
    for (const CQueueItem& item : m_Queue) {
        // Paused items stand in the stopped group too but still count, as they are expected to
        // run. A running item counts with its full size.
        if (item.m_nPriority == QUEUEPRIO_STOPPED && !item.m_bPaused)
            continue; // failed
        if (item.m_nSize < 0)
            unknown = true;
        else
            total += item.m_nSize;
    }
    std::string unit = "bytes";
    // The unit changes only from ten of the next one on, and the division cuts off the rest: 10239
    // stays "10239 bytes", 10240 gives "10 KB", 10485759 gives "10239 KB" and 10485760 gives "10
    // MB".
    if (total >= 10485760) {
        total /= 1048576;
        unit = "MB";
    } else if (total >= 10240) {
        total /= 1024;
        unit = "KB";
    }
    // Unknown sizes add nothing to the sum, so the plus marks it as a lower bound; a queue of
    // unknown sizes alone reads "0 bytes+".
    if (unknown)
        unit += "+";
    return "Queue: " + std::to_string(total) + " " + unit;
}

void CTransferQueue::UpdateStatusbar()
{
    if (m_Hooks.showQueueTotal)
        m_Hooks.showQueueTotal(QueueTotalText());
}
