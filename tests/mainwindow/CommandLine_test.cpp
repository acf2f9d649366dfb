#include "GuiTestSupport.h"
#include "PeerServer.h"
#include "SettingsFixture.h"
#include "VsftpdServer.h"

#include "ResourceText.h"
#include "core/OptionTable.h"
#include "core/PasswordScrambler.h"
#include "core/SettingsStore.h"
#include "core/TransferFileInfo.h"
#include "dialogs/SiteManagerDlg.h"
#include "dialogs/SiteStorage.h"
#include "dialogs/SiteTree.h"
#include "mainwindow/CommandLine.h"
#include "session/EngineCommandQueue.h"
#include "mainwindow/MainFrame.h"
#include "mainwindow/MorovantaApp.h"
#include "mainwindow/StatusView.h"
#include "platform/UserInterfaceHooks.h"

#include <QApplication>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>

namespace {

using testsupport::Loopback;

class ParseUrlTest : public testsupport::SettingsFixture {};

TEST_F(ParseUrlTest, ReadsEveryPartOfAnAddress)
{
    CSettingsStore::SetValue(OPTION_ANONYMOUSPASSWORD, std::string("guest@example.org"));
    struct Case {
        std::string text;
        std::string host;
        int port;
        int serverType;
        std::string user;
        std::string pass;
        int dontRemember;
        std::string folder;
    };
    const Case cases[] = {
        {"user@host", "host", 21, 0x1000, "user", "", 1, "/"},
        {"ftp://user:pass@host:2121/a/b", "host", 2121, 0x1000, "user", "pass", 0, "/a/b/"},
        {"host:990", "host", 990, 0x1100, "anonymous", "guest@example.org", 0, "/"},
        {"sftp://host", "host", 22, 0x1002, "anonymous", "guest@example.org", 0, "/"},
        {"FTPS://host:0/", "host", 990, 0x1100, "anonymous", "guest@example.org", 0, "/"},
        {"mv_sftp://u:p:q@host", "host", 22, 0x1002, "u", "p:q", 0, "/"},
        {"a@b@host/x", "host", 21, 0x1000, "a@b", "", 1, "/x/"},
        {"ftp://user@[::1]:2121/pub/", "::1", 2121, 0x1000, "user", "", 1, "/pub/"},
        {"[fe80::1]/", "fe80::1", 21, 0x1000, "anonymous", "guest@example.org", 0, "/"},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        CServerInfo server;
        CRemotePath path;
        ASSERT_TRUE(ParseUrl(text, server, path, false)) << c.text << ": " << text;
        EXPECT_EQ(server.m_Host, c.host) << c.text;
        EXPECT_EQ(server.m_nPort, c.port) << c.text;
        EXPECT_EQ(server.m_nServerType, c.serverType) << c.text;
        EXPECT_EQ(server.m_User, c.user) << c.text;
        EXPECT_EQ(server.m_Pass, c.pass) << c.text;
        EXPECT_EQ(server.m_bDontRememberPass, c.dontRemember) << c.text;
        EXPECT_EQ(path.GetPath(), c.folder) << c.text;
    }
}

TEST_F(ParseUrlTest, RefusesMalformedAddressesWithTheirMessage)
{
    const std::pair<std::string, unsigned int> cases[] = {
        {"", 2126},           {"http://host/", 2156},      {"ftp:///pub", 2156},
        {":pass@host", 2156}, {"ftp://host:99999/", 2156}, {"ftp://host:-21/", 2156},
    };
    for (const auto& [input, message] : cases) {
        std::string text = input;
        CServerInfo server;
        CRemotePath path;
        EXPECT_FALSE(ParseUrl(text, server, path, false)) << input;
        EXPECT_EQ(text, resources::LoadString(message)) << input;
    }
}

TEST_F(ParseUrlTest, HandsBackTheFileNameOfAFileAddress)
{
    for (const auto& [address, folder] :
         {std::pair{"ftp://host/dir/file.txt", "/dir/"}, {"ftp://host/file.txt", "/"}}) {
        std::string text = address;
        CServerInfo server;
        CRemotePath path;
        ASSERT_TRUE(ParseUrl(text, server, path, true)) << address;
        EXPECT_EQ(text, "file.txt") << address;
        EXPECT_EQ(path.GetPath(), folder) << address;
        EXPECT_FALSE(path.IsEmpty()) << address;
    }
}

TEST_F(ParseUrlTest, AutomaticTypeFollowsTheAsciiExtensions)
{
    CSettingsStore::SetValue(OPTION_ASCIIFILES, std::string("TXT;HTM;PL"));
    const std::pair<const char*, int> cases[] = {
        {"readme.txt", TRANSFERMODE_ASCII}, {"/srv/INDEX.Htm", TRANSFERMODE_ASCII}, {"script.pl", TRANSFERMODE_BINARY},
        {"txt", TRANSFERMODE_BINARY},       {"a.bin", TRANSFERMODE_BINARY},
    };
    for (const auto& [name, type] : cases)
        EXPECT_EQ(AutomaticTransferType(name), type) << name;
}

// The program started with a command line, against vsftpd.
class CommandLineTest : public testsupport::SettingsFixture {
protected:
    void SetUp() override
    {
        SettingsFixture::SetUp();
        platform::ClearRecordedUserInterfaceCalls();
        if (!server.Start())
            GTEST_SKIP() << server.Why();
    }
    void TearDown() override
    {
        if (app) {
            if (!closed) {
                frame->close();
                EXPECT_TRUE(guitest::WaitUntil([&] { return closed; }));
            }
            app->ExitInstance();
            app.reset();
        }
        SettingsFixture::TearDown();
    }

