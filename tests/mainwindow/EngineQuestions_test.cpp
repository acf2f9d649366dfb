/*
 * Checks the questions that engines ask while connecting and transferring: certificates, existing
 * files, host keys and login prompts, against real servers and one scripted connection. A test
 * queues its answers in a DialogAnswerer first and then starts the action, because the dialogs
 * open while the test waits for the result. The main window's engine asks through the program
 * itself, while SlotEngine passes its questions to CEngineRequestQueue with automatic answers
 * allowed. Decisions for the run and the apply-to-all choice are static state, so the fixture
 * resets them before each test.
 */
#include "../engine/EngineTestSupport.h"
#include "DialogAnswerer.h"
#include "GuiTestSupport.h"
#include "ProgramTestSupport.h"
#include "SettingsFixture.h"
#include "SshdServer.h"
#include "TestCertificates.h"
#include "VsftpdServer.h"

#include "dialogs/CertificateDlg.h"
#include "dialogs/TargetExistsDlg.h"
#include "dialogs/TrustedCertStore.h"
#include "engine/FileExistsCheck.h"
#include "engine/MorovantaApi.h"
#include "engine/Notifications.h"
#include "engine/protocols/ProgramConnections.h"
#include "session/EngineCommandQueue.h"
#include "mainwindow/EngineRequestQueue.h"
#include "mainwindow/MainFrame.h"
#include "mainwindow/MorovantaApp.h"
#include "queue/QueueListCtrl.h"
#include "core/OptionTable.h"
#include "core/SettingsStore.h"
#include "mainwindow/StatusView.h"
#include "platform/gui/GuiWindow.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/time.h>

namespace {

using guitest::DialogAnswerer;
using testsupport::SshdServer;
using testsupport::Tls;
using testsupport::VsftpdServer;

// The main window over its real engine, and engines of the kind the transfer queue runs.
class EngineQuestionsTest : public testsupport::SettingsFixture {
protected:
    void SetUp() override
    {
        SettingsFixture::SetUp();
        // Both resets clear choices that outlive a window. Left over from another test, they would
        // answer a question before its dialog could appear, and the expected step would never be
        // taken.
        CTargetExistsDlg::SetDefaultAction(FILEEXISTS_ASK);
        CEngineRequestQueue::ForgetRunDecisionsForTesting();
        CSettingsStore::SetValue(OPTION_USEMULTIPLECONNECTIONS, 1);
        // Two simultaneous transfers let the queue test have two slots asking about the same
        // server. The settings are made before InitInstance so that the app starts with them.
        CSettingsStore::SetValue(OPTION_TRANSFERAPICOUNT, 2);
        app = std::make_unique<CMorovantaApp>(folder_->Sub("program/"));
        ASSERT_TRUE(app->InitInstance({"-config", SettingsFile()}));
        frame = app->MainFrame();
        queue = frame->CommandQueue();
    }
    void TearDown() override
    {
        if (app) {
            // The app can be missing when SetUp ended early.
            guitest::CloseProgram(app);
        }
        // The tests of "always" leave a default action behind, which is taken back here.
        CTargetExistsDlg::SetDefaultAction(FILEEXISTS_ASK);
        SettingsFixture::TearDown();
    }
    std::string Log() const { return frame->GetStatusView()->Lines().join('\n').toStdString(); }
    static CServerInfo Site(const VsftpdServer& server, const std::string& host)
    {
        // The host is given apart from the server, so one server can be reached under a second
        // name, as the trusted certificate test does with localhost.
        CServerInfo site;
        site.m_Host = host;
        site.m_nPort = server.port();
        site.m_User = server.user();
        site.m_Pass = server.password();
        site.m_nServerType = SERVERTYPE_FTP | (server.options().tls == Tls::None ? 0 : SERVERTYPE_TLS_EXPLICIT);
        return site;
    }
    // Connects the main window and waits until the attempt has ended.
    bool ConnectMain(const CServerInfo& site)
    {
        // False here means the connect never started, so there is nothing to wait for.
        if (!queue->Connect(site))
            return false;
        // The result of the wait is not used: refused questions and failed logins also end idle,
        // and only IsConnected tells them from success.
        guitest::WaitUntil([&] { return !queue->IsBusy(); }, 20000);
        return frame->IsConnected();
    }
    void DisconnectMain()
    {
        queue->Disconnect();
        // Waits for both conditions, so that a following ConnectMain cannot take the old
        // connection for its own success.
        EXPECT_TRUE(guitest::WaitUntil([&] { return !queue->IsBusy() && !frame->IsConnected(); }));
    }

