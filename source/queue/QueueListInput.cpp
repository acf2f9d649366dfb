// CQueueListCtrl: what the user does on the list itself: the selection, the context menu,
// the keys, files dropped from the desktop, and the queue's total in the status bar.
#include "queue/QueueListCtrl.h"

#include <QContextMenuEvent>
#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QUrl>

#include <map>

namespace {

bool IsSelected(const CQueueItem& item) { return (item.m_nListState & QUEUE_LISTSTATE_SELECTED) != 0; }

struct ContextEntry {
    int commandId; // 0: separator
    const char* text;
    void (CQueueListCtrl::*handler)();
};

const ContextEntry kContextEntries[] = {
    {ID_QUEUECONTEXT_PROCESSQUEUE, "&Process Queue", &CQueueListCtrl::OnProcessQueue},
    {ID_QUEUECONTEXT_REMOVE, "&Remove from Queue", &CQueueListCtrl::OnRemove},
    {ID_QUEUECONTEXT_RESETSTATUS, "Reset &Status", &CQueueListCtrl::OnResetStatus},
    {0, nullptr, nullptr},
    {ID_QUEUECONTEXT_PAUSE, "Paus&e", &CQueueListCtrl::OnPause},
    {ID_QUEUECONTEXT_RESUME, "Resu&me", &CQueueListCtrl::OnResume},
    {ID_QUEUECONTEXT_ABORT, "&Abort", &CQueueListCtrl::OnAbort},
    {0, nullptr, nullptr},
    {ID_QUEUECONTEXT_MOVEUP, "Move &up", &CQueueListCtrl::OnMoveUp},
    {ID_QUEUECONTEXT_MOVEDOWN, "Move &down", &CQueueListCtrl::OnMoveDown},
    {ID_QUEUECONTEXT_MOVETOTOP, "Move to &top", &CQueueListCtrl::OnMoveToTop},
    {ID_QUEUECONTEXT_MOVETOBOTTOM, "Move to &bottom", &CQueueListCtrl::OnMoveToBottom},
};

const int kMoveEntries[] = {ID_QUEUECONTEXT_MOVEUP, ID_QUEUECONTEXT_MOVEDOWN, ID_QUEUECONTEXT_MOVETOTOP,
                            ID_QUEUECONTEXT_MOVETOBOTTOM};

// The local paths of the dropped URLs, made canonical; other URLs are no files of ours.
std::vector<std::string> DroppedLocalPaths(const QMimeData* data)
{
    std::vector<std::string> paths;
    if (!data || !data->hasUrls())
        return paths;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile())
            paths.push_back(url.toLocalFile().toStdString());
    return paths;
}

} // namespace

// --- Selection ------------------------------------------------------------------------

void CQueueListCtrl::SelectAll()
{
    for (CQueueItem& item : m_Queue)
        item.m_nListState |= QUEUE_LISTSTATE_SELECTED;
    ShowSelectionInView();
    viewport()->update();
}

// An item is selected when its row or its progress row is selected in the view.
void CQueueListCtrl::ReadSelectionFromView()
{
    if (m_bShowingSelection)
        return;
    std::vector<bool> selected(m_Queue.size(), false);
    for (const QModelIndex& row : selectionModel()->selectedRows()) {
        bool progressRow = false;
        const int index = ItemOfRow(row.row(), progressRow);
        if (index >= 0 && index < static_cast<int>(m_Queue.size()))
            selected[static_cast<size_t>(index)] = true;
    }
    for (size_t n = 0; n < m_Queue.size(); ++n)
        m_Queue[n].m_nListState = selected[n] ? (m_Queue[n].m_nListState | QUEUE_LISTSTATE_SELECTED)
                                              : (m_Queue[n].m_nListState & ~QUEUE_LISTSTATE_SELECTED);
    ShowSelectionInView();
    viewport()->update();
}

// The view selects the item rows of the selected items and never a progress row.
void CQueueListCtrl::ShowSelectionInView()
{
    QItemSelectionModel* selection = selectionModel();
    if (!selection || m_bShowingSelection)
        return;
    m_bShowingSelection = true;
    QItemSelection rows;
    const int count = RowCount();
    const int lastColumn = model()->columnCount() - 1;
    for (int row = 0; row < count; ++row) {
        bool progressRow = false;
        const int index = ItemOfRow(row, progressRow);
        if (!progressRow && index < static_cast<int>(m_Queue.size()) && IsSelected(m_Queue[static_cast<size_t>(index)]))
            rows.select(model()->index(row, 0), model()->index(row, lastColumn));
    }
    selection->select(rows, QItemSelectionModel::ClearAndSelect);
    m_bShowingSelection = false;
}

// --- Context menu ---------------------------------------------------------------------

