/*
 * Keeps the sites in memory as a tree of items and carries out the edits on it. Load fills it
 * through callbacks from CSiteStorage, with item pointers as the walk's handles; new items then
 * get a parent, a free name and a sorted place. A parent's child list owns its items, while the
 * parent and default pointers are plain, so the default is reset before items leave the tree.
 * Deleting, renaming and moving note the old path before they change anything, as the save removes
 * those paths from the store.
 */
#include "dialogs/SiteTree.h"

#include "StringTable.h"
#include "core/OptionTable.h"
#include "core/SettingsStore.h"
#include "dialogs/SiteStorage.h"
#include "dialogs/private/SiteText.h"
#include "platform/UserInterfaceHooks.h"

#include <algorithm>
#include <utility>

using sitetext::CompareNoCase;
using sitetext::EqualNoCase;

namespace {

constexpr unsigned kRootText = 3062;  // "My FTP Sites"
constexpr unsigned kNewFolder = 3057; // "New folder"
constexpr unsigned kNewFolderNumbered = 3058;
constexpr unsigned kNewSite = 3059; // "New FTP site"
constexpr unsigned kNewSiteNumbered = 3060;

bool FoldersFirst() { return CSettingsStore::GetNumber(OPTION_SITEMANAGERFOLDERSFIRST) != 0; }

// Orders by the shown text alone, so folders and sites mix; CompareItems is the order that
// separates them.
bool ByText(const std::unique_ptr<CSiteTreeItem>& a, const std::unique_ptr<CSiteTreeItem>& b)
{
    return CompareNoCase(a->m_Text, b->m_Text) < 0;
}

} // namespace

CSiteTree::CSiteTree()
{
    m_Root = std::make_unique<CSiteTreeItem>();
    m_Root->m_Text = resources::LoadString(kRootText);
    m_Root->m_Record = FolderEntry(m_Root->m_Text);
    // The root in this pointer means that no site is the default; ForgetDefaultWithin and Clear
    // return to it.
    m_pDefaultItem = m_Root.get();
}

void CSiteTree::Load()
{
    const bool foldersFirst = FoldersFirst();
    CSiteTreeItem* defaultItem = nullptr;
    SiteWalkCallbacks callbacks;
    callbacks.site = [&](const std::string& name, SiteHandle parent, CSiteEntry site, bool isDefault) {
        CSiteTreeItem* item = InsertSorted(static_cast<CSiteTreeItem*>(parent), name, site);
        // When several sites are marked as default, the last one walked wins.
        if (isDefault)
            defaultItem = item;
        return true;
    };
    callbacks.folder = [&](const std::string& name, SiteHandle* handle) {
        *handle = InsertSorted(static_cast<CSiteTreeItem*>(*handle), name, FolderEntry(name));
        return true;
    };
    // Runs once the folder's content is complete, so one sort is enough. The registry walk also
    // calls it for the root.
    callbacks.folderEnd = [&](const std::string&, SiteHandle handle) {
        auto* folder = static_cast<CSiteTreeItem*>(handle);
        ExpandUnlessKeptClosed(folder);
        if (foldersFirst)
            SortChildrenFoldersFirst(folder);
        return true;
    };
    // The flag outlives a walk, so it is cleared first; otherwise folders left out by an earlier
    // walk would raise the message again.
    CSiteStorage::ResetDeepFolders();
    CSiteStorage::LoadSites(Root(), callbacks);
    if (CSiteStorage::DeepFoldersLeftOut())
        platform::ShowMessageBox(resources::LoadString(CSiteStorage::kDeepFoldersMessage), platform::MB_ICONWARNING);
    // The settings-file walk makes no folder-end call for the top level, so the root is sorted and
    // opened here for either store.
    if (foldersFirst)
        SortChildrenFoldersFirst(Root());
    Root()->m_bExpanded = true;
    SetDefaultItem(defaultItem);
}

