/*
 * Drives the site manager and its advanced settings dialog by control ids, clicks and typed keys,
 * then checks the selection, the messages and what a later load finds in the store. The dialogs
 * are opened modeless so that the test goes on while they are up; the password prompt is modal and
 * is answered by a timer set beforehand. Edits change the dialog's own tree, which reaches the
 * store on saving or connecting and is dropped on cancelling. Every test that uses the fixture
 * runs once for each backend.
 */
#include "../mainwindow/GuiTestSupport.h"
#include "SiteTestSupport.h"

#include "core/RemotePath.h"
#include "dialogs/InputDlg.h"
#include "dialogs/SiteAdvancedDlg.h"
#include "dialogs/SiteManagerDlg.h"
#include "platform/UserInterfaceHooks.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace sitetest;

namespace {

// Gives null when the control is not a Widget. Callers use the result unchecked, so the id and the
// type have to match.
template <typename Widget>
Widget* ControlOf(CSiteManagerDlg& dialog, int id)
{
    return qobject_cast<Widget*>(dialog.Control(id));
}

// Sends key events, so the field treats the text as edited by the user, which setText alone would
// not do. With an empty text the field is just cleared.
void Type(QLineEdit* field, const QString& text)
{
    field->clear();
    QTest::keyClicks(field, text);
}

// Answers the next password prompt with `text`, or cancels it when there is none.
void AnswerPasswordPrompt(std::optional<QString> text)
{
    // Has to be set before the click that opens the prompt, because that click does not return
    // until the prompt is closed; the timer then fires inside the prompt's event loop. The text is
    // captured by value since this function has long returned by that time.
    QTimer::singleShot(0, [text] {
        guitest::WaitUntil([] { return qobject_cast<CInputDlg*>(QApplication::activeModalWidget()) != nullptr; });
        // The wait may end without a prompt, so the window is looked up again. If it is null
        // nothing is answered, and the test's own expectations have to show that no prompt came.
        auto* prompt = qobject_cast<CInputDlg*>(QApplication::activeModalWidget());
        if (prompt == nullptr)
            return;
        if (text) {
            QTest::keyClicks(prompt->Edit(), *text);
            prompt->OkButton()->click();
        } else {
            prompt->reject();
        }
    });
}

class SiteManagerDlgTest : public SiteStoreFixture, public testing::WithParamInterface<Backend> {
protected:
    void SetUp() override
    {
        SiteStoreFixture::SetUp();
        StartStore(GetParam());
    }

    // Types a new name into the name editor the dialog opened and confirms it.
    static void TypeName(CSiteManagerDlg& dialog, const QString& name)
    {
        QLineEdit* editor = nullptr;
        // The editor exists only while a name is being edited, as a child of the tree control; the
        // condition stores it while testing for it. A failed assertion leaves this helper only,
        // and the calling test goes on.
        ASSERT_TRUE(
            guitest::WaitUntil([&] { return (editor = dialog.TreeControl()->findChild<QLineEdit*>()) != nullptr; }));
        editor->selectAll();
        QTest::keyClicks(editor, name);
        QTest::keyClick(editor, Qt::Key_Return);
        // Waits until the selected item carries the name, so that callers can look it up by path
        // right away. A name the dialog refuses or changes would fail here.
        ASSERT_TRUE(guitest::WaitUntil(
            [&] { return dialog.SelectedItem() && dialog.SelectedItem()->m_Text == name.toStdString(); }));
    }

    // Fills in the selected site. Radio button 1139 gives it logon type 1, the kind with a user
    // and a password but no account. An empty pass leaves the password field blank.
    static void FillNormalSite(CSiteManagerDlg& dialog, const QString& host, const QString& user, const QString& pass)
    {
        Type(ControlOf<QLineEdit>(dialog, 1050), host);
        ControlOf<QRadioButton>(dialog, 1139)->click();
        Type(ControlOf<QLineEdit>(dialog, 1206), user);
        Type(ControlOf<QLineEdit>(dialog, 1127), pass);
    }
};

TEST_P(SiteManagerDlgTest, OpensWithOnlyTheRootAndMakesANewSite)
{
    CSiteManagerDlg dialog;
    dialog.OpenModeless();
    EXPECT_EQ(dialog.TreeControl()->topLevelItemCount(), 1);
    EXPECT_EQ(dialog.SelectedItem(), dialog.Tree().Root());
    EXPECT_EQ(dialog.TreeControl()->currentItem()->text(0), "My FTP Sites");
    // The root is no site, so there is nothing to edit, rename or connect to. Among these are the
    // connect button 1, the rename button 1076 and the fields for host, port, user and password.
    for (int id : {1050, 1130, 1206, 1127, 1, 1094, 1074, 1019, 1076})
        EXPECT_FALSE(dialog.Control(id)->isEnabled()) << id;
    // No Secret Service runs for the tests: the passwords go into the settings scrambled,
    // and the dialog says so.
    const auto* note = dialog.findChild<QLabel*>(QStringLiteral("ScrambledPasswordsNote"));
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->text(), "Passwords are stored scrambled, not encrypted");
    guitest::SaveScreenshot(dialog, "site-manager-empty");

