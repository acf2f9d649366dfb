/*
 * Checks how the site tree is stored in and read from the registry and the settings file, and when
 * a site's password is asked for. The first fixture runs its tests on both backends: a tree is
 * filled, described, saved, and after a restart loaded and described again. The second fixture
 * leaves starting the store to each test, so that odd values and files can be put in place by
 * hand. Saving empties the tree, so a description to compare with has to be taken before it.
 */
#include <gtest/gtest.h>

#include "SiteTestSupport.h"
#include "StringTable.h"
#include "core/PasswordScrambler.h"
#include "core/XmlDocument.h"
#include "dialogs/SiteExport.h"
#include "dialogs/SiteImport.h"
#include "dialogs/SiteStorage.h"
#include "platform/Registry.h"

#include <cstdio>
#include <optional>
#include <sys/stat.h>

using namespace platform;
using namespace sitetest;

namespace {

const std::string kSiteKey = CSiteStorage::kSiteKey;

// Any failure to open counts as a missing key. The handle is closed at once, as only its existence
// matters.
bool RegistryKeyExists(const std::string& path)
{
    HKEY key = 0;
    if (RegOpenKey(HKEY_CURRENT_USER, path, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// Sets DefaultSite="1" on the Site at the end of a path of Folder names in a settings file.
void MarkXmlSiteAsDefault(const std::string& file, const std::vector<std::string>& path)
{
    CXmlDocument document;
    ASSERT_TRUE(document.LoadFile(file));
    // FindChildElement only moves to the child; EnterElement then goes down into it, so the order
    // matters.
    ASSERT_TRUE(document.FindChildElement("Sites") && document.EnterElement());
    // All names but the last are folders. For Work, Servers, Main the loop looks for Folder,
    // Folder, Site, and each call of FindChildElement goes on from the last match until the name
    // fits.
    for (std::size_t i = 0; i < path.size(); ++i) {
        bool found = false;
        while (!found && document.FindChildElement(i + 1 < path.size() ? "Folder" : "Site"))
            found = document.GetChildAttribute("Name") == path[i];
        ASSERT_TRUE(found) << path[i];
        if (i + 1 < path.size())
            document.EnterElement();
    }
    // The last round does not enter its element, so m_ChildPos still points at the site itself.
    document.SetAttribute(document.m_ChildPos, "DefaultSite", "1");
    ASSERT_TRUE(document.SaveFile(file));
}

class SiteStorageTest : public SiteStoreFixture, public testing::WithParamInterface<Backend> {
protected:
    void SetUp() override
    {
        SiteStoreFixture::SetUp();
        StartStore(GetParam());
    }
};

TEST_P(SiteStorageTest, TreeIsFoundAgainAfterARestart)
{
    CSiteTree tree;
    FillSampleTree(tree);
    const std::string before = Describe(tree);
    ASSERT_TRUE(CSiteStorage::SaveSites(tree));
    EXPECT_EQ(Describe(tree), "") << "the save consumes the tree";

    Restart();
    EXPECT_EQ(LoadedTree(), before);
    EXPECT_TRUE(MessageTexts().empty());
}

TEST_P(SiteStorageTest, RenamedMovedAndDeletedItemsLeaveNothingUnderTheirOldPaths)
{
    {
        CSiteTree tree;
        FillSampleTree(tree);
        CSiteTreeItem* extra = tree.InsertSorted(tree.FindByPath("Work"), "X", PlainSite("x.example.org"));
        // The item's text and the name in its record are separate, so the record is given the same
        // name.
        extra->m_Record.m_Name = "X";
        ASSERT_TRUE(CSiteStorage::SaveSites(tree));
    }
    Restart();
    CSiteTree tree;
    tree.Load();
    // The three changes that make an old path invalid: a rename, a move into another folder, and
    // the removal of a folder with all it holds.
    ASSERT_EQ(tree.Rename(tree.FindByPath("Work\\X"), "Y"), CSiteTree::RenameResult::Accepted);
    ASSERT_EQ(tree.Drop(tree.FindByPath("Public"), tree.FindByPath("Empty")), CSiteTree::DropResult::Moved);
    tree.DeleteItem(tree.FindByPath("Work\\Servers")); // holds the default site
    const std::string expected = Describe(tree);
    // Makes sure that the rename is part of the expected text before it is compared with anything.
    EXPECT_NE(expected.find("Work\\Y "), std::string::npos);
    ASSERT_TRUE(CSiteStorage::SaveSites(tree));

    Restart();
    EXPECT_EQ(LoadedTree(), expected);
    EXPECT_EQ(expected.find('*'), std::string::npos) << "no default site is left";
    if (GetParam() == Backend::Registry) {
        // Looks at the store itself, since a key left behind at an old path might not show in the
        // loaded tree in a way that is easy to recognize.
        EXPECT_FALSE(RegistryKeyExists(kSiteKey + "\\Work\\X"));
        EXPECT_FALSE(RegistryKeyExists(kSiteKey + "\\Public"));
        EXPECT_EQ(CSiteStorage::GetRegistryValue(HKEY_CURRENT_USER, "Work\\Y", "Host"), "x.example.org");
    } else {
        EXPECT_FALSE(RegistryKeyExists(kSiteKey)) << "settings-file mode never writes the registry";
        const std::string file = ReadFile(SettingsFile());
        EXPECT_EQ(file.find("Name=\"X\""), std::string::npos);
        EXPECT_EQ(file.find("Name=\"Servers\""), std::string::npos);
        EXPECT_NE(file.find("Name=\"Y\""), std::string::npos);
    }
}

TEST_P(SiteStorageTest, PasswordsAreStoredScrambledOrNotAtAll)
{
    struct Case {
        int dontSave;
        const char* secureMode;
        bool stored;
    };
    // A password is stored only if the site allows it and secure mode is off. All rounds save the
    // same site S into the same store, so the second round also shows that the password stored by
    // the first is removed.
    for (const Case& c : {Case{0, "0", true}, Case{1, "0", false}, Case{0, "1", false}}) {
        SCOPED_TRACE(testing::Message() << c.dontSave << c.secureMode);
        CSettingsStore::SetValue(OPTION_RUNINSECUREMODE, std::string(c.secureMode));
        CSiteTree tree;
        CSiteEntry site = FullSite("h.example.org");
        site.m_Name = "S";
        site.m_bDontSavePass = c.dontSave;
        tree.InsertSorted(tree.Root(), "S", site);
        ASSERT_TRUE(CSiteStorage::SaveSites(tree));

        // Reads the raw value past the code that loads sites, as the scrambled form is what is
        // being checked.
        const std::string stored =
            GetParam() == Backend::Registry ? CSiteStorage::GetRegistryValue(HKEY_CURRENT_USER, "S", "Pass") : [this] {
                CXmlDocument document;
                document.LoadFile(SettingsFile());
                document.FindChildElement("Sites");
                document.EnterElement();
                document.FindChildElement("Site");
                return document.GetChildAttribute("Pass");
            }();
        EXPECT_EQ(stored, c.stored ? ScramblePassword(site.m_Pass) : "");
        const std::string file =
            ReadFile(GetParam() == Backend::Registry ? RegistryFilePath(HKEY_CURRENT_USER) : SettingsFile());
        // Searches for the beginning of the password only. The characters after it, such as <, are
        // escaped in XML, so the whole password would not be found even if it stood there in the
        // clear.
        EXPECT_EQ(file.find("p:a"), std::string::npos) << "never in the clear";
    }
}

TEST_P(SiteStorageTest, DefaultSiteIsTheFirstMarkedInWalkingOrder)
{
    // With nothing stored yet there is no default site, and that is not an error.
    EXPECT_FALSE(CSiteStorage::GetDefaultSite());
    CSiteTree tree;
    FillSampleTree(tree);
    ASSERT_TRUE(CSiteStorage::SaveSites(tree));
    std::optional<CSiteEntry> site = CSiteStorage::GetDefaultSite();
    ASSERT_TRUE(site);
    EXPECT_EQ(site->m_Host, "main.example.org");
    EXPECT_EQ(site->m_Pass, "p:a<s&s>\"'");

    // A second site marked as default, earlier in walking order, wins.
    CSiteTree again;
    again.Load();
    CSiteTreeItem* public_ = again.FindByPath("Public");
    ASSERT_NE(public_, nullptr);
    again.SetDefaultItem(public_);
    ASSERT_TRUE(CSiteStorage::SaveSites(again));
    // The second mark is written straight into the store, past the tree. Public comes before Work,
    // so ftp.example.org is expected although main.example.org was marked last.
    if (GetParam() == Backend::Registry)
        ASSERT_TRUE(CSiteStorage::SetRegistryValue("Work\\Servers\\Main", "Default Site", "1"));
    else
        MarkXmlSiteAsDefault(SettingsFile(), {"Work", "Servers", "Main"});
    Restart();
    site = CSiteStorage::GetDefaultSite();
    ASSERT_TRUE(site);
    EXPECT_EQ(site->m_Host, "ftp.example.org");
}

TEST_P(SiteStorageTest, SitesAreFoundByTheirPaths)
{
    CSiteTree tree;
    FillSampleTree(tree);
    ASSERT_TRUE(CSiteStorage::SaveSites(tree));
    const bool registry = GetParam() == Backend::Registry;
    struct Case {
        const char* path;
        bool found;
    };
    // Leading, trailing and repeated backslashes do not count. A path that ends at a folder, an
    // empty path and an unknown one find no site.
    const Case cases[] = {
        {"Work\\Servers\\Main", true},
        {"\\Work\\Servers\\Main\\", true},
        {"Work\\\\Servers\\\\\\Main", true},
        {"Work\\Servers", false},
        {"work\\servers\\main", registry}, // registry key names ignore case
        {"", false},
        {"Nowhere", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::optional<CSiteEntry> site = CSiteStorage::GetSiteByPath(c.path);
        // Asserted so that a wrong result ends the test before the site is used.
        ASSERT_EQ(site.has_value(), c.found);
        if (site) {
            EXPECT_EQ(site->m_Host, "main.example.org");
        }
    }
}

TEST_P(SiteStorageTest, FailedWriteIsReported)
{
    if (GetParam() == Backend::Registry) {
        // /dev/null is a device and not a folder, so no path below it can be created.
        setenv("MOROVANTA_CONFIG_DIR", "/dev/null/none", 1); // no hive can be written there
    } else {
        // A folder where the file goes: no rename can replace it, not even for root.
        std::remove(SettingsFile().c_str());
        // mkdir fails if the file still exists, hence the removal first. Its result does not
        // matter, because the file may not have been written yet.
        ASSERT_EQ(::mkdir(SettingsFile().c_str(), 0755), 0);
    }
    CSiteTree tree;
    FillSampleTree(tree);
    EXPECT_FALSE(CSiteStorage::SaveSites(tree));
    // One message is expected in all, not one for each site that could not be written.
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{resources::LoadString(2170)});
}

INSTANTIATE_TEST_SUITE_P(Backends, SiteStorageTest, testing::Values(Backend::Registry, Backend::SettingsFile),
                         [](const testing::TestParamInfo<Backend>& info) { return BackendName(info.param); });

// ---- reading what other versions or hands stored -----------------------------------------

class StoredSiteTest : public SiteStoreFixture {
protected:
    // The path is relative to the key that holds the sites. An empty name sets the key's default
    // value, which is where the folder mark goes.
    static void SetValue(const std::string& path, const std::string& name, const std::string& text)
    {
        ASSERT_TRUE(CSiteStorage::SetRegistryValue(path, name, text));
    }
};

TEST_F(StoredSiteTest, RegistryValuesAreCheckedAsTheyAreRead)
{
    StartStore(Backend::Registry);
    struct Case {
        const char* value;
        const char* text; // nullptr: not stored
        bool loaded;
        int CSiteEntry::*field;
        int expected;
    };
    // The registry holds the logon type one higher than the record, so 3 is loaded as 2 and 0 is
    // not valid. A bad logon type or port drops the whole site, while other values out of range
    // fall back to 0: hours beyond 24 either way, -60 minutes, and UTF8 of 3. An unknown server
    // type is kept as it is.
    const Case cases[] = {
        {"Logontype", nullptr, false, nullptr, 0},
        {"Logontype", "", false, nullptr, 0},
        {"Logontype", "0", false, nullptr, 0},
        {"Logontype", "3", true, &CSiteEntry::m_nLogontype, 2},
        {"Port", "0", false, nullptr, 0},
        {"Time Zone Offset", "30", true, &CSiteEntry::m_nTimeZoneHours, 0},
        {"Time Zone Offset", "-24", true, &CSiteEntry::m_nTimeZoneHours, -24},
        {"Time Zone Offset", "24", true, &CSiteEntry::m_nTimeZoneHours, 24},
        {"Time Zone Offset Minutes", "-60", true, &CSiteEntry::m_nTimeZoneMinutes, 0},
        {"UTF8", "3", true, &CSiteEntry::m_nUTF8, 0},
        {"Server Type", "7", true, &CSiteEntry::m_nServerType, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << "=" << (c.text ? c.text : "(none)"));
        // Each case starts from an empty key, or values of the case before would be read too.
        CSiteStorage::DeleteRegistryTree(kSiteKey);
        SetValue("S", "Host", "h");
        SetValue("S", "Port", "21");
        // The missing logon type is a case of its own, so the usual value is not written when that
        // is the one under test.
        if (std::string(c.value) != "Logontype")
            SetValue("S", "Logontype", "1");
        // Replaces the usual value written above where the case is about the port.
        if (c.text != nullptr)
            SetValue("S", c.value, c.text);
        std::optional<CSiteEntry> site = CSiteStorage::ReadRegistrySite(HKEY_CURRENT_USER, "S");
        ASSERT_EQ(site.has_value(), c.loaded);
        if (site && c.field != nullptr) {
            EXPECT_EQ((*site).*c.field, c.expected);
        }
    }
    EXPECT_EQ(SiteTypeServerType(7), 0x1000) << "an unknown site type connects as plain FTP";
}

TEST_F(StoredSiteTest, RegistryKeyWithoutFolderMarkIsASiteWhoseSubKeysAreNotRead)
{
    StartStore(Backend::Registry);
    // This default value makes A a folder. A\S has none, so it is read as a site and the walk goes
    // no deeper, leaving out Inner although it has all the values of a site.
    SetValue("A", "", "Folder");
    for (const char* path : {"A\\S", "A\\S\\Inner"}) {
        // The path serves as the host too, so the loaded text shows which key a site was read
        // from.
        SetValue(path, "Host", path);
        SetValue(path, "Port", "21");
        SetValue(path, "Logontype", "1");
    }
    EXPECT_EQ(LoadedTree(), "A/\nA\\S S|A\\S|21||||||0|00|0|0|0:0|0|\n");
}

TEST_F(StoredSiteTest, SettingsFileSitesWithoutLogonTypeAreAnonymous)
{
    // Unlike in the registry, a missing logon type is accepted here and means 0. The site with -1
    // is dropped and the unknown element is skipped, without harm to their neighbour S.
    WriteFile(SettingsFile(), "<Morovanta><Sites><Folder Name=\"F\"><Site Name=\"S\" Host=\"h\" Port=\"21\"/>"
                              "<Site Name=\"Bad\" Host=\"h\" Port=\"21\" Logontype=\"-1\"/>"
                              "<Other Name=\"O\"/></Folder></Sites></Morovanta>");
    StartStore(Backend::SettingsFile);
    EXPECT_EQ(LoadedTree(), "F/\nF\\S S|h|21||||||0|00|0|0|0:0|0|\n");
}

TEST_F(StoredSiteTest, SettingsFileModeIgnoresSitesInTheRegistry)
{
    StartStore(Backend::Registry);
    SetValue("R", "Host", "h");
    SetValue("R", "Port", "21");
    SetValue("R", "Logontype", "1");
    SetValue("R", "Default Site", "1");
    // Shows that the site can be loaded while the registry is in use; otherwise the empty results
    // below would prove nothing.
    ASSERT_NE(LoadedTree(), "");
    CSettingsStore::SetValue(OPTION_USEREGISTRY, 0); // nothing decides for the registry any more
    // Drops the settings held in memory, so that the store can be started again with the other
    // backend.
    CSettingsStore::ResetForTesting();
    StartStore(Backend::SettingsFile);

    EXPECT_EQ(LoadedTree(), "");
    EXPECT_FALSE(CSiteStorage::GetDefaultSite());
    EXPECT_FALSE(CSiteStorage::GetSiteByPath("R"));
}

TEST_F(StoredSiteTest, FoldersNestedTooDeepAreLeftOutOfEveryWalkAndStayInTheFile)
{
    // Far more levels than are read, with one site above them and the default site at the very
    // bottom.
    constexpr int kDepth = 20000;
    std::string text = "<Morovanta><Sites><Site Name=\"Top\" Host=\"top.example.org\" Port=\"21\"/>";
    for (int i = 0; i < kDepth; ++i)
        text += "<Folder Name=\"f" + std::to_string(i) + "\">";
    text += "<Site Name=\"Deep\" Host=\"deep.example.org\" Port=\"21\" DefaultSite=\"1\"/>";
    for (int i = 0; i < kDepth; ++i)
        text += "</Folder>";
    WriteFile(SettingsFile(), text + "</Sites></Morovanta>");
    StartStore(Backend::SettingsFile);
    // Counts opening tags only: the space after the name keeps closing tags out.
    auto folders = [](const std::string& file) {
        const std::string stored = ReadFile(file);
        int count = 0;
        for (std::size_t at = stored.find("<Folder "); at != std::string::npos; at = stored.find("<Folder ", at + 1))
            ++count;
        return count;
    };
    // Follows the last folder child of each level in a loop, so depth costs no stack. The root is
    // counted as a level too and taken off at the end: a root with one folder gives 2 - 1 = 1.
    auto depth = [](const CSiteTree& tree) {
        int levels = 0;
        for (const CSiteTreeItem* item = tree.Root(); item != nullptr; ++levels) {
            const CSiteTreeItem* next = nullptr;
            for (const auto& child : item->Children())
                if (child->IsFolder())
                    next = child.get();
            item = next;
        }
        return levels - 1;
    };

    EXPECT_FALSE(CSiteStorage::GetDefaultSite()) << "the marked site lies below the limit";
    CSiteTree tree;
    tree.Load();
    EXPECT_EQ(depth(tree), CSiteStorage::kMaxFolderDepth);
    // Looking for the default site and loading the tree give one message together, not one each.
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{resources::LoadString(CSiteStorage::kDeepFoldersMessage)});
    ASSERT_TRUE(CSiteStorage::SaveSites(tree));
    // The tree has lost the deep folders, yet the file still has all 20000, so saving has to carry
    // over what loading left out.
    EXPECT_EQ(folders(SettingsFile()), kDepth) << "the save keeps what was left out";
    EXPECT_NE(ReadFile(SettingsFile()).find("deep.example.org"), std::string::npos);

    platform::ClearRecordedUserInterfaceCalls();
    // A new tree is needed here, as the save has emptied the first one.
    CSiteTree imported;
    ASSERT_TRUE(CSiteImport::ImportFile(imported, SettingsFile()));
    EXPECT_EQ(depth(imported), CSiteStorage::kMaxFolderDepth);
    // The import reports the folders it left out first, and then gives a second message.
    ASSERT_EQ(MessageTexts().size(), 2u);
    EXPECT_EQ(MessageTexts()[0], resources::LoadString(CSiteStorage::kDeepFoldersMessage));
    const std::string exported = folder_->Sub("export.xml");
    ASSERT_TRUE(CSiteExport::ExportXml(imported, exported, false));
    // An export writes just what the tree holds, so the deep folders are missing here, unlike
    // after a save.
    EXPECT_EQ(folders(exported), CSiteStorage::kMaxFolderDepth);
}

// ---- asking for passwords ----------------------------------------------------------------

TEST_F(StoredSiteTest, PasswordIsAskedOnlyWhenTheSiteDoesNotStoreIt)
{
    StartStore(Backend::Registry);
    int asked = 0;
    std::optional<std::string> answer;
    // The prompt refers to asked and answer, so each case can change them without setting it
    // again, and it has to be removed before they go out of scope.
    CSiteStorage::SetPasswordPrompt([&] {
        ++asked;
        return answer;
    });
    struct Case {
        int logontype;
        int dontSave;
        const char* secureMode;
        std::optional<std::string> answer;
        bool result;
        int asked;
        const char* password;
    };
    // Logon type 0 is not asked for a password whatever the flags say. For the others either the
    // site's own flag or secure mode is enough to ask. A cancelled prompt gives false and leaves
    // the old password in the record.
    const Case cases[] = {
        {1, 0, "0", "typed", true, 0, "stored"},       {1, 1, "0", "typed", true, 1, "typed"},
        {1, 1, "0", std::nullopt, false, 1, "stored"}, {2, 0, "1", "typed", true, 1, "typed"},
        {0, 1, "1", "typed", true, 0, "stored"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.logontype << c.dontSave << c.secureMode);
        CSettingsStore::SetValue(OPTION_RUNINSECUREMODE, std::string(c.secureMode));
        CSiteEntry site = PlainSite("h");
        site.m_nLogontype = c.logontype;
        site.m_bDontSavePass = c.dontSave;
        site.m_Pass = "stored";
        // The counter runs on over the cases, so it is reset for each one.
        asked = 0;
        answer = c.answer;
        EXPECT_EQ(CSiteStorage::CheckSitePassword(&site), c.result);
        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(site.m_Pass, c.password);
    }
    CSiteEntry folder = FolderEntry("F");
    // A folder and a null pointer are refused, as neither can be connected to.
    EXPECT_FALSE(CSiteStorage::CheckSitePassword(&folder));
    EXPECT_FALSE(CSiteStorage::CheckSitePassword(nullptr));
    CSiteStorage::SetPasswordPrompt({});
}

TEST_F(StoredSiteTest, KerberosHostsNeedNoPassword)
{
    StartStore(Backend::Registry);
    int asked = 0;
    // Acts like a user who cancels, so a check that succeeds did not depend on an answer.
    CSiteStorage::SetPasswordPrompt([&]() -> std::optional<std::string> {
        ++asked;
        return std::nullopt;
    });
    CSettingsStore::SetValue(OPTION_USEGSS, 1);
    struct Case {
        const char* list;
        const char* host;
        bool covered;
    };
    // An entry covers the host itself and hosts below it, which need a dot before the entry:
    // host.example.invalid fits, badexample.invalid does not. An entry counts only if a semicolon
    // ends it, so the last list covers nothing.
    const Case cases[] = {
        {"example.invalid;", "host.example.invalid", true},
        {"example.invalid;", "example.invalid", true},
        {"example.invalid;", "badexample.invalid", false},
        {"example.invalid", "host.example.invalid", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.list << " " << c.host);
        CSettingsStore::SetValue(OPTION_GSSENABLEDSERVERS, std::string(c.list));
        CSiteEntry site = PlainSite(c.host);
        // Logon type 1 with the password not saved is a site that would be asked about if its host
        // were not covered.
        site.m_nLogontype = 1;
        site.m_bDontSavePass = 1;
        EXPECT_EQ(CSiteStorage::CheckSitePassword(&site), c.covered);
    }
    // Removes the prompt before the counter it refers to goes out of scope.
    CSiteStorage::SetPasswordPrompt({});
}

} // namespace
