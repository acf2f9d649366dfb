/*
 * Runs the local file list: it reads a folder in slices into one model shown by two views, and
 * carries out the commands, keys, drags and drops made on it. A read starts in ReadFolder, passes
 * through ReadSteps and ends in FinishRead, which fills the model, sorts it and restores the
 * selection. Requests that arrive during a read are parked and picked up at its end. Row 0 is the
 * ".." row in a folder but an ordinary mount in the list of mounts, so commands look at m_bDrives
 * together with the row. Changing folders is left to the callback in m_Links.
 */
#include "panes/LocalListCtrl.h"

#include "panes/ListViewPress.h"
#include "core/OptionTable.h"
#include "core/SettingsStore.h"
#include "core/ViewEditPrograms.h"
#include "dialogs/InputDlg.h"
#include "dialogs/TransferAsUserDlg.h"
#include "panes/FileTypeProvider.h"
#include "panes/LocalDelete.h"
#include "panes/LocalFolderSearch.h"
#include "panes/LocalListModel.h"
#include "panes/LocalPropertiesDlg.h"
#include "panes/LocalListTypes.h"
#include "panes/LocalTreeCtrl.h"
#include "platform/DesktopLaunch.h"
#include "platform/gui/ColumnFit.h"
#include "platform/Trash.h"
#include "platform/UserInterfaceHooks.h"
#include "ResourceText.h"

#include <QAbstractItemDelegate>
#include <QApplication>
#include <QDropEvent>
#include <QFile>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QTreeView>
#include <QUrl>

#include <algorithm>
#include <utility>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Records between two turns of the event loop. The ".." row counts as well, so the first slice
// takes 99 entries from disk.
constexpr int kReadStep = 100;
constexpr int kDefaultWidths[kLocalColumnCount] = {150, 66, 100, 99};
// Written to the settings for hidden columns, which have no header section to measure.
constexpr int kHiddenWidths[kLocalColumnCount] = {150, 60, 100, 99};
// Stricter than Linux, which forbids just "/" and the zero byte in a name.
const char* const kForbiddenNameCharacters = "/\\:*?\"<>|";

// Made by hand because CLocalFolderSearch leaves ".." out. Its size stays -1 and it has no time.
CLocalFileEntry ParentRow()
{
    CLocalFileEntry entry;
    entry.m_Name = "..";
    entry.m_bDir = true;
    entry.MakeSortKey();
    return entry;
}

std::string Utf8(const QString& text) { return text.toStdString(); }

void ShowWarning(unsigned id)
{
    platform::ShowMessageBox(resources::LoadString(id), platform::MB_OK | platform::MB_ICONWARNING);
}

// Renames without ever replacing an entry of the new name.
bool RenameNoReplace(const std::string& from, const std::string& to)
{
    // The kernel tests for the new name and renames in one step, so no entry can appear in
    // between. On failure errno is left for the caller, which tells EXDEV from other errors.
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

// Removes a file, a link (never what it points to) or a folder with its contents. Paths
// are bytes, so names that are not valid UTF-8 go too.
bool RemoveForGood(const std::string& path)
{
    std::error_code error;
    // The count is 0 when nothing was there, which is a failure here. On an error remove_all
    // returns the largest number, so the error has to be tested too.
    return std::filesystem::remove_all(std::filesystem::path(path), error) > 0 && !error;
}

// Copies `source` into `targetFolder` (ending with "/"), folders with everything in them.
// An existing entry is never replaced and links are left out. Paths are bytes.
bool CopyInto(const std::filesystem::path& source, const std::string& targetFolder)
{
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path target = fs::path(targetFolder) / source.filename();
    const fs::file_status status = fs::symlink_status(source, error);
    // The source's error is tested first, because the look at the target writes to the same
    // variable. symlink_status also sees a dangling link at the target, which exists would miss.
    if (error || fs::is_symlink(status) || fs::exists(fs::symlink_status(target, error)))
        return false;
    if (!fs::is_directory(status))
        return fs::copy_file(source, target, fs::copy_options::none, error);
    if (!fs::create_directory(target, error))
        return false;
    bool ok = true;
    // CopyInto stands left of the &&, so the remaining children are still copied after one has
    // failed. The result is true when all of them went.
    for (const fs::directory_entry& child : fs::directory_iterator(source, error))
        ok = CopyInto(child.path(), target.native() + '/') && ok;
    return ok && !error;
}

} // namespace

