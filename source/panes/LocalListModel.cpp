/*
 * Presents one folder's entries, or the mounted file systems, as a table that views can sort, edit
 * in place and drag from. Records sit in m_Entries, while m_IndexMapping turns a visible row into
 * a record number and m_Shown turns a visible column into a logical one, so sorting and hiding
 * move only small integers. A listing enters through SetRecords and is then ordered by Sort;
 * single changes go through SortedPlace with InsertRecord, ReplaceRecord or RemoveRow. Type names
 * and icons are looked up on demand and kept in caches that outlast a listing.
 */
#include "panes/LocalListModel.h"

#include "core/EntryDate.h"
#include "core/OptionTable.h"
#include "core/SettingsStore.h"
#include "panes/FileTypeProvider.h"
#include "panes/RemoteListModel.h"
#include "ResourceText.h"

#include <QDateTime>
#include <QLocale>
#include <QMimeData>
#include <QUrl>

#include <algorithm>
#include <cinttypes>
#include <map>
#include <unordered_map>

namespace {

// Both tables are indexed by logical column number, so their order has to follow that of the
// column constants.
constexpr unsigned kTitleIds[kLocalColumnCount] = {3029, 3030, 3031, 3103};
// The name column has no bit: a mask test against 0 never hits, so that column cannot be hidden.
constexpr int kHideBits[kLocalColumnCount] = {0, HIDECOL_LOCAL_SIZE, HIDECOL_LOCAL_TYPE, HIDECOL_LOCAL_MODIFIED};

// Gives the part from the last dot on, dot included and in lower case: "a.tar.GZ" yields ".gz" and
// ".profile" yields ".profile". A name without a dot yields an empty string.
QString Extension(const std::string& name)
{
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? QString() : QString::fromUtf8(name.substr(dot)).toLower();
}

// Fills a "%d"/"%I64d" text of the string table.
QString Format(unsigned id, const std::vector<int64_t>& numbers)
{
    QString text = resources::Text(id);
    for (int64_t number : numbers) {
        // Each number replaces the first placeholder still left, from its '%' through the next
        // 'd', so the order of the numbers decides where they land. Numbers beyond the last
        // placeholder are dropped.
        const qsizetype at = text.indexOf('%');
        if (at < 0)
            break;
        const qsizetype end = text.indexOf('d', at);
        text.replace(at, end - at + 1, QString::number(number));
    }
    return text;
}

} // namespace

// `types` is used without a null check whenever a type or icon is not cached yet, so it has to
// exist as long as the model is asked for data.
CLocalListModel::CLocalListModel(CFileTypeProvider* types, QObject* parent)
    : QAbstractTableModel(parent), m_pTypes(types)
{}

// Rows start in the order of the records; the remembered sort column is not applied here. In a
// folder listing the first record has to be the parent entry, because data() and flags() treat row
// 0 that way.
void CLocalListModel::SetRecords(const std::string& folder, std::vector<CLocalFileEntry> records)
{
    beginResetModel();
    m_Dir = folder;
    m_Entries = std::move(records);
    m_IndexMapping.resize(m_Entries.size());
    for (size_t i = 0; i < m_IndexMapping.size(); ++i)
        m_IndexMapping[i] = static_cast<int>(i);
    endResetModel();
}

// Null for a row out of range. The pointer goes into m_Entries, so it must not be held across an
// insertion, a removal or a new listing.
const CLocalFileEntry* CLocalListModel::EntryAt(int row) const
{
    if (row < 0 || row >= static_cast<int>(m_IndexMapping.size()))
        return nullptr;
    return &m_Entries[m_IndexMapping[row]];
}

// Compares names exactly, case included, in a linear search; -1 if there is no such row.
int CLocalListModel::RowOf(const std::string& name) const
{
    for (int row = FirstCountedRow(); row < static_cast<int>(m_IndexMapping.size()); ++row)
        if (m_Entries[m_IndexMapping[row]].m_Name == name)
            return row;
    return -1;
}

// Strict ordering for an ascending sort: folders come before files whatever the column, and ties
// in the column are settled by name. For the type column both m_TypeKey fields must have been
// filled beforehand.
bool CLocalListModel::Before(const CLocalFileEntry& a, const CLocalFileEntry& b, int column) const
{
    if (a.m_bDir != b.m_bDir)
        return a.m_bDir;
    switch (column) {
    case kLocalColumnSize:
        if (a.m_nSize != b.m_nSize)
            return a.m_nSize < b.m_nSize;
        break;
    case kLocalColumnType: {
        if (a.m_TypeKey != b.m_TypeKey)
            return a.m_TypeKey < b.m_TypeKey;
        break;
    }
    case kLocalColumnModified:
        if (a.m_Time != b.m_Time)
            return a.m_Time < b.m_Time;
        break;
    default:
        break;
    }
    if (a.m_SortKey != b.m_SortKey)
        return a.m_SortKey < b.m_SortKey;
    return a.m_Name < b.m_Name; // names equal but for case: still one fixed order
}

