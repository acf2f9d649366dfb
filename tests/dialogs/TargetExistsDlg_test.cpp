/*
 * Drives the file-exists dialog through its widgets and checks what it shows and what the static
 * ProcessRequest answers. A test of ProcessRequest builds a request with Request() and, where a
 * dialog is due, first queues scripted answers, because the dialog opens and closes inside the
 * call. Passing true as the second argument asks for an answer without a dialog. The remembered
 * action is static state shared by all tests, so the fixture resets it around each one.
 */
#include "../mainwindow/DialogAnswerer.h"
#include "../mainwindow/GuiTestSupport.h"

#include "dialogs/TargetExistsDlg.h"
#include "engine/AsyncRequest.h"
#include "engine/FileExistsCheck.h"
#include "platform/Time.h"
#include "queue/QueueItem.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class TargetExistsDlgTest : public testing::Test {
protected:
    void SetUp() override { CTargetExistsDlg::SetDefaultAction(FILEEXISTS_ASK); }
    void TearDown() override { CTargetExistsDlg::SetDefaultAction(FILEEXISTS_ASK); }

    // m_pExistingTime and m_pTransferFile are left unset; a test that needs a transfer file adds
    // it. The caller must keep the result alive while it uses a reference into it.
    static std::unique_ptr<CFileExistsRequest> Request()
    {
        auto made = std::make_unique<CFileExistsRequest>();
        CFileExistsRequest& request = *made;
        request.m_ExistingPath = "/home/user/downloads/";
        request.m_ExistingName = "report.txt";
        request.m_NewPath = "/pub/";
        request.m_NewName = "report.txt";
        request.m_nExistingSize = 12;
        request.m_nNewSize = 3456789;
        request.m_pNewTime = std::make_unique<platform::CTime>(1'700'000'000);
        return made;
    }
    // Picks `action` in the dialog, ticks "always" when asked, and presses OK.
    static guitest::DialogAnswerer::Action Choose(int action, bool always = false)
    {
        // Captures by copy, since it runs when the dialog opens, after Choose has returned. The
        // cast is unchecked, so queue this only for a TargetExistsDlg.
        return [=](QWidget& window) {
            auto& dialog = static_cast<CTargetExistsDlg&>(window);
            // The button ids are the FILEEXISTS_ values themselves; a value without a button would
            // give a null pointer here.
            dialog.Actions()->button(action)->click();
            dialog.AlwaysBox()->setChecked(always);
            dialog.OkButton()->click();
        };
    }
};

TEST_F(TargetExistsDlgTest, ShowsBothFilesWithUnknownSizesAndTimesSaidSo)
{
    const auto requestRecord = Request();
    CFileExistsRequest& request = *requestRecord;
    CTargetExistsDlg dialog;
    // The existing file gets a size but no time, the new one the reverse: -1 replaces the
    // request's 3456789, so each "unknown" text appears once.
    dialog.SetFileInfo("/home/user/downloads/report.txt", request.m_nExistingSize, nullptr, "/pub/report.txt", -1,
                       request.m_pNewTime.get());
    dialog.OpenModeless();
    EXPECT_EQ(dialog.windowTitle(), "File already exists");
    EXPECT_EQ(dialog.FieldText(1030), "/home/user/downloads/report.txt");
    EXPECT_EQ(dialog.FieldText(1038), "12 bytes");
    EXPECT_EQ(dialog.FieldText(1028), "Date/Time unknown");
    EXPECT_EQ(dialog.FieldText(1039), "Size unknown");
    EXPECT_TRUE(dialog.FieldText(1029).contains(":")) << dialog.FieldText(1029).toStdString();
    EXPECT_EQ(dialog.Actions()->checkedId(), FILEEXISTS_OVERWRITE);
    EXPECT_TRUE(guitest::SaveScreenshot(dialog, "dialogs-file-exists"));
}

TEST_F(TargetExistsDlgTest, LongPathsKeepTheirHeadAndFileName)
{
    QLabel label;
    label.setFixedWidth(200);
    const QFontMetrics metrics(label.font());
    const QString longPath = "/home/user/" + QString(60, 'm') + "/deeper/still/report-of-the-year.txt";
    const QString shown = CTargetExistsDlg::FitPathToControl(label, longPath);
    EXPECT_TRUE(shown.startsWith("/home")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(".../report-of-the-year.txt")) << shown.toStdString();
    // 4 pixels less than the label's 200, so the shortened text must leave a margin.
    EXPECT_LE(metrics.horizontalAdvance(shown), 196);

    struct Case {
        QString path;
        QString shown;
    };
    const Case unchanged[] = {
        {"", ""},
        {"/pub/short.txt", "/pub/short.txt"},
        {QString(80, 'n'), QString(80, 'n')}, // no separator: shown whole and clipped
    };
    for (const Case& c : unchanged)
        EXPECT_EQ(CTargetExistsDlg::FitPathToControl(label, c.path), c.shown) << c.path.toStdString();
}