void CQueueListCtrl::OnProcessQueue() { StartProcessing(QUEUEPROCESS_ALL); }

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
        QAction* action = menu->addAction(QString::fromLatin1(entry.text));
        action->setProperty("commandId", entry.commandId);
        connect(action, &QAction::triggered, this, [this, handler = entry.handler] { (this->*handler)(); });
        actions[entry.commandId] = action;
    }
    auto gray = [&actions](int commandId) { actions[commandId]->setEnabled(false); };

    const int active = m_nActiveCount;
    const int firstStopped = static_cast<int>(GetFirstStopped(QUEUEPRIO_QUEUED) - m_Queue.begin());
    bool anySelected = false;
    for (int a = 0; a < static_cast<int>(m_Queue.size()); ++a) {
        const CQueueItem& item = m_Queue[static_cast<size_t>(a)];
        if (!IsSelected(item))
            continue;
        anySelected = true;
        if (item.m_bActive) {
            for (const int id : kMoveEntries)
                gray(id);
            gray(ID_QUEUECONTEXT_REMOVE);
        }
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
        const bool previousQueued = a > 0 && m_Queue[static_cast<size_t>(a - 1)].m_nPriority == QUEUEPRIO_QUEUED &&
                                    !m_Queue[static_cast<size_t>(a - 1)].m_bActive;
        if (item.m_nPriority == QUEUEPRIO_QUEUED && !previousQueued)
            gray(ID_QUEUECONTEXT_MOVEUP);
        const bool nextNow = a + 1 < static_cast<int>(m_Queue.size()) &&
                             m_Queue[static_cast<size_t>(a + 1)].m_nPriority == QUEUEPRIO_NOW;
        if (item.m_nPriority == QUEUEPRIO_NOW && !nextNow)
            gray(ID_QUEUECONTEXT_MOVEDOWN);
    }
    if (!anySelected)
        for (auto& [id, action] : actions)
            action->setEnabled(false);
    else if (firstStopped == 0)
        gray(ID_QUEUECONTEXT_PROCESSQUEUE);
    if (m_nProcessing == QUEUEPROCESS_ALL || IsQueueEmpty())
        gray(ID_QUEUECONTEXT_PROCESSQUEUE);
    return menu;
}

void CQueueListCtrl::contextMenuEvent(QContextMenuEvent* event)
{
    const std::unique_ptr<QMenu> menu = CreateContextMenu();
    menu->exec(event->globalPos());
    event->accept();
}

// --- Keys -----------------------------------------------------------------------------

void CQueueListCtrl::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Delete && event->modifiers() == Qt::NoModifier) {
        OnRemove();
        event->accept();
        return;
    }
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
    OnDropFiles(DroppedLocalPaths(event->mimeData()));
    event->acceptProposedAction();
}

// Each path goes to the remote folder on display under its own name: a folder with all
// it holds, a file alone. "." and ".." in a path are resolved first, so the name is
// always a plain name that stays inside that remote folder.
void CQueueListCtrl::OnDropFiles(const std::vector<std::string>& paths)
{
    m_bWasEmpty = false;
    if (!m_Hooks.remoteListHasRows || !m_Hooks.remoteListHasRows())
        return;
    for (const std::string& path : paths) {
        const QString cleaned = QDir::cleanPath(QFileInfo(QString::fromStdString(path)).absoluteFilePath());
        const QFileInfo target(cleaned);
        if (!target.exists())
            continue; // gone
        const std::string name = target.fileName().toStdString();
        if (name.empty())
            continue; // the root folder has no name to upload it under
        if (target.isDir()) {
            if (m_Hooks.queueDroppedFolder)
                m_Hooks.queueDroppedFolder(cleaned.toStdString(), name + "/");
        } else if (m_Hooks.queueDroppedFile) {
            m_Hooks.queueDroppedFile(name, target.absolutePath().toStdString() + "/");
        }
    }
}

// --- The queue's total ----------------------------------------------------------------

std::string CQueueListCtrl::QueueTotalText() const
{
    long long total = 0;
    bool unknown = false;
    for (const CQueueItem& item : m_Queue) {
        if (item.m_nPriority == QUEUEPRIO_STOPPED && !item.m_bPaused)
            continue; // failed
        if (item.m_nSize < 0)
            unknown = true;
        else
            total += item.m_nSize;
    }
    std::string unit = "bytes";
    if (total >= 10485760) {
        total /= 1048576;
        unit = "MB";
    } else if (total >= 10240) {
        total /= 1024;
        unit = "KB";
    }
    if (unknown)
        unit += "+";
    return "Queue: " + std::to_string(total) + " " + unit;
}

void CQueueListCtrl::UpdateStatusbar()
{
    if (m_Hooks.showQueueTotal)
        m_Hooks.showQueueTotal(QueueTotalText());
}
