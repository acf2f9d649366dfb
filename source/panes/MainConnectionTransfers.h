#pragma once

#include "panes/TransferSink.h"

#include <deque>

class CEngineCommandQueue;

// Runs queued transfers one after the other on the main connection's command queue, which
// keeps them in order behind whatever it runs. Items queued without "transfer now" wait
// until the queue is processed with QUEUEPROCESS_ALL.
class CMainConnectionTransfers : public CTransferSink
{
public:
    explicit CMainConnectionTransfers(CEngineCommandQueue* queue) : m_pQueue(queue) {}
    void AddQueueItem(const CQueuedTransfer& item) override;
    void ProcessQueue(int how) override;
    const std::deque<CQueuedTransfer>& Waiting() const { return m_Waiting; }

private:
    CEngineCommandQueue* m_pQueue;
    std::deque<CQueuedTransfer> m_Waiting;
};
