/*
 * Shows one remote folder as a table or as icons, over one model and one selection, and turns
 * keys, menu commands, double clicks and drops into engine commands and queued transfers. Selected
 * files are handled at once. Selected folders need a walk: they wait in m_DirsToVisit, StartWalk
 * begins asking for one listing at a time, the answers come back through SetListing and
 * OnListResult, and FinishRecursiveOperation sends what was collected and returns to the start
 * folder. During a walk the command queue's recursive flag and m_nRecursiveOperation keep most
 * other commands out.
 */
#include "panes/RemoteListCtrl.h"

#include "panes/ListViewPress.h"

#include "ResourceText.h"
#include "core/DirectoryListing.h"
#include "core/OptionTable.h"
#include "core/SettingsStore.h"
#include "core/TransferFileInfo.h"
#include "dialogs/FileAttributesDlg.h"
#include "dialogs/InputDlg.h"
#include "dialogs/TransferAsUserDlg.h"
#include "engine/EngineTypes.h"
#include "session/EngineCommandQueue.h"
#include "panes/FileTypeProvider.h"
#include "panes/LocalDownloadPath.h"
#include "panes/RemoteNameDelegate.h"
#include "panes/RemoteTreeCtrl.h"
#include "session/TransferSink.h"
#include "platform/gui/ColumnFit.h"
#include "platform/UserInterfaceHooks.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QMouseEvent>
#include <QStackedLayout>
#include <QTreeView>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <string_view>

namespace panes {

namespace {
// Counts the beeps, since a beep itself leaves nothing behind that a caller could check.
std::atomic<int> g_nBeeps{0};
}

void WarningBeep()
{
    ++g_nBeeps;
    QApplication::beep();
}

int WarningBeepCount() { return g_nBeeps; }

} // namespace panes

