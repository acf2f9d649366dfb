/*
 * Shows a server's folders as a tree grown from listings: SetListing keeps a copy and clears the
 * tree when the server changes, then DisplayListing opens the way to the listed folder and
 * SyncChildren matches its children to the entries. A user's selection runs the other way, from
 * selectionCommand through AllowSelectionOf to a list command. m_bRebuilding separates the two, so
 * showing a listing does not request another. Folder items keep their name in Qt::UserRole, and
 * paths are built from these names. A drag starts in OnBeginDrag, is judged by DragOver and
 * becomes a rename in OnDragEnd.
 */
#include "panes/RemoteTreeCtrl.h"

#include "core/DirectoryListing.h"
#include "engine/EngineTypes.h"
#include "session/EngineCommandQueue.h"
#include "panes/RemoteListCtrl.h"

#include <QApplication>
#include <QItemSelectionModel>
#include <QPainter>
#include <QStyle>

#include <algorithm>

namespace {

// Qt::UserRole itself holds the folder name, so further item data starts one above it.
constexpr int kOverlayRole = Qt::UserRole + 1;
constexpr int kShownRole = Qt::UserRole + 2;

// The folder icon with a question mark (never listed) or a red cross (no root folder).
QIcon WithOverlay(const QIcon& base, int overlay)
{
    if (overlay == CRemoteTreeCtrl::kNoOverlay)
        return base;
    QPixmap pixmap = base.pixmap(16, 16);
    // An icon can yield a null pixmap, which cannot be painted on; the mark then goes on a
    // transparent one.
    if (pixmap.isNull()) {
        pixmap = QPixmap(16, 16);
        pixmap.fill(Qt::transparent);
    }
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    if (overlay == CRemoteTreeCtrl::kUnlisted) {
        QFont font = painter.font();
        font.setBold(true);
        font.setPixelSize(11);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(QRect(0, 5, 10, 11), Qt::AlignCenter, QStringLiteral("?"));
    } else {
        painter.setPen(QPen(Qt::red, 2));
        painter.drawLine(2, 8, 8, 14);
        painter.drawLine(8, 8, 2, 14);
    }
    return QIcon(pixmap);
}

} // namespace

CRemoteTreeCtrl::CRemoteTreeCtrl(QWidget* parent) : QTreeWidget(parent)
{
    setObjectName(QStringLiteral("CRemoteTreeCtrl"));
    setHeaderHidden(true);
    setColumnCount(1);
    setRootIsDecorated(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSortingEnabled(false);
    m_Folder = QApplication::style()->standardIcon(QStyle::SP_DirClosedIcon);
    m_FolderOpen = QApplication::style()->standardIcon(QStyle::SP_DirOpenIcon);
    // Remembers the item collapsed last, so DisplayListing does not reopen a folder just closed
    // when its listing arrives. Any expansion, by the user or by code, forgets it.
    connect(this, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* item) { m_hLastCollapsed = item; });
    connect(this, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem*) { m_hLastCollapsed = nullptr; });
}

CRemoteTreeCtrl::~CRemoteTreeCtrl() = default;

bool CRemoteTreeCtrl::IsVms() const
{
    return m_pServer && (m_pServer->m_nServerType & SERVERTYPE_SUBTYPE_MASK) == SERVERTYPE_VMS;
}

int CRemoteTreeCtrl::OverlayOf(const QTreeWidgetItem* item)
{
    return item ? item->data(0, kOverlayRole).toInt() : kNoOverlay;
}

void CRemoteTreeCtrl::SetOverlay(QTreeWidgetItem* item, int overlay)
{
    // The number is stored beside the icon because OverlayOf could not read it back from the
    // picture.
    item->setData(0, kOverlayRole, overlay);
    item->setIcon(0, WithOverlay(m_Folder, overlay));
}

