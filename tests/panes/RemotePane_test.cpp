// The remote pane over the real engine: listings of real servers shown and sorted, the
// list's commands against vsftpd with the list and the tree following, folder downloads
// and deletions walked through the command queue, and hostile or huge listings from the
// scripted peer.
#include "../mainwindow/DialogAnswerer.h"
#include "../mainwindow/GuiTestSupport.h"
#include "../mainwindow/ProgramTestSupport.h"
#include "Peers.h"
#include "SettingsFixture.h"
#include "TempFolder.h"

#include "core/DirectoryListing.h"
#include "core/OptionTable.h"
#include "core/SettingsStore.h"
#include "core/TransferFileInfo.h"
#include "dialogs/FileAttributesDlg.h"
#include "dialogs/InputDlg.h"
#include "engine/EngineTypes.h"
#include "session/EngineCommandQueue.h"
#include "mainwindow/MainFrame.h"
#include "mainwindow/MorovantaApp.h"
#include "panes/PaneView.h"
#include "mainwindow/StatusView.h"
#include "panes/FtpTreeView.h"
#include "panes/FtpView.h"
#include "panes/RemoteListCtrl.h"
#include "panes/RemotePathCombo.h"
#include "panes/RemoteTreeCtrl.h"
#include "session/TransferSink.h"
#include "queue/QueueListCtrl.h"
#include "platform/UserInterfaceHooks.h"

#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <utime.h>

namespace {

using testsupport::FtpScript;
using testsupport::ScriptedFtpPeer;

// Keeps what the list queues instead of transferring it.
class RecordingSink : public CTransferSink {
public:
    // Stores a copy of the item, so a test can still examine it after the walk that produced it
    // has ended.
    void AddQueueItem(const CQueuedTransfer& item) override { items.push_back(item); }
    // Notes the argument and starts nothing, so the number of entries tells how often the list
    // asked for processing.
    void ProcessQueue(int how) override { processed.push_back(how); }
    std::vector<CQueuedTransfer> items;
    std::vector<int> processed;
};

// Every file below a folder, as paths relative to it.
void Walk(const std::string& top, const std::string& relative, std::vector<std::string>& out)
{
    // An empty `relative` opens `top` itself. A folder that can't be opened adds nothing to `out`
    // and raises no error, so it looks like an empty one apart from its own entry.
    DIR* dir = ::opendir((top + "/" + relative).c_str());
    if (dir == nullptr)
        return;
    while (const dirent* entry = ::readdir(dir)) {
        // Copied into a string because the entry's buffer may be overwritten by the next readdir.
        const std::string name = entry->d_name;
        // Without this the recursion would enter "." again and again and climb out of `top`
        // through "..".
        if (name == "." || name == "..")
            continue;
        // With `relative` "tree" and name "sub" the child is "tree/sub"; at the top level the name
        // stands alone, without a leading slash.
        const std::string child = relative.empty() ? name : relative + "/" + name;
        // Zeroed first because the result of lstat is not checked: after a failure the mode is 0
        // and the entry counts as a file. lstat does not follow links, so a link to a folder is
        // listed but not entered.
        struct stat status {};
        ::lstat((top + "/" + child).c_str(), &status);
        // The trailing slash tells an empty folder from a file of the same name when a test
        // compares the paths.
        out.push_back(child + (S_ISDIR(status.st_mode) ? "/" : ""));
        if (S_ISDIR(status.st_mode))
            Walk(top, child, out);
    }
    ::closedir(dir);
    // readdir gives no fixed order. Each level sorts what has been gathered so far and the
    // outermost call sorts last, so the caller gets one bytewise order: "top.txt" comes before
    // "tree/" because 'o' is below 'r'.
    std::sort(out.begin(), out.end());
}

// Gives a file or folder a fixed access and modification time, noon UTC on the given day. Noon
// keeps the calendar day the same in time zones from twelve hours behind UTC to just under twelve
// ahead, so the date column can be compared as text.
void SetTime(const std::string& path, int year, int month, int day)
{
    std::tm when{};
    // std::tm counts years from 1900 and months from 0: 2019, 3, 4 is stored as 119, 2, 4.
    when.tm_year = year - 1900;
    when.tm_mon = month - 1;
    when.tm_mday = day;
    when.tm_hour = 12;
    // timegm reads the fields as UTC, where mktime would apply the machine's own time zone.
    const std::time_t time = ::timegm(&when);
    const utimbuf times{time, time};
    ::utime(path.c_str(), &times);
}

// Runs the whole program for each test and drives its remote list and tree directly. The program
// object owns the window; the raw pointers beside it are borrowed from it and hold from SetUp
// until TearDown closes the program. Commands run asynchronously, so a test starts one, then waits
// on a condition, then checks the list, the log or the server's files.
class RemotePaneTest : public testsupport::SettingsFixture {
protected:
    void SetUp() override
    {
        SettingsFixture::SetUp();
        // The options are stored before the program object is created. Plain byte sizes let a cell
        // be compared with an exact text such as "1234".
        CSettingsStore::SetValue(OPTION_REMOTEFILESIZEFORMAT, SIZEFORMAT_BYTES);
        CSettingsStore::SetValue(OPTION_USEDIRECTORYCACHE, 1);
        CSettingsStore::SetValue(OPTION_SHOWREMOTETREEVIEW, 1);
        app = std::make_unique<CMorovantaApp>(folder_->Sub("program/"));
        // A failure here ends SetUp, so the test body is not run and the pointers below stay null;
        // TearDown still runs.
        ASSERT_TRUE(app->InitInstance({"-config", SettingsFile()}));
        frame = app->MainFrame();
        queue = frame->CommandQueue();
        list = frame->GetRemoteListView()->ListCtrl();
        tree = frame->GetRemoteTreeView()->TreeCtrl();
        // Message boxes are answered at once without a window, and their texts are kept in order.
        // Tests count them to prove that a question was or was not asked.
        platform::InstallMessageBoxHook([this](const platform::MessageBoxCall& call) {
            boxes.push_back(call.text);
            // Yes to a yes/no question lets deletions go ahead; other boxes get OK.
            return (call.type & platform::MB_YESNO) == platform::MB_YESNO ? platform::IDYES : platform::IDOK;
        });
    }
    void TearDown() override
    {
        // The hook captures this fixture, so an empty one replaces it before the fixture goes
        // away.
        platform::InstallMessageBoxHook({});
        // Null when set-up ended before the program was created.
        if (app) {
            guitest::CloseProgram(app);
        }
        SettingsFixture::TearDown();
    }
    // The newline stands between lines and not after the last one. Searches that end in "\n" use
    // it to match a whole path: "RMD /tree/\n" does not match the line for /tree/sub/.
    std::string Log() const { return frame->GetStatusView()->Lines().join('\n').toStdString(); }

