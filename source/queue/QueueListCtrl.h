#pragma once

#include "queue/QueueHooks.h"
#include "queue/QueueItem.h"
#include "queue/TransferSlot.h"

#include "engine/RetryBlockList.h"
#include "platform/Types.h"

#include <QTableView>

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace platform::gui {
class CGuiWindow;
}
class CQueueListModel;
class QMenu;

// The slot engine n posts to the queue's window with this message plus n.
inline constexpr platform::UINT WM_QUEUE_SLOT_FIRST = 0x8000 + 10; // WM_APP + 10
inline constexpr platform::UINT_PTR QUEUE_TIMER_ID = 1234;

// Commands of the list's context menu.
inline constexpr int ID_QUEUECONTEXT_PROCESSQUEUE = 32831;
inline constexpr int ID_QUEUECONTEXT_REMOVE = 32832;
inline constexpr int ID_QUEUECONTEXT_RESETSTATUS = 32833;
inline constexpr int ID_QUEUECONTEXT_PAUSE = 32879;
inline constexpr int ID_QUEUECONTEXT_RESUME = 32880;
inline constexpr int ID_QUEUECONTEXT_ABORT = 32878;
inline constexpr int ID_QUEUECONTEXT_MOVEUP = 32830;
inline constexpr int ID_QUEUECONTEXT_MOVEDOWN = 32827;
inline constexpr int ID_QUEUECONTEXT_MOVETOTOP = 32829;
inline constexpr int ID_QUEUECONTEXT_MOVETOBOTTOM = 32828;

// The transfer queue and the engines that work it off.
//
// m_Queue keeps one fixed order: the active items (in the order they started), the
// waiting items that run now, the waiting items of the whole queue, the stopped items.
// Each active item runs either on a transfer slot (an engine of the queue's own) or on
// the main window's connection. Slot engines report to the queue's own window handle;
// the main connection's replies come through ProcessReply with slot -1.
//
// The list shows every item in a row, and each active item a progress row below it.
// Everything runs on the GUI thread.
class CQueueListCtrl : public QTableView {
    Q_OBJECT
public:
    using Queue = std::deque<CQueueItem>;

    explicit CQueueListCtrl(QWidget* parent = nullptr);
    ~CQueueListCtrl() override;

    // Makes the slots with their engines and starts the timer; false when an engine fails.
    bool Create();
    void SetHooks(CQueueHooks hooks) { m_Hooks = std::move(hooks); }

    // Inserts an item at the end of its priority group.
    void AddItem(CQueueItem item);
    // Puts back an item with its queue state; a stopped item comes back as a waiting one.
    void InsertItem(CQueueItem item);

    // The stored queue: the close-time save, the start-up load (which removes the stored
    // copy) and the two menu commands.
    void SaveQueue();
    void LoadQueue();
    // After a change: this instance's stored queue is written again within half a second
    // (once LoadQueue ran), so that a process that ends however it ends loses nothing.
    void StoreQueueSoon();
    void Export();
    void Import();

    // Commands on the selected items (CQueueItem::m_nListState).
    void Select(int index, bool selected = true);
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

    // The context menu with every entry enabled or grayed for the selection; each entry
    // runs its command on the list. The menu carries the command ids as "commandId".
    std::unique_ptr<QMenu> CreateContextMenu();
    // Local files and folders dropped from the desktop, queued as uploads.
    void OnDropFiles(const std::vector<std::string>& paths);
    // "Queue: 12 KB": the size of every item that has not failed; "+" after the unit when
    // a size is unknown. UpdateStatusbar hands it to the main window.
    std::string QueueTotalText() const;
    void UpdateStatusbar();

    Queue::iterator GetInsertPos(int nPriority);
    Queue::iterator GetFirstStopped(int nPriority);
    bool IsQueueEmpty();

    void SetApiCount(int nCount);
    bool ToggleMultipleConnections();
    bool GetMultipleConnections() const { return m_bMultipleConnections; }
    int GetProcessingMode() const { return m_nProcessing; }
    void StartProcessing(int nMode);
    void StopProcessing();
    int TransferNextFile(int& nSlot);

    void ProcessReply(int nReplyCode, int nSlot);
    bool SetTransferStatus(CMorovantaApi* pApi, std::unique_ptr<CTransferStatus>& pStatus);
    bool CheckPrimaryResume();
    void OpenDownloadedFile(const CQueueItem& item);
    void OnTimer(platform::UINT_PTR id);

    // The first call begins the shut-down and gives false; true once every slot engine ended.
    bool QueryClose();

    // Row mapping of the list: item index and whether the row is a progress row.
    int RowCount() const;
    int ItemOfRow(int row, bool& progressRow) const;
    void SetRowCount();

    const Queue& Items() const { return m_Queue; }
    int ActiveCount() const { return m_nActiveCount; }
    int SlotCount() const { return static_cast<int>(m_Slots.size()); }
    const CTransferSlot& Slot(int n) const { return m_Slots[static_cast<size_t>(n)]; }
    const CQueueServerStats* ServerStats(const CServerInfo& server) const;
    CRetryBlockList& RetryBlockList() { return m_RetryBlockList; }
    bool IsQuitting() const { return m_bQuitting; }
    platform::HWND WindowHandle() const;
    // Whether the last item added found no active or waiting item.
    bool WasEmpty() const { return m_bWasEmpty; }

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // The items keep the selection: the view's selection is read into them, and after
    // every change of the rows shown they select the view's rows again.
    void ReadSelectionFromView();
    void ShowSelectionInView();
    void ScheduleRefresh();
    // The items the close-time save stores: every item that is not failed.
    std::vector<const CQueueItem*> ItemsToStore() const;
    void EmptyAfterSave();
    platform::LRESULT DefWindowProc(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam);
    void OnSlotNotification(int nSlot, platform::WPARAM wParam, platform::LPARAM lParam);
    void OnAsyncRequest(int nSlot, std::unique_ptr<CAsyncRequest> request);
    void RunStartLoop(int criticalCode);
    // ProcessReply without the start loop that follows it.
    void HandleReply(int nReplyCode, int nSlot);
    void FinishWithoutMode();
    bool MakeSlot();
    int StartOnSlot(Queue::iterator item, int n, int& nSlot);
    int StartOnPrimary(Queue::iterator item, int& nSlot);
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
    void ShowStatus(const std::string& text, int logType);
    CMorovantaApi* SlotApi(int nSlot) const;
    Queue::iterator FindActive(CMorovantaApi* pApi);
    int ExpectedCommand(const CQueueItem& item) const;
    static std::string ConnectingText(const CServerInfo& server);

    Queue m_Queue;
    bool m_bMultipleConnections = false;
    bool m_bPrimaryInUse = false;
    int m_nApiCount = 0;
    std::map<CServerInfo, CQueueServerStats> m_ServerStats;
    bool m_bWasEmpty = false;
    platform::UINT_PTR m_nTimerID = 0;
    int m_nProcessing = QUEUEPROCESS_NONE;
    std::vector<CTransferSlot> m_Slots;
    int m_nActiveCount = 0;
    bool m_bQuitting = false;
    int m_nQuitPending = 0;
    CRetryBlockList m_RetryBlockList;

    CQueueHooks m_Hooks;
    std::unique_ptr<platform::gui::CGuiWindow> m_pWindow;
    CQueueListModel* m_pModel = nullptr;
    bool m_bCloseAllowed = false;
    bool m_bShowingSelection = false;
    bool m_bRefreshPending = false;
    bool m_bStoreLive = false;
    bool m_bStorePending = false;
};