    std::unique_ptr<CMorovantaApp> app;
    // Both pointers are borrowed from app and hold only as long as it lives.
    CMainFrame* frame = nullptr;
    CEngineCommandQueue* queue = nullptr;
};

// An engine owned the way the transfer queue owns its slot engines: its questions go to the
// request queue with automatic answers allowed.
class SlotEngine {
public:
    // Runs the program's real connections unless a test passes its own factory. The window has to
    // exist before Init, which takes its handle as the place to send notifications.
    explicit SlotEngine(ControlSocketFactory factory = ProgramConnections())
        : m_Window("Morovanta Test Slot",
                   [this](platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam) {
                       return OnMessage(message, wParam, lParam);
                   })
    {
        m_Api.Init(m_Window.Handle(), 0, std::move(factory));
    }
    ~SlotEngine() { Destroy(); }
    void Destroy()
    {
        // A test may destroy the engine early, and the destructor then calls this again to no
        // effect.
        if (m_bDestroyed)
            return;
        m_bDestroyed = true;
        // Queued requests hold a pointer to m_Api, so they are dropped before the engine they
        // point to is destroyed.
        CEngineRequestQueue::DropRequestsOf(&m_Api);
        m_Api.Destroy();
    }
    CMorovantaApi& Api() { return m_Api; }
    int Replies() const { return m_nReplies; }
    int LastReply() const { return m_nLastReply; }
    bool Connect(const CServerInfo& site)
    {
        // The count before the call tells the new reply from earlier ones: after one reply the
        // wait ends at the second.
        const int before = m_nReplies;
        if (m_Api.Connect(site) != REPLY_PENDING)
            return false;
        // False on a timeout as well as on a reply without the REPLY_OK bit. Do not call this from
        // a dialog action when the reply depends on that dialog, since it waits.
        return guitest::WaitUntil([&] { return m_nReplies > before; }, 20000) && (m_nLastReply & REPLY_OK) != 0;
    }

private:
    platform::LRESULT OnMessage(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam)
    {
        if (message != m_Api.GetReplyMessage())
            return 0;
        // The high word of wParam holds the kind of notification, and for a reply lParam is the
        // reply code itself.
        const int kind = static_cast<int>(platform::HiWord(wParam));
        if (kind == NOTIFY_ASYNC_REQUEST) {
            // The request record is handed over to the queue along with the engine to answer. The
            // last argument allows an answer without a dialog when this run already has one.
            CEngineRequestQueue::AddRequest(TakeNotificationRecord<NOTIFY_ASYNC_REQUEST>(wParam, lParam), &m_Api, true);
        } else {
            if (kind == NOTIFY_REPLY) {
                ++m_nReplies;
                m_nLastReply = static_cast<int>(lParam);
            }
            // Whatever is not handed to the request queue is freed here, replies included.
            FreeNotificationRecord(wParam, lParam);
        }
        return 0;
    }

