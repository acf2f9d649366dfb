/*
 * Serves one directory listing to Qt views as a table, and keeps it sorted. m_IndexMapping turns a
 * row into an entry index and m_ColumnMap turns a displayed column into a logical one, so sorting
 * and hiding columns change these maps and leave the entries in place. SetListing takes a listing,
 * drops the ranks and icons computed for the last one and sorts; data() then goes through both
 * maps to the cell texts and icons. Sorting compares integer keys built from rank tables, which
 * are made when first needed. Type texts and icons are cached by extension and kind, not by entry.
 */
#include "panes/RemoteListModel.h"

#include "ResourceText.h"
#include "core/DirectoryListing.h"
#include "panes/FileTypeProvider.h"

#include <QCollator>
#include <QLocale>

#include <algorithm>
#include <limits>
#include <numeric>
#include <string_view>
#include <utility>
#include <unordered_map>

namespace {

// Indexed by logical column, so the order must follow the kColumn constants and not the order on
// screen.
constexpr unsigned int kColumnTitleIds[kRemoteColumnCount] = {3029, 3030, 3031, 3027, 3040, 3036, 3035};

// One format shared by every model: the locale's short format at first use, until
// SetShortDateFormat replaces it through the returned reference.
QString& DateFormatStore()
{
    static QString format = QLocale().dateFormat(QLocale::ShortFormat);
    return format;
}

// The length is passed along, so the view needs no terminating zero. Bytes that are not valid
// UTF-8 become replacement characters, so the result cannot always be turned back into the
// server's bytes.
QString FromServerText(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

CRemoteListModel::CRemoteListModel(CFileTypeProvider* types, QObject* parent)
    : QAbstractTableModel(parent), m_pTypes(types)
{}

CRemoteListModel::~CRemoteListModel() = default;

QString CRemoteListModel::ShortDateFormat() { return DateFormatStore(); }

// No signal is sent from here: cells take the new format when a view next asks for them.
void CRemoteListModel::SetShortDateFormat(const QString& format) { DateFormatStore() = format; }

QString CRemoteListModel::ColumnTitle(int logicalColumn)
{
    // LogicalColumn gives -1 for a position that is not displayed; the range check turns that into
    // an empty title.
    return logicalColumn >= 0 && logicalColumn < kRemoteColumnCount ? resources::Text(kColumnTitleIds[logicalColumn])
                                                                    : QString();
}

// --- Listing and rows ------------------------------------------------------------------

void CRemoteListModel::SetListing(std::unique_ptr<CDirectoryListing> listing)
{
    beginResetModel();
    m_pListing = std::move(listing);
    // The rank tables are rebuilt only when their size differs from the entry count. Without
    // clearing them here, a new listing with as many entries as the last would be sorted by the
    // old ranks. m_TypeCache may stay, as its texts depend on kind and extension alone.
    m_IndexMapping.clear();
    m_NameRanks.clear();
    m_LowerNameRanks.clear();
    m_TypeRanks.clear();
    m_IconCache.clear();
    if (m_pListing) {
        const int count = m_pListing->m_nCount;
        // One row more than there are entries, for ".." at row 0. Its slot holds the count, which
        // is no valid entry index. With 3 entries the mapping starts as {3, 0, 1, 2}.
        m_IndexMapping.resize(static_cast<std::size_t>(count) + 1);
        m_IndexMapping[0] = count;
        std::iota(m_IndexMapping.begin() + 1, m_IndexMapping.end(), 0);
    }
    endResetModel();
    // Applies the remembered column and direction to the new rows. It comes after the reset has
    // ended because SortBy sends layout signals of its own; without a listing it returns at once.
    SortBy(m_nSortColumn, m_nSortDir);
}

// Null for the ".." row, for a row out of range and without a listing, so callers must test the
// result unless they have checked the row.
const CDirectoryEntry* CRemoteListModel::EntryAt(int row) const
{
    const int index = EntryIndexAt(row);
    return index >= 0 ? &Entries()[index] : nullptr;
}

// The entries read-only: the listing's non-const access would check for sharing each time.
const CDirectoryEntry* CRemoteListModel::Entries() const
{
    return m_pListing ? std::as_const(*m_pListing).m_pEntries.get() : nullptr;
}

int CRemoteListModel::EntryIndexAt(int row) const
{
    if (!m_pListing || row < 1 || row >= RowCount())
        return -1;
    return m_IndexMapping[static_cast<std::size_t>(row)];
}

// A linear search that starts behind row 0, whose slot holds the entry count and must not match. A
// found entry therefore gives 1 or more, and anything else gives -1.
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
    const CDirectoryEntry* entries = Entries();
    for (int i = 0; i < m_pListing->m_nCount; ++i) {
        const CDirectoryEntry& entry = entries[i];
        // A size of -1 counts as unknown for files only; a folder asks for a refresh just by its
        // unsure mark.
        if (entry.m_bUnsure || (!entry.m_bDir && entry.m_nSize == -1))
            return true;
    }
    return false;
}

// Tries `start` itself first and wraps around, so each row is compared once: with 5 rows and start
// 3 the order is 3, 4, 0, 1, 2. Case is ignored, and an empty text matches the first row tried.
int CRemoteListModel::FindPrefix(const QString& text, int start) const
{
    const int rows = RowCount();
    if (!m_pListing || rows == 0)
        return -1;
    const QString wanted = text.toLower();
    // Needs at least one row, as the check above ensures: std::clamp is undefined when its upper
    // bound is below the lower one.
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

// Changes the entry in place and sorts again, since the entry moves from the folder group to the
// file group. The name ranks stay valid because the name is unchanged.
void CRemoteListModel::TurnIntoFile(int entryIndex)
{
    if (!m_pListing || entryIndex < 0 || entryIndex >= m_pListing->m_nCount)
        return;
    m_pListing->m_pEntries[entryIndex].m_bDir = false;
    m_TypeRanks.clear(); // a folder's type is another than a file's
    ForgetIcon(entryIndex);
    SortBy(m_nSortColumn, m_nSortDir);
    // Looked up only now, because the sort may have moved the entry. The signal is needed even so:
    // SortBy can return without moving anything, and the type and icon have changed in either
    // case.
    const int row = RowOfEntry(entryIndex);
    if (row > 0)
        emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

// --- Texts -----------------------------------------------------------------------------

QString CRemoteListModel::SizeText(std::int64_t size, int format)
{
    if (size < 0)
        return QStringLiteral("???");
    // Picks the unit by size: 1023 stays in bytes, 1024 is the first shown in kilobytes and
    // 1048576 the first in megabytes.
    if (format == SIZEFORMAT_AUTO)
        format = size < 1024 ? SIZEFORMAT_BYTES : size < 1048576 ? SIZEFORMAT_KB : SIZEFORMAT_MB;
    switch (format) {
    case SIZEFORMAT_BYTES:
        return QString::number(size);
    case SIZEFORMAT_KB:
        // Rounds up, so a file that is not empty never shows as 0: 1 byte gives 1024 / 1024 = 1,
        // and 1536 bytes give 2559 / 1024 = 2.
        return QStringLiteral("%1 %2").arg((size + 1023) / 1024).arg(resources::Text(resources::text::kKilobyteUnit));
    case SIZEFORMAT_MB:
        return QStringLiteral("%1 %2")
            .arg((size + 1048575) / 1024 / 1024)
            .arg(resources::Text(resources::text::kMegabyteUnit));
    default:
        return {};
    }
}

// Uses the format only for the order of the parts and the characters between them. The first y, m
// or d writes the whole number and its repeats write nothing, so "dd.MM.yy" shows 5 March 2024 as
// 05.03.2024, with the full year.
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

// The extension runs from the last dot: "a.tar.gz" is looked up as "name.gz", and ".profile" is
// all extension. Where the provider has no text, "GZ-file" or, without an extension, "File" is
// used and cached like any other.
QString CRemoteListModel::FileType(const std::string& lowerName, bool directory) const
{
    const std::size_t dot = lowerName.rfind('.');
    const QString extension = dot == std::string::npos ? QString() : FromServerText(lowerName.substr(dot)).toLower();
    // The kind goes into the key because a folder and a file with the same extension can have
    // different type texts.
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
        // A date may come without a time; the cell then stays empty instead of showing 00:00.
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
    // Holds everything that changes the picture. A link named "Notes.TXT" with small icons gets
    // "fls:file.txt", so the icon with the overlay and the plain one are cached apart.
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
    // A hidden column is not in the map and gives -1.
    const auto found = std::find(m_ColumnMap.begin(), m_ColumnMap.end(), logicalColumn);
    return found == m_ColumnMap.end() ? -1 : static_cast<int>(found - m_ColumnMap.begin());
}

// Bit 0 of the mask stands for logical column 1, bit 1 for column 2 and so on, so mask 5 hides
// columns 1 and 3. The name column has no bit and cannot be hidden. Only bits that differ from the
// current mask are acted on.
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
            // Views must hear of one column at a time, with its displayed position before the
            // change, and the map may change only between the begin and end calls.
            beginRemoveColumns(QModelIndex(), displayed, displayed);
            m_ColumnMap.erase(m_ColumnMap.begin() + displayed);
            endRemoveColumns();
            // The sort column is a displayed position, so it has to follow the map. Hiding the
            // sorted column falls back to the name; hiding one to its left moves the mark one
            // place left.
            if (displayed == m_nSortColumn)
                SortBy(SORTCOL_NAME, SORTDIR_ASCENDING);
            else if (m_nSortColumn > displayed)
                --m_nSortColumn;
        } else {
            // Keeps the map in ascending logical order, which this search itself relies on:
            // showing column 1 again in {0, 2, 3} puts it at position 1, and a sort column at
            // position 1 becomes 2.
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
    // Time has no order of its own here: it sorts through the date column, whose key includes the
    // time. A hidden column leaves the order as it is.
    const int displayed = DisplayedColumn(logicalColumn == kColumnTime ? kColumnDate : logicalColumn);
    if (displayed >= 0)
        SortBy(displayed, direction);
}

// Takes a displayed position, not a logical column. Positions above 3 are ignored, and so is a
// call without a listing, which leaves the stored state untouched.
void CRemoteListModel::SortBy(int column, int direction)
{
    if (!m_pListing || column > 3)
        return;
    // Another column starts ascending; the same one flips between 1 and 2. From 1 the sum gives 2,
    // and from 2 it gives 3 % 3 = 0, which is replaced by 1, so toggling never yields 0.
    if (direction == SORTDIR_TOGGLE)
        direction = column != m_nSortColumn ? SORTDIR_ASCENDING : (m_nSortDir + 1) % 3 == 0 ? 1 : (m_nSortDir + 1) % 3;
    else if (direction == SORTDIR_KEEP)
        direction = m_nSortDir;
    if (column == SORTCOL_KEEP)
        column = m_nSortColumn;
    const int previous = m_nSortColumn;
    m_nSortColumn = column;
    m_nSortDir = direction;
    // The range covers both the old and the new column, so the sort mark is cleared in one and
    // drawn in the other.
    emit headerDataChanged(Qt::Horizontal, std::min(previous, column), std::max(previous, column));
    if (RowCount() < 2)
        return;
    // Checked apart from the position, because with columns hidden one of the first four positions
    // can show the permissions or the owner.
    const int logical = LogicalColumn(column);
    if (logical < kColumnName || logical > kColumnTime)
        return; // permissions and owner are no sort key: only the mark moves
    // Sent while the old rows still hold. The sort does not translate row numbers kept elsewhere,
    // so a listener has to turn them into entry indexes now and back into rows at sorted().
    emit aboutToSort();
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::vector<SortKey> keys = SortKeys(logical);
    // The group comes first, so folders stand before files when ascending. Descending swaps the
    // whole comparison and puts files first, with the ties reversed too.
    const auto less = [](const SortKey& a, const SortKey& b) {
        if (a.group != b.group)
            return a.group < b.group;
        if (a.value != b.value)
            return a.value < b.value;
        return a.tie < b.tie;
    };
    // Stable both ways: rows the key cannot tell apart keep their shown order.
    if (direction == SORTDIR_DESCENDING)
        std::stable_sort(keys.begin(), keys.end(), [&](const SortKey& a, const SortKey& b) { return less(b, a); });
    else
        std::stable_sort(keys.begin(), keys.end(), less);
    // Row 0 is left out of the keys and never written, so ".." stays on top in both directions.
    for (std::size_t i = 0; i < keys.size(); ++i)
        m_IndexMapping[i + 1] = keys[i].entry;
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    emit sorted();
}

namespace {

// The rank of each of `count` items in the order `less` gives; equal items share a rank.
template <typename Less>
std::vector<std::uint32_t> Ranks(std::size_t count, Less less)
{
    // Sorts positions, not items. For the texts b, a, a the order starts with the two a's, and the
    // ranks come out as {2, 0, 0}: an item's rank is the place of the first one equal to it. As
    // equals share a rank, std::sort need not be stable.
    std::vector<std::uint32_t> order(count);
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(), less);
    std::vector<std::uint32_t> ranks(count);
    for (std::size_t k = 1; k < count; ++k)
        ranks[order[k]] = less(order[k - 1], order[k]) ? static_cast<std::uint32_t>(k) : ranks[order[k - 1]];
    return ranks;
}

// Minutes in a calendar of 31-day months and 372-day years: a key that orders dates.
std::int64_t DateKey(const CEntryDate& date)
{
    // 1440 minutes a day, 31 * 1440 = 44640 a month, 12 * 44640 = 535680 a year. 31 January gives
    // 89280 and 1 February 90720, so later dates get larger keys, but differences are no real
    // durations. A date without a time counts as midnight.
    std::int64_t key = date.m_nYear * 535680LL + date.m_nMonth * 44640LL + date.m_nDay * 1440LL;
    if (date.m_bHasTime)
        key += date.m_nHour * 60 + date.m_nMinute;
    return key;
}

const CEntryText& LowerOrName(const CDirectoryEntry& entry)
{
    return entry.m_LowerName.empty() ? entry.m_Name : entry.m_LowerName;
}

} // namespace

// Builds one key for each entry in the rows' present order, which is what lets the stable sort
// keep the shown order of equal rows. Row 0 has to exist, as it is skipped without a check.
std::vector<CRemoteListModel::SortKey> CRemoteListModel::SortKeys(int logicalColumn)
{
    const bool byDate = logicalColumn == kColumnDate || logicalColumn == kColumnTime;
    // Names break ties in every column; the date column breaks them by the lower-case
    // name's bytes.
    const std::vector<std::uint32_t>& ties = byDate ? LowerNameRanks() : NameRanks();
    const std::vector<std::uint32_t>* types = logicalColumn == kColumnType ? &TypeRanks() : nullptr;
    const CDirectoryEntry* entries = Entries();
    std::vector<SortKey> keys;
    keys.reserve(m_IndexMapping.size() - 1);
    for (auto row = m_IndexMapping.begin() + 1; row != m_IndexMapping.end(); ++row) {
        const int index = *row;
        const CDirectoryEntry& entry = entries[index];
        // Stays 0 for the name column, so there the tie rank alone decides within a group. An
        // unknown size of -1 comes before an empty file, and an entry without a date before all
        // dated ones of its group, when ascending.
        std::int64_t value = 0;
        if (logicalColumn == kColumnSize)
            value = entry.m_nSize;
        else if (types)
            value = (*types)[static_cast<std::size_t>(index)];
        else if (byDate)
            value = entry.m_Date.m_bHasDate ? DateKey(entry.m_Date) : std::numeric_limits<std::int64_t>::min();
        keys.push_back({entry.m_bDir ? 0u : 1u, ties[static_cast<std::size_t>(index)], value, index});
    }
    return keys;
}

const std::vector<std::uint32_t>& CRemoteListModel::NameRanks()
{
    const std::size_t count = static_cast<std::size_t>(m_pListing->m_nCount);
    if (m_NameRanks.size() != count) {
        QCollator collator;
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        const CDirectoryEntry* entries = Entries();
        // The collation key of each name is computed once; comparing two ready keys is much
        // cheaper than collating two strings at every step of the sort.
        std::vector<QCollatorSortKey> names;
        names.reserve(count);
        for (std::size_t i = 0; i < count; ++i)
            names.push_back(collator.sortKey(FromServerText(LowerOrName(entries[i]))));
        m_NameRanks = Ranks(count, [&](std::uint32_t a, std::uint32_t b) { return names[a].compare(names[b]) < 0; });
    }
    return m_NameRanks;
}

const std::vector<std::uint32_t>& CRemoteListModel::LowerNameRanks()
{
    const std::size_t count = static_cast<std::size_t>(m_pListing->m_nCount);
    if (m_LowerNameRanks.size() != count) {
        const CDirectoryEntry* entries = Entries();
        // Views into the entries, not copies; they are used only until the ranks are made, while
        // the listing does not change.
        std::vector<std::string_view> names(count);
        for (std::size_t i = 0; i < count; ++i)
            names[i] = entries[i].m_LowerName.view();
        m_LowerNameRanks = Ranks(count, [&](std::uint32_t a, std::uint32_t b) { return names[a] < names[b]; });
    }
    return m_LowerNameRanks;
}

const std::vector<std::uint32_t>& CRemoteListModel::TypeRanks()
{
    const std::size_t count = static_cast<std::size_t>(m_pListing->m_nCount);
    if (m_TypeRanks.size() == count)
        return m_TypeRanks;
    // The type depends only on the kind and the extension: each distinct one is looked up
    // once, and the entries take the rank of their lower-case type text.
    const CDirectoryEntry* entries = Entries();
    // With a.txt, b.txt and c.gz, ".txt" becomes kind 0 and ".gz" kind 1, so kindOf is {0, 0, 1}.
    // If the texts are "txt-file" and "gz-file", the kinds rank {1, 0} and the entries {1, 1, 0}.
    // The map's keys point into the entries' names, so the entries must stay unchanged throughout.
    std::unordered_map<std::string_view, std::uint32_t> kinds[2]; // extension to kind, by files / folders
    std::vector<std::string> texts;
    std::vector<std::uint32_t> kindOf(count);
    for (std::size_t i = 0; i < count; ++i) {
        const CDirectoryEntry& entry = entries[i];
        const std::string_view name = LowerOrName(entry).view();
        const std::size_t dot = name.rfind('.');
        const std::string_view extension = dot == std::string_view::npos ? std::string_view() : name.substr(dot);
        const auto [place, added] =
            kinds[entry.m_bDir ? 1 : 0].try_emplace(extension, static_cast<std::uint32_t>(texts.size()));
        if (added)
            texts.push_back(FileType(std::string(name), entry.m_bDir).toLower().toStdString());
        kindOf[i] = place->second;
    }
    const std::vector<std::uint32_t> rankOfKind =
        Ranks(texts.size(), [&](std::uint32_t a, std::uint32_t b) { return texts[a] < texts[b]; });
    m_TypeRanks.resize(count);
    for (std::size_t i = 0; i < count; ++i)
        m_TypeRanks[i] = rankOfKind[kindOf[i]];
    return m_TypeRanks;
}

// --- Model interface -------------------------------------------------------------------

int CRemoteListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : RowCount(); }

int CRemoteListModel::columnCount(const QModelIndex& parent) const
{
    // A table has no children: Qt expects 0 below a valid parent.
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
        // The label editor starts from the same text as the cell; other columns offer nothing to
        // edit.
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
    // Row 0 is not an entry that could be renamed, so only names from row 1 on can be edited.
    if (index.row() > 0 && LogicalColumn(index.column()) == kColumnName)
        flags |= Qt::ItemIsEditable;
    return flags;
}
