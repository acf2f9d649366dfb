/*
 * Shows local folders as a tree under the home folder, the user's standard folders and a
 * "Computer" item that holds the mounts. Each folder item stores its path as bytes ending with
 * "/", and a pathless placeholder child stands in until the item is expanded and read from disk.
 * Selecting, renaming and moving act on the item under the cursor or the dragged one and report
 * through handlers. m_bUpdating is set while code changes the tree, so that the signals of such
 * changes are not taken for the user's actions.
 */
#include "panes/LocalTreeCtrl.h"

#include "dialogs/TransferAsUserDlg.h"
#include "panes/LocalDelete.h"
#include "panes/LocalFolderSearch.h"
#include "panes/LocalListCtrl.h"
#include "platform/UserInterfaceHooks.h"
#include "ResourceText.h"

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QMenu>
#include <QStandardPaths>
#include <QStyle>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

namespace {

// Holds a QByteArray. An item where this role was never set is a placeholder; the "Computer" item
// has it set, but empty.
constexpr int kPathRole = Qt::UserRole;
constexpr int kFlagsRole = Qt::UserRole + 1;
// Bits kept together under kFlagsRole. kSpecial marks the top items and kDrive the mounts;
// ordinary folders carry 0, which makes them the ones that can be renamed, deleted and moved.
constexpr int kSpecial = 0x10000;
constexpr int kDrive = 0x20000;
constexpr int kNoDrop = 1 << 28;
constexpr int kNoMove = 1 << 29;

// The subfolders of `folder` in the user's order, names compared without case.
std::vector<std::string> Subfolders(const std::string& folder)
{
    std::vector<CLocalFileEntry> folders;
    CLocalFolderSearch search(folder);
    CLocalFileEntry entry;
    while (search.Next(entry))
        if (entry.m_bDir)
            folders.push_back(entry);
    std::sort(folders.begin(), folders.end(), [](const CLocalFileEntry& a, const CLocalFileEntry& b) {
        // Names that differ only in case can share a sort key; the exact name then decides, so
        // repeated reads give the same order.
        return a.m_SortKey != b.m_SortKey ? a.m_SortKey < b.m_SortKey : a.m_Name < b.m_Name;
    });
    std::vector<std::string> names;
    for (CLocalFileEntry& found : folders)
        names.push_back(std::move(found.m_Name));
    return names;
}

bool HasSubfolder(const std::string& folder)
{
    // Stops at the first folder found, as the answer only decides whether an item gets an expand
    // button.
    CLocalFolderSearch search(folder);
    CLocalFileEntry entry;
    while (search.Next(entry))
        if (entry.m_bDir)
            return true;
    return false;
}

// An item's folder path: bytes, as the file system spells them, so names that are not
// valid UTF-8 keep theirs.
std::string PathOf(const QTreeWidgetItem* item)
{
    return item ? item->data(0, kPathRole).toByteArray().toStdString() : std::string();
}

// The last component of an item's path.
std::string NameOf(const QTreeWidgetItem* item)
{
    // "/srv/data/" gives "data". The root gives "", since nothing is left after its slash is
    // removed.
    std::string path = PathOf(item);
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    return path.substr(path.rfind('/') + 1);
}

// Gives `item` and every item below it the path they have after their folder `from` was
// renamed to `to` (both ending with "/"); placeholders have no path and keep none.
void RenamePaths(QTreeWidgetItem* item, const std::string& from, const std::string& to)
{
    // With "/srv/old/" renamed to "/srv/new/", "/srv/old/sub/" becomes "/srv/new/sub/". The
    // closing slash in `from` keeps "/srv/old2/" from matching.
    const std::string path = PathOf(item);
    if (path.compare(0, from.size(), from) == 0)
        item->setData(0, kPathRole, QByteArray::fromStdString(to + path.substr(from.size())));
    for (int i = 0; i < item->childCount(); ++i)
        RenamePaths(item->child(i), from, to);
}

QTreeWidgetItem* ChildOf(const QTreeWidgetItem* item, const std::string& path)
{
    for (int i = 0; i < item->childCount(); ++i)
        if (PathOf(item->child(i)) == path)
            return item->child(i);
    return nullptr;
}

bool IsPlaceholder(const QTreeWidgetItem* item)
{
    return item->childCount() == 1 && item->child(0)->data(0, kPathRole).isNull();
}

} // namespace

