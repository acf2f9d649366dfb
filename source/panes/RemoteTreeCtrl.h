#pragma once

#include "panes/PaneDragDrop.h"

#include <QPersistentModelIndex>
#include <QTreeWidget>

#include <memory>
#include <string>
#include <vector>

class CDirectoryListing;
class CEngineCommandQueue;
class CRemotePath;
class CServerInfo;

// The folder tree of the remote pane.
//
// It lists nothing of its own: every listing the window shows extends it. The root item
// carries the server's host; below it hang the folders of every path shown so far, and the
// folder of the current listing gets that listing's sub-folders as children, with a
// question mark on folders whose contents were never listed. Choosing an item lists its
// folder on the main connection; a refused request vetoes the choice. While the tree is
// hidden (disabled) listings are only kept, and the last one is shown when it comes back.
class CRemoteTreeCtrl : public QTreeWidget {
    Q_OBJECT
public:
    enum Overlay { kNoOverlay = 0, kUnlisted = 1, kNoRoot = 2 };

    explicit CRemoteTreeCtrl(QWidget* parent = nullptr);
    ~CRemoteTreeCtrl() override;
    void SetCommandQueue(CEngineCommandQueue* queue) { m_pCommandQueue = queue; }

    void SetListing(const CDirectoryListing* listing);
    void EnableTree(bool enable);
    CRemotePath GetItemPath(QTreeWidgetItem* item) const;
    static QTreeWidgetItem* FindChildItem(QTreeWidgetItem* parent, const std::string& name);
    static int OverlayOf(const QTreeWidgetItem* item);
    QTreeWidgetItem* RootItem() const { return topLevelItemCount() > 0 ? topLevelItem(0) : nullptr; }
    // The item of a path, null when the tree does not hold it.
    QTreeWidgetItem* ItemOfPath(const CRemotePath& path) const;

    // The selection asks for a listing of the chosen folder; false vetoes the change.
    bool AllowSelectionOf(const QModelIndex& index);

    // --- Drag and drop between the panes (CPaneDragDrop runs the drag) -------------------
    // A folder dragged inside the tree moves on the server (a rename into the drop folder).
    bool OnBeginDrag(QTreeWidgetItem* item);
    bool DragOver(const QWidget* source, const QPoint& globalPos);
    void ClearDropHighlight();
    // The highlighted folder, marked as about to change; empty when none is highlighted.
    CRemotePath GetDropTargetPath();
    void OnDragEnd(const CPaneDrop& drop);
    void OnDragFinished();
    QTreeWidgetItem* DragItem() const { return itemFromIndex(m_hDragItem); }
    QTreeWidgetItem* DropItem() const { return itemFromIndex(m_hDropItem); }

protected:
    // Every change of the chosen item passes here first, so a refused listing can veto it.
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index, const QEvent* event) const override;

private:
    void DisplayListing(const CRemotePath& path);
    void SyncChildren(QTreeWidgetItem* item, std::vector<std::string> names);
    QTreeWidgetItem* AddFolderItem(QTreeWidgetItem* parent, const std::string& name);
    void SetOverlay(QTreeWidgetItem* item, int overlay);
    bool IsVms() const;

    CEngineCommandQueue* m_pCommandQueue = nullptr;
    QTreeWidgetItem* m_hLastCollapsed = nullptr;
    bool m_bRebuildDeferred = false;
    bool m_bRebuilding = false;
    bool m_bEnabled = true;
    std::unique_ptr<CDirectoryListing> m_pListing;
    std::unique_ptr<CServerInfo> m_pServer; // the server of the kept listing
    QIcon m_Folder;
    QIcon m_FolderOpen;
    QPersistentModelIndex m_hDragItem; // during a pane drag only
    QPersistentModelIndex m_hDropItem;
    CDropHighlight m_DropMark;
};