    // `beforeEvents` runs once the settings store is chosen, before the command line is read.
    void Start(std::vector<std::string> arguments, const std::function<void()>& beforeEvents = {})
    {
        arguments.insert(arguments.begin(), {"-config", SettingsFile()});
        app = std::make_unique<CMorovantaApp>(folder_->Sub("program/"));
        ASSERT_TRUE(app->InitInstance(arguments));
        frame = app->MainFrame();
        if (beforeEvents)
            beforeEvents();
        QObject::connect(frame, &CMainFrame::closed, [this] { closed = true; });
    }

    std::string Url(const std::string& path, bool withPassword = true) const
    {
        return "ftp://" + server.user() + (withPassword ? ":" + server.password() : std::string()) + "@" +
               server.hostForUrl() + ":" + std::to_string(server.port()) + path;
    }

    bool WaitIdleConnected()
    {
        return guitest::WaitUntil([&] { return frame->IsConnected() && !frame->CommandQueue()->IsBusy(); }, 20000);
    }

    bool LogHas(const QString& text) const
    {
        const QStringList lines = frame->GetStatusView()->Lines();
        return std::any_of(lines.begin(), lines.end(), [&](const QString& line) { return line.contains(text); });
    }

    std::string Log() const { return frame->GetStatusView()->Lines().join('\n').toStdString(); }

    static bool ShowedCannotParse()
    {
        const auto boxes = platform::RecordedMessageBoxes();
        return std::any_of(boxes.begin(), boxes.end(),
                           [](const auto& box) { return box.text == resources::LoadString(2113); });
    }

    testsupport::VsftpdServer server;
    std::unique_ptr<CMorovantaApp> app;
    CMainFrame* frame = nullptr;
    bool closed = false;
};

TEST_F(CommandLineTest, AnAddressConnectsAndListsItsFolderAndKeepsNoPassword)
{
    ASSERT_TRUE(server.MakeFolder("pub"));
    Start({Url("/pub/"), "ftp://other.invalid/"});
    ASSERT_TRUE(WaitIdleConnected()) << Log();
    EXPECT_TRUE(LogHas(QStringLiteral("Directory listing successful"))) << Log();
    CServerInfo last;
    CRemotePath path;
    ASSERT_TRUE(frame->CommandQueue()->GetLastServer(last, path));
    EXPECT_EQ(last.m_Host, server.host()); // the second address was ignored
    EXPECT_EQ(path.GetPath(), "/pub/");

    frame->close();
    ASSERT_TRUE(guitest::WaitUntil([&] { return closed; }));
    app->ExitInstance();
    app.reset();
    EXPECT_TRUE(CSettingsStore::GetText(OPTION_LASTSERVERPASS).empty());
    const std::string scrambled = ScramblePassword(server.password());
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_->path())) {
        if (!entry.is_regular_file())
            continue;
        const std::string content = ReadFile(entry.path().string());
        EXPECT_EQ(content.find(server.password()), std::string::npos) << entry.path();
        EXPECT_EQ(content.find(scrambled), std::string::npos) << entry.path();
    }
}

TEST_F(CommandLineTest, AnIpv6AddressConnects)
{
    testsupport::VsftpdServer::Options options;
    options.family = Loopback::V6;
    testsupport::VsftpdServer v6(options);
    if (!v6.Start())
        GTEST_SKIP() << v6.Why();
    CSettingsStore::SetValue(OPTION_ENABLEIPV6, 1);
    Start({"--",
           "ftp://" + v6.user() + ":" + v6.password() + "@" + v6.hostForUrl() + ":" + std::to_string(v6.port()) + "/",
           "-close"});
    ASSERT_TRUE(WaitIdleConnected()) << Log();
    // The argument after the address was not read as a switch: the window stays open.
    QTest::qWait(1500);
    EXPECT_FALSE(closed);
}

