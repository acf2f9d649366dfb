/*
 * Builds the main window and ties its panes, bars, engine and transfer queue together. Create
 * fixes the order: message window, splitters with their views, bars, engine, queue, then the
 * stored sizes and visibility. The parts reach each other through callbacks the frame installs,
 * while engine notices, timers and close requests arrive as messages in OnWindowMessage. From
 * there replies go to the command queue, listings to the remote panes and progress to the status
 * bar. Closing takes several passes of closeEvent, which waits, up to a limit, for the engines to
 * end before it writes the settings.
 */
#include "mainwindow/MainFrame.h"

#include "ResourceText.h"
#include "core/FileStatus.h"
#include "core/HelpFile.h"
#include "core/NotifyKinds.h"
#include "core/SettingsStore.h"
#include "core/VersionString.h"
#include "engine/EngineCommand.h"
#include "engine/MorovantaApi.h"
#include "engine/TransferStatus.h"
#include "core/DirectoryListing.h"
#include "core/LogLine.h"
#include "dialogs/InputDlg.h"
#include "dialogs/OptionsDlg.h"
#include "core/ProgramDir.h"
#include "mainwindow/AccountsOutsideSites.h"
#include "mainwindow/MainFrameCommands.h"
#include "mainwindow/MorovantaApp.h"
#include "mainwindow/LanguageModule.h"
#include "dialogs/TargetExistsDlg.h"
#include "dialogs/SiteManagerDlg.h"
#include "dialogs/SiteMenuList.h"
#include "dialogs/SiteStorage.h"
#include "core/RemotePath.h"
#include "engine/AsyncRequest.h"
#include "engine/FileExistsCheck.h"
#include "engine/Notifications.h"
#include "mainwindow/DropMenuButton.h"
#include "session/EngineCommandQueue.h"
#include "mainwindow/EngineRequestQueue.h"
#include "mainwindow/EngineShutdown.h"
#include "mainwindow/HideableSplitter.h"
#include "mainwindow/LedCtrl.h"
#include "panes/PaneView.h"
#include "mainwindow/StatusView.h"
#include "mainwindow/PercentProgressCtrl.h"
#include "mainwindow/ProgramIcons.h"
#include "mainwindow/TransparentDialogBar.h"
#include "panes/FtpTreeView.h"
#include "panes/FtpView.h"
#include "session/TransferSink.h"
#include "panes/RemoteListCtrl.h"
#include "panes/RemotePathCombo.h"
#include "panes/RemoteTreeCtrl.h"
#include "panes/LocalListCtrl.h"
#include "panes/LocalPathCombo.h"
#include "panes/LocalTreeCtrl.h"
#include "panes/LocalView.h"
#include "panes/LocalView2.h"
#include "platform/Messages.h"
#include "queue/QueueListCtrl.h"
#include "queue/QueueRecord.h"
#include "queue/QueueView.h"
#include "queue/TransferQueue.h"
#include "session/LastServer.h"
#include "queue/ViewEditWatcher.h"
#include "platform/UserInterfaceHooks.h"
#include "engine/protocols/ProgramConnections.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QTimer>
#include <QDialog>
#include <QComboBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QToolButton>
#include <QWindowStateChangeEvent>
#include <QScreen>
#include <QStatusBar>
#include <QToolBar>
#include <QVBoxLayout>

#include <cinttypes>
#include <cstdlib>

using platform::LPARAM;
using platform::LRESULT;
using platform::UINT;
using platform::WPARAM;

namespace {

constexpr int kQuickConnectButtonId = 1;
// Logical rows of the main splitter. They stay valid while a row is hidden, since the splitter
// maps them to its physical order.
constexpr int kMainLogRow = 0;
constexpr int kMainMiddleRow = 1;
constexpr int kMainQueueRow = 2;
constexpr int kDefaultWidth = 960;
constexpr int kDefaultHeight = 680;

// One place of the tool bar. The command id is also the string id of the button's text, tool tip
// and status tip; a separator's glyph is not used.
struct ToolBarEntry {
    int commandId; // 0 = separator
    programicons::Glyph glyph;
    bool checkable;
};

const ToolBarEntry kToolBarEntries[] = {
    {32853, programicons::Glyph::SiteManager, false},  {0, programicons::Glyph::Program, false},
    {32852, programicons::Glyph::LocalTree, true},     {32851, programicons::Glyph::RemoteTree, true},
    {32850, programicons::Glyph::Queue, true},         {32870, programicons::Glyph::MessageLog, true},
    {0, programicons::Glyph::Program, false},          {32861, programicons::Glyph::Refresh, false},
    {32826, programicons::Glyph::ProcessQueue, false}, {32768, programicons::Glyph::Cancel, false},
    {32859, programicons::Glyph::Disconnect, false},   {32860, programicons::Glyph::Reconnect, false},
    {0, programicons::Glyph::Program, false},          {32785, programicons::Glyph::Help, false},
};

// Indicator texts that give the status panes their widths, by pane index.
const char* const kIndicatorTexts[CMainFrame::PaneCount] = {
    "",
    "    ",
    "                             ",
    "                         ",
    "                                               ",
    "                                                 ",
    nullptr,
    "    ",
    "    ",
};

// Looks at the last character only. Callers take such a folder without asking the file system
// about it.
bool IsBareDrive(const std::string& folder) { return !folder.empty() && folder.back() == ':'; }

// "/home/u//" becomes "/home/u"; a lone "/" stays, since the loop stops at one character.
std::string WithoutTrailingSeparators(std::string folder)
{
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

// Five integers separated by single blanks, each read as atoi reads it; the fifth is the
// rest, which must not be empty.
bool ParseFiveNumbers(const std::string& text, int (&values)[5])
{
    // "1 10 20 970 700" is cut at its first four blanks, which leaves "700" for the last value.
    // When the result is false, the values may be filled in part, so callers must not use them.
    std::string rest = text;
    for (int index = 0; index < 4; ++index) {
        const std::size_t blank = rest.find(' ');
        if (blank == std::string::npos)
            return false;
        values[index] = std::atoi(rest.substr(0, blank).c_str());
        rest = rest.substr(blank + 1);
    }
    if (rest.empty())
        return false;
    values[4] = std::atoi(rest.c_str());
    return true;
}

// The folder of a search pattern "folder/*" as the panes hand folders over for upload.
std::string FolderOfPattern(std::string pattern)
{
    if (pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, "/*") == 0)
        pattern.resize(pattern.size() - 2);
    return pattern.empty() ? std::string("/") : pattern;
}

// An unset or empty HOME gives "/". The result is thus never empty, which ApplyStartFolder needs
// when it looks at the last character.
std::string HomeFolder()
{
    const char* home = std::getenv("HOME");
    return home != nullptr && *home != '\0' ? home : "/";
}

} // namespace

// Reads only the settings needed before the panes exist; the bars and panes are made in Create,
// which can report a failure. The tree locations are reduced to 0 or 1 because CreateClient
// computes row and column numbers from them.
CMainFrame::CMainFrame(QWidget* parent) : QMainWindow(parent)
{
    setObjectName(QString::fromLatin1(kWindowClassName));
    setWindowIcon(programicons::Icon(programicons::Glyph::Program));
    m_nTransferType = CSettingsStore::GetNumber(OPTION_TRANSFERMODE);
    m_nLocalTreeLocation = CSettingsStore::GetNumber(OPTION_LOCALTREEVIEWLOCATION) ? 1 : 0;
    m_nRemoteTreeLocation = CSettingsStore::GetNumber(OPTION_REMOTETREEVIEWLOCATION) ? 1 : 0;
}

// The order matters. The accounts look-up captures this frame and is withdrawn first. The command
// queue holds a plain pointer to the engine, so it goes before the engine, and so do the questions
// still waiting for that engine.
CMainFrame::~CMainFrame()
{
    CSiteStorage::SetOtherAccountsLookup(nullptr);
    disconnect(m_FocusWatch);
    m_pCommandQueue.reset();
    CEngineRequestQueue::DropRequestsOf(m_pApi.get());
    if (m_pApi)
        m_pApi->Destroy();
    m_pApi.reset();
    // Posts that still come for this window fail from here on, and their senders free them.
    m_pWindow.reset();
}

// Stops with false at the first part that cannot be made. The message window comes first because
// the engine and the view/edit watcher are given its handle. The engine comes before the queue
// because the queue's hooks use m_pCommandQueue without testing it.
bool CMainFrame::Create()
{
    m_pWindow = std::make_unique<platform::gui::CGuiWindow>(
        kWindowClassName,
        [this](UINT message, WPARAM wParam, LPARAM lParam) { return OnWindowMessage(message, wParam, lParam); });
    if (m_pWindow->Handle() == platform::kNoWindow || !CreateClient())
        return false;
    CreateTrayIcon();
    setWindowTitle(QString::fromStdString(GetVersionString()));
    if (!CreateToolbars())
        return false;
    CreateMinimizeToTrayCommand();
    CreateStatusBar();
    CreateEngine();
    if (!CreateQueue())
        return false;
    LinkDragDrop();
    m_HelpFile = ProgramHelpFile();
    CreateCommands();
    qApp->installEventFilter(this); // Tab and Shift+Tab move by the window's own order
    KeepFocusOverDeactivation();
    // The stored default answer to file-exists questions: the action plus 1, 0 to ask.
    CTargetExistsDlg::SetDefaultAction(CSettingsStore::GetNumber(OPTION_FILEEXISTSACTION) - 1);
    // The toggles called by ApplyVisibilityOptions flip these flags, so each must start as true;
    // one that started as false would show its part instead of hiding it.
    m_bShowLocalTree = m_bShowRemoteTree = m_bShowQueue = true;
    m_bShowMessageLog = true;
    m_bQuit = false;
    ApplyInitialProportions();
    // The stored sizes are those of the layout with every part shown, so they are set
    // before the parts the options hide are hidden; a hidden part then keeps its size.
    if (!RestoreWindowPlacement())
        CenterWindow();
    ApplyVisibilityOptions();
    // One tick a second, on which OnTimer drives the command queue and refreshes the command
    // states.
    m_nRetryTimerId = m_pWindow->SetTimer(TIMER_RETRY, 1000);
    ApplyStartFolder();
    // Posted, not called, so the command line is handled from the event loop after Create has
    // returned.
    platform::PostMessage(WindowHandle(), WM_PROCESS_CMDLINE, 0, 0);
    return true;
}

