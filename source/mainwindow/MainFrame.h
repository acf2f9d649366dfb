#pragma once

#include <functional>

#include "mainwindow/RecentServers.h"
#include "panes/PathBar.h"
#include "platform/Messages.h"
#include "platform/gui/GuiWindow.h"
#include "platform/gui/TrayIcon.h"

#include <QMainWindow>
#include <QPointer>

#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CDirectoryListing;
class CDropMenuButton;
class CSiteEntry;
class CSiteMenuList;
class CEngineCommandQueue;
class CFtpTreeView;
class CFtpView;
class CHideableSplitter;
class CLedCtrl;
class CLocalView;
class CLocalView2;
class CLocalListCtrl;
class CRemoteListCtrl;
class CTransferQueue;
class CMorovantaApi;
class CPaneDragDrop;
class CPercentProgressCtrl;
class CQueueListCtrl;
class CViewEditWatcher;
class CQueueView;
struct CQueueHooks;
struct CQueueRecordContext;
struct CQueueRecordRequest;
class CTransferFileInfo;
class CStatusView;
class CTransparentDialogBar;
struct CTransferStatus;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QToolBar;

// The program's main window.
//
// It owns the layout of the whole user interface: the tool bar and the quick-connect bar
// at the top; four nested hideable splitters with the six views (message log above, local
// and remote side in the middle, each a folder tree and a file list, the transfer queue
// below); and the status bar with the transfer progress, two activity lights and the icon
// of a protected connection. It owns the main connection's engine, whose notifications it
// receives on a window handle of its own, and it saves and restores its window layout.
//
// Nothing here is process-wide: several frames can live side by side (tests make them).
class CMainFrame : public QMainWindow {
    Q_OBJECT
public:
    // The instances' identity: the window class that running instances are found by.
    static constexpr const char* kWindowClassName = "Morovanta Main Window";

    // Status bar panes by index (indicator ids 0, 10 .. 17).
    enum StatusPane {
        PaneMessage = 0,
        PaneSecure = 1,
        PaneElapsed = 2,
        PaneLeft = 3,
        PaneProgress = 4,
        PaneBytes = 5,
        PaneQueue = 6,
        PaneRecvLed = 7,
        PaneSendLed = 8,
        PaneCount = 9,
    };

    static constexpr platform::UINT_PTR TIMER_RETRY = 1;
    static constexpr platform::UINT_PTR TIMER_CLOSE_WHEN_IDLE = 997;
    // Posted by the frame to itself once it is complete: act on the command line.
    static constexpr platform::UINT WM_PROCESS_CMDLINE = platform::WM_USER + 100;

    explicit CMainFrame(QWidget* parent = nullptr);
    ~CMainFrame() override;

    // Builds the client area, the bars, the status bar and the engine; false when a part
    // cannot be made.
    bool Create();

    CStatusView* GetStatusView() const;
    CQueueView* GetQueueView() const;
    CLocalView* GetLocalTreeView() const;
    CLocalView2* GetLocalListView() const;
    CFtpView* GetRemoteListView() const;
    CFtpTreeView* GetRemoteTreeView() const;

    void SetLocalFolder(const std::string& folder);
    std::string LocalFolder() const { return m_LocalFolder; }
    void SetStatusPaneText(int paneIndex, const QString& text);
    QString StatusPaneText(int paneIndex) const;
    void ShowTransferStatus(const CTransferStatus* status);
    bool RestoreWindowPlacement();
    // Stores the window and splitter layout as the close sequence does.
    void SaveWindowPlacement();

    // Texts of the status bar's transfer panes.
    static QString FormatDuration(int seconds);
    static QString FormatRate(int bytesPerSecond);

    // The show/hide commands of the window's parts.
    void OnToggleQueue();
    void OnToggleMessageLog();
    void OnToggleLocalTree();
    void OnToggleRemoteTree();

