#include "SettingsFixture.h"

#include "core/OptionTable.h"
#include "core/PasswordScrambler.h"
#include "core/PasswordStore.h"
#include "core/SettingsStore.h"
#include "dialogs/SiteExport.h"
#include "dialogs/SiteStorage.h"
#include "dialogs/SiteTree.h"
#include "mainwindow/AccountsOutsideSites.h"
#include "mainwindow/RecentServers.h"
#include "platform/NamedMutex.h"
#include "platform/SecretService.h"
#include "platform/gui/GuiMessagePump.h"
#include "queue/QueueItem.h"
#include "queue/QueuePersistence.h"
#include "queue/TransferQueue.h"
#include "session/LastServer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Run on a private session bus with a Secret Service of its own
// (tests/support/with-secret-service, a test of its own in ctest); skipped elsewhere.
class StoredPasswordsTest : public testsupport::SettingsFixture {
protected:
    void SetUp() override
    {
        SettingsFixture::SetUp();
        if (!CPasswordStore::UsesSecretService()) {
            if (std::getenv("MOROVANTA_TEST_SECRET_SERVICE") != nullptr)
                FAIL() << "the private session has no Secret Service";
            GTEST_SKIP() << "no Secret Service on this session bus";
        }
    }

    // Every file below the test's folder (settings file, registry files) as one text.
    std::string AllStoredText() const
    {
        std::string text;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_->Sub("")))
            if (entry.is_regular_file())
                text += ReadFile(entry.path().string());
        return text;
    }
};

CServerInfo Server(const std::string& host, const std::string& password)
{
    CServerInfo server;
    server.m_Host = host;
    server.m_nPort = 21;
    server.m_User = "user";
    server.m_Pass = password;
    server.m_nServerType = SERVERTYPE_FTP;
    return server;
}