// --- Client area -----------------------------------------------------------------------

void CMainFrame::CreatePathBar(CPathBar& bar, unsigned int labelStringId, bool enabled, QComboBox* combo)
{
    // The caller makes the combo, as each side has a class of its own for it. The spacer and the
    // label get no parent or layout here; the views that receive the bar place them.
    bar.m_nLabelId = labelStringId;
    bar.m_pCombo = combo;
    bar.m_pCombo->setEditable(true);
    bar.m_pCombo->setEnabled(enabled);
    bar.m_pCombo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    bar.m_pSpacer = new QWidget();
    bar.m_pLabel = new QLabel(QStringLiteral("  ") + resources::Text(labelStringId) + QStringLiteral(" "));
    bar.m_pLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Measured from the text with its padding blanks, so these count towards the label's size.
    bar.m_LabelSize = bar.m_pLabel->fontMetrics().size(Qt::TextSingleLine, bar.m_pLabel->text());
}

// Gives a side splitter a parent with a layout of its own. showEvent and HalveSides reach that
// layout through parentWidget()->layout(), so the splitter must stay a direct child of this
// widget.
QWidget* CMainFrame::MakeSide(CHideableSplitter* splitter)
{
    auto* side = new QWidget();
    auto* column = new QVBoxLayout(side);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(splitter);
    return side;
}

// Nests the splitters: the main one holds log, middle and queue as rows, the middle row holds the
// pane splitter, and each of its two columns holds one side with a splitter for tree and list.
bool CMainFrame::CreateClient()
{
    m_pMainSplitter = new CHideableSplitter(3, 1);
    m_pMainSplitter->setObjectName(QStringLiteral("MainSplitter"));
    m_pMainSplitter->SetPane(kMainLogRow, 0, new CStatusView());
    m_pPaneSplitter = new CHideableSplitter(1, 2);
    m_pPaneSplitter->setObjectName(QStringLiteral("PaneSplitter"));
    m_pMainSplitter->SetPane(kMainMiddleRow, 0, m_pPaneSplitter);
    m_pMainSplitter->SetPane(kMainQueueRow, 0, new CQueueView());
    m_pMainSplitter->SetStretchPane(kMainMiddleRow);
    m_pMainSplitter->SetRowInfo(kMainLogRow, 95, 0);
    m_pMainSplitter->SetRowInfo(kMainQueueRow, 95, 0);
    m_pMainSplitter->SetRowInfo(kMainMiddleRow, 4025, 1);

    m_bSwitchViews = CSettingsStore::GetNumber(OPTION_SWITCHVIEWLOCATIONS) != 0;
    // Location 0 makes two rows and one column, with the tree above the list; location 1 makes one
    // row and two columns, with the tree on the left. The tree is at (0, 0) either way.
    m_pLocalSplitter = new CHideableSplitter(2 - m_nLocalTreeLocation, 1 + m_nLocalTreeLocation);
    m_pLocalSplitter->setObjectName(QStringLiteral("LocalSplitter"));
    m_pRemoteSplitter = new CHideableSplitter(2 - m_nRemoteTreeLocation, 1 + m_nRemoteTreeLocation);
    m_pRemoteSplitter->setObjectName(QStringLiteral("RemoteSplitter"));

    auto* localCombo = new CLocalPathCombo();
    localCombo->setInsertPolicy(QComboBox::InsertAlphabetically);
    CreatePathBar(m_LocalPathBar, 3073, true, localCombo);
    // The remote combo starts disabled. A listing enables it, and a reply with the disconnected
    // bit disables it again.
    CreatePathBar(m_RemotePathBar, 3074, false, new CRemotePathCombo());

    m_pLocalSplitter->SetPane(0, 0, new CLocalView());
    m_pLocalSplitter->SetPane(1 - m_nLocalTreeLocation, m_nLocalTreeLocation, new CLocalView2());
    // Needs both local views in their places and the combo in the path bar, since it fetches all
    // three to install its handlers.
    LinkLocalPane();
    m_pLocalSplitter->SetRowInfo(0, 145, 0);
    m_pLocalSplitter->SetColumnInfo(0, 145, 0);
    m_pRemoteSplitter->SetPane(0, 0, new CFtpTreeView());
    m_pRemoteSplitter->SetPane(1 - m_nRemoteTreeLocation, m_nRemoteTreeLocation, new CFtpView());
    m_pRemoteSplitter->SetRowInfo(0, 145, 0);
    m_pRemoteSplitter->SetColumnInfo(0, 145, 0);
    // The file lists take up a change of size; the trees keep theirs.
    m_pLocalSplitter->SetStretchPane(1);
    m_pRemoteSplitter->SetStretchPane(1);

    // The views host their side's path bar themselves: above the tree while it is shown,
    // above the list while it is hidden.
    m_LocalPathBar.m_bTreeHidden = false; // every view is shown at first
    // Tree and list of a side get the same bar by pointer. A toggle of the tree changes
    // m_bTreeHidden in it and then calls UpdateLayout on both views.
    GetLocalTreeView()->SetPathBar(&m_LocalPathBar);
    GetLocalListView()->SetPathBar(&m_LocalPathBar);
    m_RemotePathBar.m_bTreeHidden = false;
    GetRemoteTreeView()->SetPathBar(&m_RemotePathBar);
    GetRemoteListView()->SetPathBar(&m_RemotePathBar);
    QWidget* localSide = MakeSide(m_pLocalSplitter);
    localSide->setObjectName(QStringLiteral("LocalSide"));
    QWidget* remoteSide = MakeSide(m_pRemoteSplitter);
    remoteSide->setObjectName(QStringLiteral("RemoteSide"));
    // With switched views the local side is column 1. Code that sets or stores the local width
    // must make the same choice, as showEvent and SaveWindowPlacement do.
    m_pPaneSplitter->SetPane(0, m_bSwitchViews ? 1 : 0, localSide);
    m_pPaneSplitter->SetPane(0, m_bSwitchViews ? 0 : 1, remoteSide);
    m_pPaneSplitter->SetColumnInfo(0, 432, 1);

    setCentralWidget(m_pMainSplitter);
    m_bClientCreated = true;
    m_nLocalListStyle = CSettingsStore::GetNumber(OPTION_LOCALLISTVIEWSTYLE);
    m_nRemoteListStyle = CSettingsStore::GetNumber(OPTION_REMOTELISTVIEWSTYLE);
    m_nHideLocalColumns = CSettingsStore::GetNumber(OPTION_HIDELOCALCOLUMNS);
    m_nHideRemoteColumns = CSettingsStore::GetNumber(OPTION_HIDEREMOTECOLUMNS);
    // The remote list gets its style and columns once it is linked to the engine.
    GetLocalListView()->ListCtrl()->SetListStyle(m_nLocalListStyle);
    GetLocalListView()->ListCtrl()->HideColumns(m_nHideLocalColumns);
    return true;
}

// --- Bars ------------------------------------------------------------------------------

bool CMainFrame::CreateToolbars()
{
    m_pToolBar = addToolBar(QStringLiteral("Toolbar"));
    m_pToolBar->setObjectName(QStringLiteral("ToolBar"));
    m_pToolBar->setIconSize(QSize(16, 16));
    m_pToolBar->setProperty("controlId", 0xE800);
    for (const ToolBarEntry& entry : kToolBarEntries) {
        if (entry.commandId == 0) {
            m_pToolBar->addSeparator();
            continue;
        }
        QAction* action = m_pToolBar->addAction(programicons::Icon(entry.glyph), resources::Text(entry.commandId));
        action->setProperty("commandId", entry.commandId);
        action->setToolTip(resources::Text(entry.commandId));
        action->setStatusTip(resources::Text(entry.commandId));
        action->setCheckable(entry.checkable);
        // The checkable buttons stand for parts of the window, and all of those are shown at
        // first, so they start checked.
        action->setChecked(entry.checkable);
    }
    CreateSiteMenu();
    CreateSettingsCommand();

    CreateQuickConnectBar();
    m_pQuickConnectToolBar->setVisible(m_bShowQuickConnectBar);
    LoadRecentServers();
    // The look-up runs anew at each call and so sees the queue and the recent servers of that
    // moment. It captures this frame, which is why the destructor takes it back.
    CSiteStorage::SetOtherAccountsLookup([this] { return AccountsOutsideSites(TransferQueue(), m_RecentServers); });
    return true;
}