CLocalTreeCtrl::CLocalTreeCtrl(QWidget* parent) : QTreeWidget(parent)
{
    setObjectName(QStringLiteral("LocalTreeCtrl"));
    setHeaderHidden(true);
    setContextMenuPolicy(Qt::CustomContextMenu);
    // Editing is started from code, as the rename command does with editItem, so a click on a
    // label does not open an editor.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    connect(this, &QTreeWidget::itemExpanded, this, &CLocalTreeCtrl::PopulateItem);
    connect(this, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        // The "Computer" item reports "", which stands for the list of mounts.
        if (!m_bUpdating && item && m_FolderSelected)
            m_FolderSelected(GetItemPath(item));
    });
    connect(this, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item) {
        if (!m_bUpdating)
            OnRename(item);
    });
    connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        if (topLevelItemCount() == 0)
            return;
        const std::unique_ptr<QMenu> menu = MakeContextMenu();
        if (QAction* chosen = menu->exec(viewport()->mapToGlobal(at)))
            RunCommand(chosen->data().toInt());
    });
    DisplayTree();
}

std::unique_ptr<QMenu> CLocalTreeCtrl::MakeContextMenu()
{
    auto menu = std::make_unique<QMenu>(this);
    const QTreeWidgetItem* item = currentItem();
    const bool plain = item && !(item->data(0, kFlagsRole).toInt() & kNoMove);
    static const std::pair<int, const char*> kItems[] = {{kUpload, "&Upload"},         {kAddToQueue, "&Add to Queue"},
                                                         {kUploadAs, "U&pload as..."}, {0, ""},
                                                         {kDelete, "D&elete"},         {kRename, "&Rename"}};
    for (const auto& [id, text] : kItems) {
        if (id == 0) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(resources::MenuText(static_cast<unsigned int>(id), text));
        action->setData(id);
        // Top items have no parent and get every command disabled. A mount can be uploaded or
        // queued but not deleted or renamed, because it carries kNoMove.
        action->setEnabled(item && (plain || id == kUpload || id == kAddToQueue || id == kUploadAs) && item->parent());
    }
    return menu;
}

QTreeWidgetItem* CLocalTreeCtrl::AddFolderItem(QTreeWidgetItem* parent, const std::string& path, const QString& text,
                                               int flags, int at)
{
    // The item is filled in before it joins the tree, so setting its text and data emits no
    // itemChanged. Without a parent it becomes a top item; a negative `at` appends it, any other
    // value is its place among the children.
    auto* item = new QTreeWidgetItem();
    item->setText(0, text);
    item->setData(0, kPathRole, QByteArray::fromStdString(path));
    item->setData(0, kFlagsRole, flags);
    item->setIcon(0, QApplication::style()->standardIcon(flags & kDrive ? QStyle::SP_DriveHDIcon : QStyle::SP_DirIcon));
    if (!(flags & (kSpecial | kDrive)))
        item->setFlags(item->flags() | Qt::ItemIsEditable);
    // Special folders and mounts get the placeholder without a look at the disk, so building the
    // tree does not have to list them.
    if (flags & (kSpecial | kDrive) || HasSubfolder(path))
        item->addChild(new QTreeWidgetItem()); // the expand button until the item is filled
    if (!parent)
        addTopLevelItem(item);
    else if (at < 0)
        parent->addChild(item);
    else
        parent->insertChild(at, item);
    return item;
}

