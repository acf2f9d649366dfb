/*
 * Shows the transfer queue as table rows and follows its changes as its observer. A change of the
 * rows reaches the model at once or through one shared reset, and then ScheduleRefresh brings
 * selection, column widths and status bar up to date later in the event loop. BeginInsertItem and
 * EndInsertItem must come as a pair around each insert, and a reset left open must be ended before
 * the view works with its rows.
 */
#include "queue/QueueListCtrl.h"

#include "queue/QueueItemDelegate.h"
#include "queue/QueueListModel.h"
#include "platform/gui/ColumnFit.h"

#include <QEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTimer>

CQueueListCtrl::CQueueListCtrl(CTransferQueue& queue, QWidget* parent) : QTableView(parent), m_Queue(queue)
{
    setObjectName(QStringLiteral("CQueueListCtrl"));
    m_pModel = new CQueueListModel(*this, this);
    setModel(m_pModel);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setShowGrid(false);
    verticalHeader()->hide();
    horizontalHeader()->setStretchLastSection(true);
    setWordWrap(false);
    static const int kWidths[] = {200, 70, 65, 200, 100, 200};
    for (int column = 0; column < 6; ++column)
        setColumnWidth(column, kWidths[column]);
    setItemDelegate(new CQueueItemDelegate(*this, this));
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDropIndicatorShown(false);
    // Must follow setModel, which gives the view a new selection model.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { ReadSelectionFromView(); });
    m_Queue.SetObserver(this);
}

CQueueListCtrl::~CQueueListCtrl()
{
    // Detached first, so the queue can't call back into a list being destroyed.
    m_Queue.SetObserver(nullptr);
    EndPendingReset();
}

bool CQueueListCtrl::event(QEvent* event)
{
    EndPendingReset();
    return QTableView::event(event);
}

bool CQueueListCtrl::viewportEvent(QEvent* event)
{
    // The viewport's events arrive here rather than through event(), so both have to end an open
    // reset.
    EndPendingReset();
    return QTableView::viewportEvent(event);
}

void CQueueListCtrl::StartProcessing(int nMode) { m_Queue.StartProcessing(nMode); }

void CQueueListCtrl::StopProcessing() { m_Queue.StopProcessing(); }

void CQueueListCtrl::LoadQueue() { m_Queue.LoadQueue(); }

bool CQueueListCtrl::QueryClose() { return m_Queue.QueryClose(); }

void CQueueListCtrl::ProcessReply(int nReplyCode, int nSlot) { m_Queue.ProcessReply(nReplyCode, nSlot); }

// --- Rows -----------------------------------------------------------------------------

int CQueueListCtrl::RowCount() const { return static_cast<int>(m_Queue.Items().size()) + m_Queue.ActiveCount(); }

// Relies on the active items standing first in the queue, two rows each. With 2 active items of 5,
// rows 0 to 3 belong to items 0, 0, 1, 1 and rows 4 to 6 to items 2 to 4. A row past the last
// gives an index past the queue.
int CQueueListCtrl::ItemOfRow(int row, bool& progressRow) const
{
    const int active = m_Queue.ActiveCount();
    if (row < 2 * active) {
        progressRow = (row % 2) != 0;
        return row / 2;
    }
    progressRow = false;
    return row - active;
}

void CQueueListCtrl::SetRowCount()
{
    // A reset empties the view's selection; the items keep theirs and show it again.
    m_bShowingSelection = true;
    // A reset already begun is completed, not begun a second time.
    if (m_bResetPending) {
        m_bResetPending = false;
        m_pModel->EndReset();
    } else {
        m_pModel->Reset();
    }
    m_bShowingSelection = false;
    ScheduleRefresh();
}

void CQueueListCtrl::EndPendingReset()
{
    if (!m_bResetPending)
        return;
    // Cleared before EndReset, so an event handled meanwhile doesn't end the reset twice.
    m_bResetPending = false;
    const bool showing = m_bShowingSelection;
    m_bShowingSelection = true;
    m_pModel->EndReset();
    m_bShowingSelection = showing;
}

// A new item never runs, so its row is its place plus the active items' progress rows.
void CQueueListCtrl::BeginInsertItem(int index)
{
    m_bShowingSelection = true;
    if (m_bResetPending)
        return;
    // The first 64 inserts each add their own row; the 65th opens the reset, which also covers
    // those that follow while it is open.
    if (++m_nInsertsThisTurn > kRowInsertsPerTurn) {
        m_bResetPending = true;
        m_pModel->BeginReset();
        return;
    }
    m_pModel->BeginInsertRow(index + m_Queue.ActiveCount());
}

void CQueueListCtrl::EndInsertItem()
{
    // With a reset open no row insert was begun, so there is none to end.
    if (!m_bResetPending)
        m_pModel->EndInsertRow();
    m_bShowingSelection = false;
    ScheduleRefresh();
}

void CQueueListCtrl::ItemsUpdated() { viewport()->update(); }

void CQueueListCtrl::ReloadColumnTitles()
{
    m_pModel->headerDataChanged(Qt::Horizontal, 0, m_pModel->columnCount() - 1);
}

// The selection and the total are shown once per turn of the event loop, so that a folder
// of many files is queued without walking the whole queue for every file.
void CQueueListCtrl::ScheduleRefresh()
{
    if (m_bRefreshPending)
        return;
    m_bRefreshPending = true;
    QTimer::singleShot(0, this, [this] {
        // Lowered first, so that a change made during this refresh schedules another.
        m_bRefreshPending = false;
        m_nInsertsThisTurn = 0;
        // Has to precede the row count and the selection below: both need the rows settled, and a
        // reset would empty the selection again.
        EndPendingReset();
        if (!m_bColumnsFitted && m_pModel->rowCount() > 0) {
            platform::gui::WidenColumnsToContents(*this, *horizontalHeader());
            m_bColumnsFitted = true;
        }
        ShowSelectionInView();
        m_Queue.UpdateStatusbar();
    });
}
