// The view options of the main window: showing and hiding its parts, the style, columns,
// status bars and sort order of the two file lists, hidden files, and the options that
// remember all of it between runs.
#include "core/OptionTable.h"
#include "core/SettingsStore.h"
#include "engine/EngineCommand.h"
#include "engine/MorovantaApi.h"
#include "mainwindow/MainFrame.h"
#include "mainwindow/TransparentDialogBar.h"
#include "panes/FileListTypes.h"
#include "panes/FtpView.h"
#include "panes/LocalListCtrl.h"
#include "panes/LocalListModel.h"
#include "panes/LocalListTypes.h"
#include "panes/LocalView2.h"
#include "panes/RemoteListCtrl.h"
#include "panes/RemoteListModel.h"
#include "panes/RemoteListTypes.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QStatusBar>
#include <QToolBar>

#include <utility>

namespace {

// The four list styles: local command, remote command, style.
struct StyleCommand {
    int localId;
    int remoteId;
    int style;
};
// DefineListCommands makes two commands of each row, one for each file list.
const StyleCommand kStyleCommands[] = {
    {32799, 32848, LISTSTYLE_DETAILS},
    {32798, 32847, LISTSTYLE_LIST},
    {32797, 32846, LISTSTYLE_LARGEICONS},
    {32800, 32849, LISTSTYLE_SMALLICONS},
};

struct ColumnCommand {
    int id;
    // The column's bit in the hide mask of its list; a set bit means the column is hidden.
    int bit;
};
const ColumnCommand kLocalColumns[] = {
    {32867, HIDECOL_LOCAL_SIZE}, {32868, HIDECOL_LOCAL_TYPE}, {32869, HIDECOL_LOCAL_MODIFIED}};
const ColumnCommand kRemoteColumns[] = {{32873, HIDECOL_REMOTE_SIZE},        {32883, HIDECOL_REMOTE_TYPE},
                                        {32872, HIDECOL_REMOTE_DATE},        {32875, HIDECOL_REMOTE_TIME},
                                        {32874, HIDECOL_REMOTE_PERMISSIONS}, {32881, HIDECOL_REMOTE_OWNERGROUP}};

// Sort commands: local command, remote command, column (or SORTCOL_KEEP), direction (or SORTDIR_KEEP).
struct SortCommand {
    int localId;
    int remoteId;
    // A column by what it holds, not by its place in the list.
    int column;
    int direction;
};
// Each row sets either the column or the direction and keeps the other. The check marks rely on
// this, as they compare only the one that is set.
const SortCommand kSortCommands[] = {
    {32896, 32890, SORTCOL_NAME, SORTDIR_KEEP},      {32897, 32891, SORTCOL_SIZE, SORTDIR_KEEP},
    {32898, 32892, SORTCOL_TYPE, SORTDIR_KEEP},      {32899, 32893, SORTCOL_DATE, SORTDIR_KEEP},
    {32900, 32894, SORTCOL_KEEP, SORTDIR_ASCENDING}, {32901, 32895, SORTCOL_KEEP, SORTDIR_DESCENDING},
};

} // namespace

// Pairs each command number with its action and with a function that gives its state. The state is
// read from the window whenever it is asked for, so the check marks need no updating by the
// toggles.
void CMainFrame::DefineViewCommands()
{
    // Wraps a yes/no test into a command state that is always enabled and checked when the test
    // holds.
    auto checked = [](std::function<bool()> test) {
        return [test = std::move(test)] { return CommandState{true, test()}; };
    };
    DefineCommand(
        32816, [this] { OnShowHiddenFiles(); }, checked([this] { return m_bShowHiddenFiles; }));
    // The tool bar and the status bar have no flag of their own; the widget is asked. isHidden()
    // tells only whether the bar itself was hidden, whereas isVisible() would also be false while
    // the main window is not shown.
    DefineCommand(
        59392, [this] { OnToggleToolBar(); }, checked([this] { return !m_pToolBar->isHidden(); }));
    DefineCommand(
        59393, [this] { OnToggleStatusBar(); }, checked([this] { return !statusBar()->isHidden(); }));
    DefineCommand(
        32871, [this] { OnToggleQuickConnectBar(); }, checked([this] { return m_bShowQuickConnectBar; }));
    DefineCommand(
        32852, [this] { OnToggleLocalTree(); }, checked([this] { return m_bShowLocalTree; }));
    DefineCommand(
        32851, [this] { OnToggleRemoteTree(); }, checked([this] { return m_bShowRemoteTree; }));
    DefineCommand(
        32870, [this] { OnToggleMessageLog(); }, checked([this] { return m_bShowMessageLog; }));
    DefineCommand(
        32850, [this] { OnToggleQueue(); }, checked([this] { return m_bShowQueue; }));
}