// A null provider is replaced by a plain CFileTypeProvider, so the model is given a valid pointer
// in either case.
CLocalListCtrl::CLocalListCtrl(std::unique_ptr<CFileTypeProvider> types, QWidget* parent)
    : QStackedWidget(parent),
      m_pTypes(types ? std::move(types) : std::make_unique<CFileTypeProvider>()),
      m_pModel(new CLocalListModel(m_pTypes.get(), this)),
      m_pDetails(new QTreeView(this)),
      m_pIcons(new QListView(this))
{
    setObjectName(QStringLiteral("LocalListCtrl"));
    m_pDetails->setObjectName(QStringLiteral("LocalListDetails"));
    m_pIcons->setObjectName(QStringLiteral("LocalListIcons"));
    m_pDetails->setModel(m_pModel);
    m_pIcons->setModel(m_pModel);
    // One selection serves both views, so SelectedRows can ask the details view whichever is on
    // show. This has to follow setModel, which gives a view a new selection model.
    m_pIcons->setSelectionModel(m_pDetails->selectionModel());
    m_pDetails->setRootIsDecorated(false);
    m_pDetails->setUniformRowHeights(true);
    m_pDetails->setItemsExpandable(false);
    m_pDetails->setAllColumnsShowFocus(true);
    m_pDetails->header()->setSectionsClickable(true);
    m_pDetails->header()->setSortIndicatorShown(true);
    m_pDetails->header()->setStretchLastSection(false);
    for (QAbstractItemView* view :
         {static_cast<QAbstractItemView*>(m_pDetails), static_cast<QAbstractItemView*>(m_pIcons)}) {
        view->setSelectionMode(QAbstractItemView::ExtendedSelection);
        view->setSelectionBehavior(QAbstractItemView::SelectRows);
        // Editing starts through StartRename alone, which sets the state that OnRenameRequested
        // asks for.
        view->setEditTriggers(QAbstractItemView::NoEditTriggers);
        view->setContextMenuPolicy(Qt::CustomContextMenu);
        view->setDragEnabled(true);
        view->setAcceptDrops(true);
        view->setDropIndicatorShown(false);
        view->setDragDropMode(QAbstractItemView::DragDrop);
        // Keys arrive at the view, mouse and drag events at its viewport, so the filter sits on
        // both.
        view->installEventFilter(this);
        view->viewport()->installEventFilter(this);
        addWidget(view);
        connect(view, &QAbstractItemView::doubleClicked, this,
                [this](const QModelIndex& index) { OnDoubleClick(index.row()); });
        connect(view, &QWidget::customContextMenuRequested, this, [this, view](const QPoint& at) {
            if (m_pModel->rowCount() == 0)
                return;
            std::unique_ptr<QMenu> menu = MakeContextMenu();
            // The result is null when the menu is closed without a choice. The command number
            // travels in the action's data.
            if (QAction* chosen = menu->exec(view->viewport()->mapToGlobal(at)))
                RunCommand(chosen->data().toInt());
        });
        // Comes after a finished edit as well as a cancelled one. The delegate commits the text
        // before it closes the editor, so OnRenameRequested still finds m_bLabelEdit set.
        connect(view->itemDelegate(), &QAbstractItemDelegate::closeEditor, this, [this] { OnEditorClosed(); });
    }
    connect(m_pDetails->header(), &QHeaderView::sectionClicked, this,
            [this](int section) { SortBy(section, SORTDIR_TOGGLE); });
    // The focus given to the list (by Tab, by its pane) goes to the view on show, which
    // takes the keys and marks its current row.
    setFocusProxy(currentWidget());
    connect(this, &QStackedWidget::currentChanged, this, [this] {
        // Asked before the proxy changes, while it still names the view that was shown until now.
        const bool had = focusProxy() && focusProxy()->hasFocus();
        setFocusProxy(currentWidget());
        if (had)
            currentWidget()->setFocus();
    });
    connect(m_pDetails->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { UpdateStatusText(); });
    connect(m_pModel, &CLocalListModel::renameRequested, this, &CLocalListCtrl::OnRenameRequested);

    // Column widths, then the remembered sort order.
    int widths[kLocalColumnCount] = {kDefaultWidths[0], kDefaultWidths[1], kDefaultWidths[2], kDefaultWidths[3]};
    const std::string storedWidths = CSettingsStore::GetText(OPTION_LOCALCOLUMNWIDTHS);
    // Without remembered widths the columns are fitted once to the first folder that has entries;
    // see FinishRead.
    m_bFitColumns = !CSettingsStore::GetNumber(OPTION_REMEMBERLOCALCOLUMNWIDTHS) || storedWidths.empty();
    if (CSettingsStore::GetNumber(OPTION_REMEMBERLOCALCOLUMNWIDTHS)) {
        const QStringList stored = QString::fromStdString(storedWidths).split(' ');
        // Missing, unreadable or non-positive numbers keep the default: "200 0 x" gives 200, 66,
        // 100 and 99.
        for (int i = 0; i < kLocalColumnCount && i < stored.size(); ++i)
            if (const int width = stored[i].toInt(); width > 0)
                widths[i] = width;
    }
    for (int i = 0; i < kLocalColumnCount; ++i)
        m_pDetails->header()->resizeSection(i, widths[i]);
    SetListStyle(LISTSTYLE_DETAILS);
    const int stored = CSettingsStore::GetNumber(OPTION_LOCALCOLUMNSORTDIRECTION);
    // Undoes the packing in the destructor: bit 0 is a marker, bits 1 to 3 hold the column and the
    // bits above them the direction. 35 gives direction 35 >> 4 = 2 and column 17 & 7 = 1.
    int dir = (stored >> 4) % 3;
    int column = (stored >> 1) & 7;
    // The column field can hold up to 7 but the list has four columns, so larger numbers fall back
    // to the name.
    m_pModel->Sort(column > 3 ? kLocalColumnName : column, dir == 0 ? SORTDIR_ASCENDING : dir);
    ApplySortIndicator();
}

CLocalListCtrl::~CLocalListCtrl()
{
    if (CSettingsStore::GetNumber(OPTION_REMEMBERLOCALCOLUMNWIDTHS))
        SaveColumnWidths();
    // A stored 0 keeps the order from being saved. What is written here has its lowest bit set and
    // so is never 0: direction 2 on column 1 gives ((2 << 3) | 1) * 2 + 1 = 35.
    if (CSettingsStore::GetNumber(OPTION_LOCALCOLUMNSORTDIRECTION))
        CSettingsStore::SetValue(OPTION_LOCALCOLUMNSORTDIRECTION,
                                 ((m_pModel->SortDir() << 3) | m_pModel->SortColumn()) * 2 + 1);
    // A shown list lays its rows out once more while it goes; that asks the type provider,
    // a member that is gone by the time the base class removes the views.
    hide();
}

void CLocalListCtrl::SetLinks(CLocalListLinks links) { m_Links = std::move(links); }

std::string CLocalListCtrl::GetCurrentFolder() const { return m_Dir; }

QAbstractItemView* CLocalListCtrl::CurrentView() const
{
    return m_nListType == LISTSTYLE_DETAILS ? static_cast<QAbstractItemView*>(m_pDetails) : m_pIcons;
}

// --- Reading ----------------------------------------------------------------------------

