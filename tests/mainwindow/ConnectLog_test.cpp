// Connecting from the window against real servers, watched in the message log.
#include "GuiTestSupport.h"
#include "ProgramTestSupport.h"
#include "SettingsFixture.h"
#include "TestCertificates.h"
#include "VsftpdServer.h"

#include "core/LogLine.h"
#include "core/OptionTable.h"
#include "dialogs/SiteEntry.h"
#include "core/SettingsStore.h"
#include "mainwindow/DropMenuButton.h"
#include "session/EngineCommandQueue.h"
#include "mainwindow/MainFrame.h"
#include "mainwindow/MorovantaApp.h"
#include "mainwindow/StatusView.h"

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QTextBlock>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace {

using testsupport::Loopback;
using testsupport::Tls;
using testsupport::VsftpdServer;

// Drives the whole program from outside: a test starts servers, changes settings, calls Start,
// connects through Type or a site, waits with Idle and then reads the log. SetUp does not start
// the app, so settings a test changes first are in place when the app initialises.
class ConnectLogTest : public testsupport::SettingsFixture {
protected:
    void SetUp() override
    {
        SettingsFixture::SetUp();
        // With no retries a failed connect ends at once. The tests that are about retries set
        // their own number before Start.
        CSettingsStore::SetValue(OPTION_NUMRETRIES, 0);
        CSettingsStore::SetValue(OPTION_ENABLEIPV6, 1); // the engine's own switch for IPv6 hosts
        // The test authority goes into the program's cacert.pem before the app exists, so server
        // certificates issued under it connect without a certificate question, which no test here
        // would answer.
        authority_ = testcerts::Issue({.subject = {{"CN", "Connect test CA"}}, .authority = true});
        testcerts::WritePem(folder_->Sub("program/cacert.pem"), authority_.certificate.get());
        // The alternative names cover every loopback form a test may connect to, since a host that
        // is missing from them would bring up a name mismatch question.
        const testcerts::Issued issued = testcerts::Issue(
            {.subject = {{"CN", "localhost"}}, .subjectAltName = "DNS:localhost,IP:127.0.0.1,IP:::1"}, &authority_);
        certificate_ = folder_->Sub("server.pem");
        // Certificate and key share one file, which is why Server can give the same path for both
        // of its settings.
        testcerts::WritePem(certificate_, issued.certificate.get(), issued.key.get());
    }
    void TearDown() override
    {
        // The app is closed while the settings and folder it runs on still exist, then the base
        // fixture takes those down.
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
        // A test that skips before Start has no app, yet TearDown still calls Stop for it.
        if (!app)
            return;
        guitest::CloseProgram(app);
    }
    // Returns null when the server did not start and leaves the reason in why_, so that callers
    // can skip with it instead of failing. The extra lines are passed on to the server's
    // configuration.
    std::unique_ptr<VsftpdServer> Server(Tls tls, Loopback family = Loopback::V4, std::vector<std::string> extra = {})
    {
        if (tls != Tls::None) {
            extra.push_back("rsa_cert_file=" + certificate_);
            extra.push_back("rsa_private_key_file=" + certificate_);
        }
        auto server =
            std::make_unique<VsftpdServer>(VsftpdServer::Options{.tls = tls, .family = family, .extraConfig = extra});
        if (!server->Start())
            why_ = server->Why();
        return server->Why().empty() ? std::move(server) : nullptr;
    }
    void Type(const std::string& address, const std::string& user = "", const std::string& password = "",
              const std::string& port = "")
    {
        // All four fields are written on each call, empty defaults included, so nothing typed for
        // an earlier connection can leak into this one. The call only starts the connect, and
        // callers follow it with Idle.
        frame->QuickConnectField(1050)->setText(QString::fromStdString(address));
        frame->QuickConnectField(1206)->setText(QString::fromStdString(user));
        frame->QuickConnectField(1127)->setText(QString::fromStdString(password));
        frame->QuickConnectField(1130)->setText(QString::fromStdString(port));
        frame->QuickConnect(false);
    }
    bool Idle()
    {
        // False means the limit ran out. An idle queue says only that the attempt has ended, so
        // tests ask IsConnected separately: a refused password also ends idle.
        return guitest::WaitUntil([&] { return !frame->CommandQueue()->IsBusy(); }, 20000);
    }
    QTextBlock FindLine(const QString& text) const
    {
        // Gives the first line that contains the text, or an invalid block when there is none.
        // Lines of an earlier connection would be found first, so tests that look for new lines
        // clear the log before.
        const QTextDocument* log = frame->GetStatusView()->LogCtrl()->document();
        for (QTextBlock block = log->begin(); block.isValid(); block = block.next())
            if (block.text().contains(text))
                return block;
        return {};
    }
    QColor ColourOf(const QString& text) const
    {
        // Only the first fragment of the line is looked at. A missing line gives an invalid
        // colour, which differs even from black, so the comparison fails instead of reading a
        // fragment that is not there.
        const QTextBlock block = FindLine(text);
        return block.isValid() ? block.begin().fragment().charFormat().foreground().color() : QColor();
    }
    std::string LogText() const { return frame->GetStatusView()->Lines().join('\n').toStdString(); }
    void Disconnect()
    {
        frame->OnDisconnect();
        // The log is cleared only after the queue is idle, otherwise lines from the disconnect
        // itself could land in the next case's log.
        EXPECT_TRUE(Idle());
        frame->GetStatusView()->LogCtrl()->OnClearAll();
    }

    std::unique_ptr<CMorovantaApp> app;
    // Belongs to app. Each Start sets it again, because a restart builds another window.
    CMainFrame* frame = nullptr;
    // Holds the reason of the latest server that failed to start, for the skip message.
    std::string why_;
    testcerts::Issued authority_;
    std::string certificate_;
};

// Runs all cases in one window, so each must end in Disconnect to give the next an unconnected
// window and an empty log.
TEST_F(ConnectLogTest, QuickConnectByFieldsAndByAddressShowsTheExchangeInItsColours)
{
    struct Case {
        const char* name;
        Tls tls;
        Loopback family;
        bool inAddress; // user, password and port inside the address, else in their fields
    };
    const Case cases[] = {
        {"plain IPv4 fields", Tls::None, Loopback::V4, false},
        {"plain IPv4 address", Tls::None, Loopback::V4, true},
        {"plain IPv6 address", Tls::None, Loopback::V6, true},
        {"plain IPv6 fields", Tls::None, Loopback::V6, false},
        {"implicit TLS address", Tls::Implicit, Loopback::V4, true},
    };
    Start();
    for (const Case& c : cases) {
        auto server = Server(c.tls, c.family);
        if (!server)
            GTEST_SKIP() << why_;
        // Brackets keep the colons of an IPv6 address apart from the one before the port: host ::1
        // and port 2121 become [::1]:2121.
        const std::string host = c.family == Loopback::V6 ? "[" + server->host() + "]" : server->host();
        // Only implicit TLS is chosen by a scheme, and the scheme is expected to stay in the
        // address field after connecting.
        const std::string scheme = c.tls == Tls::Implicit ? "ftps://" : "";
        if (c.inAddress)
            Type(scheme + server->user() + ":" + server->password() + "@" + host + ":" +
                 std::to_string(server->port()) + "/");
        else
            Type(scheme + host, server->user(), server->password(), std::to_string(server->port()));
        ASSERT_TRUE(Idle()) << c.name;
        EXPECT_TRUE(frame->IsConnected()) << c.name << "\n" << LogText();
        // Both forms must leave the bar in the same state: user, password, port and trailing slash
        // are taken out of the address, and the port shows up in its own field.
        EXPECT_EQ(frame->QuickConnectField(1050)->text().toStdString(), scheme + host) << c.name;
        EXPECT_EQ(frame->QuickConnectField(1130)->text().toInt(), server->port()) << c.name;
        // isVisibleTo asks whether the icon would show if the frame did, so the check does not
        // depend on the window really being on screen.
        EXPECT_EQ(frame->SecureIcon()->isVisibleTo(frame), c.tls != Tls::None) << c.name;

        EXPECT_EQ(ColourOf(QStringLiteral("Command:\tUSER ")), QColor(0, 0, 128)) << c.name;
        EXPECT_EQ(ColourOf(QStringLiteral("Response:\t230 ")), QColor(0, 128, 0)) << c.name;
        EXPECT_EQ(ColourOf(QStringLiteral("Status:\t")), QColor(0, 0, 0)) << c.name;
        // The masked line proves that the password command was logged, and the next check that its
        // real text appears in no line.
        EXPECT_TRUE(FindLine(QStringLiteral("Command:\tPASS *")).isValid()) << c.name;
        EXPECT_FALSE(FindLine(QString::fromStdString(server->password())).isValid()) << c.name;
        EXPECT_TRUE(FindLine(QStringLiteral("Directory listing successful")).isValid()) << c.name << "\n" << LogText();
        CStatusLogCtrl* log = frame->GetStatusView()->LogCtrl();
        // The log scrolls with a delay, so comparing the scroll bar with its maximum earlier could
        // catch it halfway.
        EXPECT_TRUE(guitest::WaitUntil([&] { return !log->IsScrollPending(); }));
        EXPECT_EQ(log->verticalScrollBar()->value(), log->verticalScrollBar()->maximum()) << "the log shows its end";
        if (c.tls == Tls::Implicit) {
            EXPECT_TRUE(guitest::SaveScreenshot(*frame, "quick-connect-tls"));
        }
        Disconnect();
    }
}

TEST_F(ConnectLogTest, WrongPasswordIsShownAsAnError)
{
    auto server = Server(Tls::None);
    if (!server)
        GTEST_SKIP() << why_;
    Start();
    Type(server->host(), server->user(), "not-the-password", std::to_string(server->port()));
    ASSERT_TRUE(Idle());
    EXPECT_FALSE(frame->IsConnected());
    // The refusal is still a server response and keeps the green of one. Only the program's own
    // Error line is red.
    EXPECT_EQ(ColourOf(QStringLiteral("Response:\t530 ")), QColor(0, 128, 0)) << LogText();
    EXPECT_EQ(ColourOf(QStringLiteral("Error:\t")), QColor(255, 0, 0)) << LogText();
}

// A refused password is final: one logon, no retries that could lock the account, the
// server's reason in the log, and the next try with the right password connects.
TEST_F(ConnectLogTest, RefusedPasswordIsNotRetriedAndTheUserCanTypeTheRightOne)
{
    // Retries are switched on here, overriding SetUp, since with none allowed a single logon would
    // prove nothing. The short delay makes an unwanted retry fall inside the wait below.
    CSettingsStore::SetValue(OPTION_NUMRETRIES, 3);
    CSettingsStore::SetValue(OPTION_RETRYDELAY, 1);
    auto server = Server(Tls::None);
    if (!server)
        GTEST_SKIP() << why_;
    Start();
    Type(server->host(), server->user(), "not-the-password", std::to_string(server->port()));
    ASSERT_TRUE(Idle());
    guitest::WaitUntil([] { return false; }, 2500); // a retry would have begun by now
    ASSERT_TRUE(Idle());
    EXPECT_FALSE(frame->IsConnected());
    // Each logon logs one PASS line, so a single retry would already make this 2.
    EXPECT_EQ(frame->GetStatusView()->Lines().filter(QStringLiteral("Command:\tPASS")).size(), 1) << LogText();
    EXPECT_FALSE(FindLine(QStringLiteral("Waiting to retry")).isValid()) << LogText();
    EXPECT_EQ(ColourOf(QStringLiteral("Error:\tLogin incorrect")), QColor(255, 0, 0)) << LogText();

    Type(server->host(), server->user(), server->password(), std::to_string(server->port()));
    ASSERT_TRUE(Idle());
    EXPECT_TRUE(frame->IsConnected()) << LogText();
}

// A connect that fails says why, beside "Unable to connect!".
TEST_F(ConnectLogTest, FailedConnectSaysWhy)
{
    struct Case {
        const char* address;
        int port;
        const char* reason;
    };
    const int closedPort = testsupport::FreePort(Loopback::V4);
    // A port that nobody listens on refuses the connection, and names under .invalid are reserved
    // never to resolve, so each case fails in its own known way.
    const Case cases[] = {
        {"127.0.0.1", closedPort, "Connection refused"},
        {"no-such-host.invalid", 21, "host not found"},
    };
    Start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        frame->GetStatusView()->LogCtrl()->OnClearAll();
        Type(c.address, "user", "pass", std::to_string(c.port));
        ASSERT_TRUE(Idle());
        EXPECT_FALSE(frame->IsConnected());
        // The reason has to stand in an Error line, not just anywhere in the log. The two texts
        // may be on the same line or on different ones.
        const QStringList errors = frame->GetStatusView()->Lines().filter(QStringLiteral("Error:\t"));
        EXPECT_FALSE(errors.filter(QStringLiteral("Unable to connect!")).isEmpty()) << LogText();
        EXPECT_FALSE(errors.filter(QString::fromLatin1(c.reason), Qt::CaseInsensitive).isEmpty()) << LogText();
    }
}