    // Button 1073 puts the site under the selected folder, here the root, selects it and opens its
    // name editor without waiting for a name.
    ControlOf<QPushButton>(dialog, 1073)->click();
    ASSERT_NE(dialog.SelectedItem(), nullptr);
    EXPECT_EQ(dialog.SelectedItem()->m_Text, "New FTP site");
    EXPECT_TRUE(dialog.TreeControl()->IsEditing());
    EXPECT_TRUE(dialog.Control(1050)->isEnabled());
    EXPECT_EQ(ControlOf<QLineEdit>(dialog, 1130)->text(), "21");
    dialog.OnCancel();
}

TEST_P(SiteManagerDlgTest, SitesAndFoldersMadeRenamedMovedAndDeletedAreFoundAgainAfterARestart)
{
    {
        CSiteManagerDlg dialog;
        dialog.OpenModeless();
        // Button 1168 makes a folder inside the selected one and selects it. The second folder
        // therefore lands in Work, and the site made after it in Work\Servers.
        ControlOf<QPushButton>(dialog, 1168)->click();
        TypeName(dialog, "Work");
        ControlOf<QPushButton>(dialog, 1168)->click();
        TypeName(dialog, "Servers");
        ControlOf<QPushButton>(dialog, 1073)->click();
        TypeName(dialog, "Main");
        FillNormalSite(dialog, "main.example.org", "alice", "pa:ss<&>");
        ControlOf<QRadioButton>(dialog, 1016)->click(); // the default site
        ControlOf<QPushButton>(dialog, 1073)->click();  // in the same folder
        TypeName(dialog, "Old");
        FillNormalSite(dialog, "old.example.org", "bob", "x");
        guitest::SaveScreenshot(dialog, "site-manager-filled");
        ControlOf<QPushButton>(dialog, 1026)->click();
        // This button saves the tree, yet the result is the same IDCANCEL that OnCancel gives, so
        // the result does not tell whether anything was saved. The restart below does.
        EXPECT_EQ(dialog.Result(), platform::IDCANCEL);
    }
    Restart();
    {
        CSiteManagerDlg dialog;
        dialog.OpenModeless();
        EXPECT_EQ(dialog.SelectedItem(), dialog.Tree().FindByPath("Work\\Servers\\Main"))
            << "the default site is selected";
        EXPECT_EQ(ControlOf<QLineEdit>(dialog, 1127)->text(), "pa:ss<&>");
        EXPECT_TRUE(ControlOf<QRadioButton>(dialog, 1016)->isChecked());

        ASSERT_TRUE(dialog.SelectItem(dialog.Tree().FindByPath("Work\\Servers\\Old")));
        ControlOf<QPushButton>(dialog, 1076)->click();
        TypeName(dialog, "Renamed");
        // The dragged item comes first, the target second. Renames and moves change the paths, so
        // each step looks its items up anew instead of using a path from before.
        EXPECT_TRUE(
            dialog.OnDrop(dialog.Tree().FindByPath("Work\\Servers\\Renamed"), dialog.Tree().FindByPath("Work")));
        EXPECT_FALSE(
            dialog.OnDrop(dialog.Tree().FindByPath("Work\\Renamed"), dialog.Tree().FindByPath("Work\\Servers\\Main")))
            << "a site is no drop target";
        ASSERT_TRUE(dialog.SelectItem(dialog.Tree().FindByPath("Work\\Servers")));
        // Servers still holds Main, which is the default site. Both go, so the text expected after
        // the restart has no default mark, and the selection falls back to the parent folder.
        QTest::keyClick(dialog.TreeControl(), Qt::Key_Delete);
        EXPECT_EQ(dialog.SelectedItem(), dialog.Tree().FindByPath("Work"));
        guitest::SaveScreenshot(dialog, "site-manager-edited");
        dialog.OnSaveAndExit();
    }
    Restart();
    // The site moved and renamed is still the one made as Old: host old.example.org, user bob,
    // password x.
    EXPECT_EQ(LoadedTree(), "Work/\nWork\\Renamed Renamed|old.example.org|21|bob||x|||1|00|0|0|0:0|0|\n");
}

