/*
 * Drives the options dialog as a user would: values go into the settings store, the dialog is
 * loaded and opened, controls are clicked and typed into, and the store is read again. The usual
 * path is LoadOptions, OpenModeless, input, OK and then SaveOptions, with controls reached through
 * their page and a numeric id. A test parameter runs the dialog tests once on the registry backend
 * and once on the settings file backend. Two helpers work the modal speed rule dialog from a
 * timer, and the last test checks the text conversion of file associations without dialog or
 * store.
 */
#include "../mainwindow/GuiTestSupport.h"
#include "SiteTestSupport.h"

#include "core/HelpFile.h"
#include "core/PasswordScrambler.h"
#include "core/ProgramDir.h"
#include "core/SettingsStore.h"
#include "StringTable.h"
#include "dialogs/OptionsDlg.h"
#include "dialogs/SpeedLimitRuleDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sys/stat.h>

namespace {

using sitetest::Backend;

// Each test begins with a started store of the backend under test and an empty record of message
// boxes, so a box count taken in a test refers to that test alone.
class OptionsDlgTest : public sitetest::SiteStoreFixture, public testing::WithParamInterface<Backend> {
protected:
    void SetUp() override
    {
        // The base fixture has to be ready before the store is started, and the store before a
        // dialog exists, because LoadOptions reads from it.
        SiteStoreFixture::SetUp();
        StartStore(GetParam());
        platform::InstallMessageBoxHook({});
        platform::ClearRecordedUserInterfaceCalls();
    }

    // A dialog loaded from the store and open, as the settings command opens it.
    std::unique_ptr<COptionsDlg> Open()
    {
        auto dialog = std::make_unique<COptionsDlg>();
        // The store is read here, so a test that needs particular values must set them before it
        // calls Open.
        dialog->LoadOptions();
        dialog->OpenModeless();
        return dialog;
    }

    // Shows the page first, because a page has no controls to find until it has been made. This
    // changes the current page, so a test that cares which page is in front must call ShowPage
    // again afterwards. The result is null if the control is missing or is not of the requested
    // type.
    template <typename Control>
    static Control* Find(COptionsDlg& dialog, COptionsPage& page, int id)
    {
        dialog.ShowPage(&page);
        return qobject_cast<Control*>(page.Control(id));
    }

