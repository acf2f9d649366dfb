#pragma once

#include "dialogs/SiteEntry.h"

#include <memory>
#include <string>
#include <vector>

class CServerInfo;

// The site manager's tree of folders and sites, kept apart from any widget so that the
// storage, the import and export and the dialog's editing rules work and can be tested
// without a display; the dialog shows it and forwards the user's commands to it.
//
// ITEMS. One root item ("My FTP Sites", a folder record of that name) holds folder and
// site items; every item owns its record, and an item's text is its name. An item's path
// is the texts of the item and its ancestors below the root, joined by backslashes.
//
// NAMES. Siblings never share a name, compared without regard to case: new, copied and
// imported items get numbered names, a rename or drop that would clash is refused. Names
// never hold a backslash or a double quote.
//
// DEFAULT AND DELETED PATHS. The default-site item is one site item or the root (no
// default). Every delete, rename and move appends the item's old path to the deleted-path
// list, so that the save can remove what is stored under the old path.
class CSiteTreeItem {
public:
    std::string m_Text;
    CSiteEntry m_Record;
    bool m_bExpanded = false;

    bool IsFolder() const { return m_Record.m_bFolder != 0; }
    CSiteTreeItem* Parent() const { return m_pParent; }
    const std::vector<std::unique_ptr<CSiteTreeItem>>& Children() const { return m_Children; }
    bool HasChildren() const { return !m_Children.empty(); }

private:
    friend class CSiteTree;
    CSiteTreeItem* m_pParent = nullptr;
    std::vector<std::unique_ptr<CSiteTreeItem>> m_Children;
};

class CSiteTree {
public:
    CSiteTree();
    CSiteTree(const CSiteTree&) = delete;
    CSiteTree& operator=(const CSiteTree&) = delete;

    CSiteTreeItem* Root() const { return m_Root.get(); }
    CSiteTreeItem* DefaultItem() const { return m_pDefaultItem; }
    // A site item becomes the default; the root (or null) stands for none.
    void SetDefaultItem(CSiteTreeItem* item) { m_pDefaultItem = item != nullptr ? item : Root(); }
    bool IsDefault(const CSiteTreeItem* item) const { return item == m_pDefaultItem && item != Root(); }

    std::vector<std::string> m_DeletedPaths;

    // Fills the tree from the stored sites (settings file or registry, whichever the
    // settings use); the last site marked as default becomes the default item.
    void Load();

    // Inserts an item in alphabetical position (case-insensitive) among the parent's children.
    CSiteTreeItem* InsertSorted(CSiteTreeItem* parent, const std::string& text, const CSiteEntry& record);
    // The first child of `parent` whose text equals `text` without regard to case, other
    // than `except`.
    CSiteTreeItem* FindChild(const CSiteTreeItem* parent, const std::string& text,
                             const CSiteTreeItem* except = nullptr) const;
    // `first`, or `numbered` ("... %d") with 2, 3, ... until no child of `parent` has it.
    std::string UniqueChildName(const CSiteTreeItem* parent, const std::string& first,
                                const std::string& numbered) const;
    std::string PathOf(const CSiteTreeItem* item) const;
    // The folder or site at a path below the root, compared without regard to case.
    CSiteTreeItem* FindByPath(const std::string& path) const;
    // Removes an item and everything below it; a default item among them leaves no default.
    void Remove(CSiteTreeItem* item);
    // Removes every item below the root.
    void Clear();
    static bool IsInSubtree(const CSiteTreeItem* item, const CSiteTreeItem* top);

    // Folders before sites, then names without regard to case.
    static bool CompareItems(const CSiteTreeItem& a, const CSiteTreeItem& b);
    // Sorts the children by CompareItems when the folders-first option is on, else by text.
    void SortChildren(CSiteTreeItem* parent);
    void SortChildrenFoldersFirst(CSiteTreeItem* parent);
    // Expands `item` unless the option keeps site-manager folders closed.
    static void ExpandUnlessKeptClosed(CSiteTreeItem* item);

    // The dialog's commands. `selected` may be null (nothing selected).
    CSiteTreeItem* NewSite(CSiteTreeItem* selected);
    CSiteTreeItem* NewFolder(CSiteTreeItem* selected);
    CSiteTreeItem* CopySite(CSiteTreeItem* site);
    // Deletes an item other than the root; returns its parent, to be selected.
    CSiteTreeItem* DeleteItem(CSiteTreeItem* item);
    // A new site under the root made from the server of the current connection.
    CSiteTreeItem* AddSiteFromServer(const CServerInfo& server);

    enum class RenameResult { Accepted, Refused, NameExists };
    // A name edit: backslashes and double quotes removed, blanks stripped at both ends.
    static std::string CleanName(const std::string& text);
    RenameResult Rename(CSiteTreeItem* item, const std::string& text);

    enum class DropResult { Moved, Nothing, Refused };
    // Moves `item` below the folder `target`; `moved` receives the item at its new place.
    DropResult Drop(CSiteTreeItem* item, CSiteTreeItem* target, CSiteTreeItem** moved = nullptr);
    // Whether a drop there would be accepted (the cursor shows the arrow).
    bool CanDrop(const CSiteTreeItem* item, const CSiteTreeItem* target) const;

    // Takes the children out of `parent` (the save consumes the tree this way).
    std::vector<std::unique_ptr<CSiteTreeItem>> TakeChildren(CSiteTreeItem* parent);

private:
    CSiteTreeItem* ParentForNewItem(CSiteTreeItem* selected) const;
    CSiteTreeItem* InsertNewItem(CSiteTreeItem* parent, const std::string& text, const CSiteEntry& record);
    void ForgetDefaultWithin(const CSiteTreeItem* top);

    std::unique_ptr<CSiteTreeItem> m_Root;
    CSiteTreeItem* m_pDefaultItem = nullptr;
};
