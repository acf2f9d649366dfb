/*
 * Drives the dialog for setting up a single transfer by hand, first alone and then with a real FTP
 * server. The table tests fill the fields from an Attempt, call accept() and look either at the
 * message box that refused the input or at the transfer the dialog put together. Prepare() and
 * Fill() have to run in this order, as the first sets up the dialog and the second types into it.
 * The last test goes the whole way: dialog, queue, transfer, and a comparison of the bytes that
 * arrived.
 */
#include "QueueTestSupport.h"

#include "TempFolder.h"
#include "VsftpdServer.h"

#include "dialogs/ManualTransferSetupDlg.h"
#include "mainwindow/MainFrame.h"
#include "mainwindow/MorovantaApp.h"
#include "mainwindow/StatusView.h"
#include "platform/UserInterfaceHooks.h"
#include "StringTable.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTimer>

#include <unistd.h>

namespace {

using queuetest::Content;
using queuetest::Server;
using queuetest::Sha256;

// Control ids for Field(). The radio buttons are used by number below: 1070 download and 1071
// upload, 1061 anonymous and 1062 normal logon, 1066 the connected server and 1067 the one typed
// in.
constexpr int kLocal = 1060, kRemote = 1065, kHost = 1058, kPort = 1064, kUser = 1072, kPass = 1063;

// Fields of one attempt; a null text leaves the field as it is.
struct Attempt {
    const char* name;
    unsigned refusal; // the string shown, 0 when OK goes through
    // 0 is a download, 1 an upload.
    int direction;
    const char* local;
    const char* remote;
    const char* host = "example.test";
    const char* port = "";
    // 0 is an anonymous logon, 1 a normal one with the user below.
    int logon = 0;
    const char* user = "";
    // Index in the server type list, not a SERVERTYPE_ value: entry 4, explicit TLS, ends up as
    // 0x1400.
    int siteType = 0;
};

class ManualTransferTest : public testsupport::SettingsFixture {
protected:
    void SetUp() override
    {
        SettingsFixture::SetUp();
        platform::ClearRecordedUserInterfaceCalls();
        // Anonymous logons take their password from this setting, so the completed transfers below
        // expect exactly this text.
        CSettingsStore::SetValue(OPTION_ANONYMOUSPASSWORD, std::string("guest@example.test"));
    }
    // Uses click() and not setChecked(), because only a click sends the clicked() signal that a
    // user's press would send. The password field is left alone, so a password can only come from
    // the host text or the settings.
    static void Fill(CManualTransferSetupDlg& dialog, const Attempt& a)
    {
        dialog.Radio(a.direction == 0 ? 1070 : 1071)->click();
        dialog.Radio(1067)->click();
        dialog.Radio(a.logon == 0 ? 1061 : 1062)->click();
        dialog.Field(kLocal)->setText(QString::fromUtf8(a.local));
        dialog.Field(kRemote)->setText(QString::fromUtf8(a.remote));
        dialog.Field(kHost)->setText(QString::fromUtf8(a.host));
        dialog.Field(kPort)->setText(QString::fromUtf8(a.port));
        dialog.Field(kUser)->setText(QString::fromUtf8(a.user));
        dialog.ServerTypeCombo()->setCurrentIndex(a.siteType);
    }
    // Does by hand what has to be in place before OnInitDialog() sets up the controls. A null
    // `current` stands for not being connected. Relative local names are completed from /home/me
    // and relative remote ones from /pub.
    static void Prepare(CManualTransferSetupDlg& dialog, const CServerInfo* current)
    {
        if (current)
            dialog.m_pCurrentServer = *current;
        dialog.m_LocalFolder = "/home/me";
        dialog.m_CurrentPath = CRemotePath(std::string("/pub"));
        dialog.m_nDirection = 0;
        dialog.OnInitDialog();
    }
    testsupport::TempFolder local{"morovanta-manual"};
};

TEST_F(ManualTransferTest, EveryFieldIsCheckedBeforeAnythingIsQueued)
{
    const Attempt attempts[] = {
        {"upload without local file", 3042, 1, "", "a.txt"},
        {"upload of a folder", 3042, 1, "/data/", "a.txt"},
        {"colon", 3042, 0, "da:ta", "a.txt"},
        {"question mark", 3042, 0, "a?.txt", "a.txt"},
        {"remote folder only, download", 3044, 0, "", "/"},
        {"empty host", 3041, 0, "", "a.txt", ""},
        {"other scheme", 2156, 0, "", "a.txt", "http://example.test"},
        {"slash in host", 3041, 0, "", "a.txt", "example.test/x"},
        {"user with empty password", 2156, 0, "", "a.txt", "me:@example.test"},
        {"password without user", 2156, 0, "", "a.txt", ":pw@example.test"},
        {"port 0", 3043, 0, "", "a.txt", "example.test", "0"},
        {"port above range", 3043, 0, "", "a.txt", "example.test", "65536"},
        {"port in host above range", 3043, 0, "", "a.txt", "example.test:99999"},
        {"normal logon without user", 3045, 0, "", "a.txt", "example.test", "", 1, ""},
        {"download into the local folder", 0, 0, "", "readme.txt"},
        {"upload to a remote folder", 0, 1, "/data/up.bin", "/incoming/"},
        {"scheme, account and port in the host", 0, 0, "", "a.txt", "SFTP://me:pw@example.test:2222"},
        {"explicit TLS", 0, 0, "", "a.txt", "example.test", "", 0, "", 4},
    };
    for (const Attempt& a : attempts) {
        SCOPED_TRACE(a.name);
        CManualTransferSetupDlg dialog;
        Prepare(dialog, nullptr);
        Fill(dialog, a);
        // Cleared after the fields are filled, so that only boxes shown by accept() are counted.
        platform::ClearRecordedUserInterfaceCalls();
        dialog.accept();
        const auto boxes = platform::RecordedMessageBoxes();
        if (a.refusal != 0) {
            // Exactly one box: checking stops at the first thing that is wrong, and the dialog
            // stays open for a correction.
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].text, resources::LoadString(a.refusal));
            EXPECT_NE(dialog.result(), QDialog::Accepted);
        } else {
            // The text after << is evaluated only when the check fails, and then there is a first
            // box to show.
            EXPECT_TRUE(boxes.empty()) << boxes.front().text;
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
        }
    }
}

