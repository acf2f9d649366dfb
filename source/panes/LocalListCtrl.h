#pragma once

#include "panes/FileTypeProvider.h"
#include "panes/LocalFileEntry.h"
#include "panes/PaneDragDrop.h"

#include <QStackedWidget>
#include <QStringList>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

class CLocalFolderSearch;
class CLocalListModel;
class QAbstractItemView;
class QListView;
class QMenu;
class QTreeView;

// What the local list hands to the window around it. Unset functions do nothing.
struct CLocalListLinks {
    // A file of `localFolder` queued for upload (`now`: ahead of the waiting items).
    std::function<void(const std::string& name, const std::string& localFolder, bool now, const std::string& user,
                       const std::string& pass)>
        addQueueItem;
    // A folder queued for upload with everything in it.
    std::function<void(const std::string& pattern, const std::string& subfolder, bool now, const std::string& user,
                       const std::string& pass)>
        uploadDirectory;
    std::function<void()> processQueue;
    std::function<void()> refreshViews;
    // The user moved into another folder ("" for the list of mounts).
    std::function<void(const std::string& folder)> folderSelected;
    std::function<void(const QString& text)> statusText;
    // Starts a program: command[0] the program, then its arguments, all bytes as the
    // file system spells them; by default a detached process.
    std::function<bool(const std::vector<std::string>& command, const std::string& folder)> startProgram;
    // Opens a document (a byte path) with the desktop's default program; by default
    // through xdg-open.
    std::function<bool(const std::string& path)> openDocument;
    // Shows the properties of a file or folder (a byte path); by default the program's
    // own properties dialog.
    std::function<void(const std::string& path)> showProperties;
};

// The local pane's file list: one folder's entries, or the mounted file systems, read in
// steps, sorted by any column, in four view styles, with the commands on files.
class CLocalListCtrl : public QStackedWidget {
    Q_OBJECT
public:
    // Command ids of the context menu.
    enum Command {
        kAddToQueue = 32788,
        kCreateDirectory = 32789,
        kDelete = 32790,
        kOpen = 32791,
        kProperties = 32792,
        kRename = 32793,
        kUpload = 32794,
        kUploadAs = 32795,
        kViewEdit = 32796,
    };

    explicit CLocalListCtrl(std::unique_ptr<CFileTypeProvider> types = {}, QWidget* parent = nullptr);
    ~CLocalListCtrl() override;

    void SetLinks(CLocalListLinks links);
    // Shows `folder` (ending with "/"); "" shows the mounted file systems.
    void ReadFolder(const std::string& folder);
    std::string GetCurrentFolder() const;
    bool IsReading() const { return m_bReading; }
    void RefreshFile(const std::string& path);
    void SortBy(int column, int dir);
    void GetSortState(int& column, int& dir) const;
    void SetListStyle(int style);
    int ListStyle() const { return m_nListType; }
    void HideColumns(int mask);
    void ReloadColumnTitles();
    void SaveColumnWidths();
    void UpdateStatusText();

    void RunCommand(int command);
    // The context menu for the current selection, with its grayed commands.
    std::unique_ptr<QMenu> MakeContextMenu();
    void OnDoubleClick(int row);
    // Copies dropped local files and folders into the shown folder.
    void DropLocalFiles(const QStringList& paths);

    CLocalListModel* Model() const { return m_pModel; }
    QTreeView* DetailsView() const { return m_pDetails; }
    QListView* IconView() const { return m_pIcons; }
    QAbstractItemView* CurrentView() const;
    std::vector<int> SelectedRows() const;
    void SelectRows(const std::vector<int>& rows);
    int ColumnWidth(int logical) const;

    // --- Drag and drop between the panes (CPaneDragDrop runs the drag) -------------------
    // `start` is a point of the view's viewport; the other points are screen points.
    bool OnBeginDrag(const QPoint& start);
    bool DragOver(const QWidget* source, const QPoint& globalPos);
    void ClearDropHighlight();
    std::string GetDropTargetPath() const;
    void OnDragEnd(const CPaneDrop& drop);
    int DropHighlightRow() const { return m_nDropHighlight; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ReadSteps();
    void FinishRead();
    void DisplayDrives();
    void RestoreSelection();
    std::string ParentFolder() const;
    void ChangeFolder(const std::string& folder);
    void OpenRow(int row);
    void OpenFile(const std::string& name, bool executable);
    void ViewEdit();
    void ShowProperties();
    void Upload(bool now);
    void UploadAs();
    void CreateDirectory();
    void DeleteSelection();
    void StartRename();
    void OnRenameRequested(int row, const QString& newName, bool* accepted);
    void OnEditorClosed();
    void OnEnter();
    void SelectAll();
    void ApplySortIndicator();
    void MoveSelectionInto(const std::string& target, const CPaneDrop& drop);

    std::unique_ptr<CFileTypeProvider> m_pTypes;
    CLocalListModel* m_pModel;
    QTreeView* m_pDetails;
    QListView* m_pIcons;
    CLocalListLinks m_Links;

    std::string m_Dir;
    bool m_bDrives = false;
    bool m_bReading = false;
    bool m_bHadFocus = false;
    bool m_bFitColumns = false; // no widths stored yet: the first listing sizes the columns
    bool m_bHoldStatus = false; // while a command changes many rows
    std::string m_PendingFolder;
    bool m_bPendingFolder = false;
    // Files changed while a read ran (a download that ended): the read may have seen them
    // half written, so they are refreshed once it is done.
    std::set<std::string> m_RefreshAfterRead;
    std::string m_LabelEditFolder;
    bool m_bLabelEdit = false;
    std::unique_ptr<CLocalFolderSearch> m_pSearch;
    std::vector<CLocalFileEntry> m_Reading;
    unsigned m_nReadStep = 0;
    std::set<std::string> m_SelectedNames;
    int m_nListType = -1;
    std::string m_UploadAsUser;
    std::string m_UploadAsPass;
    int m_nDropHighlight = -1;
    CDropHighlight m_DropMark;
};