void CLocalListCtrl::ReadFolder(const std::string& folder)
{
    // Brings the path to one trailing "/": "/home" and "/home//" both become "/home/", while "/"
    // stays. An empty path stands for the list of mounts.
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    if (!path.empty() && path.back() != '/')
        path += '/';
    // Reading now would disturb the read in progress, or take the row away from under an open
    // rename editor. The path is parked instead, and a later request replaces an earlier one.
    // ReadSteps, FinishRead or OnEditorClosed picks it up.
    if (m_bReading || (m_bLabelEdit && path == m_Dir)) {
        m_PendingFolder = path;
        m_bPendingFolder = true;
        return;
    }
    m_bPendingFolder = false;
    m_PendingFolder.clear();
    // Noted before the widget is disabled, since a disabled widget loses the focus. FinishRead
    // gives it back.
    m_bHadFocus = CurrentView()->hasFocus();
    // Rereading the same folder keeps the selection by name, as row numbers may change. An empty
    // path counts as the same place just when the mounts are already shown, because m_Dir is empty
    // in both cases.
    if (path == m_Dir && (!path.empty() || m_bDrives)) {
        for (int row : SelectedRows())
            if (const CLocalFileEntry* entry = m_pModel->EntryAt(row); entry && (m_bDrives || row != 0))
                m_SelectedNames.insert(entry->m_Name);
    } else {
        m_SelectedNames.clear();
    }
    m_pDetails->selectionModel()->clearSelection();
    // Until FinishRead, m_Dir names the new folder while the model still holds the old rows.
    // RefreshFile and UpdateStatusText therefore hold back while m_bReading is set.
    m_Dir = path;
    if (path.empty()) {
        DisplayDrives();
        return;
    }
    m_bDrives = false;
    m_bReading = true;
    setUpdatesEnabled(false);
    setEnabled(false);
    m_pSearch = std::make_unique<CLocalFolderSearch>(path);
    m_Reading.clear();
    m_Reading.push_back(ParentRow());
    ReadSteps();
}

void CLocalListCtrl::ReadSteps()
{
    // Reads up to one step of entries, then lets the event loop run before the next step.
    CLocalFileEntry entry;
    while (m_pSearch->Next(entry)) {
        m_Reading.push_back(std::move(entry));
        // A moved-from record has unspecified strings, and ReadLocalEntry does not touch
        // m_TypeKey, so the record is started afresh.
        entry = {};
        if (m_Reading.size() % kReadStep == 0) {
            // Numbers the queued call. If another slice has been queued by the time it runs, the
            // numbers differ and the old call does nothing.
            const unsigned step = ++m_nReadStep;
            QMetaObject::invokeMethod(
                this,
                [this, step] {
                    if (step != m_nReadStep || !m_bReading)
                        return;
                    if (m_bPendingFolder) {
                        // Must be cleared before ReadFolder, which would otherwise park the path
                        // again.
                        m_bReading = false;
                        m_pSearch.reset();
                        ReadFolder(m_PendingFolder);
                        return;
                    }
                    ReadSteps();
                },
                Qt::QueuedConnection);
            return;
        }
    }
    FinishRead();
}

void CLocalListCtrl::FinishRead()
{
    m_pSearch.reset();
    m_bReading = false;
    m_pModel->SetRecords(m_Dir, std::move(m_Reading));
    // The vector was moved from; clearing it gives it a known state for the next read.
    m_Reading.clear();
    SortBy(SORTCOL_KEEP, SORTDIR_KEEP);
    // Comes after the sort, because it turns names into row numbers.
    RestoreSelection();
    setEnabled(true);
    setUpdatesEnabled(true);
    // A folder with just the ".." row says nothing about useful widths, so fitting waits for one
    // with more rows.
    if (m_bFitColumns && !m_bDrives && m_pModel->rowCount() > 1) {
        platform::gui::WidenColumnsToContents(*m_pDetails, *m_pDetails->header());
        m_bFitColumns = false;
    }
    if (m_bHadFocus)
        CurrentView()->setFocus();
    UpdateStatusText();
    if (m_bPendingFolder) {
        ReadFolder(m_PendingFolder);
        return;
    }
    // The set is emptied before the loop. If a refresh leads to a new read, the paths still to
    // come go into the fresh set instead of the one being walked.
    for (const std::string& path : std::exchange(m_RefreshAfterRead, {}))
        RefreshFile(path);
}

void CLocalListCtrl::DisplayDrives()
{
    m_bDrives = true;
    std::vector<CLocalFileEntry> records;
    for (const CLocalMount& mount : LocalMounts()) {
        CLocalFileEntry entry;
        // A mount's record carries its full path as its name, so OpenRow and ShowProperties use
        // the name without putting m_Dir before it.
        entry.m_Name = mount.m_Path;
        entry.m_bDir = true;
        entry.MakeSortKey();
        records.push_back(std::move(entry));
    }
    m_pModel->SetRecords("", std::move(records));
    SortBy(SORTCOL_KEEP, SORTDIR_KEEP);
    RestoreSelection();
    UpdateStatusText();
}

// Selects the rows whose names were remembered. Names not found stay in the set, so an entry that
// is missing in one read is selected again if a later read of the same folder brings it back.
void CLocalListCtrl::RestoreSelection()
{
    std::vector<int> rows;
    for (auto it = m_SelectedNames.begin(); it != m_SelectedNames.end();) {
        const int row = m_pModel->RowOf(*it);
        if (row >= 0) {
            rows.push_back(row);
            it = m_SelectedNames.erase(it);
        } else {
            ++it;
        }
    }
    SelectRows(rows);
}

std::vector<int> CLocalListCtrl::SelectedRows() const
{
    std::vector<int> rows;
    for (const QModelIndex& index : m_pDetails->selectionModel()->selectedRows(0))
        rows.push_back(index.row());
    // Callers rely on the ascending order: they test front() against 0 to learn whether the ".."
    // row is selected.
    std::sort(rows.begin(), rows.end());
    return rows;
}

