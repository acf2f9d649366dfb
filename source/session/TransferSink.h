#pragma once

#include "core/TransferFileInfo.h"

#include <string>

// Processing modes of the transfer queue.
inline constexpr int QUEUEPROCESS_NONE = 0;
inline constexpr int QUEUEPROCESS_ALL = 1;
inline constexpr int QUEUEPROCESS_NOW = 2;

// One file the panes hand over for transfer: the record (local file already decided and
// confined; the transfer type is the queue's to decide), whether it should run now, the
// "transfer as" account and how the file is opened afterwards (an OPENMODE_ value).
struct CQueuedTransfer {
    CTransferFileInfo file;
    bool transferNow = false;
    std::string user;
    std::string pass;
    int openMode = 0;
};

// Where the panes queue their transfers: the transfer queue itself, which also decides the
// transfer type; tests may record them instead.
class CTransferSink {
public:
    virtual ~CTransferSink() = default;
    virtual void AddQueueItem(const CQueuedTransfer& item) = 0;
    // Starts processing (a QUEUEPROCESS_ value).
    virtual void ProcessQueue(int how) = 0;
};