void CLocalListModel::Sort(int logicalColumn, int dir)
{
    // Stored even when there is too little to sort, since SortedPlace later reads them to place
    // new entries.
    m_nSortColumn = logicalColumn;
    m_nSortDir = dir;
    const int first = FirstSortedRow();
    if (static_cast<int>(m_IndexMapping.size()) - first < 2)
        return;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    // Persistent indexes are remembered by record number, which stays the same while the rows are
    // reordered.
    std::vector<int> recordsBefore;
    for (const QModelIndex& index : before)
        recordsBefore.push_back(m_IndexMapping[index.row()]);

    // By type: the type keys are made once per record and ranked, so that a comparison
    // compares two numbers before it compares names.
    std::vector<int> typeRank;
    if (logicalColumn == kLocalColumnType) {
        MakeTypeKeys();
        std::map<std::string, int> ranks;
        // The map keeps its keys in order, so numbering them in sequence gives ranks that compare
        // as the keys do: "folder", "png-file", "text" become 0, 1, 2.
        for (const CLocalFileEntry& entry : m_Entries)
            ranks.try_emplace(entry.m_TypeKey, 0);
        int next = 0;
        for (auto& [key, rank] : ranks)
            rank = next++;
        typeRank.reserve(m_Entries.size());
        for (const CLocalFileEntry& entry : m_Entries)
            typeRank.push_back(ranks[entry.m_TypeKey]);
    }
    // Has to give the same order as Before() with the type column, because SortedPlace searches
    // the sorted rows with that one. A folder against a file skips the ranks and is decided by
    // Before().
    auto orders = [&](int a, int b) {
        if (typeRank.empty())
            return Before(m_Entries[a], m_Entries[b], logicalColumn);
        if (m_Entries[a].m_bDir == m_Entries[b].m_bDir && typeRank[a] != typeRank[b])
            return typeRank[a] < typeRank[b];
        return Before(m_Entries[a], m_Entries[b], kLocalColumnName);
    };
    const bool ascending = dir != SORTDIR_DESCENDING;
    // Descending swaps the arguments instead of negating the result: a negated comparison would
    // call equal elements smaller than each other, which std::sort does not allow. The swap also
    // puts folders after files. Rows ahead of `first` stay where they are.
    std::sort(m_IndexMapping.begin() + first, m_IndexMapping.end(),
              [&](int a, int b) { return ascending ? orders(a, b) : orders(b, a); });

    // The inverse of m_IndexMapping: with a mapping of {2, 0, 1} it becomes {1, 2, 0}, so an index
    // that pointed at record 2 moves to row 0.
    std::vector<int> rowOfRecord(m_Entries.size());
    for (size_t row = 0; row < m_IndexMapping.size(); ++row)
        rowOfRecord[m_IndexMapping[row]] = static_cast<int>(row);
    QModelIndexList after;
    for (qsizetype i = 0; i < before.size(); ++i)
        after.push_back(index(rowOfRecord[recordsBefore[i]], before[i].column()));
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void CLocalListModel::MakeTypeKeys()
{
    // Files of one extension share one type, so its key is made once per spelling of the
    // extension. Names without one are looked up by name (cheap) and not cached by path
    // here: for a large folder the cache would cost more than the look-up.
    std::unordered_map<std::string, std::string> keyByExtension;
    QHash<QString, std::string> keyByType;
    // The case-folded key of a type text, folded once per distinct text. The reference points into
    // the hash and a later insertion may move it, so callers copy it at once.
    auto keyOf = [&](const QString& type) -> const std::string& {
        auto it = keyByType.find(type);
        if (it == keyByType.end())
            it = keyByType.insert(type, type.toCaseFolded().toStdString());
        return *it;
    };
    for (CLocalFileEntry& entry : m_Entries) {
        // An empty key means not made yet; after an insertion only the records still lacking one
        // cost any work.
        if (!entry.m_TypeKey.empty())
            continue;
        // A dot in a folder's name is not an extension, so folders take the path by name.
        const size_t dot = entry.m_bDir ? std::string::npos : entry.m_Name.rfind('.');
        if (dot == std::string::npos) {
            bool byExtension = false;
            entry.m_TypeKey = keyOf(LookUpType(entry, QString::fromUtf8(entry.m_Name), &byExtension));
            continue;
        }
        auto [it, added] = keyByExtension.try_emplace(entry.m_Name.substr(dot));
        if (added)
            it->second = keyOf(TypeText(entry));
        entry.m_TypeKey = it->second;
    }
}

// The row where `entry` has to be inserted to keep the current order. It is a binary search, so
// the rows must already be sorted by the remembered column and direction.
int CLocalListModel::SortedPlace(const CLocalFileEntry& entry)
{
    const int first = FirstSortedRow();
    const int count = static_cast<int>(m_IndexMapping.size());
    if (count < 2)
        return count;
    CLocalFileEntry placed = entry;
    if (m_nSortColumn == kLocalColumnType) {
        // Folded the same way as in MakeTypeKeys, or the new entry would be compared by a
        // different spelling than the others.
        placed.m_TypeKey = TypeText(placed).toCaseFolded().toStdString();
        MakeTypeKeys();
    }
    const bool ascending = m_nSortDir != SORTDIR_DESCENDING;
    // Finds the first record that does not go before the new one. With `first` at 1 and names b
    // and d in rows 1 and 2, c gets row 2; the result counts the unsorted leading rows too.
    const auto it = std::partition_point(m_IndexMapping.begin() + first, m_IndexMapping.end(), [&](int record) {
        return ascending ? Before(m_Entries[record], placed, m_nSortColumn)
                         : Before(placed, m_Entries[record], m_nSortColumn);
    });
    return static_cast<int>(it - m_IndexMapping.begin());
}

// The record goes to the end of m_Entries whatever its row, so the record numbers already in the
// mapping stay valid. `row` may be at most the current row count.
void CLocalListModel::InsertRecord(CLocalFileEntry entry, int row)
{
    beginInsertRows({}, row, row);
    m_Entries.push_back(std::move(entry));
    m_IndexMapping.insert(m_IndexMapping.begin() + row, static_cast<int>(m_Entries.size()) - 1);
    endInsertRows();
}

// The row keeps its place even if the new values would sort elsewhere. `row` is not checked and
// must exist.
void CLocalListModel::ReplaceRecord(int row, CLocalFileEntry entry)
{
    m_Entries[m_IndexMapping[row]] = std::move(entry);
    emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

void CLocalListModel::RemoveRow(int row)
{
    beginRemoveRows({}, row, row);
    const int record = m_IndexMapping[row];
    m_IndexMapping.erase(m_IndexMapping.begin() + row);
    m_Entries.erase(m_Entries.begin() + record);
    // Erasing a record moves the later ones down by one, so higher numbers must follow. With {0,
    // 3, 1, 2}, removing row 2 takes out record 1 and leaves {0, 3, 2}, which becomes {0, 2, 1}.
    for (int& mapped : m_IndexMapping)
        if (mapped > record)
            --mapped;
    endRemoveRows();
}

// Rebuilds the list from visible to logical columns: hiding only the size gives {0, 2, 3}. The
// column count changes, hence the full reset, which also makes views drop their selection.
void CLocalListModel::SetHiddenColumns(int mask)
{
    beginResetModel();
    m_nHideColumns = mask;
    m_Shown.clear();
    for (int logical = 0; logical < kLocalColumnCount; ++logical)
        if (!(mask & kHideBits[logical]))
            m_Shown.push_back(logical);
    endResetModel();
}

// The reverse of m_Shown: the visible position of a logical column, or -1 while it is hidden.
int CLocalListModel::DisplayedColumn(int logical) const
{
    const auto it = std::find(m_Shown.begin(), m_Shown.end(), logical);
    return it == m_Shown.end() ? -1 : static_cast<int>(it - m_Shown.begin());
}

// Answers from the cache by full path first. A type found in the extension cache is not stored by
// path as well, which keeps that cache from growing with every file.
QString CLocalListModel::TypeText(const CLocalFileEntry& entry)
{
    const QString name = QString::fromUtf8(entry.m_Name);
    const QString path = QString::fromUtf8(m_Dir) + name;
    if (const auto it = m_TypeCacheByPath.constFind(path); it != m_TypeCacheByPath.constEnd())
        return *it;
    bool byExtension = false;
    const QString type = LookUpType(entry, name, &byExtension);
    if (!byExtension)
        m_TypeCacheByPath.insert(path, type);
    return type;
}

// Sets *byExtension only when the extension cache had the answer and never clears it, so the
// caller has to start with false.
QString CLocalListModel::LookUpType(const CLocalFileEntry& entry, const QString& name, bool* byExtension)
{
    const QString extension = entry.m_bDir ? QString() : Extension(entry.m_Name);
    if (!extension.isEmpty()) {
        if (const auto it = m_TypeCacheByExt.constFind(extension); it != m_TypeCacheByExt.constEnd()) {
            *byExtension = true;
            return *it;
        }
    }
    const QString type = m_pTypes->TypeName(name, entry.m_bDir);
    if (!type.isEmpty() && !extension.isEmpty())
        m_TypeCacheByExt.insert(extension, type); // names without an extension vary by item
    if (!type.isEmpty())
        return type;
    // Made up when the provider knows no type: ".abc" becomes "ABC-file". It is not stored under
    // the extension, so the provider is asked again for the next such name.
    return extension.isEmpty() ? QStringLiteral("File") : extension.mid(1).toUpper() + QStringLiteral("-file");
}

QIcon CLocalListModel::IconOf(const CLocalFileEntry& entry, bool large)
{
    // Icons go by extension; names without one (Makefile, README) by their type.
    QString kind = entry.m_bDir ? QStringLiteral("/") : Extension(entry.m_Name);
    // The prefixes keep the kinds apart in one cache: extensions begin with a dot, folders use
    // "/", and the rest "type:". A large icon for "a.PNG" is kept under ".pngL" and then serves
    // every file of that extension.
    if (kind.isEmpty())
        kind = QStringLiteral("type:") + TypeText(entry);
    const QString key = kind + (large ? "L" : "S");
    auto it = m_IconCache.find(key);
    if (it == m_IconCache.end())
        it = m_IconCache.insert(key, m_pTypes->Icon(QString::fromUtf8(entry.m_Name), entry.m_bDir, large));
    return *it;
}

QString CLocalListModel::SizeText(int64_t size, int format)
{
    // A negative size stands for none and leaves the cell blank.
    if (size < 0)
        return {};
    const QString kb = resources::Text(resources::text::kKilobyteUnit),
                  mb = resources::Text(resources::text::kMegabyteUnit);
    // Limits are tested on the exact byte count: 1023 stays in bytes, 1024 shows as 1 in KB, and
    // 1048575 still shows as 1024 in KB.
    if (format == SIZEFORMAT_AUTO)
        format = size < 1024 ? SIZEFORMAT_BYTES : size < 1048576 ? SIZEFORMAT_KB : SIZEFORMAT_MB;
    switch (format) {
    case SIZEFORMAT_KB:
        // Rounded up, so a file of one byte shows 1 and not 0; the megabyte case does the same,
        // with 1048577 bytes giving 2.
        return QStringLiteral("%1 %2").arg((size + 1023) / 1024).arg(kb);
    case SIZEFORMAT_MB:
        return QStringLiteral("%1 %2").arg(((size + 1048575) / 1024) / 1024).arg(mb);
    default:
        return QString::number(size);
    }
}

QString CLocalListModel::TimeText(time_t time)
{
    const QDateTime local = QDateTime::fromSecsSinceEpoch(time);
    if (!local.isValid())
        return {};
    // The date written as the remote list writes it, so both panes show one format.
    CEntryDate date;
    date.m_nYear = local.date().year();
    date.m_nMonth = local.date().month();
    date.m_nDay = local.date().day();
    date.m_bHasDate = true;
    return CRemoteListModel::DateText(date, CRemoteListModel::ShortDateFormat()) + ' ' +
           QLocale::system().toString(local.time(), QStringLiteral("HH:mm"));
}

QString CLocalListModel::ColumnTitle(int logical) { return resources::Text(kTitleIds[logical]); }

// An empty `rows` means the whole folder, otherwise only the given rows are counted. Rows that do
// not exist are skipped.
QString CLocalListModel::StatusText(const std::vector<int>& rows) const
{
    int64_t folders = 0, files = 0, bytes = 0;
    auto count = [&](const CLocalFileEntry& entry) {
        if (entry.m_bDir)
            ++folders;
        else {
            ++files;
            bytes += entry.m_nSize;
        }
    };
    if (!rows.empty()) {
        for (int row : rows)
            if (const CLocalFileEntry* entry = EntryAt(row))
                count(*entry);
    } else {
        for (int row = FirstCountedRow(); row < rowCount(); ++row)
            count(*EntryAt(row));
        if (folders == 0 && files == 0)
            return resources::Text(resources::text::kEmptyDirectory);
    }
    // Ids by (folders: none, one, more) x (files: none, one, more); the selected texts
    // follow the whole-folder ones.
    static const unsigned kIds[2][3][3] = {
        {{0, 3085, 3076}, {3086, 3090, 3087}, {29, 3091, 3077}},
        {{0, 3094, 3080}, {3095, 3099, 3096}, {3081, 3101, 3082}},
    };
    // Three folders and one file of 500 bytes with nothing selected give f = 2 and n = 1, so text
    // 3091 with the numbers 3 and 500. A count of one is not passed on, and bytes are passed only
    // if there are files.
    const int f = folders == 0 ? 0 : folders == 1 ? 1 : 2;
    const int n = files == 0 ? 0 : files == 1 ? 1 : 2;
    std::vector<int64_t> numbers;
    if (f == 2)
        numbers.push_back(folders);
    if (n == 2)
        numbers.push_back(files);
    if (n > 0)
        numbers.push_back(bytes);
    return Format(kIds[rows.empty() ? 0 : 1][f][n], numbers);
}

// A table has no child rows, so a valid parent gets 0.
int CLocalListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_IndexMapping.size());
}

int CLocalListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount(); }

QVariant CLocalListModel::data(const QModelIndex& index, int role) const
{
    const CLocalFileEntry* entry = EntryAt(index.row());
    if (!entry || index.column() >= ColumnCount())
        return {};
    const int column = m_Shown[index.column()];
    const bool parentRow = !IsMountList() && index.row() == 0;
    // Type and icon look-ups fill their caches, which this const method could not do otherwise.
    auto* self = const_cast<CLocalListModel*>(this);
    if (role == Qt::DecorationRole && column == kLocalColumnName)
        return self->IconOf(*entry, false);
    if (role == Qt::TextAlignmentRole && column == kLocalColumnSize)
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole && role != Qt::EditRole && role != Qt::ToolTipRole)
        return {};
    switch (column) {
    case kLocalColumnName:
        return QString::fromUtf8(entry->m_Name);
    case kLocalColumnSize:
        // The format is read from the settings on each request, so a changed option shows at the
        // next repaint without a new listing.
        return SizeText(entry->m_nSize, CSettingsStore::GetNumber(OPTION_LOCALFILESIZEFORMAT));
    case kLocalColumnType:
        return parentRow ? QString() : self->TypeText(*entry);
    case kLocalColumnModified:
        return parentRow || IsMountList() || !entry->m_bHasTime ? QString() : TimeText(entry->m_Time);
    default:
        return {};
    }
}