    // Replaces the content by simulated key presses rather than setText, so that input
    // restrictions and the reactions to typing take part. An empty text just leaves the field
    // cleared.
    static void Type(QLineEdit* edit, const QString& text)
    {
        edit->clear();
        QTest::keyClicks(edit, text);
    }
};

TEST_P(OptionsDlgTest, TreeListsThePagesUnderTheirGroupsInOrder)
{
    // Pins the tree structure and the lazy creation of pages: after opening, only the first page
    // is checked to be current, and the proxy page has no window until its tree item is selected.
    auto dialog = Open();
    QTreeWidget* tree = dialog->Tree();
    ASSERT_EQ(tree->topLevelItemCount(), 4);
    const char* const tops[] = {"Connection", "File transfer settings", "Interface settings", "Debug"};
    // With the four top entries, which are pages too, the 7 + 3 + 7 children make the 21 pages
    // that the help test expects. A new page changes both places.
    const int children[] = {7, 3, 7, 0};
    for (int index = 0; index < 4; ++index) {
        EXPECT_EQ(tree->topLevelItem(index)->text(0), tops[index]);
        EXPECT_EQ(tree->topLevelItem(index)->childCount(), children[index]);
    }
    EXPECT_EQ(tree->topLevelItem(1)->child(1)->text(0), "Speed Limit");
    EXPECT_EQ(dialog->GetCurrentPage(), &dialog->m_Connection2);
    EXPECT_EQ(dialog->Caption()->Title(), "Connection");
    EXPECT_FALSE(dialog->m_Proxy.WindowExists()) << "pages are made when first shown";

    // Selecting the item must lead to a page switch, but the switch need not be finished when
    // setCurrentItem returns, hence the wait before the title and visibility are checked.
    tree->setCurrentItem(tree->topLevelItem(0)->child(1));
    ASSERT_TRUE(guitest::WaitUntil([&] { return dialog->GetCurrentPage() == &dialog->m_Proxy; }));
    EXPECT_EQ(dialog->Caption()->Title(), "Proxy settings");
    EXPECT_TRUE(dialog->m_Proxy.Window()->isVisible());
    EXPECT_FALSE(dialog->m_Connection2.Window()->isVisible());
}

// Stores values that are meant to differ from what an untouched page would show, then compares one
// or more controls on each page concerned. Several options are not shown as stored but converted
// first, which the table below covers.
TEST_P(OptionsDlgTest, EveryPageShowsTheStoredValues)
{
    CSettingsStore::SetValue(OPTION_INTERVALLOW, 20);
    CSettingsStore::SetValue(OPTION_NUMRETRIES, 7);
    // Passwords are kept scrambled in the store, so the test has to scramble them itself. The
    // pages are expected to show the plain text behind a password echo mode.
    CSettingsStore::SetValue(OPTION_PROXYPASS, ScramblePassword("pr0xy"));
    CSettingsStore::SetValue(OPTION_FWPASS, ScramblePassword("fw"));
    CSettingsStore::SetValue(OPTION_TRANSFERIP, std::string("10.0.0.1"));
    // One number of seconds fills three fields: 86401 is 24 * 3600 + 0 * 60 + 1, so 1078, 1079 and
    // 1080 show 24, 0 and 1.
    CSettingsStore::SetValue(OPTION_MAXDIRCACHETIME, 86401);
    CSettingsStore::SetValue(OPTION_IDENTUSERID, std::string("ident-user"));
    CSettingsStore::SetValue(OPTION_SSHFORCEPROTOCOL, 2);
    CSettingsStore::SetValue(OPTION_TRANSFERAPICOUNT, 4);
    CSettingsStore::SetValue(OPTION_SPEEDLIMITDOWNLOADVALUE, 77);
    CSettingsStore::SetValue(OPTION_MODEZLEVEL, 5);
    // The option is the negative of its check box: a stored 1 leaves box 1166 unchecked.
    CSettingsStore::SetValue(OPTION_NOTOOLBAR, 1);
    // A set bit hides a column, so 0x10 unchecks box 1104 while 1103, whose bit is clear, stays
    // checked.
    CSettingsStore::SetValue(OPTION_HIDEREMOTECOLUMNS, 0x10);
    CSettingsStore::SetValue(OPTION_LOCALLISTVIEWSTYLE, 2);
    CSettingsStore::SetValue(OPTION_DEFAULTFOLDER, std::string("/srv/down/"));
    CSettingsStore::SetValue(OPTION_LOCALTREEVIEWLOCATION, 1);
    CSettingsStore::SetValue(OPTION_DEBUGLOGFILE, std::string("/tmp/log.rtf"));
    CSettingsStore::SetValue(OPTION_DEBUGTRACE, 1);
    CSettingsStore::SetValue(OPTION_MESSAGELOGFONTNAME, std::string("Courier"));
    CSettingsStore::SetValue(OPTION_MESSAGELOGFONTSIZE, 11);
    CSettingsStore::SetValue(OPTION_GSSENABLEDSERVERS, std::string("b.example;a.example;tail"));
    auto dialog = Open();
    COptionsDlg& d = *dialog;

    struct Shown {
        COptionsPage* page;
        int id;
        QString text; // edit fields
        int checked;  // check boxes and radio buttons: 1 or 0; -1 for an edit field
    };
    // Not every row has an option of its own: box 1255 is expected to be checked merely because an
    // address was stored for field 1257.
    const Shown table[] = {
        {&d.m_Connection2, 1052, "20", -1},
        {&d.m_Connection2, 1075, "7", -1},
        {&d.m_Proxy, 1132, "pr0xy", -1},
        {&d.m_FtpProxy, 1025, "fw", -1},
        {&d.m_Firewall, 1257, "10.0.0.1", -1},
        {&d.m_Firewall, 1255, {}, 1},
        {&d.m_DirCache, 1078, "24", -1},
        {&d.m_DirCache, 1079, "0", -1},
        {&d.m_DirCache, 1080, "1", -1},
        {&d.m_Ident, 1091, "ident-user", -1},
        {&d.m_Sftp, 1241, {}, 1},
        {&d.m_Transfer, 1117, "4", -1},
        {&d.m_SpeedLimit, 1182, "77", -1},
        {&d.m_Compression, 1284, "5", -1},
        {&d.m_Interface, 1166, {}, 0},
        {&d.m_Interface, 1165, {}, 1},
        {&d.m_RemoteView, 1104, {}, 0},
        {&d.m_RemoteView, 1103, {}, 1},
        {&d.m_Misc, 1017, "/srv/down/", -1},
        {&d.m_PaneLayout, 1266, {}, 1},
        {&d.m_Logging, 1013, "/tmp/log.rtf", -1},
        {&d.m_Debug, 1012, {}, 1},
    };
    for (const Shown& row : table) {
        // Searching for a plain QWidget lets one loop serve edit fields and buttons; the cast to
        // the real kind follows once the null check has passed.
        QWidget* control = Find<QWidget>(d, *row.page, row.id);
        ASSERT_NE(control, nullptr) << row.id;
        if (row.checked < 0)
            EXPECT_EQ(qobject_cast<QLineEdit*>(control)->text(), row.text) << row.id;
        else
            EXPECT_EQ(qobject_cast<QAbstractButton*>(control)->isChecked(), row.checked == 1) << row.id;
    }
    EXPECT_EQ(Find<QLineEdit>(d, d.m_Proxy, 1132)->echoMode(), QLineEdit::Password);
    EXPECT_EQ(Find<QLineEdit>(d, d.m_FtpProxy, 1025)->echoMode(), QLineEdit::Password);
    // Style 2 is the third list style under test here, and since it is not Details the column
    // boxes on the same page must be disabled.
    EXPECT_EQ(Find<QComboBox>(d, d.m_LocalView, 1098)->currentText(), "Large Icons");
    EXPECT_FALSE(d.m_LocalView.Control(1096)->isEnabled()) << "columns only apply to the Details style";
    EXPECT_EQ(Find<QLabel>(d, d.m_Logging, 1276)->text(), "Courier, 11pt");
    EXPECT_EQ(Find<QListWidget>(d, d.m_Gss, 1158)->count(), 2) << "the piece after the last ';' is dropped";

    // The screenshot names depend only on the page id, so a second backend would write the same
    // pictures again.
    if (GetParam() == Backend::SettingsFile) {
        // One picture per page, for review.
        for (COptionsPage* page : std::initializer_list<COptionsPage*>{
                 &d.m_Connection2, &d.m_Firewall,  &d.m_Proxy,      &d.m_FtpProxy, &d.m_Gss,        &d.m_DirCache,
                 &d.m_Ident,       &d.m_Sftp,      &d.m_Transfer,   &d.m_Type,     &d.m_SpeedLimit, &d.m_Compression,
                 &d.m_Interface,   &d.m_LocalView, &d.m_RemoteView, &d.m_Language, &d.m_Misc,       &d.m_ViewEdit,
                 &d.m_PaneLayout,  &d.m_Logging,   &d.m_Debug}) {
            d.ShowPage(page);
            EXPECT_TRUE(guitest::SaveScreenshot(d, "options-" + std::to_string(page->m_nId)));
        }
    }
}

// Follows changes from the controls through validation, saving and a restart of the store. What is
// read at the end therefore comes from the backend's persistent data, not from memory the dialog
// left behind.
TEST_P(OptionsDlgTest, ChangesOnEveryGroupAreStoredAndReadBackAfterARestart)
{
    // Whether the column is shown at the start is not fixed by this test, so the state is noted
    // before the click and the expected bit is worked out from it.
    bool ownerWasShown = false;
    {
        auto dialog = Open();
        COptionsDlg& d = *dialog;
        Type(Find<QLineEdit>(d, d.m_Connection2, 1289), "me@example.org");
        Find<QRadioButton>(d, d.m_Proxy, 1141)->click();
        Type(Find<QLineEdit>(d, d.m_Proxy, 1131), "proxy.example");
        Type(Find<QLineEdit>(d, d.m_Proxy, 1133), "1080");
        // The password field is filled only after this click switches the logon on, which is also
        // what makes OPTION_PROXYUSELOGON read 1 later.
        Find<QCheckBox>(d, d.m_Proxy, 1001)->click();
        Type(Find<QLineEdit>(d, d.m_Proxy, 1132), "s3cret");
        Find<QCheckBox>(d, d.m_Firewall, 1255)->click();
        Type(Find<QLineEdit>(d, d.m_Firewall, 1257), "192.0.2.7");
        Type(Find<QLineEdit>(d, d.m_DirCache, 1079), "30");
        // This value passes the check on OK and is replaced only when it is stored, so the dialog
        // still closes as accepted.
        Type(Find<QLineEdit>(d, d.m_Transfer, 1117), "11");
        Find<QRadioButton>(d, d.m_Transfer, 1114)->click();
        Find<QCheckBox>(d, d.m_Interface, 1166)->click();
        Find<QRadioButton>(d, d.m_RemoteView, 1101)->click();
        // The column boxes can be used only with the matching list style, which the radio button
        // clicked before this selects; without it the click below would have no effect.
        ASSERT_TRUE(d.m_RemoteView.Control(1253)->isEnabled());
        ownerWasShown = Find<QCheckBox>(d, d.m_RemoteView, 1253)->isChecked();
        Find<QCheckBox>(d, d.m_RemoteView, 1253)->click();
        Find<QCheckBox>(d, d.m_Debug, 1011)->click();
        // OK validates the pages and closes the dialog. Writing is a separate step, so SaveOptions
        // is called only once the result is known to be Accepted.
        d.OkButton()->click();
        ASSERT_EQ(d.result(), QDialog::Accepted)
            << (platform::RecordedMessageBoxes().empty() ? "" : platform::RecordedMessageBoxes()[0].text);
        d.SaveOptions();
    }
    // The inner block has ended by now, so the dialog is gone before the store is restarted
    // beneath it.
    Restart();
    EXPECT_EQ(CSettingsStore::GetText(OPTION_ANONYMOUSPASSWORD), "me@example.org");
    EXPECT_EQ(CSettingsStore::GetNumber(OPTION_PROXYTYPE), 3);
    EXPECT_EQ(CSettingsStore::GetText(OPTION_PROXYHOST), "proxy.example");
    EXPECT_EQ(CSettingsStore::GetNumber(OPTION_PROXYPORT), 1080);
    EXPECT_EQ(CSettingsStore::GetNumber(OPTION_PROXYUSELOGON), 1);
    EXPECT_NE(CSettingsStore::GetText(OPTION_PROXYPASS), "s3cret") << "the password is stored scrambled";
    EXPECT_EQ(DescramblePassword(CSettingsStore::GetText(OPTION_PROXYPASS)), "s3cret");
    EXPECT_EQ(CSettingsStore::GetText(OPTION_TRANSFERIP), "192.0.2.7");
    // The remainder leaves the hours out, as their starting value is not set here. Typing 30
    // minutes gives 30 * 60 = 1800 seconds, provided the seconds field still holds 0.
    EXPECT_EQ(CSettingsStore::GetNumber(OPTION_MAXDIRCACHETIME) % 3600, 1800);
    EXPECT_EQ(CSettingsStore::GetNumber(OPTION_TRANSFERAPICOUNT), 2) << "a count outside 0..10 is stored as 2";
    EXPECT_EQ(CSettingsStore::GetNumber(OPTION_FILEEXISTSACTION), 3);
    EXPECT_EQ(CSettingsStore::GetNumber(OPTION_NOTOOLBAR), 1);
    // The click inverted the box and the bit means hidden: a column that was shown now has 0x20
    // set, and one that was hidden has it cleared.
    EXPECT_EQ(CSettingsStore::GetNumber(OPTION_HIDEREMOTECOLUMNS) & 0x20, ownerWasShown ? 0x20 : 0);
    EXPECT_EQ(CSettingsStore::GetNumber(OPTION_ENABLEDEBUGMENU), 1);
}

// SaveOptions is not called here, so the test shows that neither typing nor the Cancel button
// writes to the store by itself.
TEST_P(OptionsDlgTest, CancelStoresNothing)
{
    auto dialog = Open();
    Type(Find<QLineEdit>(*dialog, dialog->m_Connection2, 1289), "changed");
    dialog->CancelButton()->click();
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_NE(CSettingsStore::GetText(OPTION_ANONYMOUSPASSWORD), "changed");
}

// Each case makes one page invalid, brings a different page to the front and presses OK. The
// dialog must come back to the faulty page, focus the faulty field, show exactly one message and
// leave the store untouched.
TEST_P(OptionsDlgTest, OutOfRangeValuesAreRefusedWithTheFocusOnTheField)
{
    struct Case {
        const char* name;
        // A function rather than a pointer, because the page belongs to a dialog that is created
        // anew for each case.
        std::function<COptionsPage&(COptionsDlg&)> page;
        std::vector<std::pair<int, QString>> typed; // edit fields to fill
        // Clicks come before typing because a field can be disabled until its box or radio button
        // is chosen, as speed field 1182 is while rules are selected.
        std::vector<int> clicked;                   // check boxes and radio buttons to click first
        int focusId;
        std::string message;
    };
    const auto connection = [](COptionsDlg& d) -> COptionsPage& { return d.m_Connection2; };
    const auto firewall = [](COptionsDlg& d) -> COptionsPage& { return d.m_Firewall; };
    const auto proxy = [](COptionsDlg& d) -> COptionsPage& { return d.m_Proxy; };
    const auto ident = [](COptionsDlg& d) -> COptionsPage& { return d.m_Ident; };
    const auto speed = [](COptionsDlg& d) -> COptionsPage& { return d.m_SpeedLimit; };
    const auto cache = [](COptionsDlg& d) -> COptionsPage& { return d.m_DirCache; };
    // The cases sit on the edges of the ranges. 4294967296 is 2^32 and would become an acceptable
    // 0 if cut to 32 bits. For the cache, 596522 hours plus 59 minutes and 59 seconds are
    // 2147482799 seconds, which fits a signed 32-bit number; 596523 hours with the same minutes
    // and seconds would exceed 2147483647. Equal port borders, 5 to 5, count as not higher and are
    // refused.
    const Case cases[] = {
        {"keep-alive low above high",
         connection,
         {{1052, "31"}, {1051, "30"}},
         {1001},
         1052,
         "The upper border of the Keep Alive interval must be higher than the lower border!"},
        {"keep-alive high beyond 500",
         connection,
         {{1052, "30"}, {1051, "501"}},
         {1001},
         1051,
         "The upper border of the Keep Alive interval must be between 15 and 500 seconds!"},
        {"timeout of 1000",
         connection,
         {{1193, "1000"}},
         {},
         1193,
         "Please enter a value between 0 and 999 for the timeout detection"},
        {"timeout that is no number", connection, {{1193, "12x"}}, {}, 1193, "Please enter a positive integer."},
        {"timeout beyond 32 bits is not wrapped",
         connection,
         {{1193, "4294967296"}},
         {},
         1193,
         "Please enter a positive integer."},
        {"retries of 1000",
         connection,
         {{1075, "1000"}},
         {},
         1075,
         "Please enter a value between 0 and 999 for the maximum number of retries!"},
        {"proxy port 65535",
         proxy,
         {{1131, "p"}, {1133, "65535"}},
         {1139},
         1133,
         "Please enter a valid port for the proxy!"},
        {"proxy without host", proxy, {{1131, ""}, {1133, "1080"}}, {1139}, 1131, "Please enter a host for the proxy!"},
        {"port range 5 to 5",
         firewall,
         {{1086, "5"}, {1085, "5"}},
         {1083},
         1086,
         "The upper border of the port range must be higher than the lower border!"},
        {"lowest port 0",
         firewall,
         {{1086, "0"}, {1085, "10"}},
         {1083},
         1086,
         "The lower border of the port range must be between 1 and 65534!"},
        {"highest port 65536",
         firewall,
         {{1086, "1"}, {1085, "65536"}},
         {1083},
         1085,
         "The upper border of the port range must be between 2 and 65535!"},
        {"ident without user id", ident, {{1091, ""}, {1090, "UNIX"}}, {1087}, 1091, "Please enter a UserID !"},
        {"constant speed of 0",
         speed,
         {{1182, "0"}},
         {1175},
         1182,
         "Please enter an integer between 1 and 1000000000."},
        {"cache hours no number", cache, {{1078, "x"}}, {}, 1078, "Please enter an integer."},
        {"cache hours beyond what seconds can hold",
         cache,
         {{1078, "596523"}},
         {},
         1078,
         "Please enter an integer between 0 and 596522."},
        {"keep-alive low far beyond an int",
         connection,
         {{1052, "99999999999"}, {1051, "30"}},
         {1001},
         1052,
         "The lower border of the Keep Alive interval must be between 15 and 500 seconds!"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // The clicks in a case toggle check boxes, so these options must start at 0. A value left
        // on would be switched off by the click, and the fields behind it would then go unchecked.
        CSettingsStore::SetValue(OPTION_USEKEEPALIVE, 0);
        CSettingsStore::SetValue(OPTION_LIMITPORTRANGE, 0);
        CSettingsStore::SetValue(OPTION_USEIDENTSERVER, 0);
        CSettingsStore::SetValue(OPTION_PROXYTYPE, 0);
        const std::string storedAnon = CSettingsStore::GetText(OPTION_ANONYMOUSPASSWORD);
        platform::ClearRecordedUserInterfaceCalls();
        auto dialog = Open();
        // The page is looked up only after the dialog exists, and shown before page.Control is
        // used, since that call does not create it.
        COptionsPage& page = test.page(*dialog);
        dialog->ShowPage(&page);
        for (int id : test.clicked)
            qobject_cast<QAbstractButton*>(page.Control(id))->click();
        for (const auto& [id, text] : test.typed)
            Type(qobject_cast<QLineEdit*>(page.Control(id)), text);
        // A valid change elsewhere in the dialog is the probe for partial saving: it must not
        // reach the store when another field is refused.
        Type(Find<QLineEdit>(*dialog, dialog->m_Connection2, 1289), "not stored");
        // Puts an unrelated page in front, so that the later checks on the current page and the
        // focus can pass only if the dialog switched back by itself.
        dialog->ShowPage(&dialog->m_Debug);
        dialog->OkButton()->click();
        EXPECT_TRUE(dialog->isVisible()) << "the dialog stays open";
        const auto boxes = platform::RecordedMessageBoxes();
        // Exactly one box means that checking stops at the first refused field. The assertion also
        // protects the access to boxes[0].
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, test.message);
        EXPECT_EQ(dialog->GetCurrentPage(), &page);
        EXPECT_EQ(dialog->focusWidget(), page.Control(test.focusId));
        EXPECT_EQ(CSettingsStore::GetText(OPTION_ANONYMOUSPASSWORD), storedAnon) << "nothing is stored";
    }
}

// Saving must not overwrite settings that the user could not have meant to change: fields of a
// feature that is off, values without a control of their own, and the texts of pages that were
// never shown.
TEST_P(OptionsDlgTest, WriteBackKeepsWhatThePagesDoNotOwn)
{
    CSettingsStore::SetValue(OPTION_INTERVALLOW, 40);
    CSettingsStore::SetValue(OPTION_USEKEEPALIVE, 0);
    CSettingsStore::SetValue(OPTION_LOCALCOLUMNSORTDIRECTION, 5);
    // The page that edits this list is deliberately not shown in this test, so its controls are
    // never filled before SaveOptions runs.
    CSettingsStore::SetValue(OPTION_ASCIIFILES, std::string("TXT;HTML;"));
    auto dialog = Open();
    COptionsDlg& d = *dialog;
    // Nonsense in the keep-alive fields passes while keep-alive is off and is not stored.
    Type(Find<QLineEdit>(d, d.m_Connection2, 1052), "abc");
    Type(Find<QLineEdit>(d, d.m_Transfer, 1116), "");
    // Typed key by key on purpose, because setText would bypass the filter that drops the minus
    // sign.
    QTest::keyClicks(Find<QLineEdit>(d, d.m_Transfer, 1116), "-5");
    EXPECT_EQ(d.m_Transfer.Control(1116)->property("text").toString(), "5") << "the field takes digits only";
    d.OkButton()->click();
    ASSERT_EQ(d.result(), QDialog::Accepted);
    d.SaveOptions();
    // Field 1052 held \"abc\" on OK. With keep-alive off it was neither refused nor turned into a
    // number, so the earlier 40 survives.
    EXPECT_EQ(CSettingsStore::GetNumber(OPTION_INTERVALLOW), 40);
    EXPECT_EQ(CSettingsStore::GetNumber(OPTION_LOCALCOLUMNSORTDIRECTION), 5);
    EXPECT_EQ(CSettingsStore::GetText(OPTION_ASCIIFILES), "TXT;HTML;") << "a page never opened keeps its text";
}

// Two pages share the behaviour of a name list but differ in case: server names are turned to
// lower case, file extensions to upper case. Duplicates are found after that conversion.
TEST_P(OptionsDlgTest, NameListsAddInTheirCaseAndRefuseDuplicates)
{
    CSettingsStore::SetValue(OPTION_USEGSS, 1);
    CSettingsStore::SetValue(OPTION_GSSENABLEDSERVERS, std::string("kdc.example;"));
    // A lone separator stands for a list without entries, which gives the extension page an empty
    // list to start from.
    CSettingsStore::SetValue(OPTION_ASCIIFILES, std::string(";"));
    auto dialog = Open();
    COptionsDlg& d = *dialog;
    auto* entry = Find<QLineEdit>(d, d.m_Gss, 1048);
    auto* add = qobject_cast<QPushButton*>(d.m_Gss.Control(1157));
    // The duplicate is refused by disabling the Add button while typing, not by a message on
    // clicking it.
    QTest::keyClicks(entry, "KDC.EXAMPLE");
    EXPECT_FALSE(add->isEnabled()) << "the list holds it in lower case";
    Type(entry, "Realm.Example");
    ASSERT_TRUE(add->isEnabled());
    add->click();
    EXPECT_EQ(d.m_Gss.Names(), QStringList({"kdc.example", "realm.example"}));
    // Switching the feature off only disables the list and its entry field. The names remain and
    // are still written on saving, as the stored text at the end shows.
    qobject_cast<QCheckBox*>(d.m_Gss.Control(1205))->click();
    EXPECT_FALSE(d.m_Gss.Control(1158)->isEnabled());
    EXPECT_FALSE(d.m_Gss.Control(1048)->isEnabled());

    auto* typeEntry = Find<QLineEdit>(d, d.m_Type, 1203);
    EXPECT_FALSE(d.m_Type.Control(1204)->isEnabled()) << "an empty list leaves nothing to remove";
    QTest::keyClicks(typeEntry, "php");
    qobject_cast<QPushButton*>(d.m_Type.Control(1198))->click();
    // Typed without clearing first, so this also relies on Add having emptied the field. Otherwise
    // the text would be \"phpPhp\", which is no duplicate, and the button would be enabled.
    QTest::keyClicks(typeEntry, "Php");
    EXPECT_FALSE(d.m_Type.Control(1198)->isEnabled());
    d.OkButton()->click();
    ASSERT_EQ(d.result(), QDialog::Accepted);
    d.SaveOptions();
    EXPECT_EQ(CSettingsStore::GetText(OPTION_GSSENABLEDSERVERS), "kdc.example;realm.example;");
    EXPECT_EQ(CSettingsStore::GetText(OPTION_ASCIIFILES), "PHP;");
}

// Finds the field by the controlId property its widget carries, as the rule dialog is searched
// through its child widgets here. Returns null if no edit field has the id 1173.
QLineEdit* RuleSpeed(CSpeedRuleDlg& rule)
{
    for (auto* edit : rule.findChildren<QLineEdit*>()) {
        if (edit->property("controlId").toInt() == 1173)
            return edit;
    }
    return nullptr;
}

// Runs `work` on the rule dialog once it is open, then leaves it with OK.
void OnRuleDialog(std::function<void(CSpeedRuleDlg&)> work)
{
    // Must be called before the action that opens the rule dialog. That action blocks in the modal
    // event loop, and the zero timer fires inside this loop, when the dialog is already active.
    // The function object is copied because OnRuleDialog has returned by then.
    QTimer::singleShot(0, [work] {
        auto* dialog = qobject_cast<CSpeedRuleDlg*>(QApplication::activeModalWidget());
        // A failure here leaves only this callback, not the test that scheduled it.
        ASSERT_NE(dialog, nullptr);
        work(*dialog);
        dialog->OkButton()->click();
    });
}

// Keeps track of two rules by their speeds: 50 and 8 are added, 8 is edited to 120, 120 is moved
// to the top and 50 is removed. The one remaining rule must then reach the store and survive a
// restart.
TEST_P(OptionsDlgTest, SpeedRulesAreMadeEditedMovedAndDeletedAndReachTheStore)
{
    auto dialog = Open();
    COptionsDlg& d = *dialog;
    // Choosing limits by rules enables the list and disables the constant speed field; the click
    // on 1175 further down reverses this.
    Find<QRadioButton>(d, d.m_SpeedLimit, 1179)->click();
    auto* list = qobject_cast<QListWidget*>(d.m_SpeedLimit.Control(1180));
    EXPECT_TRUE(list->isEnabled());
    EXPECT_FALSE(d.m_SpeedLimit.Control(1182)->isEnabled());
    auto* add = qobject_cast<QPushButton*>(d.m_SpeedLimit.Control(1174));

    OnRuleDialog([](CSpeedRuleDlg& rule) {
        int days = 0;
        for (auto* box : rule.findChildren<QCheckBox*>()) {
            const int id = box->property("controlId").toInt();
            if (id >= 1002 && id <= 1008 && box->isChecked())
                ++days;
            // These three boxes must start unchecked. Together with the seven checked weekdays
            // this gives a rule without further conditions, which the check of the active speed at
            // the end depends on.
            if (id == 1009 || id == 1041 || id == 1194) {
                EXPECT_FALSE(box->isChecked());
            }
        }
        EXPECT_EQ(days, 7) << "a new rule applies on every weekday";
        QLineEdit* speed = RuleSpeed(rule);
        EXPECT_EQ(speed->text(), "8") << "a new rule starts at 8 kB/s";
        speed->setText("50");
    });
    add->click();
    // No change is made to this second rule, so it is accepted with its starting speed of 8.
    OnRuleDialog([](CSpeedRuleDlg&) {});
    add->click();
    ASSERT_EQ(list->count(), 2);

    // Edit the second rule by double click: it keeps its place and stays selected.
    list->setCurrentRow(1);
    OnRuleDialog([](CSpeedRuleDlg& rule) { RuleSpeed(rule)->setText("120"); });
    // The signal is emitted directly, which saves working out a mouse position. The call returns
    // only after the scheduled callback has closed the rule dialog.
    emit list->itemDoubleClicked(list->item(1));
    EXPECT_EQ(list->currentRow(), 1);
    EXPECT_EQ(d.m_SpeedLimit.m_DownloadRules.back()->m_nSpeed, 120);

    // The order goes from 50, 120 to 120, 50, and the selection must move along with the rule.
    qobject_cast<QPushButton*>(d.m_SpeedLimit.Control(1181))->click(); // Up
    EXPECT_EQ(list->currentRow(), 0);
    qobject_cast<QPushButton*>(d.m_SpeedLimit.Control(1181))->click(); // Up on the first does nothing
    EXPECT_EQ(d.m_SpeedLimit.m_DownloadRules.front()->m_nSpeed, 120);
    // After the move the rule with 50 is in row 1, so it has to be selected explicitly before it
    // is removed.
    list->setCurrentRow(1);
    qobject_cast<QPushButton*>(d.m_SpeedLimit.Control(1178))->click(); // Remove the 50 kB/s rule
    ASSERT_EQ(list->count(), 1);

    // Switching to a constant limit disables the list but keeps and stores its rules.
    Find<QRadioButton>(d, d.m_SpeedLimit, 1175)->click();
    EXPECT_FALSE(list->isEnabled());
    EXPECT_EQ(list->count(), 1);
    d.OkButton()->click();
    ASSERT_EQ(d.result(), QDialog::Accepted);
    d.SaveOptions();
    EXPECT_EQ(CSettingsStore::GetNumber(OPTION_SPEEDLIMITDOWNLOADTYPE), 1);
    // This copy is taken before the restart and serves as the reference for the text read back
    // afterwards.
    const SpeedLimitRuleList stored = CSettingsStore::CopySpeedLimitRules(SPEEDLIMIT_DOWNLOAD_RULES);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored.front()->m_nSpeed, 120);
    // The current time can be used without making the result depend on the day, because the rule
    // left over was created with all weekdays set.
    EXPECT_EQ(CSettingsStore::ActiveSpeedLimitRuleSpeed(SPEEDLIMIT_DOWNLOAD_RULES, std::time(nullptr)), 120)
        << "a rule on every weekday applies now";
    Restart();
    EXPECT_EQ(CSettingsStore::GetText(OPTION_SPEEDLIMITDOWNLOADRULES), CSettingsStore::GetSpeedLimitRulesText(stored));
}