void CLocalListCtrl::SelectRows(const std::vector<int>& rows)
{
    QItemSelection selection;
    // Whole rows are marked across all shown columns, since selectedRows leaves out a row that is
    // selected in part.
    for (int row : rows)
        selection.select(m_pModel->index(row, 0), m_pModel->index(row, m_pModel->columnCount() - 1));
    m_pDetails->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

// --- Sorting, styles and columns --------------------------------------------------------

void CLocalListCtrl::SortBy(int column, int dir)
{
    // Callers count columns as displayed, the model as logical numbers that do not shift when
    // columns are hidden. This method translates both ways.
    const int current = m_pModel->DisplayedColumn(m_pModel->SortColumn());
    if (column == SORTCOL_KEEP)
        column = current;
    // Also catches the -1 of a sort column that is hidden now.
    if (column < 0 || column >= m_pModel->ColumnCount())
        column = 0;
    int newDir = m_pModel->SortDir();
    // A click on the sorted column swaps the directions: 1 gives (1 % 2) + 1 = 2, and 2 gives (2 %
    // 2) + 1 = 1. Another column starts ascending.
    if (dir == SORTDIR_TOGGLE)
        newDir = column == current ? (newDir % 2) + 1 : SORTDIR_ASCENDING;
    else if (dir != SORTDIR_KEEP)
        newDir = dir;
    m_pModel->Sort(m_pModel->LogicalColumn(column), newDir);
    ApplySortIndicator();
}

void CLocalListCtrl::GetSortState(int& column, int& dir) const
{
    column = m_pModel->DisplayedColumn(m_pModel->SortColumn());
    dir = m_pModel->SortDir();
}

void CLocalListCtrl::ApplySortIndicator()
{
    m_pDetails->header()->setSortIndicator(m_pModel->DisplayedColumn(m_pModel->SortColumn()),
                                           m_pModel->SortDir() == SORTDIR_DESCENDING ? Qt::DescendingOrder
                                                                                     : Qt::AscendingOrder);
}

void CLocalListCtrl::SetListStyle(int style)
{
    if (style == m_nListType)
        return;
    m_nListType = style;
    if (style == LISTSTYLE_DETAILS) {
        setCurrentWidget(m_pDetails);
        return;
    }
    const bool large = style == LISTSTYLE_LARGEICONS;
    m_pIcons->setViewMode(large ? QListView::IconMode : QListView::ListMode);
    m_pIcons->setFlow(style == LISTSTYLE_LIST ? QListView::TopToBottom : QListView::LeftToRight);
    m_pIcons->setWrapping(true);
    m_pIcons->setResizeMode(QListView::Adjust);
    m_pIcons->setMovement(QListView::Static);
    m_pIcons->setIconSize(large ? QSize(32, 32) : QSize(16, 16));
    // An empty size turns the fixed grid off, so small icons and lists are spaced by their
    // contents.
    m_pIcons->setGridSize(large ? QSize(96, 64) : QSize());
    setCurrentWidget(m_pIcons);
    // These views have no header to click, so they start out in ascending order of the first
    // column.
    SortBy(0, SORTDIR_ASCENDING);
}

void CLocalListCtrl::HideColumns(int mask)
{
    int widths[kLocalColumnCount];
    // Taken by logical number before the mask changes, because hiding one column renumbers the
    // displayed ones after it.
    for (int logical = 0; logical < kLocalColumnCount; ++logical)
        widths[logical] = ColumnWidth(logical);
    const int sorted = m_pModel->SortColumn();
    const std::vector<int> selected = SelectedRows();
    m_pModel->SetHiddenColumns(mask);
    for (int displayed = 0; displayed < m_pModel->ColumnCount(); ++displayed) {
        const int logical = m_pModel->LogicalColumn(displayed);
        // A column that was hidden until now reports -1 and gets its default width.
        m_pDetails->header()->resizeSection(displayed, widths[logical] > 0 ? widths[logical] : kDefaultWidths[logical]);
    }
    // A list cannot stay sorted by a column that is no longer shown, so the name takes over.
    if (m_pModel->DisplayedColumn(sorted) < 0)
        m_pModel->Sort(kLocalColumnName, SORTDIR_ASCENDING);
    else
        m_pModel->Sort(sorted, m_pModel->SortDir());
    SelectRows(selected);
    ApplySortIndicator();
}

int CLocalListCtrl::ColumnWidth(int logical) const
{
    const int displayed = m_pModel->DisplayedColumn(logical);
    return displayed < 0 ? -1 : m_pDetails->header()->sectionSize(displayed);
}

void CLocalListCtrl::ReloadColumnTitles()
{
    m_pModel->headerDataChanged(Qt::Horizontal, 0, m_pModel->ColumnCount() - 1);
}

void CLocalListCtrl::SaveColumnWidths()
{
    QStringList widths;
    for (int logical = 0; logical < kLocalColumnCount; ++logical) {
        const int width = ColumnWidth(logical);
        // The widths are stored in logical order with a place for hidden columns too, so the
        // constructor can read them back by position.
        widths << QString::number(width < 0 ? kHiddenWidths[logical] : width);
    }
    CSettingsStore::SetValue(OPTION_LOCALCOLUMNWIDTHS, Utf8(widths.join(' ')));
}

void CLocalListCtrl::UpdateStatusText()
{
    // m_bHoldStatus lets a command that changes many rows report once at its end.
    if (m_bReading || m_bHoldStatus || !m_Links.statusText)
        return;
    m_Links.statusText(m_pModel->StatusText(SelectedRows()));
}

// --- One changed file -------------------------------------------------------------------

void CLocalListCtrl::RefreshFile(const std::string& path)
{
    if (m_bReading) {
        m_RefreshAfterRead.insert(path);
        return;
    }
    if (m_bDrives || m_Dir.empty())
        return;
    const size_t slash = path.rfind('/');
    // Leaves out paths that lie outside the shown folder and paths that end in "/" and so name no
    // file.
    if (slash == std::string::npos || slash + 1 == path.size() || path.compare(0, m_Dir.size(), m_Dir) != 0)
        return;
    std::string name;
    bool folder = false;
    // A file deeper down stands for the subfolder on the way to it. In "/a/", the path "/a/f"
    // refreshes the file "f" and "/a/b/f" refreshes the folder "b".
    if (slash + 1 == m_Dir.size()) {
        name = path.substr(slash + 1);
    } else {
        const size_t end = path.find('/', m_Dir.size());
        name = path.substr(m_Dir.size(), end - m_Dir.size());
        folder = true;
    }
    CLocalFileEntry entry;
    // An entry of the other kind counts as missing: a folder found where the path means a file is
    // not put in as a file.
    const bool exists = ReadLocalEntry(m_Dir, name, entry) && entry.m_bDir == folder;
    if (exists && folder)
        entry.m_nSize = -1;
    const int row = m_pModel->RowOf(name);
    const CLocalFileEntry* current = m_pModel->EntryAt(row);
    // The row shown is of the other kind, so it is left as it is.
    if (current && current->m_bDir != folder)
        return;
    std::vector<int> selected = SelectedRows();
    const bool wasSelected = std::find(selected.begin(), selected.end(), row) != selected.end();
    if (row >= 0) {
        // Take the row out; the selection of the rows below moves up with them.
        selected.erase(std::remove(selected.begin(), selected.end(), row), selected.end());
        for (int& other : selected)
            if (other > row)
                --other;
        m_pModel->RemoveRow(row);
    }
    if (exists) {
        // Worked out after the old row is gone, as the place counts the remaining rows. With rows
        // 2 and 5 selected, a file moving from row 3 to row 1 turns them into 2 and 4, then into 3
        // and 5.
        const int place = m_pModel->SortedPlace(entry);
        for (int& other : selected)
            if (other >= place)
                ++other;
        m_pModel->InsertRecord(std::move(entry), place);
        if (wasSelected)
            selected.push_back(place);
    }
    SelectRows(selected);
    UpdateStatusText();
}

// --- Commands ---------------------------------------------------------------------------

std::string CLocalListCtrl::ParentFolder() const
{
    // "/home/u/" gives "/home/" and "/home/" gives "/". "/" gives an empty string, which
    // ReadFolder takes as the list of mounts.
    std::string parent = m_Dir;
    while (!parent.empty() && parent.back() == '/')
        parent.pop_back();
    const size_t slash = parent.rfind('/');
    // Above the root folder lies the list of mounts.
    return slash == std::string::npos || m_Dir == "/" ? std::string() : parent.substr(0, slash + 1);
}

// Changes nothing in the list itself and does nothing when no callback is linked.
void CLocalListCtrl::ChangeFolder(const std::string& folder)
{
    if (m_Links.folderSelected)
        m_Links.folderSelected(folder);
}

std::unique_ptr<QMenu> CLocalListCtrl::MakeContextMenu()
{
    auto menu = std::make_unique<QMenu>(this);
    static const std::pair<int, const char*> kItems[] = {{kUpload, "&Upload"},
                                                         {kAddToQueue, "&Add to Queue"},
                                                         {kUploadAs, "U&pload as..."},
                                                         {0, nullptr},
                                                         {kCreateDirectory, "&Create Directory"},
                                                         {0, nullptr},
                                                         {kOpen, "&Open"},
                                                         {kViewEdit, "&View / Edit"},
                                                         {kDelete, "D&elete"},
                                                         {kRename, "&Rename"},
                                                         {kProperties, "Proper&ties"}};
    for (const auto& [id, text] : kItems) {
        if (!text) {
            menu->addSeparator();
            continue;
        }
        menu->addAction(resources::MenuText(static_cast<unsigned int>(id), text))->setData(id);
    }
    // The rules below add to one set, so a command is enabled just when none of them objects.
    std::set<int> grayed;
    const std::vector<int> rows = SelectedRows();
    if (rows.empty())
        grayed = {kUpload, kAddToQueue, kUploadAs, kOpen, kViewEdit, kDelete, kRename, kProperties};
    if (m_bDrives)
        grayed.insert({kCreateDirectory, kRename, kDelete, kUpload, kUploadAs, kAddToQueue, kViewEdit});
    // The rows are sorted, so a selected ".." row is at the front. Open stays enabled for it and
    // leads to the parent folder.
    if (!rows.empty() && !m_bDrives && rows.front() == 0)
        grayed.insert({kUpload, kUploadAs, kAddToQueue, kDelete, kRename, kProperties, kViewEdit});
    if (!rows.empty() && m_pModel->EntryAt(rows.front())->m_bDir)
        grayed.insert(kViewEdit);
    if (rows.size() > 1)
        grayed.insert({kProperties, kRename, kOpen, kViewEdit});
    // Separators carry no data and read as 0, which is not in the set.
    for (QAction* action : menu->actions())
        if (grayed.count(action->data().toInt()))
            action->setEnabled(false);
    return menu;
}

void CLocalListCtrl::RunCommand(int command)
{
    switch (command) {
    case kUpload:
        Upload(true);
        break;
    case kAddToQueue:
        Upload(false);
        break;
    case kUploadAs:
        UploadAs();
        break;
    case kCreateDirectory:
        CreateDirectory();
        break;
    case kOpen:
        if (const auto rows = SelectedRows(); !rows.empty())
            OpenRow(rows.front());
        break;
    case kViewEdit:
        ViewEdit();
        break;
    case kDelete:
        DeleteSelection();
        break;
    case kRename:
        StartRename();
        break;
    case kProperties:
        ShowProperties();
        break;
    default:
        break;
    }
}

void CLocalListCtrl::OpenRow(int row)
{
    const CLocalFileEntry* entry = m_pModel->EntryAt(row);
    if (!entry)
        return;
    if (!m_bDrives && row == 0)
        ChangeFolder(ParentFolder());
    else if (entry->m_bDir)
        ChangeFolder(m_bDrives ? entry->m_Name : m_Dir + entry->m_Name + '/');
    else
        OpenFile(entry->m_Name, entry->m_bExecutable);
}

void CLocalListCtrl::OpenFile(const std::string& name, bool executable)
{
    const std::string path = m_Dir + name;
    if (executable) {
        // A program runs only when the user says so; documents open in their program.
        const QString question = resources::Text(resources::text::kRunProgramQuestion)
                                     .replace(QStringLiteral("%s"), QString::fromUtf8(path));
        if (platform::ShowMessageBox(Utf8(question), platform::MB_YESNO | platform::MB_ICONQUESTION) != platform::IDYES)
            return;
        if (m_Links.startProgram)
            m_Links.startProgram({path}, m_Dir);
        else
            platform::StartDetached({path}, m_Dir);
        return;
    }
    if (m_Links.openDocument)
        m_Links.openDocument(path);
    else
        platform::OpenDocument(path);
}

void CLocalListCtrl::OnDoubleClick(int row)
{
    const CLocalFileEntry* entry = m_pModel->EntryAt(row);
    if (!entry)
        return;
    // Folders open whatever the setting says; the double-click action concerns files alone.
    if (entry->m_bDir) {
        OpenRow(row);
        return;
    }
    const int action = CSettingsStore::GetNumber(OPTION_LOCALDOUBLECLICKACTION);
    if (action == DBLCLICK_LOCAL_OPEN) {
        OpenFile(entry->m_Name, entry->m_bExecutable);
        return;
    }
    // Settings other than opening put the file in the queue, and the upload setting also starts
    // it.
    if (m_Links.addQueueItem)
        m_Links.addQueueItem(entry->m_Name, m_Dir, action == DBLCLICK_LOCAL_UPLOAD, "", "");
    if (action == DBLCLICK_LOCAL_UPLOAD && m_Links.processQueue)
        m_Links.processQueue();
}

void CLocalListCtrl::ViewEdit()
{
    const std::vector<int> rows = SelectedRows();
    if (rows.empty() || m_bDrives || rows.front() == 0)
        return;
    const CLocalFileEntry* entry = m_pModel->EntryAt(rows.front());
    if (entry->m_bDir)
        return;
    // The name is used exactly as stored: Linux file systems tell letter cases apart.
    const std::string path = m_Dir + entry->m_Name;
    const std::string program =
        viewedit::FindProgram(entry->m_Name, CSettingsStore::GetText(OPTION_CUSTOMVIEWEDITPROGS),
                              CSettingsStore::GetText(OPTION_DEFAULTVIEWEDITPROG));
    // The program text gives the program and its own arguments; the file is one more
    // argument, and no shell sees either.
    const std::vector<std::string> command = viewedit::CommandFor(program, path);
    if (command.empty()) {
        // An empty command means that there is no program to start for this file.
        ShowWarning(3106);
        return;
    }
    if (m_Links.startProgram)
        m_Links.startProgram(command, {});
    else
        platform::StartDetached(command);
}

void CLocalListCtrl::ShowProperties()
{
    const std::vector<int> rows = SelectedRows();
    // Row 0 is refused in a folder, where it is "..", but allowed among the mounts, where it is a
    // real entry.
    if (rows.empty() || (!m_bDrives && rows.front() == 0))
        return;
    const CLocalFileEntry* entry = m_pModel->EntryAt(rows.front());
    const std::string path = m_bDrives ? entry->m_Name : m_Dir + entry->m_Name;
    if (m_Links.showProperties) {
        m_Links.showProperties(path);
        return;
    }
    CLocalPropertiesDlg dialog(path, m_pModel->TypeText(*entry), this);
    dialog.exec();
}

void CLocalListCtrl::Upload(bool now)
{
    if (m_bDrives)
        return;
    for (int row : SelectedRows()) {
        if (row == 0)
            continue;
        const CLocalFileEntry* entry = m_pModel->EntryAt(row);
        if (entry->m_bDir) {
            if (m_Links.uploadDirectory)
                m_Links.uploadDirectory(m_Dir + entry->m_Name + "/*", entry->m_Name + '/', now, m_UploadAsUser,
                                        m_UploadAsPass);
        } else if (m_Links.addQueueItem) {
            m_Links.addQueueItem(entry->m_Name, m_Dir, now, m_UploadAsUser, m_UploadAsPass);
        }
    }
    // Started once, after all selected entries have been handed over.
    if (now && m_Links.processQueue)
        m_Links.processQueue();
}

void CLocalListCtrl::UploadAs()
{
    CTransferAsUserDlg dialog(this);
    if (dialog.exec() == QDialog::Accepted) {
        m_UploadAsUser = Utf8(dialog.m_User);
        m_UploadAsPass = Utf8(dialog.m_Pass);
        Upload(dialog.m_bTransferNow);
    }
    // The fields are filled for this one upload. Clearing them, also after a cancel, keeps later
    // uploads from going out under the other user.
    m_UploadAsUser.clear();
    m_UploadAsPass.clear();
}

void CLocalListCtrl::CreateDirectory()
{
    if (m_bDrives || m_Dir.empty())
        return;
    CInputDlg dialog(2700, 2701, 0, this);
    if (dialog.DoModal() != platform::IDOK)
        return;
    ::mkdir((m_Dir + Utf8(dialog.m_String)).c_str(), 0777);
    // With a callback linked the refresh is left to it; without one the list rereads just itself.
    if (m_Links.refreshViews)
        m_Links.refreshViews();
    else
        ReadFolder(m_Dir);
}

void CLocalListCtrl::DeleteSelection()
{
    if (m_bDrives)
        return;
    // Names are collected first because the refreshes below remove rows, after which row numbers
    // and entry pointers would no longer fit.
    std::vector<std::string> names;
    bool folders = false;
    for (int row : SelectedRows()) {
        if (row == 0)
            continue;
        const CLocalFileEntry* entry = m_pModel->EntryAt(row);
        names.push_back(entry->m_Name);
        folders = folders || entry->m_bDir;
    }
    if (names.empty())
        return;
    // Asked before the message box opens, since the user may let go of Shift while answering it.
    const bool forGood = QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier;
    if (platform::ShowMessageBox(resources::LoadString(resources::text::kReallyDeleteSelected),
                                 platform::MB_YESNO | platform::MB_ICONQUESTION) != platform::IDYES)
        return;
    localdelete::CFailures failures;
    // A failure does not stop the loop; the reasons are gathered and shown together at the end.
    for (const std::string& name : names)
        if (std::string reason; !localdelete::DeleteEntry(m_Dir + name, forGood, reason))
            failures.Add(name, reason);
    // RefreshFile takes the last step of a path for a file and leaves a folder's row alone, so
    // deleted folders need a full reread.
    if (folders) {
        if (m_Links.refreshViews)
            m_Links.refreshViews();
        else
            ReadFolder(m_Dir);
    } else {
        m_bHoldStatus = true; // one status text at the end
        for (const std::string& name : names)
            RefreshFile(m_Dir + name);
        m_bHoldStatus = false;
        UpdateStatusText();
    }
    failures.Show();
}

void CLocalListCtrl::StartRename()
{
    const std::vector<int> rows = SelectedRows();
    if (rows.empty() || m_bDrives || rows.front() == 0)
        return;
    // The folder is remembered so that an edit finished after the list has moved on is refused.
    // Both fields must be set before the editor opens, as the flag also makes ReadFolder park a
    // reread of this folder.
    m_LabelEditFolder = m_Dir;
    m_bLabelEdit = true;
    CurrentView()->edit(m_pModel->index(rows.front(), 0));
}

void CLocalListCtrl::OnRenameRequested(int row, const QString& newName, bool* accepted)
{
    *accepted = false;
    const CLocalFileEntry* entry = m_pModel->EntryAt(row);
    // Refuses an edit that was not begun by StartRename, belongs to another folder, hits the ".."
    // row or leaves the name empty.
    if (!m_bLabelEdit || m_Dir != m_LabelEditFolder || !entry || row == 0 || newName.isEmpty())
        return;
    // An unchanged label renames nothing, also when the name is not valid UTF-8 and the
    // label shows it with replacement characters.
    if (newName == QString::fromUtf8(entry->m_Name))
        return;
    const std::string name = Utf8(newName.left(255));
    if (name.find_first_of(kForbiddenNameCharacters) != std::string::npos) {
        ShowWarning(3105);
        return;
    }
    if (!RenameNoReplace(m_Dir + entry->m_Name, m_Dir + name)) {
        platform::ShowMessageBox(std::strerror(errno), platform::MB_OK | platform::MB_ICONERROR);
        return;
    }
    // Renaming keeps size, time and kind, so the record is copied. The sort key and the type text
    // depend on the name and are made anew, the latter when a sort by type next needs it.
    CLocalFileEntry renamed = *entry;
    renamed.m_Name = name;
    renamed.m_TypeKey.clear();
    renamed.MakeSortKey();
    m_pModel->ReplaceRecord(row, std::move(renamed));
    *accepted = true;
}

void CLocalListCtrl::OnEditorClosed()
{
    // Cleared first, or ReadFolder would park the waiting reread of this folder once more.
    m_bLabelEdit = false;
    m_LabelEditFolder.clear();
    if (m_bPendingFolder)
        ReadFolder(m_PendingFolder);
}

void CLocalListCtrl::OnEnter()
{
    const std::vector<int> rows = SelectedRows();
    if (rows.empty())
        return;
    const CLocalFileEntry* first = m_pModel->EntryAt(rows.front());
    // One folder is opened and one file is uploaded at once. Several rows are uploaded together,
    // unless ".." is among them, in which case nothing happens.
    if (rows.size() == 1) {
        if (first->m_bDir) {
            OpenRow(rows.front());
            return;
        }
        if (m_Links.addQueueItem)
            m_Links.addQueueItem(first->m_Name, m_Dir, true, "", "");
        if (m_Links.processQueue)
            m_Links.processQueue();
        return;
    }
    if (m_bDrives || rows.front() == 0)
        return;
    Upload(true);
}

void CLocalListCtrl::SelectAll()
{
    std::vector<int> rows;
    const int count = m_pModel->rowCount();
    // Starts behind the ".." row unless it is the sole row. Three rows in a folder give 1 and 2,
    // three mounts give 0, 1 and 2.
    for (int row = (m_bDrives || count == 1) ? 0 : 1; row < count; ++row)
        rows.push_back(row);
    // The selection signal would otherwise send a status text of its own before the one below.
    m_bHoldStatus = true;
    SelectRows(rows);
    m_bHoldStatus = false;
    UpdateStatusText();
}

void CLocalListCtrl::DropLocalFiles(const QStringList& paths)
{
    if (m_pModel->rowCount() == 0 || m_Dir.empty())
        return;
    for (const QString& dropped : paths) {
        const std::filesystem::path path(QFile::encodeName(dropped).toStdString());
        // Files dropped back onto their own folder are skipped: "/a/f" has the parent "/a", which
        // with a "/" equals the shown "/a/".
        if (path.parent_path().native() + '/' != m_Dir)
            CopyInto(path, m_Dir);
    }
    if (m_Links.refreshViews)
        m_Links.refreshViews();
    else
        ReadFolder(m_Dir);
}

bool CLocalListCtrl::eventFilter(QObject* watched, QEvent* event)
{
    const bool isView = watched == m_pDetails || watched == m_pIcons;
    // During a rename the keys are left alone, so Delete or Return meant for the label cannot act
    // on the selected files.
    if (isView && event->type() == QEvent::KeyPress && !m_bLabelEdit) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->matches(QKeySequence::SelectAll)) {
            SelectAll();
            return true;
        }
        switch (key->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            OnEnter();
            return true;
        case Qt::Key_Delete:
            DeleteSelection();
            return true;
        case Qt::Key_F2:
            // A rename takes a single name, so F2 is swallowed without effect when more rows are
            // selected.
            if (SelectedRows().size() == 1)
                StartRename();
            return true;
        case Qt::Key_Backspace:
            if (m_pModel->rowCount() > 0 && !m_bDrives && !m_Dir.empty())
                ChangeFolder(ParentFolder());
            return true;
        default:
            break;
        }
    }
    const bool isViewport = watched == m_pDetails->viewport() || watched == m_pIcons->viewport();
    if (isViewport && event->type() == QEvent::MouseButtonPress)
        ClearSelectionOnRightPressOutsideRows(*CurrentView(), *static_cast<QMouseEvent*>(event));
    if (isViewport && (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove)) {
        auto* drag = static_cast<QDropEvent*>(event);
        // A drag without a source widget comes from another program. Drags begun inside this one
        // are turned down here; OnBeginDrag, DragOver and OnDragEnd serve those between the panes.
        if (drag->mimeData()->hasUrls() && drag->source() == nullptr && !m_Dir.empty()) {
            drag->acceptProposedAction();
            return true;
        }
        drag->ignore();
        // Returning true keeps the event from the view, whose own handling might accept the drag
        // after all.
        return true;
    }
    if (isViewport && event->type() == QEvent::Drop) {
        auto* drop = static_cast<QDropEvent*>(event);
        QStringList paths;
        for (const QUrl& url : drop->mimeData()->urls())
            if (url.isLocalFile())
                paths << url.toLocalFile();
        drop->acceptProposedAction();
        DropLocalFiles(paths);
        return true;
    }
    return QStackedWidget::eventFilter(watched, event);
}

