/*
 * Drives the small dialogs as a user would, with simulated keys and clicks, and reads the outcome
 * from their widgets and public members. Input members are set before a dialog opens, and results
 * are read after OK has been clicked. Most dialogs are shown without blocking, so a test can act
 * on them directly; the folder picker runs modally and is driven by a timer. Message boxes are
 * checked through the platform layer's record of calls.
 */
#include "../mainwindow/GuiTestSupport.h"

#include "dialogs/ChangePasswordDlg.h"
#include "dialogs/FileAttributesDlg.h"
#include "dialogs/FolderBrowseDlg.h"
#include "dialogs/InputDlg.h"
#include "dialogs/TransferAsUserDlg.h"
#include "platform/UserInterfaceHooks.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// The message box hook and the recorded calls live outside the dialogs and would outlast a test.
// Resetting both before each one lets a test count boxes from zero.
class SmallDialogsTest : public testing::Test {
protected:
    void SetUp() override
    {
        platform::InstallMessageBoxHook({});
        platform::ClearRecordedUserInterfaceCalls();
    }
};

// The '*' argument masks the entry. Here OK is enabled from the start and the check for text
// happens on the click, which shows a message and leaves the dialog open for another try.
TEST_F(SmallDialogsTest, PasswordPromptOpensWithOkEnabledAndRefusesAnEmptyEntry)
{
    CInputDlg dialog(2704, 2705, '*');
    dialog.OpenModeless();
    EXPECT_EQ(dialog.windowTitle(), "Enter your password");
    EXPECT_EQ(dialog.Edit()->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(dialog.OkButton()->isEnabled());
    dialog.OkButton()->click();
    EXPECT_TRUE(dialog.isVisible()) << "an empty entry keeps the dialog open";
    const auto boxes = platform::RecordedMessageBoxes();
    // The assertion stops the test before boxes[0] is read if no box was recorded.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "You have to enter a string!");
    QTest::keyClicks(dialog.Edit(), QStringLiteral("s3cret"));
    dialog.OkButton()->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.m_String, "s3cret");
}

TEST_F(SmallDialogsTest, PlainInputEnablesOkOnlyWithTextAndSelectsThePresetRange)
{
    CInputDlg dialog(2700, 2701, 0);
    dialog.m_String = QStringLiteral("/home/user/New folder");
    // The range is counted in characters with the end excluded: "/home/user/" takes up 0 to 10, so
    // 11 to 21 covers the ten characters of "New folder".
    dialog.m_nSelStart = 11;
    dialog.m_nSelEnd = 21;
    dialog.OpenModeless();
    EXPECT_EQ(dialog.Edit()->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(dialog.Edit()->selectedText(), "New folder");
    EXPECT_TRUE(dialog.OkButton()->isEnabled());
    // Without masking, OK follows the text as it changes, going off when the field is cleared and
    // on again at the first key.
    dialog.Edit()->clear();
    EXPECT_FALSE(dialog.OkButton()->isEnabled());
    QTest::keyClicks(dialog.Edit(), QStringLiteral("x"));
    EXPECT_TRUE(dialog.OkButton()->isEnabled());
}

// Boxes 0 to 8 run through owner, group and public, each as read, write, execute. A member value
// of 2 means the files differ, which shows as a partly checked box and turns that whole digit into
// "x". Owner write is 2 here, while group and public have read alone, hence "x44".
TEST_F(SmallDialogsTest, FileAttributesKeepBoxesAndNumericValueInStep)
{
    CFileAttributesDlg dialog;
    dialog.SetFileCount(3);
    dialog.m_nOwnerRead = 1;
    dialog.m_nOwnerWrite = 2; // differs between the files
    dialog.m_nGroupRead = 1;
    dialog.m_nPublicRead = 1;
    dialog.OpenModeless();
    EXPECT_EQ(dialog.Box(1)->checkState(), Qt::PartiallyChecked);
    EXPECT_EQ(dialog.NumericField()->text(), "x44");

    struct Case {
        const char* typed;
        bool okEnabled;
        const char* boxes; // nine states after the change, "" when they stay as they were
    };
    // In the expected strings 1 is checked, 2 partly checked and 0 unchecked. "7x0" sets the owner
    // boxes, makes the three group boxes partial and clears the public ones. "649" has a digit
    // that isn't octal and "64" is too short, so both disable OK and leave the boxes alone.
    const Case cases[] = {
        {"0644", true, "110100100"}, {"755", true, "111101101"}, {"7x0", true, "111222000"},
        {"649", false, ""},          {"64", false, ""},
    };
    for (const Case& c : cases) {
        // The snapshot is taken before the field is cleared, so the rejected rows also show that
        // an empty field leaves the boxes unchanged.
        QString before;
        for (int i = 0; i < 9; ++i)
            before += QString::number(dialog.Box(i)->checkState() == Qt::Checked            ? 1
                                      : dialog.Box(i)->checkState() == Qt::PartiallyChecked ? 2
                                                                                            : 0);
        dialog.NumericField()->clear();
        QTest::keyClicks(dialog.NumericField(), QString::fromLatin1(c.typed));
        EXPECT_EQ(dialog.OkButton()->isEnabled(), c.okEnabled) << c.typed;
        QString after;
        for (int i = 0; i < 9; ++i)
            after += QString::number(dialog.Box(i)->checkState() == Qt::Checked            ? 1
                                     : dialog.Box(i)->checkState() == Qt::PartiallyChecked ? 2
                                                                                           : 0);
        EXPECT_EQ(after.toStdString(), *c.boxes ? c.boxes : before.toStdString()) << c.typed;
    }

    dialog.NumericField()->clear();
    // Public execute is box 8, unchecked after this entry. One click checks it, so the last digit
    // goes from 4 to 5 while the leading 2 stays and ends up in m_nSpecialDigit. Typing has also
    // settled owner write, which began as differing.
    QTest::keyClicks(dialog.NumericField(), QStringLiteral("2644"));
    // A click on a box writes the numeric value again, keeping the leading digit.
    dialog.Box(8)->click();
    EXPECT_EQ(dialog.NumericField()->text(), "2645");
    dialog.OkButton()->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.m_nSpecialDigit, 2);
    EXPECT_EQ(dialog.m_nOwnerWrite, 1);
    EXPECT_EQ(dialog.m_nGroupWrite, 0);
    EXPECT_EQ(dialog.m_nPublicExecute, 1);
}

