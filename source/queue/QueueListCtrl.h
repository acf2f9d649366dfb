#pragma once

#include "queue/TransferQueue.h"

#include <QTableView>

#include <memory>

class CQueueListModel;
class QMenu;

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

// The list of the transfer queue (CTransferQueue): every item in a row, and each active
// item a progress row below it. It shows the queue and passes the user's commands on;
// the items keep the selection, so the queue's commands act on what the user selected.
class CQueueListCtrl : public QTableView, private CQueueObserver {
    Q_OBJECT
public:
    CQueueListCtrl(CTransferQueue& queue, QWidget* parent = nullptr);
    ~CQueueListCtrl() override;

    CTransferQueue& Queue() const { return m_Queue; }

    // What the window and the command queue drive (on the queue).
    void StartProcessing(int nMode);
    void StopProcessing();
    void LoadQueue();
    // The column titles again, in the language chosen since.
    void ReloadColumnTitles();
    bool QueryClose();
    void ProcessReply(int nReplyCode, int nSlot);

    // Selects an item (the queue's commands act on the selected items) and shows it.
    void Select(int index, bool selected = true);
    void SelectAll();

    // The context menu with every entry enabled or grayed for the selection; each entry
    // runs its command on the queue. The menu carries the command ids as "commandId".
    std::unique_ptr<QMenu> CreateContextMenu();

    // Row mapping of the list: item index and whether the row is a progress row.
    int RowCount() const;
    int ItemOfRow(int row, bool& progressRow) const;
    void SetRowCount();

protected:
    bool event(QEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void BeginInsertItem(int index) override;
    void EndInsertItem() override;
    void ItemsReordered() override { SetRowCount(); }
    void ItemsUpdated() override;
    // The items keep the selection: the view's selection is read into them, and after
    // every change of the rows shown they select the view's rows again.
    void ReadSelectionFromView();
    void ShowSelectionInView();
    void ScheduleRefresh();
    // Many items queued in one turn of the event loop are shown by one reset of the rows
    // instead of one insert each (an insert of a row costs the view time in the number of
    // rows). The reset begins with the first item past kRowInsertsPerTurn and ends before
    // the view handles its next event, or with the turn.
    void EndPendingReset();
    static constexpr int kRowInsertsPerTurn = 64;

    CTransferQueue& m_Queue;
    CQueueListModel* m_pModel = nullptr;
    bool m_bShowingSelection = false;
    bool m_bRefreshPending = false;
    bool m_bColumnsFitted = false; // the first rows size the columns, once a run
    int m_nInsertsThisTurn = 0;
    bool m_bResetPending = false;
};