// Each kind of remembered password (a site, the stored queue, a recent server, the last
// server, the proxy and FTP-proxy options) goes to the service, in the settings file and in
// registry mode alike; nothing of it, clear or scrambled, is in any stored file; a new
// start reads every one back from the service; exports asked for passwords still carry them.
TEST_F(StoredPasswordsTest, KeptPasswordsLiveInTheSecretServiceAndNoneInTheSettings)
{
    for (const bool xml : {true, false}) {
        SCOPED_TRACE(xml ? "settings file" : "registry");
        if (!xml) {
            TearDown();
            SettingsFixture::SetUp();
            UseRegistryOnly();
        } else {
            WriteFile(SettingsFile(), "");
        }
        CPasswordStore::ForgetCached();
        ASSERT_EQ(CSettingsStore::ChooseStorage(), xml ? 1 : 0);
        const std::string tag = xml ? "x" : "r";
        const std::string site = "Site-" + tag + "1", queued = "Queue-" + tag + "2", recent = "Recent-" + tag + "3",
                          last = "Last-" + tag + "4", proxy = "Proxy-" + tag + "5", ftpProxy = "FwPass-" + tag + "6";

        CSiteTree tree;
        CSiteTreeItem* siteItem = tree.AddSiteFromServer(Server("site.example.org", site));
        ASSERT_NE(siteItem, nullptr);
        const std::string sitePath = siteItem->m_Text;
        ASSERT_TRUE(CSiteStorage::SaveSites(tree));
        CQueueItem item;
        item.m_LocalFile = folder_->Sub("file.bin");
        item.m_RemoteFile = "file.bin";
        item.m_RemotePath.SetPath("/pub/");
        item.m_Server = Server("queue.example.org", queued);
        CQueuePersistence::Save({&item});
        CRecentServers recentServers;
        recentServers.Add(Server("recent.example.org", recent));
        recentServers.Save();
        CLastServer::Store(Server("last.example.org", last));
        CPasswordStore::SetOptionPassword(OPTION_PROXYPASS, proxy);
        CPasswordStore::SetOptionPassword(OPTION_FWPASS, ftpProxy);

        const std::string stored = AllStoredText();
        ASSERT_NE(stored.find("queue.example.org"), std::string::npos) << "the records themselves are stored";
        for (const std::string& password : {site, queued, recent, last, proxy, ftpProxy}) {
            EXPECT_EQ(stored.find(password), std::string::npos) << password;
            EXPECT_EQ(stored.find(ScramblePassword(password)), std::string::npos) << password;
        }

        // A new start: the settings read again, the service asked again.
        CSettingsStore::ResetForTesting();
        CPasswordStore::ForgetCached();
        ASSERT_EQ(CSettingsStore::ChooseStorage(), xml ? 1 : 0);
        const std::optional<CSiteEntry> siteBack = CSiteStorage::GetSiteByPath(sitePath);
        ASSERT_TRUE(siteBack.has_value());
        EXPECT_EQ(siteBack->m_Pass, site);
        std::vector<CStoredQueueItem> loaded;
        int failures = 0;
        int bad = 0;
        CQueuePersistence::Load(loaded, failures, bad);
        ASSERT_EQ(loaded.size(), 1u);
        EXPECT_EQ(loaded.front().transfer.m_Server.m_Pass, queued);
        CRecentServers recentBack;
        recentBack.Load();
        ASSERT_EQ(recentBack.Entries().size(), 1u);
        EXPECT_EQ(recentBack.Entries().front().server.m_Pass, recent);
        CServerInfo lastBack;
        bool noPassword = false;
        ASSERT_TRUE(CLastServer::Read(lastBack, noPassword));
        EXPECT_EQ(lastBack.m_Pass, last);
        EXPECT_EQ(CPasswordStore::OptionPassword(OPTION_PROXYPASS), proxy);
        EXPECT_EQ(CPasswordStore::OptionPassword(OPTION_FWPASS), ftpProxy);

        // Exports with passwords carry them scrambled, as without the service.
        CSiteTree shown;
        shown.AddSiteFromServer(ServerOfSite(*siteBack, ""));
        const std::string siteExport = folder_->Sub("sites-export.xml");
        ASSERT_TRUE(CSiteExport::ExportXml(shown, siteExport, true));
        EXPECT_NE(ReadFile(siteExport).find(ScramblePassword(site)), std::string::npos);
        const std::string queueExport = folder_->Sub("queue-export.xml");
        ASSERT_TRUE(CQueuePersistence::Export(queueExport, {&item}, true));
        EXPECT_NE(ReadFile(queueExport).find(ScramblePassword(queued)), std::string::npos);
        const std::string settingsExport = folder_->Sub("settings-export.xml");
        ASSERT_TRUE(CSettingsStore::ExportSettings(settingsExport));
        EXPECT_NE(ReadFile(settingsExport).find(ScramblePassword(proxy)), std::string::npos);
    }
}

// The passwords the stored sites read back, in the tree's order.
std::vector<std::string> SitePasswords()
{
    CSiteTree tree;
    tree.Load();
    std::vector<std::string> passwords;
    for (const auto& child : tree.Root()->Children())
        passwords.push_back(child->m_Record.m_Pass);
    return passwords;
}

// A site whose kept password the user clears keeps it cleared at the next start: the
// account's password leaves the service. Records of the same account written without a
// password (the live queue rewritten, an item that does not remember its password, a
// recent server, a second site added without one) leave it in place.
TEST_F(StoredPasswordsTest, AClearedSitePasswordStaysClearedAndRecordsWithoutOneLeaveItAlone)
{
    WriteFile(SettingsFile(), "");
    const auto newStart = [] {
        CSettingsStore::ResetForTesting();
        CPasswordStore::ForgetCached();
        ASSERT_EQ(CSettingsStore::ChooseStorage(), 1);
    };
    newStart();
    const std::string host = "cleared.example.org", password = "Site-kept-7";
    {
        CSiteTree tree;
        ASSERT_NE(tree.AddSiteFromServer(Server(host, password)), nullptr);
        ASSERT_TRUE(CSiteStorage::SaveSites(tree));
    }
    newStart();
    CQueueItem withoutPassword;
    withoutPassword.m_LocalFile = folder_->Sub("a.bin");
    withoutPassword.m_RemoteFile = "a.bin";
    withoutPassword.m_RemotePath.SetPath("/pub/");
    withoutPassword.m_Server = Server(host, "");
    CQueueItem notRemembered = withoutPassword;
    notRemembered.m_LocalFile = folder_->Sub("b.bin");
    notRemembered.m_Server = Server(host, "typed-once");
    notRemembered.m_Server.m_bDontRememberPass = 1;
    for (int rewrite = 0; rewrite < 3; ++rewrite)
        CQueuePersistence::Store({&withoutPassword, &notRemembered});
    CRecentServers recentServers;
    recentServers.Add(Server(host, ""));
    recentServers.Save();
    {
        CSiteTree tree;
        tree.Load();
        ASSERT_NE(tree.AddSiteFromServer(Server(host, "")), nullptr);
        ASSERT_TRUE(CSiteStorage::SaveSites(tree));
    }
    newStart();
    EXPECT_EQ(SitePasswords(), (std::vector<std::string>{password, password})) << "one password per account";

    {
        CSiteTree tree;
        tree.Load();
        for (const auto& child : tree.Root()->Children())
            child->m_Record.m_Pass.clear();
        ASSERT_TRUE(CSiteStorage::SaveSites(tree));
    }
    newStart();
    EXPECT_EQ(SitePasswords(), (std::vector<std::string>{"", ""}));
    EXPECT_EQ(AllStoredText().find(ScramblePassword(password)), std::string::npos);
}