// Cancelling while a failed connect waits for its retry ends the connect: the title no
// longer says it connects.
TEST_F(ConnectLogTest, CancellingTheRetriesOfAFailedConnectClearsTheTitle)
{
    CSettingsStore::SetValue(OPTION_NUMRETRIES, 3);
    // The long delay keeps the connect waiting for its retry while the test looks at the title and
    // cancels.
    CSettingsStore::SetValue(OPTION_RETRYDELAY, 60);
    Start();
    const QString idleTitle = frame->windowTitle();
    Type("127.0.0.1", "user", "pass", std::to_string(testsupport::FreePort(Loopback::V4)));
    ASSERT_TRUE(guitest::WaitUntil([&] { return FindLine(QStringLiteral("Waiting to retry")).isValid(); }))
        << LogText();
    EXPECT_TRUE(frame->windowTitle().contains(QStringLiteral("Connecting to")));
    // The checks follow without any wait, so cancelling has to log, restore the title and free the
    // queue before it returns.
    frame->CommandQueue()->Cancel();
    EXPECT_TRUE(FindLine(QStringLiteral("Interrupted by user!")).isValid()) << LogText();
    EXPECT_EQ(frame->windowTitle(), idleTitle);
    EXPECT_FALSE(frame->CommandQueue()->IsBusy());
}