// Builds the commands of both file lists from the tables above. The values of a row are copied
// into locals and captured by value, so each command keeps its own after the loop has moved on.
void CMainFrame::DefineListCommands()
{
    for (const StyleCommand& command : kStyleCommands) {
        const int style = command.style;
        DefineCommand(
            command.localId, [this, style] { SetLocalListStyle(style); },
            [this, style] {
                return CommandState{true, m_nLocalListStyle == style};
            });
        DefineCommand(
            command.remoteId, [this, style] { SetRemoteListStyle(style); },
            [this, style] {
                return CommandState{true, m_nRemoteListStyle == style};
            });
    }
    // A column command applies in the details style only; the mask stays for the next time.
    for (const ColumnCommand& command : kLocalColumns) {
        const int bit = command.bit;
        DefineCommand(
            command.id, [this, bit] { ToggleLocalColumn(bit); },
            [this, bit] {
                // Checked means shown, so the test is for a clear bit in the hide mask.
                return CommandState{m_nLocalListStyle == LISTSTYLE_DETAILS, (m_nHideLocalColumns & bit) == 0};
            });
    }
    for (const ColumnCommand& command : kRemoteColumns) {
        const int bit = command.bit;
        DefineCommand(
            command.id, [this, bit] { ToggleRemoteColumn(bit); },
            [this, bit] {
                return CommandState{m_nRemoteListStyle == LISTSTYLE_DETAILS, (m_nHideRemoteColumns & bit) == 0};
            });
    }
    // The frame keeps no flag for the lists' status bars; the view is asked both for the switch
    // and for the check mark.
    DefineCommand(
        32876, [this] { GetLocalListView()->ShowStatusBar(!GetLocalListView()->IsStatusBarShown()); },
        [this] {
            return CommandState{true, GetLocalListView()->IsStatusBarShown()};
        });
    DefineCommand(
        32877, [this] { GetRemoteListView()->ShowStatusBar(!GetRemoteListView()->IsStatusBarShown()); },
        [this] {
            return CommandState{true, GetRemoteListView()->IsStatusBarShown()};
        });
    // The sort commands name columns by what they hold; the lists sort by the column shown
    // at a place, which moves while columns before it are hidden.
    for (const SortCommand& command : kSortCommands) {
        const int column = command.column;
        const int direction = command.direction;
        // A direction command matches on the direction alone, a column command on the column
        // alone. A list sorted by size in ascending order therefore has two commands checked: the
        // one for size and the one for ascending.
        auto matches = [column, direction](int currentColumn, int currentDirection) {
            return column == SORTCOL_KEEP ? currentDirection == direction : currentColumn == column;
        };
        DefineCommand(
            command.localId,
            [this, column, direction] {
                // A column that has no place in the list at present gives -1, and the command then
                // leaves the sort order as it is. SORTCOL_KEEP is not a place and is passed
                // through whatever its value.
                const int shown = column == SORTCOL_KEEP ? SORTCOL_KEEP : LocalList()->Model()->DisplayedColumn(column);
                if (shown != -1 || column == SORTCOL_KEEP)
                    LocalList()->SortBy(shown, direction);
            },
            [this, matches] {
                int currentColumn = 0, currentDirection = 0;
                LocalList()->GetSortState(currentColumn, currentDirection);
                // The range is tested before the model is asked, since the sort state may name a
                // place the list does not have; -1 then stands for no column. The direction
                // commands still get their check mark in that case.
                const int logical = currentColumn >= 0 && currentColumn < LocalList()->Model()->ColumnCount()
                                        ? LocalList()->Model()->LogicalColumn(currentColumn)
                                        : -1;
                return CommandState{true, matches(logical, currentDirection)};
            });
        DefineCommand(
            command.remoteId,
            [this, column, direction] {
                const int shown =
                    column == SORTCOL_KEEP ? SORTCOL_KEEP : RemoteList()->Model()->DisplayedColumn(column);
                if (shown != -1 || column == SORTCOL_KEEP)
                    RemoteList()->SortBy(shown, direction);
            },
            [this, matches] {
                int currentColumn = 0, currentDirection = 0;
                RemoteList()->GetSortState(currentColumn, currentDirection);
                return CommandState{true,
                                    matches(RemoteList()->Model()->LogicalColumn(currentColumn), currentDirection)};
            });
    }
}

