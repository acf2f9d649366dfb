#pragma once

#include "panes/RemoteListTypes.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QIcon>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CDirectoryEntry;
class CDirectoryListing;
class CEntryDate;
class CFileTypeProvider;

// The data behind the remote file list: the shown listing, the display rows and columns.
//
// The model keeps no items of its own: row 0 is ".." and maps to the listing's entry count,
// rows 1 to n map to entries through an index vector, and every text is made when a view
// asks for it. Sorting permutes the index vector only; row 0 never moves. Columns are the
// shown logical columns in their fixed order (the column map); hiding a column removes it
// for real, so a displayed index always names the logical column the map gives it.
class CRemoteListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit CRemoteListModel(CFileTypeProvider* types, QObject* parent = nullptr);
    ~CRemoteListModel() override;

    // Installs a listing (ownership passes; null clears) and sorts it by the current state.
    void SetListing(std::unique_ptr<CDirectoryListing> listing);
    const CDirectoryListing* Listing() const { return m_pListing.get(); }
    // The entry shown in a row, null for row 0 and rows outside the list.
    const CDirectoryEntry* EntryAt(int row) const;
    int EntryIndexAt(int row) const;
    int RowOfEntry(int entryIndex) const;
    int RowCount() const { return static_cast<int>(m_IndexMapping.size()); }

    // Sorting by a displayed column (or SORTCOL_KEEP) and a SORTDIR_ value.
    void SortBy(int displayedColumn, int direction);
    void SortByLogicalColumn(int logicalColumn, int direction);
    int SortColumn() const { return m_nSortColumn; }
    int SortDirection() const { return m_nSortDir; }
    // Sets the state without sorting (the state read at start-up).
    void SetSortState(int displayedColumn, int direction);

    // Hides the HIDECOL_REMOTE_ columns of the mask; the name column is never hidden.
    void HideColumns(int mask);
    int HiddenColumns() const { return m_nHideColumns; }
    int LogicalColumn(int displayedColumn) const;
    int DisplayedColumn(int logicalColumn) const; // -1 when hidden
    int DisplayedColumnCount() const { return static_cast<int>(m_ColumnMap.size()); }

    // Texts of one entry by logical column, as the list shows them.
    QString CellText(int row, int logicalColumn) const;
    static QString SizeText(std::int64_t size, int format);
    static QString DateText(const CEntryDate& date, const QString& shortDateFormat);
    QString FileType(const std::string& name, bool directory) const;
    static QString ColumnTitle(int logicalColumn);

    // The first short date format of the user's locale, as the date column uses it.
    static QString ShortDateFormat();
    static void SetShortDateFormat(const QString& format);

    bool NeedsRefresh() const;
    // Row of the first name (".." for row 0) that starts with text ignoring case, visiting
    // every row once from `start` on, wrapping at the end; -1 when none does.
    int FindPrefix(const QString& text, int start) const;
    // Forgets the cached icon of one entry (its kind changed).
    void ForgetIcon(int entryIndex);
    // Marks an entry as a file after all (a link that could not be entered) and sorts again.
    void TurnIntoFile(int entryIndex);

    int m_nSizeFormat = SIZEFORMAT_BYTES;
    bool m_bLargeIcons = false;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

signals:
    // Emitted around a reordering, so the control keeps its selection by entry.
    void aboutToSort();
    void sorted();

private:
    // One row's sort key: compared by group (folders first), value, then tie; `entry`
    // only rides along. Made afresh from the entries and the cached ranks for each sort.
    struct SortKey {
        std::uint32_t group;
        std::uint32_t tie;
        std::int64_t value;
        int entry;
    };
    const CDirectoryEntry* Entries() const;
    std::vector<SortKey> SortKeys(int logicalColumn);
    const std::vector<std::uint32_t>& NameRanks();
    const std::vector<std::uint32_t>& LowerNameRanks();
    const std::vector<std::uint32_t>& TypeRanks();
    QIcon IconOf(int row) const;

    CFileTypeProvider* m_pTypes;
    std::unique_ptr<CDirectoryListing> m_pListing;
    std::vector<int> m_IndexMapping;
    std::vector<int> m_ColumnMap{0, 1, 2, 3, 4, 5, 6};
    int m_nHideColumns = 0;
    int m_nSortColumn = SORTCOL_NAME;
    int m_nSortDir = SORTDIR_ASCENDING;
    // Per entry, made once per listing when a sort first needs them: the rank of its name
    // in the collation order, of its lower-case name in byte order, of its lower-case type
    // text (the type also depends on the kind). Equal keys share a rank.
    std::vector<std::uint32_t> m_NameRanks;
    std::vector<std::uint32_t> m_LowerNameRanks;
    std::vector<std::uint32_t> m_TypeRanks;
    mutable QHash<QString, QString> m_TypeCache;
    mutable QHash<QString, QIcon> m_IconCache;
};