QTreeWidgetItem* CRemoteTreeCtrl::AddFolderItem(QTreeWidgetItem* parent, const std::string& name)
{
    auto* item = new QTreeWidgetItem(parent, {QString::fromStdString(name)});
    // The shown text is decoded as UTF-8, which can alter bytes that are not valid; the role keeps
    // the exact name for lookups and server paths.
    item->setData(0, Qt::UserRole, QByteArray::fromStdString(name));
    SetOverlay(item, kUnlisted);
    return item;
}

QTreeWidgetItem* CRemoteTreeCtrl::FindChildItem(QTreeWidgetItem* parent, const std::string& name)
{
    // A null parent gives null, so ItemOfPath can keep walking after a missing level.
    if (parent == nullptr)
        return nullptr;
    const QByteArray key = QByteArray::fromStdString(name);
    for (int i = 0; i < parent->childCount(); ++i)
        if (parent->child(i)->data(0, Qt::UserRole).toByteArray() == key)
            return parent->child(i);
    return nullptr;
}

CRemotePath CRemoteTreeCtrl::GetItemPath(QTreeWidgetItem* item) const
{
    if (item == nullptr || !m_pServer)
        return {};
    // The walk stops below the root, whose text is the host and no folder name. An item b under a
    // under the root gives the names a, b and so the path /a/b; on VMS no "/" is set first.
    CRemotePath path(m_pServer->m_nServerType);
    if (!IsVms())
        path.SetPath("/");
    std::vector<std::string> names;
    for (QTreeWidgetItem* walk = item; walk != nullptr && walk->parent() != nullptr; walk = walk->parent())
        names.insert(names.begin(), walk->data(0, Qt::UserRole).toByteArray().toStdString());
    for (const std::string& name : names)
        path.AddSubdir(name);
    return path;
}

QTreeWidgetItem* CRemoteTreeCtrl::ItemOfPath(const CRemotePath& path) const
{
    // The reverse of GetItemPath: segments are gathered from the end and looked up from the root
    // down. A path without a parent gives the root item, one with an unknown level null.
    std::vector<std::string> names;
    for (CRemotePath walk = path; walk.HasParent(); walk = walk.GetParent())
        names.insert(names.begin(), walk.GetLastSegment());
    QTreeWidgetItem* item = RootItem();
    for (const std::string& name : names)
        item = FindChildItem(item, name);
    return item;
}

void CRemoteTreeCtrl::SetListing(const CDirectoryListing* listing)
{
    m_bRebuildDeferred = false;
    // Must be set before items are cleared or selected, since the view asks selectionCommand about
    // such changes too and would send a list command for them.
    m_bRebuilding = true;
    if (listing == nullptr) {
        m_pListing.reset();
        clear();
        m_hLastCollapsed = nullptr;
        m_bRebuilding = false;
        return;
    }
    setUpdatesEnabled(false);
    // EnableTree passes the stored listing back in, which needs no new copy.
    if (listing != m_pListing.get())
        m_pListing = std::make_unique<CDirectoryListing>(*listing);
    if (!m_pServer || m_pListing->m_Server != *m_pServer) {
        m_pServer = std::make_unique<CServerInfo>(m_pListing->m_Server);
        clear();
        // clear() deletes every item, so the remembered pointer must go with them.
        m_hLastCollapsed = nullptr;
    }
    // The listing and the server are already stored here, so EnableTree can show them later by
    // calling SetListing again.
    if (!m_bEnabled) {
        m_bRebuildDeferred = true;
        setUpdatesEnabled(true);
        return; // m_bRebuilding stays set until a listing is shown again
    }
    QTreeWidgetItem* root = RootItem();
    if (root == nullptr || root->text(0) != QString::fromStdString(m_pServer->m_Host)) {
        root = new QTreeWidgetItem(this, {QString::fromStdString(m_pServer->m_Host)});
        SetOverlay(root, IsVms() ? kNoRoot : kUnlisted);
        root->setExpanded(true);
    }
    DisplayListing(m_pListing->m_Path);
    setUpdatesEnabled(true);
    m_bRebuilding = false;
}

