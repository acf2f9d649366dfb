/*
 * Holds transfers until ProcessQueue hands them to the engine's command queue in the order they
 * were added.
 */
#include "panes/MainConnectionTransfers.h"

#include "mainwindow/EngineCommandQueue.h"
#include "panes/RemoteListTypes.h"

void CMainConnectionTransfers::AddQueueItem(const CQueuedTransfer& item)
{
    m_Waiting.push_back(item);
}

void CMainConnectionTransfers::ProcessQueue(int how)
{
    if (how == QUEUEPROCESS_NONE)
        return;
    // Items that must still wait are collected here and keep their order.
    std::deque<CQueuedTransfer> keep;
    for (CQueuedTransfer& item : m_Waiting) {
        if (item.transferNow || how == QUEUEPROCESS_ALL)
            m_pQueue->FileTransfer(item.file);
        else
            keep.push_back(std::move(item));
    }
    m_Waiting = std::move(keep);
}
