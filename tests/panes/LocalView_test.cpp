// The local views in the main window's place: the list follows changes other programs
// make in its folder, the path combo takes typed folders, and the tree shows the mounted
// file systems and home.
#include "../mainwindow/GuiTestSupport.h"
#include "SettingsFixture.h"
#include "UndeletableEntry.h"

#include "panes/LocalListCtrl.h"
#include "panes/LocalListModel.h"
#include "panes/PathBarPlace.h"
#include "panes/LocalPathCombo.h"
#include "panes/LocalTreeCtrl.h"
#include "panes/LocalView.h"
#include "panes/LocalView2.h"
#include "platform/UserInterfaceHooks.h"

#include <QDir>
#include <QLabel>
#include <QStatusBar>
#include <QVBoxLayout>
#include <QLineEdit>
#include <QTest>

#include "core/OptionTable.h"
#include "core/SettingsStore.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// These tests drive the local list view, the path combo and the folder tree as separate widgets,
// without the application object, against real folders on disk. Each test gets a fresh folder in
// dir_, changes it through system calls, shell commands or the widgets themselves, and then checks
// both the widgets and the disk. List reads and change notices arrive later, so those checks wait,
// while the tree is checked straight after each call. Message boxes are either recorded or
// answered by an installed hook, so nothing blocks on a user.
class LocalViewTest : public testsupport::SettingsFixture {
protected:
    void SetUp() override
    {
        SettingsFixture::SetUp();
        // PathComboTakesExistingFoldersOnly counts the recorded boxes, so records left by an
        // earlier test would spoil its count.
        platform::ClearRecordedUserInterfaceCalls();
        // The path keeps its trailing slash: the tests append names to it directly and compare it
        // with the folder paths the views return.
        dir_ = folder_->Sub("shown/");
        ::mkdir(dir_.c_str(), 0755);
    }
    bool HasRow(CLocalView2& view, const std::string& name) { return view.ListCtrl()->Model()->RowOf(name) >= 0; }
    std::string dir_;
};