TEST_P(SiteManagerDlgTest, CancelKeepsWhatIsStored)
{
    CSiteTree tree;
    FillSampleTree(tree);
    ASSERT_TRUE(CSiteStorage::SaveSites(tree));
    // Saving empties the tree, so the text to compare with is loaded back from the store.
    const std::string stored = LoadedTree();
    CSiteManagerDlg dialog;
    dialog.OpenModeless();
    ASSERT_TRUE(dialog.SelectItem(dialog.Tree().FindByPath("Work")));
    dialog.OnDelete();
    dialog.OnCancel();
    EXPECT_EQ(dialog.Result(), platform::IDCANCEL);
    EXPECT_EQ(LoadedTree(), stored);
}

TEST_P(SiteManagerDlgTest, ConnectAsksForAPasswordThatIsNotStored)
{
    CSiteManagerDlg dialog;
    dialog.OpenModeless();
    ControlOf<QPushButton>(dialog, 1073)->click();
    TypeName(dialog, "Asks");
    FillNormalSite(dialog, "ask.example.org", "alice", "");
    // Ticking 1128 marks the password as not to be saved, which turns off its field and makes
    // connecting ask for it.
    ControlOf<QCheckBox>(dialog, 1128)->click();
    EXPECT_FALSE(dialog.Control(1127)->isEnabled());

    AnswerPasswordPrompt(std::nullopt);
    ControlOf<QPushButton>(dialog, 1)->click();
    EXPECT_TRUE(dialog.isVisible()) << "a cancelled prompt keeps the dialog open";
    EXPECT_EQ(LoadedTree(), "") << "and saves nothing";

    AnswerPasswordPrompt(QStringLiteral("typed:<&>"));
    ControlOf<QPushButton>(dialog, 1)->click();
    EXPECT_EQ(dialog.Result(), platform::IDOK);
    EXPECT_EQ(dialog.m_Site.m_Pass, "typed:<&>");
    EXPECT_EQ(dialog.m_Site.m_Host, "ask.example.org");
    // Connecting saves the tree as well, but the typed password goes only into m_Site. The stored
    // line has an empty password field and ends its logon part with 1|01, where the second flag is
    // the mark for not saving the password.
    EXPECT_EQ(LoadedTree(), "Asks Asks|ask.example.org|21|alice|||||1|01|0|0|0:0|0|\n")
        << "the typed password is not stored";
}

TEST_P(SiteManagerDlgTest, DetailsAreCheckedBeforeTheSelectionMoves)
{
    CSiteManagerDlg dialog;
    dialog.OpenModeless();
    ControlOf<QPushButton>(dialog, 1073)->click();
    TypeName(dialog, "S");
    CSiteTreeItem* site = dialog.SelectedItem();
    // Leaving a site first checks its fields, and a failed check cancels the move. The new site
    // has a name but no host yet.
    dialog.SelectItem(dialog.Tree().Root());
    EXPECT_EQ(dialog.SelectedItem(), site) << "no host: the selection stays";
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{"Please enter a host!"});

    // The host is filled in first, so that the missing account is the one thing left to complain
    // about.
    Type(ControlOf<QLineEdit>(dialog, 1050), "h");
    ControlOf<QRadioButton>(dialog, 1140)->click(); // account logon without an account
    Type(ControlOf<QLineEdit>(dialog, 1206), "u");
    platform::ClearRecordedUserInterfaceCalls();
    // Saving runs the same kind of check, and a refusal leaves the dialog open.
    ControlOf<QPushButton>(dialog, 1026)->click();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{"Please enter an account"});
    dialog.OnCancel();
}