void CMainFrame::CreateSiteMenu()
{
    QAction* siteManager = CommandAction(32853);
    connect(siteManager, &QAction::triggered, this, [this] { OnSiteManager(); });
    CSiteManagerDlg::InstallPasswordPrompt();
    m_pSiteMenu = new QMenu(this);
    m_pSiteMenu->setObjectName(QStringLiteral("SiteMenu"));
    // Makes a split button: its face opens the site manager and its arrow the menu. The cast gives
    // null if the tool bar made another kind of widget for the action, and the button then stays
    // without a menu.
    if (auto* button = qobject_cast<QToolButton*>(m_pToolBar->widgetForAction(siteManager))) {
        button->setMenu(m_pSiteMenu);
        button->setPopupMode(QToolButton::MenuButtonPopup);
    }
    // The menu shows the sites as they are stored at the moment it opens.
    connect(m_pSiteMenu, &QMenu::aboutToShow, this, [this] {
        m_pSiteMenu->clear();
        // clear() removes the actions but not the submenus, which are children of the menu and
        // would pile up with each opening.
        qDeleteAll(m_pSiteMenu->findChildren<QMenu*>(Qt::FindDirectChildrenOnly));
        // Kept in a member because the triggered handler looks up the chosen site in it by the
        // number the action carries.
        m_pSiteMenuList = std::make_unique<CSiteMenuList>();
        m_pSiteMenuList->Load(m_pSiteMenu);
    });
    connect(m_pSiteMenu, &QMenu::triggered, this, [this](QAction* action) {
        const CSiteEntry* chosen = m_pSiteMenuList ? m_pSiteMenuList->SiteOf(action->data().toInt()) : nullptr;
        if (chosen == nullptr)
            return;
        // A copy, because CheckSitePassword takes a pointer to an entry it may change, while the
        // list hands out a const one. A false answer ends the matter without a connection.
        CSiteEntry site = *chosen;
        if (CSiteStorage::CheckSitePassword(&site))
            ConnectSite(site);
    });
}

// The dialog's site is read only after OK; leaving it in another way connects to nothing.
void CMainFrame::OnSiteManager()
{
    CSiteManagerDlg dialog(this);
    if (dialog.DoModal() == platform::IDOK)
        ConnectSite(dialog.m_Site);
}

// The common end of the site menu and the site manager. The anonymous password is read from the
// settings at each connection, so a change in the options applies to the next one.
void CMainFrame::ConnectSite(const CSiteEntry& site)
{
    ConnectSiteServer(ServerOfSite(site, CSettingsStore::GetText(OPTION_ANONYMOUSPASSWORD)), site.m_LocalDir);
}

void CMainFrame::CreateQuickConnectBar()
{
    addToolBarBreak();
    m_pQuickConnectToolBar = addToolBar(QStringLiteral("Quickconnect"));
    m_pQuickConnectToolBar->setObjectName(QStringLiteral("QuickConnectToolBar"));
    m_pQuickConnectToolBar->setProperty("controlId", 0xE805);
    m_pQuickConnectBar = new CTransparentDialogBar();
    m_pQuickConnectBar->setObjectName(QStringLiteral("QuickConnectBar"));
    auto* row = new QHBoxLayout(m_pQuickConnectBar);
    row->setContentsMargins(4, 1, 4, 1);
    struct Field {
        const char* label;
        int controlId;
        int width;
    };
    const Field fields[] = {
        {"Address:", 1050, 150}, {"User:", 1206, 100}, {"Password:", 1127, 100}, {"Port:", 1130, 45}};
    for (const Field& field : fields) {
        auto* label = new QLabel(QString::fromLatin1(field.label), m_pQuickConnectBar);
        auto* edit = new QLineEdit(m_pQuickConnectBar);
        edit->setProperty("controlId", field.controlId);
        edit->setObjectName(QStringLiteral("QuickConnectField%1").arg(field.controlId));
        edit->setFixedWidth(field.width);
        label->setBuddy(edit);
        // The control ids single out two fields: 1127 hides what is typed, and 1130 takes whole
        // numbers from 0 to 65535.
        if (field.controlId == 1127)
            edit->setEchoMode(QLineEdit::Password);
        if (field.controlId == 1130)
            edit->setValidator(new QIntValidator(0, 65535, edit));
        // Enter in a field connects, as the button does.
        connect(edit, &QLineEdit::returnPressed, this, [this] { QuickConnect(false); });
        row->addWidget(label);
        row->addWidget(edit);
    }
    m_pQuickConnectButton =
        new CDropMenuButton(QStringLiteral("Quick&connect"), m_pQuickConnectBar, kQuickConnectButtonId);
    m_pQuickConnectButton->setObjectName(QStringLiteral("QuickConnectButton"));
    m_pQuickConnectButton->setMinimumWidth(110);
    m_pQuickConnectButton->AppendMenuItem(32834);
    m_pQuickConnectButton->AppendMenuItem(32835);
    m_pQuickConnectButton->AppendMenuItem(32902);
    // The three menu items arrive here with their command ids, while a plain click on the button
    // goes to QuickConnect through the connection below.
    m_pQuickConnectButton->SetCommandHandler([this](unsigned int id) { OnQuickConnectCommand(id); });
    connect(m_pQuickConnectButton, &QPushButton::clicked, this, [this] { QuickConnect(false); });
    row->addWidget(m_pQuickConnectButton);
    // Takes the spare width of a wide bar, so the fields and the button stay together at the left.
    row->addStretch(1);
    m_pQuickConnectToolBar->addWidget(m_pQuickConnectBar);
}

void CMainFrame::CreateStatusBar()
{
    QStatusBar* bar = statusBar();
    bar->setObjectName(QStringLiteral("StatusBar"));
    bar->setSizeGripEnabled(true);
    const QFontMetrics metrics = bar->fontMetrics();
    for (int index = 0; index < PaneCount; ++index) {
        auto* pane = new QLabel(bar);
        pane->setObjectName(QStringLiteral("StatusPane%1").arg(index));
        // The indicator text only gives the pane its least width and is not shown. The null entry
        // takes string 15 from the resources, so that pane's width follows the text found there.
        const QString indicator =
            kIndicatorTexts[index] ? QString::fromLatin1(kIndicatorTexts[index]) : resources::Text(15);
        pane->setMinimumWidth(metrics.horizontalAdvance(indicator));
        m_StatusPanes[index] = pane;
    }
    m_StatusPanes[PaneMessage]->setText(QStringLiteral("Ready"));
    m_StatusPanes[PaneMessage]->setMinimumWidth(200);
    // The stretch of 1 gives the message all the width the permanent panes leave.
    bar->addWidget(m_StatusPanes[PaneMessage], 1);
    m_StatusPanes[PaneSecure]->setFixedWidth(20);
    m_StatusPanes[PaneProgress]->setFixedWidth(100);
    m_StatusPanes[PaneRecvLed]->setFixedWidth(16);
    m_StatusPanes[PaneSendLed]->setFixedWidth(16);
    for (int index = 1; index < PaneCount; ++index) {
        // The secure pane and the panes from PaneRecvLed on have no frame; the others look sunken.
        m_StatusPanes[index]->setFrameStyle(
            index == PaneSecure || index >= PaneRecvLed ? QFrame::NoFrame : QFrame::Panel | QFrame::Sunken);
        bar->addPermanentWidget(m_StatusPanes[index]);
    }

    // The progress bar, the lights and the icon are children of their panes without a layout.
    // PlaceStatusChildren therefore has to set their places here and again when the window is
    // shown or resized or a pane's text changes.
    m_pProgressCtrl = new CPercentProgressCtrl(m_StatusPanes[PaneProgress]);
    m_pProgressCtrl->setObjectName(QStringLiteral("ProgressCtrl"));
    m_pProgressCtrl->SetRange(0, 100);
    m_pProgressCtrl->SetStep(1);
    m_pProgressCtrl->SetShowText(true);
    m_pProgressCtrl->hide();

    m_pRecvLed = new CLedCtrl(m_StatusPanes[PaneRecvLed]);
    m_pRecvLed->setObjectName(QStringLiteral("RecvLed"));
    // Offset 16 is the green row of the light sheet and offset 0 the red one, so receiving blinks
    // green and sending red. Both start dark.
    m_pRecvLed->SetLed(16, CLedCtrl::kStateOff, 0);
    m_pSendLed = new CLedCtrl(m_StatusPanes[PaneSendLed]);
    m_pSendLed->setObjectName(QStringLiteral("SendLed"));
    m_pSendLed->SetLed(0, CLedCtrl::kStateOff, 0);

    m_pSecureIcon = new QLabel(m_StatusPanes[PaneSecure]);
    m_pSecureIcon->setObjectName(QStringLiteral("SecureIcon"));
    m_pSecureIcon->setPixmap(programicons::Icon(programicons::Glyph::Secure).pixmap(16, 16));
    m_pSecureIcon->hide();
    PlaceStatusChildren();
}

void CMainFrame::PlaceStatusChildren()
{
    // Resize events can come before the status bar is built. The four children are made together,
    // so the first one stands for all of them.
    if (m_pProgressCtrl == nullptr)
        return;
    m_pProgressCtrl->setGeometry(m_StatusPanes[PaneProgress]->rect());
    const QRect recv = m_StatusPanes[PaneRecvLed]->rect();
    m_pRecvLed->setGeometry(recv.translated(0, 1));
    const QRect send = m_StatusPanes[PaneSendLed]->rect();
    m_pSendLed->setGeometry(send.translated(0, 1));
    const QRect secure = m_StatusPanes[PaneSecure]->rect();
    // Keeps the 16 pixel icon at the right edge: in a pane 20 wide, right() is 19 and the icon
    // starts at 4.
    m_pSecureIcon->setGeometry(QRect(secure.right() - 15, secure.top(), 16, secure.height()));
}

// --- Engine ----------------------------------------------------------------------------

