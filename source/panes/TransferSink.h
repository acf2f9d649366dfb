#pragma once

#include "core/TransferFileInfo.h"

#include <string>

// One file the panes hand over for transfer: the complete record (local file already
// decided and confined), whether it should run now, the "transfer as" account and how the
// file is opened afterwards (an OPENMODE_ value).
struct CQueuedTransfer {
    CTransferFileInfo file;
    bool transferNow = false;
    std::string user;
    std::string pass;
    int openMode = 0;
};

// Where the panes queue their transfers: the main window hands them to the transfer queue;
// tests may record them instead.
class CTransferSink {
public:
    virtual ~CTransferSink() = default;
    virtual void AddQueueItem(const CQueuedTransfer& item) = 0;
    // Starts processing (a QUEUEPROCESS_ value).
    virtual void ProcessQueue(int how) = 0;
};