TEST_F(ManualTransferTest, TheTransferIsCompletedFromWhatWasTyped)
{
    struct Expected {
        Attempt attempt;
        const char* localFile;
        const char* remoteFolder;
        const char* remoteFile;
        const char* host;
        int port;
        const char* user;
        const char* pass;
        int serverType;
    };
    // A blank local name takes the remote name in the local folder, and an upload to "/incoming/"
    // takes the name up.bin from the local file. "sub//x.txt" becomes /home/me/sub/x.txt with the
    // double slash folded, and remote "sub/a.txt" splits into /pub/sub/ and a.txt. A blank port
    // becomes 21.
    const Expected cases[] = {
        {{"download into the local folder", 0, 0, "", "readme.txt"},
         "/home/me/readme.txt",
         "/pub/",
         "readme.txt",
         "example.test",
         21,
         "anonymous",
         "guest@example.test",
         SERVERTYPE_FTP},
        {{"relative local file", 0, 0, "sub//x.txt", "sub/a.txt"},
         "/home/me/sub/x.txt",
         "/pub/sub/",
         "a.txt",
         "example.test",
         21,
         "anonymous",
         "guest@example.test",
         SERVERTYPE_FTP},
        {{"upload to a remote folder", 0, 1, "/data/up.bin", "/incoming/"},
         "/data/up.bin",
         "/incoming/",
         "up.bin",
         "example.test",
         21,
         "anonymous",
         "guest@example.test",
         SERVERTYPE_FTP},
        {{"scheme, account and port", 0, 0, "", "a.txt", "sftp://me:pw@example.test:2222"},
         "/home/me/a.txt",
         "/pub/",
         "a.txt",
         "example.test",
         2222,
         "me",
         "pw",
         SERVERTYPE_FTP | SERVERTYPE_SFTP},
        {{"explicit TLS", 0, 0, "", "a.txt", "example.test", "990", 1, "bob", 4},
         "/home/me/a.txt",
         "/pub/",
         "a.txt",
         "example.test",
         990,
         "bob",
         "",
         0x1400},
    };
    for (const Expected& c : cases) {
        SCOPED_TRACE(c.attempt.name);
        CManualTransferSetupDlg dialog;
        Prepare(dialog, nullptr);
        Fill(dialog, c.attempt);
        dialog.accept();
        // An ASSERT, because the transfer is worth looking at only after the dialog accepted the
        // input.
        ASSERT_EQ(dialog.result(), QDialog::Accepted);
        const CTransferFileInfo& t = dialog.m_TransferFile;
        EXPECT_EQ(t.m_LocalFile, c.localFile);
        EXPECT_EQ(t.m_RemotePath.GetPath(), c.remoteFolder);
        EXPECT_EQ(t.m_RemoteFile, c.remoteFile);
        EXPECT_EQ(t.m_bDownload, c.attempt.direction == 0 ? 1 : 0);
        // The size stays at -1 for uploads too; the dialog does not fill it in.
        EXPECT_EQ(t.m_nSize, -1);
        EXPECT_EQ(t.m_Server.m_Host, c.host);
        EXPECT_EQ(t.m_Server.m_nPort, c.port);
        EXPECT_EQ(t.m_Server.m_User, c.user);
        EXPECT_EQ(t.m_Server.m_Pass, c.pass);
        EXPECT_EQ(t.m_Server.m_nServerType, c.serverType);
        EXPECT_EQ(dialog.Field(kHost)->text().toStdString(), c.host) << "the field shows the split host";
        EXPECT_EQ(dialog.Field(kLocal)->text().toStdString(), c.localFile);
    }
}

