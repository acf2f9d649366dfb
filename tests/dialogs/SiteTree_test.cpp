/*
 * Exercises CSiteTree in memory: naming, copying, renaming, dropping, deleting and sorting items,
 * and turning a server connection into a site. The tests build folders and sites through the
 * tree's own calls, then check the returned items, the order of children and m_DeletedPaths, which
 * gathers the old paths of items that were renamed, moved or deleted. The settings store has to be
 * started first, because the sort order depends on an option kept there. Paths join names with a
 * backslash, and sibling names clash regardless of case.
 */
#include <gtest/gtest.h>

#include "SiteTestSupport.h"
#include "core/ServerInfo.h"

using namespace sitetest;

namespace {

class SiteTreeTest : public SiteStoreFixture {
protected:
    // The base SetUp has to come before StartStore, which reads an option and chooses the storage.
    // One storage mode is enough here, since no test calls Load.
    void SetUp() override
    {
        SiteStoreFixture::SetUp();
        StartStore(Backend::SettingsFile);
    }

    static std::vector<std::string> ChildTexts(const CSiteTreeItem* parent)
    {
        std::vector<std::string> texts;
        for (const auto& child : parent->Children())
            texts.push_back(child->m_Text);
        return texts;
    }

    // GoogleTest builds a new fixture object for each test, so items and deleted paths don't carry
    // over from one test to the next.
    CSiteTree tree_;
};

TEST_F(SiteTreeTest, NewItemsGetTheFirstFreeNumberIgnoringCase)
{
    CSiteTreeItem* first = tree_.NewSite(nullptr);
    EXPECT_EQ(first->m_Text, "New FTP site");
    EXPECT_EQ(first->m_Record.m_nPort, 21);
    EXPECT_EQ(tree_.NewSite(first)->m_Text, "New FTP site 2") << "a selected site's folder gets the new site";
    // The rename frees the plain name and takes number 3 in another case. With 2 and 3 in use, the
    // next two sites become "New FTP site" and then "New FTP site 4".
    tree_.Rename(first, "new ftp SITE 3");
    EXPECT_EQ(tree_.NewSite(nullptr)->m_Text, "New FTP site");
    EXPECT_EQ(tree_.NewSite(nullptr)->m_Text, "New FTP site 4");

    CSiteTreeItem* folder = tree_.NewFolder(nullptr);
    EXPECT_EQ(folder->m_Text, "New folder");
    EXPECT_TRUE(folder->IsFolder());
    // Numbering looks at one folder only: the root already holds a "New FTP site", yet the new
    // folder's first site gets the same name without a number.
    CSiteTreeItem* inner = tree_.NewSite(folder);
    EXPECT_EQ(inner->Parent(), folder);
    EXPECT_EQ(inner->m_Text, "New FTP site");
}

// Numbering of copies starts at 2, so with "Main" and "Main 2" present the copy of "Main" becomes
// "Main 3". The copy lands beside its source with the password kept, and asking to copy a folder
// yields null.
TEST_F(SiteTreeTest, CopyTakesTheFirstNumberFromTwoThatIsFree)
{
    CSiteTreeItem* folder = tree_.InsertSorted(tree_.Root(), "F", FolderEntry("F"));
    CSiteTreeItem* main = tree_.InsertSorted(folder, "Main", FullSite("h"));
    tree_.InsertSorted(folder, "Main 2", PlainSite("h2"));
    CSiteTreeItem* copy = tree_.CopySite(main);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->m_Text, "Main 3");
    EXPECT_EQ(copy->Parent(), folder);
    EXPECT_EQ(copy->m_Record.m_Pass, main->m_Record.m_Pass);
    EXPECT_EQ(tree_.CopySite(folder), nullptr);
}

