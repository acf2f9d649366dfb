#pragma once

#include "panes/LocalFileEntry.h"
#include "panes/LocalListTypes.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QIcon>

#include <set>
#include <string>
#include <vector>

class CFileTypeProvider;

// The records of the local file list and the row order over them. Rows map to records
// through an index; sorting reorders the index only. Row 0 of a folder is "..".
class CLocalListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit CLocalListModel(CFileTypeProvider* types, QObject* parent = nullptr);

    // Replaces every record; `folder` ends with "/", "" for the list of mounts.
    void SetRecords(const std::string& folder, std::vector<CLocalFileEntry> records);
    const std::string& Folder() const { return m_Dir; }
    bool IsMountList() const { return m_Dir.empty(); }
    const std::vector<CLocalFileEntry>& Records() const { return m_Entries; }
    const CLocalFileEntry* EntryAt(int row) const;
    // The row of the record named exactly `name`, or -1.
    int RowOf(const std::string& name) const;

    // Sorting: `logicalColumn` a LocalColumn, `dir` SORTDIR_ASCENDING or SORTDIR_DESCENDING.
    void Sort(int logicalColumn, int dir);
    int SortColumn() const { return m_nSortColumn; }
    int SortDir() const { return m_nSortDir; }
    // The row at which a record would go in the current order (rows 1.. of a folder).
    int SortedPlace(const CLocalFileEntry& entry);

    // One file's row after a change on disk: inserted, updated or removed.
    void InsertRecord(CLocalFileEntry entry, int row);
    void ReplaceRecord(int row, CLocalFileEntry entry);
    void RemoveRow(int row);

    // Columns shown, as a mask of HIDECOL_LOCAL_ bits hidden.
    void SetHiddenColumns(int mask);
    int HiddenColumns() const { return m_nHideColumns; }
    int ColumnCount() const { return static_cast<int>(m_Shown.size()); }
    int LogicalColumn(int displayed) const { return m_Shown.at(displayed); }
    int DisplayedColumn(int logical) const;

    QString TypeText(const CLocalFileEntry& entry);
    QIcon IconOf(const CLocalFileEntry& entry, bool large);
    static QString SizeText(int64_t size, int format);
    static QString TimeText(time_t time);
    static QString ColumnTitle(int logical);
    // The status bar's summary of `rows`, or of the whole folder when `rows` is empty.
    QString StatusText(const std::vector<int>& rows) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;

signals:
    // A name typed over a row's name; the list renames the file and answers.
    void renameRequested(int row, const QString& newName, bool* accepted);

private:
    bool Before(const CLocalFileEntry& a, const CLocalFileEntry& b, int column) const;
    // Fills the missing type keys of the records (case-folded type texts).
    void MakeTypeKeys();
    // The type of a record from the extension cache or the provider; `byExtension` tells
    // whether the extension cache gave it.
    QString LookUpType(const CLocalFileEntry& entry, const QString& name, bool* byExtension);
    // Row 0 keeps its place: ".." in a folder, the home folder atop the mounts.
    int FirstSortedRow() const { return 1; }
    int FirstCountedRow() const { return IsMountList() ? 0 : 1; }

    CFileTypeProvider* m_pTypes;
    std::string m_Dir;
    std::vector<CLocalFileEntry> m_Entries;
    std::vector<int> m_IndexMapping;
    std::vector<int> m_Shown = {0, 1, 2, 3};
    int m_nHideColumns = 0;
    int m_nSortColumn = kLocalColumnName;
    int m_nSortDir = SORTDIR_ASCENDING;
    QHash<QString, QString> m_TypeCacheByPath;
    QHash<QString, QString> m_TypeCacheByExt;
    mutable QHash<QString, QIcon> m_IconCache;
};