TEST_F(ManualTransferTest, ServerFieldsFollowTheChoices)
{
    CManualTransferSetupDlg dialog;
    Prepare(dialog, nullptr);
    EXPECT_FALSE(dialog.Radio(1066)->isEnabled()) << "not connected";
    EXPECT_TRUE(dialog.Radio(1067)->isChecked());
    EXPECT_TRUE(dialog.Field(kHost)->isEnabled());
    EXPECT_FALSE(dialog.Field(kUser)->isEnabled()) << "anonymous logon";
    // Choosing the normal logon must open the user and password fields straight away, without
    // closing the dialog.
    dialog.Radio(1062)->click();
    EXPECT_TRUE(dialog.Field(kUser)->isEnabled());
    EXPECT_TRUE(dialog.Field(kPass)->isEnabled());

    const CServerInfo current = Server("current.test", 21, "me", "pw");
    CManualTransferSetupDlg connected;
    Prepare(connected, &current);
    // With a connected server the dialog picks it without being asked, and everything that
    // describes a typed server is locked.
    EXPECT_TRUE(connected.Radio(1066)->isChecked());
    for (int id : {kHost, kPort, kUser, kPass})
        EXPECT_FALSE(connected.Field(id)->isEnabled()) << id;
    EXPECT_FALSE(connected.ServerTypeCombo()->isEnabled());
}

