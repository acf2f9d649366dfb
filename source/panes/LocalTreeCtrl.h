#pragma once

#include "panes/PaneDragDrop.h"

#include <QPersistentModelIndex>
#include <QTreeWidget>

class QMenu;

#include <functional>
#include <memory>
#include <string>

// The local pane's folder tree: the home folder and the user's folders, then the mounted
// file systems under one item; folders below are read when an item is first expanded.
class CLocalTreeCtrl : public QTreeWidget {
    Q_OBJECT
public:
    enum Command { kAddToQueue = 32801, kDelete = 32802, kRename = 32803, kUpload = 32804, kUploadAs = 32805 };

    explicit CLocalTreeCtrl(QWidget* parent = nullptr);

    std::function<void(const std::string& folder)> m_FolderSelected;
    std::function<void(const std::string& pattern, const std::string& subfolder, bool now, const std::string& user,
                       const std::string& pass)>
        m_UploadDirectory;
    std::function<void()> m_ProcessQueue;

    bool DisplayTree();
    // Expands the tree along `folder` and selects it; "" selects the mounts item.
    bool SelectFolder(const std::string& folder);
    std::string GetItemPath(const QTreeWidgetItem* item) const;
    void RefreshItem(QTreeWidgetItem* item);
    void RefreshFolder(const std::string& folder);
    QTreeWidgetItem* MountsItem() const { return m_pMounts; }
    void RunCommand(int command);
    // The context menu for the current item, with its grayed commands.
    std::unique_ptr<QMenu> MakeContextMenu();

    // --- Drag and drop between the panes (CPaneDragDrop runs the drag) -------------------
    bool OnBeginDrag(QTreeWidgetItem* item);
    bool DragOver(const QWidget* source, const QPoint& globalPos);
    void SetDropHighlight(QTreeWidgetItem* item);
    std::string GetDropTargetPath() const;
    void OnDragEnd(const CPaneDrop& drop);
    // The drag is over: its item is forgotten, so the menu acts on the chosen item again.
    void OnDragFinished();
    QTreeWidgetItem* DragItem() const { return itemFromIndex(m_hDragItem); }
    QTreeWidgetItem* DropHighlightItem() const { return itemFromIndex(m_hDropHighlight); }

private:
    QTreeWidgetItem* AddFolderItem(QTreeWidgetItem* parent, const std::string& path, const QString& text, int flags,
                                   int at = -1);
    void PopulateItem(QTreeWidgetItem* item);
    QTreeWidgetItem* FindItem(const std::string& folder, bool expand);
    void OnRename(QTreeWidgetItem* item);
    void Upload(bool now, const std::string& user, const std::string& pass);
    void MoveDraggedInto(const std::string& target, QTreeWidgetItem* targetItem, const CPaneDrop& drop);

    QTreeWidgetItem* m_pMounts = nullptr;
    bool m_bUpdating = false;
    QPersistentModelIndex m_hDragItem; // during a pane drag only
    QPersistentModelIndex m_hDropHighlight;
    CDropHighlight m_DropMark;
};