void CMainFrame::CreateEngine()
{
    m_pApi = std::make_unique<CMorovantaApi>();
    m_pApi->Init(WindowHandle(), 0, ProgramConnections());
    // OnWindowMessage compares messages with this number and takes 0 to mean that no engine has
    // been set up.
    m_nReplyMessage = m_pApi->GetReplyMessage();
    m_pApi->SetDebugLevel(CSettingsStore::GetNumber(OPTION_DEBUGTRACE) ? 4 : 0);
    m_bShowHiddenFiles = CSettingsStore::GetNumber(OPTION_ALWAYSSHOWHIDDENFILES) != 0;
    m_pApi->SetEngineOption(API_OPTION_SHOW_HIDDEN, m_bShowHiddenFiles ? 1 : 0);

    // The hooks for status lines and the remote list look up their view at each call and do
    // nothing, or answer no, while there is none. They all capture this frame, so the command
    // queue must not outlive it.
    CEngineCommandQueue::Hooks hooks;
    hooks.setTitle = [this](const QString& title) { setWindowTitle(title); };
    hooks.showStatus = [this](const std::string& text, int type) {
        if (CStatusView* log = GetStatusView())
            log->ShowStatus(text, type);
    };
    hooks.listResult = [this](bool success, const CRemotePath& path, const std::string& subdir) {
        if (CFtpView* view = GetRemoteListView())
            view->ListCtrl()->OnListResult(success, path, subdir);
    };
    hooks.remoteListNeedsRefresh = [this] {
        CFtpView* view = GetRemoteListView();
        return view != nullptr && view->ListCtrl()->NeedsRefresh();
    };
    hooks.transferReply = [this](int replyBits) {
        if (CTransferQueue* queue = TransferQueue())
            queue->ProcessReply(replyBits, -1);
    };
    hooks.refreshLocalFile = [this](const std::string& localFile) { GetLocalListView()->RefreshFile(localFile); };
    // The queue's items wait while the main connection runs the user's commands.
    hooks.startQueueProcessing = [this] {
        if (CTransferQueue* queue = TransferQueue())
            queue->StartProcessing(queue->GetProcessingMode());
    };
    hooks.askPassword = [this](std::string& password) { return AskPassword(password); };
    m_pCommandQueue = std::make_unique<CEngineCommandQueue>(m_pApi.get(), std::move(hooks));
    if (CStatusView* log = GetStatusView()) {
        log->LogCtrl()->SetHooks({[this] { return IsConnected(); },
                                  [this](const std::string& command) { return m_pCommandQueue->RawCommand(command); }});
    }
    // Last, because it hands the command queue made above to the remote list, tree and combo.
    LinkRemotePane();
}

void CMainFrame::LinkRemotePane()
{
    LinkRemoteList();
    GetRemoteListView()->ListCtrl()->SetListStyle(m_nRemoteListStyle);
    GetRemoteListView()->ListCtrl()->HideColumns(m_nHideRemoteColumns);
    GetRemoteTreeView()->TreeCtrl()->SetCommandQueue(m_pCommandQueue.get());
    // The cast is unchecked; it relies on CreateClient having put a CRemotePathCombo into this
    // bar.
    static_cast<CRemotePathCombo*>(m_RemotePathBar.m_pCombo)->SetCommandQueue(m_pCommandQueue.get());
}

void CMainFrame::LinkRemoteList()
{
    CRemoteListCtrl::Links links;
    links.commandQueue = m_pCommandQueue.get();
    links.transfers = TransferQueue();
    // A function instead of a copy, so the list gets the local folder as it is when it asks.
    links.localFolder = [this] { return m_LocalFolder; };
    links.uploadFile = [this](const std::string& localFolder, const std::string& name,
                              const CRemotePath& remoteFolder) {
        CQueueRecordRequest request;
        request.download = false;
        request.fileName = name;
        request.localFolder = localFolder;
        request.remotePath = remoteFolder;
        AddQueueItem(request, true);
    };
    links.uploadDirectory = [this](const std::string& localFolder, const std::string& subfolder) {
        UploadDirectory(localFolder, subfolder, true, "", "");
    };
    GetRemoteListView()->ListCtrl()->SetLinks(std::move(links));
}

// A null listing empties the remote panes and leaves the combo's path alone. The path is read
// first because the listing is then moved into the list view.
void CMainFrame::ShowRemoteListing(std::unique_ptr<CDirectoryListing> listing)
{
    auto* combo = static_cast<CRemotePathCombo*>(m_RemotePathBar.m_pCombo);
    if (listing != nullptr)
        combo->SetPath(listing->m_Path);
    CFtpView* list = GetRemoteListView();
    list->SetListing(std::move(listing));
    // The parameter has been moved from by now, so the tree is given the listing the list's model
    // holds. The list must therefore be updated before the tree.
    GetRemoteTreeView()->SetListing(list->ListCtrl()->Model()->Listing());
}

// Fills in the hooks through which the queue uses the main connection, the log, the lights and the
// window. They are installed before the queue is created, and the stored items are loaded last,
// when all of it is in place.
bool CMainFrame::CreateQueue()
{
    CTransferQueue* queue = TransferQueue();
    if (!queue)
        return false;
    CQueueHooks hooks;
    hooks.isConnected = [this] { return IsConnected(); };
    // The main engine's own server: the look-up never asks for a password.
    hooks.connectedServer = [this](CServerInfo& server) {
        return m_pApi && m_pApi->GetCurrentServer(server) == REPLY_OK;
    };
    // A recursive operation counts as busy on its own, whatever IsBusy says at that moment, so the
    // queue keeps off the main connection until it is over.
    hooks.primaryBusy = [this] { return m_pCommandQueue->IsBusy() || m_pCommandQueue->RecursiveOperation() != 0; };
    hooks.primaryTransfer = [this](const CTransferFileInfo& transfer) {
        return m_pCommandQueue->FileTransfer(transfer);
    };
    hooks.cancelPrimary = [this] { m_pCommandQueue->Cancel(); };
    hooks.showStatus = [this](const std::string& text, int type) {
        if (CStatusView* log = GetStatusView())
            log->ShowStatus(text, type);
    };
    // Direction 0 is the receive light and any other the send light. Blink restarts its time, so
    // steady traffic keeps the light on until 100 ms after the last call.
    hooks.blinkLed = [this](int direction) { (direction == 0 ? m_pRecvLed : m_pSendLed)->Blink(100); };
    // Slot engines' questions are answered from this run's decisions where they cover them.
    hooks.addRequest = [](CMorovantaApi* pApi, std::unique_ptr<CAsyncRequest> request) {
        CEngineRequestQueue::AddRequest(std::move(request), pApi, true);
    };
    // The queue's engines end at close; the main engine ends with them, all at once, so
    // that closing takes one engine's time, not the sum.
    hooks.destroyEngines = [this](std::vector<CMorovantaApi*> engines) {
        // Only the first call takes the main engine along. Setting m_bQuit here also tells
        // EndEngines, which tests it after QueryClose, that this engine has been ended already.
        if (!m_bQuit && m_pApi) {
            m_bQuit = true;
            engines.push_back(m_pApi.get());
        }
        // Waiting questions go before their engines do, so none is left to be answered for an
        // engine that has ended.
        for (const CMorovantaApi* engine : engines)
            CEngineRequestQueue::DropRequestsOf(engine);
        DestroyEnginesTogether(engines);
    };
    // Posted, so the window closes from the event loop and not in the middle of the queue's own
    // call.
    hooks.closeMainWindow = [this] { platform::PostMessage(WindowHandle(), platform::WM_CLOSE, 0, 0); };
    m_pViewEdit =
        std::make_unique<CViewEditWatcher>(WindowHandle(), CViewEditWatcher::Hooks{[this](const CQueueItem& upload) {
                                               if (!TransferQueue())
                                                   return false;
                                               // The changed file goes back as an upload with the
                                               // open mode of its item, and the queue is started at
                                               // once. Without a queue the answer is false and
                                               // nothing is added.
                                               AddQueueItem(upload.Transfer(), true, upload.m_nOpenMode);
                                               ProcessQueue(QUEUEPROCESS_NOW);
                                               return true;
                                           }});
    hooks.viewEditLocalPath = [this](const std::string& remoteFile) { return m_pViewEdit->MakeLocalPath(remoteFile); };
    hooks.transferType = [this] { return m_nTransferType; };
    hooks.viewEdit = [this](const CQueueItem& item) { m_pViewEdit->Open(item); };
    hooks.viewEditUploaded = [this](const CQueueItem& item) { m_pViewEdit->Uploaded(item); };
    LinkQueueToFrame(hooks);
    queue->SetHooks(std::move(hooks));
    if (!queue->Create())
        return false;
    queue->LoadQueue();
    return true;
}

CQueueListCtrl* CMainFrame::QueueList() const
{
    CQueueView* view = GetQueueView();
    return view ? view->GetListCtrl() : nullptr;
}

// The queue belongs to its view. The result is null when that place of the splitter holds no queue
// view, so it has to be tested before use.
CTransferQueue* CMainFrame::TransferQueue() const
{
    CQueueView* view = GetQueueView();
    return view ? view->GetTransferQueue() : nullptr;
}

void CMainFrame::AddQueueItem(const CTransferFileInfo& transfer, bool bTransferNow, int nOpenMode)
{
    if (CTransferQueue* queue = TransferQueue())
        queue->AddTransfer(transfer, bTransferNow, nOpenMode);
}

// Gathered anew at each call, so a changed transfer type, ASCII file list or drop target applies
// from the next item on. m_FillQueueContext runs last and can therefore overrule what was set
// before it.
CQueueRecordContext CMainFrame::QueueRecordContext() const
{
    CQueueRecordContext context;
    context.transferType = m_nTransferType;
    context.asciiFiles = CSettingsStore::GetText(OPTION_ASCIIFILES);
    context.dropTarget = m_DropTarget;
    if (m_FillQueueContext)
        m_FillQueueContext(context);
    return context;
}