bool CLocalTreeCtrl::DisplayTree()
{
    // clear() and the insertions can change the current item; the flag keeps that from reaching
    // the folder handler. clear() also deletes the old mounts item, so m_pMounts is valid again
    // only after its new item is made below.
    m_bUpdating = true;
    clear();
    const std::string home = LocalHomeFolder();
    AddFolderItem(nullptr, home, QDir::home().dirName(), kNoMove | kSpecial);
    for (auto location :
         {QStandardPaths::DesktopLocation, QStandardPaths::DocumentsLocation, QStandardPaths::DownloadLocation,
          QStandardPaths::MusicLocation, QStandardPaths::PicturesLocation, QStandardPaths::MoviesLocation}) {
        const QString folder = QStandardPaths::writableLocation(location);
        const std::string path = folder.toStdString() + '/';
        // A standard location that is not set up can come back empty or as the home folder itself;
        // the latter would only repeat the first item.
        if (!folder.isEmpty() && path != home && QDir(folder).exists())
            AddFolderItem(nullptr, path, QStandardPaths::displayName(location), kNoMove | kSpecial);
    }
    m_pMounts = new QTreeWidgetItem(QStringList{QStringLiteral("Computer")});
    // The empty path marks an item that is no folder: renames, drags and the root search test for
    // it.
    m_pMounts->setData(0, kPathRole, QByteArray());
    m_pMounts->setData(0, kFlagsRole, kNoMove | kNoDrop | kSpecial);
    m_pMounts->setIcon(0, QApplication::style()->standardIcon(QStyle::SP_ComputerIcon));
    addTopLevelItem(m_pMounts);
    const std::vector<CLocalMount> mounts = LocalMounts();
    for (const CLocalMount& mount : mounts)
        if (mount.m_Path != home)
            AddFolderItem(m_pMounts, mount.m_Path, QString::fromStdString(mount.m_Name), kNoMove | kDrive);
    m_pMounts->setExpanded(true);
    m_bUpdating = false;
    return !mounts.empty();
}

std::string CLocalTreeCtrl::GetItemPath(const QTreeWidgetItem* item) const { return PathOf(item); }

void CLocalTreeCtrl::PopulateItem(QTreeWidgetItem* item)
{
    // An item is filled once, while it still has its placeholder. Later changes on disk come in
    // through RefreshItem.
    if (!item || item == m_pMounts || !IsPlaceholder(item))
        return;
    // The old value is restored instead of false, because FindItem calls this while SelectFolder
    // holds the flag. Clearing it here would let the selection made there fire the folder handler.
    const bool updating = m_bUpdating;
    m_bUpdating = true;
    delete item->takeChild(0);
    const std::string path = GetItemPath(item);
    for (const std::string& name : Subfolders(path))
        AddFolderItem(item, path + name + '/', QString::fromStdString(name), 0);
    m_bUpdating = updating;
}

// `folder` must end with "/", since it is compared with item paths that do. With `expand` the way
// down is opened and read as needed; without it the search ends with null at the first unfilled
// item, leaving the tree as it is.
QTreeWidgetItem* CLocalTreeCtrl::FindItem(const std::string& folder, bool expand)
{
    // The deepest top item or mount that holds the folder, then one item per name.
    QTreeWidgetItem* best = nullptr;
    std::vector<QTreeWidgetItem*> roots;
    for (int i = 0; i < topLevelItemCount(); ++i)
        roots.push_back(topLevelItem(i));
    for (int i = 0; i < m_pMounts->childCount(); ++i)
        roots.push_back(m_pMounts->child(i));
    for (QTreeWidgetItem* root : roots) {
        const std::string path = GetItemPath(root);
        // The longest matching path wins: for "/srv/data/x/" a mount at "/srv/data/" is preferred
        // to "/". The mounts item is passed over by its empty path.
        if (!path.empty() && folder.compare(0, path.size(), path) == 0 &&
            (!best || path.size() > GetItemPath(best).size()))
            best = root;
    }
    QTreeWidgetItem* item = best;
    while (item && GetItemPath(item) != folder) {
        if (expand)
            item->setExpanded(true);
        else if (IsPlaceholder(item))
            return nullptr;
        // Expanding already fills an item through itemExpanded, but an item that was open before
        // emits no signal. On a filled item this does nothing.
        PopulateItem(item);
        const std::string path = GetItemPath(item);
        // From "/srv/" towards "/srv/data/x/", the next slash after position 5 is at 9, so the
        // name is the 4 characters "data".
        const std::string name = folder.substr(path.size(), folder.find('/', path.size()) - path.size());
        QTreeWidgetItem* next = ChildOf(item, path + name + '/');
        if (!next && expand) { // a folder made since the item was filled
            // Tried once per level. If the child is still missing afterwards, `next` stays null
            // and the whole search returns null.
            RefreshItem(item);
            next = ChildOf(item, path + name + '/');
        }
        item = next;
    }
    return item;
}