// A site or recent server saved again with its password reaches the service even when
// another process took the account's password out meanwhile (this process still
// remembering it there).
TEST_F(StoredPasswordsTest, ARecordSavedAgainStoresItsPasswordThatAnotherProcessRemoved)
{
    WriteFile(SettingsFile(), "");
    const auto newStart = [] {
        CSettingsStore::ResetForTesting();
        CPasswordStore::ForgetCached();
        ASSERT_EQ(CSettingsStore::ChooseStorage(), 1);
    };
    newStart();
    const CServerInfo site = Server("again.example.org", "Site-again-8");
    const CServerInfo recent = Server("recent-again.example.org", "Recent-again-9");
    const auto saveSite = [&] {
        CSiteTree tree;
        tree.Load();
        if (tree.Root()->Children().empty())
            ASSERT_NE(tree.AddSiteFromServer(site), nullptr);
        else
            tree.Root()->Children().front()->m_Record.m_Pass = site.m_Pass; // typed in again
        ASSERT_TRUE(CSiteStorage::SaveSites(tree));
    };
    const auto saveRecent = [&] {
        CRecentServers recentServers;
        recentServers.Add(recent);
        recentServers.Save();
    };
    // Reading both also leaves this process knowing both passwords are in the service.
    const auto readBoth = [&] {
        EXPECT_EQ(SitePasswords(), std::vector<std::string>{site.m_Pass});
        CRecentServers recentBack;
        recentBack.Load();
        ASSERT_EQ(recentBack.Entries().size(), 1u);
        EXPECT_EQ(recentBack.Entries().front().server.m_Pass, recent.m_Pass);
    };
    const auto removeElsewhere = [](const CServerInfo& server) {
        ASSERT_TRUE(platform::CSecretService::Remove("server", CPasswordStore::AccountName(server)));
    };
    saveSite();
    saveRecent();
    readBoth();
    removeElsewhere(site);
    saveSite();
    readBoth();
    removeElsewhere(recent);
    saveRecent();
    newStart();
    readBoth();
}

// What the stored sites read back, by host.
std::map<std::string, std::string> SitePasswordsByHost()
{
    CSiteTree tree;
    tree.Load();
    std::map<std::string, std::string> passwords;
    for (const auto& child : tree.Root()->Children())
        passwords[child->m_Record.m_Host] = child->m_Record.m_Pass;
    return passwords;
}