// Escape means different things depending on the focus: in a page field it leaves the dialog
// alone, in the tree it rejects the dialog.
TEST_P(OptionsDlgTest, EscapeInAPageFieldKeepsTheDialogOpen)
{
    auto dialog = Open();
    auto* field = Find<QLineEdit>(*dialog, dialog->m_Connection2, 1289);
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_TRUE(dialog->isVisible());
    QTest::keyClick(dialog->Tree(), Qt::Key_Escape);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
}

TEST_P(OptionsDlgTest, TheLanguagePageSwitchesTheTexts)
{
    // The replaced texts outlive the dialog. The destructor restores them even when an assertion
    // leaves the test early, so later tests see the usual strings.
    struct Restore {
        ~Restore() { resources::ReplaceStrings({}); }
    } restore;
    const std::uint64_t v2280 = (std::uint64_t{2} << 48) | (std::uint64_t{2} << 32) | (std::uint64_t{8} << 16);
    const std::uint64_t v2270 = (std::uint64_t{2} << 48) | (std::uint64_t{2} << 32) | (std::uint64_t{7} << 16);
    const auto modules = [&] {
        return std::vector<LanguageModuleInfo>{
            {"Deutsch", v2280, {{2800, "Verbindung"}}},
            {"Old Tongue", v2270, {{2800, "Olde"}}},
        };
    };
    struct Case {
        const char* chosen;
        const char* storedAfter;
        const char* connectionTitle;
        std::size_t messages;
    };
    const Case cases[] = {
        {"Deutsch", "Deutsch", "Verbindung", 0},
        {"Old Tongue", "English", "Connection", 1}, // too old: message 2131, language kept
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.chosen);
        CSettingsStore::SetValue(OPTION_LANGUAGE, std::string("English"));
        // Needed between the cases: the first leaves the replaced texts active, and the second
        // expects \"Connection\" again.
        resources::ReplaceStrings({});
        platform::ClearRecordedUserInterfaceCalls();
        COptionsDlg dialog;
        // The module source is replaced before LoadOptions and before the language page is shown,
        // so the list holds these two modules plus English, three entries in all.
        dialog.m_LanguageModules = modules;
        dialog.LoadOptions();
        dialog.OpenModeless();
        auto* list = Find<QListWidget>(dialog, dialog.m_Language, 1053);
        ASSERT_EQ(list->count(), 3);
        EXPECT_EQ(list->currentItem()->text(), "English") << "the language in use is selected";
        list->setCurrentItem(list->findItems(test.chosen, Qt::MatchExactly).value(0));
        dialog.OkButton()->click();
        // A refused module does not stop the dialog from closing. The case differs only in the
        // stored language, the texts and the one message.
        ASSERT_EQ(dialog.result(), QDialog::Accepted);
        dialog.SaveOptions();
        EXPECT_EQ(CSettingsStore::GetText(OPTION_LANGUAGE), test.storedAfter);
        EXPECT_EQ(resources::LoadString(2800), test.connectionTitle);
        EXPECT_EQ(platform::RecordedMessageBoxes().size(), test.messages);
    }
}