bool CLocalTreeCtrl::SelectFolder(const std::string& folder)
{
    // The folder was chosen elsewhere, so the selection must not call the folder handler back.
    // When no item is found, the current item stays and the result is false.
    m_bUpdating = true;
    QTreeWidgetItem* item = nullptr;
    if (folder.empty()) {
        item = m_pMounts;
    } else if (struct stat status{}; ::stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
        std::string path = folder;
        if (path.back() != '/')
            path += '/';
        item = FindItem(path, true);
    }
    if (item) {
        item->setExpanded(true);
        setCurrentItem(item);
        scrollToItem(item, QAbstractItemView::PositionAtTop);
    }
    m_bUpdating = false;
    return item != nullptr;
}

// Brings the children in line with the disk by removing and inserting single items, so the
// remaining ones keep their expanded state and their own children. An item not yet filled is
// filled by the same steps.
void CLocalTreeCtrl::RefreshItem(QTreeWidgetItem* item)
{
    if (!item || item == m_pMounts)
        return;
    const bool updating = m_bUpdating;
    m_bUpdating = true;
    if (IsPlaceholder(item))
        delete item->takeChild(0);
    const std::string path = GetItemPath(item);
    const std::vector<std::string> found = Subfolders(path);
    // Runs backwards because taking a child shifts the ones after it.
    for (int i = item->childCount() - 1; i >= 0; --i) {
        QTreeWidgetItem* child = item->child(i);
        if (child->data(0, kFlagsRole).toInt() & (kSpecial | kDrive))
            continue;
        if (std::find(found.begin(), found.end(), NameOf(child)) == found.end())
            delete item->takeChild(i);
    }
    // Relies on the kept children standing in the order of `found`. With children a, c and a, b, c
    // on disk, step 1 meets c instead of b and inserts b at 1; c moves to 2 and matches there.
    for (size_t i = 0; i < found.size(); ++i) {
        const bool present =
            static_cast<int>(i) < item->childCount() && NameOf(item->child(static_cast<int>(i))) == found[i];
        if (!present)
            AddFolderItem(item, path + found[i] + '/', QString::fromStdString(found[i]), 0, static_cast<int>(i));
    }
    m_bUpdating = updating;
}

void CLocalTreeCtrl::RefreshFolder(const std::string& folder)
{
    if (folder.empty())
        return;
    // Unfilled branches need no refresh, since they are read when opened. FindItem gives null for
    // them, which RefreshItem accepts.
    RefreshItem(FindItem(folder.back() == '/' ? folder : folder + '/', false));
}

void CLocalTreeCtrl::Upload(bool now, const std::string& user, const std::string& pass)
{
    // During a drag the dragged item counts, even if another item is current.
    const QTreeWidgetItem* item = DragItem() ? DragItem() : currentItem();
    if (!item || !item->parent() || item == m_pMounts)
        return;
    std::string path = GetItemPath(item);
    if (path.size() > 1)
        path.pop_back();
    if (m_UploadDirectory) {
        // A plain folder goes up under its own name; a special folder or a mount under
        // the name the tree shows for it.
        const bool plain = !(item->data(0, kFlagsRole).toInt() & (kSpecial | kDrive));
        m_UploadDirectory(path + "/*", (plain ? NameOf(item) : item->text(0).toStdString()) + '/', now, user, pass);
    }
    if (now && m_ProcessQueue)
        m_ProcessQueue();
}

void CLocalTreeCtrl::RunCommand(int command)
{
    QTreeWidgetItem* item = currentItem();
    const bool plain = item && item->parent() && !(item->data(0, kFlagsRole).toInt() & (kSpecial | kDrive));
    switch (command) {
    case kUpload:
    case kAddToQueue:
        Upload(command == kUpload, "", "");
        break;
    case kUploadAs: {
        CTransferAsUserDlg dialog(this);
        if (dialog.exec() == QDialog::Accepted)
            Upload(dialog.m_bTransferNow, dialog.m_User.toStdString(), dialog.m_Pass.toStdString());
        break;
    }
    case kDelete:
        if (plain && platform::ShowMessageBox(resources::LoadString(resources::text::kReallyDeleteSelected),
                                              platform::MB_YESNO | platform::MB_ICONQUESTION) == platform::IDYES) {
            std::string path = GetItemPath(item);
            path.pop_back();
            // Reads the keyboard at this moment, after the question has been answered, so Shift
            // has to be held then to set `forGood`.
            const bool forGood = QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier;
            if (std::string reason; localdelete::DeleteEntry(path, forGood, reason)) {
                QTreeWidgetItem* parent = item->parent();
                // Done before the item is deleted and with m_bUpdating clear, so the change goes
                // through currentItemChanged to the folder handler. Otherwise the view would pick
                // the next current item itself.
                setCurrentItem(parent); // shows the parent folder
                delete parent->takeChild(parent->indexOfChild(item));
            } else {
                localdelete::CFailures failures;
                failures.Add(NameOf(item), reason);
                failures.Show();
            }
        }
        setFocus();
        break;
    case kRename:
        if (plain)
            editItem(item, 0);
        break;
    default:
        break;
    }
}