TEST_F(TargetExistsDlgTest, RemembersTheChoiceOnlyWhenAlwaysIsTicked)
{
    struct Case {
        int action;
        bool always;
    };
    // Resume without the tick leaves nothing behind, so the silent call gives nullopt; skip with
    // the tick is remembered and comes back from the silent call.
    const Case cases[] = {{FILEEXISTS_RESUME, false}, {FILEEXISTS_SKIP, true}};
    for (const Case& c : cases) {
        CTargetExistsDlg::SetDefaultAction(FILEEXISTS_ASK);
        // One answer is queued for two ProcessRequest calls: the silent one must not open a
        // dialog.
        guitest::DialogAnswerer answerer;
        answerer.Expect("TargetExistsDlg", Choose(c.action, c.always));
        const auto requestRecord = Request();
        CFileExistsRequest& request = *requestRecord;
        EXPECT_EQ(CTargetExistsDlg::ProcessRequest(request, false), c.action);
        EXPECT_EQ(CTargetExistsDlg::HasDefaultAction(), c.always);
        const auto laterRecord = Request();
        CFileExistsRequest& later = *laterRecord;
        // Without a remembered action a silent answer is impossible.
        EXPECT_EQ(CTargetExistsDlg::ProcessRequest(later, true),
                  c.always ? std::optional<int>(c.action) : std::nullopt);
        EXPECT_TRUE(answerer.Unexpected().isEmpty());
    }
}

TEST_F(TargetExistsDlgTest, ClosingTheDialogOrTheRenamePromptSkips)
{
    // Answers are queued in the order the dialogs appear: one for the first call, then two for
    // each rename, the choice and the name prompt. Done() at the end confirms that all five were
    // used.
    guitest::DialogAnswerer answerer;
    answerer.Expect("TargetExistsDlg", [](QWidget& dialog) { static_cast<QDialog&>(dialog).reject(); });
    answerer.Expect("TargetExistsDlg", Choose(FILEEXISTS_RENAME));
    answerer.Expect("InputDlg", [](QWidget& dialog) { static_cast<QDialog&>(dialog).reject(); });
    answerer.Expect("TargetExistsDlg", Choose(FILEEXISTS_RENAME));
    answerer.Expect("InputDlg", [](QWidget& dialog) {
        // The edit must be empty or fully selected by now, since exactly the typed name is
        // expected afterwards.
        QTest::keyClicks(dialog.findChild<QLineEdit*>(), "renamed.txt");
        QMetaObject::invokeMethod(&dialog, "accept");
    });
    const auto closedRecord = Request();
    CFileExistsRequest& closed = *closedRecord;
    EXPECT_EQ(CTargetExistsDlg::ProcessRequest(closed, false), FILEEXISTS_SKIP);
    const auto cancelledRecord = Request();
    CFileExistsRequest& cancelled = *cancelledRecord;
    EXPECT_EQ(CTargetExistsDlg::ProcessRequest(cancelled, false), FILEEXISTS_SKIP);
    // A cancelled prompt turns the rename into a skip and must leave the name as it was.
    EXPECT_EQ(cancelled.m_ExistingName, "report.txt");
    const auto renamedRecord = Request();
    CFileExistsRequest& renamed = *renamedRecord;
    EXPECT_EQ(CTargetExistsDlg::ProcessRequest(renamed, false), FILEEXISTS_RENAME);
    EXPECT_EQ(renamed.m_ExistingName, "renamed.txt");
    EXPECT_TRUE(answerer.Done());

    // A remembered rename still needs the prompt, so it cannot be answered silently.
    CTargetExistsDlg::SetDefaultAction(FILEEXISTS_RENAME);
    const auto silentRecord = Request();
    CFileExistsRequest& silent = *silentRecord;
    EXPECT_EQ(CTargetExistsDlg::ProcessRequest(silent, true), std::nullopt);
}

TEST_F(TargetExistsDlgTest, EditedFileIsOverwrittenWhateverIsRemembered)
{
    CTargetExistsDlg::SetDefaultAction(FILEEXISTS_SKIP);
    const auto requestRecord = Request();
    CFileExistsRequest& request = *requestRecord;
    request.m_pTransferFile = std::make_unique<CTransferFileInfo>();
    request.m_pTransferFile->m_bDownload = 0;
    request.m_pTransferFile->m_nUserData = OPENMODE_DELETETEMP;
    EXPECT_EQ(CTargetExistsDlg::ProcessRequest(request, true), FILEEXISTS_OVERWRITE);
    // Only the direction changes: on a download the same OPENMODE_DELETETEMP mark has no effect,
    // so the remembered skip applies.
    request.m_pTransferFile->m_bDownload = 1;
    EXPECT_EQ(CTargetExistsDlg::ProcessRequest(request, true), FILEEXISTS_SKIP);
}

} // namespace