void CMainFrame::AddQueueItem(const CQueueRecordRequest& request, bool bTransferNow)
{
    CTransferFileInfo transfer;
    // A request that BuildQueueRecord turns down adds nothing.
    if (BuildQueueRecord(QueueRecordContext(), request, transfer))
        AddQueueItem(transfer, bTransferNow, request.openMode);
}

// Walks the folder with two callbacks: the first queues an upload for a file it is given, the
// second has a remote folder made. Both use one context taken before the walk, so a drop target or
// setting that changes meanwhile cannot split the upload between two places.
void CMainFrame::UploadDirectory(const std::string& folder, const std::string& subfolder, bool bTransferNow,
                                 const std::string& user, const std::string& password)
{
    const CQueueRecordContext context = QueueRecordContext();
    WalkUploadFolder(
        folder, subfolder,
        [&](const std::string& entryFolder, const std::string& name, const std::string& subfolderList) {
            CQueueRecordRequest request;
            request.download = false;
            request.fileName = name;
            request.subfolder = subfolderList;
            request.localFolder = entryFolder;
            request.user = user;
            request.password = password;
            CTransferFileInfo transfer;
            if (BuildQueueRecord(context, request, transfer))
                AddQueueItem(transfer, bTransferNow, OPENMODE_NONE);
        },
        [&](const std::string& subfolderList) {
            // The drop target counts if it is set and can be read, else the context's remote
            // folder. With neither, or without a command queue, no folder is made.
            CRemotePath target;
            if (context.dropTarget.empty() || !target.Deserialize(context.dropTarget))
                target = context.remoteFolder;
            if (target.IsEmpty() || !m_pCommandQueue)
                return;
            // The list of subfolders is added below the target, so the new folder keeps its place
            // in the tree.
            target.AddSerializedSubdirs(subfolderList);
            m_pCommandQueue->MakeDir(target);
        });
}

void CMainFrame::ProcessQueue(int nMode)
{
    if (CTransferQueue* queue = TransferQueue())
        queue->StartProcessing(nMode);
}

bool CMainFrame::IsConnected() const { return m_pCommandQueue && m_pCommandQueue->IsConnected(); }

void CMainFrame::OnCancel()
{
    if (platform::ShowMessageBox(resources::LoadString(resources::text::kReallyCancelOperation),
                                 platform::MB_ICONQUESTION | platform::MB_YESNO) == platform::IDYES)
        m_pCommandQueue->Cancel();
}

void CMainFrame::OnDisconnect()
{
    m_pCommandQueue->Cancel();
    m_pCommandQueue->Disconnect();
    // The queue's idle connections to that server go with it; running transfers go on.
    CServerInfo server;
    CRemotePath path;
    if (CTransferQueue* queue = TransferQueue(); queue && m_pCommandQueue->GetLastServer(server, path))
        queue->DisconnectIdleSlots(server);
}

// Does nothing while a command runs, while connected or when no last server is known. The listing
// is requested right after Connect without waiting for its reply; the order is left to the command
// queue. A known path is listed again, otherwise a plain List is sent.
void CMainFrame::OnReconnect()
{
    if (m_pCommandQueue->IsBusy() || IsConnected())
        return;
    CServerInfo server;
    CRemotePath path;
    if (!m_pCommandQueue->GetLastServer(server, path))
        return;
    m_pCommandQueue->Connect(server);
    if (path.IsEmpty())
        m_pCommandQueue->List(LIST_USE_CACHE, true);
    else
        m_pCommandQueue->ListPath(path, LIST_USE_CACHE, true);
}

LRESULT CMainFrame::OnWindowMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    // Tested first and only once the number is known: before the engine exists it is 0, and a
    // message numbered 0 must not be taken for a notice.
    if (m_nReplyMessage != 0 && message == m_nReplyMessage) {
        OnEngineNotification(wParam, lParam);
        return 1;
    }
    if (message == platform::WM_CLOSE) {
        // Runs closeEvent. A posted WM_CLOSE, whether from the queue, an engine's quit notice or
        // closeEvent itself, is thus one more pass of the closing.
        close();
        return 0;
    }
    if (message == platform::WM_TIMER) {
        OnTimer(wParam);
        return 0;
    }
    if (message == WM_VIEWEDIT_FILECHANGED) {
        // Taken out of lParam before the watcher is tested, so the item is freed even when there
        // is none.
        std::unique_ptr<CQueueItem> item = CViewEditWatcher::TakeChangedItem(lParam);
        if (m_pViewEdit)
            m_pViewEdit->OfferUpload(std::move(item));
        return 1;
    }
    if (message == WM_PROCESS_CMDLINE) {
        ProcessCommandLine();
        return 0;
    }
    return platform::DefWindowProc(WindowHandle(), message, wParam, lParam);
}

void CMainFrame::OnTimer(platform::UINT_PTR id)
{
    if (id == m_nRetryTimerId) {
        if (m_pCommandQueue)
            m_pCommandQueue->OnTimer();
        UpdateCommandStates();
        return;
    }
    if (id == TIMER_CLOSE_WHEN_IDLE) {
        if (TransferQueue() && TransferQueue()->GetProcessingMode() != QUEUEPROCESS_NONE)
            return; // the queue still works: close at a later tick
        // Stopped before the message is posted, so later ticks do not ask for the close again.
        m_pWindow->KillTimer(TIMER_CLOSE_WHEN_IDLE);
        platform::PostMessage(WindowHandle(), platform::WM_CLOSE, 0, 0);
    }
}

// Splits wParam into the kind of notice and a low word whose meaning depends on the kind. A record
// comes as a pointer in lParam; TakeNotificationRecord turns it into an owning pointer, so it is
// freed when its case ends unless it is passed on.
void CMainFrame::OnEngineNotification(WPARAM wParam, LPARAM lParam)
{
    // Numbers from here up are not the frame's own, so it leaves before anything in them is read
    // or freed.
    if (wParam >= NOTIFY_FOREIGN_FIRST)
        return;
    const int kind = NotifyKindOf(wParam);
    const int low = static_cast<int>(platform::LoWord(wParam));
    if (!m_pApi) {
        ::FreeNotificationRecord(wParam, lParam); // the engine is gone: nothing to act on
        return;
    }
    switch (kind) {
    case NOTIFY_REPLY:
        // For a reply, lParam holds reply bits. The remote panes are emptied before the command
        // queue gets the reply, so whatever it does next meets cleared panes.
        if (lParam & REPLY_DISCONNECTED) {
            m_RemotePathBar.m_pCombo->setEditText(QString());
            m_RemotePathBar.m_pCombo->setEnabled(false);
            ShowRemoteListing(nullptr);
            ShowTransferStatus(nullptr);
        }
        // Once closing has begun, replies no longer reach the command queue, so they cannot make
        // it start another command.
        if (!m_bQuit && m_pCommandQueue)
            m_pCommandQueue->ProcessReply(static_cast<int>(lParam), low);
        break;
    case NOTIFY_LISTING:
        if (auto listing = TakeNotificationRecord<NOTIFY_LISTING>(wParam, lParam)) {
            m_pCommandQueue->SetCurrentPath(listing->m_Path);
            // The server first: a new one empties the combo's history of paths.
            static_cast<CRemotePathCombo*>(m_RemotePathBar.m_pCombo)->SetServer(listing->m_Server);
            const QString text = QString::fromStdString(listing->m_Path.GetPath());
            m_RemotePathBar.m_pCombo->setEnabled(true);
            // Remote paths that differ only in case can be different folders, so the search minds
            // the case. A path listed before is not added a second time.
            if (m_RemotePathBar.m_pCombo->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0)
                m_RemotePathBar.m_pCombo->addItem(text);
            // After addItem, because the first item added to an empty combo becomes the current
            // one and replaces the text.
            m_RemotePathBar.m_pCombo->setEditText(text);
            // Has to come before the next line, which moves the listing away.
            CLastServer::StorePath(listing->m_Path, listing->m_Server.m_nServerType);
            ShowRemoteListing(std::move(listing));
        }
        break;
    case NOTIFY_SOCKET_ACTIVITY:
        (low == 0 ? m_pRecvLed : m_pSendLed)->Blink(100);
        break;
    case NOTIFY_SECURE_STATE:
        if (m_pSecureIcon)
            m_pSecureIcon->setVisible(low != 0);
        break;
    case NOTIFY_ASYNC_REQUEST: {
        // While closing, a question is not asked; its record goes with the notice.
        auto request = TakeNotificationRecord<NOTIFY_ASYNC_REQUEST>(wParam, lParam);
        if (!request || m_bQuit)
            break;
        // A queue item on this connection that had moved data resumes without asking.
        if (low == ASYNCREQ_FILE_EXISTS && TransferQueue() && TransferQueue()->CheckPrimaryResume())
            m_pApi->AnswerAsyncRequest(FILEEXISTS_RESUME, std::move(request));
        else
            CEngineRequestQueue::AddRequest(std::move(request), m_pApi.get(), false);
        break;
    }
    case NOTIFY_LOG_LINE:
        if (const auto line = TakeNotificationRecord<NOTIFY_LOG_LINE>(wParam, lParam))
            if (CStatusView* log = GetStatusView())
                log->ShowStatus(line->m_Text, line->m_nType);
        break;
    case NOTIFY_TRANSFER_STATUS: {
        const auto status = TakeNotificationRecord<NOTIFY_TRANSFER_STATUS>(wParam, lParam);
        // A status with direction 0 is still shown below, but the queue does not get it.
        if (status && status->m_nDirection != 0 && TransferQueue()) {
            // The queue item on this connection keeps its own copy of the progress.
            auto copy = std::make_unique<CTransferStatus>(*status);
            TransferQueue()->SetTransferStatus(nullptr, copy);
        }
        // A missing record passes null, which clears the status panes.
        ShowTransferStatus(status.get());
        break;
    }
    case NOTIFY_ENGINE_QUIT:
        // closeEvent looks at this flag, so it is set before the message that brings the next
        // pass.
        m_bMainEngineEnded = true;
        platform::PostMessage(WindowHandle(), platform::WM_CLOSE, 0, 0);
        break;
    default:
        break;
    }
    // A reply can end a command or a connection, so the commands are refreshed now and not only at
    // the next tick.
    if (kind == NOTIFY_REPLY)
        UpdateCommandStates();
}