// Covers the choice of the help file: the one for the current language comes first, then the
// general one, and if neither exists the Help button is disabled.
TEST_P(OptionsDlgTest, HelpShowsTheOptionsTopicOfTheHelpFileAndIsOffWithoutOne)
{
    struct Case {
        const char* language;
        std::vector<std::string> files; // in the program folder
        const char* shown;              // the help file shown, or null: Help is disabled
    };
    const Case cases[] = {
        {"English", {}, nullptr},
        {"English", {"Morovanta.html"}, "Morovanta.html"},
        {"Français", {"Morovanta.html", "MorovantaFrench.html"}, "MorovantaFrench.html"},
        {"Français", {"Morovanta.html"}, "Morovanta.html"},
        {"English", {"Morovanta.html", "MorovantaFrench.html"}, "Morovanta.html"},
    };
    const std::string program = CProgramDir::Get() + "help/";
    ::mkdir(program.c_str(), 0755);
    for (const Case& test : cases) {
        SCOPED_TRACE(std::string(test.language) + " " + std::to_string(test.files.size()));
        // The folder outlives each case, so files of the previous one must go first. Failing to
        // remove a file that does not exist is of no concern.
        for (const char* name : {"Morovanta.html", "MorovantaFrench.html"})
            std::remove((program + name).c_str());
        for (const std::string& name : test.files)
            WriteFile(program + name, "<html><a name=\"configuration\"></a></html>");
        CSettingsStore::SetValue(OPTION_LANGUAGE, std::string(test.language));
        auto dialog = std::make_unique<COptionsDlg>();
        std::vector<QUrl> shown;
        // Takes the place of opening a viewer and records the address instead. It is set before
        // the dialog opens.
        dialog->m_OpenHelp = [&](const QUrl& address) { shown.push_back(address); };
        dialog->LoadOptions();
        dialog->OpenModeless();
        QPushButton* help = dialog->HelpButton();
        EXPECT_EQ(help->isEnabled(), test.shown != nullptr);
        // Clicked in the disabled case as well: a disabled Qt button ignores click(), so nothing
        // may be recorded.
        help->click();
        if (test.shown == nullptr) {
            EXPECT_TRUE(shown.empty());
            continue;
        }
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].toLocalFile().toStdString(), program + test.shown);
        EXPECT_EQ(shown[0].fragment(), "options-2800") << "the topic of the page shown first";
        EXPECT_TRUE(dialog->isVisible()) << "the dialog stays open";
    }
}