// With one file nothing can differ, so the boxes have no partial state. Owner read and write add
// up to 4 + 2, giving "600".
TEST_F(SmallDialogsTest, SingleFileAttributesHaveTwoStateBoxes)
{
    CFileAttributesDlg dialog;
    dialog.SetFileCount(1);
    dialog.m_nOwnerRead = dialog.m_nOwnerWrite = 1;
    dialog.OpenModeless();
    EXPECT_FALSE(dialog.Box(0)->isTristate());
    EXPECT_EQ(dialog.NumericField()->text(), "600");
}

TEST_F(SmallDialogsTest, ChangePasswordNeedsOldNewAndAnExactConfirmation)
{
    CChangePasswordDlg dialog;
    dialog.show();
    EXPECT_FALSE(dialog.OkButton()->isEnabled());
    struct Case {
        const char* old;
        const char* next;
        const char* confirm;
        bool ok;
    };
    // The confirmation has to match in case too, so "new" fails against "New". In the last row the
    // two fields agree, but both are empty, which is still not enough. OK has to switch off again
    // after the first row enabled it.
    const Case cases[] = {
        {"old", "New", "New", true},
        {"old", "New", "new", false},
        {"", "New", "New", false},
        {"old", "", "", false},
    };
    for (const Case& c : cases) {
        dialog.Field(1156)->setText(QString::fromLatin1(c.old));
        dialog.Field(1154)->setText(QString::fromLatin1(c.next));
        dialog.Field(1155)->setText(QString::fromLatin1(c.confirm));
        EXPECT_EQ(dialog.OkButton()->isEnabled(), c.ok) << c.old << "/" << c.next << "/" << c.confirm;
    }
    EXPECT_EQ(dialog.Field(1154)->echoMode(), QLineEdit::Password);
}

TEST_F(SmallDialogsTest, TransferAsNeedsAUserAndMayHaveNoPassword)
{
    CTransferAsUserDlg dialog;
    dialog.show();
    EXPECT_FALSE(dialog.OkButton()->isEnabled());
    // A user name alone enables OK; the password field is never touched and comes back empty. The
    // box is clicked once, so it has to start unticked for m_bTransferNow to end up true.
    QTest::keyClicks(dialog.UserField(), QStringLiteral("alice"));
    EXPECT_TRUE(dialog.OkButton()->isEnabled());
    dialog.TransferNowBox()->click();
    dialog.OkButton()->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.m_User, "alice");
    EXPECT_EQ(dialog.m_Pass, "");
    EXPECT_TRUE(dialog.m_bTransferNow);
}

TEST(FolderBrowse, LongPathsLoseTheEndOfTheirMiddleFirst)
{
    const QFontMetrics metrics(QApplication::font());
    const QString path = QStringLiteral("/one/two/three/file");
    EXPECT_EQ(CFolderBrowseDlg::ShortenPath(path, 10000, metrics), path);
    // Widths are measured from the expected results, so the test doesn't depend on the font in
    // use. At this width "two/three" is cut from its end to "tw".
    const int width = metrics.horizontalAdvance(QStringLiteral("/one/tw.../file"));
    EXPECT_EQ(CFolderBrowseDlg::ShortenPath(path, width, metrics), "/one/tw.../file");
    // Once the middle is used up, the file name loses characters from its start, leaving "le". A
    // path with a single part, as below, has no middle and is returned whole even when it doesn't
    // fit.
    const int shorter = metrics.horizontalAdvance(QStringLiteral("/one/...le"));
    EXPECT_EQ(CFolderBrowseDlg::ShortenPath(path, shorter, metrics), "/one/...le");
    EXPECT_EQ(CFolderBrowseDlg::ShortenPath(QStringLiteral("/file"), 1, metrics), "/file");
}

TEST(FolderBrowse, InitialFolderIsSelectedAndShownAndThePickIsReturned)
{
    const QString folder = QDir::tempPath();
    CInitialFolderBrowseDlg dialog(nullptr, 3001);
    EXPECT_EQ(dialog.m_Title, "Please select local folder.");
    dialog.SetInitialFolder(folder);
    QString status;
    // DoModal blocks until the dialog closes, so the checks are queued first and run inside its
    // event loop. OpenDialog is expected to return the picker only during that time and null
    // afterwards. The status text is copied out here to be checked later.
    QTimer::singleShot(100, [&] {
        QFileDialog* open = dialog.OpenDialog();
        ASSERT_NE(open, nullptr);
        status = dialog.StatusText();
        // QFileDialog::accept is protected, so the slot is called by name through the meta-object.
        QMetaObject::invokeMethod(open, "accept");
    });
    EXPECT_TRUE(dialog.DoModal());
    EXPECT_FALSE(status.isEmpty());
    // Canonical paths are compared because the temporary folder may be reached through a symbolic
    // link or be written with a trailing slash.
    EXPECT_EQ(QDir(dialog.GetFolderPath()).canonicalPath(), QDir(folder).canonicalPath());
    EXPECT_EQ(dialog.OpenDialog(), nullptr);
}

} // namespace