QVariant CLocalListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount())
        return {};
    const int column = m_Shown[section];
    if (role == Qt::DisplayRole)
        return ColumnTitle(column);
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue((column == kLocalColumnSize ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    return {};
}

Qt::ItemFlags CLocalListModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    if (!index.isValid())
        return flags;
    const bool parentRow = !IsMountList() && index.row() == 0;
    // The parent entry and mounts can be neither dragged nor renamed; for other rows, editing is
    // offered in the name column alone.
    if (!parentRow && !IsMountList()) {
        flags |= Qt::ItemIsDragEnabled;
        if (m_Shown[index.column()] == kLocalColumnName)
            flags |= Qt::ItemIsEditable;
    }
    return flags;
}

bool CLocalListModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::EditRole || !index.isValid())
        return false;
    bool accepted = false;
    // The model does not change the name itself: the receiver does the rename and reports through
    // the pointer. That points to a local variable, so the connection must be direct, not queued.
    // Without a receiver the edit is refused.
    emit renameRequested(index.row(), value.toString(), &accepted);
    if (accepted)
        emit dataChanged(index, index);
    return accepted;
}

QStringList CLocalListModel::mimeTypes() const { return {QStringLiteral("text/uri-list")}; }

QMimeData* CLocalListModel::mimeData(const QModelIndexList& indexes) const
{
    QList<QUrl> urls;
    // A selected row arrives as one index per visible column; taking only column 0 lists each file
    // once. The caller owns the returned object.
    for (const QModelIndex& index : indexes)
        if (index.column() == 0)
            if (const CLocalFileEntry* entry = EntryAt(index.row()))
                urls.push_back(QUrl::fromLocalFile(QString::fromUtf8(m_Dir + entry->m_Name)));
    auto* data = new QMimeData();
    data->setUrls(urls);
    return data;
}