// Compares the number fields with the password field on the same page, which is expected to take
// up the spare width.
TEST_P(OptionsDlgTest, NumberFieldsAreAsWideAsTheirNumbersAndTextFieldsTakeTheRow)
{
    COptionsDlg dialog;
    dialog.LoadOptions();
    dialog.OpenModeless();
    // The extra width makes the difference visible; in a narrow dialog a stretched field and a
    // fixed one could be nearly equally wide.
    dialog.resize(900, dialog.height());
    dialog.ShowPage(&dialog.m_Connection2);
    auto* delay = qobject_cast<QLineEdit*>(dialog.m_Connection2.Control(1018));
    auto* password = qobject_cast<QLineEdit*>(dialog.m_Connection2.Control(1289));
    ASSERT_NE(delay, nullptr);
    ASSERT_NE(password, nullptr);
    // Lets the pending resize and layout events run, as the widths read below would otherwise be
    // out of date.
    QApplication::processEvents();
    EXPECT_GE(delay->width(), delay->fontMetrics().horizontalAdvance(QStringLiteral("999999")));
    EXPECT_LT(delay->width(), password->width() / 2) << "a number field does not stretch across the page";
    auto* timeout = qobject_cast<QLineEdit*>(dialog.m_Connection2.Control(1193));
    ASSERT_NE(timeout, nullptr);
    EXPECT_LT(timeout->width(), password->width() / 2);
    EXPECT_TRUE(guitest::SaveScreenshot(dialog, "dialogs-options-number-fields"));
}