TEST_F(ManualTransferTest, ADownloadAndAnUploadSetUpByHandReachTheServer)
{
    testsupport::VsftpdServer server;
    MOROVANTA_START_PEER(server);
    const std::string bytes = Content(50000, 7);
    ASSERT_TRUE(server.PutFile("by-hand.bin", bytes));
    CSettingsStore::SetValue(OPTION_USEMULTIPLECONNECTIONS, 1);
    CSettingsStore::SetValue(OPTION_TRANSFERAPICOUNT, 1);
    auto app = std::make_unique<CMorovantaApp>(folder_->Sub("program/"));
    ASSERT_TRUE(app->InitInstance({"-config", SettingsFile()}));
    CMainFrame* frame = app->MainFrame();
    const std::string host = server.host() + ":" + std::to_string(server.port());

    // `currentPath`: the remote list's folder, as the main window hands it over.
    auto run = [&](int direction, const std::string& localText, const std::string& remoteText, bool screenshot,
                   const CRemotePath& currentPath = CRemotePath(std::string("/"))) {
        CManualTransferSetupDlg dialog(frame);
        CTransferFileInfo transfer;
        // Show() does not return until the dialog is closed, so the typing is queued beforehand
        // and runs from the dialog's own event loop. The captured references stay valid because
        // Show() returns inside this call.
        QTimer::singleShot(0, &dialog, [&] {
            dialog.Radio(direction == 0 ? 1070 : 1071)->click();
            dialog.Radio(1062)->click();
            dialog.Field(kLocal)->setText(QString::fromStdString(localText));
            dialog.Field(kRemote)->setText(QString::fromStdString(remoteText));
            dialog.Field(kHost)->setText(QString::fromStdString(host));
            dialog.Field(kUser)->setText(QString::fromStdString(server.user()));
            dialog.Field(kPass)->setText(QString::fromStdString(server.password()));
            // Makes Show() return MANUALTRANSFER_NOW, which is checked below.
            dialog.StartNowBox()->setChecked(true);
            if (screenshot)
                guitest::SaveScreenshot(dialog, "manual-transfer-dialog");
            dialog.accept();
        });
        // No connected server is passed, so the typed host is used.
        const int result = dialog.Show(&transfer, nullptr, local.path() + "/", currentPath);
        EXPECT_EQ(result, MANUALTRANSFER_NOW);
        transfer.m_nTransferMode = TRANSFERMODE_BINARY;
        frame->AddQueueItem(transfer, true);
        frame->ProcessQueue(QUEUEPROCESS_NOW);
        // Gives false if the queue is not empty within 20 seconds. An empty queue says nothing
        // about the contents, so the callers compare the files as well.
        return guitest::WaitUntil([&] { return frame->TransferQueue()->Items().empty(); }, 20000);
    };
    ASSERT_TRUE(run(0, "", "by-hand.bin", true)) << frame->GetStatusView()->Lines().join('\n').toStdString();
    std::string arrived;
    ASSERT_TRUE(testsupport::ReadWholeFile(local.Sub("by-hand.bin"), arrived));
    // Comparing hashes keeps the message short if 50,000 bytes differ.
    EXPECT_EQ(Sha256(arrived), Sha256(bytes));
    // The typed server's transfer works whatever folder the remote list shows: none (not
    // connected) or one of a server of another type.
    struct Shown {
        const char* name;
        CRemotePath path;
        const char* remote;
    };
    // With no folder shown there is nothing to complete a bare name from, so that case types the
    // full path. The other shows that a folder of an SFTP server can still complete a name for an
    // FTP transfer.
    for (const Shown& shown :
         {Shown{"no folder", CRemotePath(), "/by-hand.bin"},
          Shown{"an SFTP folder", CRemotePath("/", SERVERTYPE_FTP | SERVERTYPE_SFTP), "by-hand.bin"}}) {
        SCOPED_TRACE(shown.name);
        // Removes the file of the previous run, which could otherwise pass for the new download.
        ASSERT_EQ(::unlink(local.Sub("by-hand.bin").c_str()), 0);
        ASSERT_TRUE(run(0, "", shown.remote, false, shown.path))
            << frame->GetStatusView()->Lines().join('\n').toStdString();
        ASSERT_TRUE(testsupport::ReadWholeFile(local.Sub("by-hand.bin"), arrived));
        EXPECT_EQ(Sha256(arrived), Sha256(bytes));
    }

    ASSERT_TRUE(server.MakeFolder("up"));
    // The relative local name is looked up in the local folder, where the last download left the
    // file. The slash at the end of "/up/" marks a folder, so the remote file gets the local name.
    ASSERT_TRUE(run(1, "by-hand.bin", "/up/", false)) << frame->GetStatusView()->Lines().join('\n').toStdString();
    std::string uploaded;
    ASSERT_TRUE(server.ReadFile("up/by-hand.bin", uploaded));
    EXPECT_EQ(Sha256(uploaded), Sha256(bytes));
    app->ExitInstance();
}

} // namespace