// Runs after the label has already changed, so the old name has to come from the stored path, and
// each refusal must put the label back.
void CLocalTreeCtrl::OnRename(QTreeWidgetItem* item)
{
    std::string oldPath = GetItemPath(item);
    if (oldPath.empty())
        return;
    oldPath.pop_back();
    const std::string name = item->text(0).toStdString();
    const std::string oldName = oldPath.substr(oldPath.rfind('/') + 1);
    // An unchanged label renames nothing, also when it shows a name that is not UTF-8.
    if (item->text(0) == QString::fromUtf8(oldName))
        return;
    auto restore = [&] {
        // Resetting the text emits itemChanged as well; the flag keeps it from starting another
        // rename.
        m_bUpdating = true;
        item->setText(0, QString::fromStdString(oldName));
        m_bUpdating = false;
    };
    if (name.empty())
        return restore();
    // A "/" would turn the name into a path to another folder. The other characters are valid on
    // Linux but not in Windows file names.
    if (name.find_first_of("/\\:*?\"<>|") != std::string::npos) {
        platform::ShowMessageBox(resources::LoadString(resources::text::kLocalNameCharactersNotAllowed),
                                 platform::MB_OK | platform::MB_ICONWARNING);
        return restore();
    }
    const std::string newPath = oldPath.substr(0, oldPath.rfind('/') + 1) + name;
    // Plain rename would silently replace an empty folder of the new name; RENAME_NOREPLACE makes
    // that an error instead.
    if (::renameat2(AT_FDCWD, oldPath.c_str(), AT_FDCWD, newPath.c_str(), RENAME_NOREPLACE) != 0) {
        platform::ShowMessageBox(std::strerror(errno), platform::MB_OK | platform::MB_ICONERROR);
        return restore();
    }
    m_bUpdating = true;
    // Descendants store full paths, so they are rewritten along with the item, before the handler
    // can ask for any of them.
    RenamePaths(item, oldPath + '/', newPath + '/');
    m_bUpdating = false;
    if (m_FolderSelected)
        m_FolderSelected(newPath + '/');
}

// --- Drag and drop between the panes ----------------------------------------------------

bool CLocalTreeCtrl::OnBeginDrag(QTreeWidgetItem* item)
{
    if (item == nullptr || GetItemPath(item).empty())
        return false; // the mounts item stands for no folder
    scrollToItem(item);
    // Kept as a persistent index, which follows the item when rows shift and turns invalid when
    // the item is deleted, where a pointer would dangle.
    m_hDragItem = indexFromItem(item);
    return true;
}

bool CLocalTreeCtrl::DragOver(const QWidget* source, const QPoint& globalPos)
{
    // Tells whether the row under the pointer takes a drop and marks it. The mark is also the
    // record of the target that GetDropTargetPath and OnDragEnd read later, so a refusal has to
    // clear it.
    QTreeWidgetItem* item = itemAt(viewport()->mapFromGlobal(globalPos));
    if (item == nullptr || GetItemPath(item).empty() || (item->data(0, kFlagsRole).toInt() & kNoDrop)) {
        SetDropHighlight(nullptr);
        return false;
    }
    if (source == this) {
        const QTreeWidgetItem* dragged = DragItem();
        const std::string from = GetItemPath(dragged);
        const std::string path = GetItemPath(item);
        // Never into the dragged folder's own subtree, and items that cannot move stay.
        if (dragged == nullptr || (dragged->data(0, kFlagsRole).toInt() & kNoMove) ||
            (path.size() > from.size() && path.compare(0, from.size(), from) == 0)) {
            SetDropHighlight(nullptr);
            return false;
        }
    }
    SetDropHighlight(item);
    return true;
}

