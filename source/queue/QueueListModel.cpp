#include "queue/QueueListModel.h"

#include "queue/QueueListCtrl.h"

CQueueListModel::CQueueListModel(const CQueueListCtrl& queue, QObject* parent)
    : QAbstractTableModel(parent), m_Queue(queue)
{
}

int CQueueListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_Queue.RowCount();
}

int CQueueListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant CQueueListModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid())
        return {};
    bool progressRow = false;
    const int itemIndex = m_Queue.ItemOfRow(index.row(), progressRow);
    if (itemIndex < 0 || itemIndex >= static_cast<int>(m_Queue.Items().size()))
        return {};
    const CQueueItem& item = m_Queue.Items()[static_cast<size_t>(itemIndex)];
    if (progressRow)
        return index.column() == ColumnLocalFile ? QString::fromStdString(item.m_ProgressStatus) : QVariant();
    switch (index.column()) {
    case ColumnLocalFile:
        return QString::fromStdString(item.m_LocalFile);
    case ColumnSize:
        return item.m_nSize < 0 ? QStringLiteral("???") : QString::number(item.m_nSize);
    case ColumnDirection:
        return item.m_bDownload ? QStringLiteral("<--") : QStringLiteral("-->");
    case ColumnRemoteFile:
        return QString::fromStdString(item.m_RemotePath.FormatFilename(item.m_RemoteFile));
    case ColumnHost:
        return QString::fromStdString(item.m_Server.m_Host);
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
    static const char* const kTitles[ColumnCount] = {"Local Filename", "Size", "Direction", "Remote Filename", "Host", "Status"};
    return section >= 0 && section < ColumnCount ? QString::fromLatin1(kTitles[section]) : QVariant();
}

void CQueueListModel::Reset()
{
    beginResetModel();
    endResetModel();
}
