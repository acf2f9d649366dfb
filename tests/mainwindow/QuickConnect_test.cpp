/*
 * Drives the quick connect bar of a real main window: how an address is split, which input is
 * refused, and how the list of recent servers is kept, stored and read again. Type fills the
 * fields, connects and cancels at once, so no server is needed; what counts is the entry, the
 * field texts and the message boxes left behind. Start and Stop open and close the program over
 * the same settings file, which lets a test check what survives a restart. Tests of refused input
 * also check that the command queue stays idle.
 */
#include "GuiTestSupport.h"
#include "ProgramTestSupport.h"
#include "SettingsFixture.h"

#include "core/OptionTable.h"
#include "dialogs/SiteEntry.h"
#include "core/SettingsStore.h"
#include "mainwindow/DropMenuButton.h"
#include "session/EngineCommandQueue.h"
#include "mainwindow/MainFrame.h"
#include "mainwindow/MorovantaApp.h"
#include "mainwindow/StatusView.h"
#include "platform/UserInterfaceHooks.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QTimer>

#include "StringTable.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

class QuickConnectTest : public testsupport::SettingsFixture {
protected:
    void SetUp() override
    {
        SettingsFixture::SetUp();
        // Set before Start so that the program runs with it from the beginning; without retries an
        // attempt that failed is not repeated and the queue falls idle.
        CSettingsStore::SetValue(OPTION_NUMRETRIES, 0);
        Start();
    }
    void TearDown() override
    {
        Stop();
        SettingsFixture::TearDown();
    }
    void Start()
    {
        app = std::make_unique<CMorovantaApp>(folder_->Sub("program/"));
        ASSERT_TRUE(app->InitInstance({"-config", SettingsFile()}));
        frame = app->MainFrame();
    }
    void Stop()
    {
        // CloseProgram leaves app null, so a second Stop, such as the one in TearDown after a
        // failed restart, does nothing.
        if (!app)
            return;
        guitest::CloseProgram(app);
    }
    // All four fields are written each time. Connecting changes them, so a port such as 2121 split
    // off from the last address would otherwise count for the next one.
    void Type(const char* address, const char* user = "", const char* password = "", const char* port = "")
    {
        frame->QuickConnectField(1050)->setText(QString::fromUtf8(address));
        frame->QuickConnectField(1206)->setText(QString::fromUtf8(user));
        frame->QuickConnectField(1127)->setText(QString::fromUtf8(password));
        frame->QuickConnectField(1130)->setText(QString::fromUtf8(port));
        frame->QuickConnect(false);
        // The attempt is cancelled at once; its cancelled reply ends it.
        frame->CommandQueue()->Cancel();
        EXPECT_TRUE(guitest::WaitUntil([&] { return !frame->CommandQueue()->IsBusy(); }));
    }
    std::string Field(int id) const { return frame->QuickConnectField(id)->text().toStdString(); }
    std::vector<std::string> MenuTexts() const
    {
        std::vector<std::string> texts;
        // A separator has no text of its own and is written as "-", so that one list shows both
        // order and grouping.
        for (QAction* action : frame->QuickConnectButton()->Menu()->actions())
            texts.push_back(action->isSeparator() ? "-" : action->text().toStdString());
        return texts;
    }

    std::unique_ptr<CMorovantaApp> app;
    // Belongs to app and is replaced by each Start; a pointer kept across a restart would be
    // stale.
    CMainFrame* frame = nullptr;
};

TEST_F(QuickConnectTest, AddressesAreSplitIntoTheFieldsAndTheServer)
{
    struct Case {
        const char* address;
        const char* port;
        const char* shownAddress;
        const char* shownUser;
        const char* shownPort;
        int serverType;
        const char* recentText;
        const char* path;
    };
    const Case cases[] = {
        {"ftps://host.invalid", "", "ftps://host.invalid", "", "990", 0x1100, "ftps://host.invalid:990", ""},
        {"bob:pw@host.invalid:2121/pub", "", "host.invalid", "bob", "2121", 0x1000, "bob@host.invalid:2121", "pub"},
        {"[::1]:2121", "", "[::1]", "", "2121", 0x1000, "[::1]:2121", ""},
        {"other.invalid", "990", "other.invalid", "", "990", 0x1100, "ftps://other.invalid:990", ""},
        {"ftp://[2001:db8::1]/", "", "[2001:db8::1]", "", "21", 0x1000, "[2001:db8::1]", ""},
        {"host.invalid:", "", "host.invalid", "", "21", 0x1000, "host.invalid", ""},
    };
    for (const Case& c : cases) {
        Type(c.address, "", "", c.port);
        EXPECT_EQ(Field(1050), c.shownAddress) << c.address;
        EXPECT_EQ(Field(1206), c.shownUser) << c.address;
        EXPECT_EQ(Field(1130), c.shownPort) << c.address;
        // Taking the front of an empty list would be undefined, so the test ends here if nothing
        // was recorded. The newest server stands first.
        ASSERT_FALSE(frame->RecentServers().Entries().empty());
        const CServerInfo& server = frame->RecentServers().Entries().front().server;
        EXPECT_EQ(server.m_nServerType, c.serverType) << c.address;
        EXPECT_EQ(server.m_Path, c.path) << c.address;
        EXPECT_EQ(CRecentServers::Text(server), c.recentText) << c.address;
    }
    EXPECT_EQ(frame->RecentServers().Entries().front().server.m_Host, "host.invalid");
    // The user field stays blank, yet the stored server has the name used for a login without one.
    EXPECT_EQ(frame->RecentServers().Entries().front().server.m_User, "anonymous");
    // Three of the six rows use host.invalid; they differ in port, user or type and so count as
    // separate servers.
    EXPECT_EQ(frame->RecentServers().Entries().size(), 6u);
}