// --- Layout ----------------------------------------------------------------------------

void CMainFrame::ApplyInitialProportions()
{
    // The queue row starts 120 pixels high; each side shows tree and list half and half.
    m_pMainSplitter->SetRowInfo(kMainQueueRow, 120, 0);
    m_pMainSplitter->RecalcLayout();
    // The columns cannot be divided before the window has its width, so showEvent does it the
    // first time the window appears.
    m_bPaneWidthPending = true;
}

void CMainFrame::ApplyVisibilityOptions()
{
    if (CSettingsStore::GetNumber(OPTION_NOTOOLBAR))
        m_pToolBar->hide();
    if (CSettingsStore::GetNumber(OPTION_NOQUICKCONNBAR)) {
        m_bShowQuickConnectBar = false;
        m_pQuickConnectToolBar->hide();
    }
    if (CSettingsStore::GetNumber(OPTION_NOSTATUSBAR))
        statusBar()->hide();
    // The toggle handlers are used because they also keep the flag, the button's check mark and,
    // for a tree, the path bar in step with what is shown.
    if (CSettingsStore::GetNumber(OPTION_NOMESSAGELOG))
        OnToggleMessageLog();
    if (CSettingsStore::GetNumber(OPTION_NOTREEVIEW))
        OnToggleLocalTree();
    // This option is worded the other way round: 0 hides the tree, while the others hide their
    // part when they are set.
    if (CSettingsStore::GetNumber(OPTION_SHOWREMOTETREEVIEW) == 0)
        OnToggleRemoteTree();
    if (CSettingsStore::GetNumber(OPTION_NOQUEUE))
        OnToggleQueue();
}

void CMainFrame::ApplyStartFolder()
{
    // No start folder yet (the first start): home, where the user's files are.
    std::string folder = WithoutTrailingSeparators(CSettingsStore::GetText(OPTION_DEFAULTFOLDER));
    CFileStatus64 status;
    if (folder.empty() || (!IsBareDrive(folder) && !GetFileStatus64(folder, status)))
        folder = HomeFolder(); // where a missing start folder falls back to
    // The folder is not empty here, as HomeFolder gives at least "/", so back() has a character to
    // read.
    if (folder.back() != '/')
        folder += '/';
    SetLocalFolder(folder);
}

void CMainFrame::LinkLocalPane()
{
    // One handler serves the combo, the tree and the list. A folder chosen in one of them goes
    // through SetLocalFolder, which brings the other two along.
    auto setFolder = [this](const std::string& folder) { SetLocalFolder(folder); };
    static_cast<CLocalPathCombo*>(m_LocalPathBar.m_pCombo)->SetFolderHandler(setFolder);
    GetLocalTreeView()->GetTreeCtrl()->m_FolderSelected = setFolder;
    CLocalListCtrl* list = GetLocalListView()->ListCtrl();
    CLocalListLinks links;
    links.statusText = [this](const QString& text) { GetLocalListView()->SetStatusText(text); };
    links.folderSelected = setFolder;
    links.refreshViews = [this] {
        // Changing to the folder already shown makes the list read it again; the tree then
        // refreshes the same folder.
        GetLocalListView()->ChangeFolder(GetLocalListView()->GetCurrentFolder());
        GetLocalTreeView()->GetTreeCtrl()->RefreshFolder(GetLocalListView()->GetCurrentFolder());
    };
    links.addQueueItem = [this](const std::string& name, const std::string& folder, bool now, const std::string& user,
                                const std::string& pass) { QueueLocalFile(name, folder, now, user, pass); };
    auto uploadDirectory = [this](const std::string& pattern, const std::string& subfolder, bool now,
                                  const std::string& user, const std::string& pass) {
        UploadDirectory(FolderOfPattern(pattern), subfolder, now, user, pass);
    };
    links.uploadDirectory = uploadDirectory;
    GetLocalTreeView()->GetTreeCtrl()->m_UploadDirectory = uploadDirectory;
    GetLocalTreeView()->GetTreeCtrl()->m_ProcessQueue = [this] { ProcessQueue(QUEUEPROCESS_NOW); };
    links.processQueue = [this] { ProcessQueue(QUEUEPROCESS_NOW); };
    list->SetLinks(std::move(links));
    // Changes of sizes and times seen while the program was in the background.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            GetLocalListView()->RefreshIfPending();
    });
}

void CMainFrame::QueueLocalFile(const std::string& name, const std::string& folder, bool now, const std::string& user,
                                const std::string& pass)
{
    // An upload goes to the drop folder of a pane drag, else to the remote folder on display,
    // on the server of the listing shown.
    CQueueRecordRequest request;
    request.download = false;
    request.fileName = name;
    request.localFolder = folder;
    request.user = user;
    request.password = pass;
    AddQueueItem(request, now);
}

// Moves the whole local side to a folder. "/home/u" and "/home/u/" give the same result, as
// m_LocalFolder is kept with one separator at its end. Combo, list and tree are then all set from
// that member.
void CMainFrame::SetLocalFolder(const std::string& folder)
{
    if (folder.empty()) { // the list of mounted file systems
        m_LocalFolder.clear();
        m_LocalPathBar.m_pCombo->setEditText(QString());
        GetLocalListView()->ChangeFolder("");
        GetLocalTreeView()->SelectFolder("");
        return;
    }
    const std::string bare = folder == "/" ? std::string() : WithoutTrailingSeparators(folder);
    std::string withSeparator = bare.empty() && folder.empty() ? std::string("/") : bare;
    if (withSeparator.back() != '/')
        withSeparator += '/';
    // A bare drive is taken unchecked. Another folder must exist and be a directory; if not, the
    // combo goes back to the folder still in effect, and list and tree are left alone.
    if (!bare.empty() && !IsBareDrive(bare)) {
        CFileStatus64 status;
        if (!GetFileStatus64(bare, status) || !(status.m_attribute & CFileStatus64::kDirectory)) {
            m_LocalPathBar.m_pCombo->setEditText(QString::fromStdString(m_LocalFolder));
            return;
        }
    }
    m_LocalFolder = withSeparator;
    const QString text = QString::fromStdString(m_LocalFolder);
    m_LocalPathBar.m_pCombo->setEditText(text);
    if (m_LocalPathBar.m_pCombo->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0)
        m_LocalPathBar.m_pCombo->addItem(text);
    // Set again, because adding the first item to an empty combo replaces the text.
    m_LocalPathBar.m_pCombo->setEditText(text);
    GetLocalListView()->ChangeFolder(m_LocalFolder);
    GetLocalTreeView()->SelectFolder(m_LocalFolder);
}

void CMainFrame::CenterWindow()
{
    resize(kDefaultWidth, kDefaultHeight);
    if (QScreen* screen = QApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        // On a free area of 1920 x 1080 at the origin the centre is (959, 539), so the window
        // starts at (479, 199).
        move(available.center() - QPoint(kDefaultWidth / 2, kDefaultHeight / 2));
    }
}

// False makes Create centre the window. The window and its splitters are not touched until both
// stored texts have parsed and the rectangle has proved valid.
bool CMainFrame::RestoreWindowPlacement()
{
    if (CSettingsStore::GetNumber(OPTION_REMEMBERWINDOWSIZE) == 0)
        return false;
    int window[5];
    int splitter[5];
    if (!ParseFiveNumbers(CSettingsStore::GetText(OPTION_LASTWINDOWSIZE), window) ||
        !ParseFiveNumbers(CSettingsStore::GetText(OPTION_LASTSPLITTERPOS), splitter))
        return false;
    m_SavedLayout = {window[0] == 1, window[1],   window[2],   window[3],   window[4],
                     splitter[0],    splitter[1], splitter[2], splitter[3], splitter[4]};
    // The stored right and bottom lie one past the window, while QRect counts the last pixel
    // inside: left 100 and right 1060 give a width of 960. SaveWindowPlacement adds the 1 again.
    const QRect normal(QPoint(window[1], window[2]), QPoint(window[3] - 1, window[4] - 1));
    if (!normal.isValid())
        return false;
    // The normal rectangle is set before the maximized state, so leaving that state later returns
    // to it.
    setGeometry(normal);
    if (m_SavedLayout.maximizedPending)
        setWindowState(windowState() | Qt::WindowMaximized);

    // Until the window is laid out the queue row takes what the two stored rows leave.
    m_pMainSplitter->SetStretchPane(kMainQueueRow);
    m_pMainSplitter->SetRowInfo(kMainLogRow, m_SavedLayout.logHeight, 0);
    m_pMainSplitter->SetRowInfo(kMainMiddleRow, m_SavedLayout.middleHeight, 0);
    m_pMainSplitter->RecalcLayout();
    for (auto [splitter, location, size] :
         {std::tuple{m_pLocalSplitter, m_nLocalTreeLocation, m_SavedLayout.localFirst},
          std::tuple{m_pRemoteSplitter, m_nRemoteTreeLocation, m_SavedLayout.remoteFirst}}) {
        // The tree's stored size is a width when it stands beside the list and a height when it
        // stands above it.
        if (location == 1)
            splitter->SetColumnInfo(0, size, 0);
        else
            splitter->SetRowInfo(0, size, 0);
        splitter->RecalcLayout();
    }
    m_bPaneWidthPending = true; // the stored local width needs the pane splitter's width
    m_bLayoutRestored = true;
    return true;
}