TEST_F(ConnectLogTest, RecentServersConnectAndSurviveARestartInTheirOrder)
{
    auto plain = Server(Tls::None);
    auto secure = Server(Tls::Explicit, Loopback::V6);
    if (!plain || !secure)
        GTEST_SKIP() << why_;
    // Explicit TLS has no scheme of its own in the bar: such a server comes from the stored list.
    CServerInfo stored;
    stored.m_Host = secure->host();
    stored.m_nPort = secure->port();
    stored.m_User = secure->user();
    stored.m_Pass = secure->password();
    stored.m_nServerType = SERVERTYPE_FTP | SERVERTYPE_TLS_EXPLICIT;
    Start();
    Stop(); // the settings file now exists, and the store keeps it
    CXmlDocument* document = nullptr;
    ASSERT_TRUE(CSettingsStore::LockXml(&document));
    // The server is saved as a child of a new RecentServers element. The position is moved in and
    // back out, and the document is unlocked before the next Start reads the settings.
    document->ResetPosition();
    document->FindChildElement();
    document->AddElement("RecentServers", {}, false, true);
    document->EnterElement();
    CSettingsStore::SaveServerToXml(*document, stored);
    document->LeaveElement();
    CSettingsStore::UnlockXml();

    Start();
    Type(plain->host(), plain->user(), plain->password(), std::to_string(plain->port()));
    ASSERT_TRUE(Idle());
    ASSERT_TRUE(frame->IsConnected()) << LogText();
    Disconnect();
    // The server just used comes before the stored one. Three commands and a separator take places
    // 0 to 3, which puts plain at 4 and secure at 5.
    const std::vector<std::string> expected = {"Connect and &bypass proxy settings",
                                               "&Clear",
                                               "&Empty history",
                                               "-",
                                               plain->user() + "@" + plain->host() + ":" +
                                                   std::to_string(plain->port()),
                                               secure->user() + "@[::1]:" + std::to_string(secure->port())};
    // Goes through frame on each call, so the same lambda reads the new window's menu after the
    // restart.
    auto menuTexts = [&] {
        std::vector<std::string> texts;
        for (QAction* action : frame->QuickConnectButton()->Menu()->actions())
            texts.push_back(action->isSeparator() ? "-" : action->text().toStdString());
        return texts;
    };
    EXPECT_EQ(menuTexts(), expected);

    Stop();
    Start();
    EXPECT_EQ(menuTexts(), expected);
    frame->QuickConnectButton()->Menu()->actions().at(5)->trigger();
    ASSERT_TRUE(Idle());
    EXPECT_TRUE(frame->IsConnected()) << LogText();
    // AUTH TLS shows that the server type was stored and read back too, not only the host and port
    // in the menu text.
    EXPECT_TRUE(FindLine(QStringLiteral("Command:\tAUTH TLS")).isValid()) << LogText();
    EXPECT_TRUE(frame->SecureIcon()->isVisibleTo(frame));
    EXPECT_EQ(menuTexts(), expected) << "a chosen server keeps its place";
}

