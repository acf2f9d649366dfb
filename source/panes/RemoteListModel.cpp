#include "panes/RemoteListModel.h"

#include "ResourceText.h"
#include "core/DirectoryListing.h"
#include "panes/FileTypeProvider.h"

#include <QCollator>
#include <QLocale>

#include <algorithm>
#include <numeric>
#include <string_view>
#include <unordered_map>

namespace {

constexpr unsigned int kColumnTitleIds[kRemoteColumnCount] = {3029, 3030, 3031, 3027, 3040, 3036, 3035};

QString& DateFormatStore()
{
    static QString format = QLocale().dateFormat(QLocale::ShortFormat);
    return format;
}

QString FromServerText(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Minutes in a calendar of 31-day months and 372-day years: a key that orders dates.
int DateKey(const CEntryDate& date)
{
    int key = date.m_nYear * 535680 + date.m_nMonth * 44640 + date.m_nDay * 1440;
    if (date.m_bHasTime)
        key += date.m_nHour * 60 + date.m_nMinute;
    return key;
}

} // namespace

CRemoteListModel::CRemoteListModel(CFileTypeProvider* types, QObject* parent)
    : QAbstractTableModel(parent), m_pTypes(types)
{}

CRemoteListModel::~CRemoteListModel() = default;

QString CRemoteListModel::ShortDateFormat() { return DateFormatStore(); }

void CRemoteListModel::SetShortDateFormat(const QString& format) { DateFormatStore() = format; }

QString CRemoteListModel::ColumnTitle(int logicalColumn)
{
    return logicalColumn >= 0 && logicalColumn < kRemoteColumnCount ? resources::Text(kColumnTitleIds[logicalColumn])
                                                                    : QString();
}

// --- Listing and rows ------------------------------------------------------------------

void CRemoteListModel::SetListing(std::unique_ptr<CDirectoryListing> listing)
{
    beginResetModel();
    m_pListing = std::move(listing);
    m_IndexMapping.clear();
    m_NameKeys.clear();
    m_TypeRanks.clear();
    m_IconCache.clear();
    if (m_pListing) {
        const int count = m_pListing->m_nCount;
        m_IndexMapping.resize(static_cast<std::size_t>(count) + 1);
        m_IndexMapping[0] = count;
        std::iota(m_IndexMapping.begin() + 1, m_IndexMapping.end(), 0);
    }
    endResetModel();
    SortBy(m_nSortColumn, m_nSortDir);
}

const CDirectoryEntry* CRemoteListModel::EntryAt(int row) const
{
    const int index = EntryIndexAt(row);
    return index >= 0 ? &m_pListing->m_pEntries[index] : nullptr;
}

int CRemoteListModel::EntryIndexAt(int row) const
{
    if (!m_pListing || row < 1 || row >= RowCount())
        return -1;
    return m_IndexMapping[static_cast<std::size_t>(row)];
}

int CRemoteListModel::RowOfEntry(int entryIndex) const
{
    const auto found =
        std::find(m_IndexMapping.begin() + (m_IndexMapping.empty() ? 0 : 1), m_IndexMapping.end(), entryIndex);
    return found == m_IndexMapping.end() ? -1 : static_cast<int>(found - m_IndexMapping.begin());
}

bool CRemoteListModel::NeedsRefresh() const
{
    if (!m_pListing)
        return false;
    for (int i = 0; i < m_pListing->m_nCount; ++i) {
        const CDirectoryEntry& entry = m_pListing->m_pEntries[i];
        if (entry.m_bUnsure || (!entry.m_bDir && entry.m_nSize == -1))
            return true;
    }
    return false;
}

int CRemoteListModel::FindPrefix(const QString& text, int start) const
{
    const int rows = RowCount();
    if (!m_pListing || rows == 0)
        return -1;
    const QString wanted = text.toLower();
    start = std::clamp(start, 0, rows - 1);
    for (int step = 0; step < rows; ++step) {
        const int row = (start + step) % rows;
        const QString name = row == 0 ? QStringLiteral("..") : FromServerText(EntryAt(row)->m_Name);
        if (name.left(wanted.size()).toLower() == wanted)
            return row;
    }
    return -1;
}

void CRemoteListModel::ForgetIcon(int /*entryIndex*/)
{
    m_IconCache.clear(); // icons are kept by kind and type: one change may touch any of them
}

void CRemoteListModel::TurnIntoFile(int entryIndex)
{
    if (!m_pListing || entryIndex < 0 || entryIndex >= m_pListing->m_nCount)
        return;
    m_pListing->m_pEntries[entryIndex].m_bDir = false;
    ForgetIcon(entryIndex);
    SortBy(m_nSortColumn, m_nSortDir);
    const int row = RowOfEntry(entryIndex);
    if (row > 0)
        emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

// --- Texts -----------------------------------------------------------------------------

QString CRemoteListModel::SizeText(std::int64_t size, int format)
{
    if (size < 0)
        return QStringLiteral("???");
    if (format == SIZEFORMAT_AUTO)
        format = size < 1024 ? SIZEFORMAT_BYTES : size < 1048576 ? SIZEFORMAT_KB : SIZEFORMAT_MB;
    switch (format) {
    case SIZEFORMAT_BYTES:
        return QString::number(size);
    case SIZEFORMAT_KB:
        return QStringLiteral("%1 %2").arg((size + 1023) / 1024).arg(resources::Text(resources::text::kKilobyteUnit));
    case SIZEFORMAT_MB:
        return QStringLiteral("%1 %2")
            .arg((size + 1048575) / 1024 / 1024)
            .arg(resources::Text(resources::text::kMegabyteUnit));
    default:
        return {};
    }
}

QString CRemoteListModel::DateText(const CEntryDate& date, const QString& shortDateFormat)
{
    if (!date.m_bHasDate)
        return QStringLiteral("???");
    QString text;
    bool year = false, month = false, day = false;
    for (const QChar c : shortDateFormat.toLower()) {
        if (c == 'y') {
            if (!year)
                text += QString::number(date.m_nYear);
            year = true;
        } else if (c == 'm') {
            if (!month)
                text += QString::asprintf("%02d", date.m_nMonth);
            month = true;
        } else if (c == 'd') {
            if (!day)
                text += QString::asprintf("%02d", date.m_nDay);
            day = true;
        } else {
            text += c;
        }
    }
    return text;
}

QString CRemoteListModel::FileType(const std::string& lowerName, bool directory) const
{
    const std::size_t dot = lowerName.rfind('.');
    const QString extension = dot == std::string::npos ? QString() : FromServerText(lowerName.substr(dot)).toLower();
    const QString key = (directory ? QStringLiteral("d") : QStringLiteral("f")) + extension;
    const auto cached = m_TypeCache.constFind(key);
    if (cached != m_TypeCache.constEnd())
        return cached.value();
    QString type = m_pTypes ? m_pTypes->TypeName(QStringLiteral("name") + extension, directory) : QString();
    if (type.isEmpty())
        type = extension.isEmpty() ? QStringLiteral("File") : extension.mid(1).toUpper() + QStringLiteral("-file");
    m_TypeCache.insert(key, type);
    return type;
}

QString CRemoteListModel::CellText(int row, int logicalColumn) const
{
    if (row == 0)
        return logicalColumn == kColumnName && m_pListing ? QStringLiteral("..") : QString();
    const CDirectoryEntry* entry = EntryAt(row);
    if (entry == nullptr)
        return {};
    switch (logicalColumn) {
    case kColumnName:
        return FromServerText(entry->m_Name);
    case kColumnSize:
        return entry->m_bDir ? QString() : SizeText(entry->m_nSize, m_nSizeFormat);
    case kColumnType:
        return FileType(entry->m_LowerName.empty() ? entry->m_Name : entry->m_LowerName, entry->m_bDir);
    case kColumnDate:
        return DateText(entry->m_Date, DateFormatStore());
    case kColumnTime:
        return entry->m_Date.m_bHasDate && entry->m_Date.m_bHasTime
                   ? QString::asprintf("%02d:%02d", entry->m_Date.m_nHour, entry->m_Date.m_nMinute)
                   : QString();
    case kColumnPermissions:
        return FromServerText(entry->m_Permissions);
    case kColumnOwnerGroup:
        return FromServerText(entry->m_OwnerGroup);
    default:
        return {};
    }
}

QIcon CRemoteListModel::IconOf(int row) const
{
    const CDirectoryEntry* entry = EntryAt(row);
    const bool directory = row == 0 || (entry != nullptr && entry->m_bDir);
    QString name;
    if (entry != nullptr && !directory) {
        name = FromServerText(entry->m_Name).replace(':', '_');
        const int dot = name.lastIndexOf('.');
        name = dot < 0 ? QStringLiteral("file") : QStringLiteral("file") + name.mid(dot).toLower();
    }
    const bool link = entry != nullptr && entry->m_bLink;
    const QString key =
        QStringLiteral("%1%2%3:").arg(directory ? 'd' : 'f').arg(link ? 'l' : '-').arg(m_bLargeIcons ? 'L' : 's') +
        name;
    const auto cached = m_IconCache.constFind(key);
    if (cached != m_IconCache.constEnd())
        return cached.value();
    QIcon icon = m_pTypes ? m_pTypes->Icon(name, directory, m_bLargeIcons) : QIcon();
    if (icon.isNull())
        return icon; // tried again at the next request
    if (link)
        icon = CFileTypeProvider::WithLinkOverlay(icon, m_bLargeIcons);
    m_IconCache.insert(key, icon);
    return icon;
}

// --- Columns ---------------------------------------------------------------------------

int CRemoteListModel::LogicalColumn(int displayedColumn) const
{
    return displayedColumn >= 0 && displayedColumn < DisplayedColumnCount()
               ? m_ColumnMap[static_cast<std::size_t>(displayedColumn)]
               : -1;
}

int CRemoteListModel::DisplayedColumn(int logicalColumn) const
{
    const auto found = std::find(m_ColumnMap.begin(), m_ColumnMap.end(), logicalColumn);
    return found == m_ColumnMap.end() ? -1 : static_cast<int>(found - m_ColumnMap.begin());
}

void CRemoteListModel::HideColumns(int mask)
{
    for (int logical = 1; logical < kRemoteColumnCount; ++logical) {
        const int bit = 1 << (logical - 1);
        if ((mask & bit) == (m_nHideColumns & bit))
            continue;
        if (mask & bit) {
            const int displayed = DisplayedColumn(logical);
            if (displayed < 0)
                continue;
            beginRemoveColumns(QModelIndex(), displayed, displayed);
            m_ColumnMap.erase(m_ColumnMap.begin() + displayed);
            endRemoveColumns();
            if (displayed == m_nSortColumn)
                SortBy(SORTCOL_NAME, SORTDIR_ASCENDING);
            else if (m_nSortColumn > displayed)
                --m_nSortColumn;
        } else {
            const auto place = std::lower_bound(m_ColumnMap.begin(), m_ColumnMap.end(), logical);
            const int displayed = static_cast<int>(place - m_ColumnMap.begin());
            beginInsertColumns(QModelIndex(), displayed, displayed);
            m_ColumnMap.insert(place, logical);
            endInsertColumns();
            if (m_nSortColumn >= displayed)
                ++m_nSortColumn;
        }
    }
    m_nHideColumns = mask;
    emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
}

// --- Sorting ---------------------------------------------------------------------------

void CRemoteListModel::SetSortState(int displayedColumn, int direction)
{
    m_nSortColumn = displayedColumn;
    m_nSortDir = direction;
}

void CRemoteListModel::SortByLogicalColumn(int logicalColumn, int direction)
{
    const int displayed = DisplayedColumn(logicalColumn == kColumnTime ? kColumnDate : logicalColumn);
    if (displayed >= 0)
        SortBy(displayed, direction);
}

void CRemoteListModel::SortBy(int column, int direction)
{
    if (!m_pListing || column > 3)
        return;
    if (direction == SORTDIR_TOGGLE)
        direction = column != m_nSortColumn ? SORTDIR_ASCENDING : (m_nSortDir + 1) % 3 == 0 ? 1 : (m_nSortDir + 1) % 3;
    else if (direction == SORTDIR_KEEP)
        direction = m_nSortDir;
    if (column == SORTCOL_KEEP)
        column = m_nSortColumn;
    const int previous = m_nSortColumn;
    m_nSortColumn = column;
    m_nSortDir = direction;
    emit headerDataChanged(Qt::Horizontal, std::min(previous, column), std::max(previous, column));
    if (RowCount() < 2)
        return;
    const int logical = LogicalColumn(column);
    if (logical < kColumnName || logical > kColumnTime)
        return; // permissions and owner are no sort key: only the mark moves
    emit aboutToSort();
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    PrepareKeys(logical);
    const bool descending = direction == SORTDIR_DESCENDING;
    std::stable_sort(m_IndexMapping.begin() + 1, m_IndexMapping.end(),
                     [&](int a, int b) { return descending ? Less(b, a, logical) : Less(a, b, logical); });
    m_TypeRanks.clear();
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    emit sorted();
}

void CRemoteListModel::PrepareKeys(int logicalColumn)
{
    const int count = m_pListing->m_nCount;
    if (logicalColumn != kColumnDate && logicalColumn != kColumnTime && static_cast<int>(m_NameKeys.size()) != count) {
        QCollator collator;
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        m_NameKeys.clear();
        m_NameKeys.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            const CDirectoryEntry& entry = m_pListing->m_pEntries[i];
            m_NameKeys.push_back(
                collator.sortKey(FromServerText(entry.m_LowerName.empty() ? entry.m_Name : entry.m_LowerName)));
        }
    }
    if (logicalColumn == kColumnType) {
        // The type depends only on the kind and the extension: each distinct one is looked
        // up once, and the entries compare the ranks of their lower-case type texts.
        std::unordered_map<std::string, int> kinds;
        std::vector<std::string> texts;
        std::vector<int> kindOf(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            const CDirectoryEntry& entry = m_pListing->m_pEntries[i];
            const CEntryText& name = entry.m_LowerName.empty() ? entry.m_Name : entry.m_LowerName;
            const std::size_t dot = name.rfind('.');
            std::string key =
                (entry.m_bDir ? "d" : "f") + (dot == std::string::npos ? std::string() : name.substr(dot));
            const auto [place, added] = kinds.try_emplace(std::move(key), static_cast<int>(texts.size()));
            if (added)
                texts.push_back(FileType(name, entry.m_bDir).toLower().toStdString());
            kindOf[static_cast<std::size_t>(i)] = place->second;
        }
        std::vector<int> order(texts.size());
        std::iota(order.begin(), order.end(), 0);
        std::sort(order.begin(), order.end(), [&](int a, int b) {
            return texts[static_cast<std::size_t>(a)] < texts[static_cast<std::size_t>(b)];
        });
        std::vector<int> rankOfKind(texts.size());
        for (std::size_t rank = 0; rank < order.size(); ++rank) {
            // Equal texts share a rank, so they fall back to the name order.
            const bool same = rank > 0 && texts[static_cast<std::size_t>(order[rank])] ==
                                              texts[static_cast<std::size_t>(order[rank - 1])];
            rankOfKind[static_cast<std::size_t>(order[rank])] =
                same ? rankOfKind[static_cast<std::size_t>(order[rank - 1])] : static_cast<int>(rank);
        }
        m_TypeRanks.resize(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i)
            m_TypeRanks[static_cast<std::size_t>(i)] =
                rankOfKind[static_cast<std::size_t>(kindOf[static_cast<std::size_t>(i)])];
    }
}

int CRemoteListModel::CompareNames(int a, int b) const
{
    return m_NameKeys[static_cast<std::size_t>(a)].compare(m_NameKeys[static_cast<std::size_t>(b)]);
}

bool CRemoteListModel::Less(int a, int b, int logicalColumn) const
{
    const CDirectoryEntry& left = m_pListing->m_pEntries[a];
    const CDirectoryEntry& right = m_pListing->m_pEntries[b];
    if (left.m_bDir != right.m_bDir)
        return left.m_bDir; // folders before files
    switch (logicalColumn) {
    case kColumnSize:
        if (left.m_nSize != right.m_nSize)
            return left.m_nSize < right.m_nSize;
        return CompareNames(a, b) < 0;
    case kColumnType: {
        const int left = m_TypeRanks[static_cast<std::size_t>(a)], right = m_TypeRanks[static_cast<std::size_t>(b)];
        return left != right ? left < right : CompareNames(a, b) < 0;
    }
    case kColumnDate:
    case kColumnTime: {
        if (left.m_Date.m_bHasDate != right.m_Date.m_bHasDate)
            return !left.m_Date.m_bHasDate;
        if (left.m_Date.m_bHasDate) {
            const int leftKey = DateKey(left.m_Date), rightKey = DateKey(right.m_Date);
            if (leftKey != rightKey)
                return leftKey < rightKey;
        }
        return left.m_LowerName < right.m_LowerName;
    }
    default:
        return CompareNames(a, b) < 0;
    }
}

// --- Model interface -------------------------------------------------------------------

int CRemoteListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : RowCount(); }

int CRemoteListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : DisplayedColumnCount();
}

QVariant CRemoteListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= RowCount())
        return {};
    const int logical = LogicalColumn(index.column());
    switch (role) {
    case Qt::DisplayRole:
        return CellText(index.row(), logical);
    case Qt::EditRole:
        return logical == kColumnName ? CellText(index.row(), logical) : QVariant();
    case Qt::DecorationRole:
        return logical == kColumnName ? QVariant(IconOf(index.row())) : QVariant();
    case Qt::TextAlignmentRole:
        return logical == kColumnSize ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
                                      : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    default:
        return {};
    }
}

QVariant CRemoteListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return {};
    const int logical = LogicalColumn(section);
    if (role == Qt::DisplayRole)
        return ColumnTitle(logical);
    if (role == Qt::TextAlignmentRole)
        return logical == kColumnSize ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
                                      : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
}

Qt::ItemFlags CRemoteListModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
    if (index.row() > 0 && LogicalColumn(index.column()) == kColumnName)
        flags |= Qt::ItemIsEditable;
    return flags;
}