    // The test account's site on the server: FTP, or SFTP on sshd.
    static CServerInfo Site(const testsupport::PeerServer& server, int type = SERVERTYPE_FTP)
    {
        CServerInfo site;
        site.m_Host = server.host();
        site.m_nPort = server.port();
        site.m_User = server.user();
        site.m_Pass = server.password();
        site.m_nServerType = type;
        return site;
    }
    static CServerInfo SftpSite(const testsupport::SshdServer& server)
    {
        // An SFTP site carries both flags, the server bit and the protocol bit.
        return Site(server, SERVERTYPE_FTP | SERVERTYPE_SFTP);
    }
    void ConnectAndList(const testsupport::PeerServer& server) { ConnectAndList(Site(server)); }
    void ConnectAndList(const CServerInfo& site)
    {
        // The listing is requested without waiting for the logon; the single wait below covers
        // both. A failed assertion returns from this helper alone, so a caller that must not
        // continue has to check HasFatalFailure itself.
        ASSERT_TRUE(queue->Connect(site));
        ASSERT_TRUE(queue->List(0, true));
        ASSERT_TRUE(WaitIdle()) << Log();
        // An idle queue does not prove success, since a failed logon ends idle too; a listing in
        // the model does.
        ASSERT_NE(list->Model()->Listing(), nullptr) << Log();
    }
    bool WaitIdle(int timeoutMs = 60000)
    {
        // Both conditions are needed: a recursive operation keeps the list occupied across many
        // commands, and the queue on its own does not tell whether the walk is over. The result is
        // false when the time runs out.
        return guitest::WaitUntil([&] { return !queue->IsBusy() && list->IsFree(); }, timeoutMs);
    }
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        // Row 0 is not an entry of the listing, so names start at row 1; 100000 entries give
        // 100001 rows.
        for (int row = 1; row < list->Model()->RowCount(); ++row)
            names.push_back(list->Model()->CellText(row, kColumnName).toStdString());
        return names;
    }
    int RowOf(const std::string& name) const
    {
        for (int row = 1; row < list->Model()->RowCount(); ++row)
            if (list->Model()->CellText(row, kColumnName).toStdString() == name)
                return row;
        // Callers that pass the row on, such as Select and Cell, expect the name to be in the
        // list.
        return -1;
    }
    void Select(const std::vector<std::string>& names)
    {
        std::vector<int> rows;
        for (const std::string& name : names)
            rows.push_back(RowOf(name));
        list->SelectRows(rows);
    }
    void CheckListingAndSorting(testsupport::PeerServer& server, const CServerInfo& site, const std::string& name);
    // Trusts the server's host key each time one is asked (Yes: trusted and remembered), as
    // a user who checked it would, for up to `count` questions.
    void TrustHostKeys(int count)
    {
        // The answers are lined up before connecting, because the question comes while the test is
        // already waiting for the connection.
        for (int n = 0; n < count; ++n) {
            answerer.Expect(QStringLiteral("MessageBox"), [](QWidget& window) {
                static_cast<QMessageBox&>(window).button(QMessageBox::Yes)->click();
            });
        }
    }
    // F2 on the row of `name`: the label edit that opens, or null.
    QLineEdit* StartLabelEdit(const std::string& name)
    {
        Select({name});
        // The key press goes to the details view and acts on its current row, so selection and
        // focus have to be set first.
        list->DetailsView()->setFocus();
        QTest::keyClick(list->DetailsView(), Qt::Key_F2);
        // The cast also gives null when no editor is open in the name column, which callers must
        // check.
        return qobject_cast<QLineEdit*>(list->DetailsView()->indexWidget(list->Model()->index(RowOf(name), 0)));
    }
    // Greater than 0 rules out both the -1 for a missing name and row 0.
    bool Shows(const std::string& name) const { return RowOf(name) > 0; }
    std::string Cell(const std::string& name, int column) const
    {
        return list->Model()->CellText(RowOf(name), column).toStdString();
    }
    // Answers the next modal dialog of type T with `work`, once it is open.
    template <typename T>
    void AnswerDialog(std::function<void(T&)> work)
    {
        // Call this before the code that opens the dialog: a modal dialog blocks its caller, and
        // the timer fires inside the dialog's own event loop. `work` is captured by value because
        // this function returns long before it runs.
        QTimer::singleShot(0, [work] {
            guitest::WaitUntil([] { return qobject_cast<T*>(QApplication::activeModalWidget()) != nullptr; });
            // Looked up again because the wait may have timed out; `work` is not called then.
            if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget()))
                work(*dialog);
        });
    }

    // Declared as the owner; the four pointers below it are not to be deleted.
    std::unique_ptr<CMorovantaApp> app;
    CMainFrame* frame = nullptr;
    CEngineCommandQueue* queue = nullptr;
    CRemoteListCtrl* list = nullptr;
    CRemoteTreeCtrl* tree = nullptr;
    std::vector<std::string> boxes;
    guitest::DialogAnswerer answerer; // the engines' questions (host keys)
};