TEST_F(ConnectLogTest, StoredSiteConnectsAndThenOnlyChangesTheFolders)
{
    auto server = Server(Tls::None, Loopback::V6);
    if (!server)
        GTEST_SKIP() << why_;
    Start();
    CSiteEntry site;
    // The host carries scheme, user, password, bracketed address, port and a folder all at once.
    // The folder must lose against m_RemoteDir, so the remote path is expected to be / below.
    site.m_Host = "FTP://" + server->user() + ":" + server->password() + "@[" + server->host() +
                  "]:" + std::to_string(server->port()) + "/not/this/folder";
    site.m_nLogontype = 0; // the user and password in the host count
    site.m_RemoteDir = "/";
    frame->ConnectSite(site);
    ASSERT_TRUE(Idle());
    ASSERT_TRUE(frame->IsConnected()) << LogText();
    EXPECT_EQ(frame->RemotePathBar().m_pCombo->currentText(), "/");
    EXPECT_TRUE(frame->RecentServers().Entries().empty()) << "sites stay out of the recent list";

    // The first connect logged "Connecting to", so the log is emptied before checking that the
    // second call does not connect again.
    frame->GetStatusView()->LogCtrl()->OnClearAll();
    site.m_LocalDir = folder_->path() + "/";
    frame->ConnectSite(site);
    ASSERT_TRUE(Idle());
    EXPECT_TRUE(frame->IsConnected());
    EXPECT_EQ(frame->LocalFolder(), folder_->path() + "/");
    EXPECT_FALSE(FindLine(QStringLiteral("Connecting to")).isValid()) << LogText();
}