    // Declared before m_Api, so it is destroyed after it and the handle given to Init stays valid
    // for the engine's whole life.
    platform::gui::CGuiWindow m_Window;
    CMorovantaApi m_Api;
    bool m_bDestroyed = false;
    int m_nReplies = 0;
    int m_nLastReply = 0;
};

// The cast is unchecked and relies on the answerer having matched the object name, so use it only
// in steps for CertificateDlg.
CCertificateDlg& AsCertificateDlg(QWidget& window) { return static_cast<CCertificateDlg&>(window); }

DialogAnswerer::Action AcceptCertificate(bool always)
{
    return [always](QWidget& window) {
        CCertificateDlg& dialog = AsCertificateDlg(window);
        // The box is set before the click, because the click ends the dialog with whatever is
        // ticked at that moment.
        dialog.AlwaysTrustBox()->setChecked(always);
        dialog.AcceptButton()->click();
    };
}

void RejectCertificate(QWidget& window) { AsCertificateDlg(window).RejectButton()->click(); }

TEST_F(EngineQuestionsTest, TrustedCertificateConnectsSilentlyButOnlyToItsOwnServer)
{
    VsftpdServer server({.tls = Tls::Explicit});
    MOROVANTA_START_PEER(server);
    DialogAnswerer answerer;
    QString summary;
    bool rejectIsDefault = false;
    // The texts are copied out while the dialog is open, and the answer is given last, as it
    // closes the window these lines read from.
    answerer.Expect("CertificateDlg", [&](QWidget& window) {
        CCertificateDlg& dialog = AsCertificateDlg(window);
        summary = dialog.FieldText(1224);
        rejectIsDefault = dialog.RejectButton()->isDefault();
        guitest::SaveScreenshot(dialog, "mainwindow-certificate-self-signed");
        AcceptCertificate(true)(window);
    });
    ASSERT_TRUE(ConnectMain(Site(server, server.host()))) << Log();
    EXPECT_TRUE(summary.startsWith("Self signed certificate.")) << summary.toStdString();
    EXPECT_TRUE(rejectIsDefault);
    // Accepting with the box ticked is what creates the store file. The tests that accept once or
    // reject check that it does not exist.
    EXPECT_TRUE(std::filesystem::exists(CTrustedCertStore::FilePath()));
    DisconnectMain();

    // Trusted for good: no question the next time.
    ASSERT_TRUE(ConnectMain(Site(server, server.host()))) << Log();
    // No step was queued for the second connect, so a question would have been rejected as
    // unexpected and the connect would have failed. The count stays at the first answer.
    EXPECT_EQ(answerer.Answered().size(), 1);
    DisconnectMain();

    // The same certificate under another host name is asked about again.
    answerer.Expect("CertificateDlg", RejectCertificate);
    // The name differs but the address and certificate do not, so this shows that trust is tied to
    // the host as typed.
    EXPECT_FALSE(ConnectMain(Site(server, "localhost")));
    EXPECT_TRUE(answerer.Done());
    EXPECT_TRUE(answerer.Unexpected().isEmpty()) << answerer.Unexpected().join(',').toStdString();
}

TEST_F(EngineQuestionsTest, CertificateForAnotherNameIsShownFailingWithRejectAsDefault)
{
    // A certificate from an authority the program trusts, but made out to another host.
    const testcerts::Issued authority = testcerts::Issue({.subject = {{"CN", "Test CA"}}, .authority = true});
    // Signed by the trusted authority and valid for other.example.test only, so the name is what
    // remains to complain about and the summary has to say so.
    const testcerts::Issued other = testcerts::Issue(
        {.subject = {{"CN", "other.example.test"}}, .subjectAltName = "DNS:other.example.test"}, &authority);
    ASSERT_TRUE(testcerts::WritePem(folder_->Sub("program/cacert.pem"), authority.certificate.get()));
    const std::string pem = folder_->Sub("other.pem");
    ASSERT_TRUE(testcerts::WritePem(pem, other.certificate.get(), other.key.get()));
    VsftpdServer server({.tls = Tls::Explicit, .extraConfig = {"rsa_cert_file=" + pem, "rsa_private_key_file=" + pem}});
    MOROVANTA_START_PEER(server);

    DialogAnswerer answerer;
    QString summary;
    QString subject;
    answerer.Expect("CertificateDlg", [&](QWidget& window) {
        CCertificateDlg& dialog = AsCertificateDlg(window);
        summary = dialog.FieldText(1224);
        subject = dialog.FieldText(1216);
        // Return presses the default button, so the key below is as good as a click on reject.
        EXPECT_TRUE(dialog.RejectButton()->isDefault());
        // Enter must not accept it.
        QTest::keyClick(&dialog, Qt::Key_Return);
    });
    EXPECT_FALSE(ConnectMain(Site(server, server.host())));
    EXPECT_TRUE(answerer.Done());
    EXPECT_EQ(subject, "other.example.test");
    EXPECT_TRUE(summary.startsWith("The certificate's name does not match the server's host name."))
        << summary.toStdString();
    EXPECT_FALSE(std::filesystem::exists(CTrustedCertStore::FilePath()));
}

TEST_F(EngineQuestionsTest, SlotEnginesShareOneAnswerForTheSameServerButTheMainEngineAsksAgain)
{
    VsftpdServer server({.tls = Tls::Explicit});
    MOROVANTA_START_PEER(server);
    SlotEngine first;
    SlotEngine second;
    DialogAnswerer answerer;
    // The second connect is started from inside the first one's dialog to make the two questions
    // overlap. It uses Api().Connect, because SlotEngine::Connect would wait for a reply that
    // cannot come until this dialog is answered.
    answerer.Expect("CertificateDlg", [&](QWidget& window) {
        // The second engine's question waits behind this dialog.
        ASSERT_EQ(second.Api().Connect(Site(server, server.host())), REPLY_PENDING);
        // The count is 1 and not 2, as the question being shown no longer counts as pending.
        EXPECT_TRUE(guitest::WaitUntil([] { return CEngineRequestQueue::PendingCount() == 1; }));
        AcceptCertificate(false)(window);
    });
    ASSERT_TRUE(first.Connect(Site(server, server.host())));
    // The second engine gets its reply without a step of its own: the answer to the first question
    // settles the waiting one.
    EXPECT_TRUE(guitest::WaitUntil([&] { return second.Replies() > 0; }));
    EXPECT_TRUE(second.LastReply() & REPLY_OK) << second.LastReply();
    EXPECT_EQ(answerer.Answered().size(), 1);

    // Accepted once, not for good: the main window's connection asks again.
    answerer.Expect("CertificateDlg", RejectCertificate);
    // The choice made for the slot engines does not carry over to the main window, so the queued
    // rejection is used and the connect fails.
    EXPECT_FALSE(ConnectMain(Site(server, server.host())));
    EXPECT_TRUE(answerer.Done());
    EXPECT_TRUE(answerer.Unexpected().isEmpty());
    EXPECT_FALSE(std::filesystem::exists(CTrustedCertStore::FilePath()));
}

TEST_F(EngineQuestionsTest, QuestionOfAnEngineThatWentAwayIsDropped)
{
    VsftpdServer server({.tls = Tls::Explicit});
    MOROVANTA_START_PEER(server);
    auto slot = std::make_unique<SlotEngine>();
    DialogAnswerer answerer;
    // Destroying the engine inside the action leaves the open dialog without anyone to answer. The
    // click that follows must then end the question without reaching the engine.
    answerer.Expect("CertificateDlg", [&](QWidget& window) {
        slot->Destroy(); // a slot removed while its question is open
        AcceptCertificate(false)(window);
    });
    // Only the start is checked, since a destroyed engine sends no reply to wait for.
    ASSERT_EQ(slot->Api().Connect(Site(server, server.host())), REPLY_PENDING);
    // Done turns true as soon as the step is taken off the list, which is before its action has
    // run, so the end of processing is awaited too.
    EXPECT_TRUE(guitest::WaitUntil([&] { return answerer.Done() && !CEngineRequestQueue::IsProcessing(); }));
    slot.reset();
    EXPECT_EQ(CEngineRequestQueue::PendingCount(), 0u);
}

// --- File-exists questions of the main engine ----------------------------------------------

void WriteLocal(const std::string& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary) << content;
}