// Three files and a folder with distinct sizes, types and dates: shown with their texts
// and sorted through the header by every column both ways.
void RemotePaneTest::CheckListingAndSorting(testsupport::PeerServer& server, const CServerInfo& site,
                                            const std::string& name)
{
    // A fixed format keeps the date cells independent of the machine's locale.
    CRemoteListModel::SetShortDateFormat(QStringLiteral("yyyy-MM-dd"));
    // Putting the file also creates "folder", which is the entry the root listing shows.
    ASSERT_TRUE(server.PutFile("folder/inner.txt", "inner"));
    ASSERT_TRUE(server.PutFile("alpha.txt", "12345"));
    ASSERT_TRUE(server.PutFile("beta.zip", std::string(1234, 'b')));
    // The times are set after the files are in place, because creating inner.txt changes the
    // modification time of its folder.
    SetTime(server.root() + "/folder", 2019, 3, 4);
    SetTime(server.root() + "/alpha.txt", 2020, 1, 15);
    SetTime(server.root() + "/beta.zip", 2021, 6, 1);
    ConnectAndList(site);
    // The assertions in ConnectAndList leave only that helper, so the failure is picked up here
    // before the empty model is used.
    if (HasFatalFailure())
        return;
    // No widths stored yet: the first listing shows every column whole.
    QAbstractItemView* details = list->DetailsView();
    // sizeHintForColumn is the width the cells need, so a section at least that wide cuts no text
    // off.
    for (int column = 0; column < list->Model()->DisplayedColumnCount(); ++column)
        EXPECT_GE(list->DetailsView()->header()->sectionSize(column), details->sizeHintForColumn(column)) << column;
    guitest::SaveScreenshot(*frame, "mainwindow-columns-fitted-" + name);
    list->SortBy(SORTCOL_NAME, SORTDIR_ASCENDING);
    EXPECT_EQ(Names(), (std::vector<std::string>{"folder", "alpha.txt", "beta.zip"})) << Log();
    EXPECT_EQ(Cell("alpha.txt", kColumnSize), "5");
    EXPECT_EQ(Cell("beta.zip", kColumnSize), "1234");
    // A folder's size cell is blank even when the server reports a size for it.
    EXPECT_EQ(Cell("folder", kColumnSize), "");
    EXPECT_EQ(Cell("alpha.txt", kColumnDate), "2020-01-15");
    EXPECT_EQ(Cell("beta.zip", kColumnDate), "2021-06-01");
    // Only the type and the owner's three characters are compared; the group and public bits
    // depend on how the server's files were created.
    EXPECT_EQ(Cell("alpha.txt", kColumnPermissions).substr(0, 4), "-rw-");
    EXPECT_EQ(Cell("folder", kColumnPermissions).substr(0, 1), "d");
    // Owner and type have no text fixed by this test, so they are only required to be filled.
    EXPECT_FALSE(Cell("alpha.txt", kColumnOwnerGroup).empty());
    EXPECT_FALSE(Cell("alpha.txt", kColumnType).empty());

    struct Case {
        int column;
        int direction;
        std::vector<std::string> names;
    };
    // Name, size and date all put alpha.txt before beta.zip: 5 bytes against 1234, 2020 against
    // 2021. Descending is the full reverse, so the folder moves to the end and does not stay on
    // top.
    const Case cases[] = {
        {SORTCOL_NAME, SORTDIR_ASCENDING, {"folder", "alpha.txt", "beta.zip"}},
        {SORTCOL_NAME, SORTDIR_DESCENDING, {"beta.zip", "alpha.txt", "folder"}},
        {SORTCOL_SIZE, SORTDIR_ASCENDING, {"folder", "alpha.txt", "beta.zip"}},
        {SORTCOL_SIZE, SORTDIR_DESCENDING, {"beta.zip", "alpha.txt", "folder"}},
        {SORTCOL_TYPE, SORTDIR_ASCENDING, {"folder", "alpha.txt", "beta.zip"}},
        {SORTCOL_TYPE, SORTDIR_DESCENDING, {"beta.zip", "alpha.txt", "folder"}},
        {SORTCOL_DATE, SORTDIR_ASCENDING, {"folder", "alpha.txt", "beta.zip"}},
        {SORTCOL_DATE, SORTDIR_DESCENDING, {"beta.zip", "alpha.txt", "folder"}},
    };
    auto* header = list->DetailsView()->header();
    // Each round starts from a different column, size for the name case and name for the others.
    // Without that, the first click could land on the column already sorted and reverse it.
    for (const Case& c : cases) {
        // As the user sorts: one click on a new column ascends, a second descends.
        list->SortBy(c.column == SORTCOL_NAME ? SORTCOL_SIZE : SORTCOL_NAME, SORTDIR_ASCENDING);
        // The point is in viewport coordinates, so scrolling is accounted for: a section at 200
        // that is 100 wide is clicked at 250. The middle keeps clear of the edges, where a press
        // would resize the column.
        const QPoint middle(header->sectionViewportPosition(c.column) + header->sectionSize(c.column) / 2,
                            header->height() / 2);
        // The direction value doubles as the number of clicks, so this loop needs ascending to be
        // 1 and descending to be 2.
        for (int click = 0; click < c.direction; ++click)
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, middle);
        EXPECT_EQ(Names(), c.names) << "column " << c.column << " direction " << c.direction;
        // The sort column constants are also the header's section numbers; the click position
        // above relies on that too.
        EXPECT_EQ(header->sortIndicatorSection(), c.column);
    }
    frame->show();
    guitest::SaveScreenshot(*frame, "remote-pane-" + name);
    ASSERT_TRUE(queue->Disconnect());
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(list->Model()->Listing(), nullptr) << "a disconnect empties the list";
    EXPECT_EQ(tree->RootItem(), nullptr);
}