// Walks through all pages the dialog knows and compares its size with the size at opening, so one
// large page cannot make the dialog jump.
TEST_P(OptionsDlgTest, TheDialogKeepsItsSizeFromPageToPageAndNoPageIsSqueezed)
{
    COptionsDlg dialog;
    dialog.LoadOptions();
    dialog.OpenModeless();
    QApplication::processEvents();
    const QSize opened = dialog.size();
    for (const auto& [page, titleId] : dialog.m_PageTitleIds) {
        SCOPED_TRACE(resources::LoadString(titleId));
        // The map holds its pages as pointers to const, while ShowPage needs a page it can change,
        // hence the cast.
        dialog.ShowPage(const_cast<CSAPrefsSubDlg*>(page));
        QApplication::processEvents();
        EXPECT_EQ(dialog.size(), opened);
        // Never squeezed: what the area cannot hold scrolls.
        const QWidget* window = page->Window();
        EXPECT_GE(window->width(), window->minimumSizeHint().width());
        EXPECT_GE(window->height(), window->minimumSizeHint().height());
    }
    dialog.ShowPage(&dialog.m_SpeedLimit);
    EXPECT_TRUE(guitest::SaveScreenshot(dialog, "dialogs-options-same-size-on-every-page"));
}

// Ties the dialog to the help document: a page added without a matching topic fails here, and so
// does a link inside the document without a target.
TEST_P(OptionsDlgTest, TheShippedHelpHasTheTopicOfEveryPage)
{
    std::ifstream shipped(std::string(MOROVANTA_BINARY_DIR) + "/help/Morovanta.html");
    ASSERT_TRUE(shipped.good()) << "the help beside the program in the build folder";
    const std::string help((std::istreambuf_iterator<char>(shipped)), std::istreambuf_iterator<char>());
    COptionsDlg dialog;
    // Set directly, so the help file does not depend on the language or the program folder in this
    // test.
    dialog.m_HelpFile = std::string(MOROVANTA_BINARY_DIR) + "/help/Morovanta.html";
    std::vector<QUrl> shown;
    dialog.m_OpenHelp = [&](const QUrl& address) { shown.push_back(address); };
    dialog.LoadOptions();
    dialog.OpenModeless();
    ASSERT_EQ(dialog.m_PageTitleIds.size(), 21u);
    for (const auto& [page, titleId] : dialog.m_PageTitleIds) {
        // Help on each page opens that page's topic, and the help has it.
        dialog.ShowPage(const_cast<CSAPrefsSubDlg*>(page));
        dialog.HelpButton()->click();
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.back().fragment().toStdString(), OptionsPageHelpTopic(titleId));
        // The document is searched as plain text, so an anchor is found only if written exactly as
        // id=\"...\" with double quotes.
        EXPECT_NE(help.find("id=\"" + OptionsPageHelpTopic(titleId) + "\""), std::string::npos)
            << resources::LoadString(titleId);
    }
    EXPECT_EQ(shown.size(), 21u);
    for (const char* topic : {kHelpContentsTopic, kHelpIndexTopic, kHelpSearchTopic, kHelpOptionsTopic})
        EXPECT_NE(help.find(std::string("id=\"") + topic + "\""), std::string::npos) << topic;
    // Every link inside the document leads to a place in it.
    for (std::size_t at = help.find("href=\"#"); at != std::string::npos; at = help.find("href=\"#", at + 1)) {
        // The searched prefix is 7 characters long, so the target starts at at + 7 and ends before
        // the next quotation mark: href=\"#abc\" yields abc.
        const std::string target = help.substr(at + 7, help.find('"', at + 7) - at - 7);
        EXPECT_NE(help.find("id=\"" + target + "\""), std::string::npos) << target;
    }
}

