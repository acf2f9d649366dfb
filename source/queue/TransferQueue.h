#pragma once

#include "queue/QueueHooks.h"
#include "queue/QueueItem.h"
#include "queue/QueueItemList.h"
#include "queue/TransferSlot.h"

#include "engine/RetryBlockList.h"
#include "platform/Types.h"
#include "session/TransferSink.h"

#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace platform::gui {
class CGuiWindow;
}
class CAsyncRequest;

// The slot engine n posts to the queue's window with this message plus n.
inline constexpr platform::UINT WM_QUEUE_SLOT_FIRST = 0x8000 + 10; // WM_APP + 10
inline constexpr platform::UINT_PTR QUEUE_TIMER_ID = 1234;

// What a view of the queue is told. Item indexes are places in Items().
class CQueueObserver {
public:
    virtual ~CQueueObserver() = default;
    // One waiting item is about to be inserted at `index`, then it is in place.
    virtual void BeginInsertItem(int index) = 0;
    virtual void EndInsertItem() = 0;
    // Items came, went or moved, or an item started or ended: read every row again.
    virtual void ItemsReordered() = 0;
    // Texts or progress of items changed in place.
    virtual void ItemsUpdated() = 0;
};

// The transfer queue and the engines that work it off.
//
// ORDER. m_Queue keeps one fixed order: the active items (in the order they started), the
// waiting items that run now, the waiting items of the whole queue, the stopped items. A
// group boundary is therefore a partition point, found by halving. Items go in at group
// boundaries, in the middle of the queue, which CQueueItemList does without moving the
// items behind them.
//
// SLOTS. Each active item runs either on a transfer slot (an engine of the queue's own,
// reached through CQueueSlotEngine) or on the main window's connection (the primary,
// reached through the hooks). Slot engines report to the queue's own window on
// WM_QUEUE_SLOT_FIRST + n; the primary's replies come through ProcessReply with slot -1.
//
// STARTING. While processing runs, the start loop picks the first waiting item that may
// run (its server not held back, its learned connection limit not reached) and starts it
// on the primary (required, or a small file into an empty queue, or one connection only)
// or on the best free slot: one connected to its server, else an unconnected one, else
// one connected elsewhere. A slot then walks the item through disconnect, connect and
// transfer; each reply moves the item on or puts it back into its group.
//
// STORE. Every item that did not fail is stored at close and loaded at start, and while
// the program runs within half a second of every change (StoreQueueSoon).
//
// Everything runs on the GUI thread; no widget is involved (CQueueListCtrl shows it).
class CStoredQueueReader;

class CTransferQueue : public CTransferSink {
public:
    using Queue = CQueueItemList;
    // Makes the engine of slot n, posting to `window` with `message`; null when it fails.
    using SlotFactory =
        std::function<std::unique_ptr<CQueueSlotEngine>(int n, platform::HWND window, platform::UINT message)>;

    // What one attempt of the start loop did.
    enum class StartResult {
        NothingToStart, // no item may start now
        Started,        // an item is on its way
        PrimaryRefused, // the main connection refused the item
        SlotRefused,    // the slot's engine refused the item's first step
    };

    // Without a factory the slots are the program's own engines.
    explicit CTransferQueue(SlotFactory factory = {});
    ~CTransferQueue() override;
    CTransferQueue(const CTransferQueue&) = delete;
    CTransferQueue& operator=(const CTransferQueue&) = delete;

    // Makes the window, the slots with their engines and the timer; false when an engine fails.
    bool Create();
    void SetHooks(CQueueHooks hooks) { m_Hooks = std::move(hooks); }
    void SetObserver(CQueueObserver* observer) { m_pObserver = observer; }

    // --- Adding items -----------------------------------------------------------------

    // A transfer record from the window or a pane: `now` runs it with the next start.
    // The transfer type of a download queued by a pane is decided here.
    void AddTransfer(const CTransferFileInfo& transfer, bool now, int openMode);
    void AddQueueItem(const CQueuedTransfer& item) override;
    void ProcessQueue(int how) override { StartProcessing(how); }
    // Inserts an item at the end of its priority group.
    void AddItem(CQueueItem item);
    // Puts back an item with its queue state; a stopped item comes back as a waiting one.
    void InsertItem(CQueueItem item);

    // --- The stored queue --------------------------------------------------------------

    // The close-time save, the start-up load (which takes the stored copy over as this
    // instance's own) and the two menu commands. The load reads the first slice of items
    // at once and the rest in slices from the event loop, so the window answers meanwhile;
    // a store or save before the end writes the items not read yet too, and the export
    // reads them first.
    void SaveQueue();
    void LoadQueue();
    // True while the start-up load still has items to read.
    bool IsLoading() const { return m_pStoredReader != nullptr; }
    // After a change: this instance's stored queue is written again within half a second
    // (once LoadQueue ran), so that a process that ends however it ends loses nothing.
    void StoreQueueSoon();
    void Export();
    void Import();

    // --- Commands on the selected items (CQueueItem::m_nListState) ---------------------

    void SetSelected(int index, bool selected);
    void SelectAll();
    void OnProcessQueue();
    void OnRemove();
    void OnResetStatus();
    void OnPause();
    void OnResume();
    void OnAbort();
    void OnMoveUp();
    void OnMoveDown();
    void OnMoveToTop();
    void OnMoveToBottom();
    // Local files and folders dropped from the desktop, queued as uploads.
    void QueueDroppedFiles(const std::vector<std::string>& paths);

    // --- Processing --------------------------------------------------------------------