// An item whose text equals that of existing children goes after them, since only a child that
// sorts strictly later stops the search. The returned pointer stays valid when siblings are
// inserted or sorted, as the list moves owners and not items.
CSiteTreeItem* CSiteTree::InsertSorted(CSiteTreeItem* parent, const std::string& text, const CSiteEntry& record)
{
    auto item = std::make_unique<CSiteTreeItem>();
    item->m_Text = text;
    item->m_Record = record;
    item->m_pParent = parent;
    auto& children = parent->m_Children;
    // Before the first child that sorts after it, as a sorted insert into a tree control does
    // whatever order the other children are in.
    const auto at =
        std::find_if(children.begin(), children.end(), [&item](const auto& child) { return ByText(item, child); });
    return children.insert(at, std::move(item))->get();
}

// Names match without regard to case. A rename passes its own item as the exception, so that
// "main" can become "Main".
CSiteTreeItem* CSiteTree::FindChild(const CSiteTreeItem* parent, const std::string& text,
                                    const CSiteTreeItem* except) const
{
    for (const auto& child : parent->m_Children) {
        if (child.get() != except && EqualNoCase(child->m_Text, text))
            return child.get();
    }
    return nullptr;
}

// Tries the plain name, then numbers from 2 upwards until one is free. The numbered text must
// contain %d: without it each round gives the same name, and the loop would not end once that name
// is taken.
std::string CSiteTree::UniqueChildName(const CSiteTreeItem* parent, const std::string& first,
                                       const std::string& numbered) const
{
    std::string name = first;
    for (int number = 2; FindChild(parent, name) != nullptr; ++number)
        name = sitetext::WithNumber(numbered, number);
    return name;
}

// Builds the path from the item upwards and leaves out the root's text: "Main" in the folder
// "Work" gives "Work\Main", and the root itself gives an empty path.
std::string CSiteTree::PathOf(const CSiteTreeItem* item) const
{
    std::string path;
    for (; item != nullptr && item != Root(); item = item->m_pParent)
        path = path.empty() ? item->m_Text : item->m_Text + "\\" + path;
    return path;
}

CSiteTreeItem* CSiteTree::FindByPath(const std::string& path) const
{
    CSiteTreeItem* item = Root();
    std::size_t start = 0;
    while (item != nullptr && start <= path.size()) {
        // The last name has no separator after it, so npos is cut to the path's length. For
        // "Work\Main" the names are taken at 0 to 4 and 5 to 9; start then becomes 10, past the
        // length 9, and the loop ends.
        const std::size_t end = std::min(path.find('\\', start), path.size());
        item = FindChild(item, path.substr(start, end - start));
        start = end + 1;
    }
    return item;
}

// An item counts as part of its own subtree.
bool CSiteTree::IsInSubtree(const CSiteTreeItem* item, const CSiteTreeItem* top)
{
    for (; item != nullptr; item = item->m_pParent) {
        if (item == top)
            return true;
    }
    return false;
}

// Must run while the items still hang in the tree, because the test climbs from the default item
// through its parents.
void CSiteTree::ForgetDefaultWithin(const CSiteTreeItem* top)
{
    if (IsInSubtree(m_pDefaultItem, top))
        m_pDefaultItem = Root();
}

// Destroys the item with everything below it, so pointers into that subtree are invalid
// afterwards. The path is not noted for the save; DeleteItem does that.
void CSiteTree::Remove(CSiteTreeItem* item)
{
    if (item == nullptr || item == Root())
        return;
    ForgetDefaultWithin(item);
    auto& siblings = item->m_pParent->m_Children;
    siblings.erase(std::find_if(siblings.begin(), siblings.end(), [item](const auto& c) { return c.get() == item; }));
}

void CSiteTree::Clear()
{
    m_Root->m_Children.clear();
    m_pDefaultItem = Root();
}

