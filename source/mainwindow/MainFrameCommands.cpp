// The main window's commands: the menu bar, the keys, what each command does and the
// update rule that gives its menu item and tool bar button their enabled and checked state.
#include "mainwindow/MainFrameCommands.h"

#include "ResourceText.h"
#include "core/HelpFile.h"
#include "core/OptionTable.h"
#include "core/RemotePath.h"
#include "core/ServerInfo.h"
#include "core/SettingsStore.h"
#include "dialogs/ChangePasswordDlg.h"
#include "dialogs/InputDlg.h"
#include "dialogs/SiteManagerDlg.h"
#include "session/LastServer.h"
#include "dialogs/SiteStorage.h"
#include "dialogs/TargetExistsDlg.h"
#include "engine/EngineCommand.h"
#include "engine/FileExistsCheck.h"
#include "engine/MorovantaApi.h"
#include "engine/listing/ListingCache.h"
#include "mainwindow/AboutDlg.h"
#include "session/EngineCommandQueue.h"
#include "mainwindow/MainFrame.h"
#include "mainwindow/MinTrayBtn.h"

#include "session/LastServer.h"
#include "panes/FtpView.h"
#include "panes/LocalListCtrl.h"
#include "panes/LocalTreeCtrl.h"
#include "panes/LocalView.h"
#include "panes/LocalView2.h"
#include "panes/RemoteListCtrl.h"
#include "platform/UserInterfaceHooks.h"
#include "queue/QueueItem.h"
#include "queue/QueueListCtrl.h"

#include <QAction>
#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>
#include <QUrl>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <sys/stat.h>