    platform::HWND WindowHandle() const { return m_pWindow ? m_pWindow->Handle() : platform::kNoWindow; }
    CMorovantaApi* Api() const { return m_pApi.get(); }
    CEngineCommandQueue* CommandQueue() const { return m_pCommandQueue.get(); }
    bool IsConnected() const;
    // Queues one transfer; bTransferNow puts it ahead of the items that wait for the
    // whole queue. nOpenMode: what follows a successful transfer (OPENMODE_ value).
    void AddQueueItem(const CTransferFileInfo& transfer, bool bTransferNow, int nOpenMode = 0);
    // Queues one file handed over by a pane, the menus or a drop; nothing when the record
    // cannot be built (no listing shown, a missing local file).
    void AddQueueItem(const CQueueRecordRequest& request, bool bTransferNow);
    // Queues every file below a local folder for upload into the remote folder
    // `subfolder` (the folder's own name and "/"); empty folders are made at once.
    void UploadDirectory(const std::string& folder, const std::string& subfolder, bool bTransferNow,
                         const std::string& user, const std::string& password);
    // The panes fill in their folders and the listing shown (set by the panes).
    std::function<void(CQueueRecordContext& context)> m_FillQueueContext;
    // The folder of a drop while a pane drag is dropped; empty otherwise.
    std::string m_DropTarget;
    // Runs the drags between the file panes and onto the queue.
    CPaneDragDrop* DragDrop() const { return m_pDragDrop.get(); }
    // Starts processing the queue (QUEUEPROCESS_ value).
    void ProcessQueue(int nMode);
    // "&Manual Transfer..." (32815): one transfer described in the manual transfer
    // dialog, queued, and started at once when the user asked for that.
    void OnManualTransfer();
    // The queue's "&Export..." (32808, enabled while QueueHasWaitingItems) and
    // "&Import..." (32809).
    void OnExportQueue();
    void OnImportQueue();
    bool QueueHasWaitingItems() const;
    CQueueListCtrl* QueueList() const;
    CTransferQueue* TransferQueue() const;
    // The files downloaded for viewing or editing.
    CViewEditWatcher* ViewEdit() const { return m_pViewEdit.get(); }
    // The frame's commands that drive the command flow directly.
    void OnCancel();
    void OnDisconnect();
    void OnReconnect();

    // The notification-area icon: minimizing with OPTION_MINIMIZETOTRAY 1 hides the window
    // behind it, and its "&Restore" (32863) brings the window back.
    void ReplaceTrayIcon(std::unique_ptr<platform::gui::ITrayIcon> icon);
    platform::gui::ITrayIcon* TrayIcon() const { return m_pTrayIcon.get(); }
    QMenu* TrayMenu() const { return m_pTrayMenu.get(); }
    void OnTrayRestore();
    // The window goes behind the tray icon (the caption button's command, offered on the
    // tool bar while OPTION_MINIMIZETOTRAY is 2).
    void MinimizeToTray();
    QAction* MinimizeToTrayAction() const { return m_pMinimizeToTrayAction; }
    void OnTrayExit();
    bool m_bWasMaximized = false;

    // Connecting from the quick-connect bar and from its list of recent servers.
    void QuickConnect(bool bBypassProxy);
    void OnRecentServer(int id);
    void OnQuickConnectCommand(unsigned int id);
    void LoadRecentServers();
    void SaveRecentServers();
    const CRecentServers& RecentServers() const { return m_RecentServers; }
    QLineEdit* QuickConnectField(int controlId) const;
    platform::UINT ReplyMessage() const { return m_nReplyMessage; }
    // The site manager (command 32853), the tool bar's drop-down menu of the sites, and the
    // connect to a chosen site (its password already completed).
    void OnSiteManager();
    // The options dialog (command 32772).
    void CreateSettingsCommand();
    void OnSettings();
    void ConnectSite(const CSiteEntry& site);
    QMenu* SiteMenu() const { return m_pSiteMenu; }

    CHideableSplitter* MainSplitter() const { return m_pMainSplitter; }
    CHideableSplitter* PaneSplitter() const { return m_pPaneSplitter; }
    CHideableSplitter* LocalSplitter() const { return m_pLocalSplitter; }
    CHideableSplitter* RemoteSplitter() const { return m_pRemoteSplitter; }
    QToolBar* ToolBar() const { return m_pToolBar; }
    QToolBar* QuickConnectToolBar() const { return m_pQuickConnectToolBar; }
    CTransparentDialogBar* QuickConnectBar() const { return m_pQuickConnectBar; }
    CDropMenuButton* QuickConnectButton() const { return m_pQuickConnectButton; }
    CPercentProgressCtrl* ProgressCtrl() const { return m_pProgressCtrl; }
    CLedCtrl* RecvLed() const { return m_pRecvLed; }
    CLedCtrl* SendLed() const { return m_pSendLed; }
    QLabel* SecureIcon() const { return m_pSecureIcon; }
    const CPathBar& LocalPathBar() const { return m_LocalPathBar; }
    const CPathBar& RemotePathBar() const { return m_RemotePathBar; }
    QAction* CommandAction(int commandId) const;

    // --- Commands of the menus, the tool bar and the keys --------------------------------
    // The enabled and checked state of one command, as its update rule gives it.
    struct CommandState {
        bool enabled = true;
        bool checked = false;
    };
    // Brings every command's menu item and button in line with its update rule.
    void UpdateCommandStates();
    // Runs command `id` as choosing it does, when it is enabled; false otherwise.
    bool RunCommand(int id);
    QMenu* DebugMenu() const { return m_pDebugMenu; }
    // Relists the remote folder (mode 0 or 2) and reads the local pane again (mode 0 or 1).
    void RefreshViews(int mode);
    // Opens the help file (contents, index or search); a missing file does nothing.
    std::function<void(const std::string& helpFile, int command)> m_OpenHelp;
    std::string m_HelpFile;

