#pragma once

#include <QAbstractTableModel>

#include <string>

class CQueueListCtrl;

// The rows of the queue list over the queue itself: an item row per item and a progress
// row below each active item. It keeps nothing of its own.
class CQueueListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column {
        ColumnLocalFile,
        ColumnSize,
        ColumnDirection,
        ColumnRemoteFile,
        ColumnHost,
        ColumnStatus,
        ColumnCount
    };

    CQueueListModel(const CQueueListCtrl& queue, QObject* parent);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // The rate text of a progress row ("2.0 K" for 2048 bytes per second).
    static std::string RateText(int bytesPerSecond);

    // The queue changed its items or its active items: every row is read anew.
    void Reset();
    // The same in two steps, for changes that come one by one: Begin before the first
    // change, End after the last.
    void BeginReset() { beginResetModel(); }
    void EndReset() { endResetModel(); }
    // One item row comes in at `row`: Begin before the queue grows, End after.
    void BeginInsertRow(int row) { beginInsertRows(QModelIndex(), row, row); }
    void EndInsertRow() { endInsertRows(); }

private:
    const CQueueListCtrl& m_Queue;
};