TEST_F(LocalViewTest, PathBarSitsAboveTheTreeOrAboveTheListWhenTheTreeIsHidden)
{
    // The two views one above the other, as the main window places them.
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* treeView = new CLocalView();
    auto* listView = new CLocalView2();
    column->addWidget(treeView);
    column->addWidget(listView);
    CPathBar bar;
    bar.m_nLabelId = 3073;
    bar.m_pCombo = new CLocalPathCombo();
    bar.m_pCombo->setEditable(true);
    bar.m_pSpacer = new QWidget();
    bar.m_pLabel = new QLabel();
    window.resize(400, 500);
    treeView->SetPathBar(&bar);
    listView->SetPathBar(&bar);
    window.show();
    // With zero margins the tree view is as wide as the window once the layout has run; the
    // geometry checks below mean nothing before that.
    ASSERT_TRUE(guitest::WaitUntil([&] { return treeView->width() == 400; }));
    EXPECT_EQ(bar.m_pLabel->text(), "  Local Site: ");
    const int h = bar.m_pCombo->sizeHint().height();
    const int labelWidth = bar.m_LabelSize.width();
    EXPECT_GT(labelWidth, 0);

    // Tree shown: the bar is the tree view's, the tree below it, the list from the top.
    EXPECT_EQ(bar.m_pCombo->parentWidget(), treeView);
    // The combo starts where the label ends and runs two pixels past the right edge: with a label
    // 80 wide it is at x = 80 with width 322, ending at 402.
    EXPECT_EQ(bar.m_pCombo->geometry(), QRect(labelWidth, 0, 400 - labelWidth + 2, h));
    EXPECT_EQ(bar.m_pSpacer->geometry(), QRect(0, 0, labelWidth, h - 1));
    // The text height cancels out, so the label ends at h - 1 like the spacer. With a text height
    // of 16 and h = 24 the top is 1 and the height 22, which ends at 23.
    EXPECT_EQ(bar.m_pLabel->geometry(),
              QRect(0, 9 - bar.m_LabelSize.height() / 2, labelWidth, bar.m_LabelSize.height() / 2 + h - 10));
    EXPECT_EQ(treeView->GetTreeCtrl()->geometry().top(), h);
    EXPECT_EQ(listView->ListCtrl()->geometry().top(), 0);
    EXPECT_TRUE(treeView->HostsPathBar());
    EXPECT_FALSE(listView->HostsPathBar());
    guitest::SaveScreenshot(window, "local_path_bar_above_tree");
    // The spacer and the label stop one pixel row short of h, and the line under the bar shows in
    // that row.
    EXPECT_EQ(treeView->grab().toImage().pixelColor(2, h - 1), QColor(Qt::black));

    // Tree hidden: the list view takes the bar and draws the line under it.
    bar.m_bTreeHidden = true;
    treeView->hide();
    // The flag is set directly on the bar that both views share, so each view is told to lay
    // itself out again.
    treeView->UpdateLayout();
    listView->UpdateLayout();
    // A hidden widget takes no room in the box layout, so the list view grows to the full 500
    // pixels of the window.
    ASSERT_TRUE(guitest::WaitUntil([&] { return listView->height() == 500; }));
    EXPECT_EQ(bar.m_pCombo->parentWidget(), listView);
    EXPECT_TRUE(bar.m_pCombo->isVisible());
    EXPECT_EQ(listView->ListCtrl()->geometry().top(), h);
    EXPECT_EQ(listView->StatusBar()->geometry().bottom() >= listView->height() - 1, true);
    // QRect::bottom() is the last row inside the rectangle, so adding 1 gives the first row below
    // it: list and status bar meet without gap or overlap.
    EXPECT_EQ(listView->ListCtrl()->geometry().bottom() + 1, listView->StatusBar()->geometry().top());
    EXPECT_EQ(listView->grab().toImage().pixelColor(2, h - 1), QColor(Qt::black));
    guitest::SaveScreenshot(window, "local_path_bar_above_list");

    // Without view labels the combo spans the whole width.
    CSettingsStore::SetValue(OPTION_NOVIEWLABELS, 1);
    listView->UpdateLayout();
    EXPECT_FALSE(bar.m_pLabel->isVisible());
    EXPECT_FALSE(bar.m_pSpacer->isVisible());
    EXPECT_EQ(bar.m_pCombo->geometry(), QRect(0, 0, 402, h));
    // No UpdateLayout here: the resize alone has to lay out the bar, and the combo then ends at
    // the view's edge, not two pixels past it.
    listView->resize(380, 500);
    EXPECT_EQ(bar.m_pCombo->geometry(), QRect(0, 0, 380, h));
}

TEST_F(LocalViewTest, ListFollowsChangesOfOtherProgramsWithinTheThrottle)
{
    CLocalView2 view;
    view.resize(500, 300);
    view.ChangeFolder(dir_);
    // The first read must be over, or the new file could show up through it and not through the
    // following of changes.
    ASSERT_TRUE(guitest::WaitUntil([&] { return !view.ListCtrl()->IsReading(); }));
    const std::string file = dir_ + "other program";
    // The steps build on each other: the file is created, renamed, then removed. The quotes keep
    // the names with spaces whole in the shell. After the last step the one remaining row is "..".
    const std::pair<std::string, std::function<bool()>> steps[] = {
        {"touch '" + file + "'", [&] { return HasRow(view, "other program"); }},
        {"mv '" + file + "' '" + file + " 2'",
         [&] { return HasRow(view, "other program 2") && !HasRow(view, "other program"); }},
        {"rm '" + file + " 2'", [&] { return view.ListCtrl()->Model()->rowCount() == 1; }},
    };
    for (const auto& [command, shown] : steps) {
        ASSERT_EQ(std::system(command.c_str()), 0);
        EXPECT_TRUE(guitest::WaitUntil(shown)) << command;
    }
    EXPECT_EQ(view.StatusText(), "Empty directory.");
}

