#pragma once

#include "core/RemotePath.h"
#include "panes/RemoteListModel.h"
#include "panes/PaneDragDrop.h"
#include "panes/RemoteListTypes.h"

#include <QStringList>
#include <QWidget>

#include <array>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

class CEngineCommandQueue;
class CFileTypeProvider;
class CRemoteNameDelegate;
class CTransferFileInfo;
class CTransferSink;
class QItemSelectionModel;
class QListView;
class QMenu;
class QStackedLayout;
class QTreeView;

// A folder to list: the parent folder and a folder name in it.
struct CRemoteSubdir {
    CRemotePath m_Path;
    std::string m_Subdir;
};

// The file list of the remote pane.
//
// It shows the last listing the main window handed over (CRemoteListModel holds it) in a
// details table or, for the list and icon styles, a list view on the same model and the
// same selection. It runs the list's commands: open, download, add to queue, view/edit,
// new folder, delete, rename by label editing and file attributes, each sent to the main
// connection through the window's command queue. Downloads and deletions of folders walk
// the tree one listing at a time: each folder is listed through the command queue, and the
// listing that comes back queues its files (or collects them for deletion) and puts its
// folders at the front of the folders still to visit, so the walk goes depth first. Local
// paths of a walk are made from cleaned names below the local folder the walk started
// with (localdownload), never from the raw names the server sent.
class CRemoteListCtrl : public QWidget {
    Q_OBJECT
public:
    // What the list needs of the main window; set once the window's parts exist.
    struct Links {
        CEngineCommandQueue* commandQueue = nullptr;
        CTransferSink* transfers = nullptr;
        std::function<std::string()> localFolder; // the local list's current folder
        // Files dropped from the desktop: a local file queued for upload into a remote
        // folder, and a local folder with everything in it into the shown folder's
        // subfolder `subfolder` (its own name and "/").
        std::function<void(const std::string& localFolder, const std::string& name, const CRemotePath& remoteFolder)>
            uploadFile;
        std::function<void(const std::string& localFolder, const std::string& subfolder)> uploadDirectory;
    };

    explicit CRemoteListCtrl(CFileTypeProvider* types, QWidget* parent = nullptr);
    ~CRemoteListCtrl() override;
    void SetLinks(Links links);

    // --- Display -----------------------------------------------------------------------
    void SetListing(std::unique_ptr<CDirectoryListing> listing);
    CRemotePath GetCurrentPath() const;
    bool NeedsRefresh() const { return m_pModel->NeedsRefresh(); }
    bool FillTransferFileInfo(CTransferFileInfo& file) const;
    void SortBy(int displayedColumn, int direction);
    void GetSortState(int& column, int& direction) const;
    void SetListStyle(int style);
    int ListStyle() const { return m_nStyle; }
    void HideColumns(int mask);
    void ReloadColumnTitles();
    void UpdateStatusText();
    QString StatusText() const { return m_StatusText; }
    // Stores the column widths and the sort state as the options ask (window close).
    void SaveColumnSettings() const;

    // --- Commands ----------------------------------------------------------------------
    void OnDownload();
    void OnAddToQueue();
    void OnDownloadAs();
    void OnOpen();
    void OnViewEdit();
    void OnCreateDirectory();
    void OnDelete();
    void OnRename();
    void OnFileAttributes();
    void OnDoubleClick();
    void OnEnter();
    void OnBackspace();
    void SelectAll();
    void Refresh();
    bool ChangeDir(const CRemotePath& parent, const std::string& name, bool addToQueue, int listMode);
    void OnListResult(bool success, const CRemotePath& parent, const std::string& name);
    // A download of the selection into `localFolder` (a drop target); the walk keeps it.
    void DownloadInto(const std::string& localFolder, bool transferNow);

    // Label editing of a row: the checks before it starts and after it ends.
    bool OnBeginLabelEdit(int row) const;
    void OnEndLabelEdit(int row, const QString& text);