// --- Show and hide ---------------------------------------------------------------------

void CMainFrame::OnToggleToolBar()
{
    // isHidden() is true exactly when the bar has to be shown, so passing it to setVisible() flips
    // the state.
    m_pToolBar->setVisible(m_pToolBar->isHidden());
    // Lays the window out at once instead of waiting for Qt's posted layout request.
    if (layout() != nullptr)
        layout()->activate();
}

void CMainFrame::OnToggleStatusBar()
{
    statusBar()->setVisible(statusBar()->isHidden());
    if (layout() != nullptr)
        layout()->activate();
}

// The flag and the tool bar that holds the fields have to change together: NextFocus and the check
// mark read the flag, WriteViewOptions reads the tool bar.
void CMainFrame::OnToggleQuickConnectBar()
{
    m_bShowQuickConnectBar = !m_bShowQuickConnectBar;
    if (!m_bShowQuickConnectBar) {
        // The focus must not stay in a hidden bar.
        QWidget* focus = QApplication::focusWidget();
        // Done before the bar is hidden, because Qt passes the focus on by itself when the focused
        // widget disappears. With the focus on the frame, NextFocus starts its cycle afresh, so
        // the next Tab goes to the local path box.
        if (focus != nullptr && (focus == m_pQuickConnectBar || focus->parentWidget() == m_pQuickConnectBar))
            setFocus(Qt::OtherFocusReason);
    }
    m_pQuickConnectToolBar->setVisible(m_bShowQuickConnectBar);
    if (layout() != nullptr)
        layout()->activate();
}

void CMainFrame::OnShowHiddenFiles()
{
    m_bShowHiddenFiles = !m_bShowHiddenFiles;
    // The engine is told before the refresh below, so that the new listing is already made with
    // the option.
    if (m_pApi)
        m_pApi->SetEngineOption(API_OPTION_SHOW_HIDDEN, m_bShowHiddenFiles ? 1 : 0);
    // Switched off, the next listing follows the setting; switched on, the hidden files
    // are fetched at once.
    if (m_bShowHiddenFiles)
        RefreshViews(2);
}

// --- The file lists --------------------------------------------------------------------

void CMainFrame::SetLocalListStyle(int style)
{
    // The member is kept in step with the list because the check marks and WriteViewOptions read
    // the member. Nothing is stored in the settings here.
    m_nLocalListStyle = style;
    LocalList()->SetListStyle(style);
}

void CMainFrame::SetRemoteListStyle(int style)
{
    m_nRemoteListStyle = style;
    RemoteList()->SetListStyle(style);
}

void CMainFrame::ToggleLocalColumn(int bit)
{
    // Flips one bit and leaves the others: from a mask of 0 the first call hides the column, and
    // the second brings the mask back to 0. The list is given the whole mask, not the change.
    m_nHideLocalColumns ^= bit;
    LocalList()->HideColumns(m_nHideLocalColumns);
}

void CMainFrame::ToggleRemoteColumn(int bit)
{
    m_nHideRemoteColumns ^= bit;
    RemoteList()->HideColumns(m_nHideRemoteColumns);
}

// --- The options that remember the view ------------------------------------------------