TEST_F(RemotePaneTest, VsftpdListingIsShownAndSortsByEveryColumnBothWays)
{
    testsupport::VsftpdServer server;
    MOROVANTA_START_PEER(server);
    // The last argument goes into the screenshot names, so the server variants do not overwrite
    // each other's pictures.
    CheckListingAndSorting(server, Site(server), "vsftpd");
}

TEST_F(RemotePaneTest, ProftpdListingIsShownAndSortsByEveryColumnBothWays)
{
    testsupport::ProftpdServer server;
    MOROVANTA_START_PEER(server);
    CheckListingAndSorting(server, Site(server), "proftpd");
}

TEST_F(RemotePaneTest, PureFtpdListingIsShownAndSortsByEveryColumnBothWays)
{
    testsupport::PureFtpdServer server;
    MOROVANTA_START_PEER(server);
    CheckListingAndSorting(server, Site(server), "pure-ftpd");
}

TEST_F(RemotePaneTest, SshdListingIsShownAndSortsByEveryColumnBothWays)
{
    testsupport::SshdServer server;
    MOROVANTA_START_PEER(server);
    if (!server.checksPasswords())
        GTEST_SKIP() << "password logins need the tests to run as root";
    // Has to come before the connection is opened, which happens inside the check below.
    TrustHostKeys(1);
    CheckListingAndSorting(server, SftpSite(server), "sshd");
    EXPECT_EQ(answerer.Answered().size(), 1) << "the unknown host key is asked once";
}

TEST_F(RemotePaneTest, CommandsChangeTheServerAndTheListAndTreeFollow)
{
    testsupport::VsftpdServer server;
    MOROVANTA_START_PEER(server);
    // Each entry serves one later step: keep is opened, script.sh gets new permissions, gone.txt
    // is renamed and then deleted.
    ASSERT_TRUE(server.PutFile("keep/old.txt", "old"));
    ASSERT_TRUE(server.PutFile("script.sh", "#!/bin/sh\n"));
    ASSERT_TRUE(server.PutFile("gone.txt", "x"));
    ConnectAndList(server);
    ASSERT_NE(tree->RootItem(), nullptr);
    EXPECT_EQ(tree->RootItem()->text(0).toStdString(), server.host());
    EXPECT_NE(CRemoteTreeCtrl::FindChildItem(tree->RootItem(), "keep"), nullptr);

    // New folder: the dialog offers "New folder" selected inside the current path.
    AnswerDialog<CInputDlg>([](CInputDlg& dialog) {
        EXPECT_EQ(dialog.Edit()->text().toStdString(), "/New folder/");
        EXPECT_EQ(dialog.Edit()->selectedText().toStdString(), "New folder");
        // setText replaces the whole line, the path included, so this also shows that a bare name
        // is taken relative to the current folder "/".
        dialog.Edit()->setText(QStringLiteral("made"));
        dialog.accept();
    });
    list->OnCreateDirectory();
    // The command only queues its work, so the test waits for the visible result and for the queue
    // to finish.
    ASSERT_TRUE(guitest::WaitUntil([&] { return Shows("made") && !queue->IsBusy(); })) << Log();
    EXPECT_TRUE(server.Exists("made"));
    EXPECT_NE(CRemoteTreeCtrl::FindChildItem(tree->RootItem(), "made"), nullptr) << "the tree follows";

    // Rename by label editing: F2, type, Enter.
    QLineEdit* editor = StartLabelEdit("gone.txt");
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->maxLength(), 255);
    editor->setText(QStringLiteral("bad:name"));
    QTest::keyClick(editor, Qt::Key_Return); // the edit ends once the event loop runs
    // The refusal arrives as a message box, which the hook answers and records.
    ASSERT_TRUE(guitest::WaitUntil([&] { return !boxes.empty(); }));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("A filename can't contain"), std::string::npos);
    EXPECT_FALSE(queue->IsBusy()) << "nothing sent for a refused name, and Enter stays the edit's";
    // The refused edit is over, so a new one has to be opened and the old pointer replaced.
    editor = StartLabelEdit("gone.txt");
    ASSERT_NE(editor, nullptr);
    editor->setText(QStringLiteral("renamed.txt"));
    QTest::keyClick(editor, Qt::Key_Return);
    ASSERT_TRUE(
        guitest::WaitUntil([&] { return Shows("renamed.txt") && !Shows("gone.txt") && !queue->IsBusy(); }, 20000))
        << Log();
    EXPECT_TRUE(server.Exists("renamed.txt"));

    // File attributes: the special bits the dialog does not show are kept.
    const std::string script = server.root() + "/script.sh";
    // 4754 is set-uid, then rwx for the owner, r-x for the group and r-- for the public. It is set
    // straight on the disk, so the list doesn't know about it until the refresh below.
    ASSERT_EQ(::chmod(script.c_str(), 04754), 0);
    list->Refresh();
    ASSERT_TRUE(guitest::WaitUntil(
        [&] { return Cell("script.sh", kColumnPermissions) == "-rwsr-xr--" && !queue->IsBusy(); }, 20000))
        << Cell("script.sh", kColumnPermissions) << "\n"
        << Log();
    Select({"script.sh"});
    AnswerDialog<CFileAttributesDlg>([](CFileAttributesDlg& dialog) {
        EXPECT_EQ(dialog.Box(2)->checkState(), Qt::Checked) << "owner execute, shown as s";
        // Public read is 4 and execute adds 1, so 4754 becomes the 4755 expected in the log, with
        // the leading 4 carried over.
        dialog.Box(8)->setCheckState(Qt::Checked); // public execute
        dialog.accept();
    });
    list->OnFileAttributes();
    // vsftpd itself applies only the nine permission bits; the request carries all of them.
    ASSERT_TRUE(guitest::WaitUntil(
        [&] { return Log().find("SITE CHMOD 4755 /script.sh") != std::string::npos && !queue->IsBusy(); }, 20000))
        << Log();
    // Character 0 is the type, then come three each for owner, group and public, so position 7
    // starts the public part, which was "r--". The owner part is left out because the server may
    // not keep the set-uid bit.
    ASSERT_TRUE(guitest::WaitUntil([&] { return Cell("script.sh", kColumnPermissions).substr(7) == "r-x"; }))
        << "the list shows the new permissions: " << Cell("script.sh", kColumnPermissions);

    // Delete asks first and then removes the file.
    Select({"renamed.txt"});
    list->OnDelete();
    // The question is asked and answered inside OnDelete, so its text can be checked without
    // waiting; the removal itself comes later.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1], "Really delete \"renamed.txt\"?");
    ASSERT_TRUE(guitest::WaitUntil([&] { return !Shows("renamed.txt") && !queue->IsBusy(); })) << Log();
    EXPECT_FALSE(server.Exists("renamed.txt"));

    // Opening a folder lists it; the tree marks it as shown and keeps the root's children.
    Select({"keep"});
    list->OnOpen();
    ASSERT_TRUE(
        guitest::WaitUntil([&] { return list->GetCurrentPath().GetPath() == "/keep/" && !queue->IsBusy(); }, 20000));
    EXPECT_EQ(Names(), (std::vector<std::string>{"old.txt"}));
    QTreeWidgetItem* keep = CRemoteTreeCtrl::FindChildItem(tree->RootItem(), "keep");
    ASSERT_NE(keep, nullptr);
    EXPECT_EQ(tree->currentItem(), keep);
    // keep has now been listed and loses its mark, while made is known just by name from the
    // root's listing.
    EXPECT_EQ(CRemoteTreeCtrl::OverlayOf(keep), CRemoteTreeCtrl::kNoOverlay);
    EXPECT_EQ(CRemoteTreeCtrl::OverlayOf(CRemoteTreeCtrl::FindChildItem(tree->RootItem(), "made")),
              CRemoteTreeCtrl::kUnlisted);
    // Choosing the root in the tree lists it again.
    tree->setCurrentItem(tree->RootItem());
    ASSERT_TRUE(guitest::WaitUntil([&] { return list->GetCurrentPath().GetPath() == "/" && !queue->IsBusy(); }));
    guitest::SaveScreenshot(*frame, "remote-pane-commands");
}