    // The part that Tab (forward) or Shift+Tab gives the focus to from `focus` (null: no
    // focus); null where the frame leaves the key to the focused control.
    QWidget* NextFocus(QWidget* focus, bool forward) const;

    // --- View options ---------------------------------------------------------------------
    void OnToggleToolBar();
    void OnToggleStatusBar();
    void OnToggleQuickConnectBar();
    void OnShowHiddenFiles();
    void SetTransferType(int type);
    void SetLocalListStyle(int style);
    void SetRemoteListStyle(int style);
    // Flips one HIDECOL_ bit of the local or remote hidden-column mask.
    void ToggleLocalColumn(int bit);
    void ToggleRemoteColumn(int bit);
    // Writes the window's view state into the options its "remember" switches allow.
    void WriteViewOptions();
    // Runs the show/hide command of each part whose state disagrees with its option.
    void ApplyViewOptions();
    // After the options dialog closed with OK: brings the running window and the engines
    // in line with what may have changed (the values are those from before the dialog).
    struct OptionsBefore {
        int showHidden = 0;
        int transferMode = 0;
        int fileExistsAction = 0;
        std::array<QString, 4> quickConnectTexts;
    };
    OptionsBefore RememberOptions() const;
    void ApplyChangedOptions(const OptionsBefore& before);

    // The command line after the program name; acted on once by ProcessCommandLine, which
    // the posted WM_PROCESS_CMDLINE runs when the window is complete.
    void SetCommandLine(std::vector<std::string> arguments) { m_CommandLine = std::move(arguments); }
    void ProcessCommandLine();

    bool m_bShowQueue = false;
    bool m_bShowMessageLog = false;
    bool m_bShowLocalTree = false;
    bool m_bShowRemoteTree = false;
    bool m_bShowQuickConnectBar = true;
    bool m_bQuit = false;
    // Closing: the main engine has posted its quit notice; the last pass has run.
    bool m_bMainEngineEnded = false;
    // Set when the close has waited long enough for the engines' quit notices.
    bool m_bCloseWaitOver = false;
    static constexpr int kCloseNoticeWaitMs = 3000;
    bool m_bClosed = false;
    bool m_bSwitchViews = false;
    int m_nLocalTreeLocation = 0;
    int m_nRemoteTreeLocation = 0;
    int m_nTransferType = 0;
    int m_nLocalListStyle = 0;
    int m_nRemoteListStyle = 0;
    int m_nHideLocalColumns = 0;
    int m_nHideRemoteColumns = 0;
    bool m_bShowHiddenFiles = false;