std::string ReadLocal(const std::string& path)
{
    // A missing file reads as an empty string, which matches none of the contents expected here.
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

DialogAnswerer::Action Choose(int action, bool always = false)
{
    // The button ids in the group are the FILEEXISTS_ values themselves, so the action selects its
    // own button. The choice and the box are set before OK closes the dialog.
    return [=](QWidget& window) {
        auto& dialog = static_cast<CTargetExistsDlg&>(window);
        dialog.Actions()->button(action)->click();
        dialog.AlwaysBox()->setChecked(always);
        dialog.OkButton()->click();
    };
}

TEST_F(EngineQuestionsTest, EveryFileExistsActionAndApplyToAllOverSeveralDownloads)
{
    VsftpdServer server;
    MOROVANTA_START_PEER(server);
    const std::string local = folder_->Sub("local/");
    std::filesystem::create_directories(local);
    struct Case {
        const char* name;
        const char* localBefore;
        // The expected choice in the dialog, which also decides below whether a step is queued at
        // all.
        int action; // -1: no dialog expected
        bool always;
        const char* localAfter;
    };
    // The order counts: f ticks "always", so g and h have to come after it to be skipped silently.
    // In c the local REMOTE- has 7 characters, the length of remote-, so resuming adds content-c
    // and the capitals prove that the start was not fetched again.
    const Case cases[] = {
        {"a", "old", FILEEXISTS_OVERWRITE, false, "remote-content-a"},
        {"b", "newer-local", FILEEXISTS_OVERWRITEIFNEWER, false, "newer-local"},
        {"c", "REMOTE-", FILEEXISTS_RESUME, false, "REMOTE-content-c"},
        {"d", "old", FILEEXISTS_RENAME, false, "old"},
        {"e", "old", FILEEXISTS_SKIP, false, "old"},
        {"f", "old", FILEEXISTS_SKIP, true, "old"},
        {"g", "old", -1, false, "old"}, // skipped by the remembered choice
        {"h", "old", -1, false, "old"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(server.PutFile(std::string(c.name) + ".txt", std::string("remote-content-") + c.name));
        const std::string path = local + c.name + ".txt";
        WriteLocal(path, c.localBefore);
        if (c.action == FILEEXISTS_OVERWRITEIFNEWER) {
            // A time stamp in the year 2096 makes the local file newer than the one just put on
            // the server, so "overwrite if newer" must leave it alone.
            const struct timeval future[2] = {{4'000'000'000, 0}, {4'000'000'000, 0}};
            ASSERT_EQ(::utimes(path.c_str(), future), 0);
        }
    }
    const CServerInfo site = Site(server, server.host());
    ASSERT_TRUE(ConnectMain(site)) << Log();

    DialogAnswerer answerer;
    for (const Case& c : cases) {
        if (c.action >= 0)
            answerer.Expect("TargetExistsDlg", Choose(c.action, c.always));
        // Renaming brings a second dialog for the new name, so its step is queued straight after
        // the first.
        if (c.action == FILEEXISTS_RENAME)
            answerer.Expect("InputDlg", [](QWidget& dialog) {
                QTest::keyClicks(dialog.findChild<QLineEdit*>(), "d-renamed.txt");
                QMetaObject::invokeMethod(&dialog, "accept");
            });
        CTransferFileInfo transfer;
        transfer.m_LocalFile = local + c.name + ".txt";
        transfer.m_RemoteFile = std::string(c.name) + ".txt";
        transfer.m_RemotePath = CRemotePath("/");
        transfer.m_bDownload = 1;
        transfer.m_Server = site;
        ASSERT_TRUE(queue->FileTransfer(transfer));
        // One transfer at a time, so a step that is left over can only belong to this case.
        ASSERT_TRUE(guitest::WaitUntil([&] { return !queue->IsBusy(); })) << Log();
        EXPECT_TRUE(answerer.Done()) << c.name;
        EXPECT_EQ(ReadLocal(transfer.m_LocalFile), c.localAfter) << c.name << "\n" << Log();
    }
    // The download went to the new name, while the loop has already seen that d.txt kept its old
    // content.
    EXPECT_EQ(ReadLocal(local + "d-renamed.txt"), "remote-content-d");
    // Six questions for a to f and one for the new name make 7. The files g and h add none.
    EXPECT_EQ(answerer.Answered().size(), 7);
    EXPECT_TRUE(answerer.Unexpected().isEmpty()) << answerer.Unexpected().join(',').toStdString();
    EXPECT_TRUE(CTargetExistsDlg::HasDefaultAction());
}

TEST_F(EngineQuestionsTest, QueueSlotsShareTheCertificateAndTheApplyToAllChoice)
{
    VsftpdServer server({.tls = Tls::Explicit});
    MOROVANTA_START_PEER(server);
    const std::string local = folder_->Sub("local/");
    std::filesystem::create_directories(local);
    const CServerInfo site = Site(server, server.host());
    const char* const names[] = {"q1.txt", "q2.txt", "q3.txt", "q4.txt"};
    for (const char* name : names) {
        ASSERT_TRUE(server.PutFile(name, std::string("remote ") + name));
        WriteLocal(local + name, "old");
        CTransferFileInfo transfer;
        transfer.m_LocalFile = local + name;
        transfer.m_RemoteFile = name;
        transfer.m_RemotePath = CRemotePath("/");
        transfer.m_bDownload = 1;
        transfer.m_nSize = 11;
        transfer.m_Server = site;
        // The files are only queued here. Nothing connects until ProcessQueue, by which time both
        // answers are in place.
        frame->AddQueueItem(transfer, false);
    }
    // Both slots connect: one certificate dialog, accepted once, covers the other slot;
    // one file-exists dialog with "always" covers every later file.
    DialogAnswerer answerer;
    // The certificate comes first, as no file can be asked about before a connection stands.
    answerer.Expect("CertificateDlg", AcceptCertificate(false));
    answerer.Expect("TargetExistsDlg", Choose(FILEEXISTS_OVERWRITE, true));
    frame->ProcessQueue(QUEUEPROCESS_ALL);
    CTransferQueue* transfers = frame->TransferQueue();
    // A finished item leaves the list, so an empty list means that all four transfers are over.
    ASSERT_TRUE(guitest::WaitUntil([&] { return transfers->Items().empty(); }, 30000)) << Log();
    for (const char* name : names)
        EXPECT_EQ(ReadLocal(local + name), std::string("remote ") + name) << name;
    // Four files over two slots bring just these two dialogs. A question asked per slot or per
    // file would lengthen the list.
    EXPECT_EQ(answerer.Answered().join(',').toStdString(), "CertificateDlg,TargetExistsDlg");
    EXPECT_TRUE(answerer.Unexpected().isEmpty()) << answerer.Unexpected().join(',').toStdString();
}

// --- Host keys and prompts of SFTP connections -------------------------------------------

CServerInfo SftpSite(const SshdServer& server)
{
    CServerInfo site;
    site.m_Host = server.host();
    site.m_nPort = server.port();
    site.m_User = server.user();
    site.m_Pass = server.password();
    // SFTP is a flag on top of the FTP type, in the same way as explicit TLS in Site.
    site.m_nServerType = SERVERTYPE_FTP | SERVERTYPE_SFTP;
    return site;
}

// Answers a host-key box with `button` (none: Enter, the default button), first noting its
// text and default button.
struct HostKeyBox {
    QString text;
    QMessageBox::StandardButton preferred = QMessageBox::NoButton;

    DialogAnswerer::Action Answer(QMessageBox::StandardButton button = QMessageBox::NoButton)
    {
        // The action keeps a pointer to this object and writes into it later, so the object must
        // still exist when the dialog appears.
        return [this, button](QWidget& window) {
            auto& box = static_cast<QMessageBox&>(window);
            text = box.text();
            preferred = box.standardButton(box.defaultButton());
            // NoButton stands for pressing Return, which lets a test find out what the default
            // button really does.
            if (button == QMessageBox::NoButton)
                QTest::keyClick(&box, Qt::Key_Return);
            else
                box.button(button)->click();
        };
    }
};

TEST_F(EngineQuestionsTest, HostKeyAskedOnceThenSilentAndAChangedKeyAlwaysAskedWithCancelAsDefault)
{
    SshdServer server;
    MOROVANTA_START_PEER(server);
    if (!server.checksPasswords())
        GTEST_SKIP() << "password logins need the tests to run as root";
    DialogAnswerer answerer;
    HostKeyBox unknown;
    // Yes stores the key for good, so the second connect below has to pass without a step.
    answerer.Expect("MessageBox", unknown.Answer(QMessageBox::Yes));
    ASSERT_TRUE(ConnectMain(SftpSite(server))) << Log();
    EXPECT_TRUE(unknown.text.contains("The server's host key is not among the known hosts\n(sftp_known_hosts)."))
        << unknown.text.toStdString();
    DisconnectMain();
    ASSERT_TRUE(ConnectMain(SftpSite(server))) << "stored in the cache: no question" << Log();
    EXPECT_EQ(answerer.Answered().size(), 1);
    DisconnectMain();

    // Same host and port but another key, so the entry stored a moment ago no longer matches.
    ASSERT_TRUE(server.SwapHostKey()) << server.Why();
    HostKeyBox changed;
    answerer.Expect("MessageBox", changed.Answer());
    // The box was answered with Return, and with Cancel as its default that refuses the
    // connection.
    EXPECT_FALSE(ConnectMain(SftpSite(server)));
    EXPECT_TRUE(changed.text.startsWith("WARNING - POTENTIAL SECURITY BREACH!")) << changed.text.toStdString();
    EXPECT_TRUE(changed.text.contains("among the known hosts (sftp_known_hosts)")) << changed.text.toStdString();
    EXPECT_FALSE(changed.text.contains("registry"));
    EXPECT_EQ(changed.preferred, QMessageBox::Cancel);

    // Trusted once by a slot engine, a changed key is still asked for the next one.
    SlotEngine first;
    SlotEngine second;
    HostKeyBox once;
    HostKeyBox again;
    // No accepts the key for this connection only. The second engine still needs its own step,
    // because a changed key is not answered from the run's decisions as an unknown one is.
    answerer.Expect("MessageBox", once.Answer(QMessageBox::No));
    answerer.Expect("MessageBox", again.Answer(QMessageBox::Cancel));
    EXPECT_TRUE(first.Connect(SftpSite(server)));
    EXPECT_FALSE(second.Connect(SftpSite(server)));
    EXPECT_TRUE(again.text.startsWith("WARNING - POTENTIAL SECURITY BREACH!"));
    EXPECT_TRUE(answerer.Done());
    EXPECT_TRUE(answerer.Unexpected().isEmpty()) << answerer.Unexpected().join(',').toStdString();
}

TEST_F(EngineQuestionsTest, UnknownKeyTrustedOnceAnswersTheSlotEnginesButNotTheMainWindow)
{
    SshdServer server;
    MOROVANTA_START_PEER(server);
    if (!server.checksPasswords())
        GTEST_SKIP() << "password logins need the tests to run as root";
    DialogAnswerer answerer;
    HostKeyBox once;
    HostKeyBox main;
    // Only two steps serve three connections: the first engine takes one, the second is answered
    // without a dialog, and the main window takes the other.
    answerer.Expect("MessageBox", once.Answer(QMessageBox::No));
    answerer.Expect("MessageBox", main.Answer(QMessageBox::Cancel));
    SlotEngine first;
    SlotEngine second;
    ASSERT_TRUE(first.Connect(SftpSite(server)));
    // An unknown key proposes Yes, whereas a changed one proposes Cancel.
    EXPECT_EQ(once.preferred, QMessageBox::Yes);
    ASSERT_TRUE(second.Connect(SftpSite(server))) << "answered from this run's decision";
    EXPECT_EQ(answerer.Answered().size(), 1);
    EXPECT_FALSE(ConnectMain(SftpSite(server)));
    EXPECT_TRUE(main.text.contains("The server's host key is not among the known hosts\n(sftp_known_hosts)."));
    EXPECT_TRUE(answerer.Done());
}

TEST_F(EngineQuestionsTest, KeyboardInteractivePromptIsAnswered)
{
    // With the password and public key logins off, the server leaves keyboard-interactive as the
    // way in. The site does carry the password, but the prompt is still shown.
    SshdServer server({.passwordLogin = false, .publicKeyLogin = false});
    MOROVANTA_START_PEER(server);
    if (!server.checksPasswords())
        GTEST_SKIP() << "keyboard-interactive logins need the tests to run as root";
    DialogAnswerer answerer;
    // The host key question comes before the login, and No trusts the key once.
    answerer.Expect("MessageBox",
                    [](QWidget& box) { static_cast<QMessageBox&>(box).button(QMessageBox::No)->click(); });
    QString caption;
    answerer.Expect("InputDlg", [&](QWidget& dialog) {
        caption = dialog.windowTitle();
        QLineEdit* edit = dialog.findChild<QLineEdit*>();
        // The input must be hidden while a password is typed.
        EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
        QTest::keyClicks(edit, QString::fromStdString(server.password()));
        QMetaObject::invokeMethod(&dialog, "accept");
    });
    ASSERT_TRUE(ConnectMain(SftpSite(server))) << Log();
    EXPECT_EQ(caption, "Keyboard-interactive authentication");
    EXPECT_TRUE(answerer.Done());
}

TEST_F(EngineQuestionsTest, ALoginPromptNamesTheServerAndIsAskedOncePerServerForTheQueue)
{
    SshdServer server({.passwordLogin = false, .publicKeyLogin = false});
    MOROVANTA_START_PEER(server);
    if (!server.checksPasswords())
        GTEST_SKIP() << "keyboard-interactive logins need the tests to run as root";
    CServerInfo site = SftpSite(server);
    // The password can then come only from the prompt, so the second engine's success shows that
    // the first answer was used again.
    site.m_Pass.clear(); // as an imported queue holds it
    DialogAnswerer answerer;
    answerer.Expect("MessageBox",
                    [](QWidget& box) { static_cast<QMessageBox&>(box).button(QMessageBox::No)->click(); });
    QString shown;
    // The password is copied into the action, while shown is captured by reference and filled when
    // the dialog opens.
    const auto typePassword = [&](const std::string& password) {
        return [&, password](QWidget& dialog) {
            shown = dialog.findChild<QLabel*>()->text();
            QTest::keyClicks(dialog.findChild<QLineEdit*>(), QString::fromStdString(password));
            guitest::SaveScreenshot(dialog, "dialogs-login-prompt-names-the-server");
            QMetaObject::invokeMethod(&dialog, "accept");
        };
    };
    answerer.Expect("InputDlg", typePassword(server.password()));
    SlotEngine first;
    SlotEngine second;
    ASSERT_TRUE(first.Connect(site)) << Log();
    EXPECT_TRUE(shown.startsWith(
        QString::fromStdString(server.user() + "@" + server.host() + ":" + std::to_string(server.port()) + "\n")))
        << shown.toStdString();
    ASSERT_TRUE(second.Connect(site)) << "answered from the first answer";
    // One host key box and one login prompt for two connections.
    EXPECT_EQ(answerer.Answered().size(), 2);
    EXPECT_TRUE(answerer.Done());
}

// --- Every kind of question, from a connection that asks on command ----------------------

// Asks the question whose type follows "ask " in a raw command and notes every answer as
// "type action text".
class AskingConnection : public enginetest::TestConnection {
public:
    // Shared by the connection, which adds lines, and the test, which reads them, hence the lock.
    struct Answers {
        std::mutex lock;
        std::vector<std::string> lines;
    };
    AskingConnection(CMainThread* owner, std::shared_ptr<enginetest::ConnectionJournal> journal,
                     std::shared_ptr<Answers> answers)
        : TestConnection(owner, false, std::move(journal)), m_Answers(std::move(answers))
    {}
    static constexpr const char* kPromptText = "Verification code:";

    void FtpCommand(const std::string& command) override
    {
        if (command.rfind("ask ", 0) == 0) {
            // The number after the four characters of "ask " is the request type, so "ask 7" asks
            // for a prompt.
            const int type = std::stoi(command.substr(4));
            std::unique_ptr<CAsyncRequest> request;
            // The types answered with text need their own classes, because the answer comes back
            // in a field of the request. Any other number, known or not, goes out as a plain
            // request.
            if (type == ASYNCREQ_GSS_PASSWORD)
                request = std::make_unique<CGssPasswordRequest>();
            else if (type == ASYNCREQ_GSS_USER)
                request = std::make_unique<CGssUserRequest>();
            else if (type == ASYNCREQ_PROMPT) {
                auto prompt = std::make_unique<CPromptRequest>();
                prompt->SetText(kPromptText);
                request = std::move(prompt);
            } else
                request = std::make_unique<CAsyncRequest>(type);
            // The ID is set before posting, since the record is then moved away and can no longer
            // be changed here.
            request->m_nRequestID = m_pOwner->NextRequestID();
            PostAsyncRequest(m_pOwner->GetOwnerWindow(), m_pOwner->GetReplyMessageID(), std::move(request));
        }
        // The command goes on to the base class whether or not it asked something.
        TestConnection::FtpCommand(command);
    }
    void AnswerRequest(int nAction, CAsyncRequest* request) override
    {
        std::string text;
        // The request's class decides where the text is read from. A plain request leaves it
        // empty, and the noted line then ends in a space, as in "3 1 ".
        if (auto* password = dynamic_cast<CGssPasswordRequest*>(request))
            text = password->m_Password;
        else if (auto* user = dynamic_cast<CGssUserRequest*>(request))
            text = user->m_User;
        else if (auto* prompt = dynamic_cast<CPromptRequest*>(request))
            text = prompt->GetText();
        std::lock_guard guard(m_Answers->lock);
        m_Answers->lines.push_back(std::to_string(request->m_nRequestType) + " " + std::to_string(nAction) + " " +
                                   text);
    }

private:
    std::shared_ptr<Answers> m_Answers;
};

TEST_F(EngineQuestionsTest, EveryKindOfQuestionGetsItsAnswer)
{
    auto journal = std::make_shared<enginetest::ConnectionJournal>();
    auto answers = std::make_shared<AskingConnection::Answers>();
    // The factory shares the journal and answers with the connection it makes, so the test can
    // read what was noted there.
    SlotEngine slot(
        [&](CMainThread& owner, bool) { return std::make_unique<AskingConnection>(&owner, journal, answers); });
    CServerInfo site;
    site.m_Host = "127.0.0.1";
    site.m_User = "anonymous";
    site.m_nServerType = SERVERTYPE_FTP;
    ASSERT_TRUE(slot.Connect(site));

    const auto typeInto = [](const QString& text) {
        return [text](QWidget& dialog) {
            dialog.findChild<QLineEdit*>()->setText(text);
            QMetaObject::invokeMethod(&dialog, "accept");
        };
    };
    // Checks the default button before clicking the given one, so one step covers both.
    const auto boxButton = [](QMessageBox::StandardButton button, QMessageBox::StandardButton expectedDefault) {
        return [=](QWidget& window) {
            auto& box = static_cast<QMessageBox&>(window);
            EXPECT_EQ(box.standardButton(box.defaultButton()), expectedDefault);
            box.button(button)->click();
        };
    };
    // Longer than the request can hold. Of the kTextSize + 100 characters typed, the case below
    // expects kTextSize - 1 to arrive.
    const std::string longAnswer(CPromptRequest::kTextSize + 100, 'x');
    struct Case {
        int type;
        const char* dialog; // nullptr: none expected
        DialogAnswerer::Action action;
        std::string answer; // "" when the question goes unanswered
    };
    // The answers read as type, action, text: "3 1 " is type 3 answered with yes and no text, "8 0
    // " a user name dialog that was cancelled.
    const std::vector<Case> cases = {
        {ASYNCREQ_GSS_FAILED, "MessageBox", boxButton(QMessageBox::Yes, QMessageBox::No), "3 1 "},
        {ASYNCREQ_GSS_FAILED, "MessageBox", boxButton(QMessageBox::No, QMessageBox::No), "3 0 "},
        {ASYNCREQ_GSS_PASSWORD, "InputDlg", typeInto("kerberos-secret"), "4 1 kerberos-secret"},
        {ASYNCREQ_GSS_USER, "InputDlg", typeInto("alice"), "8 1 alice"},
        {ASYNCREQ_GSS_USER, "InputDlg", [](QWidget& dialog) { static_cast<QDialog&>(dialog).reject(); }, "8 0 "},
        {ASYNCREQ_PROMPT, "InputDlg",
         [&](QWidget& dialog) {
             EXPECT_TRUE(dialog.findChild<QLabel*>()->text().contains(AskingConnection::kPromptText));
             typeInto(QString::fromStdString(longAnswer))(dialog);
         },
         "7 1 " + longAnswer.substr(0, CPromptRequest::kTextSize - 1)},
        {42, nullptr, nullptr, ""}, // not a question of ours: dropped without a dialog
    };
    for (const Case& c : cases) {
        // A new answerer for each case, so that leftover steps and unexpected dialogs are charged
        // to the right one.
        DialogAnswerer answerer;
        if (c.dialog != nullptr)
            answerer.Expect(c.dialog, c.action);
        const std::size_t before = answers->lines.size();
        const int replies = slot.Replies();
        ASSERT_EQ(slot.Api().RawCommand("ask " + std::to_string(c.type)), REPLY_PENDING);
        // The absence of an answer cannot be waited for, so the test lets a fixed time pass and
        // then checks that no line was added.
        if (c.answer.empty()) {
            guitest::WaitUntil([] { return false; }, 300);
            std::lock_guard guard(answers->lock);
            EXPECT_EQ(answers->lines.size(), before) << c.type;
        } else {
            // The lock is taken anew for each look and released in between, otherwise the
            // connection could never add its line.
            ASSERT_TRUE(guitest::WaitUntil([&] {
                std::lock_guard guard(answers->lock);
                return answers->lines.size() > before;
            })) << c.type;
            std::lock_guard guard(answers->lock);
            EXPECT_EQ(answers->lines.back(), c.answer) << c.type;
        }
        EXPECT_TRUE(answerer.Done()) << c.type;
        EXPECT_TRUE(answerer.Unexpected().isEmpty()) << c.type;
        // The raw command has its own reply apart from the answer to the question. Waiting for it
        // keeps the next case from sending a command while this one is still running.
        ASSERT_TRUE(guitest::WaitUntil([&] { return slot.Replies() > replies; })) << c.type;
    }
}

} // namespace
