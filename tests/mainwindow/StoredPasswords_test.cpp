#include "SettingsFixture.h"

#include "core/OptionTable.h"
#include "core/PasswordScrambler.h"
#include "core/PasswordStore.h"
#include "core/SettingsStore.h"
#include "dialogs/SiteExport.h"
#include "dialogs/SiteStorage.h"
#include "dialogs/SiteTree.h"
#include "mainwindow/RecentServers.h"
#include "platform/SecretService.h"
#include "queue/QueueItem.h"
#include "queue/QueuePersistence.h"
#include "session/LastServer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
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

} // namespace