// A site deleted (or changed to another account) takes its account's password out of the
// service only when no other record names the account: not while the stored queue (shared,
// as this instance's own, or put aside), this instance's queue in memory, a recent server
// (stored or in memory), another site or another running instance may still want it.
TEST_F(StoredPasswordsTest, ADeletedSitesPasswordLeavesTheServiceOnlyWhenNoOtherRecordNamesItsAccount)
{
    platform::gui::CGuiMessagePump pump;
    struct Others {
        std::unique_ptr<CTransferQueue> queue;
        CRecentServers recent;
        std::unique_ptr<platform::CNamedMutex> otherInstance;
    };
    using Servers = std::vector<CServerInfo>;
    const auto queueItems = [this](const Servers& servers) {
        std::vector<CQueueItem> items;
        for (const CServerInfo& server : servers) {
            CQueueItem item;
            item.m_LocalFile = folder_->Sub(server.m_Host + ".bin");
            item.m_RemoteFile = "file.bin";
            item.m_RemotePath.SetPath("/pub/");
            item.m_Server = server;
            items.push_back(item);
        }
        return items;
    };
    const auto pointers = [](const std::vector<CQueueItem>& items) {
        std::vector<const CQueueItem*> result;
        for (const CQueueItem& item : items)
            result.push_back(&item);
        return result;
    };
    const auto savedQueue = [&](const Servers& servers, Others&) {
        CQueuePersistence::Save(pointers(queueItems(servers)));
    };
    const auto storedQueue = [&](const Servers& servers, Others&) {
        CQueuePersistence::Store(pointers(queueItems(servers)));
    };
    struct Case {
        const char* what;
        bool registry;
        std::function<void(const Servers&, Others&)> otherRecords;
        bool kept;
    };
    const std::vector<Case> cases = {
        {"no other record", false, {}, false},
        {"no other record, registry", true, {}, false},
        {"the stored shared queue", false, savedQueue, true},
        {"the stored shared queue, registry", true, savedQueue, true},
        {"this instance's stored queue", false, storedQueue, true},
        {"this instance's stored queue, registry", true, storedQueue, true},
        {"items put aside", false,
         [&](const Servers& servers, Others&) {
             ASSERT_TRUE(
                 CQueuePersistence::Export(CQueuePersistence::AsideFileName(), pointers(queueItems(servers)), false));
         },
         true},
        {"the queue in memory", false,
         [&](const Servers& servers, Others& others) {
             others.queue = std::make_unique<CTransferQueue>();
             ASSERT_TRUE(others.queue->Create());
             for (const CQueueItem& item : queueItems(servers))
                 others.queue->AddTransfer(item.Transfer(), false, 0);
         },
         true},
        {"stored recent servers", false,
         [](const Servers& servers, Others&) {
             CRecentServers stored;
             for (const CServerInfo& server : servers)
                 stored.Add(server);
             stored.Save();
         },
         true},
        {"recent servers in memory", false,
         [](const Servers& servers, Others& others) {
             for (const CServerInfo& server : servers)
                 others.recent.Add(server);
         },
         true},
        {"sites in folders deeper than any walk goes", false,
         [this](const Servers& servers, Others&) {
             std::string deep;
             for (int level = 0; level <= CSiteStorage::kMaxFolderDepth; ++level)
                 deep += "<Folder Name=\"deep\">";
             for (const CServerInfo& server : servers)
                 deep += "<Site Name=\"" + server.m_Host + "\" Host=\"" + server.m_Host + "\" Port=\"21\" User=\"" +
                         server.m_User + "\" Pass=\"\" Logontype=\"1\"/>";
             for (int level = 0; level <= CSiteStorage::kMaxFolderDepth; ++level)
                 deep += "</Folder>";
             std::string text = ReadFile(SettingsFile());
             const std::size_t end = text.find("</Sites>");
             ASSERT_NE(end, std::string::npos);
             WriteFile(SettingsFile(), text.insert(end, deep));
         },
         true},
        {"another running instance", false,
         [](const Servers&, Others& others) {
             others.otherInstance = std::make_unique<platform::CNamedMutex>("Morovanta Queue Owner 1-2.3");
             ASSERT_TRUE(others.otherInstance->Held());
         },
         true},
    };
    int number = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        TearDown();
        SettingsFixture::SetUp();
        if (test.registry)
            UseRegistryOnly();
        else
            WriteFile(SettingsFile(), "");
        const auto newStart = [&test] {
            CSettingsStore::ResetForTesting();
            CPasswordStore::ForgetCached();
            ASSERT_EQ(CSettingsStore::ChooseStorage(), test.registry ? 0 : 1);
        };
        newStart();
        const std::string tag = std::to_string(++number);
        const CServerInfo deleted = Server("deleted-" + tag + ".example.org", "Deleted-" + tag);
        const CServerInfo changed = Server("changed-" + tag + ".example.org", "Changed-" + tag);
        const CServerInfo shared = Server("shared-" + tag + ".example.org", "Shared-" + tag);
        {
            CSiteTree tree;
            for (const CServerInfo& server : {deleted, changed, shared, shared})
                ASSERT_NE(tree.AddSiteFromServer(server), nullptr);
            ASSERT_TRUE(CSiteStorage::SaveSites(tree));
        }
        Others others;
        if (test.otherRecords)
            test.otherRecords({deleted, changed}, others);
        if (HasFatalFailure())
            return;
        newStart();
        CSiteStorage::SetOtherAccountsLookup(
            [&others] { return AccountsOutsideSites(others.queue.get(), others.recent); });
        {
            CSiteTree tree;
            tree.Load();
            std::vector<CSiteTreeItem*> gone; // `deleted` and one of the two sites of `shared`
            for (const auto& child : tree.Root()->Children()) {
                const std::string& host = child->m_Record.m_Host;
                if (host == changed.m_Host)
                    child->m_Record.m_User = "someone-else"; // a new account, its password kept
                else if (host == deleted.m_Host || (host == shared.m_Host && gone.size() < 2))
                    gone.push_back(child.get());
            }
            ASSERT_EQ(gone.size(), 2u);
            for (CSiteTreeItem* item : gone)
                tree.DeleteItem(item);
            ASSERT_TRUE(CSiteStorage::SaveSites(tree));
        }
        CSiteStorage::SetOtherAccountsLookup(nullptr);
        for (const CServerInfo& server : {deleted, changed})
            EXPECT_EQ(platform::CSecretService::Lookup("server", CPasswordStore::AccountName(server)).has_value(),
                      test.kept)
                << server.m_Host;
        newStart();
        const auto sites = SitePasswordsByHost();
        EXPECT_EQ(sites.count(deleted.m_Host), 0u);
        ASSERT_EQ(sites.count(shared.m_Host), 1u);
        EXPECT_EQ(sites.at(shared.m_Host), shared.m_Pass) << "the other site of the account keeps it";
        ASSERT_EQ(sites.count(changed.m_Host), 1u);
        EXPECT_EQ(sites.at(changed.m_Host), changed.m_Pass) << "the new account has it";
    }
}