TEST_F(LocalViewTest, GrowingFileOnlyMarksTheViewUntilTheProgramIsActive)
{
    SettingsFixture::WriteFile(dir_ + "log", "a");
    CLocalView2 view;
    view.ChangeFolder(dir_);
    ASSERT_TRUE(guitest::WaitUntil([&] { return !view.ListCtrl()->IsReading(); }));
    SettingsFixture::WriteFile(dir_ + "log", "abcdef");
    // A change of size alone does not make the list read again; it only leaves a refresh pending.
    ASSERT_TRUE(guitest::WaitUntil([&] { return view.IsRefreshPending(); }));
    const int row = view.ListCtrl()->Model()->RowOf("log");
    // The disk already holds 6 bytes here, but the model still has the size from its first read.
    EXPECT_EQ(view.ListCtrl()->Model()->EntryAt(row)->m_nSize, 1);
    view.RefreshIfPending();
    ASSERT_TRUE(guitest::WaitUntil([&] { return !view.ListCtrl()->IsReading(); }));
    // The row is looked up again, so the check does not depend on the order of rows surviving the
    // new read.
    EXPECT_EQ(view.ListCtrl()->Model()->EntryAt(view.ListCtrl()->Model()->RowOf("log"))->m_nSize, 6);
    EXPECT_FALSE(view.IsRefreshPending());
}

TEST_F(LocalViewTest, PathComboTakesExistingFoldersOnly)
{
    CLocalPathCombo combo;
    std::vector<std::string> shown;
    combo.SetFolderHandler([&](const std::string& folder) { shown.push_back(folder); });
    const std::string upper = folder_->Sub("Mixed");
    ::mkdir(upper.c_str(), 0755);
    // Surrounding spaces go and the doubled slash becomes one, so the handler receives the folder
    // with a single trailing slash.
    combo.OnTextEntered(QString::fromStdString("  " + upper + "//  "));
    combo.OnTextEntered(QStringLiteral("   "));
    combo.OnTextEntered(QString::fromStdString(folder_->Sub("mixed"))); // letter case counts
    combo.OnTextEntered(QString::fromStdString(folder_->Sub("missing")));
    // Blank input is passed on as the empty path, which raises no box. The two names that do not
    // exist never reach the handler and give one box each.
    EXPECT_EQ(shown, (std::vector<std::string>{upper + "/", ""}));
    const auto boxes = platform::RecordedMessageBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "The path you entered could not be found!");
}

TEST_F(LocalViewTest, PathComboCompletesFromItsHistory)
{
    CLocalPathCombo combo;
    combo.addItem(QStringLiteral("/home/user/projects/"));
    combo.show();
    combo.lineEdit()->clear();
    combo.lineEdit()->setFocus();
    QTest::keyClicks(combo.lineEdit(), QStringLiteral("/home/u"));
    EXPECT_EQ(combo.lineEdit()->text(), "/home/user/projects/");
    // The completed part is selected, so the next typed character replaces it and typing can go on
    // past the suggestion.
    EXPECT_EQ(combo.lineEdit()->selectedText(), "ser/projects/");
    // Backspace removes just the selected completion, which leaves the seven typed characters.
    QTest::keyClick(combo.lineEdit(), Qt::Key_Backspace);
    EXPECT_EQ(combo.lineEdit()->text(), "/home/u"); // deleting does not complete again
}

