#pragma once

#include "core/TransferFileInfo.h"
#include "session/TransferSink.h"

#include <memory>
#include <string>

class CQueueSlotEngine;
class CPercentProgressCtrl;
struct CTransferStatus;

// Priorities: the group of the queue an item waits in.
inline constexpr int QUEUEPRIO_STOPPED = 0; // paused or failed: processing passes it by
inline constexpr int QUEUEPRIO_QUEUED = 1;  // waits for the whole queue to be processed
inline constexpr int QUEUEPRIO_NOW = 2;     // runs as soon as processing runs in either mode

// CQueueItem::m_nListState: the item is selected in the queue list.
inline constexpr unsigned int QUEUE_LISTSTATE_SELECTED = 0x0002;

// Stages of a running item.
inline constexpr int QUEUESTAGE_DISCONNECTING = 1;
inline constexpr int QUEUESTAGE_CONNECTING = 2;
inline constexpr int QUEUESTAGE_TRANSFERRING = 3;

// CQueueItem::m_nUsePrimary above the counted failures of extra connections.
inline constexpr int QUEUEPRIMARY_REQUIRED = 3; // may only run on the main window's connection
inline constexpr int QUEUEPRIMARY_RUNNING = 4;  // runs on the main window's connection

// One entry of the transfer queue: the transfer itself, then what the queue keeps for it.
//
// Copies are plain values. The progress record is shared between copies, so a copy taken
// while the item is processed never frees it; the queue drops it when the item stops
// running. The progress bar is a child widget of the queue list, which deletes it.
class CQueueItem : public CTransferFileInfo {
public:
    CQueueItem() = default;
    explicit CQueueItem(const CTransferFileInfo& transfer) : CTransferFileInfo(transfer) {}

    const CTransferFileInfo& Transfer() const { return *this; }

    int m_nRetryCount = 0;
    int m_nPriority = QUEUEPRIO_STOPPED;
    bool m_bActive = false;
    int m_nOpenMode = OPENMODE_NONE;
    int m_nStage = 0;
    bool m_bStopRequested = false;
    int m_nUsePrimary = 0;
    std::shared_ptr<CTransferStatus> m_pTransferStatus;
    CQueueSlotEngine* m_pEngine = nullptr; // the slot's engine; null on the main connection or idle
    CPercentProgressCtrl* m_pProgressCtrl = nullptr;
    int m_nProgressLeft = 260;
    bool m_bTransferStarted = false;
    bool m_bAutoResumeSent = false;
    bool m_bPaused = false;
    bool m_bAborted = false;
    std::string m_Status;
    std::string m_ProgressStatus;
    unsigned int m_nListState = 0;
};