// Hands ownership to the caller and leaves the parent with an empty list. The parent pointers of
// the taken items are not changed.
std::vector<std::unique_ptr<CSiteTreeItem>> CSiteTree::TakeChildren(CSiteTreeItem* parent)
{
    ForgetDefaultWithin(parent);
    return std::exchange(parent->m_Children, {});
}

// Folders come before sites whatever their names: a folder "Work" precedes a site "Main". Within a
// kind the record's name decides, not the shown text.
bool CSiteTree::CompareItems(const CSiteTreeItem& a, const CSiteTreeItem& b)
{
    if (a.IsFolder() != b.IsFolder())
        return a.IsFolder();
    return CompareNoCase(a.m_Record.m_Name, b.m_Record.m_Name) < 0;
}

void CSiteTree::SortChildrenFoldersFirst(CSiteTreeItem* parent)
{
    std::stable_sort(parent->m_Children.begin(), parent->m_Children.end(),
                     [](const auto& a, const auto& b) { return CompareItems(*a, *b); });
}

void CSiteTree::SortChildren(CSiteTreeItem* parent)
{
    if (FoldersFirst())
        SortChildrenFoldersFirst(parent);
    else
        std::stable_sort(parent->m_Children.begin(), parent->m_Children.end(), ByText);
}

void CSiteTree::ExpandUnlessKeptClosed(CSiteTreeItem* item)
{
    if (CSettingsStore::GetNumber(OPTION_NOEXPANDSITEMANAGERFOLDERS) == 0)
        item->m_bExpanded = true;
}

// ---- the dialog's commands ---------------------------------------------------------------

CSiteTreeItem* CSiteTree::ParentForNewItem(CSiteTreeItem* selected) const
{
    if (selected == nullptr)
        return Root();
    return selected->IsFolder() ? selected : selected->m_pParent;
}

CSiteTreeItem* CSiteTree::InsertNewItem(CSiteTreeItem* parent, const std::string& text, const CSiteEntry& record)
{
    CSiteTreeItem* item = InsertSorted(parent, text, record);
    parent->m_bExpanded = true;
    // InsertSorted placed the item by text only, so the folders-first order has to be restored.
    if (FoldersFirst())
        SortChildrenFoldersFirst(parent);
    return item;
}

CSiteTreeItem* CSiteTree::NewSite(CSiteTreeItem* selected)
{
    CSiteTreeItem* parent = ParentForNewItem(selected);
    CSiteEntry site;
    site.m_Name = UniqueChildName(parent, resources::LoadString(kNewSite), resources::LoadString(kNewSiteNumbered));
    return InsertNewItem(parent, site.m_Name, site);
}

CSiteTreeItem* CSiteTree::NewFolder(CSiteTreeItem* selected)
{
    CSiteTreeItem* parent = ParentForNewItem(selected);
    const std::string name =
        UniqueChildName(parent, resources::LoadString(kNewFolder), resources::LoadString(kNewFolderNumbered));
    return InsertNewItem(parent, name, FolderEntry(name));
}

CSiteTreeItem* CSiteTree::CopySite(CSiteTreeItem* site)
{
    if (site == nullptr || site->IsFolder())
        return nullptr;
    CSiteTreeItem* parent = site->m_pParent != nullptr ? site->m_pParent : Root();
    std::string name;
    // The empty name forces the first round. A copy of "Main" is called "Main 2", or "Main 3" when
    // that is taken; a copy of "Main 2" starts at "Main 2 2".
    for (int number = 2; name.empty() || FindChild(parent, name) != nullptr; ++number)
        name = site->m_Text + " " + std::to_string(number);
    // The copy keeps the record's name until its own name edit is confirmed.
    return InsertNewItem(parent, name, site->m_Record);
}

