// CQueueListCtrl: what the user does on the list itself: the selection, the context menu,
// the keys and files dropped from the desktop.
#include "queue/QueueListCtrl.h"

#include "ResourceText.h"

#include <QContextMenuEvent>
#include <QDropEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QUrl>

#include <map>

namespace {

// The selection is kept as a bit in the item itself, so it outlives a reset of the view; the
// view's own selection is only a copy.
bool IsSelected(const CQueueItem& item) { return (item.m_nListState & QUEUE_LISTSTATE_SELECTED) != 0; }

struct ContextEntry {
    int commandId; // 0: separator
    const char* text;
    void (CTransferQueue::*handler)();
};

// Table order is menu order. Every id that CreateContextMenu() grays needs an entry here, and the
// letters marked with & all differ, so each key picks one entry.
const ContextEntry kContextEntries[] = {
    {ID_QUEUECONTEXT_PROCESSQUEUE, "&Process Queue", &CTransferQueue::OnProcessQueue},
    {ID_QUEUECONTEXT_REMOVE, "&Remove from Queue", &CTransferQueue::OnRemove},
    {ID_QUEUECONTEXT_RESETSTATUS, "Reset &Status", &CTransferQueue::OnResetStatus},
    {0, nullptr, nullptr},
    {ID_QUEUECONTEXT_PAUSE, "Paus&e", &CTransferQueue::OnPause},
    {ID_QUEUECONTEXT_RESUME, "Resu&me", &CTransferQueue::OnResume},
    {ID_QUEUECONTEXT_ABORT, "&Abort", &CTransferQueue::OnAbort},
    {0, nullptr, nullptr},
    {ID_QUEUECONTEXT_MOVEUP, "Move &up", &CTransferQueue::OnMoveUp},
    {ID_QUEUECONTEXT_MOVEDOWN, "Move &down", &CTransferQueue::OnMoveDown},
    {ID_QUEUECONTEXT_MOVETOTOP, "Move to &top", &CTransferQueue::OnMoveToTop},
    {ID_QUEUECONTEXT_MOVETOBOTTOM, "Move to &bottom", &CTransferQueue::OnMoveToBottom},
};

// Grayed together, as a single active or stopped item in the selection rules out all four moves.
const int kMoveEntries[] = {ID_QUEUECONTEXT_MOVEUP, ID_QUEUECONTEXT_MOVEDOWN, ID_QUEUECONTEXT_MOVETOTOP,
                            ID_QUEUECONTEXT_MOVETOBOTTOM};

// The local paths of the dropped URLs, made canonical; other URLs are no files of ours.
std::vector<std::string> DroppedLocalPaths(const QMimeData* data)
{
    std::vector<std::string> paths;
    // No data or no URLs gives an empty list, which dragEnterEvent() and dragMoveEvent() take as a
    // refusal. Of two files and a web link dropped together, the two files remain.
    if (!data || !data->hasUrls())
        return paths;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile())
            paths.push_back(url.toLocalFile().toStdString());
    return paths;
}

} // namespace

// --- Selection ------------------------------------------------------------------------

void CQueueListCtrl::Select(int index, bool selected)
{
    // The queue is marked first, because ShowSelectionInView() copies its marks into the view.
    m_Queue.SetSelected(index, selected);
    ShowSelectionInView();
    viewport()->update();
}

void CQueueListCtrl::SelectAll()
{
    m_Queue.SelectAll();
    ShowSelectionInView();
    viewport()->update();
}

// An item is selected when its row or its progress row is selected in the view.
void CQueueListCtrl::ReadSelectionFromView()
{
    // Set while ShowSelectionInView() changes the view. Without this check, a call caused by that
    // change would write the view's state back over the queue's marks.
    if (m_bShowingSelection)
        return;
    const int count = static_cast<int>(m_Queue.Items().size());
    // Collected for all items before the queue is touched: an item with both its rows selected
    // counts once, and one with neither is deselected below.
    std::vector<bool> selected(static_cast<size_t>(count), false);
    for (const QModelIndex& row : selectionModel()->selectedRows()) {
        bool progressRow = false;
        const int index = ItemOfRow(row.row(), progressRow);
        if (index >= 0 && index < count)
            selected[static_cast<size_t>(index)] = true;
    }
    for (int n = 0; n < count; ++n)
        m_Queue.SetSelected(n, selected[static_cast<size_t>(n)]);
    // Moves a selection made on a progress row to its item row: with item 0 active, selecting row
    // 1 ends with row 0 selected.
    ShowSelectionInView();
    viewport()->update();
}