// Another instance saves a site of the same account while this one's site manager is open;
// this one then deletes its own site of that account: the save merges into the stored
// sites, so the other site stays, and so does the account's password.
TEST_F(StoredPasswordsTest, ASiteAnotherInstanceSavedMeanwhileKeepsItsAccountsPassword)
{
    WriteFile(SettingsFile(), "");
    CSettingsStore::ResetForTesting();
    ASSERT_EQ(CSettingsStore::ChooseStorage(), 1);
    const CServerInfo mine = Server("merged.example.org", "Merged-1");
    {
        CSiteTree tree;
        ASSERT_NE(tree.AddSiteFromServer(mine), nullptr);
        ASSERT_TRUE(CSiteStorage::SaveSites(tree));
    }
    CRecentServers noRecent;
    CSiteStorage::SetOtherAccountsLookup([&] { return AccountsOutsideSites(nullptr, noRecent); });
    CSiteTree open; // this instance's site manager
    open.Load();
    ASSERT_EQ(open.Root()->Children().size(), 1u);
    {
        CSiteTree other; // the other instance adds its own site of the account
        CSiteTreeItem* theirs = other.AddSiteFromServer(mine);
        ASSERT_NE(theirs, nullptr);
        other.Rename(theirs, "Their site");
        ASSERT_TRUE(CSiteStorage::SaveSites(other));
    }
    open.DeleteItem(open.Root()->Children().front().get());
    ASSERT_TRUE(CSiteStorage::SaveSites(open));
    CSiteStorage::SetOtherAccountsLookup(nullptr);
    EXPECT_TRUE(platform::CSecretService::Lookup("server", CPasswordStore::AccountName(mine)).has_value());
    CSettingsStore::ResetForTesting();
    CPasswordStore::ForgetCached();
    ASSERT_EQ(CSettingsStore::ChooseStorage(), 1);
    const auto sites = SitePasswordsByHost();
    ASSERT_EQ(sites.count(mine.m_Host), 1u);
    EXPECT_EQ(sites.at(mine.m_Host), mine.m_Pass);
}

} // namespace