// --- Drag and drop between the panes ----------------------------------------------------

bool CLocalListCtrl::OnBeginDrag(const QPoint& start)
{
    const std::vector<int> rows = SelectedRows();
    if (m_bDrives || m_Dir.empty() || rows.empty() || std::find(rows.begin(), rows.end(), 0) != rows.end())
        return false; // the mounts and the ".." row are never dragged
    const QModelIndex index = CurrentView()->indexAt(start);
    if (index.isValid())
        CurrentView()->scrollTo(index);
    return true;
}

bool CLocalListCtrl::DragOver(const QWidget* source, const QPoint& globalPos)
{
    if (m_bDrives || m_Dir.empty()) {
        ClearDropHighlight();
        return false;
    }
    QAbstractItemView* view = CurrentView();
    const QModelIndex index = view->indexAt(view->viewport()->mapFromGlobal(globalPos));
    // Refused, because the selected entries would be moved into one of themselves.
    if (source == this && index.isValid() && view->selectionModel()->isRowSelected(index.row(), {})) {
        ClearDropHighlight(); // onto the dragged rows themselves
        return false;
    }
    const CLocalFileEntry* entry = index.isValid() ? m_pModel->EntryAt(index.row()) : nullptr;
    if (entry == nullptr || !entry->m_bDir) {
        ClearDropHighlight(); // the drop goes into the shown folder
        // Allowed without a highlighted row, in which case GetDropTargetPath returns an empty
        // string.
        return true;
    }
    // Move events come in quick succession, so the mark is drawn again just when the row changes
    // or the mark was hidden.
    if (index.row() != m_nDropHighlight || !m_DropMark.IsShown()) {
        m_nDropHighlight = index.row();
        m_DropMark.ShowRow(view, index);
    }
    return true;
}