    void SetApiCount(int nCount);
    bool ToggleMultipleConnections();
    bool GetMultipleConnections() const { return m_bMultipleConnections; }
    int GetProcessingMode() const { return m_nProcessing; }
    void StartProcessing(int nMode);
    void StopProcessing();
    StartResult TransferNextFile(int& nSlot);

    void ProcessReply(int nReplyCode, int nSlot);
    bool SetTransferStatus(CQueueSlotEngine* pEngine, std::unique_ptr<CTransferStatus>& pStatus);
    bool CheckPrimaryResume();
    void OpenDownloadedFile(const CQueueItem& item);
    void OnTimer(platform::UINT_PTR id);
    // Closes the connections of the slots that wait idle on `server`: the main connection
    // to it was closed by the user.
    void DisconnectIdleSlots(const CServerInfo& server);
    // A notification of slot engine n, as its window receives it.
    void OnSlotNotification(int nSlot, platform::WPARAM wParam, platform::LPARAM lParam);

    // The first call begins the shut-down and gives false; true once every slot engine ended.
    bool QueryClose();

    // --- What the views read -----------------------------------------------------------

    Queue::iterator GetInsertPos(int nPriority);
    Queue::iterator GetFirstStopped(int nPriority);
    int FirstStoppedIndex() const;
    bool IsQueueEmpty() const;
    const Queue& Items() const { return m_Queue; }
    int ActiveCount() const { return m_nActiveCount; }
    int SlotCount() const { return static_cast<int>(m_Slots.size()); }
    const CTransferSlot& Slot(int n) const { return m_Slots[static_cast<size_t>(n)]; }
    const CQueueServerStats* ServerStats(const CServerInfo& server) const;
    CRetryBlockList& RetryBlockList() { return m_RetryBlockList; }
    bool IsQuitting() const { return m_bQuitting; }
    platform::HWND WindowHandle() const;
    // "Queue: 12 KB": the size of every item that has not failed; "+" after the unit when
    // a size is unknown. UpdateStatusbar hands it to the main window.
    std::string QueueTotalText() const;
    void UpdateStatusbar();

private:
    // The items the store keeps: every item that is not failed.
    std::vector<const CQueueItem*> ItemsToStore() const;
    void EmptyAfterSave();
    void StoreNow();
    // The items of the start-up load not read yet, in their stored form ("" when none).
    std::string NotLoadedXml() const;
    // Reads and adds the next slice of the start-up load; the next one follows from the
    // event loop.
    void LoadSlice();
    // Reads the rest of the start-up load now.
    void FinishLoading();
    platform::LRESULT DefWindowProc(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam);
    void OnAsyncRequest(int nSlot, std::unique_ptr<CAsyncRequest> request);
    // After a change of the caller's the queue is stored soon; the timer's turn (`tick`)
    // stores it only when the loop started or refused an item, since a turn that does
    // nothing changes nothing stored.
    void RunStartLoop(int criticalCode, bool tick = false);
    // ProcessReply without the start loop that follows it.
    void HandleReply(int nReplyCode, int nSlot);
    void FinishWithoutMode(bool store);
    bool MakeSlot();
    StartResult StartOnSlot(Queue::iterator item, int n, int& nSlot);
    StartResult StartOnPrimary(Queue::iterator item, int& nSlot);
    Queue::iterator MoveToEndOfActive(Queue::iterator item);
    int ChooseSlot(const CServerInfo& server);
    bool PrimaryMayRun(const CServerInfo& server, bool& waitForPrimary);
    void CountTransfer(const CServerInfo& server);
    void CountConnectFailure(CQueueServerStats& stats);
    void HandleConnectFailure(Queue::iterator item, CQueueServerStats& stats, int& nReplyCode, bool& othersRunning);
    void ReleaseItem(CQueueItem& item, int nSlot, int entryStage);
    void DecideAfterReply(Queue::iterator item, int nReplyCode, bool stoppedByQueue, bool othersRunning);
    void Reinsert(CQueueItem item, int where);
    void StopCheck();
    void CancelRunning(CQueueItem& item);
    void ShowStatus(const std::string& text, int logType);
    CQueueSlotEngine* SlotEngine(int nSlot) const;
    Queue::iterator FindActive(const CQueueSlotEngine* pEngine);
    int ExpectedCommand(const CQueueItem& item) const;
    static std::string ConnectingText(const CServerInfo& server);
    // The view reads the rows again, and the queue is stored soon (unless `store` is false).
    void ItemsReordered(bool store = true);
    void ItemsUpdated();

    SlotFactory m_SlotFactory;
    Queue m_Queue;
    bool m_bMultipleConnections = false;
    bool m_bPrimaryInUse = false;
    int m_nApiCount = 0;
    std::map<CServerInfo, CQueueServerStats> m_ServerStats;
    bool m_bWasEmpty = false;
    int m_nProcessing = QUEUEPROCESS_NONE;
    std::vector<CTransferSlot> m_Slots;
    int m_nActiveCount = 0;
    bool m_bQuitting = false;
    int m_nQuitPending = 0;
    bool m_bCloseAllowed = false;
    CRetryBlockList m_RetryBlockList;

    CQueueHooks m_Hooks;
    CQueueObserver* m_pObserver = nullptr;
    std::unique_ptr<platform::gui::CGuiWindow> m_pWindow;
    bool m_bStoreLive = false;
    std::unique_ptr<QTimer> m_pStoreTimer;
    std::unique_ptr<CStoredQueueReader> m_pStoredReader; // the start-up load, while it runs
    std::unique_ptr<QTimer> m_pLoadTimer;
};