void CRemoteTreeCtrl::EnableTree(bool enable)
{
    m_bEnabled = enable;
    setEnabled(enable);
    // m_bEnabled has to be set by now, or SetListing would only defer the listing again.
    if (enable && m_bRebuildDeferred && m_pListing)
        SetListing(m_pListing.get());
}

void CRemoteTreeCtrl::DisplayListing(const CRemotePath& path)
{
    std::vector<std::string> names;
    for (CRemotePath walk = path; walk.HasParent(); walk = walk.GetParent())
        names.insert(names.begin(), walk.GetLastSegment());
    QTreeWidgetItem* item = RootItem();
    for (const std::string& name : names) {
        QTreeWidgetItem* child = FindChildItem(item, name);
        // Levels not seen before are added on the way down, marked as unlisted because only this
        // one child of their parent is known. For /a/b in an empty tree, a keeps its question mark
        // and b loses it below.
        if (child == nullptr) {
            child = AddFolderItem(item, name);
            item->sortChildren(0, Qt::AscendingOrder);
        }
        item->setExpanded(true);
        item = child;
    }
    item->setData(0, kShownRole, 1);
    SetOverlay(item, item == RootItem() && IsVms() ? kNoRoot : kNoOverlay);
    std::vector<std::string> folders;
    for (int i = 0; i < m_pListing->m_nCount; ++i) {
        const CDirectoryEntry& entry = m_pListing->m_pEntries[i];
        if (entry.m_bDir && entry.m_Name != "." && entry.m_Name != "..")
            folders.push_back(entry.m_Name);
    }
    SyncChildren(item, std::move(folders));
    // Parents are always opened to make the folder visible, but the folder itself stays closed if
    // the user has just collapsed it.
    if (item != m_hLastCollapsed)
        item->setExpanded(true);
    setCurrentItem(item);
    scrollToItem(item);
}

void CRemoteTreeCtrl::SyncChildren(QTreeWidgetItem* item, std::vector<std::string> names)
{
    // Runs backwards so a deletion does not shift the children still to visit. Names that have an
    // item are struck from the list, and what remains is new: with children a, b, c and folders b,
    // c, d, a is deleted and d added. Kept items retain their sub-tree, mark and expansion.
    for (int i = item->childCount() - 1; i >= 0; --i) {
        QTreeWidgetItem* child = item->child(i);
        const std::string name = child->data(0, Qt::UserRole).toByteArray().toStdString();
        const auto found = std::find(names.begin(), names.end(), name);
        if (found != names.end()) {
            names.erase(found);
            continue;
        }
        if (m_hLastCollapsed == child)
            m_hLastCollapsed = nullptr;
        delete child; // with its sub-tree
    }
    for (const std::string& name : names)
        AddFolderItem(item, name);
    item->sortChildren(0, Qt::AscendingOrder);
}

bool CRemoteTreeCtrl::AllowSelectionOf(const QModelIndex& index)
{
    if (m_bRebuilding)
        return true;
    const CRemotePath path = GetItemPath(itemFromIndex(index));
    // The selection depends on the queue taking the command; without a path, a queue or its
    // consent it is refused with a beep.
    if (path.IsEmpty() || m_pCommandQueue == nullptr || !m_pCommandQueue->ListPath(path, LIST_USE_CACHE, false)) {
        panes::WarningBeep();
        return false;
    }
    return true;
}

QItemSelectionModel::SelectionFlags CRemoteTreeCtrl::selectionCommand(const QModelIndex& index,
                                                                      const QEvent* event) const
{
    const QItemSelectionModel::SelectionFlags flags = QTreeWidget::selectionCommand(index, event);
    // Only a change that newly selects an item needs a listing; deselecting, or clicking the
    // selected folder again, passes straight through.
    if (!index.isValid() || !(flags & QItemSelectionModel::Select) || selectionModel()->isSelected(index))
        return flags;
    // NoUpdate leaves the selection on the former folder. The cast is needed because Qt declares
    // this hook const, while asking for leave sends a command.
    return const_cast<CRemoteTreeCtrl*>(this)->AllowSelectionOf(index) ? flags : QItemSelectionModel::NoUpdate;
}