void CLocalListCtrl::ClearDropHighlight()
{
    m_DropMark.Hide();
    m_nDropHighlight = -1;
}

std::string CLocalListCtrl::GetDropTargetPath() const
{
    // Empty when no folder row is highlighted. On the ".." row of "/" it is empty too, and
    // MoveSelectionInto then does nothing.
    if (m_nDropHighlight < 0 || m_Dir.empty())
        return {};
    if (m_nDropHighlight == 0)
        return ParentFolder(); // the ".." row
    const CLocalFileEntry* entry = m_pModel->EntryAt(m_nDropHighlight);
    return entry != nullptr ? m_Dir + entry->m_Name : std::string();
}

void CLocalListCtrl::OnDragEnd(const CPaneDrop& drop)
{
    // A dragged upload runs without the login that UploadAs may set.
    m_UploadAsUser.clear();
    m_UploadAsPass.clear();
    switch (drop.kind) {
    case DROPKIND_TRANSFER: // the window holds the remote drop folder meanwhile
        Upload(true);
        break;
    case DROPKIND_ADDTOQUEUE:
        Upload(false);
        break;
    case DROPKIND_OWNCTRL: {
        const std::vector<int> rows = SelectedRows();
        // The target comes from the highlighted row, so this has to run before ClearDropHighlight.
        // Dropping onto one of the dragged rows moves nothing.
        if (m_nDropHighlight >= 0 && std::find(rows.begin(), rows.end(), m_nDropHighlight) == rows.end())
            MoveSelectionInto(GetDropTargetPath(), drop);
        break;
    }
    case DROPKIND_SIBLINGCTRL:
        if (drop.localTree != nullptr)
            MoveSelectionInto(drop.localTree->GetDropTargetPath(), drop);
        break;
    default:
        break;
    }
}