void CLocalTreeCtrl::SetDropHighlight(QTreeWidgetItem* item)
{
    if (item == nullptr) {
        m_DropMark.Hide();
        m_hDropHighlight = QPersistentModelIndex();
        return;
    }
    // The pointer can stay on one row through many calls, so the mark is drawn again only for
    // another row or after it was hidden.
    if (item != DropHighlightItem() || !m_DropMark.IsShown())
        m_DropMark.ShowRow(this, indexFromItem(item));
    m_hDropHighlight = indexFromItem(item);
}

std::string CLocalTreeCtrl::GetDropTargetPath() const { return GetItemPath(DropHighlightItem()); }

void CLocalTreeCtrl::OnDragEnd(const CPaneDrop& drop)
{
    // Must run before OnDragFinished, which clears the dragged item and the highlight that these
    // cases read.
    switch (drop.kind) {
    case DROPKIND_TRANSFER: // the window holds the remote drop folder meanwhile
        Upload(true, "", "");
        break;
    case DROPKIND_ADDTOQUEUE:
        Upload(false, "", "");
        break;
    case DROPKIND_OWNCTRL:
        if (QTreeWidgetItem* target = DropHighlightItem(); target != nullptr && target != DragItem())
            MoveDraggedInto(GetItemPath(target), target, drop);
        break;
    case DROPKIND_SIBLINGCTRL:
        if (drop.localList != nullptr)
            MoveDraggedInto(drop.localList->GetDropTargetPath(), nullptr, drop);
        break;
    default:
        break;
    }
}

void CLocalTreeCtrl::MoveDraggedInto(const std::string& target, QTreeWidgetItem* targetItem, const CPaneDrop& drop)
{
    QTreeWidgetItem* dragged = DragItem();
    if (dragged == nullptr || target.empty() || (dragged->data(0, kFlagsRole).toInt() & kNoMove))
        return;
    auto bare = [](std::string path) {
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        return path;
    };
    const std::string from = bare(GetItemPath(dragged));
    const std::string into = bare(target);
    // Comparing with the slash added refuses "/srv/a/b" for a dragged "/srv/a" but lets "/srv/ab"
    // through.
    if (into == from || into.compare(0, from.size() + 1, from + '/') == 0)
        return; // into itself or its own subtree
    const std::string parentFolder = from.substr(0, from.rfind('/') + 1);
    // "/srv/a" dropped on "/tmp" becomes "/tmp/a". For the root `into` counts as empty, so the
    // result is "/a" and not "//a".
    const std::string to = (into == "/" ? std::string() : into) + from.substr(from.rfind('/'));
    if (to == from)
        return; // already there
    // Refreshing the old parent can delete items, the target's among them. A persistent index
    // shows this by turning invalid, and the target is then looked up by its path.
    const QPersistentModelIndex parent(indexFromItem(dragged->parent()));
    const QPersistentModelIndex targetIndex(targetItem ? indexFromItem(targetItem) : QModelIndex());
    // Nothing in the tree has changed up to here, so a failure, such as a name already taken in
    // the target, needs only the message.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
        platform::ShowMessageBox(std::strerror(errno), platform::MB_OK | platform::MB_ICONERROR);
        return;
    }
    m_hDragItem = QPersistentModelIndex(); // its item goes with the refresh of its parent
    RefreshItem(itemFromIndex(parent));
    if (targetIndex.isValid())
        RefreshItem(itemFromIndex(targetIndex));
    else
        RefreshFolder(into + (into == "/" ? "" : "/"));
    if (drop.localList != nullptr) {
        const std::string shown = drop.localList->GetCurrentFolder();
        // The list is read again when it shows either end of the move: the folder that gained the
        // entry or the one that lost it.
        if (shown == into + (into == "/" ? "" : "/") || shown == parentFolder)
            drop.localList->ReadFolder(shown);
    }
}

void CLocalTreeCtrl::OnDragFinished()
{
    // Ends the drag whether or not anything was dropped. With the index cleared, Upload goes back
    // to the current item.
    m_hDragItem = QPersistentModelIndex();
    SetDropHighlight(nullptr);
}