CSiteTreeItem* CSiteTree::DeleteItem(CSiteTreeItem* item)
{
    if (item == nullptr || item == Root())
        return nullptr;
    CSiteTreeItem* parent = item->m_pParent;
    // The path has to be built before Remove, which destroys the item.
    m_DeletedPaths.push_back(PathOf(item));
    Remove(item);
    return parent;
}

CSiteTreeItem* CSiteTree::AddSiteFromServer(const CServerInfo& server)
{
    CSiteEntry site = SiteFromServer(server);
    site.m_Name = UniqueChildName(Root(), resources::LoadString(kNewSite), resources::LoadString(kNewSiteNumbered));
    return InsertSorted(Root(), site.m_Name, site);
}

// Backslashes go because they separate the names in a path. Trimming comes last, so spaces
// uncovered by a removed quote go too: a quoted " Main" ends as "Main".
std::string CSiteTree::CleanName(const std::string& text)
{
    std::string cleaned;
    std::copy_if(text.begin(), text.end(), std::back_inserter(cleaned), [](char c) { return c != '\\' && c != '"'; });
    return sitetext::Trim(cleaned, " ");
}

CSiteTree::RenameResult CSiteTree::Rename(CSiteTreeItem* item, const std::string& text)
{
    if (item == nullptr || item == Root())
        return RenameResult::Refused;
    const std::string name = CleanName(text);
    if (name.empty())
        return RenameResult::Refused;
    if (FindChild(item->m_pParent, name, item) != nullptr)
        return RenameResult::NameExists;
    // PathOf reads the item's current text, so the old path must be noted before the new name is
    // set.
    m_DeletedPaths.push_back(PathOf(item));
    item->m_Text = name;
    item->m_Record.m_Name = name;
    SortChildren(item->m_pParent);
    return RenameResult::Accepted;
}

bool CSiteTree::CanDrop(const CSiteTreeItem* item, const CSiteTreeItem* target) const
{
    if (item == nullptr || item == Root() || target == nullptr || target == item || target == item->m_pParent)
        return false;
    // A folder dropped into its own subtree would be cut off from the root and form a cycle.
    if (!target->IsFolder() || IsInSubtree(target, item))
        return false;
    return FindChild(target, item->m_Text, item) == nullptr;
}

CSiteTree::DropResult CSiteTree::Drop(CSiteTreeItem* item, CSiteTreeItem* target, CSiteTreeItem** moved)
{
    // Dropping an item on itself or on its present parent changes nothing and is told apart from a
    // refusal.
    if (item != nullptr && (target == item || (target != nullptr && target == item->m_pParent)))
        return DropResult::Nothing;
    if (!CanDrop(item, target))
        return DropResult::Refused;

    m_DeletedPaths.push_back(PathOf(item));
    // A moved default site stops being the default, as the old item is gone.
    ForgetDefaultWithin(item);
    auto& siblings = item->m_pParent->m_Children;
    const auto at = std::find_if(siblings.begin(), siblings.end(), [item](const auto& c) { return c.get() == item; });
    // Ownership is taken out before the emptied slot is erased, so the item survives and the
    // pointer to it stays valid.
    std::unique_ptr<CSiteTreeItem> taken = std::move(*at);
    siblings.erase(at);

    taken->m_pParent = target;
    target->m_Children.push_back(std::move(taken));
    SortChildren(target);
    target->m_bExpanded = true;
    // The moved subtree is shown with its folders opened as the tree re-creates them.
    std::vector<CSiteTreeItem*> pending{item};
    // Visits the moved subtree with an explicit list instead of recursion. A folder is opened here
    // when it holds at least one sub-folder; one with only sites keeps its state.
    while (!pending.empty()) {
        CSiteTreeItem* folder = pending.back();
        pending.pop_back();
        for (const auto& child : folder->m_Children) {
            if (child->IsFolder())
                ExpandUnlessKeptClosed(folder);
            pending.push_back(child.get());
        }
    }
    if (moved != nullptr)
        *moved = item;
    return DropResult::Moved;
}