    // --- Drag and drop between the panes (CPaneDragDrop runs the drag) -------------------
    // `start` is a point of the view's viewport; the other points are screen points.
    bool OnBeginDrag(const QPoint& start);
    bool DragOver(const QWidget* source, const QPoint& globalPos);
    void ClearDropHighlight();
    // The drop folder in stored form; "" without a listing.
    std::string GetDropTargetPath() const;
    void OnDragEnd(const CPaneDrop& drop);
    int DropRow() const { return m_nDropRow; }
    // Files and folders dropped from the desktop are uploaded into the shown folder.
    void OnDropFiles(const QStringList& paths);

    // The context menu as it would open now (the caller owns it).
    std::unique_ptr<QMenu> BuildContextMenu();

    // --- State, for the window and for tests -------------------------------------------
    CRemoteListModel* Model() const { return m_pModel; }
    QTreeView* DetailsView() const { return m_pDetails; }
    QListView* IconView() const { return m_pIcons; }
    QItemSelectionModel* Selection() const { return m_pSelection; }
    QWidget* ActiveView() const;
    std::vector<int> SelectedRows() const;
    void SelectRows(const std::vector<int>& rows);
    int RecursiveOperation() const { return m_nRecursiveOperation; }
    bool IsFree() const;

    static constexpr std::array<int, kRemoteColumnCount> kDefaultWidths{150, 70, 80, 68, 54, 90, 90};
    static constexpr int kMaxNameLength = 255;

    std::string m_TransferUser;
    std::string m_TransferPass;

signals:
    void statusTextChanged(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void CreateColumns();
    void ApplyColumnWidths();
    void ReadSortState();
    void ShowSortMark();
    void RememberSelectionForSort();
    void RestoreSelectionAfterSort();
    bool QueueCommandAllowed() const;
    bool HasRowsAndListing() const;
    int RecursiveFlag() const;
    bool IsCommandQueueBusy() const;
    void CollectDownloads(bool transferNow);
    void QueueFile(const CRemotePath& remoteFolder, const std::string& name, const std::vector<std::string>& localSteps,
                   const std::string& localRoot, bool transferNow, int openMode, const std::string& user,
                   const std::string& pass);
    void StartWalk(int operation, bool startWhenDone);
    void ContinueRecursiveOperation();
    void ProcessWalkListing(const CRemotePath& previousPath);
    void FinishRecursiveOperation();
    void ClearWalk();
    std::vector<std::string> RelativeSteps(const CRemotePath& path) const;
    bool IsLinkIntoOwnPath(const CDirectoryEntry& entry, const CRemotePath& folder) const;
    void Chmod(const std::vector<int>& rows, const std::array<int, 9>& boxes, int specialDigit);
    int FolderRowAt(const QPoint& globalPos, bool& onRow) const;
    void MoveSelectionTo(const CRemotePath& target);
    bool OnDesktopDrag(QEvent* event);

    CFileTypeProvider* m_pTypes;
    CRemoteListModel* m_pModel;
    QItemSelectionModel* m_pSelection;
    QStackedLayout* m_pStack;
    CRemoteNameDelegate* m_pDelegate = nullptr;
    QTreeView* m_pDetails;
    QListView* m_pIcons;
    Links m_Links;
    int m_nStyle = LISTSTYLE_DETAILS;
    bool m_bInstallingListing = false;
    bool m_bFitColumns = false; // no widths stored yet: the first listing sizes the columns
    QString m_StatusText;
    std::array<int, kRemoteColumnCount> m_Widths = kDefaultWidths;
    std::vector<int> m_SortSelection;

    // The folder walk.
    std::list<CRemoteSubdir> m_PendingChangeDirs;
    std::list<CRemotePath> m_VisitedDirs;
    std::deque<CRemoteSubdir> m_DirsToVisit;
    std::vector<std::string> m_DeleteNames;
    std::vector<CRemotePath> m_DeletePaths;
    int m_nRecursiveOperation = RECURSIVE_NONE;
    bool m_bStartWhenDone = false;
    std::string m_WalkLocalRoot; // the local folder the walk writes below, fixed at its start
    int m_nDropRow = -1;         // the drop-highlighted row during a pane drag
    CDropHighlight m_DropMark;
};

// A warning beep for a refused action; counted, so tests can see a refusal.
namespace panes {
void WarningBeep();
int WarningBeepCount();
} // namespace panes