// The view selects the item rows of the selected items and never a progress row.
void CQueueListCtrl::ShowSelectionInView()
{
    // Comes first, since the end of a model reset clears the selection of a view and would wipe
    // what is set below.
    EndPendingReset();
    QItemSelectionModel* selection = selectionModel();
    if (!selection || m_bShowingSelection)
        return;
    m_bShowingSelection = true;
    QItemSelection rows;
    const CTransferQueue::Queue& items = m_Queue.Items();
    const int count = RowCount();
    // The range must reach the last column: selectedRows() in ReadSelectionFromView() reports a
    // row only when all its columns are selected.
    const int lastColumn = model()->columnCount() - 1;
    // Walked in order with an iterator: a step costs nothing, an index costs a look-up.
    auto item = items.begin();
    int itemIndex = 0;
    for (int row = 0; row < count; ++row) {
        bool progressRow = false;
        const int index = ItemOfRow(row, progressRow);
        if (progressRow || index >= static_cast<int>(items.size()))
            continue;
        // With item 0 active, rows 0, 2 and 3 hold items 0, 1 and 2, so the iterator moves by 0, 1
        // and 1; row 1 was skipped as a progress row.
        item += index - itemIndex;
        itemIndex = index;
        if (IsSelected(*item))
            rows.select(model()->index(row, 0), model()->index(row, lastColumn));
    }
    // One call replaces the whole selection, so rows of deselected items drop out, and an empty
    // `rows` clears the view.
    selection->select(rows, QItemSelectionModel::ClearAndSelect);
    m_bShowingSelection = false;
}

// --- Context menu ---------------------------------------------------------------------