// Creates the two runs of each dialog test and names them after the backend, so a failure shows
// which store it belongs to.
INSTANTIATE_TEST_SUITE_P(Backends, OptionsDlgTest, testing::Values(Backend::Registry, Backend::SettingsFile),
                         [](const testing::TestParamInfo<Backend>& info) { return sitetest::BackendName(info.param); });

} // namespace

namespace {

// A line holds an extension, a blank and a program; the stored form joins both with ';'. A ';'
// inside either part is stored with a blank after it, which tells it apart from a separator: \"c
// /opt/a;b/run\" becomes \"c;/opt/a; b/run\". Extensions containing a blank are quoted in the
// lines, and one whose quotation mark is never closed is dropped.
TEST(FileAssociations, LinesBecomeTheStoredFormAndBack)
{
    struct Case {
        const char* lines;
        const char* stored;
    };
    const Case cases[] = {
        // Lines without a blank, or with a quotation mark inside the extension, are dropped.
        {"txt c:\\editor.exe\r\n\"my ext\" c:\\a.exe\r\nbad\r\nx\"y z\r\n", "txt;c:\\editor.exe;my ext;c:\\a.exe"},
        {"  log   /usr/bin/less  \n\n", "log;/usr/bin/less"},
        {"c /opt/a;b/run\n", "c;/opt/a; b/run"},
        {"a;b /bin/x\n", "a; b;/bin/x"},
        {"\"unclosed /bin/x\n", ""},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.lines);
        EXPECT_EQ(StoredFromAssociationLines(QString::fromUtf8(test.lines)), QString::fromUtf8(test.stored));
    }
    // The way back ends each line with CR LF, although plain LF is accepted as input, and adds
    // quotation marks only where the extension contains a blank.
    EXPECT_EQ(AssociationLinesFromStored("txt;c:\\editor.exe;my ext;c:\\a.exe"),
              "txt c:\\editor.exe\r\n\"my ext\" c:\\a.exe\r\n");
    EXPECT_EQ(AssociationLinesFromStored("c;/opt/a; b/run"), "c /opt/a;b/run\r\n") << "a ';' of a path is shown again";
    EXPECT_EQ(AssociationLinesFromStored("a; b;/bin/x"), "a;b /bin/x\r\n");
}

} // namespace