// --- Drag and drop between the panes ----------------------------------------------------

bool CRemoteTreeCtrl::OnBeginDrag(QTreeWidgetItem* item)
{
    if (m_pCommandQueue == nullptr || m_pCommandQueue->IsBusy() || m_pCommandQueue->RecursiveOperation() != 0 ||
        item == nullptr || !GetItemPath(item).HasParent())
        return false; // the root (the server's top folder) is never moved
    scrollToItem(item);
    // A listing may delete the item during the drag; a persistent index then turns invalid where a
    // pointer would dangle.
    m_hDragItem = indexFromItem(item);
    return true;
}

bool CRemoteTreeCtrl::DragOver(const QWidget* source, const QPoint& globalPos)
{
    if (!m_pListing) {
        ClearDropHighlight();
        return false;
    }
    QTreeWidgetItem* item = itemAt(viewport()->mapFromGlobal(globalPos));
    const bool ownDrag = source == this;
    // An own drag is accepted over empty space too, but OnDragEnd finds no target there and moves
    // nothing.
    if (item == nullptr) {
        ClearDropHighlight();
        return ownDrag;
    }
    // The root has no name in Qt::UserRole, so it is let through by identity and not by the name
    // check.
    const bool plain = item == RootItem() || IsPlainRemoteName(item->data(0, Qt::UserRole).toByteArray().toStdString());
    if (!plain || (ownDrag && GetItemPath(item).IsSubdirOf(GetItemPath(DragItem()), false))) {
        ClearDropHighlight(); // never into the dragged folder's own subtree
        return false;
    }
    // The mark is drawn again only for another item or after it was hidden, not on each mouse
    // move.
    if (item != DropItem() || !m_DropMark.IsShown())
        m_DropMark.ShowRow(this, indexFromItem(item));
    m_hDropItem = indexFromItem(item);
    return true;
}

void CRemoteTreeCtrl::ClearDropHighlight()
{
    m_DropMark.Hide();
    m_hDropItem = QPersistentModelIndex();
}

CRemotePath CRemoteTreeCtrl::GetDropTargetPath()
{
    QTreeWidgetItem* item = DropItem();
    if (item == nullptr)
        return {};
    const CRemotePath path = GetItemPath(item);
    if (!path.IsEmpty())
        SetOverlay(item, kUnlisted); // its contents are about to change
    return path;
}

void CRemoteTreeCtrl::OnDragEnd(const CPaneDrop& drop)
{
    QTreeWidgetItem* dragged = DragItem();
    if (!m_pListing || dragged == nullptr || m_pCommandQueue == nullptr || m_pCommandQueue->RecursiveOperation() != 0)
        return;
    // The queue was idle when the drag began but may have taken work since, so it is asked again.
    if (m_pCommandQueue->IsBusy()) {
        panes::WarningBeep();
        return;
    }
    if (drop.kind != DROPKIND_TRANSFER)
        return;
    QTreeWidgetItem* target = itemAt(viewport()->mapFromGlobal(drop.globalPos));
    if (target == nullptr || target == dragged)
        return;
    const CRemotePath from = GetItemPath(dragged);
    const CRemotePath to = GetItemPath(target);
    const std::string name = from.GetLastSegment();
    // Beyond the subtree rule, a drop on the folder's present parent is ignored, since moving /a/b
    // to /a would change nothing.
    if (!from.HasParent() || to.IsSubdirOf(from, false) || from.GetParent() == to || !IsPlainRemoteName(name))
        return;
    SetOverlay(target, kUnlisted);
    SetOverlay(dragged, kUnlisted);
    // A move is a rename that keeps the name and changes the parent: /a/b dropped on /c goes from
    // b in /a to b in /c. No item moves here; the tree follows from later listings.
    if (!m_pCommandQueue->Rename(name, name, from.GetParent(), to))
        panes::WarningBeep();
}

void CRemoteTreeCtrl::OnDragFinished()
{
    m_hDragItem = QPersistentModelIndex();
    ClearDropHighlight();
}