TEST_P(SiteManagerDlgTest, HostTypedAsAnAddressFillsTheFields)
{
    CSiteManagerDlg dialog;
    dialog.OpenModeless();
    ControlOf<QPushButton>(dialog, 1073)->click();
    TypeName(dialog, "S");
    auto* host = ControlOf<QLineEdit>(dialog, 1050);
    Type(host, "ftps://bob:se:cret@files.example.org:990/pub/in");
    // The address is taken apart when editing ends. Typed keys do not end it, so the signal is
    // sent by hand. For this address ftps selects the implicit type, the user ends at the first
    // colon, leaving se:cret as the password, and the port is 990.
    emit host->editingFinished();
    EXPECT_EQ(host->text(), "files.example.org");
    EXPECT_EQ(ControlOf<QLineEdit>(dialog, 1130)->text(), "990");
    EXPECT_EQ(ControlOf<QComboBox>(dialog, 1160)->currentIndex(), SITETYPE_FTPS_IMPLICIT);
    EXPECT_EQ(ControlOf<QLineEdit>(dialog, 1206)->text(), "bob");
    EXPECT_EQ(ControlOf<QLineEdit>(dialog, 1127)->text(), "se:cret");
    EXPECT_TRUE(ControlOf<QRadioButton>(dialog, 1139)->isChecked());
    // The record holds the folder in the form CRemotePath gives it, not as typed, so the expected
    // value goes through the same class.
    EXPECT_EQ(dialog.SelectedItem()->m_Record.m_RemoteDir, CRemotePath("/pub/in").GetPath());

    Type(host, "bob@plain.example.org");
    emit host->editingFinished();
    EXPECT_EQ(host->text(), "bob@plain.example.org") << "no password: left as typed";

    auto* type = ControlOf<QComboBox>(dialog, 1160);
    auto* port = ControlOf<QLineEdit>(dialog, 1130);
    // Changing the type from FTP to SFTP turns port 21 into 22 but leaves a port chosen by hand,
    // such as 2121. The port is typed after the switch to FTP because that switch may change it
    // too, as the second round starts from SFTP.
    for (auto [before, after] : {std::pair{"21", "22"}, std::pair{"2121", "2121"}}) {
        type->setCurrentIndex(SITETYPE_FTP);
        // Setting the index from code does not send activated, the signal for a choice made by the
        // user, so it is sent here.
        emit type->activated(SITETYPE_FTP);
        Type(port, before);
        type->setCurrentIndex(SITETYPE_SFTP);
        emit type->activated(SITETYPE_SFTP);
        EXPECT_EQ(port->text(), after);
    }
    dialog.OnCancel();
}

TEST_P(SiteManagerDlgTest, AdvancedSettingsAreKeptPerSite)
{
    CSiteManagerDlg dialog;
    dialog.OpenModeless();
    ControlOf<QPushButton>(dialog, 1073)->click();
    TypeName(dialog, "S");
    FillNormalSite(dialog, "h.example.org", "bob", "p");
    // Copies the fields into the record first; the advanced dialog reads the record for its
    // heading, which shows user and host.
    ASSERT_TRUE(dialog.ApplySiteChanges());
    CSiteEntry& record = dialog.SelectedItem()->m_Record;
    {
        // Works on the record of the tree item through the pointer, so the item has to outlive the
        // dialog. The values are written on a successful accept.
        CSiteAdvancedDlg advanced(&record, &dialog);
        advanced.OpenModeless();
        EXPECT_EQ(qobject_cast<QLabel*>(advanced.Control(1242))->text(),
                  "Advanced settings for the site 'S' (bob@h.example.org)");
        qobject_cast<QLineEdit*>(advanced.Control(1054))->setText("/data//");
        qobject_cast<QLineEdit*>(advanced.Control(1150))->setText("/pub/x");
        qobject_cast<QRadioButton*>(advanced.Control(1244))->setChecked(true);
        qobject_cast<QComboBox*>(advanced.Control(1288))->setCurrentIndex(2);
        qobject_cast<QLineEdit*>(advanced.Control(1250))->setText("-30");
        qobject_cast<QLineEdit*>(advanced.Control(1248))->setText("25");
        guitest::SaveScreenshot(advanced, "site-advanced");
        advanced.accept();
        // Hours are allowed from -24 to 24. A refused accept writes nothing, so the record still
        // has 0 even though the other fields were fine.
        EXPECT_TRUE(advanced.isVisible()) << "25 hours are refused";
        EXPECT_EQ(record.m_nTimeZoneHours, 0);
        qobject_cast<QLineEdit*>(advanced.Control(1248))->setText("-24");
        advanced.accept();
        EXPECT_EQ(advanced.result(), QDialog::Accepted);
    }
    {
        CSiteAdvancedDlg cancelled(&record, &dialog);
        cancelled.OpenModeless();
        qobject_cast<QLineEdit*>(cancelled.Control(1054))->setText("/elsewhere");
        // Rejecting leaves the record alone, which is why /data/ and not /elsewhere is expected
        // below. That folder was entered as /data// and lost its doubled slash.
        cancelled.reject();
    }
    ControlOf<QPushButton>(dialog, 1026)->click();
    Restart();
    CSiteTree tree;
    tree.Load();
    const CSiteEntry& stored = tree.FindByPath("S")->m_Record;
    EXPECT_EQ(stored.m_LocalDir, "/data/");
    EXPECT_EQ(stored.m_RemoteDir, CRemotePath("/pub/x").GetPath());
    EXPECT_EQ(stored.m_nPasvMode, 1);
    EXPECT_EQ(stored.m_nTimeZoneHours, -24);
    EXPECT_EQ(stored.m_nTimeZoneMinutes, -30);
    EXPECT_EQ(stored.m_nUTF8, 2);
}