void CMainFrame::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // Lays the window out at once; otherwise the splitters would still have their old sizes when
    // they are read below.
    if (layout() != nullptr)
        layout()->activate();
    // Runs at the first show only. A later one, such as a return from the tray, keeps the sizes
    // the user has set.
    if (m_bPaneWidthPending) {
        m_bPaneWidthPending = false;
        // The splitters got their sizes before the window had its size: apply them again
        // now that it has.
        m_pMainSplitter->RecalcLayout();
        // RestoreWindowPlacement may have made the queue row the one that stretches. From here on
        // the middle row takes up each change of height.
        m_pMainSplitter->SetStretchPane(kMainMiddleRow);
        for (CHideableSplitter* side : {m_pLocalSplitter, m_pRemoteSplitter}) {
            // The side's own layout must run first, so its splitter has the side's size before it
            // divides it.
            side->parentWidget()->layout()->activate();
            side->RecalcLayout();
        }
        const int total = m_pPaneSplitter->width() - m_pPaneSplitter->BarSize();
        const int localWidth = m_bLayoutRestored ? m_SavedLayout.localPaneWidth : total / 2;
        // Column 0 is the remote side when the views are switched. With 960 to share and a stored
        // local width of 400, it then gets 560.
        m_pPaneSplitter->SetColumnInfo(0, m_bSwitchViews ? total - localWidth : localWidth, 0);
        m_pPaneSplitter->RecalcLayout();
        if (!m_bLayoutRestored)
            HalveSides();
    }
    PlaceStatusChildren();
}

void CMainFrame::HalveSides()
{
    // A tree larger than its list gives up half the difference.
    for (auto [splitter, location] :
         {std::pair{m_pLocalSplitter, m_nLocalTreeLocation}, std::pair{m_pRemoteSplitter, m_nRemoteTreeLocation}}) {
        splitter->parentWidget()->layout()->activate();
        int first = 0, second = 0, minimum = 0;
        if (location == 1) {
            splitter->GetColumnInfo(0, first, minimum);
            splitter->GetColumnInfo(1, second, minimum);
        } else {
            splitter->GetRowInfo(0, first, minimum);
            splitter->GetRowInfo(1, second, minimum);
        }
        if (first <= second)
            continue;
        // A tree of 300 over a list of 100 becomes (300 + 100) / 2 = 200. A tree no larger than
        // its list has been passed over above.
        if (location == 1)
            splitter->SetColumnInfo(0, (first + second) / 2, 1);
        else
            splitter->SetRowInfo(0, (first + second) / 2, 1);
        splitter->RecalcLayout();
    }
}

void CMainFrame::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    PlaceStatusChildren();
}

void CMainFrame::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange)
        return;
    // The pane is missing if the state changes before the status bar is built.
    if (m_StatusPanes[PaneSendLed] != nullptr)
        m_StatusPanes[PaneSendLed]->setFixedWidth(isMaximized() ? 25 : 16);
    const auto* change = static_cast<QWindowStateChangeEvent*>(event);
    // Only the step into the minimized state counts. The old state also tells whether the window
    // was maximized, which OnTrayRestore needs to bring it back the same way.
    if (isMinimized() && !(change->oldState() & Qt::WindowMinimized)) {
        m_bWasMaximized = (change->oldState() & Qt::WindowMaximized) != 0;
        // Without a tray icon the window is not hidden, as nothing would be left on the desktop to
        // bring it back.
        if (CSettingsStore::GetNumber(OPTION_MINIMIZETOTRAY) == 1 && m_pTrayIcon) {
            // Hidden once the state change is through, so the desktop keeps no task button.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    hide();
                    m_pTrayIcon->ShowIcon();
                },
                Qt::QueuedConnection);
        }
    }
}

// The menu is built before the icon, which is given a pointer to it. Restore has to stay the first
// action, because a double click on the icon triggers whichever comes first.
void CMainFrame::CreateTrayIcon()
{
    m_pTrayMenu = std::make_unique<QMenu>();
    m_pTrayMenu->setObjectName(QStringLiteral("TrayMenu"));
    QAction* restore = m_pTrayMenu->addAction(framecommands::MenuText(32863));
    restore->setProperty("commandId", 32863);
    m_pTrayMenu->setDefaultAction(restore);
    QAction* exit = m_pTrayMenu->addAction(framecommands::MenuText(32862));
    exit->setProperty("commandId", 32862);
    connect(restore, &QAction::triggered, this, [this] { OnTrayRestore(); });
    connect(exit, &QAction::triggered, this, [this] { OnTrayExit(); });
    ReplaceTrayIcon(platform::gui::MakeSystemTrayIcon(this));
}

// Takes ownership of the icon and replaces the one before. Null is allowed: the frame then has no
// tray icon and minimizes in the usual way.
void CMainFrame::ReplaceTrayIcon(std::unique_ptr<platform::gui::ITrayIcon> icon)
{
    m_pTrayIcon = std::move(icon);
    if (!m_pTrayIcon)
        return;
    m_pTrayIcon->SetToolTip(QStringLiteral("Morovanta"));
    m_pTrayIcon->SetIcon(programicons::Icon(programicons::Glyph::Program));
    m_pTrayIcon->SetMenu(m_pTrayMenu.get());
    // A double click runs the tray menu's first command ("&Restore").
    m_pTrayIcon->onDoubleClicked = [this] {
        if (!m_pTrayMenu->actions().isEmpty())
            m_pTrayMenu->actions().first()->trigger();
    };
}

void CMainFrame::OnTrayRestore()
{
    if (m_bWasMaximized)
        showMaximized();
    else
        showNormal();
    m_bWasMaximized = false;
    if (m_pTrayIcon)
        m_pTrayIcon->HideIcon();
}

// m_bQuit is set once the engines are being ended, so a second Exit does not start another close.
void CMainFrame::OnTrayExit()
{
    if (!m_bQuit)
        close();
}

// --- Views -----------------------------------------------------------------------------

CStatusView* CMainFrame::GetStatusView() const
{
    // The logical row finds the log even while it is hidden. The cast gives null for a missing or
    // different pane, which callers test for.
    return dynamic_cast<CStatusView*>(m_pMainSplitter->GetPane(kMainLogRow, 0));
}

CQueueView* CMainFrame::GetQueueView() const
{
    return dynamic_cast<CQueueView*>(m_pMainSplitter->GetPane(kMainQueueRow, 0));
}

CLocalView* CMainFrame::GetLocalTreeView() const { return dynamic_cast<CLocalView*>(m_pLocalSplitter->GetPane(0, 0)); }

// The list is at row 1, column 0 below the tree or at row 0, column 1 beside it. This must match
// the place CreateClient gave it.
CLocalView2* CMainFrame::GetLocalListView() const
{
    return dynamic_cast<CLocalView2*>(m_pLocalSplitter->GetPane(1 - m_nLocalTreeLocation, m_nLocalTreeLocation));
}

CFtpView* CMainFrame::GetRemoteListView() const
{
    return dynamic_cast<CFtpView*>(m_pRemoteSplitter->GetPane(1 - m_nRemoteTreeLocation, m_nRemoteTreeLocation));
}

CFtpTreeView* CMainFrame::GetRemoteTreeView() const
{
    return dynamic_cast<CFtpTreeView*>(m_pRemoteSplitter->GetPane(0, 0));
}

// --- Show and hide ---------------------------------------------------------------------

void CMainFrame::OnToggleQueue()
{
    // The flag is flipped first and the new value acted on. A hidden row leaves its height to the
    // middle row, and the splitter gives both their former heights when it is shown again.
    m_bShowQueue = !m_bShowQueue;
    if (m_bShowQueue)
        m_pMainSplitter->ShowRow(kMainQueueRow);
    else
        m_pMainSplitter->HideRow(kMainQueueRow, kMainMiddleRow);
    // Needed because the toggle is also called at the start, without a click. setChecked does not
    // send the triggered signal, so it does not set off the command again.
    CommandAction(32850)->setChecked(m_bShowQueue);
}

void CMainFrame::OnToggleMessageLog()
{
    m_bShowMessageLog = !m_bShowMessageLog;
    if (m_bShowMessageLog)
        m_pMainSplitter->ShowRow(kMainLogRow);
    else
        m_pMainSplitter->HideRow(kMainLogRow, kMainMiddleRow);
    CommandAction(32870)->setChecked(m_bShowMessageLog);
}

namespace {

// Pane 0 is the tree and pane 1 the list, which takes the room a hidden tree leaves. The location
// picks the calls for columns or for rows, since a side splitter has several of only one kind.
void ToggleTree(CHideableSplitter* splitter, int location, bool show)
{
    if (location == 1) {
        if (show)
            splitter->ShowColumn(0);
        else
            splitter->HideColumn(0, 1);
    } else {
        if (show)
            splitter->ShowRow(0);
        else
            splitter->HideRow(0, 1);
    }
}

} // namespace

void CMainFrame::OnToggleLocalTree()
{
    // A tree shown again opens at the folder the list shows.
    if (!m_bShowLocalTree)
        GetLocalTreeView()->SelectFolder(GetLocalListView()->GetCurrentFolder());
    m_bShowLocalTree = !m_bShowLocalTree;
    // Changed before the UpdateLayout calls, because the flag decides whether the tree or the list
    // hosts the path bar.
    m_LocalPathBar.m_bTreeHidden = !m_bShowLocalTree;
    ToggleTree(m_pLocalSplitter, m_nLocalTreeLocation, m_bShowLocalTree);
    GetLocalTreeView()->UpdateLayout();
    GetLocalListView()->UpdateLayout();
    CommandAction(32852)->setChecked(m_bShowLocalTree);
}