TEST_F(LocalViewTest, TreeListsHomeAndMountsAndFollowsTheDisk)
{
    CLocalView view;
    CLocalTreeCtrl* tree = view.GetTreeCtrl();
    const std::string home = QDir::homePath().toStdString() + "/";
    EXPECT_EQ(tree->GetItemPath(tree->topLevelItem(0)), home);
    QStringList mounts;
    for (int i = 0; i < tree->MountsItem()->childCount(); ++i)
        mounts << QString::fromStdString(tree->GetItemPath(tree->MountsItem()->child(i)));
    EXPECT_TRUE(mounts.contains("/") || home == "/") << mounts.join(' ').toStdString();

    ::mkdir((dir_ + "b").c_str(), 0755);
    ::mkdir((dir_ + "b/inner").c_str(), 0755);
    // The tree was built before these folders were made, so selecting the inner one has to pick up
    // new levels from the disk.
    EXPECT_TRUE(view.SelectFolder(dir_ + "b/inner/"));
    EXPECT_EQ(view.GetSelectedFolder(), dir_ + "b/inner/");
    EXPECT_FALSE(view.SelectFolder(dir_ + "missing/"));
    // A failed selection leaves the earlier one in place.
    EXPECT_EQ(view.GetSelectedFolder(), dir_ + "b/inner/");

    ::mkdir((dir_ + "a").c_str(), 0755);
    ::rmdir((dir_ + "b/inner").c_str());
    view.SelectFolder(dir_);
    tree->RefreshFolder(dir_);
    QTreeWidgetItem* shown = tree->currentItem();
    // "b" existed first but "a" comes before it, so children are ordered by name and child(1)
    // below is "b".
    ASSERT_EQ(shown->childCount(), 2);
    EXPECT_EQ(shown->child(0)->text(0), "a");
    tree->RefreshFolder(dir_ + "b/");
    EXPECT_EQ(shown->child(1)->childCount(), 0);
    // The empty path stands for the list of mounts, which has no folder of its own.
    EXPECT_TRUE(view.SelectFolder(""));
    EXPECT_EQ(tree->currentItem(), tree->MountsItem());
    view.resize(300, 400);
    view.show();
    guitest::SaveScreenshot(view, "local_tree");
}

TEST_F(LocalViewTest, TreeKeepsTheBytesOfFolderNamesThatAreNotUtf8)
{
    // The trash lies under XDG_DATA_HOME, so this keeps deleted folders inside the fixture's
    // folder, where the test can look for them.
    setenv("XDG_DATA_HOME", folder_->Sub("data").c_str(), 1);
    // The byte 0xff never occurs in UTF-8. A plain round trip through QString would turn it into
    // the replacement character, and the resulting path would name no folder on disk.
    const std::string odd = "odd\xff";
    ::mkdir((dir_ + odd).c_str(), 0755);
    ::mkdir((dir_ + odd + "/inner").c_str(), 0755);
    CLocalView view;
    CLocalTreeCtrl* tree = view.GetTreeCtrl();
    std::vector<std::string> uploads;
    // Records the request in place of an upload: the pattern for the folder's contents, then the
    // subfolder name to use at the target.
    tree->m_UploadDirectory = [&](const std::string& pattern, const std::string& sub, bool, const std::string&,
                                  const std::string&) { uploads.push_back(pattern + " " + sub); };
    ASSERT_TRUE(view.SelectFolder(dir_ + odd + "/inner/"));
    EXPECT_EQ(view.GetSelectedFolder(), dir_ + odd + "/inner/");
    ASSERT_TRUE(view.SelectFolder(dir_ + odd + "/"));
    tree->RunCommand(CLocalTreeCtrl::kAddToQueue);
    EXPECT_EQ(uploads, std::vector<std::string>{dir_ + odd + "/* " + odd + "/"});
    tree->RefreshFolder(dir_); // the folder is still there under its bytes: nothing changes
    EXPECT_EQ(tree->currentItem()->childCount(), 1);

    // Deleting asks first; the hook answers yes, and installing an empty one afterwards removes
    // it.
    platform::InstallMessageBoxHook([](const platform::MessageBoxCall&) { return platform::IDYES; });
    tree->RunCommand(CLocalTreeCtrl::kDelete);
    platform::InstallMessageBoxHook({});
    EXPECT_EQ(::access((dir_ + odd).c_str(), F_OK), -1);
    // The folder was moved to the trash with its contents and its exact name bytes, not erased.
    EXPECT_EQ(::access(folder_->Sub("data/Trash/files/" + odd + "/inner").c_str(), F_OK), 0);
    // The selected item is gone, so the selection passes to its parent folder.
    EXPECT_EQ(view.GetSelectedFolder(), dir_);
    unsetenv("XDG_DATA_HOME");
}