TEST_P(SiteManagerDlgTest, ImportAndExportThroughTheFileMenu)
{
    CSiteTree tree;
    FillSampleTree(tree);
    ASSERT_TRUE(CSiteStorage::SaveSites(tree));
    const std::string exported = folder_->Sub("out.xml");
    // Answers both the export and the import dialog with the same path, so the file written first
    // is the one read back.
    platform::InstallFileDialogHook(
        [&](const platform::FileDialogCall&) { return std::optional<std::string>(exported); });
    platform::InstallMessageBoxHook([](const platform::MessageBoxCall& call) {
        // Says yes to every yes/no question, which includes the one about exporting passwords;
        // other boxes get OK.
        return call.type & platform::MB_YESNO ? platform::IDYES : platform::IDOK;
    });
    {
        CSiteManagerDlg dialog;
        dialog.OpenModeless();
        dialog.MenuCommand(32856)->trigger();
        dialog.MenuCommand(32857)->trigger(); // the same file back: every site again, numbered
        EXPECT_NE(dialog.Tree().FindByPath("Work\\Servers\\Main (2)"), nullptr);
        guitest::SaveScreenshot(dialog, "site-manager-imported");
        // Saves the tree. Without it the numbered copies would be gone after the restart.
        dialog.MenuCommand(32858)->trigger();
    }
    // The hooks outlive the test unless removed, and the first one refers to a local variable.
    platform::InstallFileDialogHook({});
    platform::InstallMessageBoxHook({});
    Restart();
    CSiteTree loaded;
    loaded.Load();
    ASSERT_NE(loaded.FindByPath("Work\\Servers\\Main (2)"), nullptr);
    EXPECT_EQ(loaded.FindByPath("Work\\Servers\\Main (2)")->m_Record.m_Pass, "p:a<s&s>\"'")
        << "passwords were asked for";
}

TEST_P(SiteManagerDlgTest, OpensWithTheCurrentConnectionOrAFileToImport)
{
    CServerInfo server;
    server.m_Host = "current.example.org";
    server.m_nPort = 2121;
    server.m_User = "carol";
    server.m_Pass = "pw";
    // A server type in the form used for connections, not an index of the type list; the dialog
    // has to turn 0x1002 into SITETYPE_SFTP.
    server.m_nServerType = 0x1002;
    {
        CSiteManagerDlg dialog;
        // Both members are read while the dialog opens, so they have to be set before
        // OpenModeless.
        dialog.m_AddServer = server;
        dialog.m_bAddServer = true;
        dialog.OpenModeless();
        ASSERT_NE(dialog.SelectedItem(), nullptr);
        EXPECT_EQ(dialog.SelectedItem()->m_Text, "New FTP site");
        EXPECT_TRUE(dialog.TreeControl()->IsEditing());
        EXPECT_EQ(ControlOf<QLineEdit>(dialog, 1050)->text(), "current.example.org");
        EXPECT_EQ(ControlOf<QComboBox>(dialog, 1160)->currentIndex(), SITETYPE_SFTP);
        dialog.OnCancel();
    }
    const std::string list = folder_->Sub("list.txt");
    WriteFile(list, "one.example.org\r\ntwo.example.org:2222\r\n");
    CSiteManagerDlg dialog;
    // Like the server above, the file has to be named before opening. Its two sites come in
    // directly under the root.
    dialog.m_ImportFile = list;
    dialog.OpenModeless();
    EXPECT_NE(dialog.Tree().FindByPath("one.example.org"), nullptr);
    EXPECT_NE(dialog.Tree().FindByPath("two.example.org"), nullptr);
    EXPECT_EQ(dialog.TreeControl()->topLevelItem(0)->childCount(), 2);
    dialog.OnCancel();
    EXPECT_EQ(LoadedTree(), "") << "nothing imported is stored before Save and Exit";
}

// The name function puts the backend into the test name in place of a number; the names have to be
// unique.
INSTANTIATE_TEST_SUITE_P(Backends, SiteManagerDlgTest, testing::Values(Backend::Registry, Backend::SettingsFile),
                         [](const testing::TestParamInfo<Backend>& info) { return BackendName(info.param); });

} // namespace