void CMainFrame::OnToggleRemoteTree()
{
    m_bShowRemoteTree = !m_bShowRemoteTree;
    m_RemotePathBar.m_bTreeHidden = !m_bShowRemoteTree;
    ToggleTree(m_pRemoteSplitter, m_nRemoteTreeLocation, m_bShowRemoteTree);
    // Unlike the local tree, the remote one is also told whether it is in use.
    GetRemoteTreeView()->EnableTree(m_bShowRemoteTree);
    GetRemoteTreeView()->UpdateLayout();
    GetRemoteListView()->UpdateLayout();
    CommandAction(32851)->setChecked(m_bShowRemoteTree);
}

// --- Status bar ------------------------------------------------------------------------

void CMainFrame::SetStatusPaneText(int paneIndex, const QString& text)
{
    if (paneIndex < 0 || paneIndex >= PaneCount)
        return;
    m_StatusPanes[paneIndex]->setText(text);
    PlaceStatusChildren();
}

QString CMainFrame::StatusPaneText(int paneIndex) const
{
    return paneIndex >= 0 && paneIndex < PaneCount ? m_StatusPanes[paneIndex]->text() : QString();
}

// 3725 seconds give "1:02:05". Hours are not wrapped into days.
QString CMainFrame::FormatDuration(int seconds)
{
    return QString::asprintf("%d:%02d:%02d", seconds / 3600, (seconds / 60) % 60, seconds % 60);
}

// The result goes in front of "B/s", so 1500 reads "1.5 KB/s" and 0, an unknown rate, "? B/s". The
// decimal is cut off, not rounded: 1999 gives "1.9 K". 1000 itself is still written out in full.
QString CMainFrame::FormatRate(int r)
{
    if (r == 0)
        return QStringLiteral("? ");
    if (r <= 1000)
        return QString::asprintf("%d ", r);
    if (r <= 1000000)
        return QString::asprintf("%d.%d K", r / 1000, (r / 100) % 10);
    return QString::asprintf("%d.%d M", r / 1000000, (r / 100000) % 10);
}

void CMainFrame::ShowTransferStatus(const CTransferStatus* status)
{
    if (!statusBar())
        return;
    if (status == nullptr) {
        SetStatusPaneText(PaneElapsed, QString());
        SetStatusPaneText(PaneLeft, QString());
        SetStatusPaneText(PaneBytes, QString());
        m_pProgressCtrl->hide();
        return;
    }
    // The resource texts mark the place of the value with %s. It is replaced as plain text, so the
    // resource string is never used as a printf format.
    auto format = [](unsigned int id, const QString& value) {
        return QString::fromStdString(resources::LoadString(id)).replace(QStringLiteral("%s"), value);
    };
    SetStatusPaneText(PaneElapsed, format(3068, FormatDuration(status->m_nSecondsElapsed)));
    // -1 stands for an unknown value: the time left is then blank and, further down, the progress
    // bar hidden.
    SetStatusPaneText(PaneLeft,
                      status->m_nSecondsLeft == -1 ? QString() : format(3069, FormatDuration(status->m_nSecondsLeft)));
    SetStatusPaneText(PaneBytes, QString::asprintf("%" PRId64 " bytes (%sB/s)", status->m_nBytesDone,
                                                   FormatRate(status->m_nBytesPerSecond).toUtf8().constData()));
    if (status->m_nPercent == -1) {
        m_pProgressCtrl->hide();
    } else {
        m_pProgressCtrl->show();
        m_pProgressCtrl->SetPos(status->m_nPercent);
    }
}

// --- Close -----------------------------------------------------------------------------

bool CMainFrame::CloseOpenDialog()
{
    for (QWidget* window : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(window);
        if (dialog != nullptr && dialog->isVisible()) {
            // Queued, so the dialog ends from its own event loop. Only one dialog is closed in a
            // call; closeEvent posts another WM_CLOSE and comes back for the next.
            QMetaObject::invokeMethod(dialog, &QDialog::reject, Qt::QueuedConnection);
            return true;
        }
    }
    return false;
}

// Refuses the close until the last pass. The first one ends the engines and hides the window,
// later ones see whether all engines have ended or the wait is over, and the last one saves and
// accepts. m_bClosed keeps a further close event from saving twice.
void CMainFrame::closeEvent(QCloseEvent* event)
{
    event->ignore();
    if (m_bClosed)
        return;
    // A dialog or message box open now is closed first; the close comes back after it.
    if (CloseOpenDialog()) {
        platform::PostMessage(WindowHandle(), platform::WM_CLOSE, 0, 0);
        return;
    }
    if (!m_bQuit) {
        if (m_pTrayIcon)
            m_pTrayIcon->HideIcon();
        // The queue is saved here, with the window still shown: a wait for another
        // instance's lock of the stored queue, and its question, are seen.
        EndEngines();
        hide();
        // Every engine has been told to end by now and its quit notice is on its way; should
        // one be lost, the window closes anyway rather than staying hidden for ever.
        QTimer::singleShot(kCloseNoticeWaitMs, this, [this] {
            m_bCloseWaitOver = true;
            close();
        });
        return;
    }
    hide();
    // Each engine's quit notice brings a pass; the last one closes.
    const bool enginesEnded = m_bMainEngineEnded && (!TransferQueue() || TransferQueue()->QueryClose());
    // Either condition is enough. The queue is asked only after the main engine has ended, since
    // the && above stops before QueryClose until then.
    if (!enginesEnded && !m_bCloseWaitOver)
        return;
    // Set before the work below, so a close event that arrives during it returns at the top.
    m_bClosed = true;
    if (m_pViewEdit)
        m_pViewEdit->FinishAll();
    {
        // One write of the settings file for everything the window keeps.
        CSettingsStore::WriteBatch batch;
        SaveSettingsAtClose();
        SaveRecentServers();
    }
    event->accept();
    emit closed();
}

void CMainFrame::EndEngines()
{
    // The queue ends its slot engines through its hook, which ends the main engine with them.
    if (CTransferQueue* queue = TransferQueue())
        queue->QueryClose();
    // True if the queue's hook has taken the main engine along. Otherwise, for example without a
    // queue, that engine is ended on its own below.
    if (m_bQuit)
        return;
    m_bQuit = true;
    if (m_pApi) {
        DestroyEnginesTogether({m_pApi.get()});
    } else {
        // Without an engine no quit notice will come, so what the notice does is done here: the
        // flag is set and another closing pass requested.
        m_bMainEngineEnded = true;
        platform::PostMessage(WindowHandle(), platform::WM_CLOSE, 0, 0);
    }
}

void CMainFrame::SaveSettingsAtClose()
{
    // With type 0 the folder shown at the end becomes the start folder that ApplyStartFolder reads
    // next time; with another type the stored folder stays.
    if (CSettingsStore::GetNumber(OPTION_DEFAULTFOLDERTYPE) == 0)
        CSettingsStore::SetValue(OPTION_DEFAULTFOLDER, m_LocalFolder);
    WriteViewOptions();
    if (CSettingsStore::GetNumber(OPTION_REMEMBERWINDOWSIZE))
        SaveWindowPlacement();
}

void CMainFrame::SaveWindowPlacement()
{
    // A maximized or minimized window reports its present frame, so the rectangle it would return
    // to is stored in its place.
    QRect normal = isMaximized() || isMinimized() ? normalGeometry() : geometry();
    // While the restored maximized state is marked as pending, the rectangle read at the start is
    // written back instead of the one Qt reports.
    if (m_SavedLayout.maximizedPending)
        normal = QRect(QPoint(m_SavedLayout.left, m_SavedLayout.top),
                       QPoint(m_SavedLayout.right - 1, m_SavedLayout.bottom - 1));
    CSettingsStore::SetValue(OPTION_LASTWINDOWSIZE,
                             QString::asprintf("%d %d %d %d %d", isMaximized() ? 1 : 0, normal.left(), normal.top(),
                                               normal.right() + 1, normal.bottom() + 1)
                                 .toStdString());
    // Hidden rows are shown first, so their heights are the ones stored.
    if (m_pMainSplitter->IsRowHidden(kMainLogRow))
        m_pMainSplitter->ShowRow(kMainLogRow);
    if (m_pMainSplitter->IsRowHidden(kMainQueueRow))
        m_pMainSplitter->ShowRow(kMainQueueRow);
    int log = 0, middle = 0, localFirst = 0, remoteFirst = 0, localWidth = 0, minimum = 0;
    m_pMainSplitter->GetRowInfo(kMainLogRow, log, minimum);
    m_pMainSplitter->GetRowInfo(kMainMiddleRow, middle, minimum);
    if (m_nLocalTreeLocation == 1)
        m_pLocalSplitter->GetColumnInfo(0, localFirst, minimum);
    else
        m_pLocalSplitter->GetRowInfo(0, localFirst, minimum);
    if (m_nRemoteTreeLocation == 1)
        m_pRemoteSplitter->GetColumnInfo(0, remoteFirst, minimum);
    else
        m_pRemoteSplitter->GetRowInfo(0, remoteFirst, minimum);
    // The local side is column 1 when the views are switched, so the width stored is the local one
    // in both arrangements.
    m_pPaneSplitter->GetColumnInfo(m_bSwitchViews ? 1 : 0, localWidth, minimum);
    // RestoreWindowPlacement reads these five by position, so their order must not change. The
    // queue's height is not among them: on restoring, that row takes what the log and the middle
    // row leave.
    CSettingsStore::SetValue(
        OPTION_LASTSPLITTERPOS,
        QString::asprintf("%d %d %d %d %d", log, middle, localFirst, remoteFirst, localWidth).toStdString());
}