// Enter in any of the bar's fields connects as the button does.
TEST_F(QuickConnectTest, EnterInEachFieldConnects)
{
    for (const int id : {1050, 1206, 1127, 1130}) {
        SCOPED_TRACE(id);
        // The line waited for is the same in each round, so a line left from the round before
        // would satisfy the wait at once.
        frame->GetStatusView()->LogCtrl()->OnClearAll();
        frame->QuickConnectField(1050)->setText(QStringLiteral("127.0.0.1"));
        frame->QuickConnectField(1206)->setText(QStringLiteral("user"));
        frame->QuickConnectField(1127)->setText(QStringLiteral("pass"));
        frame->QuickConnectField(1130)->setText(QStringLiteral("2121"));
        QLineEdit* field = frame->QuickConnectField(id);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        // The event goes straight to the field and is handled before the call returns, so neither
        // the focus nor an active window matters.
        QApplication::sendEvent(field, &press);
        EXPECT_TRUE(guitest::WaitUntil(
            [&] {
                return !frame->GetStatusView()
                            ->Lines()
                            .filter(QStringLiteral("Connecting to 127.0.0.1:2121"))
                            .isEmpty();
            },
            10000))
            << frame->GetStatusView()->Lines().join('\n').toStdString();
        // The next round must begin with an idle queue.
        frame->CommandQueue()->Cancel();
        EXPECT_TRUE(guitest::WaitUntil([&] { return !frame->CommandQueue()->IsBusy(); }));
    }
}

TEST_F(QuickConnectTest, RefusedAddressesSayWhyAndConnectNothing)
{
    // Blanks alone count as an empty address. A foreign scheme and an address without a host share
    // one message, and ports outside 1 to 65535 have another: 0, 65536 and -21 are all refused.
    const std::pair<const char*, unsigned int> cases[] = {
        {"", 2126},
        {"   ", 2126},
        {"gopher://host.invalid", 2156},
        {"ftp:///pub", 2156},
        {"host.invalid:0", 2134},
        {"host.invalid:65536", 2134},
        {"host.invalid:-21", 2134},
    };
    for (auto [address, message] : cases) {
        // The recorded boxes add up, so without this the second row would already find two.
        platform::ClearRecordedUserInterfaceCalls();
        Type(address);
        const auto boxes = platform::RecordedMessageBoxes();
        ASSERT_EQ(boxes.size(), 1u) << address;
        EXPECT_EQ(boxes[0].text, resources::LoadString(message)) << address;
        EXPECT_TRUE(frame->RecentServers().Entries().empty()) << address;
        EXPECT_FALSE(frame->CommandQueue()->IsBusy());
    }
}

TEST_F(QuickConnectTest, SiteHostsThatCannotBeUsedSayWhyAndConnectNothing)
{
    const std::pair<const char*, unsigned int> cases[] = {
        {"", 2126},
        {"sftp://host.invalid", 2156},
        {"ftp:///pub", 2156},
        {"bob@host.invalid", 2156},
        {"host.invalid:0", 2129},
        {"host.invalid:65536", 2129},
        {"[::1]:x", 2129},
    };
    for (auto [host, message] : cases) {
        platform::ClearRecordedUserInterfaceCalls();
        CSiteEntry site;
        site.m_Host = host;
        frame->ConnectSite(site);
        const auto boxes = platform::RecordedMessageBoxes();
        ASSERT_EQ(boxes.size(), 1u) << host;
        EXPECT_EQ(boxes[0].text, resources::LoadString(message)) << host;
        // ConnectSite is called directly and nothing is cancelled, so an attempt started by
        // mistake would show here.
        EXPECT_FALSE(frame->CommandQueue()->IsBusy()) << host;
    }
    EXPECT_TRUE(frame->RecentServers().Entries().empty());
}