void CMainFrame::WriteViewOptions()
{
    CSettingsStore::WriteBatch batch; // one write of the settings file for all of them
    // Each of the three groups is written only if its own remember option is on; otherwise the
    // stored values stay as they were. OnSettings calls this before its dialog opens, and after
    // the dialog is accepted ApplyViewOptions brings the window to the stored values, so a part
    // switched by hand but not remembered returns to its stored state.
    if (CSettingsStore::GetNumber(OPTION_REMEMBERVIEWSETTINGS)) {
        CSettingsStore::SetValue(OPTION_NOTOOLBAR, m_pToolBar->isHidden() ? 1 : 0);
        CSettingsStore::SetValue(OPTION_NOQUICKCONNBAR, m_pQuickConnectToolBar->isHidden() ? 1 : 0);
        CSettingsStore::SetValue(OPTION_NOSTATUSBAR, statusBar()->isHidden() ? 1 : 0);
        CSettingsStore::SetValue(OPTION_NOMESSAGELOG, m_bShowMessageLog ? 0 : 1);
        CSettingsStore::SetValue(OPTION_NOTREEVIEW, m_bShowLocalTree ? 0 : 1);
        // This option says shown where its neighbours say hidden: a visible remote tree is stored
        // as 1, a visible local tree as 0.
        CSettingsStore::SetValue(OPTION_SHOWREMOTETREEVIEW, m_bShowRemoteTree ? 1 : 0);
        CSettingsStore::SetValue(OPTION_NOQUEUE, m_bShowQueue ? 0 : 1);
    }
    if (CSettingsStore::GetNumber(OPTION_REMEMBERLOCALVIEW)) {
        CSettingsStore::SetValue(OPTION_LOCALLISTVIEWSTYLE, m_nLocalListStyle);
        CSettingsStore::SetValue(OPTION_HIDELOCALCOLUMNS, m_nHideLocalColumns);
        CSettingsStore::SetValue(OPTION_SHOWLOCALSTATUSBAR, GetLocalListView()->IsStatusBarShown() ? 1 : 0);
    }
    if (CSettingsStore::GetNumber(OPTION_REMEMBERREMOTEVIEW)) {
        CSettingsStore::SetValue(OPTION_REMOTELISTVIEWSTYLE, m_nRemoteListStyle);
        CSettingsStore::SetValue(OPTION_HIDEREMOTECOLUMNS, m_nHideRemoteColumns);
        CSettingsStore::SetValue(OPTION_SHOWREMOTESTATUSBAR, GetRemoteListView()->IsStatusBarShown() ? 1 : 0);
    }
}

// The handlers can only flip a part, so each is called only where the stored wish differs from the
// present state. Going through them keeps their side effects, such as moving the focus out of the
// quick-connect bar. The list styles, columns and list status bars are not handled here;
// ApplyChangedOptions sets them itself.
void CMainFrame::ApplyViewOptions()
{
    auto wantsHidden = [](int option) { return CSettingsStore::GetNumber(option) != 0; };
    if (wantsHidden(OPTION_NOTOOLBAR) != m_pToolBar->isHidden())
        OnToggleToolBar();
    // Here a wish to hide is compared with a flag that says shown, so equal values mean a
    // difference. With the option at 1 and the bar shown, both sides are true and the bar is
    // switched off; with 0 and the bar shown they differ and nothing happens.
    if (wantsHidden(OPTION_NOQUICKCONNBAR) == m_bShowQuickConnectBar)
        OnToggleQuickConnectBar();
    if (wantsHidden(OPTION_NOSTATUSBAR) != statusBar()->isHidden())
        OnToggleStatusBar();
    if (wantsHidden(OPTION_NOMESSAGELOG) == m_bShowMessageLog)
        OnToggleMessageLog();
    if (wantsHidden(OPTION_NOTREEVIEW) == m_bShowLocalTree)
        OnToggleLocalTree();
    // The option and the flag both say shown, so this test uses != where the other flags use ==.
    if ((CSettingsStore::GetNumber(OPTION_SHOWREMOTETREEVIEW) != 0) != m_bShowRemoteTree)
        OnToggleRemoteTree();
    if (wantsHidden(OPTION_NOQUEUE) == m_bShowQueue)
        OnToggleQueue();
}