TEST_F(SiteTreeTest, NameEditsAreCleanedAndCheckedAgainstSiblings)
{
    CSiteTreeItem* folder = tree_.InsertSorted(tree_.Root(), "A", FolderEntry("A"));
    CSiteTreeItem* x = tree_.InsertSorted(folder, "X", PlainSite("x"));
    tree_.InsertSorted(folder, "Other", PlainSite("o"));
    struct Case {
        const char* typed;
        CSiteTree::RenameResult result;
        const char* name;
    };
    // The rows run in order on one item, so each starts from the name the row before left. Quotes
    // and backslashes are dropped and the ends trimmed; a name with nothing left is refused.
    // "OTHER" clashes with the sibling "Other", but the last row differs from the item's own name
    // only in case, which is no clash.
    const Case cases[] = {
        {"  Y \"quoted\" a\\b  ", CSiteTree::RenameResult::Accepted, "Y quoted ab"},
        {"   ", CSiteTree::RenameResult::Refused, "Y quoted ab"},
        {"\\\"", CSiteTree::RenameResult::Refused, "Y quoted ab"},
        {"OTHER", CSiteTree::RenameResult::NameExists, "Y quoted ab"},
        {"y QUOTED ab", CSiteTree::RenameResult::Accepted, "y QUOTED ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(tree_.Rename(x, c.typed), c.result);
        EXPECT_EQ(x->m_Text, c.name);
        EXPECT_EQ(x->m_Record.m_Name, x->m_Text);
    }
    // Only the two accepted renames leave an old path behind; the refused and clashing ones add
    // nothing.
    EXPECT_EQ(tree_.m_DeletedPaths, (std::vector<std::string>{"A\\X", "A\\Y quoted ab"}));
    EXPECT_EQ(tree_.Rename(tree_.Root(), "Top"), CSiteTree::RenameResult::Refused);
    EXPECT_EQ(ChildTexts(folder), (std::vector<std::string>{"Other", "y QUOTED ab"}));
}

TEST_F(SiteTreeTest, DropsMoveOnlyIntoOtherFoldersWithoutClashes)
{
    CSiteTreeItem* a = tree_.InsertSorted(tree_.Root(), "A", FolderEntry("A"));
    CSiteTreeItem* b = tree_.InsertSorted(a, "B", FolderEntry("B"));
    CSiteTreeItem* c = tree_.InsertSorted(tree_.Root(), "C", FolderEntry("C"));
    CSiteTreeItem* site = tree_.InsertSorted(a, "S", PlainSite("s"));
    CSiteTreeItem* clash = tree_.InsertSorted(c, "s", PlainSite("other"));
    using Result = CSiteTree::DropResult;
    struct Case {
        CSiteTreeItem* item;
        CSiteTreeItem* target;
        Result result;
    };
    // No row moves anything, so the same pointers serve the whole table and CanDrop has to be
    // false for each. Nothing and Refused are kept apart because only a refusal is meant to beep.
    const Case cases[] = {
        {site, a, Result::Nothing},                                       // its own folder: no beep
        {site, site, Result::Nothing},    {site, clash, Result::Refused}, // onto a site
        {site, nullptr, Result::Refused},                                 // onto nothing
        {a, b, Result::Refused},                                          // into itself
        {site, c, Result::Refused},                                       // C holds a site of that name
    };
    for (const Case& k : cases) {
        EXPECT_EQ(tree_.Drop(k.item, k.target), k.result);
        EXPECT_EQ(tree_.CanDrop(k.item, k.target), k.result == Result::Moved);
    }
    EXPECT_TRUE(tree_.m_DeletedPaths.empty());

    tree_.SetDefaultItem(site);
    CSiteTreeItem* moved = nullptr;
    // Drop hands back the item at its new place through the third argument, and the later checks
    // use that pointer rather than the one passed in. It still holds after its ancestor A is moved
    // into C.
    ASSERT_EQ(tree_.Drop(site, b, &moved), Result::Moved);
    EXPECT_EQ(tree_.PathOf(moved), "A\\B\\S");
    EXPECT_EQ(tree_.m_DeletedPaths, std::vector<std::string>{"A\\S"});
    EXPECT_FALSE(tree_.IsDefault(moved)) << "a moved default site stops being the default";
    ASSERT_EQ(tree_.Drop(a, c), Result::Moved);
    EXPECT_EQ(tree_.PathOf(moved), "C\\A\\B\\S");
    EXPECT_EQ(ChildTexts(c), (std::vector<std::string>{"A", "s"}));
}

// The sample tree's default site is Work\Servers\Main, two levels below the deleted folder, so the
// default has to be cleared for descendants too. Having no default is expressed as DefaultItem
// returning the root. One deleted path, that of the top folder, stands for the whole branch, and
// the root itself can't be deleted.
TEST_F(SiteTreeTest, DeletingTheFolderOfTheDefaultSiteLeavesNoDefault)
{
    FillSampleTree(tree_);
    CSiteTreeItem* work = tree_.FindByPath("Work");
    EXPECT_EQ(tree_.DeleteItem(work), tree_.Root());
    EXPECT_EQ(tree_.DefaultItem(), tree_.Root());
    EXPECT_EQ(tree_.m_DeletedPaths, std::vector<std::string>{"Work"});
    EXPECT_EQ(tree_.DeleteItem(tree_.Root()), nullptr);
}

TEST_F(SiteTreeTest, FoldersComeFirstWhenTheOptionSaysSo)
{
    // The option is set before any insert, as each insert picks its place among the items already
    // there.
    CSettingsStore::SetValue(OPTION_SITEMANAGERFOLDERSFIRST, 1);
    CSiteEntry a = PlainSite("a");
    // PlainSite fills only the host, so the name is set by hand for the sort to compare.
    a.m_Name = "a";
    tree_.InsertSorted(tree_.Root(), "a", a);
    tree_.NewFolder(nullptr);
    tree_.NewSite(nullptr);
    EXPECT_EQ(ChildTexts(tree_.Root()), (std::vector<std::string>{"New folder", "a", "New FTP site"}))
        << "a new item sorts by folders first, then by the records' names";
}

TEST_F(SiteTreeTest, SiteFromServerTakesTheConnectionsDetails)
{
    struct Case {
        int serverType;
        int siteType;
    };
    // The two directions don't mirror each other. Several server types, such as 0x2000 and 0x1001,
    // fall back to plain FTP, while the site types 7 and -1, which have no mapping of their own,
    // both give 0x1000.
    const Case fromServer[] = {
        {0x1000, SITETYPE_FTP},  {0x1100, SITETYPE_FTPS_IMPLICIT}, {0x1200, SITETYPE_FTPS_EXPLICIT},
        {0x1002, SITETYPE_SFTP}, {0x1400, SITETYPE_FTPES},         {0x2000, SITETYPE_FTP},
        {0x1001, SITETYPE_FTP},
    };
    for (const Case& c : fromServer)
        EXPECT_EQ(SiteTypeOfServerType(c.serverType), c.siteType) << std::hex << c.serverType;
    const Case toServer[] = {{0x1000, SITETYPE_FTP},
                             {0x1100, SITETYPE_FTPS_IMPLICIT},
                             {0x1200, SITETYPE_FTPS_EXPLICIT},
                             {0x1002, SITETYPE_SFTP},
                             {0x1400, SITETYPE_FTPES},
                             {0x1000, 7},
                             {0x1000, -1}};
    for (const Case& c : toServer)
        EXPECT_EQ(SiteTypeServerType(c.siteType), c.serverType) << c.siteType;

    CServerInfo server;
    server.m_Host = "h";
    server.m_nPort = 990;
    server.m_User = "bob";
    server.m_Pass = "pw";
    server.m_Path = "/x/";
    // Minutes are split into hours and a remainder with the same sign: -90 becomes -1 hour and -30
    // minutes, and TimeZoneOffset joins them again as -60 - 30 = -90.
    server.m_nTimeZoneOffset = -90;
    server.m_nServerType = 0x1100;
    // Taking the default name first shows that a site added from a server is numbered like one
    // from NewSite.
    tree_.InsertSorted(tree_.Root(), "New FTP site", PlainSite("taken"));
    CSiteTreeItem* item = tree_.AddSiteFromServer(server);
    EXPECT_EQ(item->m_Text, "New FTP site 2");
    const CSiteEntry& site = item->m_Record;
    EXPECT_EQ(site.m_nLogontype, 1);
    EXPECT_EQ(site.m_User, "bob");
    EXPECT_EQ(site.m_nServerType, SITETYPE_FTPS_IMPLICIT);
    EXPECT_EQ(site.m_nTimeZoneHours, -1);
    EXPECT_EQ(site.m_nTimeZoneMinutes, -30);
    EXPECT_EQ(site.TimeZoneOffset(), -90);

    // The user name "anonymous" selects logon type 0, and both user and password come out empty
    // although the server still carries "pw".
    server.m_User = "anonymous";
    const CSiteEntry anonymous = SiteFromServer(server);
    EXPECT_EQ(anonymous.m_nLogontype, 0);
    EXPECT_EQ(anonymous.m_User, "");
    EXPECT_EQ(anonymous.m_Pass, "");
}

} // namespace