namespace {

using panes::WarningBeep;

// Menu command ids of the list's context menu.
constexpr int ID_DOWNLOAD = 32780;
constexpr int ID_ADDTOQUEUE = 32776;
constexpr int ID_DOWNLOADAS = 32781;
constexpr int ID_OPEN = 32782;
constexpr int ID_VIEWEDIT = 32784;
constexpr int ID_CREATEDIR = 32778;
constexpr int ID_DELETE = 32779;
constexpr int ID_RENAME = 32783;
constexpr int ID_ATTRIBUTES = 32777;

// The listing mode for navigation and download walks. A delete walk uses LIST_USE_CACHE alone, and
// a refresh passes 0.
constexpr int kNavigateMode = LIST_USE_CACHE | LIST_NO_UNSURE;

// The details table: draws "<Empty directory listing>" below the ".." row of an empty
// listing, and finds rows by typed prefix the way the list does.
class CDetailsView : public QTreeView {
public:
    explicit CDetailsView(CRemoteListModel* model, QWidget* parent) : QTreeView(parent), m_pModel(model) {}
    void keyboardSearch(const QString& search) override
    {
        // Without a current row currentIndex().row() is -1, so the search then begins at row 0.
        // When no row matches, the current one stays.
        const int start = std::max(0, currentIndex().row());
        const int row = m_pModel->FindPrefix(search, start);
        if (row >= 0)
            setCurrentIndex(m_pModel->index(row, 0));
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QTreeView::paintEvent(event);
        const CDirectoryListing* listing = m_pModel->Listing();
        // No listing at all paints nothing extra; the text is for a listing that has arrived with
        // no entries. It is drawn after the base class has painted, so the rows do not cover it.
        if (listing == nullptr || listing->m_nCount != 0)
            return;
        QPainter painter(viewport());
        const QRect row = visualRect(m_pModel->index(0, 0));
        painter.drawText(QRect(0, row.bottom() + 2, viewport()->width(), fontMetrics().height() + 2),
                         Qt::AlignHCenter | Qt::AlignTop, resources::Text(resources::text::kEmptyDirectoryListing));
    }

private:
    CRemoteListModel* m_pModel;
};

class CIconListView : public QListView {
public:
    explicit CIconListView(CRemoteListModel* model, QWidget* parent) : QListView(parent), m_pModel(model) {}
    void keyboardSearch(const QString& search) override
    {
        const int row = m_pModel->FindPrefix(search, std::max(0, currentIndex().row()));
        if (row >= 0)
            setCurrentIndex(m_pModel->index(row, 0));
    }

private:
    CRemoteListModel* m_pModel;
};

// Fills "%d" and "%I64d" in order with the numbers given.
QString FillNumbers(QString text, const std::vector<qint64>& numbers)
{
    // One number is used per placeholder, and the search goes on behind the inserted digits. "%d
    // files, %I64d bytes" with 3 and 2048 becomes "3 files, 2048 bytes". Another percent sign is
    // stepped over, and placeholders left when the numbers run out stay in the text.
    std::size_t next = 0;
    for (qsizetype pos = text.indexOf('%'); pos >= 0 && next < numbers.size(); pos = text.indexOf('%', pos)) {
        const bool wide = text.mid(pos, 5) == QStringLiteral("%I64d");
        const bool narrow = text.mid(pos, 2) == QStringLiteral("%d");
        if (!wide && !narrow) {
            ++pos;
            continue;
        }
        const QString number = QString::number(numbers[next++]);
        text.replace(pos, wide ? 5 : 2, number);
        pos += number.size();
    }
    return text;
}

QString FromServerText(std::string_view text)
{
    // The length goes along because a string_view need not end in a zero byte.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

// --- Construction ----------------------------------------------------------------------

CRemoteListCtrl::CRemoteListCtrl(CFileTypeProvider* types, QWidget* parent)
    : QWidget(parent),
      m_pTypes(types),
      m_pModel(new CRemoteListModel(types, this)),
      m_pSelection(new QItemSelectionModel(m_pModel, this)),
      m_pStack(new QStackedLayout(this))
{
    setObjectName(QStringLiteral("CRemoteListCtrl"));
    m_pModel->m_nSizeFormat = CSettingsStore::GetNumber(OPTION_REMOTEFILESIZEFORMAT);
    m_pDetails = new CDetailsView(m_pModel, this);
    m_pDetails->setObjectName(QStringLiteral("RemoteDetails"));
    m_pIcons = new CIconListView(m_pModel, this);
    m_pIcons->setObjectName(QStringLiteral("RemoteIcons"));
    auto* delegate = m_pDelegate = new CRemoteNameDelegate(this);
    for (QAbstractItemView* view :
         {static_cast<QAbstractItemView*>(m_pDetails), static_cast<QAbstractItemView*>(m_pIcons)}) {
        // setModel gives a view a fresh selection model of its own, so the shared one must be set
        // after it. With one selection model for both views, the selection survives a change of
        // list style.
        view->setModel(m_pModel);
        view->setSelectionModel(m_pSelection);
        view->setSelectionMode(QAbstractItemView::ExtendedSelection);
        view->setSelectionBehavior(QAbstractItemView::SelectRows);
        view->setEditTriggers(QAbstractItemView::NoEditTriggers);
        view->setItemDelegateForColumn(0, delegate);
        // Keys arrive at the view itself, while mouse presses and drag events arrive at its
        // viewport, so eventFilter has to watch both.
        view->installEventFilter(this);
        view->viewport()->installEventFilter(this);
        view->viewport()->setAcceptDrops(true);        // files from the desktop, and pane drags
        view->setContextMenuPolicy(Qt::NoContextMenu); // the control's own menu opens instead
        connect(view, &QAbstractItemView::doubleClicked, this, [this] { OnDoubleClick(); });
        m_pStack->addWidget(view);
    }
    // The focus given to the list goes to the view on show, which takes the keys.
    setFocusProxy(m_pStack->currentWidget());
    connect(m_pStack, &QStackedLayout::currentChanged, this, [this] {
        // Whether the old view had the focus must be read before the proxy is replaced; afterwards
        // focusProxy() is already the new view.
        const bool had = focusProxy() && focusProxy()->hasFocus();
        setFocusProxy(m_pStack->currentWidget());
        if (had)
            m_pStack->currentWidget()->setFocus();
    });
    m_pDetails->setRootIsDecorated(false);
    m_pDetails->setUniformRowHeights(true);
    m_pDetails->setAllColumnsShowFocus(true);
    m_pDetails->setItemsExpandable(false);
    m_pDetails->header()->setSectionsMovable(false);
    m_pDetails->header()->setSectionsClickable(true);
    m_pDetails->header()->setSortIndicatorShown(true);
    m_pDetails->header()->setStretchLastSection(false);
    connect(m_pDetails->header(), &QHeaderView::sectionClicked, this,
            [this](int section) { SortBy(section, SORTDIR_TOGGLE); });
    m_pIcons->setUniformItemSizes(true);
    m_pIcons->setModelColumn(0);

    // While m_bInstallingListing is set, the selection is being changed in several steps. Whoever
    // sets the flag updates the status text itself or restores the former value of the flag, so
    // the text is not recounted for half-done selections.
    connect(m_pSelection, &QItemSelectionModel::selectionChanged, this, [this] {
        if (!m_bInstallingListing)
            UpdateStatusText();
    });
    // Sorting moves entries to other rows while the selection is kept by row. The selected entries
    // are therefore noted before the sort and selected again at their new rows after it.
    connect(m_pModel, &CRemoteListModel::aboutToSort, this, [this] { RememberSelectionForSort(); });
    connect(m_pModel, &CRemoteListModel::sorted, this, [this] { RestoreSelectionAfterSort(); });
    connect(m_pModel, &QAbstractItemModel::headerDataChanged, this, [this] { ShowSortMark(); });
    // A column that appears gets its default width here. HideColumns then sets the widths it
    // remembered over these.
    connect(m_pModel, &QAbstractItemModel::columnsInserted, this, [this](const QModelIndex&, int first, int last) {
        for (int column = first; column <= last; ++column)
            m_pDetails->setColumnWidth(column,
                                       kDefaultWidths[static_cast<std::size_t>(m_pModel->LogicalColumn(column))]);
    });
    // This comes last because it sets widths, style and sort mark on the views and the stack made
    // above.
    CreateColumns();
}

CRemoteListCtrl::~CRemoteListCtrl() = default;

void CRemoteListCtrl::SetLinks(Links links) { m_Links = std::move(links); }

void CRemoteListCtrl::CreateColumns()
{
    // Without remembered widths the columns are fitted to the contents once, when SetListing
    // installs the first listing that has entries.
    m_bFitColumns = !CSettingsStore::GetNumber(OPTION_REMEMBERREMOTECOLUMNWIDTHS) ||
                    CSettingsStore::GetText(OPTION_REMOTECOLUMNWIDTHS).empty();
    if (CSettingsStore::GetNumber(OPTION_REMEMBERREMOTECOLUMNWIDTHS)) {
        // "%d %d %d %d %d %d %d": each number stands before a blank, the seventh after the
        // sixth blank; only numbers above 0 replace a default.
        const std::string text = CSettingsStore::GetText(OPTION_REMOTECOLUMNWIDTHS);
        std::size_t start = 0;
        for (int column = 0; column < kRemoteColumnCount; ++column) {
            const std::size_t blank = text.find(' ', start);
            // Only the seventh number may lack a blank behind it. In "90 70" the 90 is taken, the
            // 70 has no blank after it, and so the second and later columns keep their defaults.
            if (blank == std::string::npos && column < kRemoteColumnCount - 1)
                break;
            const std::string number =
                text.substr(start, blank == std::string::npos ? std::string::npos : blank - start);
            std::size_t digits = 0;
            while (digits < number.size() && number[digits] >= '0' && number[digits] <= '9')
                ++digits;
            // At most eight digits are accepted, which keeps std::stoi within the range of int. A
            // text without leading digits, or with nine or more, gives 0, and 0 leaves the default
            // in place.
            const int width = digits > 0 && digits < 9 ? std::stoi(number.substr(0, digits)) : 0;
            if (width > 0)
                m_Widths[static_cast<std::size_t>(column)] = width;
            if (blank == std::string::npos)
                break;
            start = blank + 1;
        }
    }
    ApplyColumnWidths();
    SetListStyle(LISTSTYLE_DETAILS);
    ReadSortState();
}

void CRemoteListCtrl::ApplyColumnWidths()
{
    for (int column = 0; column < m_pModel->DisplayedColumnCount(); ++column)
        m_pDetails->setColumnWidth(column, m_Widths[static_cast<std::size_t>(m_pModel->LogicalColumn(column))]);
}

void CRemoteListCtrl::ReadSortState()
{
    const int value = CSettingsStore::GetNumber(OPTION_REMOTECOLUMNSORTDIRECTION);
    // Undoes the packing of SaveColumnSettings: 39 gives direction 39 >> 4 = 2 and column (39 >>
    // 1) & 7 = 3. The remainder by 3 keeps a damaged setting within 0 to 2, and 0 counts as
    // ascending.
    int direction = (value >> 4) % 3;
    if (direction == 0)
        direction = SORTDIR_ASCENDING;
    int column = (value >> 1) & 7;
    // Three bits can hold 7, but the columns are numbered 0 to 6, so 7 falls back to the first
    // column.
    if (column == 7)
        column = 0;
    m_pModel->SetSortState(column, direction);
    ShowSortMark();
}

void CRemoteListCtrl::SaveColumnSettings() const
{
    if (CSettingsStore::GetNumber(OPTION_REMEMBERREMOTECOLUMNWIDTHS)) {
        QStringList widths;
        // The widths are written by logical column, so the places in the text stay the same
        // whichever columns are hidden. A hidden column has no width on screen and is saved with
        // its default.
        for (int logical = 0; logical < kRemoteColumnCount; ++logical) {
            const int displayed = m_pModel->DisplayedColumn(logical);
            widths << QString::number(displayed >= 0 ? m_pDetails->columnWidth(displayed)
                                                     : kDefaultWidths[static_cast<std::size_t>(logical)]);
        }
        CSettingsStore::SetValue(OPTION_REMOTECOLUMNWIDTHS, widths.join(' ').toStdString());
    }
    // A setting of 0 means that the sort state is not remembered, and it is then left at 0.
    if (CSettingsStore::GetNumber(OPTION_REMOTECOLUMNSORTDIRECTION)) {
        const int logical = std::max(0, m_pModel->LogicalColumn(m_pModel->SortColumn()));
        // Direction 2 and column 3 give ((2 << 3) | 3) * 2 + 1 = 39. The final 1 keeps the saved
        // value from ever being 0, which would switch remembering off.
        CSettingsStore::SetValue(OPTION_REMOTECOLUMNSORTDIRECTION,
                                 ((m_pModel->SortDirection() << 3) | logical) * 2 + 1);
    }
}

// --- Display ---------------------------------------------------------------------------

void CRemoteListCtrl::SetListing(std::unique_ptr<CDirectoryListing> listing)
{
    // Holds back the status text while the old selection goes and the new one comes; it is worked
    // out once at the end of either path.
    m_bInstallingListing = true;
    const CDirectoryListing* old = m_pModel->Listing();
    CRemotePath previousPath;
    std::set<std::string> keptNames;
    bool keptDotDot = false;
    if (old != nullptr) {
        previousPath = old->m_Path;
        // The selection is carried over only when the same folder is listed again. In another
        // folder equal names would be other files.
        const bool survives = listing && listing->m_Path == old->m_Path;
        if (survives) {
            for (const int row : SelectedRows()) {
                // Rows can shift between the two listings, so entries are remembered by their
                // lower-case name. The ".." row has no such name and gets a flag of its own.
                if (row == 0)
                    keptDotDot = true;
                else if (const CDirectoryEntry* entry = m_pModel->EntryAt(row))
                    keptNames.insert(entry->m_LowerName);
            }
        }
        // The selection has to go before the model takes the new listing, because the old rows
        // mean nothing there.
        m_pSelection->clearSelection();
    }
    const bool cleared = !listing;
    m_pModel->SetListing(std::move(listing));
    // Without a listing a walk has nothing to continue from, so the awaited answers, the queue's
    // recursive flag and the walk's own state are dropped together. If one of them stayed, IsFree
    // would go on refusing commands or a late answer would be taken for a current one.
    if (cleared) {
        m_PendingChangeDirs.clear();
        if (m_Links.commandQueue)
            m_Links.commandQueue->SetRecursiveOperation(0);
        ClearWalk();
        m_bInstallingListing = false;
        UpdateStatusText();
        return;
    }
    if (keptDotDot || !keptNames.empty()) {
        std::vector<int> rows;
        if (keptDotDot)
            rows.push_back(0);
        for (int row = 1; row < m_pModel->RowCount() && !keptNames.empty(); ++row) {
            const auto found = keptNames.find(m_pModel->EntryAt(row)->m_LowerName);
            // A name is struck off once it is found, so of two entries that differ only in case
            // just the first is selected again. The loop ends early when no names are left.
            if (found != keptNames.end()) {
                rows.push_back(row);
                keptNames.erase(found);
            }
        }
        SelectRows(rows);
    }
    // A row count of 1 means just the "..", which gives nothing to fit to. The flag stays set
    // until a listing with entries comes.
    if (m_bFitColumns && m_pModel->RowCount() > 1) {
        platform::gui::WidenColumnsToContents(*m_pDetails, *m_pDetails->header());
        m_bFitColumns = false;
    }
    m_bInstallingListing = false;
    UpdateStatusText();
    // A walk goes on from here only when the folder has changed. A new listing of the same folder
    // is no step of the walk and would otherwise be taken for one.
    if (m_nRecursiveOperation != RECURSIVE_NONE && m_pModel->Listing()->m_Path != previousPath)
        ProcessWalkListing(previousPath);
}

CRemotePath CRemoteListCtrl::GetCurrentPath() const
{
    return m_pModel->Listing() ? m_pModel->Listing()->m_Path : CRemotePath();
}

bool CRemoteListCtrl::FillTransferFileInfo(CTransferFileInfo& file) const
{
    const CDirectoryListing* listing = m_pModel->Listing();
    if (listing == nullptr)
        return false;
    // A name that is not in the listing leaves the size at 0 and still gives true; false means
    // that there is no listing to take the server from.
    file.m_nSize = 0;
    file.m_Server = listing->m_Server;
    for (int i = 0; i < listing->m_nCount; ++i) {
        if (listing->m_pEntries[i].m_Name == file.m_RemoteFile) {
            file.m_nSize = listing->m_pEntries[i].m_nSize;
            break;
        }
    }
    return true;
}

void CRemoteListCtrl::SortBy(int displayedColumn, int direction) { m_pModel->SortBy(displayedColumn, direction); }

void CRemoteListCtrl::GetSortState(int& column, int& direction) const
{
    column = m_pModel->SortColumn();
    direction = m_pModel->SortDirection();
}

void CRemoteListCtrl::ShowSortMark()
{
    // The header draws a downward mark for Qt's ascending order; the list's mark points up
    // while it ascends and down while it descends.
    const Qt::SortOrder order =
        m_pModel->SortDirection() == SORTDIR_DESCENDING ? Qt::AscendingOrder : Qt::DescendingOrder;
    m_pDetails->header()->setSortIndicator(m_pModel->SortColumn(), order);
}

void CRemoteListCtrl::SetListStyle(int style)
{
    m_nStyle = style;
    m_pModel->m_bLargeIcons = style == LISTSTYLE_LARGEICONS;
    // The details table keeps its current sort order. The icon styles have no header to show or
    // change one, so they end with a sort by name.
    if (style == LISTSTYLE_DETAILS) {
        m_pStack->setCurrentWidget(m_pDetails);
        return;
    }
    m_pIcons->setViewMode(style == LISTSTYLE_LARGEICONS ? QListView::IconMode : QListView::ListMode);
    m_pIcons->setFlow(style == LISTSTYLE_SMALLICONS || style == LISTSTYLE_LARGEICONS ? QListView::LeftToRight
                                                                                     : QListView::TopToBottom);
    m_pIcons->setWrapping(true);
    m_pIcons->setResizeMode(QListView::Adjust);
    m_pIcons->setIconSize(style == LISTSTYLE_LARGEICONS ? QSize(32, 32) : QSize(16, 16));
    // With static movement the view never moves its icons by itself, so a mouse drag is left to
    // the pane drag.
    m_pIcons->setMovement(QListView::Static);
    m_pStack->setCurrentWidget(m_pIcons);
    SortBy(SORTCOL_NAME, SORTDIR_ASCENDING);
}

QWidget* CRemoteListCtrl::ActiveView() const { return m_pStack->currentWidget(); }

void CRemoteListCtrl::HideColumns(int mask)
{
    // Widths of the shown columns are kept by logical column, so a column shown again
    // comes back with its default width while the others keep theirs.
    for (int column = 0; column < m_pModel->DisplayedColumnCount(); ++column)
        m_Widths[static_cast<std::size_t>(m_pModel->LogicalColumn(column))] = m_pDetails->columnWidth(column);
    // Hiding changes which logical column stands at which place, so the widths are put back
    // afterwards through LogicalColumn, not by their old places.
    m_pModel->HideColumns(mask);
    for (int column = 0; column < m_pModel->DisplayedColumnCount(); ++column) {
        const int logical = m_pModel->LogicalColumn(column);
        m_pDetails->setColumnWidth(column, m_Widths[static_cast<std::size_t>(logical)]);
    }
    // Bit 0 of the mask stands for logical column 1, so a mask of 5 hides columns 1 and 3. Column
    // 0, the name, has no bit and cannot be hidden.
    for (int logical = 1; logical < kRemoteColumnCount; ++logical)
        if (mask & (1 << (logical - 1)))
            m_Widths[static_cast<std::size_t>(logical)] = kDefaultWidths[static_cast<std::size_t>(logical)];
    ShowSortMark();
}

void CRemoteListCtrl::ReloadColumnTitles()
{
    // Makes the header read its titles again. The same signal also runs ShowSortMark through the
    // connection made in the constructor.
    emit m_pModel->headerDataChanged(Qt::Horizontal, 0, m_pModel->DisplayedColumnCount() - 1);
}

std::vector<int> CRemoteListCtrl::SelectedRows() const
{
    // A selection can hold several ranges that cover the same row, for instance one per column, so
    // the rows are sorted and doubles removed. Callers rely on the order: front() is the topmost
    // selected row, and 0 there means that ".." is selected.
    std::vector<int> rows;
    for (const QItemSelectionRange& range : m_pSelection->selection())
        for (int row = range.top(); row <= range.bottom(); ++row)
            rows.push_back(row);
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

void CRemoteListCtrl::SelectRows(const std::vector<int>& rows)
{
    QItemSelection selection;
    const int lastColumn = std::max(0, m_pModel->DisplayedColumnCount() - 1);
    std::vector<int> sorted = rows;
    std::sort(sorted.begin(), sorted.end());
    // Neighbouring rows are joined into one range: 2, 3, 4 and 7 become 2 to 4 and 7 to 7. All the
    // ranges go to the selection model in a single call, which replaces the old selection.
    for (std::size_t i = 0; i < sorted.size();) {
        std::size_t j = i;
        while (j + 1 < sorted.size() && sorted[j + 1] == sorted[j] + 1)
            ++j;
        selection.select(m_pModel->index(sorted[i], 0), m_pModel->index(sorted[j], lastColumn));
        i = j + 1;
    }
    m_pSelection->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void CRemoteListCtrl::RememberSelectionForSort()
{
    // Entries are noted by their index in the listing, which a sort does not change. Row 0 is left
    // out, as ".." is not one of the listing's entries.
    m_SortSelection.clear();
    for (const int row : SelectedRows())
        if (row > 0)
            m_SortSelection.push_back(m_pModel->EntryIndexAt(row));
    if (!m_SortSelection.empty()) {
        // The former value is put back rather than false, because a sort can happen while another
        // method has the flag set.
        const bool installing = m_bInstallingListing;
        m_bInstallingListing = true;
        m_pSelection->clearSelection();
        m_bInstallingListing = installing;
    }
}

void CRemoteListCtrl::RestoreSelectionAfterSort()
{
    if (m_SortSelection.empty())
        return;
    // One flag per entry lets a single pass over the rows rebuild the selection. If entry 4 moves
    // from row 2 to row 5, chosen[4] is set and row 5 is selected.
    std::vector<char> chosen(static_cast<std::size_t>(m_pModel->Listing()->m_nCount), 0);
    for (const int entry : m_SortSelection)
        chosen[static_cast<std::size_t>(entry)] = 1;
    std::vector<int> rows;
    for (int row = 1; row < m_pModel->RowCount(); ++row)
        if (chosen[static_cast<std::size_t>(m_pModel->EntryIndexAt(row))])
            rows.push_back(row);
    const bool installing = m_bInstallingListing;
    m_bInstallingListing = true;
    SelectRows(rows);
    m_bInstallingListing = installing;
    m_SortSelection.clear();
}

void CRemoteListCtrl::UpdateStatusText()
{
    const CDirectoryListing* listing = m_pModel->Listing();
    QString text;
    if (listing != nullptr) {
        qint64 folders = 0, files = 0, bytes = 0;
        bool atLeast = false;
        // A negative size means unknown. Such a file is counted but adds nothing to the sum, and
        // the text then says that the bytes are a lower limit.
        auto count = [&](const CDirectoryEntry& entry) {
            if (entry.m_bDir) {
                ++folders;
                return;
            }
            ++files;
            if (entry.m_nSize >= 0)
                bytes += entry.m_nSize;
            else
                atLeast = true;
        };
        for (const int row : SelectedRows())
            if (const CDirectoryEntry* entry = m_pModel->EntryAt(row))
                count(*entry);
        // Must be settled before the whole listing is counted, because that changes the same two
        // counters. Selecting nothing but ".." counts no entry and so also describes the whole
        // listing.
        const bool whole = folders == 0 && files == 0;
        if (whole)
            for (int i = 0; i < listing->m_nCount; ++i)
                count(listing->m_pEntries[i]);
        // String numbers by case: {selection, selection "at least", whole, whole "at least"}.
        struct Case {
            unsigned int ids[4];
        };
        // Two selected files, one of unknown size, give place 1 of the file texts, 3083, with the
        // numbers 2 and the sum. An unselected listing of one folder and three files of known size
        // gives place 2, 3087, with 3 and the sum.
        const auto pick = [&](Case c) { return c.ids[(whole ? 2 : 0) + (atLeast ? 1 : 0)]; };
        unsigned int id = 0;
        if (folders == 0 && files == 0)
            id = 3075;
        else if (folders == 0)
            id = files == 1 ? pick({{3094, 3097, 3085, 3088}}) : pick({{3080, 3083, 3076, 3078}});
        else if (files == 0)
            id = folders == 1 ? pick({{3095, 3095, 3086, 3086}}) : pick({{3081, 3081, 29, 29}});
        else if (folders == 1)
            id = files == 1 ? pick({{3099, 3100, 3090, 3092}}) : pick({{3096, 3098, 3087, 3089}});
        else
            id = files == 1 ? pick({{3101, 3102, 3091, 3093}}) : pick({{3082, 3084, 3077, 3079}});
        // Each text takes the numbers it names: the folder count where it counts folders,
        // the file count where it counts files, and the byte sum.
        std::vector<qint64> numbers;
        // FillNumbers goes from left to right, so this order must match the order of the
        // placeholders in the texts: folders, files, bytes. A count of exactly 1 is part of the
        // wording and is not passed.
        if (folders > 1)
            numbers.push_back(folders);
        if (files > 1)
            numbers.push_back(files);
        if (files > 0)
            numbers.push_back(bytes);
        text = FillNumbers(resources::Text(id), numbers);
    }
    m_StatusText = text;
    emit statusTextChanged(text);
}

// --- Conditions ------------------------------------------------------------------------

int CRemoteListCtrl::RecursiveFlag() const
{
    // The flag belongs to the command queue and can be set while this list itself runs no walk, so
    // it is asked in addition to m_nRecursiveOperation.
    return m_Links.commandQueue ? m_Links.commandQueue->RecursiveOperation() : 0;
}

bool CRemoteListCtrl::IsCommandQueueBusy() const
{
    // Having no queue counts as busy, so a caller that gets past this check may use the pointer
    // without testing it again.
    return m_Links.commandQueue == nullptr || m_Links.commandQueue->IsBusy();
}

bool CRemoteListCtrl::IsFree() const
{
    // Folders still waiting or already visited count as a walk too. A command that began now would
    // mix its folders with those.
    return RecursiveFlag() == 0 && m_nRecursiveOperation == RECURSIVE_NONE && m_DirsToVisit.empty() &&
           m_VisitedDirs.empty();
}

bool CRemoteListCtrl::HasRowsAndListing() const { return m_pModel->Listing() != nullptr && m_pModel->RowCount() > 0; }

bool CRemoteListCtrl::QueueCommandAllowed() const
{
    // A busy queue is not refused here, because single files can be added to the transfers
    // meanwhile. Commands that need the engine itself ask IsCommandQueueBusy as well.
    return HasRowsAndListing() && IsFree() && m_Links.commandQueue != nullptr;
}

// --- Navigation ------------------------------------------------------------------------

bool CRemoteListCtrl::ChangeDir(const CRemotePath& parent, const std::string& name, bool addToQueue, int listMode)
{
    bool accepted = false;
    // An empty name lists the parent folder itself; otherwise the queue resolves the name below
    // it, with ".." for the folder above.
    if (m_Links.commandQueue != nullptr)
        accepted = name.empty() ? m_Links.commandQueue->ListPath(parent, listMode, addToQueue)
                                : m_Links.commandQueue->ListSubdir(parent, name, listMode, addToQueue);
    if (!accepted) {
        WarningBeep();
        return false;
    }
    // Only accepted requests are noted. OnListResult looks for the same parent and name here and
    // ignores an answer it cannot match.
    m_PendingChangeDirs.push_back({parent, name});
    return true;
}

void CRemoteListCtrl::OnOpen()
{
    if (!QueueCommandAllowed())
        return;
    const std::vector<int> rows = SelectedRows();
    if (rows.empty())
        return;
    // Of several selected rows just the topmost is opened, and a file is left alone.
    const CDirectoryEntry* entry = m_pModel->EntryAt(rows.front());
    if (rows.front() == 0)
        ChangeDir(GetCurrentPath(), "..", false, kNavigateMode);
    else if (entry != nullptr && entry->m_bDir)
        ChangeDir(GetCurrentPath(), entry->m_Name, false, kNavigateMode);
}

void CRemoteListCtrl::OnDoubleClick()
{
    // A double click on a file needs no more than this. Changing the folder would disturb a walk,
    // so for folders IsFree is asked as well.
    if (RecursiveFlag() != 0 || !HasRowsAndListing())
        return;
    const std::vector<int> rows = SelectedRows();
    if (rows.empty())
        return;
    const CDirectoryEntry* entry = m_pModel->EntryAt(rows.front());
    if (rows.front() == 0 || (entry != nullptr && entry->m_bDir)) {
        if (IsFree())
            ChangeDir(GetCurrentPath(), rows.front() == 0 ? ".." : entry->m_Name, false, kNavigateMode);
        return;
    }
    if (entry == nullptr)
        return;
    const int action = CSettingsStore::GetNumber(OPTION_REMOTEDOUBLECLICKACTION);
    // Action 2 queues the file without starting it. Action 1 marks it with OPENMODE_VIEWEDIT and
    // starts it, and other values start a plain download.
    QueueFile(GetCurrentPath(), entry->m_Name, {}, m_Links.localFolder ? m_Links.localFolder() : std::string(),
              action != 2, action == 1 ? OPENMODE_VIEWEDIT : OPENMODE_NONE, "", "");
    if (action != 2 && m_Links.transfers)
        m_Links.transfers->ProcessQueue(QUEUEPROCESS_NOW);
}

void CRemoteListCtrl::OnEnter()
{
    if (!IsFree() || !HasRowsAndListing() || m_Links.commandQueue == nullptr)
        return;
    // A login left from an earlier Download as must not be used for the files queued from here on.
    m_TransferUser.clear();
    m_TransferPass.clear();
    const std::vector<int> rows = SelectedRows();
    if (rows.empty())
        return;
    const CDirectoryEntry* first = m_pModel->EntryAt(rows.front());
    const bool firstIsFolder = rows.front() == 0 || (first != nullptr && first->m_bDir);
    // One folder, or "..", is entered. As soon as more rows are selected, Enter downloads them and
    // folders are walked instead.
    if (rows.size() == 1 && firstIsFolder) {
        ChangeDir(GetCurrentPath(), rows.front() == 0 ? ".." : first->m_Name, false, kNavigateMode);
        return;
    }
    m_WalkLocalRoot = m_Links.localFolder ? m_Links.localFolder() : std::string();
    if (!firstIsFolder && first != nullptr)
        QueueFile(GetCurrentPath(), first->m_Name, {}, m_WalkLocalRoot, true, OPENMODE_NONE, "", "");
    // The first row is dealt with outside the loop: a file is queued before it, a folder joins the
    // walk after it. Rows docs, img and a.txt therefore queue a.txt and visit img before docs. A
    // first row of ".." among several is passed over, since it has no entry.
    for (std::size_t i = 1; i < rows.size(); ++i) {
        const CDirectoryEntry* entry = m_pModel->EntryAt(rows[i]);
        if (entry == nullptr)
            continue;
        if (entry->m_bDir) {
            m_DirsToVisit.push_back({GetCurrentPath(), entry->m_Name});
            m_Links.commandQueue->SetRecursiveOperation(1);
        } else {
            QueueFile(GetCurrentPath(), entry->m_Name, {}, m_WalkLocalRoot, true, OPENMODE_NONE, "", "");
        }
    }
    if (firstIsFolder && first != nullptr) {
        m_DirsToVisit.push_back({GetCurrentPath(), first->m_Name});
        m_Links.commandQueue->SetRecursiveOperation(1);
    }
    // With folders waiting, the queue is not started here; FinishRecursiveOperation does it when
    // the last folder has been read.
    if (!m_DirsToVisit.empty())
        StartWalk(RECURSIVE_DOWNLOAD, true);
    else if (m_Links.transfers)
        m_Links.transfers->ProcessQueue(QUEUEPROCESS_NOW);
}

void CRemoteListCtrl::OnBackspace()
{
    if (m_pModel->Listing() == nullptr) {
        WarningBeep();
        return;
    }
    ChangeDir(GetCurrentPath(), "..", false, kNavigateMode);
}

void CRemoteListCtrl::SelectAll()
{
    m_bInstallingListing = true;
    const int rows = m_pModel->RowCount();
    // The ".." row is left out, as commands on files cannot use it. It is selected only when
    // nothing else is there: of five rows, 1 to 4 are taken.
    if (rows == 1)
        SelectRows({0});
    else if (rows > 1) {
        QItemSelection all(m_pModel->index(1, 0),
                           m_pModel->index(rows - 1, std::max(0, m_pModel->DisplayedColumnCount() - 1)));
        m_pSelection->select(all, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    m_bInstallingListing = false;
    UpdateStatusText();
}

void CRemoteListCtrl::Refresh()
{
    if (RecursiveFlag() != 0 || m_Links.commandQueue == nullptr)
        return;
    // Without a listing there is no path to name, so the queue is asked to list with no path
    // given. These requests are not noted in m_PendingChangeDirs, so OnListResult does not take
    // their answers for a step of a walk.
    const bool accepted = m_pModel->Listing() ? m_Links.commandQueue->ListPath(GetCurrentPath(), 0, false)
                                              : m_Links.commandQueue->List(0, false);
    if (!accepted)
        WarningBeep();
}

// --- Downloads -------------------------------------------------------------------------

void CRemoteListCtrl::QueueFile(const CRemotePath& remoteFolder, const std::string& name,
                                const std::vector<std::string>& localSteps, const std::string& localRoot,
                                bool transferNow, int openMode, const std::string& user, const std::string& pass)
{
    if (m_Links.transfers == nullptr)
        return;
    CQueuedTransfer item;
    // The steps are the folders between the walk's start and this file. With root /home/me, steps
    // a and b and name c.txt, the file belongs in folder b inside a below that root.
    item.file.m_LocalFile = localdownload::FilePath(localRoot, localSteps, name);
    if (item.file.m_LocalFile.empty())
        return; // the name cannot become a local file below the chosen folder
    item.file.m_RemoteFile = name;
    item.file.m_RemotePath = remoteFolder;
    item.file.m_bDownload = 1;
    // Reads the size from the listing on show, so the remote name must be set before it and
    // remoteFolder must be the folder shown. The calls in this class keep to that.
    FillTransferFileInfo(item.file);
    item.transferNow = transferNow;
    item.user = user;
    item.pass = pass;
    item.openMode = openMode;
    m_Links.transfers->AddQueueItem(item);
}

void CRemoteListCtrl::CollectDownloads(bool transferNow)
{
    if (!QueueCommandAllowed())
        return;
    const std::vector<int> rows = SelectedRows();
    // Whether a folder is among the rows must be known before anything is queued. Otherwise a busy
    // engine would be noticed only after some of the files had already gone to the transfers.
    bool folderSelected = false;
    for (const int row : rows)
        if (const CDirectoryEntry* entry = m_pModel->EntryAt(row))
            folderSelected = folderSelected || entry->m_bDir;
    // Files alone need no listing and may be queued while the engine is busy. A folder has to be
    // listed first and cannot wait.
    if (folderSelected && IsCommandQueueBusy()) {
        WarningBeep();
        m_WalkLocalRoot.clear(); // a drop folder given for this download is not kept
        return;
    }
    // A root set beforehand, as DownloadInto does, wins over the current local folder. It is kept
    // in a member because the walk's later listings need the same root, even if the local side has
    // moved on by then.
    if (m_WalkLocalRoot.empty())
        m_WalkLocalRoot = m_Links.localFolder ? m_Links.localFolder() : std::string();
    for (const int row : rows) {
        const CDirectoryEntry* entry = m_pModel->EntryAt(row);
        if (entry == nullptr)
            continue;
        if (entry->m_bDir) {
            m_DirsToVisit.push_back({GetCurrentPath(), entry->m_Name});
            // The flag goes up with the first folder, before the walk itself begins, so the queue
            // knows that more listings will follow.
            m_Links.commandQueue->SetRecursiveOperation(1);
        } else {
            QueueFile(GetCurrentPath(), entry->m_Name, {}, m_WalkLocalRoot, transferNow, OPENMODE_NONE, m_TransferUser,
                      m_TransferPass);
        }
    }
    // With files alone the work is done, and the root is dropped so that the next download takes
    // the local folder of its own time. With folders it has to stay until
    // FinishRecursiveOperation.
    if (m_DirsToVisit.empty()) {
        m_WalkLocalRoot.clear();
        if (transferNow && m_Links.transfers)
            m_Links.transfers->ProcessQueue(QUEUEPROCESS_NOW);
        return;
    }
    StartWalk(RECURSIVE_DOWNLOAD, transferNow);
}

void CRemoteListCtrl::OnDownload() { CollectDownloads(true); }

void CRemoteListCtrl::OnAddToQueue() { CollectDownloads(false); }

void CRemoteListCtrl::DownloadInto(const std::string& localFolder, bool transferNow)
{
    // Tested before the root is stored: a refused call must not leave its folder behind for a
    // later download.
    if (!QueueCommandAllowed())
        return;
    m_WalkLocalRoot = localFolder;
    CollectDownloads(transferNow);
}

void CRemoteListCtrl::OnDownloadAs()
{
    if (!QueueCommandAllowed())
        return;
    CTransferAsUserDlg dialog(this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // Kept in members because the files of walked folders are queued much later, from
    // ProcessWalkListing. They stay until the next context menu, Enter or drop clears them.
    m_TransferUser = dialog.m_User.toStdString();
    m_TransferPass = dialog.m_Pass.toStdString();
    CollectDownloads(dialog.m_bTransferNow);
}

void CRemoteListCtrl::OnViewEdit()
{
    if (!QueueCommandAllowed())
        return;
    bool queued = false;
    for (const int row : SelectedRows()) {
        const CDirectoryEntry* entry = m_pModel->EntryAt(row);
        // Folders in the selection are skipped, and the queue is started only if a file was among
        // the rows.
        if (entry == nullptr || entry->m_bDir)
            continue;
        QueueFile(GetCurrentPath(), entry->m_Name, {}, m_Links.localFolder ? m_Links.localFolder() : std::string(),
                  true, OPENMODE_VIEWEDIT, "", "");
        queued = true;
    }
    if (queued && m_Links.transfers)
        m_Links.transfers->ProcessQueue(QUEUEPROCESS_NOW);
}

// --- Folder, delete, rename, attributes ------------------------------------------------

void CRemoteListCtrl::OnCreateDirectory()
{
    if (!QueueCommandAllowed())
        return;
    if (IsCommandQueueBusy()) {
        WarningBeep();
        return;
    }
    // Where a new name belongs depends on how the server writes its paths, so a marker is added as
    // a subfolder and looked up in the resulting text. The text before and after it then frames
    // the suggested name. If the marker cannot be added or found again, the command ends with a
    // beep.
    static const std::string kMarker = "\x01\x02\x03\x04\x05";
    CRemotePath probe = GetCurrentPath();
    const std::string probeText = probe.AddSubdir(kMarker) ? probe.GetPath() : std::string();
    const std::size_t marker = probeText.find(kMarker);
    if (marker == std::string::npos) {
        WarningBeep();
        return;
    }
    const QString before = FromServerText(probeText.substr(0, marker));
    const QString after = FromServerText(probeText.substr(marker + kMarker.size()));
    const QString folderName = resources::Text(resources::text::kNewFolderName);
    CInputDlg dialog(2700, 2701, 0, this);
    dialog.m_String = before + folderName + after;
    // Selects just the suggested name, so typing replaces it and leaves the path. With "/pub/"
    // before it and a name of 10 characters, the selection runs from 5 to 15.
    dialog.m_nSelStart = static_cast<int>(before.size());
    dialog.m_nSelEnd = static_cast<int>(before.size() + folderName.size());
    if (dialog.DoModal() != platform::IDOK)
        return;
    CRemotePath path = GetCurrentPath();
    std::string text = dialog.m_String.toStdString();
    // The text is applied to the current path, so the user may have changed any part of it. A
    // result without a parent is a root and cannot be created. MakeDir is reached only when both
    // checks hold.
    if (!path.ChangePath(text) || !path.HasParent() || !m_Links.commandQueue->MakeDir(path))
        WarningBeep();
}

void CRemoteListCtrl::OnDelete()
{
    // The first pass checks and asks, the second checks again and acts. Events are handled while
    // the question is open, so the listing, the selection or the queue may have changed; rows
    // gathered before it must not be used afterwards.
    for (int pass = 0; pass < 2; ++pass) {
        if (!QueueCommandAllowed())
            return;
        std::vector<int> rows;
        bool folders = false, files = false;
        for (const int row : SelectedRows()) {
            if (const CDirectoryEntry* entry = m_pModel->EntryAt(row)) {
                rows.push_back(row);
                (entry->m_bDir ? folders : files) = true;
            }
        }
        if (rows.empty())
            return;
        if (IsCommandQueueBusy()) {
            WarningBeep();
            return;
        }
        if (pass == 0) {
            QString question;
            // One entry is asked about by name. Several are asked about by number: 2405 for
            // folders and files mixed, 2402 for folders alone and 2404 for files alone.
            if (rows.size() == 1)
                question = resources::Text(resources::text::kReallyDeleteNamed)
                               .replace(QStringLiteral("%s"), FromServerText(m_pModel->EntryAt(rows[0])->m_Name));
            else
                question = FillNumbers(resources::Text(folders && files ? 2405
                                                       : folders        ? 2402
                                                                        : 2404),
                                       {static_cast<qint64>(rows.size())});
            if (platform::ShowMessageBox(question.toStdString(), platform::MB_ICONQUESTION | platform::MB_YESNO) !=
                platform::IDYES)
                return;
            continue;
        }
        for (const int row : rows) {
            const CDirectoryEntry* entry = m_pModel->EntryAt(row);
            // A link to a folder is deleted as a single entry. Walking into it would delete the
            // contents of the folder it points to.
            if (!entry->m_bDir || entry->m_bLink) {
                m_Links.commandQueue->Delete(entry->m_Name, GetCurrentPath());
            } else {
                m_DirsToVisit.push_back({GetCurrentPath(), entry->m_Name});
                m_Links.commandQueue->SetRecursiveOperation(1);
            }
        }
        // Files of the selection have been sent for deletion by now. Real folders must be empty
        // before a server removes them, so their contents are collected by a walk first.
        if (!m_DirsToVisit.empty())
            StartWalk(RECURSIVE_DELETE, false);
    }
}

void CRemoteListCtrl::OnRename()
{
    if (!QueueCommandAllowed())
        return;
    if (IsCommandQueueBusy()) {
        WarningBeep();
        return;
    }
    const std::vector<int> rows = SelectedRows();
    if (rows.empty())
        return;
    auto* view = static_cast<QAbstractItemView*>(ActiveView());
    const QModelIndex index = m_pModel->index(rows.front(), 0);
    // The edit begins on the topmost selected row, which becomes the current one. Calling edit
    // directly works although NoEditTriggers keeps clicks and keys from opening the editor.
    view->setCurrentIndex(index);
    view->edit(index);
}

bool CRemoteListCtrl::OnBeginLabelEdit(int row) const
{
    // The ".." row is never renamed. A running walk or a busy queue refuses the edit as well,
    // since the Rename that follows it needs a free engine.
    return row > 0 && RecursiveFlag() == 0 && !IsCommandQueueBusy() && m_pModel->EntryAt(row) != nullptr;
}

void CRemoteListCtrl::OnEndLabelEdit(int row, const QString& edited)
{
    const CDirectoryEntry* entry = m_pModel->EntryAt(row);
    if (entry == nullptr || m_Links.commandQueue == nullptr)
        return;
    // The name is cut to its greatest length before the check, so a forbidden character beyond the
    // limit does no harm.
    const QString text = edited.left(kMaxNameLength);
    // The slashes are in this set, so an edited name cannot carry the file into another folder.
    // With the first hit a warning is shown and the old name stays.
    static const QString kForbidden = QStringLiteral("/\\:*?\"<>|");
    for (const QChar c : text) {
        if (kForbidden.contains(c)) {
            platform::ShowMessageBox(resources::LoadString(resources::text::kRemoteNameCharactersNotAllowed),
                                     platform::MB_ICONWARNING);
            return;
        }
    }
    // The empty last path names no other folder. MoveSelectionTo uses the same command the other
    // way round, with an unchanged name and a target folder.
    m_Links.commandQueue->Rename(entry->m_Name, text.toStdString(), GetCurrentPath(), CRemotePath());
}

namespace {

// Position of each box's letter in a permission text, with its letter and mode bit.
struct PermissionBit {
    int position;
    char letter;
    int value;
};
// Position 0 of the text is the kind of file, so the bits begin at 1. The values are octal digits
// written as decimal numbers: "rwxr-x---" adds up to 400 + 200 + 100 + 40 + 10 = 750, the way a
// mode is usually typed.
constexpr PermissionBit kPermissionBits[9] = {{1, 'r', 400}, {2, 'w', 200}, {3, 'x', 100}, {4, 'r', 40}, {5, 'w', 20},
                                              {6, 'x', 10},  {7, 'r', 4},   {8, 'w', 2},   {9, 'x', 1}};

// True when the permission text grants the bit. An execute place also shows the special
// bits: "s" and "t" mean set with execute, "S" and "T" set without.
bool HasPermission(const std::string& lower, const PermissionBit& bit)
{
    // A text too short to have the place, including an empty one, grants nothing.
    if (static_cast<int>(lower.size()) <= bit.position)
        return false;
    const char c = lower[static_cast<std::size_t>(bit.position)];
    return c == bit.letter || (bit.letter == 'x' && (c == 's' || c == 't'));
}

// The setuid, setgid and sticky bits of a permission text as the thousands digit.
int SpecialDigitOf(const std::string& permissions)
{
    // A shorter text lacks the last place and gives 0. "-rwsr-xr-x" gives 4 and "drwxrwxrwt" gives
    // 1; the digits add up, so all three bits together give 7.
    if (permissions.size() < 10)
        return 0;
    int digit = 0;
    if (permissions[3] == 's' || permissions[3] == 'S')
        digit += 4;
    if (permissions[6] == 's' || permissions[6] == 'S')
        digit += 2;
    if (permissions[9] == 't' || permissions[9] == 'T')
        digit += 1;
    return digit;
}

// Changes plain ASCII letters and leaves other bytes alone, so UTF-8 names stay intact and the
// result does not depend on the locale.
std::string Lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

} // namespace

void CRemoteListCtrl::OnFileAttributes()
{
    if (RecursiveFlag() != 0)
        return;
    if (IsCommandQueueBusy()) {
        WarningBeep();
        return;
    }
    std::vector<int> rows;
    std::array<int, 9> counts{};
    for (const int row : SelectedRows()) {
        const CDirectoryEntry* entry = m_pModel->EntryAt(row);
        if (entry == nullptr)
            continue;
        rows.push_back(row);
        const std::string lower = Lower(entry->m_Permissions);
        // An entry with a shorter permission text still counts as a selected file but adds to none
        // of the bits. A bit that the other files share then shows as mixed.
        if (lower.size() >= 10)
            for (int i = 0; i < 9; ++i)
                counts[static_cast<std::size_t>(i)] += HasPermission(lower, kPermissionBits[i]) ? 1 : 0;
    }
    if (rows.empty())
        return;
    CFileAttributesDlg dialog(this);
    dialog.SetFileCount(static_cast<int>(rows.size()));
    int* const states[9] = {&dialog.m_nOwnerRead,  &dialog.m_nOwnerWrite,  &dialog.m_nOwnerExecute,
                            &dialog.m_nGroupRead,  &dialog.m_nGroupWrite,  &dialog.m_nGroupExecute,
                            &dialog.m_nPublicRead, &dialog.m_nPublicWrite, &dialog.m_nPublicExecute};
    // A box is 0 when no file has the bit, 1 when all have it and 2 when they differ. If two of
    // three files are writable by their owner, that box starts as 2.
    const int n = static_cast<int>(rows.size());
    for (int i = 0; i < 9; ++i)
        *states[i] = counts[static_cast<std::size_t>(i)] == 0 ? 0 : counts[static_cast<std::size_t>(i)] == n ? 1 : 2;
    // For a single entry the text names it, with one wording for a folder and another for a file.
    if (n == 1) {
        const CDirectoryEntry* entry = m_pModel->EntryAt(rows[0]);
        dialog.m_Text =
            resources::Text(entry->m_bDir ? 3024 : 3025).replace(QStringLiteral("%s"), FromServerText(entry->m_Name));
    } else {
        dialog.m_Text = resources::Text(resources::text::kSelectNewAttributes);
    }
    if (dialog.DoModal() != platform::IDOK)
        return;
    std::array<int, 9> boxes{};
    for (int i = 0; i < 9; ++i)
        boxes[static_cast<std::size_t>(i)] = *states[i];
    // A fourth digit typed into the numeric field sets the special bits; without one each
    // file keeps its own, which the dialog does not show.
    Chmod(rows, boxes, dialog.m_Numeric.size() == 4 ? dialog.m_nSpecialDigit : -1);
}

void CRemoteListCtrl::Chmod(const std::vector<int>& rows, const std::array<int, 9>& boxes, int specialDigit)
{
    bool accepted = false;
    for (const int row : rows) {
        const CDirectoryEntry* entry = m_pModel->EntryAt(row);
        if (entry == nullptr)
            continue;
        const std::string lower = Lower(entry->m_Permissions);
        int value = 0;
        for (int i = 0; i < 9; ++i) {
            const int box = boxes[static_cast<std::size_t>(i)];
            // Box 1 sets the bit, box 0 clears it and box 2 leaves it as this file has it. With
            // owner read and write at 1, group read at 2 and the rest at 0, "-rw-r-----" gives 640
            // and "-rw-------" gives 600.
            if (box == 1 || (box == 2 && HasPermission(lower, kPermissionBits[i])))
                value += kPermissionBits[i].value;
        }
        // The special bits are the thousands: a folder "drwxr-s---" with all boxes at 2 and no
        // digit given gets 750 + 2000 = 2750. Leaving them out would clear them on the server.
        value += 1000 * (specialDigit >= 0 ? specialDigit : SpecialDigitOf(entry->m_Permissions));
        if (m_Links.commandQueue->Chmod(value, entry->m_Name, GetCurrentPath(), true))
            accepted = true;
        else
            WarningBeep();
    }
    // One accepted change is enough to make the shown permissions out of date. The new listing is
    // queued behind the changes, so it shows their result.
    if (accepted)
        m_Links.commandQueue->ListPath(GetCurrentPath(), 0, true);
}

// --- The folder walk -------------------------------------------------------------------

void CRemoteListCtrl::StartWalk(int operation, bool startWhenDone)
{
    // State has to be complete before the last call, which returns at once while the operation is
    // RECURSIVE_NONE. The first visited folder is the start of the walk: relative steps are
    // measured from it, and folders outside it are not entered.
    m_bStartWhenDone = startWhenDone;
    m_VisitedDirs = {GetCurrentPath()};
    m_nRecursiveOperation = operation;
    if (m_WalkLocalRoot.empty() && m_Links.localFolder)
        m_WalkLocalRoot = m_Links.localFolder();
    ContinueRecursiveOperation();
}

void CRemoteListCtrl::ContinueRecursiveOperation()
{
    // While a listing is still pending the walk waits. Both SetListing and OnListResult lead here
    // for the same folder, and without this test a second request would go out too early.
    if (m_nRecursiveOperation == RECURSIVE_NONE || m_Links.commandQueue == nullptr ||
        m_Links.commandQueue->IsListPending())
        return;
    while (!m_DirsToVisit.empty()) {
        const CRemoteSubdir next = m_DirsToVisit.front();
        m_DirsToVisit.pop_front();
        const int mode = m_nRecursiveOperation == RECURSIVE_DELETE ? LIST_USE_CACHE : kNavigateMode;
        // An accepted request ends the call, and the answer brings the walk back here. A refused
        // one has already beeped, and the next folder is tried. When none is left, the walk is
        // finished, even if the last request was refused.
        if (ChangeDir(next.m_Path, next.m_Subdir, true, mode))
            return;
    }
    FinishRecursiveOperation();
}

std::vector<std::string> CRemoteListCtrl::RelativeSteps(const CRemotePath& path) const
{
    // Climbs from the folder to the walk's start and puts each name in front: start /pub and path
    // /pub/a/b give a, b, and the start itself gives no steps. The walk's start must be in
    // m_VisitedDirs. HasParent ends the loop at a root.
    std::vector<std::string> steps;
    const CRemotePath& start = m_VisitedDirs.front();
    for (CRemotePath walk = path; walk.HasParent() && walk != start; walk = walk.GetParent())
        steps.insert(steps.begin(), walk.GetLastSegment());
    return steps;
}

bool CRemoteListCtrl::IsLinkIntoOwnPath(const CDirectoryEntry& entry, const CRemotePath& folder) const
{
    // A link whose target the server did not list cannot be judged here. The walk may enter it,
    // and ProcessWalkListing then decides by the real path.
    if (!entry.m_bLink || entry.m_LinkTarget.empty())
        return false;
    std::string text = entry.m_LinkTarget;
    // An ending "/." adds nothing to a path, so "../." is read as "..". The size test leaves the
    // text "/." itself as it is.
    while (text.size() > 2 && text.compare(text.size() - 2, 2, "/.") == 0)
        text.resize(text.size() - 2);
    if (text == "." || text == "./")
        return true;
    CRemotePath target = folder;
    // Relative targets are resolved from the folder that holds the link: ".." in /pub/a becomes
    // /pub, which lies above the folder, so the link is skipped. A target that cannot be resolved
    // does not count as a circle.
    if (!target.ChangePath(text))
        return false;
    // A link to the folder itself or to a folder above it would lead the walk round in a
    // circle, each turn one level deeper.
    return target == folder || folder.IsSubdirOf(target, false);
}

void CRemoteListCtrl::ProcessWalkListing(const CRemotePath& /*previousPath*/)
{
    const CDirectoryListing* listing = m_pModel->Listing();
    const CRemotePath& path = listing->m_Path;
    // The path the server reports decides, not the name asked for, because a link can lead
    // anywhere. A folder outside the start or seen before is passed over, which also ends walks
    // through links that lead back.
    const bool visited = std::find(m_VisitedDirs.begin(), m_VisitedDirs.end(), path) != m_VisitedDirs.end();
    if (!path.IsSubdirOf(m_VisitedDirs.front(), false) || visited) {
        ContinueRecursiveOperation();
        return;
    }
    // A folder is entered after the one that names it, so parents stand before their children.
    // FinishRecursiveOperation relies on that order when it removes folders.
    m_VisitedDirs.push_back(path);
    const std::vector<std::string> steps = RelativeSteps(path);
    const bool download = m_nRecursiveOperation == RECURSIVE_DOWNLOAD;
    // Local folders otherwise come into being with the files put into them. An empty one has none
    // and is created here, unless its name cannot become a local folder.
    if (download && listing->m_nCount == 0) {
        const std::string folder = localdownload::FolderPath(m_WalkLocalRoot, steps);
        if (!folder.empty())
            localdownload::CreateFolders(m_WalkLocalRoot, folder);
    }
    for (int i = 0; i < listing->m_nCount; ++i) {
        const CDirectoryEntry& entry = listing->m_pEntries[i];
        if (entry.m_bDir) {
            if (entry.m_Name == "." || entry.m_Name == "..")
                continue;
            // In a delete walk the link itself is deleted, and what it points to is left alone.
            if (!download && entry.m_bLink) {
                m_DeleteNames.push_back(entry.m_Name);
                m_DeletePaths.push_back(path);
                continue;
            }
            if (download && IsLinkIntoOwnPath(entry, path))
                continue;
            // Put in front, so a folder's subfolders are read before its neighbours. With a and b
            // in a listing, b is visited first, then a, then whatever waited before.
            m_DirsToVisit.push_front({path, entry.m_Name});
        } else if (download) {
            QueueFile(path, entry.m_Name, steps, m_WalkLocalRoot, m_bStartWhenDone, OPENMODE_NONE, m_TransferUser,
                      m_TransferPass);
        } else {
            // Name and folder go into two lists at the same place and must be added together.
            // Nothing is deleted while the walk is still reading.
            m_DeleteNames.push_back(entry.m_Name);
            m_DeletePaths.push_back(path);
        }
    }
    ContinueRecursiveOperation();
}

void CRemoteListCtrl::OnListResult(bool success, const CRemotePath& parent, const std::string& name)
{
    // Answers are matched by folder and name, the name without regard to ASCII case. One that this
    // list did not ask for through ChangeDir, or that was dropped meanwhile, has no match and
    // changes nothing.
    const auto pending =
        std::find_if(m_PendingChangeDirs.begin(), m_PendingChangeDirs.end(), [&](const CRemoteSubdir& dir) {
            return dir.m_Path == parent && Lower(dir.m_Subdir) == Lower(name);
        });
    if (pending == m_PendingChangeDirs.end())
        return;
    m_PendingChangeDirs.erase(pending);
    // The list was cleared in the meantime, so the remaining requests are void as well.
    if (m_pModel->Listing() == nullptr) {
        m_PendingChangeDirs.clear();
        return;
    }
    // Entries can be corrected only while their folder is still on show. A failure elsewhere just
    // lets the walk go on without that folder.
    if (!success && GetCurrentPath() == parent) {
        for (int row = 1; row < m_pModel->RowCount(); ++row) {
            const CDirectoryEntry* entry = m_pModel->EntryAt(row);
            if (entry->m_Name != name)
                continue;
            if (entry->m_bDir && entry->m_bLink) {
                // The link points to a file: it is one from now on.
                const int entryIndex = m_pModel->EntryIndexAt(row);
                m_pModel->TurnIntoFile(entryIndex);
                // The walk had taken the link for a folder, so it is now added as the file it is:
                // queued for download with its steps, or noted for deletion. Outside a walk it
                // merely changes in the list.
                if (m_nRecursiveOperation == RECURSIVE_DOWNLOAD)
                    QueueFile(parent, name, RelativeSteps(parent), m_WalkLocalRoot, m_bStartWhenDone, OPENMODE_NONE,
                              m_TransferUser, m_TransferPass);
                else if (m_nRecursiveOperation == RECURSIVE_DELETE) {
                    m_DeleteNames.push_back(name);
                    m_DeletePaths.push_back(parent);
                }
            }
            break;
        }
    }
    ContinueRecursiveOperation();
}

void CRemoteListCtrl::FinishRecursiveOperation()
{
    // Copied, because the start folder is taken off m_VisitedDirs below while its path is still
    // needed.
    const CRemotePath start = m_VisitedDirs.empty() ? CRemotePath() : m_VisitedDirs.front();
    if (m_nRecursiveOperation == RECURSIVE_DELETE) {
        ChangeDir(start, "", true, LIST_USE_CACHE | LIST_REFRESH);
        // Files and links go first, as a server does not remove a folder that still holds
        // something.
        for (std::size_t i = 0; i < m_DeleteNames.size(); ++i)
            m_Links.commandQueue->Delete(m_DeleteNames[i], m_DeletePaths[i]);
        m_DeleteNames.clear();
        m_DeletePaths.clear();
        // The start folder stays, as it was only the place the selection was made in. The others
        // go from last to first, so for /pub, /pub/a and /pub/a/b the folder b is removed from
        // /pub/a and then a from /pub.
        m_VisitedDirs.pop_front();
        for (auto folder = m_VisitedDirs.rbegin(); folder != m_VisitedDirs.rend(); ++folder)
            m_Links.commandQueue->RemoveDir(folder->GetLastSegment(), folder->GetParent());
    } else if (m_nRecursiveOperation == RECURSIVE_DOWNLOAD) {
        ChangeDir(start, "", true, LIST_USE_CACHE);
        if (m_bStartWhenDone && m_Links.transfers)
            m_Links.transfers->ProcessQueue(QUEUEPROCESS_NOW);
    }
    // The flag is lowered after the last commands have been handed over, so the queue still counts
    // them as part of the walk.
    m_Links.commandQueue->SetRecursiveOperation(0);
    m_nRecursiveOperation = RECURSIVE_NONE;
    m_VisitedDirs.clear();
    // This also drops the request for the start folder made above. Its answer then finds no match
    // in OnListResult, and its listing is shown as an ordinary one.
    m_PendingChangeDirs.clear();
    m_DeleteNames.clear();
    m_DeletePaths.clear();
    m_WalkLocalRoot.clear();
}

// Drops a walk without sending what it has collected. The queue's flag and the awaited answers are
// not touched here; SetListing resets them beside this call.
void CRemoteListCtrl::ClearWalk()
{
    m_nRecursiveOperation = RECURSIVE_NONE;
    m_DirsToVisit.clear();
    m_VisitedDirs.clear();
    m_DeleteNames.clear();
    m_DeletePaths.clear();
    m_WalkLocalRoot.clear();
}

// --- Menu and keys ---------------------------------------------------------------------

std::unique_ptr<QMenu> CRemoteListCtrl::BuildContextMenu()
{
    auto menu = std::make_unique<QMenu>(this);
    menu->setObjectName(QStringLiteral("RemoteListMenu"));
    struct Item {
        int id;
        const char* text;
        void (CRemoteListCtrl::*handler)();
    };
    const Item items[] = {{ID_DOWNLOAD, "&Download", &CRemoteListCtrl::OnDownload},
                          {ID_ADDTOQUEUE, "&Add to Queue", &CRemoteListCtrl::OnAddToQueue},
                          {ID_DOWNLOADAS, "Do&wnload as...", &CRemoteListCtrl::OnDownloadAs},
                          {ID_OPEN, "&Open", &CRemoteListCtrl::OnOpen},
                          {ID_VIEWEDIT, "&View / Edit", &CRemoteListCtrl::OnViewEdit},
                          {ID_CREATEDIR, "&Create Directory", &CRemoteListCtrl::OnCreateDirectory},
                          {ID_DELETE, "D&elete", &CRemoteListCtrl::OnDelete},
                          {ID_RENAME, "&Rename", &CRemoteListCtrl::OnRename},
                          {ID_ATTRIBUTES, "&File attributes...", &CRemoteListCtrl::OnFileAttributes}};
    // Keyed by command id, so the rules below can name an entry whatever its place in the menu.
    std::map<int, QAction*> actions;
    for (const Item& item : items) {
        QAction* action = menu->addAction(resources::MenuText(static_cast<unsigned int>(item.id), item.text));
        action->setProperty("commandId", item.id);
        // The handler is copied into the connection, because the table of items is gone when the
        // menu is used.
        const auto handler = item.handler;
        connect(action, &QAction::triggered, this, [this, handler] { (this->*handler)(); });
        actions[item.id] = action;
        if (item.id == ID_DOWNLOADAS)
            menu->addSeparator();
    }
    const std::vector<int> rows = SelectedRows();
    // With nothing selected or a walk running, creating a folder is the one entry left enabled.
    // The handler tests again, so it refuses during a walk all the same.
    if (rows.empty() || RecursiveFlag() != 0) {
        for (auto& [id, action] : actions)
            action->setEnabled(id == ID_CREATEDIR);
        return menu;
    }
    const int doubleClick = CSettingsStore::GetNumber(OPTION_REMOTEDOUBLECLICKACTION);
    const CDirectoryEntry* first = m_pModel->EntryAt(rows.front());
    if (rows.front() == 0) {
        for (auto& [id, action] : actions)
            action->setEnabled(id == ID_OPEN || id == ID_CREATEDIR);
    } else if (first->m_bDir) {
        menu->setDefaultAction(actions[ID_OPEN]);
        actions[ID_VIEWEDIT]->setEnabled(false);
    } else {
        // The default entry, shown in bold, does what a double click would do under the same
        // setting: 1 views or edits, 2 queues, anything else downloads.
        menu->setDefaultAction(actions[doubleClick == 1   ? ID_VIEWEDIT
                                       : doubleClick == 2 ? ID_ADDTOQUEUE
                                                          : ID_DOWNLOAD]);
        actions[ID_OPEN]->setEnabled(false);
    }
    // Runs from the second row on and narrows what the first allowed. Open and Rename work on one
    // row, so they go off; View / Edit stays on only while no folder is among the rows. For a.txt
    // with b.txt the default is Download, even under setting 1.
    for (std::size_t i = 1; i < rows.size(); ++i) {
        menu->setDefaultAction(actions[doubleClick == 2 ? ID_ADDTOQUEUE : ID_DOWNLOAD]);
        const CDirectoryEntry* entry = m_pModel->EntryAt(rows[i]);
        if (entry == nullptr || entry->m_bDir)
            actions[ID_VIEWEDIT]->setEnabled(false);
        actions[ID_OPEN]->setEnabled(false);
        actions[ID_RENAME]->setEnabled(false);
    }
    return menu;
}

void CRemoteListCtrl::contextMenuEvent(QContextMenuEvent* event)
{
    // Cleared before the menu opens, so that a plain Download does not use the login of an earlier
    // Download as. OnDownloadAs stores the new one while the menu runs.
    m_TransferUser.clear();
    m_TransferPass.clear();
    if (!HasRowsAndListing())
        return;
    std::unique_ptr<QMenu> menu = BuildContextMenu();
    QPoint at = event->globalPos();
    // The menu key has no mouse position, so the menu opens 5 pixels inside the first selected
    // row, or inside the view's corner when nothing is selected.
    if (event->reason() == QContextMenuEvent::Keyboard) {
        const std::vector<int> rows = SelectedRows();
        auto* view = static_cast<QAbstractItemView*>(ActiveView());
        const QRect rect = rows.empty() ? QRect() : view->visualRect(m_pModel->index(rows.front(), 0));
        at = view->viewport()->mapToGlobal(rows.empty() ? QPoint(5, 5) : rect.topLeft() + QPoint(5, 5));
    }
    menu->exec(at);
}

bool CRemoteListCtrl::eventFilter(QObject* watched, QEvent* event)
{
    // Both views are watched, but only the one on show is answered; its hidden twin falls through
    // to the base class.
    auto* view = static_cast<QAbstractItemView*>(ActiveView());
    if (event->type() == QEvent::ContextMenu && (watched == view || watched == view->viewport())) {
        contextMenuEvent(static_cast<QContextMenuEvent*>(event));
        return true;
    }
    const QEvent::Type type = event->type();
    // The press is not consumed. The view still gets it and selects the row under the mouse as
    // usual.
    if (type == QEvent::MouseButtonPress && watched == view->viewport())
        ClearSelectionOnRightPressOutsideRows(*view, *static_cast<QMouseEvent*>(event));
    if ((type == QEvent::DragEnter || type == QEvent::DragMove || type == QEvent::Drop) && watched == view->viewport())
        return OnDesktopDrag(event);
    if (event->type() != QEvent::KeyPress || watched != view)
        return QWidget::eventFilter(watched, event);
    // Otherwise Delete or Backspace typed into a name would delete files or leave the folder.
    if (m_pDelegate->IsEditing())
        return false; // an open label edit takes its own keys
    auto* key = static_cast<QKeyEvent*>(event);
    switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        OnEnter();
        return true;
    case Qt::Key_Backspace:
        // Backspace and Delete act and then still reach the view, unlike Enter, F2 and Ctrl+A,
        // which end here.
        OnBackspace();
        return false;
    case Qt::Key_Delete:
        OnDelete();
        return false;
    case Qt::Key_F2:
        // Needs exactly one selected row, whereas the menu command takes the topmost of several.
        if (RecursiveFlag() == 0 && SelectedRows().size() == 1) {
            const QModelIndex index = m_pModel->index(SelectedRows().front(), 0);
            view->setCurrentIndex(index);
            view->edit(index);
        }
        return true;
    case Qt::Key_A:
        if (key->modifiers() & Qt::ControlModifier) {
            SelectAll();
            return true;
        }
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

// --- Drag and drop between the panes ----------------------------------------------------

bool CRemoteListCtrl::OnBeginDrag(const QPoint& start)
{
    if (RecursiveFlag() != 0 || !HasRowsAndListing())
        return false;
    const std::vector<int> rows = SelectedRows();
    bool folderSelected = false;
    for (const int row : rows) {
        if (row == 0)
            return false; // the ".." row is never dragged
        const CDirectoryEntry* entry = m_pModel->EntryAt(row);
        folderSelected = folderSelected || (entry != nullptr && entry->m_bDir);
    }
    // Dragged files can be queued while the engine is busy, but a folder needs a walk or a move,
    // so the drag does not even begin.
    if (rows.empty() || (folderSelected && IsCommandQueueBusy()))
        return false;
    auto* view = static_cast<QAbstractItemView*>(ActiveView());
    if (const QModelIndex index = view->indexAt(start); index.isValid())
        view->scrollTo(index);
    return true;
}

int CRemoteListCtrl::FolderRowAt(const QPoint& globalPos, bool& onRow) const
{
    // Gives 0 for "..", the row number for a folder, and -1 for a file row and for empty space
    // alike; onRow tells those two apart. The position is in screen coordinates.
    auto* view = static_cast<QAbstractItemView*>(ActiveView());
    const QModelIndex index = view->indexAt(view->viewport()->mapFromGlobal(globalPos));
    onRow = index.isValid();
    if (!index.isValid())
        return -1;
    if (index.row() == 0)
        return 0;
    const CDirectoryEntry* entry = m_pModel->EntryAt(index.row());
    return entry != nullptr && entry->m_bDir ? index.row() : -1;
}

bool CRemoteListCtrl::DragOver(const QWidget* source, const QPoint& globalPos)
{
    if (m_pModel->Listing() == nullptr) {
        ClearDropHighlight();
        return false;
    }
    bool onRow = false;
    const int row = FolderRowAt(globalPos, onRow);
    const CDirectoryEntry* entry = row > 0 ? m_pModel->EntryAt(row) : nullptr;
    // A selected folder cannot take itself or the others dragged with it. The source has to be
    // this list for that test, as the selection says nothing about a drag from elsewhere. Names
    // that are no plain path step are refused from any source.
    if ((source == this && row >= 0 && m_pSelection->isRowSelected(row, {})) ||
        (entry != nullptr && !IsPlainRemoteName(entry->m_Name))) {
        ClearDropHighlight();
        return false;
    }
    if (row < 0) {
        ClearDropHighlight(); // the drop goes into the shown folder
        return true;
    }
    // The mark is laid again only when the row changes or the mark is gone, since this runs for
    // every mouse move.
    if (row != m_nDropRow || !m_DropMark.IsShown()) {
        m_nDropRow = row;
        m_DropMark.ShowRow(static_cast<QAbstractItemView*>(ActiveView()), m_pModel->index(row, 0));
    }
    return true;
}

void CRemoteListCtrl::ClearDropHighlight()
{
    m_DropMark.Hide();
    // The row goes with the mark, because GetDropTargetPath reads it: a stale one would send a
    // drop into a folder no longer highlighted.
    m_nDropRow = -1;
}

std::string CRemoteListCtrl::GetDropTargetPath() const
{
    if (m_pModel->Listing() == nullptr)
        return {};
    CRemotePath path = GetCurrentPath();
    // Follows the highlight: row 0 gives the parent folder, a folder row that folder, and no
    // highlight the folder on show. In /pub with the row of a highlighted, the result stands for
    // /pub/a. An empty text means that there is nowhere to drop.
    if (m_nDropRow == 0) {
        if (!path.HasParent())
            return {};
        path = path.GetParent();
    } else if (const CDirectoryEntry* entry = m_nDropRow > 0 ? m_pModel->EntryAt(m_nDropRow) : nullptr) {
        path.AddSubdir(entry->m_Name);
    }
    return path.Serialize();
}

void CRemoteListCtrl::OnDragEnd(const CPaneDrop& drop)
{
    // This also resets m_nDropRow, so the branch for a drop on this same list works out its row
    // again from the drop position.
    ClearDropHighlight();
    m_TransferUser.clear();
    m_TransferPass.clear();
    // A transfer from the remote side is a download. Without a drop folder the current local
    // folder is used, and the transfers start at once.
    if (drop.kind == DROPKIND_TRANSFER) {
        // The walk of dragged folders keeps writing below the drop folder.
        DownloadInto(drop.dropTarget.empty() && m_Links.localFolder ? m_Links.localFolder() : drop.dropTarget, true);
        return;
    }
    if (drop.kind == DROPKIND_ADDTOQUEUE) {
        OnAddToQueue();
        return;
    }
    // What is left moves files on the server by renaming them, which needs a free engine and no
    // walk.
    if (!HasRowsAndListing() || !IsFree())
        return;
    if (IsCommandQueueBusy()) {
        WarningBeep();
        return;
    }
    CRemotePath target;
    if (drop.kind == DROPKIND_OWNCTRL) {
        bool onRow = false;
        const int row = FolderRowAt(drop.globalPos, onRow);
        // Unlike DragOver, which takes empty space and file rows, a move here needs a folder row:
        // files dropped back into their own folder stay as they are.
        if (row < 0 || m_pSelection->isRowSelected(row, {}))
            return;
        target = GetCurrentPath();
        if (row == 0) {
            if (!target.HasParent())
                return;
            target = target.GetParent();
        } else {
            const CDirectoryEntry* entry = m_pModel->EntryAt(row);
            if (entry == nullptr || !IsPlainRemoteName(entry->m_Name))
                return;
            target.AddSubdir(entry->m_Name);
        }
    } else if (drop.kind == DROPKIND_SIBLINGCTRL && drop.remoteTree != nullptr) {
        target = drop.remoteTree->GetDropTargetPath();
    }
    // Stays empty for an unknown kind of drop or when the tree has no target, and nothing is moved
    // then.
    if (!target.IsEmpty())
        MoveSelectionTo(target);
}

void CRemoteListCtrl::MoveSelectionTo(const CRemotePath& target)
{
    // Moving files into the folder they are in would rename them to themselves.
    if (target == GetCurrentPath())
        return;
    for (const int row : SelectedRows()) {
        const CDirectoryEntry* entry = m_pModel->EntryAt(row);
        if (entry == nullptr || !IsPlainRemoteName(entry->m_Name))
            continue;
        // The name stays and only the folder changes. A refused rename beeps, and the remaining
        // rows are still tried. The queue exists here, because OnDragEnd has found it not busy.
        if (!m_Links.commandQueue->Rename(entry->m_Name, entry->m_Name, GetCurrentPath(), target))
            WarningBeep();
    }
}

void CRemoteListCtrl::OnDropFiles(const QStringList& paths)
{
    if (!HasRowsAndListing())
        return;
    for (const QString& dropped : paths) {
        // cleanPath takes off an ending slash, without which "/tmp/docs/" would have an empty file
        // name. A root still has none and is skipped.
        const QFileInfo info(QDir::cleanPath(dropped));
        const std::string name = info.fileName().toStdString();
        if (name.empty())
            continue;
        // A folder is passed with its own path and its name with a slash behind it, as "docs/". A
        // file is passed as its folder, its name and the remote folder on show. Anything else,
        // such as a path that no longer exists, is skipped.
        if (info.isDir()) {
            if (m_Links.uploadDirectory)
                m_Links.uploadDirectory(info.filePath().toStdString(), name + '/');
        } else if (info.isFile() && m_Links.uploadFile) {
            m_Links.uploadFile(info.absolutePath().toStdString(), name, GetCurrentPath());
        }
    }
    if (m_Links.transfers)
        m_Links.transfers->ProcessQueue(QUEUEPROCESS_NOW);
}

bool CRemoteListCtrl::OnDesktopDrag(QEvent* event)
{
    // The enter and move events derive from the drop event in Qt, so one cast serves all three.
    // The method returns true even for a refused drag, which keeps the view's own drop handling
    // out.
    auto* drag = static_cast<QDropEvent*>(event);
    if (drag->mimeData()->hasFormat(QString::fromLatin1(CPaneDragDrop::kMimeType)) || !drag->mimeData()->hasUrls()) {
        drag->ignore();
        return true;
    }
    QStringList paths;
    for (const QUrl& url : drag->mimeData()->urls())
        if (url.isLocalFile())
            paths << url.toLocalFile();
    // Links to web pages are URLs too but give no local path. A drag with nothing else in it is
    // refused, as is one onto a list without a listing.
    if (paths.isEmpty() || !HasRowsAndListing()) {
        drag->ignore();
        return true;
    }
    // Set before accepting, so the desktop is told of a copy. With a move it might delete the
    // files it gave, while the upload has still to read them.
    drag->setDropAction(Qt::CopyAction);
    drag->accept();
    if (event->type() == QEvent::Drop)
        OnDropFiles(paths);
    return true;
}