TEST_F(CommandLineTest, ADownloadWithCloseReplacesTheFileWholeAndEndsTheProgram)
{
    const std::string content = testsupport::RandomText(300000);
    ASSERT_TRUE(server.PutFile("dir/file.bin", content));
    const std::string local = folder_->Sub("in/");
    std::filesystem::create_directories(local);
    // An older copy is there: -overwrite replaces it without asking.
    ASSERT_TRUE(testsupport::WriteWholeFile(local + "copy.bin", "older copy"));
    Start({"-overwrite", "-d", Url("/dir/file.bin"), local, "-t", "copy.bin", "-close"});
    ASSERT_TRUE(guitest::WaitUntil([&] { return closed; }, 30000)) << Log();
    std::string downloaded;
    ASSERT_TRUE(testsupport::ReadWholeFile(local + "copy.bin", downloaded));
    EXPECT_TRUE(downloaded == content);
}

TEST_F(CommandLineTest, ADownloadOfAFileInTheTopFolderArrives)
{
    const std::string content = testsupport::RandomText(200000);
    ASSERT_TRUE(server.PutFile("top.bin", content));
    const std::string local = folder_->Sub("in/");
    std::filesystem::create_directories(local);
    Start({"-d", Url("/top.bin"), local});
    std::string downloaded;
    guitest::WaitUntil(
        [&] {
            return testsupport::ReadWholeFile(local + "top.bin", downloaded) && downloaded.size() >= content.size();
        },
        30000);
    EXPECT_TRUE(downloaded == content) << Log();
}

TEST_F(CommandLineTest, AnUploadGoesUnderTheNameAfterT)
{
    const std::string content = testsupport::RandomText(200000);
    const std::string local = folder_->Sub("out/my file.bin");
    std::filesystem::create_directories(folder_->Sub("out"));
    ASSERT_TRUE(testsupport::WriteWholeFile(local, content));
    ASSERT_TRUE(server.MakeFolder("up"));
    Start({"/U", local, Url("/up/"), "-t", "other.bin"});
    std::string uploaded;
    // The file grows while it is written: wait for the whole of it.
    guitest::WaitUntil([&] { return server.ReadFile("up/other.bin", uploaded) && uploaded.size() >= content.size(); },
                       30000);
    EXPECT_TRUE(uploaded == content);
}

TEST_F(CommandLineTest, AStoredSiteConnects)
{
    Start({"-s", "Work\\Main"}, [this] {
        CSiteTree tree;
        CSiteTreeItem* folder = tree.InsertSorted(tree.Root(), "Work", FolderEntry("Work"));
        CSiteEntry site;
        site.m_Name = "Main";
        site.m_Host = server.host();
        site.m_nPort = server.port();
        site.m_User = server.user();
        site.m_Pass = server.password();
        site.m_nLogontype = 1;
        tree.InsertSorted(folder, site.m_Name, site);
        ASSERT_TRUE(CSiteStorage::SaveSites(tree));
    });
    ASSERT_TRUE(WaitIdleConnected()) << Log();
}

TEST_F(CommandLineTest, AnImportOpensTheSiteManagerAndConnectsToTheChosenSite)
{
    const std::string list = folder_->Sub("sites.txt");
    WriteFile(list, server.user() + ":" + server.password() + "@" + server.host() + ":" +
                        std::to_string(server.port()) + "\r\n");
    bool imported = false;
    // The dialog runs its own loop from inside the command line's handling: it is answered
    // from a timer that looks for it.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<CSiteManagerDlg*>(QApplication::activeModalWidget());
        if (dialog == nullptr)
            return;
        poll.stop();
        CSiteTreeItem* site = dialog->Tree().FindByPath(server.host());
        imported = site != nullptr && dialog->SelectItem(site);
        if (imported)
            dialog->OnOK();
        else
            dialog->OnCancel();
    });
    poll.start(50);
    Start({"-i", list});
    ASSERT_TRUE(guitest::WaitUntil([&] { return imported; }));
    ASSERT_TRUE(WaitIdleConnected()) << Log();
}

TEST_F(CommandLineTest, MalformedArgumentsShowTheMessage)
{
    // A local file without a folder: the message, then the URL is the address to connect to.
    Start({"-u", "nofolder.txt", Url("/"), "-close"});
    ASSERT_TRUE(WaitIdleConnected()) << Log();
    EXPECT_TRUE(ShowedCannotParse());
    ASSERT_TRUE(guitest::WaitUntil([&] { return closed; }));
    app->ExitInstance();
    app.reset();

    // A download without its local folder stops processing: "-close" is not armed.
    platform::ClearRecordedUserInterfaceCalls();
    closed = false;
    Start({"-d", Url("/x.bin")});
    ASSERT_TRUE(guitest::WaitUntil([] { return ShowedCannotParse(); }));
    QTest::qWait(1500);
    EXPECT_FALSE(closed);
}

} // namespace