void CLocalListCtrl::MoveSelectionInto(const std::string& target, const CPaneDrop& drop)
{
    if (m_bDrives || m_Dir.empty() || target.empty())
        return;
    // The target may come with or without a trailing "/", as GetDropTargetPath returns both forms.
    // It is brought to one "/", and the root stays "/".
    std::string folder = target;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    const std::string into = folder == "/" ? folder : folder + '/';
    QStringList failures;
    for (const int row : SelectedRows()) {
        const CLocalFileEntry* entry = row == 0 ? nullptr : m_pModel->EntryAt(row);
        if (entry == nullptr)
            continue;
        const std::string from = m_Dir + entry->m_Name;
        const std::string to = into + entry->m_Name;
        if (from == to)
            continue;
        bool moved = RenameNoReplace(from, to);
        // CopyInto returns false when anything was left out, even a single link inside a folder,
        // and the source then stays where it is.
        if (!moved && errno == EXDEV) {
            // Another file system: copied whole first, and only then removed here.
            moved = CopyInto(from, into) && RemoveForGood(from);
        }
        if (!moved)
            failures << QString::fromStdString(entry->m_Name) + QStringLiteral(": ") +
                            QString::fromLocal8Bit(std::strerror(errno));
    }
    if (!failures.isEmpty())
        platform::ShowMessageBox(Utf8(failures.join('\n')), platform::MB_OK | platform::MB_ICONERROR);
    // The move can change the subfolders of both places, so the tree refreshes the target as well
    // as the source.
    if (drop.localTree != nullptr) {
        drop.localTree->RefreshFolder(into);
        drop.localTree->RefreshFolder(m_Dir);
    }
    ReadFolder(m_Dir);
}