    // The layout read at start-up: maximized flag (pending until the first restore), the
    // normal rectangle, and the five splitter sizes.
    struct SavedLayout {
        bool maximizedPending = false;
        int left = 0, top = 0, right = 0, bottom = 0;
        int logHeight = 0, middleHeight = 0, localFirst = 0, remoteFirst = 0;
        int localPaneWidth = 432;
    } m_SavedLayout;

signals:
    // The last close pass has passed: the window is about to go.
    void closed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void CreateTrayIcon();
    void CreateMinimizeToTrayCommand();
    bool CreateClient();
    bool CreateToolbars();
    void CreateQuickConnectBar();
    void CreateStatusBar();
    void CreatePathBar(CPathBar& bar, unsigned int labelStringId, bool enabled, QComboBox* combo);
    void LinkRemotePane();
    // Hands the remote list what it needs of the window, the transfer type of the moment included.
    void LinkRemoteList();
    void ShowRemoteListing(std::unique_ptr<CDirectoryListing> listing);
    void LinkLocalPane();
    void LinkDragDrop();
    void QueueLocalFile(const std::string& name, const std::string& folder, bool now, const std::string& user,
                        const std::string& pass);
    static QWidget* MakeSide(CHideableSplitter* splitter);
    void CreateEngine();
    bool CreateQueue();
    // What the queue list asks of the frame beyond running transfers: the status-bar
    // total and the files dropped on it (MainFrameQueue.cpp).
    void LinkQueueToFrame(CQueueHooks& hooks);
    CQueueRecordContext QueueRecordContext() const;
    void ApplyInitialProportions();
    void ApplyVisibilityOptions();
    void ApplyStartFolder();
    void PlaceStatusChildren();
    void CenterWindow();
    void HalveSides();
    platform::LRESULT OnWindowMessage(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam);
    void OnEngineNotification(platform::WPARAM wParam, platform::LPARAM lParam);
    void SaveSettingsAtClose();
    bool CloseOpenDialog();
    // First close pass: every engine ends, the queue's and the main one together.
    void EndEngines();
    bool AskPassword(std::string& password);
    // Connects to a site given as its server record: the host as the site stores it (it may
    // carry "ftp://", "user:password@" and ":port"), m_Path its remote folder, and `localDir`
    // its local folder (empty for none). The site is not added to the recent list.
    void ConnectSiteServer(CServerInfo site, const std::string& localDir);
    bool BreakConnection();
    void InsertRecentMenuItem(const CRecentServers::Entry& entry);
    void OnTimer(platform::UINT_PTR id);
    void CreateSiteMenu();
    struct FocusParts {
        QWidget* quickConnectAddress = nullptr;
        QWidget* log = nullptr;
        QWidget* localCombo = nullptr;
        QWidget* localTree = nullptr;
        QWidget* localList = nullptr;
        QWidget* remoteCombo = nullptr;
        QWidget* remoteTree = nullptr;
        QWidget* remoteList = nullptr;
        QWidget* queue = nullptr;
    };
    FocusParts Parts() const;
    void GiveFocusTo(QWidget* part);
    // What had the focus when the window was deactivated (another window or a dialog of
    // its own in front, or the window hidden) gets it back on activation, whatever took the
    // window's focus meanwhile.
    void KeepFocusOverDeactivation();
    void RestoreFocus();
    QPointer<QWidget> m_hFocusWnd; // had the focus when the window was last deactivated
    bool m_bFocusWindow = false;   // the window is the active one
    // Ended first in the destructor: the widget clears its focus as it goes, which reports a
    // change to a window that is no longer a CMainFrame.
    QMetaObject::Connection m_FocusWatch;
    void CreateCommands();
    void CreateMenuBar();
    void ApplyCommandTexts();
    void DefineCommand(int id, std::function<void()> run, std::function<CommandState()> rule = {});
    void UpdateDebugMenu();
    CRemoteListCtrl* RemoteList() const;
    CLocalListCtrl* LocalList() const;
    void OnCopyConnectionToSiteManager();
    void OnConnectDefaultSite();
    void OnExportSettings();
    void OnImportSettings();
    void OnProcessQueue();
    void OnChangePassword();
    void OnRawCommand();
    void OnCopyUrl();
    void OnHelp(int command);
    void OnDumpDirectoryCache();
    void DefineViewCommands();
    void DefineListCommands();

    std::unique_ptr<platform::gui::CGuiWindow> m_pWindow;
    std::unique_ptr<CMorovantaApi> m_pApi;
    std::unique_ptr<CEngineCommandQueue> m_pCommandQueue;
    std::unique_ptr<CViewEditWatcher> m_pViewEdit;
    // Where the panes' transfers go: the transfer queue (or, without one, the main connection).
    std::unique_ptr<CPaneDragDrop> m_pDragDrop;
    platform::UINT m_nReplyMessage = 0;
    platform::UINT_PTR m_nRetryTimerId = 0;

    QToolBar* m_pToolBar = nullptr;
    QToolBar* m_pQuickConnectToolBar = nullptr;
    CTransparentDialogBar* m_pQuickConnectBar = nullptr;
    CDropMenuButton* m_pQuickConnectButton = nullptr;
    QMenu* m_pSiteMenu = nullptr;
    std::unique_ptr<CSiteMenuList> m_pSiteMenuList;
    std::map<int, QAction*> m_Commands;
    std::map<int, std::function<CommandState()>> m_CommandRules;
    QMenu* m_pDebugMenu = nullptr;
    // The menus and their numbers, for their titles in the chosen language.
    std::vector<std::pair<QPointer<QMenu>, int>> m_MenuTitles;

    CHideableSplitter* m_pMainSplitter = nullptr;
    CHideableSplitter* m_pPaneSplitter = nullptr;
    CHideableSplitter* m_pLocalSplitter = nullptr;
    CHideableSplitter* m_pRemoteSplitter = nullptr;
    CPathBar m_LocalPathBar;
    CPathBar m_RemotePathBar;
    bool m_bClientCreated = false;

    std::array<QLabel*, PaneCount> m_StatusPanes{};
    CPercentProgressCtrl* m_pProgressCtrl = nullptr;
    CLedCtrl* m_pRecvLed = nullptr;
    CLedCtrl* m_pSendLed = nullptr;
    QLabel* m_pSecureIcon = nullptr;

    std::unique_ptr<QMenu> m_pTrayMenu;
    std::unique_ptr<platform::gui::ITrayIcon> m_pTrayIcon;
    QAction* m_pMinimizeToTrayAction = nullptr;
    std::string m_LocalFolder;
    CRecentServers m_RecentServers;
    bool m_bPaneWidthPending = false;
    bool m_bLayoutRestored = false;
    std::vector<std::string> m_CommandLine;
};