std::unique_ptr<QMenu> CQueueListCtrl::CreateContextMenu()
{
    auto menu = std::make_unique<QMenu>(this);
    menu->setObjectName(QStringLiteral("QueueContext"));
    std::map<int, QAction*> actions;
    for (const ContextEntry& entry : kContextEntries) {
        if (entry.commandId == 0) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(resources::MenuText(static_cast<unsigned int>(entry.commandId), entry.text));
        action->setProperty("commandId", entry.commandId);
        CTransferQueue* queue = &m_Queue;
        // With `this` as context the connection ends with the control, so the queue pointer is not
        // used through it afterwards.
        connect(action, &QAction::triggered, this, [queue, handler = entry.handler] { (queue->*handler)(); });
        actions[entry.commandId] = action;
    }
    // Entries are only ever grayed below, never enabled again, so one selected item that rules out
    // a command does so for the whole selection. An id without a table entry would give a null
    // action here.
    auto gray = [&actions](int commandId) { actions[commandId]->setEnabled(false); };

    const CTransferQueue::Queue& items = m_Queue.Items();
    // Also used as an index below: active items stand at the front, so with 2 active the first
    // waiting item is item 2.
    const int active = m_Queue.ActiveCount();
    const int firstStopped = m_Queue.FirstStoppedIndex();
    bool anySelected = false;
    for (int a = 0; a < static_cast<int>(items.size()); ++a) {
        const CQueueItem& item = items[static_cast<size_t>(a)];
        if (!IsSelected(item))
            continue;
        anySelected = true;
        if (item.m_bActive) {
            for (const int id : kMoveEntries)
                gray(id);
            gray(ID_QUEUECONTEXT_REMOVE);
        }
        // With 1 active item and the first stopped one at 4, only items 1 to 3 can move at all: 1
        // not up, 3 not down.
        if (a >= firstStopped)
            for (const int id : kMoveEntries)
                gray(id);
        if (a + 1 == firstStopped)
            gray(ID_QUEUECONTEXT_MOVEDOWN);
        if (a == active)
            gray(ID_QUEUECONTEXT_MOVEUP);
        if (item.m_nPriority == QUEUEPRIO_STOPPED)
            gray(ID_QUEUECONTEXT_PAUSE);
        if (!item.m_bPaused)
            gray(ID_QUEUECONTEXT_RESUME);
        if (item.m_nPriority != QUEUEPRIO_STOPPED || item.m_bPaused)
            gray(ID_QUEUECONTEXT_RESETSTATUS);
        // An item moves up only past a waiting item of its own priority. With 0 active, 1
        // QUEUEPRIO_NOW, and 2 and 3 QUEUEPRIO_QUEUED, item 2 cannot move up but item 3 can.
        const bool previousQueued = a > 0 && items[static_cast<size_t>(a - 1)].m_nPriority == QUEUEPRIO_QUEUED &&
                                    !items[static_cast<size_t>(a - 1)].m_bActive;
        if (item.m_nPriority == QUEUEPRIO_QUEUED && !previousQueued)
            gray(ID_QUEUECONTEXT_MOVEUP);
        // The same rule downwards: in that queue item 1 is the last QUEUEPRIO_NOW item and cannot
        // move down.
        const bool nextNow =
            a + 1 < static_cast<int>(items.size()) && items[static_cast<size_t>(a + 1)].m_nPriority == QUEUEPRIO_NOW;
        if (item.m_nPriority == QUEUEPRIO_NOW && !nextNow)
            gray(ID_QUEUECONTEXT_MOVEDOWN);
    }
    // Without a selection every entry is gray, Process Queue included. A first stopped index of 0
    // leaves no item ahead of the stopped ones to process.
    if (!anySelected)
        for (auto& [id, action] : actions)
            action->setEnabled(false);
    else if (firstStopped == 0)
        gray(ID_QUEUECONTEXT_PROCESSQUEUE);
    if (m_Queue.GetProcessingMode() == QUEUEPROCESS_ALL || m_Queue.IsQueueEmpty())
        gray(ID_QUEUECONTEXT_PROCESSQUEUE);
    return menu;
}

void CQueueListCtrl::contextMenuEvent(QContextMenuEvent* event)
{
    const std::unique_ptr<QMenu> menu = CreateContextMenu();
    // Returns only after the menu has closed and a chosen handler has run, so the menu may end
    // with this scope.
    menu->exec(event->globalPos());
    event->accept();
}

// --- Keys -----------------------------------------------------------------------------

void CQueueListCtrl::keyPressEvent(QKeyEvent* event)
{
    // Compared for equality, so Shift+Delete goes to the base class. The menu's graying does not
    // apply here: OnRemove() is called whatever is selected, active items included.
    if (event->key() == Qt::Key_Delete && event->modifiers() == Qt::NoModifier) {
        m_Queue.OnRemove();
        event->accept();
        return;
    }
    // Taken before QTableView handles its own select-all, so that the queue is marked first and
    // the view follows.
    if (event->key() == Qt::Key_A && event->modifiers() == Qt::ControlModifier) {
        SelectAll();
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

// --- Files dropped from the desktop ---------------------------------------------------

// Only drops from outside the program: drags between the program's own panes are the
// main window's to handle.
void CQueueListCtrl::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->source() == nullptr && !DroppedLocalPaths(event->mimeData()).empty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void CQueueListCtrl::dragMoveEvent(QDragMoveEvent* event)
{
    // Repeats the test of dragEnterEvent(), because the base class would decide by what the model
    // accepts.
    if (event->source() == nullptr && !DroppedLocalPaths(event->mimeData()).empty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void CQueueListCtrl::dropEvent(QDropEvent* event)
{
    if (event->source() != nullptr) {
        event->ignore();
        return;
    }
    // The base class is not called, so the drop goes to the queue and not to the model.
    m_Queue.QueueDroppedFiles(DroppedLocalPaths(event->mimeData()));
    event->acceptProposedAction();
}