TEST_F(RemotePaneTest, FolderDownloadBringsTheWholeTreeAndFolderDeleteRemovesIt)
{
    testsupport::VsftpdServer server;
    MOROVANTA_START_PEER(server);
    ASSERT_TRUE(server.PutFile("tree/a.txt", "first file"));
    // Larger than the other files by far, so its content arrives in more than one small read.
    ASSERT_TRUE(server.PutFile("tree/sub/b.txt", std::string(70000, 'b')));
    // The length is given because the first byte is zero and would end a plain C string: three
    // control bytes plus "binary" make 9.
    ASSERT_TRUE(server.PutFile("tree/sub/deeper/c.bin", std::string("\0\1\2binary", 9)));
    // Folders without files produce no transfer, so the walk itself has to create them locally.
    ASSERT_TRUE(server.MakeFolder("tree/empty/inner"));
    ASSERT_TRUE(server.PutFile("top.txt", "top"));
    testsupport::TempFolder local;
    frame->SetLocalFolder(local.path());
    ConnectAndList(server);

    Select({"tree", "top.txt"});
    list->OnDownload();
    // Read straight after the call, before the event loop has had a chance to finish the walk.
    EXPECT_EQ(list->RecursiveOperation(), RECURSIVE_DOWNLOAD);
    EXPECT_FALSE(list->IsFree());
    ASSERT_TRUE(WaitIdle()) << Log();
    // The walk hands its files to the transfer queue, which runs them on its own.
    CTransferQueue* transfers = frame->TransferQueue();
    ASSERT_TRUE(guitest::WaitUntil([&] { return transfers->IsQueueEmpty(); }, 30000)) << Log();

    std::vector<std::string> files;
    Walk(local.path(), "", files);
    EXPECT_EQ(files,
              (std::vector<std::string>{"top.txt", "tree/", "tree/a.txt", "tree/empty/", "tree/empty/inner/",
                                        "tree/sub/", "tree/sub/b.txt", "tree/sub/deeper/", "tree/sub/deeper/c.bin"}))
        << Log();
    for (const std::string file : {"top.txt", "tree/a.txt", "tree/sub/b.txt", "tree/sub/deeper/c.bin"}) {
        std::string remote, downloaded;
        ASSERT_TRUE(server.ReadFile(file, remote));
        ASSERT_TRUE(testsupport::ReadWholeFile(local.path() + "/" + file, downloaded));
        // Compared with the server's own copy, which also covers the zero byte in c.bin.
        EXPECT_EQ(downloaded, remote) << file;
    }

    // Back to the top through the path combo (a transfer that ran on the main connection
    // may have listed its folder on the way).
    auto* combo = static_cast<CRemotePathCombo*>(frame->RemotePathBar().m_pCombo);
    combo->OnTextEntered(QStringLiteral("/"));
    ASSERT_TRUE(guitest::WaitUntil([&] { return list->GetCurrentPath().GetPath() == "/" && !queue->IsBusy(); }));
    combo->OnTextEntered(QStringLiteral("tree/sub")); // relative to the shown folder
    ASSERT_TRUE(guitest::WaitUntil([&] { return list->GetCurrentPath().GetPath() == "/tree/sub/" && !queue->IsBusy(); },
                                   10000));
    // The typed relative text is replaced by the full path with its closing slash.
    EXPECT_EQ(combo->currentText().toStdString(), "/tree/sub/");
    EXPECT_GE(combo->findText(QStringLiteral("/tree/sub/")), 0) << "listed paths join the history";
    combo->OnTextEntered(QStringLiteral("/"));
    ASSERT_TRUE(guitest::WaitUntil([&] { return list->GetCurrentPath().GetPath() == "/" && !queue->IsBusy(); }));

    // While the command queue works, a folder download beeps and queues nothing at all.
    ASSERT_TRUE(queue->RawCommand("NOOP"));
    // The counter is not reset for the test, so the earlier value is kept and the difference is
    // checked.
    const int beeps = panes::WarningBeepCount();
    Select({"tree", "top.txt"});
    list->OnDownload();
    EXPECT_EQ(panes::WarningBeepCount(), beeps + 1);
    // No walk was started: the list would be occupied otherwise.
    EXPECT_TRUE(list->IsFree());
    ASSERT_TRUE(WaitIdle());

    // Delete: every file first, then the folders deepest first; the start folder stays.
    Select({"tree"});
    list->OnDelete();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back(), "Really delete \"tree\"?");
    ASSERT_TRUE(WaitIdle()) << Log();
    // The list may be refreshed a little after the commands are done, so its rows get a wait of
    // their own.
    ASSERT_TRUE(guitest::WaitUntil([&] { return !Shows("tree"); })) << Log();
    EXPECT_FALSE(server.Exists("tree")) << Log();
    EXPECT_TRUE(server.Exists("top.txt"));
    EXPECT_EQ(list->GetCurrentPath().GetPath(), "/");
    const std::string log = Log();
    // The last DELE against the first RMD covers all pairs at once. If no DELE was logged, rfind
    // gives npos, the largest value, and the comparison below fails as well.
    const std::size_t lastDelete = log.rfind("Command:\tDELE ");
    const std::size_t firstRemove = log.find("Command:\tRMD ");
    ASSERT_NE(firstRemove, std::string::npos) << log;
    EXPECT_LT(lastDelete, firstRemove) << "files go before folders";
    const std::size_t inner = log.find("RMD /tree/empty/inner/\n"), empty = log.find("RMD /tree/empty/\n");
    const std::size_t deeper = log.find("RMD /tree/sub/deeper/\n"), sub = log.find("RMD /tree/sub/\n");
    const std::size_t top = log.find("RMD /tree/\n");
    // This is the one removal that needs its own check. A missing inner or deeper is npos and
    // fails its comparison, and a missing empty or sub makes the maximum npos, which can't be
    // below `top`.
    ASSERT_NE(top, std::string::npos) << log;
    EXPECT_LT(inner, empty);
    EXPECT_LT(deeper, sub);
    // The parent may go only after both of its subtrees, so the later of the two is compared.
    EXPECT_LT(std::max(empty, sub), top);
}