TEST_F(ConnectLogTest, RawCommandTypedIntoTheLogRunsOnTheServer)
{
    auto server = Server(Tls::None);
    if (!server)
        GTEST_SKIP() << why_;
    Start();
    Type(server->host(), server->user(), server->password(), std::to_string(server->port()));
    ASSERT_TRUE(Idle());
    CStatusLogCtrl* log = frame->GetStatusView()->LogCtrl();
    const std::unique_ptr<QMenu> menu = log->CreateContextMenu();
    ASSERT_TRUE(menu->actions().at(0)->isEnabled()) << "connected: commands can be entered";

    // The timer is armed before the command runs, because the dialog is modal and has to be filled
    // in and accepted while it is open.
    QTimer::singleShot(100, [] {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<QDialog*>(window); dialog && dialog->isVisible()) {
                EXPECT_EQ(dialog->windowTitle(), "Enter FTP command");
                dialog->findChild<QLineEdit*>()->setText(QStringLiteral("SYST"));
                dialog->accept();
            }
        }
    });
    log->OnCommand(CStatusLogCtrl::ID_OUTPUTCONTEXT_ENTERCOMMAND);
    ASSERT_TRUE(guitest::WaitUntil([&] { return FindLine(QStringLiteral("Response:\t215 ")).isValid(); })) << LogText();
    EXPECT_TRUE(FindLine(QStringLiteral("Command:\tSYST")).isValid());
}

TEST_F(ConnectLogTest, LogFileHoldsTheSessionMaskedAndTheServersTextAsTyped)
{
    // The banner holds braces and backslashes that an RTF reader would take as groups and control
    // words if they were written unescaped.
    const std::string banner = "Hello {\\rtf1 \\b bold} \\par }{";
    auto server = Server(Tls::None, Loopback::V4, {"ftpd_banner=" + banner});
    if (!server)
        GTEST_SKIP() << why_;
    const std::string file = folder_->Sub("session.rtf");
    CSettingsStore::SetValue(OPTION_DEBUGLOGTOFILE, 1);
    CSettingsStore::SetValue(OPTION_DEBUGLOGFILE, file);
    Start();
    Type(server->host(), server->user(), server->password(), std::to_string(server->port()));
    ASSERT_TRUE(Idle());
    ASSERT_TRUE(frame->IsConnected()) << LogText();
    EXPECT_TRUE(FindLine(QString::fromStdString("Response:\t220 " + banner)).isValid()) << LogText();
    // The app is closed before reading, so the file is complete and its final brace can be
    // checked.
    Stop();

    const std::string text = ReadFile(file);
    // Each brace and backslash of the banner gets a backslash before it, so {\rtf1 becomes
    // \{\\rtf1, while the tab after the label is written as \tab and the line ends with a real
    // \par.
    EXPECT_NE(text.find("\\cf4Response:\\tab 220 Hello \\{\\\\rtf1 \\\\b bold\\} \\\\par \\}\\{\\par"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\\cf3Command:\\tab PASS *"), std::string::npos);
    EXPECT_EQ(text.find(server->password()), std::string::npos);
    EXPECT_EQ(text.back(), '}');
}

} // namespace