TEST_F(QuickConnectTest, HistoryKeepsTenServersAndComesBackAfterARestart)
{
    // One more than the list holds, so that h1 has to go.
    for (int n = 1; n <= 11; ++n)
        Type(("h" + std::to_string(n) + ".invalid").c_str());
    auto texts = MenuTexts();
    ASSERT_EQ(texts.size(), 14u); // three commands, a separator and ten servers
    EXPECT_EQ(texts[3], "-");
    EXPECT_EQ(texts[4], "h11.invalid");
    EXPECT_EQ(texts[13], "h2.invalid") << "the oldest went";
    // The new server took the id the dropped one had.
    EXPECT_EQ(frame->RecentServers().Entries().front().id, CRecentServers::kFirstId);

    // The same server in another case updates its entry in place.
    Type("H5.INVALID", "", "", "");
    // The servers begin at index 4 with h11, so h5 stands at 4 + (11 - 5) = 10 and must stay
    // there. The menu still shows the old spelling until the restart.
    EXPECT_EQ(MenuTexts()[10], "h5.invalid");
    EXPECT_EQ(MenuTexts()[4], "h11.invalid");

    Stop();
    Start();
    // The list was copied before H5.INVALID was typed, so only this text has to change for the
    // comparison.
    texts[10] = "H5.INVALID"; // the updated entry is stored as it was typed last
    EXPECT_EQ(MenuTexts(), texts);
    EXPECT_EQ(frame->RecentServers().Entries().size(), 10u);

    frame->OnQuickConnectCommand(32902); // empty history
    // The separator goes together with the servers; just the three commands are left.
    EXPECT_EQ(MenuTexts().size(), 3u);
    // The restart shows that the list was emptied in the settings file and not only in memory.
    Stop();
    Start();
    EXPECT_TRUE(frame->RecentServers().Entries().empty());
}

TEST_F(QuickConnectTest, StoredEntriesThatCannotBeUsedAreLeftOutWithoutLosingTheRest)
{
    Stop(); // the settings file exists now
    struct Stored {
        const char* host;
        int port;
    };
    // Stored from oldest to newest, while the menu shows the newest first. Port 0, port 65536 and
    // the empty host lie between usable entries, so a reader that stopped at the first bad one
    // would lose the later servers.
    const Stored stored[] = {{"oldest.invalid", 21}, {"zero.invalid", 0},    {"high.invalid", 65536}, {"", 21},
                             {"::1", 2121},          {"newest.invalid", 990}};
    CXmlDocument* document = nullptr;
    // The document belongs to the store and is held until UnlockXml, which must come before Start.
    // Its position is reset first, as it may stand anywhere after earlier use.
    ASSERT_TRUE(CSettingsStore::LockXml(&document));
    document->ResetPosition();
    document->FindChildElement();
    document->AddElement("RecentServers", {}, false, true);
    // The servers are saved at the current position, so they go inside the new element;
    // LeaveElement steps out again.
    document->EnterElement();
    for (const Stored& entry : stored) {
        CServerInfo server;
        server.m_Host = entry.host;
        server.m_nPort = entry.port;
        server.m_User = "anonymous";
        server.m_nServerType = SERVERTYPE_FTP;
        CSettingsStore::SaveServerToXml(*document, server);
    }
    document->LeaveElement();
    CSettingsStore::UnlockXml();

    Start();
    const std::vector<std::string> expected = {"-", "newest.invalid:990", "[::1]:2121", "oldest.invalid"};
    const auto texts = MenuTexts();
    EXPECT_EQ(std::vector<std::string>(texts.begin() + 3, texts.end()), expected);
}

TEST_F(QuickConnectTest, InsecureModeStoresNoPasswordAndAsksForItWhenChosen)
{
    CSettingsStore::SetValue(OPTION_RUNINSECUREMODE, 1);
    Type("host.invalid", "bob", "secret");
    EXPECT_EQ(frame->RecentServers().Entries().front().server.m_Pass, "") << "cleared by the save";
    // The whole file is searched, so the password must not appear in any other element either.
    EXPECT_EQ(ReadFile(SettingsFile()).find("secret"), std::string::npos);
    bool asked = false;
    // Set before the command below, which does not return while its prompt is open. The prompt is
    // found by object name and closed through its reject slot by name, so its class need not be
    // known here.
    QTimer::singleShot(100, [&] {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window->objectName() == QLatin1String("InputDlg") && window->isVisible()) {
                asked = true;
                QMetaObject::invokeMethod(window, "reject");
            }
        }
    });
    // The entry is chosen by its id, as from the menu; having no stored password, it has to ask.
    frame->OnQuickConnectCommand(frame->RecentServers().Entries().front().id);
    EXPECT_TRUE(asked);
    EXPECT_FALSE(frame->CommandQueue()->IsBusy()) << "a cancelled prompt connects nothing";
}

} // namespace
