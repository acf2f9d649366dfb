// The options dialog of the main window, and bringing the running window, its panes, the
// transfer queue and the main engine in line with the options once the dialog is accepted.
#include "core/HelpFile.h"
#include "core/OptionTable.h"
#include "core/ProgramDir.h"
#include "core/SettingsStore.h"
#include "dialogs/OptionsDlg.h"
#include "dialogs/TargetExistsDlg.h"
#include "engine/EngineCommand.h"
#include "engine/MorovantaApi.h"
#include "mainwindow/DropMenuButton.h"
#include "mainwindow/LanguageModule.h"
#include "mainwindow/MainFrame.h"
#include "mainwindow/MorovantaApp.h"
#include "mainwindow/StatusView.h"
#include "panes/FtpTreeView.h"
#include "panes/FtpView.h"
#include "panes/LocalListCtrl.h"
#include "panes/LocalView.h"
#include "panes/LocalView2.h"
#include "panes/RemoteListCtrl.h"
#include "queue/QueueListCtrl.h"

#include <QAction>
#include <QLineEdit>

namespace {

// The quick-connect fields: address, user, password, port.
constexpr int kQuickConnectFields[] = {1050, 1206, 1127, 1130};
// The fixed commands at the top of the quick-connect button's menu.
constexpr unsigned int kQuickConnectMenuItems[] = {32834, 32835, 32902};

} // namespace

void CMainFrame::CreateSettingsCommand()
{
    auto* settings = new QAction(QStringLiteral("&Settings..."), this);
    settings->setProperty("commandId", 32772);
    settings->setObjectName(QStringLiteral("SettingsCommand"));
    addAction(settings);
    connect(settings, &QAction::triggered, this, [this] { OnSettings(); });
}

CMainFrame::OptionsBefore CMainFrame::RememberOptions() const
{
    OptionsBefore before;
    before.showHidden = CSettingsStore::GetNumber(OPTION_ALWAYSSHOWHIDDENFILES);
    before.transferMode = CSettingsStore::GetNumber(OPTION_TRANSFERMODE);
    for (std::size_t index = 0; index < std::size(kQuickConnectFields); ++index)
        before.quickConnectTexts[index] = QuickConnectField(kQuickConnectFields[index])->text();
    before.fileExistsAction = CSettingsStore::GetNumber(OPTION_FILEEXISTSACTION);
    return before;
}

void CMainFrame::OnSettings()
{
    // The dialog shows the window's view as it is now.
    WriteViewOptions();
    const OptionsBefore before = RememberOptions();
    COptionsDlg dialog(this);
    dialog.m_LanguageModules = [] {
        std::vector<LanguageModuleInfo> modules;
        for (const std::string& path : FindLanguageModules(CProgramDir::Get())) {
            std::optional<CLanguageModule> module = CLanguageModule::Read(path);
            if (module && module->m_ProductName == CMorovantaApp::kLanguageProductName)
                modules.push_back({module->m_Comments, module->m_nVersion, std::move(module->m_Strings)});
        }
        return modules;
    };
    if (!dialog.Show())
        return;
    ApplyChangedOptions(before);
}

void CMainFrame::ApplyChangedOptions(const OptionsBefore& before)
{
    // A type chosen in the Transfer menu stays unless the default type itself changed.
    if (CSettingsStore::GetNumber(OPTION_TRANSFERMODE) != before.transferMode)
        SetTransferType(CSettingsStore::GetNumber(OPTION_TRANSFERMODE));

    // The file lists: style, status bars, columns.
    m_nLocalListStyle = CSettingsStore::GetNumber(OPTION_LOCALLISTVIEWSTYLE);
    m_nRemoteListStyle = CSettingsStore::GetNumber(OPTION_REMOTELISTVIEWSTYLE);
    RemoteList()->SetListStyle(m_nRemoteListStyle);
    LocalList()->SetListStyle(m_nLocalListStyle);
    GetLocalListView()->ShowStatusBar(CSettingsStore::GetNumber(OPTION_SHOWLOCALSTATUSBAR) != 0);
    m_nHideLocalColumns = CSettingsStore::GetNumber(OPTION_HIDELOCALCOLUMNS);
    LocalList()->HideColumns(m_nHideLocalColumns);
    m_nHideRemoteColumns = CSettingsStore::GetNumber(OPTION_HIDEREMOTECOLUMNS);
    RemoteList()->HideColumns(m_nHideRemoteColumns);
    GetRemoteListView()->ShowStatusBar(CSettingsStore::GetNumber(OPTION_SHOWREMOTESTATUSBAR) != 0);
    // The views lay themselves out again: the view labels may have been switched.
    if (m_bShowLocalTree)
        GetLocalTreeView()->UpdateLayout();
    GetLocalListView()->UpdateLayout();
    if (m_bShowRemoteTree)
        GetRemoteTreeView()->UpdateLayout();
    GetRemoteListView()->UpdateLayout();

    // Menus, bars and column titles in the language now chosen; the debug menu by its option.
    ApplyCommandTexts();
    UpdateDebugMenu();
    for (int position = 2; position >= 0; --position)
        m_pQuickConnectButton->RemoveMenuItem(static_cast<unsigned int>(position));
    for (unsigned int position = 0; position < std::size(kQuickConnectMenuItems); ++position)
        m_pQuickConnectButton->InsertMenuItem(position, kQuickConnectMenuItems[position]);
    for (std::size_t index = 0; index < std::size(kQuickConnectFields); ++index)
        QuickConnectField(kQuickConnectFields[index])->setText(before.quickConnectTexts[index]);
    LocalList()->ReloadColumnTitles();
    RemoteList()->ReloadColumnTitles();
    if (CQueueListCtrl* queueList = QueueList())
        queueList->ReloadColumnTitles();

    // The parts of the window the options show or hide.
    ApplyViewOptions();

    // The main engine: hidden files and the debug trace.
    if (CSettingsStore::GetNumber(OPTION_ALWAYSSHOWHIDDENFILES) != before.showHidden)
        m_bShowHiddenFiles = CSettingsStore::GetNumber(OPTION_ALWAYSSHOWHIDDENFILES) != 0;
    if (m_pApi) {
        m_pApi->SetEngineOption(API_OPTION_SHOW_HIDDEN, m_bShowHiddenFiles ? 1 : 0);
        m_pApi->SetDebugLevel(CSettingsStore::GetNumber(OPTION_DEBUGTRACE) ? 4 : 0);
    }

    // The queue's connections.
    if (CTransferQueue* queue = TransferQueue()) {
        if ((CSettingsStore::GetNumber(OPTION_USEMULTIPLECONNECTIONS) != 0) != queue->GetMultipleConnections())
            queue->ToggleMultipleConnections();
        queue->SetApiCount(CSettingsStore::GetNumber(OPTION_TRANSFERAPICOUNT));
    }

    // The minimize-to-tray command stands in for the caption button.
    if (m_pMinimizeToTrayAction != nullptr)
        m_pMinimizeToTrayAction->setVisible(CSettingsStore::GetNumber(OPTION_MINIMIZETOTRAY) == 2);
    update();

    m_HelpFile = ProgramHelpFile();
    if (CStatusView* log = GetStatusView())
        log->OpenLogFile();
    if (CSettingsStore::GetNumber(OPTION_FILEEXISTSACTION) != before.fileExistsAction)
        CTargetExistsDlg::SetDefaultAction(CSettingsStore::GetNumber(OPTION_FILEEXISTSACTION) - 1);
    UpdateCommandStates();
}