// Over SFTP the walk lists each folder through the helper, the transfer queue's engines log
// on by SFTP too, and the delete removes files before their folders.
TEST_F(RemotePaneTest, SftpFolderDownloadBringsTheWholeTreeAndFolderDeleteRemovesIt)
{
    testsupport::SshdServer server;
    MOROVANTA_START_PEER(server);
    if (!server.checksPasswords())
        GTEST_SKIP() << "password logins need the tests to run as root";
    ASSERT_TRUE(server.PutFile("tree/a.txt", "first file"));
    ASSERT_TRUE(server.PutFile("tree/sub/b.txt", std::string(70000, 'b')));
    ASSERT_TRUE(server.PutFile("tree/sub/deeper/c.bin", std::string("\0\1\2binary", 9)));
    ASSERT_TRUE(server.MakeFolder("tree/empty/inner"));
    ASSERT_TRUE(server.PutFile("top.txt", "top"));
    testsupport::TempFolder local;
    frame->SetLocalFolder(local.path());
    // The transfer queue's engines open connections of their own and may ask as well, so more than
    // one answer is prepared.
    TrustHostKeys(4);
    ConnectAndList(SftpSite(server));
    // Paths in this session are those of the server's file system, so the top is the served folder
    // and not "/".
    const std::string top = server.root() + "/";
    EXPECT_EQ(list->GetCurrentPath().GetPath(), top) << "the session starts in the served folder";

    Select({"tree", "top.txt"});
    list->OnDownload();
    EXPECT_EQ(list->RecursiveOperation(), RECURSIVE_DOWNLOAD);
    ASSERT_TRUE(WaitIdle()) << Log();
    CTransferQueue* transfers = frame->TransferQueue();
    ASSERT_TRUE(guitest::WaitUntil([&] { return transfers->IsQueueEmpty(); })) << Log();
    std::vector<std::string> files;
    Walk(local.path(), "", files);
    EXPECT_EQ(files,
              (std::vector<std::string>{"top.txt", "tree/", "tree/a.txt", "tree/empty/", "tree/empty/inner/",
                                        "tree/sub/", "tree/sub/b.txt", "tree/sub/deeper/", "tree/sub/deeper/c.bin"}))
        << Log();
    for (const std::string file : {"top.txt", "tree/a.txt", "tree/sub/b.txt", "tree/sub/deeper/c.bin"}) {
        std::string remote, downloaded;
        ASSERT_TRUE(server.ReadFile(file, remote));
        ASSERT_TRUE(testsupport::ReadWholeFile(local.path() + "/" + file, downloaded));
        EXPECT_EQ(downloaded, remote) << file;
    }

    // Into a folder and back through the path combo.
    auto* combo = static_cast<CRemotePathCombo*>(frame->RemotePathBar().m_pCombo);
    combo->OnTextEntered(QStringLiteral("tree/sub")); // relative to the shown folder
    ASSERT_TRUE(guitest::WaitUntil([&] {
        return list->GetCurrentPath().GetPath() == top + "tree/sub/" && !queue->IsBusy();
    })) << Log();
    EXPECT_TRUE(Shows("deeper") && Shows("b.txt"));
    // An absolute path this time, which leads back no matter which folder is shown.
    combo->OnTextEntered(QString::fromStdString(top));
    ASSERT_TRUE(guitest::WaitUntil([&] { return list->GetCurrentPath().GetPath() == top && !queue->IsBusy(); }));

    Select({"tree"});
    list->OnDelete();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back(), "Really delete \"tree\"?");
    ASSERT_TRUE(WaitIdle()) << Log();
    ASSERT_TRUE(guitest::WaitUntil([&] { return !Shows("tree"); })) << Log();
    EXPECT_FALSE(server.Exists("tree")) << Log();
    EXPECT_TRUE(server.Exists("top.txt"));
    EXPECT_EQ(list->GetCurrentPath().GetPath(), top);
    // Any window that opened without a prepared answer would be listed here.
    EXPECT_TRUE(answerer.Unexpected().isEmpty()) << answerer.Unexpected().join(',').toStdString();
}

