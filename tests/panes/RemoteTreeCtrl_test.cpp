// The remote folder tree built from listings alone: the chain of each listed path, the
// children of the listed folder, question marks on folders never listed, collapsed folders,
// server changes and listings that arrive while the tree is hidden.
#include "SettingsFixture.h"

#include "core/DirectoryListing.h"
#include "panes/RemoteTreeCtrl.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Builds the listing a server would send for one folder. Host is the only part of the server that
// varies, so two listings with the same host count as the same server. A plain file is added after
// the folders in each listing, which lets the tests show that files never become tree items.
CDirectoryListing Listing(const std::string& path, const std::vector<std::string>& folders,
                          const std::string& host = "ftp.example")
{
    CDirectoryListing listing;
    listing.m_Path = CRemotePath(path);
    listing.m_Server.m_Host = host;
    listing.m_Server.m_nPort = 21;
    listing.m_Server.m_User = "alice";
    listing.m_Server.m_nServerType = SERVERTYPE_FTP;
    std::vector<CDirectoryEntry> entries;
    for (const std::string& name : folders) {
        CDirectoryEntry entry;
        entry.m_Name = name;
        // The lower-case copy equals the name only because the tests use lower-case folder names;
        // a mixed-case name would have to be lowered here.
        entry.m_LowerName = name;
        entry.m_bDir = true;
        entries.push_back(entry);
    }
    CDirectoryEntry file;
    file.m_Name = "file.txt";
    file.m_nSize = 1;
    entries.push_back(file);
    listing.SetEntries(std::move(entries));
    return listing;
}

// Texts of the direct children in display order. A null item gives an empty list, so a folder
// missing from the tree fails as a mismatch rather than as a crash.
std::vector<std::string> Children(QTreeWidgetItem* item)
{
    std::vector<std::string> names;
    for (int i = 0; item != nullptr && i < item->childCount(); ++i)
        names.push_back(item->child(i)->text(0).toStdString());
    return names;
}

class RemoteTreeCtrlTest : public testsupport::SettingsFixture {
protected:
    // The listing is usually a temporary that dies at the end of the calling statement. The
    // hidden-tree test therefore passes only if the tree keeps its own copy and not this pointer.
    void Show(const CDirectoryListing& listing) { tree.SetListing(&listing); }
    QTreeWidgetItem* Item(const std::string& path) const { return tree.ItemOfPath(CRemotePath(path)); }
    CRemoteTreeCtrl tree;
};

TEST_F(RemoteTreeCtrlTest, ListedPathsGrowTheTreeAndTheListedFolderGetsItsSubfolders)
{
    // Only /a/b is listed, so the root and /a exist merely as links of the chain and keep the
    // unlisted overlay. The names come in as y, x to make the sorting visible.
    Show(Listing("/a/b", {"y", "x"}));
    QTreeWidgetItem* root = tree.RootItem();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->text(0).toStdString(), "ftp.example");
    EXPECT_EQ(CRemoteTreeCtrl::OverlayOf(root), CRemoteTreeCtrl::kUnlisted);
    QTreeWidgetItem* b = Item("/a/b");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(CRemoteTreeCtrl::OverlayOf(Item("/a")), CRemoteTreeCtrl::kUnlisted);
    EXPECT_EQ(CRemoteTreeCtrl::OverlayOf(b), CRemoteTreeCtrl::kNoOverlay);
    EXPECT_EQ(tree.currentItem(), b);
    EXPECT_TRUE(b->isExpanded());
    EXPECT_EQ(Children(b), (std::vector<std::string>{"x", "y"})) << "sorted; files are no items";
    EXPECT_EQ(CRemoteTreeCtrl::OverlayOf(b->child(0)), CRemoteTreeCtrl::kUnlisted);
    EXPECT_EQ(tree.GetItemPath(b->child(0)).GetPath(), "/a/b/x/");
    EXPECT_EQ(tree.GetItemPath(root).GetPath(), "/");

    // Listing a drops its vanished children but keeps the sub-tree of b.
    Show(Listing("/a", {"b", "c"}));
    EXPECT_EQ(Children(Item("/a")), (std::vector<std::string>{"b", "c"}));
    Show(Listing("/a", {"b"}));
    EXPECT_EQ(Children(Item("/a")), (std::vector<std::string>{"b"}));
    // Both listings of /a contained b, so its item was kept along with the children learned from
    // the first listing.
    EXPECT_EQ(Children(Item("/a/b")), (std::vector<std::string>{"x", "y"}));
}

TEST_F(RemoteTreeCtrlTest, CollapsedFolderStaysCollapsedUntilTheUserExpandsAgain)
{
    Show(Listing("/a", {"b"}));
    QTreeWidgetItem* a = Item("/a");
    ASSERT_NE(a, nullptr);
    a->setExpanded(false); // as the user collapses it
    Show(Listing("/a", {"b"}));
    EXPECT_FALSE(Item("/a")->isExpanded());
    Item("/a")->setExpanded(true);
    Item("/a")->setExpanded(false);
    // The expanded folder is /a/b, not /a, which stays collapsed until the next listing of /a
    // opens it.
    Item("/a/b")->setExpanded(true); // any expansion clears the memory
    Show(Listing("/a", {"b"}));
    EXPECT_TRUE(Item("/a")->isExpanded());
}

TEST_F(RemoteTreeCtrlTest, AnotherServerClearsTheTreeAndAHiddenTreeShowsItsLastListingLater)
{
    Show(Listing("/a", {"b"}));
    // Only the host differs from the default one, and that is enough to drop everything known
    // about the first server.
    Show(Listing("/other", {}, "ftp.elsewhere"));
    EXPECT_EQ(tree.topLevelItemCount(), 1);
    EXPECT_EQ(tree.RootItem()->text(0).toStdString(), "ftp.elsewhere");
    EXPECT_EQ(Item("/a"), nullptr);

    tree.EnableTree(false);
    // Same host as the shown tree, so only the hidden state can keep /later from appearing.
    Show(Listing("/later", {"z"}, "ftp.elsewhere"));
    EXPECT_EQ(Item("/later"), nullptr) << "only kept while hidden";
    tree.EnableTree(true);
    ASSERT_NE(Item("/later"), nullptr);
    EXPECT_EQ(Children(Item("/later")), (std::vector<std::string>{"z"}));

    // A null listing means there is nothing to show, and the root goes too.
    tree.SetListing(nullptr);
    EXPECT_EQ(tree.topLevelItemCount(), 0);
}

TEST_F(RemoteTreeCtrlTest, ChoosingAnItemWithoutAConnectionIsVetoed)
{
    Show(Listing("/a", {"b"}));
    QTreeWidgetItem* a = Item("/a");
    ASSERT_TRUE(a->isSelected()) << "the shown folder is chosen";
    // Changing the current item is treated like a choice by the user. The fixture sets up no
    // command queue, so no listing could follow and the selection has to return to /a.
    tree.setCurrentItem(Item("/a/b"));
    EXPECT_TRUE(a->isSelected()) << "no command queue: the choice is refused and the selection stays";
    EXPECT_FALSE(Item("/a/b")->isSelected());
}

} // namespace
