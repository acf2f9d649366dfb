/*
 * Turns the queue's items into the texts, alignments and headers that the table view draws. For
 * each cell, data() asks the control which item a row belongs to and whether it is the progress
 * row, then reads either the item's fields or, through ProgressText(), its transfer status. Cells
 * are read from the live queue on each request, so a change in the number of rows must be
 * announced by a reset or an insert, or the view goes on asking for outdated rows.
 */
#include "queue/QueueListModel.h"

#include "queue/QueueListCtrl.h"

#include "ResourceText.h"

#include "engine/TransferStatus.h"

namespace {

// Hours are not wrapped into days: 3725 gives "1:02:05" and 90000 gives "25:00:00".
QString Clock(int seconds)
{
    return QString::asprintf("%d:%02d:%02d", seconds / 3600, (seconds / 60) % 60, seconds % 60);
}

QVariant ProgressText(const CQueueItem& item, int column)
{
    if (column == CQueueListModel::ColumnLocalFile)
        return QString::fromStdString(item.m_ProgressStatus);
    // An item may have no transfer status; its progress row then shows only the text in the first
    // column.
    const CTransferStatus* status = item.m_pTransferStatus.get();
    if (!status)
        return {};
    switch (column) {
    case CQueueListModel::ColumnSize:
        return QStringLiteral("%1 elapsed").arg(Clock(status->m_nSecondsElapsed));
    case CQueueListModel::ColumnDirection:
        // -1 marks an unknown remaining time and leaves the cell empty.
        return status->m_nSecondsLeft == -1 ? QVariant() : QStringLiteral("%1 left").arg(Clock(status->m_nSecondsLeft));
    case CQueueListModel::ColumnRemoteFile:
        // RateText() brings the space and the unit letter, so "2.0 K" becomes "2.0 KB/s" and an
        // unknown rate "? B/s".
        return QStringLiteral("%1 bytes (%2B/s)")
            .arg(status->m_nBytesDone)
            .arg(QString::fromStdString(CQueueListModel::RateText(status->m_nBytesPerSecond)));
    default:
        return {};
    }
}

} // namespace

std::string CQueueListModel::RateText(int bytesPerSecond)
{
    const long long r = bytesPerSecond;
    if (r <= 0)
        return "? ";
    // The limits belong to the smaller unit: 1024 still gives "1024 " and 1048576 gives "1024.0
    // K".
    if (r <= 1024)
        return std::to_string(r) + " ";
    if (r <= 1048576)
        return std::to_string(r / 1024) + "." + std::to_string((r / 102) % 10) + " K";
    return std::to_string(r / 1048576) + "." + std::to_string((r / 104448) % 10) + " M";
}

CQueueListModel::CQueueListModel(const CQueueListCtrl& queue, QObject* parent)
    : QAbstractTableModel(parent), m_Queue(queue)
{}

// Qt asks for children of cells too; a table has none, hence 0 for a valid parent.
int CQueueListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : m_Queue.RowCount(); }

int CQueueListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant CQueueListModel::data(const QModelIndex& index, int role) const
{
    if (role == Qt::TextAlignmentRole && index.isValid()) {
        if (index.column() == ColumnSize)
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        if (index.column() == ColumnDirection)
            return QVariant::fromValue(Qt::AlignCenter);
        return {};
    }
    if (role != Qt::DisplayRole || !index.isValid())
        return {};
    bool progressRow = false;
    const int itemIndex = m_Queue.ItemOfRow(index.row(), progressRow);
    // Keeps a row the queue no longer has from indexing past its items.
    if (itemIndex < 0 || itemIndex >= static_cast<int>(m_Queue.Queue().Items().size()))
        return {};
    const CQueueItem& item = m_Queue.Queue().Items()[static_cast<size_t>(itemIndex)];
    if (progressRow)
        return ProgressText(item, index.column());
    switch (index.column()) {
    case ColumnLocalFile:
        return QString::fromStdString(item.m_LocalFile);
    case ColumnSize:
        // A negative size means unknown.
        return item.m_nSize < 0 ? QStringLiteral("???") : QString::number(item.m_nSize);
    case ColumnDirection:
        // Arrows point left for a download, towards the local file column; the long form marks
        // QUEUEPRIO_NOW.
        if (item.m_nPriority == QUEUEPRIO_NOW)
            return item.m_bDownload ? QStringLiteral("<<---") : QStringLiteral("--->>");
        return item.m_bDownload ? QStringLiteral("<--") : QStringLiteral("-->");
    case ColumnRemoteFile:
        return QString::fromStdString(item.m_RemotePath.FormatFilename(item.m_RemoteFile));
    case ColumnHost:
        return QStringLiteral("%1:%2").arg(QString::fromStdString(item.m_Server.m_Host)).arg(item.m_Server.m_nPort);
    case ColumnStatus:
        return QString::fromStdString(item.m_Status);
    default:
        return {};
    }
}

QVariant CQueueListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    // The header text ids must follow one another in the order of the Column enum: ColumnHost is
    // 4, so its text is the first id plus 4.
    return section >= 0 && section < ColumnCount
               ? resources::Text(resources::text::kQueueColumnLocalFile + static_cast<unsigned int>(section))
               : QVariant();
}

void CQueueListModel::Reset()
{
    // Nothing stands between the two calls, as the queue has already changed. Views lose their
    // selection here and need it shown again.
    beginResetModel();
    endResetModel();
}