TEST_F(RemotePaneTest, ADownloadIsNotQueuedOntoALinkInTheTargetFolder)
{
    testsupport::VsftpdServer server;
    MOROVANTA_START_PEER(server);
    ASSERT_TRUE(server.PutFile("top.txt", "from the server"));
    testsupport::TempFolder local;
    // A second folder, so that a file created through the link would show up in a place the test
    // can check.
    testsupport::TempFolder outside;
    // A dangling link: following it would create a file outside the target folder.
    ASSERT_EQ(::symlink(outside.Sub("planted").c_str(), local.Sub("top.txt").c_str()), 0);
    ConnectAndList(server);

    // The list does not queue a download onto the link (the engine's open refuses one too).
    RecordingSink sink;
    // Replaces the list's links after the connection is up: commands still go to the real queue,
    // while transfers end in the sink.
    CRemoteListCtrl::Links links;
    links.commandQueue = queue;
    links.transfers = &sink;
    links.localFolder = [&] { return local.path(); };
    list->SetLinks(links);
    Select({"top.txt"});
    list->OnDownload();
    EXPECT_TRUE(sink.items.empty());
    struct stat status {};
    // lstat has to fail, which shows that nothing was created at the link's target.
    EXPECT_NE(::lstat(outside.Sub("planted").c_str(), &status), 0);
}

// The hostile folder's listing: names that try to leave the download folder.
const char* const kHostileListing = "drwxr-xr-x   2 eve      eve          4096 Jan 01  2024 .\r\n"
                                    "drwxr-xr-x   2 eve      eve          4096 Jan 01  2024 ..\r\n"
                                    "-rw-r--r--   1 eve      eve             5 Jan 01  2024 ../x\r\n"
                                    "-rw-r--r--   1 eve      eve             5 Jan 01  2024 a/b\r\n"
                                    "-rw-r--r--   1 eve      eve             5 Jan 01  2024 a\\..\\..\\c\r\n"
                                    "-rw-r--r--   1 eve      eve             5 Jan 01  2024 \x1b[2Jclear\r\n"
                                    "-rw-r--r--   1 eve      eve             5 Jan 01  2024 ...\r\n"
                                    "-rw-r--r--   1 eve      eve             5 Jan 01  2024 ok.txt\r\n"
                                    "lrwxrwxrwx   1 eve      eve             1 Jan 01  2024 loop -> .\r\n"
                                    "lrwxrwxrwx   1 eve      eve             1 Jan 01  2024 up -> /\r\n";

// Appends one passive listing to the script: the type, the data connection, then the text sent
// between replies 150 and 226. It returns the same script, so more steps can be chained.
FtpScript& PassiveList(FtpScript& script, const std::string& listing)
{
    return script.Expect("TYPE A")
        .Reply(200, "Type A")
        .Expect("PASV")
        .ReplyPasv()
        .Expect("LIST")
        .Reply(150, "Here it comes")
        .DataSend(listing)
        .Reply(226, "Done");
}

TEST_F(RemotePaneTest, HostileListingIsWalkedWithoutAnyPathLeavingTheTarget)
{
    FtpScript script;
    // The steps are in the order the client sends them; a command out of turn does not match the
    // script.
    script.Logon().Expect("SYST").Reply(215, "UNIX Type: L8").Expect("FEAT").Reply(211, "No features");
    script.Expect("PWD").Reply(257, "\"/\" is current");
    PassiveList(script, "drwxr-xr-x   2 eve      eve          4096 Jan 01  2024 evil\r\n");
    // Entering the folder is one relative CWD, and the PWD after it tells the client the full
    // path.
    script.Expect("CWD evil").Reply(250, "OK").Expect("PWD").Reply(257, "\"/evil\" is current");
    PassiveList(script, kHostileListing);
    // After this listing the peer accepts nothing but the close. A CWD into loop or up would
    // therefore break the script and appear in the report.
    script.ExpectClose();
    ScriptedFtpPeer peer({script});
    ASSERT_TRUE(peer.Start()) << peer.Why();

    RecordingSink sink;
    testsupport::TempFolder local;
    frame->SetLocalFolder(local.path());
    CRemoteListCtrl::Links links;
    links.commandQueue = queue;
    links.transfers = &sink;
    std::string localFolder = local.path() + "/";
    // Captures the variable by reference, so the assignment after the download has started changes
    // what the list would be told if it asked again.
    links.localFolder = [&] { return localFolder; };
    list->SetLinks(links);

    CServerInfo site;
    site.m_Host = peer.host();
    site.m_nPort = peer.port();
    site.m_User = "user";
    site.m_Pass = "pass";
    site.m_nServerType = SERVERTYPE_FTP;
    ConnectAndList(site);
    Select({"evil"});
    list->OnDownload();
    localFolder = "/tmp/"; // the local pane moves on: the walk keeps the folder it started with
    ASSERT_TRUE(WaitIdle()) << Log() << peer.Report();

    // Names with a slash never reach the list: the listing parser drops them.
    std::vector<std::string> localFiles;
    for (const CQueuedTransfer& item : sink.items)
        localFiles.push_back(item.file.m_LocalFile);
    // Sorted because the order of queueing is not what this test checks.
    std::sort(localFiles.begin(), localFiles.end());
    const std::string base = local.path() + "/evil/";
    // The escape character and each backslash become "_", so a\..\..\c turns into the single name
    // a_.._.._c. "..." is an ordinary name and stays. The entries "." and "..", the two names with
    // a slash and the two links yield no item.
    EXPECT_EQ(localFiles,
              (std::vector<std::string>{base + "...", base + "_[2Jclear", base + "a_.._.._c", base + "ok.txt"}))
        << Log();
    for (const CQueuedTransfer& item : sink.items)
        EXPECT_EQ(item.file.m_RemotePath.GetPath(), "/evil/") << "the remote side keeps the server's own name";
    // One request for the whole walk, not one per file.
    EXPECT_EQ(sink.processed, std::vector<int>{QUEUEPROCESS_NOW});
    std::vector<std::string> written;
    Walk(local.path(), "", written);
    EXPECT_TRUE(written.empty()) << "the walk itself writes nothing for a folder with files";
    // The script's last step waits for the client to close, so the connection has to be ended
    // before the peer can be done.
    ASSERT_TRUE(queue->Disconnect());
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(peer.WaitUntilDone());
    EXPECT_EQ(peer.Report(), "") << "the links into the folder itself were not entered";
}