namespace {

// A number paired with its built-in English text. The same shape serves commands and menu titles,
// so a lookup must be given the range of the right table: 1 is the File menu among the titles but
// the quick connect command among the keys.
struct CommandText {
    int id;
    const char* text;
};

// The menu texts by command id; a key after the tab is the command's accelerator.
const CommandText kMenuTexts[] = {
    {32853, "&Site Manager...\tCtrl+S"},
    {32769, "&Copy connection to Site Manager"},
    {32773, "C&onnect to default Site"},
    {32860, "&Reconnect\tCtrl+R"},
    {32859, "&Disconnect\tCtrl+D"},
    {57665, "E&xit"},
    {32772, "&Settings..."},
    {32770, "E&xport settings..."},
    {32771, "&Import settings..."},
    {32864, "&ASCII"},
    {32865, "&Binary"},
    {32866, "A&uto"},
    {32820, "&Ask"},
    {32821, "&Overwrite"},
    {32822, "Overwrite &if newer"},
    {32824, "&Resume"},
    {32823, "Re&name"},
    {32825, "&Skip"},
    {32815, "&Manual Transfer..."},
    {32861, "&Refresh Views\t     F5"},
    {32816, "Show &hidden files"},
    {59392, "&Toolbar"},
    {59393, "&Statusbar"},
    {32871, "Quick &Connect Bar"},
    {32852, "&Local Treeview\tCtrl+T"},
    {32851, "Rem&ote Treeview"},
    {32870, "&Message Log"},
    {32850, "Transfer &Queue"},
    // The local list view submenu.
    {32799, "&Details"},
    {32798, "&List"},
    {32797, "Large &Icons"},
    {32800, "Small I&cons"},
    {32867, "Filesi&ze"},
    {32868, "File&type"},
    {32869, "Last &modified time"},
    {32876, "&Show Statusbar"},
    {32896, "&Filename"},
    {32897, "File&size"},
    {32898, "File&type"},
    {32899, "&Last modified"},
    {32900, "&Ascending"},
    {32901, "&Descending"},
    // The remote list view submenu.
    {32848, "&Details"},
    {32847, "&List"},
    {32846, "Large &Icons"},
    {32849, "Small I&cons"},
    {32873, "Filesi&ze"},
    {32883, "Filet&ype"},
    {32872, "D&ate"},
    {32875, "&Time"},
    {32874, "&Permissions"},
    {32881, "&Owner / Group"},
    {32877, "&Show Statusbar"},
    {32890, "&Filename"},
    {32891, "File&size"},
    {32892, "File&type"},
    {32893, "&Date / Time"},
    {32894, "&Ascending"},
    {32895, "D&escending"},
    // Queue, server, help, debug.
    {32810, "&Process Queue"},
    {32811, "&Use multiple connections"},
    {32808, "&Export..."},
    {32809, "&Import..."},
    {32812, "&Change password..."},
    {32814, "&Enter raw FTP command...\tCtrl+F"},
    {32813, "Copy &URL to clipboard"},
    {32785, "&Contents..."},
    {32787, "&Search..."},
    {32786, "Index..."},
    {57664, "&About Morovanta..."},
    {32807, "&Dump Directory &Cache"},
    // The tray menu and the minimize-to-tray command.
    {32863, "&Restore"},
    {32862, "E&xit"},
    {static_cast<int>(mintraybtn::SC_MINIMIZE_TO_TRAY), "Minimize to tray"},
};

// The menus' titles by their numbers (a language module replaces them by these).
enum MenuNumber {
    // Counting starts at 1 and runs up to 16 for kDebugMenu. The number itself goes to
    // resources::MenuText, so a title inserted in the middle would shift those after it and make
    // them ask for another title's translation; add new ones at the end.
    kFileMenu = 1,
    kEditMenu,
    kTransferMenu,
    kTransferTypeMenu,
    kFileExistsMenu,
    kViewMenu,
    kLocalListMenu,
    kLocalColumnsMenu,
    kLocalSortMenu,
    kRemoteListMenu,
    kRemoteColumnsMenu,
    kRemoteSortMenu,
    kQueueMenu,
    kServerMenu,
    kHelpMenu,
    kDebugMenu,
};
// The fallback titles. An enumerator without a row here reaches resources::MenuText with a null
// fallback.
const CommandText kMenuTitles[] = {
    {kFileMenu, "&File"},
    {kEditMenu, "&Edit"},
    {kTransferMenu, "&Transfer"},
    {kTransferTypeMenu, "Transfer &Type"},
    {kFileExistsMenu, "&Default file exists action"},
    {kViewMenu, "&View"},
    {kLocalListMenu, "Local &list view"},
    {kLocalColumnsMenu, "&Columns"},
    {kLocalSortMenu, "S&ort by"},
    {kRemoteListMenu, "&Remote list view"},
    {kRemoteColumnsMenu, "&Columns"},
    {kRemoteSortMenu, "S&ort by"},
    {kQueueMenu, "&Queue"},
    {kServerMenu, "&Server"},
    {kHelpMenu, "&Help"},
    {kDebugMenu, "&Debug"},
};

// The chosen language's text for `number`, else the program's own from the table.
QString LocalizedMenuText(int number, const CommandText* begin, const CommandText* end)
{
    // A linear search in which the first match wins. A number that the table lacks is still passed
    // on, with a null fallback, so a command without a menu item needs no special case.
    const CommandText* entry = std::find_if(begin, end, [number](const CommandText& e) { return e.id == number; });
    return resources::MenuText(static_cast<unsigned int>(number), entry != end ? entry->text : nullptr);
}

// One row is one key, not one command, so a command may have several rows: 32853 answers to both
// Ctrl+S and F4.
struct CommandKey {
    int id;
    const char* key;
};

// The accelerator table.
const CommandKey kKeys[] = {
    {32859, "Ctrl+D"}, {32814, "Ctrl+F"}, {1, "Ctrl+Q"}, {32860, "Ctrl+R"},
    {32853, "Ctrl+S"}, {32852, "Ctrl+T"}, {32853, "F4"}, {32861, "F5"},
};

// Commands whose items and buttons show a checked state.
const int kCheckable[] = {
    32864, 32865, 32866, 32820, 32821, 32822, 32823, 32824, 32825, 32816, 59392, 59393, 32871,
    32852, 32851, 32870, 32850, 32799, 32798, 32797, 32800, 32867, 32868, 32869, 32876, 32896,
    32897, 32898, 32899, 32900, 32901, 32848, 32847, 32846, 32849, 32873, 32883, 32872, 32875,
    32874, 32881, 32877, 32890, 32891, 32892, 32893, 32894, 32895, 32810, 32826, 32811,
};

// Set as a property on the Debug menu's own action. It has no DefineCommand, so it takes no part
// in the update rules.
constexpr int kDebugMenuId = 32806;
constexpr int kDumpCacheId = 32807;
constexpr int kManualTransferId = 32815;

// Help commands: contents, index, search.
constexpr int kHelpContents = 1;
// These values are also passed to m_OpenHelp when that hook is set, so they are shared with the
// hook and cannot be renumbered here alone.
constexpr int kHelpIndex = 2;
constexpr int kHelpSearch = 3;

std::string Lowered(std::string text)
{
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold for bytes above 127.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// A user name as it may stand before the "@" of an address.
std::string EscapedUser(const std::string& user)
{
    std::string escaped;
    for (const char c : user) {
        // The percent sign is escaped as well, or a name that holds "%40" would be read back as
        // "@". "jo@lab" becomes "jo%40lab"; bytes outside these four are copied as they are.
        if (c == '@' || c == ':' || c == '/' || c == '%')
            escaped += QString::asprintf("%%%02X", static_cast<unsigned char>(c)).toStdString();
        else
            escaped += c;
    }
    return escaped;
}

bool IsFile(const std::string& path)
{
    // stat follows symbolic links, so a link to a regular file counts. A folder, a missing file or
    // an empty path gives false.
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

void OpenHelpInBrowser(const std::string& helpFile, int command)
{
    // The topic travels as the fragment of the file's URL. A command that is neither index nor
    // search opens the contents.
    QUrl url = QUrl::fromLocalFile(QString::fromStdString(helpFile));
    url.setFragment(QString::fromLatin1(command == kHelpIndex    ? kHelpIndexTopic
                                        : command == kHelpSearch ? kHelpSearchTopic
                                                                 : kHelpContentsTopic));
    QDesktopServices::openUrl(url);
}

} // namespace

namespace framecommands {

QString MenuText(int id) { return LocalizedMenuText(id, std::begin(kMenuTexts), std::end(kMenuTexts)); }

QString MenuTitle(int number) { return LocalizedMenuText(number, std::begin(kMenuTitles), std::end(kMenuTitles)); }

std::vector<QString> Keys(int id)
{
    // Keys come back in table order, which matters to DefineCommand: Qt takes the first shortcut
    // of a list as the primary one. For 32853 the result is Ctrl+S, then F4.
    std::vector<QString> keys;
    for (const CommandKey& entry : kKeys) {
        if (entry.id == id)
            keys.push_back(QString::fromLatin1(entry.key));
    }
    return keys;
}

std::string ConnectionUrl(const CServerInfo& server, const std::string& remotePath)
{
    std::string url;
    int defaultPort = 21;
    if (server.m_nServerType & SERVERTYPE_SSL_IMPLICIT) {
        url = "ftps://";
    } else if (server.m_nServerType & SERVERTYPE_SFTP) {
        url = "sftp://";
        defaultPort = 22;
    }
    // An anonymous login is left out in whatever case it is written, as is an empty user.
    if (!server.m_User.empty() && Lowered(server.m_User) != "anonymous")
        url += EscapedUser(server.m_User) + "@";
    // An IPv6 address is bracketed, so that its colons are not read as the port's.
    url += server.m_Host.find(':') != std::string::npos ? "[" + server.m_Host + "]" : server.m_Host;
    if (server.m_nPort != defaultPort)
        url += ":" + std::to_string(server.m_nPort);
    // A folder needs a slash between it and the host or port. An empty folder adds nothing, so the
    // address then ends at the host or port.
    if (!remotePath.empty() && remotePath.front() != '/')
        url += '/';
    return url + remotePath;
}

std::string ChangePasswordCommand(const std::string& oldPassword, const std::string& newPassword)
{
    return "SITE PSWD \"" + oldPassword + "\" \"" + newPassword + "\"";
}

} // namespace framecommands

// --- The actions -----------------------------------------------------------------------

QAction* CMainFrame::CommandAction(int commandId) const
{
    // Commands already defined are found in the map. The two searches after it find actions that
    // carry a commandId but are not registered yet, which is how DefineCommand picks up a button
    // that the tool bar made first.
    if (const auto found = m_Commands.find(commandId); found != m_Commands.end())
        return found->second;
    if (m_pToolBar != nullptr) {
        for (QAction* action : m_pToolBar->actions()) {
            if (action->property("commandId").toInt() == commandId)
                return action;
        }
    }
    // An action without the property reads as 0, so 0 cannot serve as a command id; the menu
    // builder uses it for separators. Null is returned when no action carries the id.
    for (QAction* action : actions()) {
        if (action->property("commandId").toInt() == commandId)
            return action;
    }
    return nullptr;
}

void CMainFrame::DefineCommand(int id, std::function<void()> run, std::function<CommandState()> rule)
{
    // The tool bar's button and the menu item are one action.
    QAction* action = CommandAction(id);
    // A new action belongs to the frame and carries its id as a property, so that CommandAction
    // can find it later by the same route as a tool bar button.
    if (action == nullptr) {
        action = new QAction(this);
        action->setProperty("commandId", id);
        action->setObjectName(QStringLiteral("Command%1").arg(id));
    } else {
        // Drops the handlers that an existing action already has. Without this, defining a command
        // a second time would run both the old and the new handler on one click.
        disconnect(action, &QAction::triggered, nullptr, nullptr);
    }
    addAction(action); // the keys work while the menu bar or the tool bar is hidden
    m_Commands[id] = action;
    QList<QKeySequence> shortcuts;
    for (const QString& key : framecommands::Keys(id))
        shortcuts << QKeySequence(key);
    action->setShortcuts(shortcuts);
    action->setShortcutContext(Qt::WindowShortcut);
    // A command without a rule is left out of m_CommandRules, so UpdateCommandStates never touches
    // it and it stays enabled as created. Redefining a command without a rule keeps its earlier
    // one.
    if (rule)
        m_CommandRules[id] = std::move(rule);
    // The refresh after the handler is needed because Qt flips a checkable action's mark on a
    // click. Choosing the transfer type that is already set would clear its mark; the rule puts it
    // back. The refresh also runs when there is no handler.
    connect(action, &QAction::triggered, this, [this, run = std::move(run)] {
        if (run)
            run();
        UpdateCommandStates();
    });
}

CRemoteListCtrl* CMainFrame::RemoteList() const
{
    // Null while there is no remote list view, so the handlers test the result before they ask it
    // for a folder.
    CFtpView* view = GetRemoteListView();
    return view ? view->ListCtrl() : nullptr;
}

CLocalListCtrl* CMainFrame::LocalList() const
{
    CLocalView2* view = GetLocalListView();
    return view ? view->ListCtrl() : nullptr;
}

void CMainFrame::CreateCommands()
{
    // The shared rules are built here. They capture the frame and read its state each time they
    // are called, so nothing is fixed at the moment of definition. Some use m_pCommandQueue
    // without a test, which UpdateCommandStates makes up for by not calling rules until it exists.
    auto connected = [this] { return CommandState{IsConnected(), false}; };
    auto connectedIdle = [this] { return CommandState{IsConnected() && !m_pCommandQueue->IsBusy(), false}; };
    auto waitingItems = [this] {
        return CommandState{TransferQueue() != nullptr && !TransferQueue()->IsQueueEmpty(), false};
    };
    // Turns a yes/no test into a rule for a command that is enabled at all times and differs just
    // in its check mark.
    auto checkedWhen = [](std::function<bool()> test) {
        return [test = std::move(test)] { return CommandState{true, test()}; };
    };

    // File
    DefineCommand(32853, [this] { OnSiteManager(); });
    DefineCommand(
        32769, [this] { OnCopyConnectionToSiteManager(); }, connected);
    DefineCommand(
        32773, [this] { OnConnectDefaultSite(); },
        [] {
            return CommandState{CSiteStorage::GetDefaultSite().has_value(), false};
        });
    // Reconnecting needs three things at once: no connection, no running command and a stored last
    // server. While a connect attempt is under way the queue is busy, so a second one cannot be
    // started from here.
    DefineCommand(
        32860, [this] { OnReconnect(); },
        [this] {
            return CommandState{!IsConnected() && !m_pCommandQueue->IsBusy() && CLastServer::IsStored(), false};
        });
    DefineCommand(
        32859, [this] { OnDisconnect(); }, connectedIdle);
    DefineCommand(57665, [this] { close(); });
    // Edit
    DefineCommand(32772, [this] { OnSettings(); });
    DefineCommand(32770, [this] { OnExportSettings(); });
    DefineCommand(32771, [this] { OnImportSettings(); });
    // Transfer
    for (auto [id, type] : {std::pair{32864, 1}, std::pair{32865, 2}, std::pair{32866, 0}})
        DefineCommand(
            id, [this, type = type] { SetTransferType(type); },
            checkedWhen([this, type = type] { return m_nTransferType == type; }));
    // "Ask" is shown as the absence of a default action. The five commands below therefore test
    // HasDefaultAction before they compare, so that none of them is checked together with this
    // one.
    DefineCommand(
        32820, [] { CTargetExistsDlg::SetDefaultAction(FILEEXISTS_ASK); },
        checkedWhen([] { return !CTargetExistsDlg::HasDefaultAction(); }));
    // The type = type form of capture copies the value into each lambda; C++17 does not allow a
    // structured binding to be captured by its plain name. The copy also outlives the loop, in
    // which the binding changes.
    for (auto [id, action] :
         {std::pair{32821, FILEEXISTS_OVERWRITE}, std::pair{32822, FILEEXISTS_OVERWRITEIFNEWER},
          std::pair{32824, FILEEXISTS_RESUME}, std::pair{32823, FILEEXISTS_RENAME}, std::pair{32825, FILEEXISTS_SKIP}})
        DefineCommand(
            id, [action = action] { CTargetExistsDlg::SetDefaultAction(action); }, checkedWhen([action = action] {
                return CTargetExistsDlg::HasDefaultAction() && CTargetExistsDlg::GetDefaultAction() == action;
            }));
    DefineCommand(kManualTransferId, [this] { OnManualTransfer(); });
    // View
    DefineCommand(32861, [this] { RefreshViews(0); });
    // These two must come before CreateMenuBar, which looks up the view and list commands by id
    // and puts the actions it gets straight into its menus.
    DefineViewCommands();
    DefineListCommands();
    // Queue
    auto processing = [this] {
        // Two ids share this rule and one handler, so both show the same state. An empty queue
        // disables them; the check mark means that processing is on, and a click then stops it.
        return CommandState{TransferQueue() != nullptr && !TransferQueue()->IsQueueEmpty(),
                            TransferQueue() != nullptr && TransferQueue()->GetProcessingMode() != QUEUEPROCESS_NONE};
    };
    DefineCommand(
        32810, [this] { OnProcessQueue(); }, processing);
    DefineCommand(
        32826, [this] { OnProcessQueue(); }, processing);
    DefineCommand(
        32811,
        [this] {
            if (TransferQueue())
                TransferQueue()->ToggleMultipleConnections();
        },
        checkedWhen([this] { return TransferQueue() != nullptr && TransferQueue()->GetMultipleConnections(); }));
    DefineCommand(
        32808, [this] { OnExportQueue(); }, waitingItems);
    DefineCommand(32809, [this] { OnImportQueue(); });
    // Server
    DefineCommand(
        32812, [this] { OnChangePassword(); }, connectedIdle);
    // The server type has to be read from the API, as being connected does not tell whether raw
    // FTP commands apply: an SFTP server disables the command. A busy queue does not; the handler
    // beeps if the queue turns the command down.
    DefineCommand(
        32814, [this] { OnRawCommand(); },
        [this] {
            CServerInfo server;
            return CommandState{IsConnected() && m_pApi->GetCurrentServer(server) == REPLY_OK &&
                                    !(server.m_nServerType & SERVERTYPE_SFTP),
                                false};
        });
    DefineCommand(
        32813, [this] { OnCopyUrl(); }, connected);
    // Help
    DefineCommand(32785, [this] { OnHelp(kHelpContents); });
    DefineCommand(32787, [this] { OnHelp(kHelpSearch); });
    DefineCommand(32786, [this] { OnHelp(kHelpIndex); });
    DefineCommand(57664, [this] {
        CAboutDlg dialog(this);
        dialog.exec();
    });
    DefineCommand(kDumpCacheId, [this] { OnDumpDirectoryCache(); });
    // The tool bar's cancel button, and the keys without a menu item.
    DefineCommand(
        32768, [this] { OnCancel(); },
        [this] {
            return CommandState{m_pCommandQueue->IsBusy(), false};
        });
    DefineCommand(1, [this] { QuickConnect(false); });
    DefineCommand(32834, [this] { QuickConnect(true); });
    // This action has no commandId and is not in m_Commands, so RunCommand cannot reach it and no
    // rule changes it. The key does nothing while the quick connect bar is hidden.
    auto* focusBar = new QAction(this);
    focusBar->setObjectName(QStringLiteral("FocusQuickConnectBar"));
    focusBar->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+Q")));
    addAction(focusBar);
    connect(focusBar, &QAction::triggered, this, [this] {
        if (m_bShowQuickConnectBar)
            QuickConnectField(1050)->setFocus(Qt::ShortcutFocusReason);
    });

    // Must follow the last DefineCommand and precede UpdateCommandStates, which sets check marks
    // just on actions that are checkable by then. A new command with a checked state has to be
    // added to kCheckable too.
    for (const auto& [id, action] : m_Commands)
        action->setCheckable(std::find(std::begin(kCheckable), std::end(kCheckable), id) != std::end(kCheckable));
    ApplyCommandTexts();
    CreateMenuBar();
    UpdateCommandStates();
}

void CMainFrame::ApplyCommandTexts()
{
    // Titles and texts are replaced in place, so this can run again for another language without
    // rebuilding the menus. It relies on CreateMenuBar and UpdateDebugMenu having entered their
    // menus in m_MenuTitles.
    for (const auto& [menu, number] : m_MenuTitles)
        if (menu)
            menu->setTitle(framecommands::MenuTitle(number));
    // The tray menu's items are separate actions, not those in m_Commands, so they are matched by
    // their own property. Items that read as 0, such as separators, are skipped.
    if (m_pTrayMenu)
        for (QAction* action : m_pTrayMenu->actions())
            if (const int id = action->property("commandId").toInt(); id != 0)
                action->setText(framecommands::MenuText(id));
    if (m_pMinimizeToTrayAction)
        m_pMinimizeToTrayAction->setText(framecommands::MenuText(static_cast<int>(mintraybtn::SC_MINIMIZE_TO_TRAY)));
    // The menu text wins over the prompt as the action's text. With neither, the text it already
    // has stays. The command 1, which has no menu text in the table, gets its prompt if there is
    // one.
    for (const auto& [id, action] : m_Commands) {
        const QString menuText = framecommands::MenuText(id);
        const QString prompt = resources::Text(static_cast<unsigned int>(id));
        if (!menuText.isEmpty())
            action->setText(menuText);
        else if (!prompt.isEmpty())
            action->setText(prompt);
        // The status-bar prompt of a command is its string-table text; buttons show it as their tip.
        action->setStatusTip(prompt);
        // A tip shows "&" as a plain character, so the menu's access key marks are removed when
        // the menu text has to stand in for the prompt.
        action->setToolTip(prompt.isEmpty() ? QString(menuText).remove(QLatin1Char('&')) : prompt);
    }
}

void CMainFrame::CreateMenuBar()
{
    QMenuBar* bar = menuBar();
    // The bar is emptied together with the title list, so that ApplyCommandTexts does not go on
    // retitling menus that are no longer shown.
    bar->clear();
    bar->setObjectName(QStringLiteral("MenuBar"));
    m_MenuTitles.clear();
    auto menu = [this](QMenu* parent, int number, std::initializer_list<int> ids) {
        QMenu* popup = parent->addMenu(framecommands::MenuTitle(number));
        m_MenuTitles.emplace_back(popup, number);
        // States are computed again just before a menu opens, so a change that no command caused,
        // such as a lost connection, still shows correctly in it.
        connect(popup, &QMenu::aboutToShow, this, [this] { UpdateCommandStates(); });
        for (int id : ids) {
            if (id == 0)
                popup->addSeparator();
            else
                popup->addAction(CommandAction(id));
        }
        return popup;
    };
    auto top = [this, bar](int number) {
        QMenu* popup = bar->addMenu(framecommands::MenuTitle(number));
        m_MenuTitles.emplace_back(popup, number);
        connect(popup, &QMenu::aboutToShow, this, [this] { UpdateCommandStates(); });
        return popup;
    };
    // Adds to a menu that exists already. Items appear in the order of the calls, so a parent's
    // items and its submenus are interleaved by alternating this with the menu lambda.
    auto add = [this](QMenu* popup, std::initializer_list<int> ids) {
        for (int id : ids) {
            if (id == 0)
                popup->addSeparator();
            else
                popup->addAction(CommandAction(id));
        }
    };

    // In the lists below 0 means a separator. An id must already have its action, because the
    // result of CommandAction is added untested.
    QMenu* file = top(kFileMenu);
    add(file, {32853, 0, 32769, 32773, 0, 32860, 32859, 0, 57665});
    QMenu* edit = top(kEditMenu);
    add(edit, {32772, 0, 32770, 32771});
    QMenu* transfer = top(kTransferMenu);
    menu(transfer, kTransferTypeMenu, {32864, 32865, 32866});
    menu(transfer, kFileExistsMenu, {32820, 32821, 32822, 32824, 32823, 32825});
    add(transfer, {0, 32815});
    QMenu* view = top(kViewMenu);
    add(view, {32861, 0, 32816, 0, 59392, 59393, 32871, 0, 32852, 32851, 32870, 32850, 0});
    // The trailing 0 closes the group of view styles before the columns submenu is appended. The
    // sort submenu follows after a further separator, added with 32876.
    QMenu* local = menu(view, kLocalListMenu, {32799, 32798, 32797, 32800, 0});
    menu(local, kLocalColumnsMenu, {32867, 32868, 32869});
    add(local, {32876, 0});
    menu(local, kLocalSortMenu, {32896, 32897, 32898, 32899, 0, 32900, 32901});
    QMenu* remote = menu(view, kRemoteListMenu, {32848, 32847, 32846, 32849, 0});
    menu(remote, kRemoteColumnsMenu, {32873, 32883, 32872, 32875, 32874, 32881});
    add(remote, {32877, 0});
    menu(remote, kRemoteSortMenu, {32890, 32891, 32892, 32893, 0, 32894, 32895});
    QMenu* queue = top(kQueueMenu);
    add(queue, {32810, 32811, 0, 32808, 32809});
    QMenu* server = top(kServerMenu);
    add(server, {32812, 32814, 32813});
    QMenu* help = top(kHelpMenu);
    add(help, {32785, 32787, 32786, 0, 57664});
    // Forgetting the old menu makes UpdateDebugMenu build a new one for the emptied bar. It comes
    // last so that Debug stands to the right of Help.
    m_pDebugMenu = nullptr;
    UpdateDebugMenu();
}

void CMainFrame::UpdateDebugMenu()
{
    // Compares the setting with what is on the bar and acts just on a difference, so it may be
    // called after any settings change, or twice in a row.
    const bool wanted = CSettingsStore::GetNumber(OPTION_ENABLEDEBUGMENU) != 0;
    if (wanted && m_pDebugMenu == nullptr) {
        m_pDebugMenu = menuBar()->addMenu(framecommands::MenuTitle(kDebugMenu));
        m_MenuTitles.emplace_back(m_pDebugMenu, kDebugMenu);
        m_pDebugMenu->setObjectName(QStringLiteral("DebugMenu"));
        m_pDebugMenu->menuAction()->setProperty("commandId", kDebugMenuId);
        m_pDebugMenu->addAction(CommandAction(kDumpCacheId));
    } else if (!wanted && m_pDebugMenu != nullptr) {
        // The menu's title action belongs to the menu, so it is taken off the bar before the
        // delete. The cache command's action survives, since the menu is not its parent.
        menuBar()->removeAction(m_pDebugMenu->menuAction());
        delete m_pDebugMenu;
        m_pDebugMenu = nullptr;
    }
}

void CMainFrame::SetTransferType(int type)
{
    // The value is set before LinkRemoteList runs, so the list is linked with the new type already
    // in place.
    m_nTransferType = type;
    LinkRemoteList();
}

// --- Update rules ----------------------------------------------------------------------

void CMainFrame::UpdateCommandStates()
{
    // Rules call into the command queue without a null test, so none may run before it exists.
    // Early calls during construction simply do nothing.
    if (!m_pCommandQueue)
        return;
    for (const auto& [id, rule] : m_CommandRules) {
        // The index operator would insert a null action for an unknown id, so a rule must not be
        // stored without its action; DefineCommand enters both.
        QAction* action = m_Commands[id];
        const CommandState state = rule();
        action->setEnabled(state.enabled);
        // setChecked does not emit triggered, so putting a mark right here cannot run the command
        // again.
        if (action->isCheckable())
            action->setChecked(state.checked);
    }
}

bool CMainFrame::RunCommand(int id)
{
    QAction* action = CommandAction(id);
    if (action == nullptr)
        return false;
    // The stored enabled state may be out of date, so it is refreshed before it is tested. True
    // means that the command was triggered, not that it succeeded; an unknown or disabled one
    // gives false.
    UpdateCommandStates();
    if (!action->isEnabled())
        return false;
    action->trigger();
    return true;
}

// --- Handlers --------------------------------------------------------------------------

void CMainFrame::OnCopyConnectionToSiteManager()
{
    CServerInfo server;
    if (!m_pApi || m_pApi->GetCurrentServer(server) != REPLY_OK)
        return;
    // The folder comes from the remote list, so the new site starts where the user is now. Without
    // a list it stays empty.
    server.m_Path = RemoteList() ? RemoteList()->GetCurrentPath().GetPath() : std::string();
    CSiteManagerDlg dialog(this);
    if (dialog.DoModalNewSite(server) == platform::IDOK)
        ConnectSite(dialog.m_Site);
}

void CMainFrame::OnConnectDefaultSite()
{
    // The default site is read again here and may be gone since the menu was updated; then nothing
    // happens.
    if (const std::optional<CSiteEntry> site = CSiteStorage::GetDefaultSite())
        ConnectSite(*site);
}

void CMainFrame::OnExportSettings()
{
    const std::optional<std::string> file = platform::ShowFileDialog(CSettingsStore::SettingsFileDialog(false));
    if (!file)
        return;
    if (CSettingsStore::ExportSettings(*file))
        platform::ShowMessageBox(resources::LoadString(CSettingsStore::kExportedMessage), platform::MB_ICONINFORMATION);
    else
        platform::ShowMessageBox(resources::LoadString(CSettingsStore::kExportFailedMessage), platform::MB_ICONWARNING);
}

void CMainFrame::OnImportSettings()
{
    const std::optional<std::string> file = platform::ShowFileDialog(CSettingsStore::SettingsFileDialog(true));
    if (!file)
        return;
    if (CSettingsStore::ImportSettings(*file)) {
        platform::ShowMessageBox(resources::LoadString(CSettingsStore::kImportedMessage), platform::MB_ICONINFORMATION);
        return;
    }
    std::string text = resources::LoadString(CSettingsStore::kImportFailedMessage);
    // The file name is put in by plain replacement, so percent signs in it have no effect. A
    // translated text without "%s" is shown unchanged.
    if (const std::size_t slot = text.find("%s"); slot != std::string::npos)
        text.replace(slot, 2, *file);
    platform::ShowMessageBox(text, platform::MB_ICONWARNING);
}

void CMainFrame::RefreshViews(int mode)
{
    // Mode 0 refreshes both sides, 1 leaves out the remote side and 2 the local one. The remote
    // part is skipped without a message when there is no connection or the queue is busy.
    if (mode != 1 && m_pCommandQueue && !m_pCommandQueue->IsBusy() && IsConnected() && RemoteList())
        RemoteList()->Refresh();
    if (mode != 2) {
        CLocalView2* list = GetLocalListView();
        // The folder is copied first because it is needed twice: to make the list read it again,
        // and to select it once more after DisplayTree has run.
        const std::string folder = list->GetCurrentFolder();
        list->ChangeFolder(folder);
        CLocalTreeCtrl* tree = GetLocalTreeView()->GetTreeCtrl();
        tree->DisplayTree();
        tree->SelectFolder(folder);
    }
}

void CMainFrame::OnProcessQueue()
{
    CTransferQueue* queue = TransferQueue();
    if (queue == nullptr)
        return;
    // One command both starts and stops: any mode other than QUEUEPROCESS_NONE counts as running.
    if (queue->GetProcessingMode() != QUEUEPROCESS_NONE)
        queue->StopProcessing();
    else
        ProcessQueue(QUEUEPROCESS_ALL);
}

void CMainFrame::OnChangePassword()
{
    CChangePasswordDlg dialog(this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const std::string command =
        framecommands::ChangePasswordCommand(dialog.m_OldPass.toStdString(), dialog.m_NewPass.toStdString());
    // The queue may turn the command down, for which the beep is the sole sign. The dialog is
    // closed by then, so the passwords have to be entered again.
    if (!m_pCommandQueue->RawCommand(command, false))
        panes::WarningBeep();
}

void CMainFrame::OnRawCommand()
{
    if (!IsConnected())
        return;
    CInputDlg dialog(2702, 2703, 0, this);
    if (dialog.DoModal() != platform::IDOK)
        return;
    // The connection was tested before the dialog opened and may have changed while it was up, so
    // the queue's answer decides.
    if (!m_pCommandQueue->RawCommand(dialog.m_String.toStdString(), false))
        panes::WarningBeep();
}

void CMainFrame::OnCopyUrl()
{
    CServerInfo server;
    if (!m_pApi || m_pApi->GetCurrentServer(server) != REPLY_OK)
        return;
    // The path is the folder shown in the remote list, not the m_Path that the connection was
    // opened with.
    const std::string path = RemoteList() ? RemoteList()->GetCurrentPath().GetPath() : std::string();
    QGuiApplication::clipboard()->setText(QString::fromStdString(framecommands::ConnectionUrl(server, path)));
}

void CMainFrame::OnHelp(int command)
{
    // Without a help file the command ends silently. Otherwise m_OpenHelp, if set, takes the place
    // of the browser.
    if (!IsFile(m_HelpFile))
        return;
    if (m_OpenHelp)
        m_OpenHelp(m_HelpFile, command);
    else
        OpenHelpInBrowser(m_HelpFile, command);
}

void CMainFrame::OnDumpDirectoryCache()
{
    platform::FileDialogCall call;
    call.open = false;
    call.defaultExtension = "txt";
    call.defaultFileName = "Directory Cache Dump.txt";
    call.filter = "Text files (*.txt)|*.txt|All files (*.*)|*.*||";
    call.flags = platform::OFN_HIDEREADONLY | platform::OFN_OVERWRITEPROMPT;
    // Cancelling the dialog gives no file name, and nothing is written.
    if (const std::optional<std::string> file = platform::ShowFileDialog(call))
        DumpDirectoryCache(*file);
}