TEST_F(LocalViewTest, RenamingAFolderInTheTreeKeepsItsShownSubfoldersWorking)
{
    setenv("XDG_DATA_HOME", folder_->Sub("data").c_str(), 1);
    ::mkdir((dir_ + "old").c_str(), 0755);
    ::mkdir((dir_ + "old/sub").c_str(), 0755);
    ::mkdir((dir_ + "old/sub/deep").c_str(), 0755);
    CLocalView view;
    CLocalTreeCtrl* tree = view.GetTreeCtrl();
    std::vector<std::string> shown, uploads;
    tree->m_FolderSelected = [&](const std::string& folder) { shown.push_back(folder); };
    tree->m_UploadDirectory = [&](const std::string& pattern, const std::string& sub, bool, const std::string&,
                                  const std::string&) { uploads.push_back(pattern + " " + sub); };
    // Selecting the deepest folder creates the items above it too; the three pointers taken next
    // are used after the rename, so the tree must keep these items and not rebuild them.
    ASSERT_TRUE(view.SelectFolder(dir_ + "old/sub/deep/"));
    QTreeWidgetItem* deep = tree->currentItem();
    QTreeWidgetItem* sub = deep->parent();
    QTreeWidgetItem* renamed = sub->parent();
    tree->setCurrentItem(renamed);
    // QTreeWidget emits itemChanged for a text set in code just as for a finished edit, so this
    // takes the path of a user's rename and the folder on disk follows.
    renamed->setText(0, "new"); // the end of the label edit
    ASSERT_EQ(::access((dir_ + "new/sub/deep").c_str(), F_OK), 0);
    EXPECT_EQ(shown.back(), dir_ + "new/");

    tree->setCurrentItem(deep); // the user clicks the subfolder
    // Only the top item's text changed, yet the path of an item two levels below must already
    // contain "new"; a path remembered from before would point to a missing folder.
    EXPECT_EQ(shown.back(), dir_ + "new/sub/deep/");
    view.resize(300, 400);
    view.show();
    guitest::SaveScreenshot(view, "local_tree_after_rename");
    tree->setCurrentItem(sub);
    tree->RunCommand(CLocalTreeCtrl::kAddToQueue);
    EXPECT_EQ(uploads, std::vector<std::string>{dir_ + "new/sub/* sub/"});
    platform::InstallMessageBoxHook([](const platform::MessageBoxCall&) { return platform::IDYES; });
    tree->RunCommand(CLocalTreeCtrl::kDelete);
    platform::InstallMessageBoxHook({});
    EXPECT_EQ(::access((dir_ + "new/sub").c_str(), F_OK), -1);
    EXPECT_EQ(tree->currentItem(), renamed);
    unsetenv("XDG_DATA_HOME");
}

TEST_F(LocalViewTest, AFolderTheTreeCannotDeleteStaysAndTheUserIsToldWhy)
{
    setenv("XDG_DATA_HOME", folder_->Sub("data").c_str(), 1);
    ::mkdir((dir_ + "locked").c_str(), 0755);
    CLocalView view;
    CLocalTreeCtrl* tree = view.GetTreeCtrl();
    ASSERT_TRUE(view.SelectFolder(dir_ + "locked/"));
    testsupport::CUndeletableEntry locked(dir_ + "locked");
    // Without an entry that really resists deletion the checks below would prove nothing, so the
    // test stops here.
    ASSERT_TRUE(locked.Active());
    std::vector<std::string> boxes;
    // Both boxes get the answer yes: the first is the question before deleting, the second the
    // report of what failed.
    platform::InstallMessageBoxHook([&](const platform::MessageBoxCall& call) {
        boxes.push_back(call.text);
        return platform::IDYES;
    });
    tree->RunCommand(CLocalTreeCtrl::kDelete);
    platform::InstallMessageBoxHook({});
    ASSERT_EQ(boxes.size(), 2u);
    // rfind with position 0 can match only at the start, so this tests the prefix; the next check
    // asks for a reason after it.
    EXPECT_EQ(boxes[1].rfind("These items could not be deleted:\nlocked: ", 0), 0u) << boxes[1];
    EXPECT_GT(boxes[1].size(), std::string("These items could not be deleted:\nlocked: ").size());
    EXPECT_EQ(view.GetSelectedFolder(), dir_ + "locked/");
    unsetenv("XDG_DATA_HOME");
}

} // namespace