TEST_F(RemotePaneTest, HundredThousandEntriesAreShownAndSorted)
{
    std::string listing;
    // About 70 bytes a line, reserved at once to spare repeated copying while the text grows.
    listing.reserve(100000 * 70);
    char line[160];
    // Every tenth entry is a folder, which makes 10000 folders and 90000 files. The day runs from
    // 1 to 28, so it is valid in February too.
    for (int i = 0; i < 100000; ++i) {
        const int length =
            i % 10 == 0
                ? std::snprintf(line, sizeof(line), "drwxr-xr-x   2 o g 4096 Jan %2d  2004 dir%06d\r\n", i % 28 + 1, i)
                : std::snprintf(line, sizeof(line), "-rw-r--r--   1 o g %10d Feb %2d  2005 file%06d.txt\r\n",
                                (i * 7919) % 100003, i % 28 + 1, i);
        // snprintf returns the length without the terminating zero, and each line is well below
        // the 160 bytes of the buffer, so exactly the line is appended. File sizes follow (i *
        // 7919) % 100003: entry 1 has 7919 and entry 13 has 2944, so the listing does not arrive
        // sorted by size. The largest product, 791892081, still fits an int.
        listing.append(line, static_cast<std::size_t>(length));
    }
    FtpScript script;
    script.Logon().Expect("SYST").Reply(215, "UNIX Type: L8").Expect("FEAT").Reply(211, "No features");
    script.Expect("PWD").Reply(257, "\"/big\" is current");
    PassiveList(script, listing);
    script.ExpectClose();
    // The peer keeps the connection until the client closes it: a busy machine may take more
    // than the usual step limit to read and show the listing, and a connection the peer ended
    // meanwhile sets off reconnects that leave the list without it.
    ScriptedFtpPeer peer({script}, {.stepTimeout = std::chrono::minutes(5)});
    ASSERT_TRUE(peer.Start()) << peer.Why();
    CServerInfo site;
    site.m_Host = peer.host();
    site.m_nPort = peer.port();
    site.m_User = "user";
    site.m_Pass = "pass";
    site.m_nServerType = SERVERTYPE_FTP;
    ConnectAndList(site);

    CRemoteListModel* model = list->Model();
    // The extra one is row 0, which stands above the entries.
    ASSERT_EQ(model->RowCount(), 100001);
    for (const int direction : {SORTDIR_ASCENDING, SORTDIR_DESCENDING}) {
        list->SortBy(SORTCOL_SIZE, direction);
        const bool ascending = direction == SORTDIR_ASCENDING;
        EXPECT_EQ(model->EntryAt(1)->m_bDir, ascending) << "folders first ascending, files first descending";
        bool ordered = true;
        // Starts at 2 because row 1 has no entry before it, and stops at the first pair out of
        // order.
        for (int row = 2; row < model->RowCount() && ordered; ++row) {
            const CDirectoryEntry* previous = model->EntryAt(row - 1);
            const CDirectoryEntry* entry = model->EntryAt(row);
            // Only neighbouring files are compared: the folders all have the same size, and the
            // step between folders and files is not a matter of size.
            if (previous->m_bDir == entry->m_bDir && !entry->m_bDir)
                ordered = ascending ? previous->m_nSize <= entry->m_nSize : previous->m_nSize >= entry->m_nSize;
        }
        EXPECT_TRUE(ordered);
    }
    list->SortBy(SORTCOL_NAME, SORTDIR_ASCENDING);
    // The numbers are padded with zeros, so text order equals numeric order. Entry 0 is a folder
    // and comes first; 99999 is not divisible by ten, so the last row is a file.
    EXPECT_EQ(model->CellText(1, kColumnName), "dir000000");
    EXPECT_EQ(model->CellText(100000, kColumnName), "file099999.txt");
    list->SelectAll();
    // The first 34 characters end just inside the word for files; what follows is left unchecked.
    // The counts also show that row 0 is not taken as a selected folder.
    EXPECT_EQ(list->StatusText().left(34), QStringLiteral("Selected 10000 folders and 90000 f"));
    guitest::SaveScreenshot(*frame, "remote-pane-100000");
}

} // namespace
