// The local file list over temporary folders: reading in steps, the texts of each column,
// sorting by every key both ways, the status summary, single-file refreshes, columns and
// the commands on files.
#include "../mainwindow/GuiTestSupport.h"
#include "SettingsFixture.h"
#include "UndeletableEntry.h"

#include "core/OptionTable.h"
#include "core/SettingsStore.h"
#include "dialogs/InputDlg.h"
#include "panes/FileTypeProvider.h"
#include "panes/LocalListCtrl.h"
#include "panes/LocalListModel.h"
#include "panes/LocalPropertiesDlg.h"
#include "panes/RemoteListModel.h"
#include "core/EntryDate.h"
#include "platform/UserInterfaceHooks.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QIcon>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include <array>
#include <dirent.h>
#include <fstream>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// Type names without the MIME database, so the type column is the same on every machine.
class FixedTypes : public CFileTypeProvider {
public:
    // The folder test comes first, so a folder named like a text file is still a "Folder". The
    // endings are compared with their letter case, so "x.TXT" gets no type here.
    QString TypeName(const QString& fileName, bool directory) override
    {
        if (directory)
            return QStringLiteral("Folder");
        if (fileName.endsWith(QStringLiteral(".txt")))
            return QStringLiteral("Text");
        if (fileName.endsWith(QStringLiteral(".zip")))
            return QStringLiteral("Archive");
        // With an empty text the list falls back to its own word: the first test expects "File"
        // for a name that gets here.
        return {};
    }
    QIcon Icon(const QString&, bool, bool) override { return {}; }
};

// Creates the file or cuts an existing one to the new content, so calling it twice on one path
// changes the size. An mtime of 0 keeps the time of writing. The folder must exist already, and a
// failure is not reported.
void MakeFile(const std::string& path, size_t size, time_t mtime = 0)
{
    // The unnamed stream closes at the end of this statement. It has to be closed before utimes,
    // because a later flush would set the modification time to now again.
    std::ofstream(path) << std::string(size, 'x');
    if (mtime) {
        // The first value is the access time, the second the modification time, both in whole
        // seconds.
        const timeval times[2] = {{mtime, 0}, {mtime, 0}};
        ::utimes(path.c_str(), times);
    }
}

// Gives each test an empty folder "shown/" and a list whose links to the outside only write down
// what they were asked. Actions therefore show up as texts in moves_, queued_ and boxes_, and no
// transfer or folder change follows from them.
class LocalListTest : public testsupport::SettingsFixture {
protected:
    void SetUp() override
    {
        // The base goes first because folder_, used just below, comes from it.
        SettingsFixture::SetUp();
        platform::ClearRecordedUserInterfaceCalls();
        // The path keeps its trailing slash, so tests join names to it directly and compare it
        // with the folder the list reports.
        dir_ = folder_->Sub("shown/");
        ::mkdir(dir_.c_str(), 0755);
        list_ = std::make_unique<CLocalListCtrl>(std::make_unique<FixedTypes>());
        list_->resize(600, 300);
        CLocalListLinks links;
        // Only the latest status text is kept, while the other links append to their lists.
        links.statusText = [this](const QString& text) { status_ = text; };
        links.folderSelected = [this](const std::string& folder) { moves_.push_back(folder); };
        // Builds texts such as "file /tmp/shown/f now": folder and name run together, " now" marks
        // an immediate transfer and " as " a name to upload under. The last argument is dropped.
        links.addQueueItem = [this](const std::string& name, const std::string& folder, bool now,
                                    const std::string& user, const std::string&) {
            queued_.push_back("file " + folder + name + (now ? " now" : "") + (user.empty() ? "" : " as " + user));
        };
        links.uploadDirectory = [this](const std::string& pattern, const std::string& sub, bool now, const std::string&,
                                       const std::string&) {
            queued_.push_back("folder " + pattern + " " + sub + (now ? " now" : ""));
        };
        links.processQueue = [this] { queued_.push_back("process"); };
        // The links belong to this one list. A test that puts a new CLocalListCtrl into list_
        // starts without them, so status_, moves_ and queued_ no longer follow it.
        list_->SetLinks(std::move(links));
    }
    void TearDown() override
    {
        // The hook from AnswerBoxes captures this fixture, so it has to go before the fixture
        // does.
        platform::InstallMessageBoxHook({});
        // Destroying the list writes its column layout to the settings, so this must happen while
        // the base class still has them set up.
        list_.reset();
        SettingsFixture::TearDown();
    }

    // ReadFolder may return with only part of the folder read, so this waits for the end before a
    // test looks at rows. An empty path lists the mounts. The assertion leaves only this helper,
    // and the calling test goes on after a failure.
    void Read(const std::string& folder)
    {
        list_->ReadFolder(folder);
        ASSERT_TRUE(guitest::WaitUntil([&] { return !list_->IsReading(); }));
    }
    QString Text(int row, int column) const { return list_->Model()->index(row, column).data().toString(); }
    QStringList Names() const
    {
        QStringList names;
        for (int row = 0; row < list_->Model()->rowCount(); ++row)
            names << Text(row, 0);
        return names;
    }
    // Looks rows up by the UTF-8 bytes of each name. A file name that is not valid UTF-8 does not
    // survive the way through QString, so tests with such names call SelectRows with RowOf of the
    // raw bytes.
    void Select(const QStringList& names)
    {
        std::vector<int> rows;
        for (const QString& name : names)
            rows.push_back(list_->Model()->RowOf(name.toStdString()));
        list_->SelectRows(rows);
    }
    // Replaces the previous answer but keeps the texts in boxes_, so a test that answers No and
    // then Yes counts both boxes.
    void AnswerBoxes(int answer)
    {
        platform::InstallMessageBoxHook([this, answer](const platform::MessageBoxCall& call) {
            boxes_.push_back(call.text);
            return answer;
        });
    }

    std::string dir_;
    std::unique_ptr<CLocalListCtrl> list_;
    QString status_;
    std::vector<std::string> moves_;
    std::vector<std::string> queued_;
    std::vector<std::string> boxes_;
};

TEST_F(LocalListTest, ShowsNamesAsTheFileSystemSpellsThem)
{
    // The third name holds two bytes that are not UTF-8. The second escape ends at the "n", which
    // is no hex digit.
    for (const char* name : {"with spaces.txt", "Grüße.txt", "bad\xff\xfename"})
        MakeFile(dir_ + name, 3);
    ::mkdir((dir_ + "Ordner").c_str(), 0755);
    Read(dir_);
    // Each bad byte is shown as one replacement character. The order ignores letter case: by plain
    // character codes "G" would come before "b".
    EXPECT_EQ(Names(), (QStringList{"..", "Ordner", "bad\uFFFD\uFFFDname", "Grüße.txt", "with spaces.txt"}));
    EXPECT_EQ(list_->Model()->EntryAt(2)->m_Name, "bad\xff\xfename"); // the bytes stay for file operations
    EXPECT_EQ(Text(1, 2), "Folder");
    EXPECT_EQ(Text(2, 2), "File");
    EXPECT_EQ(Text(3, 2), "Text");
    EXPECT_EQ(Text(0, 1), "");
    EXPECT_EQ(Text(3, 1), "3");
    // Three files of 3 bytes make 9, and the one folder is "Ordner": the ".." row is not counted.
    EXPECT_EQ(status_, "1 folder and 3 files with 9 bytes.");
    list_->show();
    guitest::SaveScreenshot(*list_, "local_list_names");
}

TEST_F(LocalListTest, ReadsLargeFoldersInStepsAndGivesWayToANewerFolder)
{
    // 250 entries are more than one step reads, which keeps the list busy when ReadFolder returns.
    for (int i = 0; i < 250; ++i)
        MakeFile(dir_ + "a" + std::to_string(i), 0);
    const std::string other = folder_->Sub("other/");
    ::mkdir(other.c_str(), 0755);
    MakeFile(other + "only", 0);
    list_->ReadFolder(dir_);
    EXPECT_TRUE(list_->IsReading()); // the rest comes in later steps
    EXPECT_FALSE(list_->isEnabled());
    // The second call comes while the first read is unfinished. Had the old read gone on, its "a"
    // files would turn up among the rows of the other folder.
    list_->ReadFolder(other);
    ASSERT_TRUE(guitest::WaitUntil([&] { return !list_->IsReading(); }));
    EXPECT_EQ(list_->GetCurrentFolder(), other);
    EXPECT_EQ(Names(), (QStringList{"..", "only"}));
    Read(dir_);
    // The 250 files and the ".." row.
    EXPECT_EQ(list_->Model()->rowCount(), 251);
    EXPECT_TRUE(list_->isEnabled());
}

TEST_F(LocalListTest, SortsByEveryColumnBothWays)
{
    // Sizes, times and types all give the order A.zip, c, b.txt, while names give A.zip, b.txt, c.
    // Sorting by name in place of another column would therefore show.
    MakeFile(dir_ + "b.txt", 300, 3000);
    MakeFile(dir_ + "A.zip", 100, 1000);
    MakeFile(dir_ + "c", 200, 2000);
    ::mkdir((dir_ + "zdir").c_str(), 0755);
    ::mkdir((dir_ + "Mdir").c_str(), 0755);
    Read(dir_);
    struct Case {
        int column;
        int dir;
        QStringList names;
    };
    // In every case ".." stays on top. Folders come before files when ascending and after them
    // when descending, and among themselves they go by name in the chosen direction, whichever
    // column is sorted.
    const Case cases[] = {
        {0, SORTDIR_ASCENDING, {"..", "Mdir", "zdir", "A.zip", "b.txt", "c"}},
        {0, SORTDIR_DESCENDING, {"..", "c", "b.txt", "A.zip", "zdir", "Mdir"}},
        {1, SORTDIR_ASCENDING, {"..", "Mdir", "zdir", "A.zip", "c", "b.txt"}},
        {1, SORTDIR_DESCENDING, {"..", "b.txt", "c", "A.zip", "zdir", "Mdir"}},
        {2, SORTDIR_ASCENDING, {"..", "Mdir", "zdir", "A.zip", "c", "b.txt"}}, // Archive, File, Text
        {2, SORTDIR_DESCENDING, {"..", "b.txt", "c", "A.zip", "zdir", "Mdir"}},
        {3, SORTDIR_ASCENDING, {"..", "Mdir", "zdir", "A.zip", "c", "b.txt"}},
        {3, SORTDIR_DESCENDING, {"..", "b.txt", "c", "A.zip", "zdir", "Mdir"}},
    };
    for (const Case& c : cases) {
        list_->SortBy(c.column, c.dir);
        EXPECT_EQ(Names(), c.names) << c.column << " " << c.dir;
    }
    // A click on the sorted column turns the order round; another column starts ascending.
    list_->SortBy(0, SORTDIR_ASCENDING);
    list_->SortBy(0, SORTDIR_TOGGLE);
    int column = -1, dir = -1;
    list_->GetSortState(column, dir);
    EXPECT_EQ(dir, SORTDIR_DESCENDING);
    list_->SortBy(1, SORTDIR_TOGGLE);
    list_->GetSortState(column, dir);
    EXPECT_EQ(std::pair(column, dir), std::pair(1, SORTDIR_ASCENDING));
}

TEST_F(LocalListTest, SelectedNamesSurviveAReadOfTheSameFolderOnly)
{
    for (const char* name : {"a", "b", "c"})
        MakeFile(dir_ + name, 1);
    Read(dir_);
    Select({"b", "c"});
    // "b" and "c" were rows 2 and 3 and become 3 and 4, so a selection kept by row number would
    // now hold "a" and "b".
    MakeFile(dir_ + "0first", 1); // moves the selected rows down
    Read(dir_);
    EXPECT_EQ(list_->SelectedRows(), (std::vector<int>{3, 4}));
    EXPECT_EQ(status_, "Selected 2 files with 2 bytes.");
    // The parent is another folder, so the names selected before mean nothing there.
    Read(folder_->path() + "/");
    EXPECT_TRUE(list_->SelectedRows().empty());
}

TEST_F(LocalListTest, IconsAreLookedUpOncePerExtensionOrTypeOfName)
{
    // Counts the icon look-ups; names without an extension have a type of their own.
    class CountingTypes : public FixedTypes {
    public:
        QString TypeName(const QString& fileName, bool directory) override
        {
            // "Makefile" gets a type text of its own, while "x" and "y" both get the empty one
            // from FixedTypes.
            return fileName == "Makefile" ? QStringLiteral("Makefile") : FixedTypes::TypeName(fileName, directory);
        }
        QIcon Icon(const QString& fileName, bool, bool) override
        {
            // The answer is a null icon, so the expected single look-up also shows that the model
            // remembers an answer without a picture.
            asked << fileName;
            return {};
        }
        QStringList asked;
    } types;
    // The model works with a pointer to types, which is declared first and so outlives it.
    CLocalListModel model(&types);
    std::vector<CLocalFileEntry> records(6);
    const char* names[] = {"..", "Makefile", "x", "y", "a.txt", "b.txt"};
    for (size_t i = 0; i < records.size(); ++i) {
        records[i].m_Name = names[i];
        records[i].m_bDir = i == 0;
    }
    model.SetRecords(dir_, std::move(records));
    // The values are thrown away: asking for the decoration is what makes the model look up an
    // icon.
    for (int row = 0; row < model.rowCount(); ++row)
        model.index(row, 0).data(Qt::DecorationRole);
    // "y" reuses the answer for "x" as both have the same type, and "b.txt" reuses the one for
    // "a.txt" as both have the same extension.
    EXPECT_EQ(types.asked, (QStringList{"..", "Makefile", "x", "a.txt"}));
}

TEST_F(LocalListTest, SizeTexts)
{
    // Sizes round up to whole units: 1025 bytes are one more than 1 KB and read "2 KB", and
    // 1048577 reads "2 MB". The automatic format stays with plain bytes below 1024. A negative
    // size gives an empty text.
    const std::tuple<int64_t, int, const char*> cases[] = {
        {1023, SIZEFORMAT_AUTO, "1023"},    {1024, SIZEFORMAT_AUTO, "1 KB"},    {1025, SIZEFORMAT_AUTO, "2 KB"},
        {1048576, SIZEFORMAT_AUTO, "1 MB"}, {1048577, SIZEFORMAT_AUTO, "2 MB"}, {5000, SIZEFORMAT_BYTES, "5000"},
        {1, SIZEFORMAT_KB, "1 KB"},         {0, SIZEFORMAT_MB, "0 MB"},         {-1, SIZEFORMAT_BYTES, ""},
    };
    for (const auto& [size, format, text] : cases)
        EXPECT_EQ(CLocalListModel::SizeText(size, format), QString::fromUtf8(text)) << size;
}

TEST_F(LocalListTest, StatusTexts)
{
    Read(dir_);
    // The ".." row is there even in an empty folder but does not count as content.
    EXPECT_EQ(status_, "Empty directory.");
    ::mkdir((dir_ + "d1").c_str(), 0755);
    ::mkdir((dir_ + "d2").c_str(), 0755);
    MakeFile(dir_ + "f", 10);
    Read(dir_);
    EXPECT_EQ(status_, "2 folders and 1 file with 10 bytes.");
    const std::pair<QStringList, const char*> cases[] = {
        {{"d1"}, "Selected 1 folder."},
        {{"d1", "d2"}, "Selected 2 folders."},
        {{"f"}, "Selected 1 file with 10 bytes."},
        {{"d1", "f"}, "Selected 1 folder and 1 file with 10 bytes."},
        {{"d1", "d2", "f"}, "Selected 2 folders and 1 file with 10 bytes."},
    };
    // Each Select replaces the selection before it, otherwise the case with only "f" would still
    // count the two folders. The part about bytes appears only when a file is selected.
    for (const auto& [names, text] : cases) {
        Select(names);
        EXPECT_EQ(status_, QString::fromUtf8(text));
    }
}

TEST_F(LocalListTest, RefreshFileChangesOneRowAndKeepsTheSelection)
{
    for (const char* name : {"a", "c", "e"})
        MakeFile(dir_ + name, 1);
    ::mkdir((dir_ + "sub").c_str(), 0755);
    Read(dir_);
    // "c" and "e" are at rows 3 and 4. Adding "b" moves them to 4 and 5, and removing "a" brings
    // them back to 3 and 4, so the selection has to follow its entries both ways.
    Select({"c", "e"});

    MakeFile(dir_ + "b", 7);
    // The refresh is done when the call returns, so no wait is needed while the list is not
    // reading. The new row goes to its place in the sort order, not to the end.
    list_->RefreshFile(dir_ + "b");
    EXPECT_EQ(Names(), (QStringList{"..", "sub", "a", "b", "c", "e"}));
    EXPECT_EQ(Text(3, 1), "7");

    ::unlink((dir_ + "a").c_str());
    // A path that no longer exists takes its row away.
    list_->RefreshFile(dir_ + "a");
    EXPECT_EQ(Names(), (QStringList{"..", "sub", "b", "c", "e"}));
    EXPECT_EQ(list_->SelectedRows(), (std::vector<int>{3, 4})); // still c and e

    // A file below a subfolder brings the subfolder's row up to date; its size stays empty.
    MakeFile(dir_ + "sub/inner", 5);
    list_->RefreshFile(dir_ + "sub/inner");
    EXPECT_EQ(Names(), (QStringList{"..", "sub", "b", "c", "e"}));
    EXPECT_EQ(Text(1, 1), "");

    // The mount list shows no folder's content, so the refreshed file must not become a row in it.
    Read("");
    const int mounts = list_->Model()->rowCount();
    list_->RefreshFile(dir_ + "b");
    EXPECT_EQ(list_->Model()->rowCount(), mounts);
}

// A download that ends while the list reads its folder in steps: the read may have seen the
// file half written, so the refresh waits for the read's end instead of being lost.
TEST_F(LocalListTest, RefreshFileDuringAReadComesAfterIt)
{
    for (int i = 0; i < 250; ++i)
        MakeFile(dir_ + "f" + std::to_string(i), 1);
    // The entry the folder's first step reads.
    std::string first;
    if (DIR* folder = ::opendir(dir_.c_str())) {
        // Entries come in the file system's own order, so the first one need not be "f0" and has
        // to be looked up.
        while (const dirent* entry = ::readdir(folder))
            if (entry->d_name[0] != '.') {
                // The name is copied because the entry's memory is not valid after closedir.
                first = entry->d_name;
                break;
            }
        ::closedir(folder);
    }
    ASSERT_FALSE(first.empty());
    list_->ReadFolder(dir_);
    ASSERT_TRUE(list_->IsReading());
    // Rewriting an existing file changes its size from 1 to 9 without adding a name to the folder
    // being read.
    MakeFile(dir_ + first, 9);
    list_->RefreshFile(dir_ + first);
    ASSERT_TRUE(guitest::WaitUntil([&] { return !list_->IsReading(); }));
    const CLocalFileEntry* entry = list_->Model()->EntryAt(list_->Model()->RowOf(first));
    ASSERT_NE(entry, nullptr);
    // A size of 1 would mean that the refresh was lost or was overwritten by what the read had
    // picked up earlier.
    EXPECT_EQ(entry->m_nSize, 9);
}

TEST_F(LocalListTest, MountListStartsWithHome)
{
    Read("");
    ASSERT_GT(list_->Model()->rowCount(), 1);
    const QStringList names = Names();
    EXPECT_TRUE(names.contains("/"));
    list_->SortBy(0, SORTDIR_DESCENDING);
    EXPECT_EQ(Names().front(), QDir::homePath() + "/"); // home stays on top
    // Position 4 counts separators too. The menu is a temporary that is gone after this statement,
    // so no pointer to its actions may be kept.
    EXPECT_TRUE(list_->MakeContextMenu()->actions().at(4)->text() == "&Create Directory");
    list_->SortBy(0, SORTDIR_ASCENDING);
    Select({QDir::homePath() + "/"});
    list_->RunCommand(CLocalListCtrl::kOpen);
    // Opening the home row reports the move through folderSelected. Reading a folder does not, or
    // the Read at the start would have left an entry here as well.
    EXPECT_EQ(moves_, (std::vector<std::string>{QDir::homePath().toStdString() + "/"}));
}

TEST_F(LocalListTest, TheFirstListingSizesTheColumnsUnlessWidthsAreStored)
{
    // The long name and an eleven-digit size need more room than short entries would, which puts
    // the fitting of the columns to the test.
    const std::string big = dir_ + "report.quarterlysummary";
    MakeFile(big, 0);
    ASSERT_EQ(::truncate(big.c_str(), 98765432109), 0); // sparse: only its size is big
    for (const bool stored : {false, true}) {
        SCOPED_TRACE(stored ? "widths stored" : "no widths stored");
        CSettingsStore::SetValue(OPTION_REMEMBERLOCALCOLUMNWIDTHS, 1);
        CSettingsStore::SetValue(OPTION_LOCALCOLUMNWIDTHS, std::string(stored ? "150 66 100 99" : ""));
        // The new list reads the settings as it is built, and only then does the assignment
        // destroy the old one, which writes its own layout. Resetting list_ first would overwrite
        // the widths set just above.
        list_ = std::make_unique<CLocalListCtrl>(std::make_unique<FixedTypes>());
        list_->resize(900, 300);
        list_->show();
        // Held by its base type because sizeHintForColumn is public in QAbstractItemView but
        // protected in QTreeView.
        QAbstractItemView* view = list_->CurrentView(); // the hint of what the rows need
        Read(dir_);
        for (int column = 0; column < kLocalColumnCount; ++column) {
            const int shown = list_->ColumnWidth(column);
            if (stored)
                EXPECT_EQ(shown, (std::array{150, 66, 100, 99})[column]) << column;
            else
                EXPECT_GE(shown, view->sizeHintForColumn(column)) << column << " is cut off";
        }
        if (!stored)
            guitest::SaveScreenshot(*list_, "local_list_columns_fitted");
    }
}

TEST_F(LocalListTest, DatesAreWrittenAsTheRemoteListWritesThem)
{
    // This is local time, and the list is expected to show the file's time as local time too, with
    // the hour padded to "09:05".
    const QDateTime when(QDate(2020, 1, 15), QTime(9, 5));
    MakeFile(dir_ + "dated", 1, when.toSecsSinceEpoch());
    // The format is shared by the whole program, so it is kept here and put back at the end for
    // the tests that follow.
    const QString format = CRemoteListModel::ShortDateFormat();
    for (const char* shortFormat : {"d MMM yyyy", "M/d/yy", "dd.MM.yyyy"}) {
        CRemoteListModel::SetShortDateFormat(QString::fromLatin1(shortFormat));
        Read(dir_);
        CEntryDate date;
        date.m_nYear = 2020;
        date.m_nMonth = 1;
        date.m_nDay = 15;
        date.m_bHasDate = true;
        EXPECT_EQ(Text(list_->Model()->RowOf("dated"), kLocalColumnModified),
                  CRemoteListModel::DateText(date, QString::fromLatin1(shortFormat)) + " 09:05")
            << shortFormat;
    }
    CRemoteListModel::SetShortDateFormat(format);
}

TEST_F(LocalListTest, HiddenColumnsAndRememberedLayout)
{
    CSettingsStore::SetValue(OPTION_REMEMBERLOCALCOLUMNWIDTHS, 1);
    // Two of the four widths cannot be used: 0 and "abc". The size column then gets 66, and the
    // last column is written back as 99.
    CSettingsStore::SetValue(OPTION_LOCALCOLUMNWIDTHS, std::string("200 0 120 abc"));
    // The lowest bit stands apart, the next three hold the column, and the direction sits above
    // them. With direction d and column 1 the number is 16d + 3.
    CSettingsStore::SetValue(OPTION_LOCALCOLUMNSORTDIRECTION, ((SORTDIR_DESCENDING << 3) | 1) * 2 + 1);
    list_ = std::make_unique<CLocalListCtrl>(std::make_unique<FixedTypes>());
    int column = -1, dir = -1;
    list_->GetSortState(column, dir);
    EXPECT_EQ(std::pair(column, dir), std::pair(1, SORTDIR_DESCENDING));
    EXPECT_EQ(list_->ColumnWidth(kLocalColumnName), 200);
    EXPECT_EQ(list_->ColumnWidth(kLocalColumnSize), 66);
    list_->HideColumns(HIDECOL_LOCAL_SIZE);
    EXPECT_EQ(list_->Model()->ColumnCount(), 3);
    list_->GetSortState(column, dir);
    EXPECT_EQ(std::pair(column, dir), std::pair(0, SORTDIR_ASCENDING)); // the sorted column went away
    // The layout is written when the list is destroyed, so the settings can be checked only after
    // this. The hidden size column is stored as 60, not the 66 it was shown with.
    list_.reset();
    EXPECT_EQ(CSettingsStore::GetText(OPTION_LOCALCOLUMNWIDTHS), "200 60 120 99");
    EXPECT_EQ(CSettingsStore::GetNumber(OPTION_LOCALCOLUMNSORTDIRECTION), ((SORTDIR_ASCENDING << 3) | 0) * 2 + 1);
    // A stored column beyond the last starts with the first one.
    CSettingsStore::SetValue(OPTION_LOCALCOLUMNSORTDIRECTION, 7 << 1);
    // 7 << 1 is 14, which holds column 7 in its three column bits, while the columns run from 0 to
    // 3.
    list_ = std::make_unique<CLocalListCtrl>(std::make_unique<FixedTypes>());
    list_->GetSortState(column, dir);
    EXPECT_EQ(std::pair(column, dir), std::pair(0, SORTDIR_ASCENDING));
}

TEST_F(LocalListTest, ViewStylesShowTheSameRows)
{
    MakeFile(dir_ + "one.txt", 1);
    Read(dir_);
    // The details style comes last, so the descending sort below is set in that view and the
    // switch to large icons has something to reset.
    for (int style : {LISTSTYLE_LIST, LISTSTYLE_LARGEICONS, LISTSTYLE_SMALLICONS, LISTSTYLE_DETAILS}) {
        list_->SetListStyle(style);
        EXPECT_EQ(list_->CurrentView()->model()->rowCount(), 2) << style;
    }
    list_->SortBy(0, SORTDIR_DESCENDING);
    list_->SetListStyle(LISTSTYLE_LARGEICONS); // other styles sort by name, ascending
    int column = -1, dir = -1;
    list_->GetSortState(column, dir);
    EXPECT_EQ(dir, SORTDIR_ASCENDING);
}

// With the program's own type provider (the other tests use one without icons), the
// large-icon view draws an icon of its size for every row.
TEST_F(LocalListTest, TheLargeIconViewShowsAnIconForEveryRow)
{
    MakeFile(dir_ + "one.txt", 1);
    ::mkdir((dir_ + "sub").c_str(), 0755);
    // The constructor without arguments brings the program's own type provider.
    list_ = std::make_unique<CLocalListCtrl>();
    list_->resize(600, 300);
    Read(dir_);
    list_->SetListStyle(LISTSTYLE_LARGEICONS);
    ASSERT_EQ(list_->Model()->rowCount(), 3);
    for (int row = 0; row < 3; ++row) {
        const QIcon icon = list_->Model()->index(row, 0).data(Qt::DecorationRole).value<QIcon>();
        EXPECT_FALSE(icon.pixmap(32, 32).isNull()) << row;
    }
    list_->show();
    guitest::SaveScreenshot(*list_, "local_list_large_icons");
}

TEST_F(LocalListTest, ContextMenuGraysWhatDoesNotApply)
{
    MakeFile(dir_ + "f", 1);
    ::mkdir((dir_ + "d").c_str(), 0755);
    Read(dir_);
    // Builds a new menu on each call, because what is enabled depends on the selection at that
    // moment. The texts are copied out before the menu is destroyed.
    auto enabled = [&] {
        QStringList texts;
        const std::unique_ptr<QMenu> menu = list_->MakeContextMenu();
        for (QAction* action : menu->actions())
            if (!action->isSeparator() && action->isEnabled())
                texts << action->text();
        return texts;
    };
    // View / Edit is only for a file, and Open, Rename and Properties need a single entry. The
    // ".." row can only be opened, and Create Directory works with any selection.
    const std::pair<QStringList, QStringList> cases[] = {
        {{}, {"&Create Directory"}},
        {{"f"},
         {"&Upload", "&Add to Queue", "U&pload as...", "&Create Directory", "&Open", "&View / Edit", "D&elete",
          "&Rename", "Proper&ties"}},
        {{"d"},
         {"&Upload", "&Add to Queue", "U&pload as...", "&Create Directory", "&Open", "D&elete", "&Rename",
          "Proper&ties"}},
        {{".."}, {"&Create Directory", "&Open"}},
        {{"d", "f"}, {"&Upload", "&Add to Queue", "U&pload as...", "&Create Directory", "D&elete"}},
    };
    for (const auto& [names, texts] : cases) {
        if (names == QStringList{".."})
            list_->SelectRows({0});
        else
            Select(names);
        EXPECT_EQ(enabled(), texts) << names.join(',').toStdString();
    }
}

TEST_F(LocalListTest, UploadHandsFilesAndFoldersToTheQueue)
{
    MakeFile(dir_ + "f", 1);
    ::mkdir((dir_ + "d").c_str(), 0755);
    Read(dir_);
    // Rows 0 to 2 are "..", "d" and "f". The ".." row is passed over without a message, so
    // selecting everything still works.
    list_->SelectRows({0, 1, 2});
    list_->RunCommand(CLocalListCtrl::kUpload);
    EXPECT_EQ(queued_,
              (std::vector<std::string>{"folder " + dir_ + "d/* d/ now", "file " + dir_ + "f now", "process"}));
    queued_.clear();
    list_->RunCommand(CLocalListCtrl::kAddToQueue);
    EXPECT_EQ(queued_, (std::vector<std::string>{"folder " + dir_ + "d/* d/", "file " + dir_ + "f"}));
    // Double-click on a file queues and starts it; on a folder it moves there.
    queued_.clear();
    list_->OnDoubleClick(list_->Model()->RowOf("f"));
    list_->OnDoubleClick(list_->Model()->RowOf("d"));
    // The double-click on "d" only reported the move, and the list still shows dir_. Row 0
    // therefore leads to the parent of dir_, not back to dir_ itself.
    list_->OnDoubleClick(0);
    EXPECT_EQ(queued_, (std::vector<std::string>{"file " + dir_ + "f now", "process"}));
    EXPECT_EQ(moves_, (std::vector<std::string>{dir_ + "d/", folder_->path() + "/"}));
}

TEST_F(LocalListTest, RenameNeverReplacesAnotherEntry)
{
    MakeFile(dir_ + "old", 1);
    MakeFile(dir_ + "taken", 2);
    Read(dir_);
    AnswerBoxes(platform::IDOK);
    Select({"old"});
    // One index serves all attempts. A refused name leaves the rows alone, and "New Name" still
    // sorts before "taken", so the row number stays right.
    const QModelIndex index = list_->Model()->index(list_->Model()->RowOf("old"), 0);
    const std::tuple<const char*, bool, const char*> cases[] = {
        {"taken", false, "old"}, // refused: the existing file stays
        {"a?b", false, "old"},   // a character file names cannot hold
        {"New Name", true, "New Name"},
    };
    for (const auto& [typed, renamed, shown] : cases) {
        list_->RunCommand(CLocalListCtrl::kRename);
        // Stands in for the end of typing: the model does the renaming in setData and returns
        // whether it happened. The editor that kRename opened knows nothing of this, so the next
        // line closes it.
        EXPECT_EQ(list_->Model()->setData(index, QString::fromUtf8(typed), Qt::EditRole), renamed) << typed;
        list_->DetailsView()->closePersistentEditor(index);
        EXPECT_EQ(Text(index.row(), 0), QString::fromUtf8(shown));
    }
    // The two files differ in length, so their content tells which is which: "xx" is still the old
    // "taken", and "x" came from "old".
    EXPECT_EQ(SettingsFixture::ReadFile(dir_ + "taken"), "xx");
    EXPECT_EQ(SettingsFixture::ReadFile(dir_ + "New Name"), "x");
    EXPECT_EQ(boxes_.size(), 2u);
}

TEST_F(LocalListTest, RenameActsOnTheBytesOfANameThatIsNotUtf8)
{
    const std::string badBytes = "old\xff";
    MakeFile(dir_ + badBytes, 3);
    Read(dir_);
    const int row = list_->Model()->RowOf(badBytes);
    const QModelIndex index = list_->Model()->index(row, 0);
    list_->SelectRows({row});
    // The label as shown, left unchanged, renames nothing.
    list_->RunCommand(CLocalListCtrl::kRename);
    // The shown label holds a replacement character where the name has the byte ff. Taken as a new
    // name it would change the file's bytes, although the user typed nothing.
    EXPECT_FALSE(list_->Model()->setData(index, index.data(), Qt::EditRole));
    list_->DetailsView()->closePersistentEditor(index);
    EXPECT_EQ(SettingsFixture::ReadFile(dir_ + badBytes), "xxx");
    list_->RunCommand(CLocalListCtrl::kRename);
    EXPECT_TRUE(list_->Model()->setData(index, QStringLiteral("new"), Qt::EditRole));
    list_->DetailsView()->closePersistentEditor(index);
    EXPECT_EQ(SettingsFixture::ReadFile(dir_ + "new"), "xxx");
    EXPECT_EQ(::access((dir_ + badBytes).c_str(), F_OK), -1);
}

TEST_F(LocalListTest, DeleteAsksFirstAndMovesToTheTrash)
{
    const std::string trash = folder_->Sub("data/Trash");
    // The desktop's trash lies below XDG_DATA_HOME, so the deleted file goes into the test's
    // folder and not into the user's own trash.
    setenv("XDG_DATA_HOME", folder_->Sub("data").c_str(), 1);
    const std::string badBytes = "f\xff\xfe"; // not valid UTF-8
    MakeFile(dir_ + badBytes, 1);
    // Both names look the same in the list, so a delete that went by the shown text could hit the
    // wrong file. Their sizes, 1 and 2 bytes, tell them apart.
    MakeFile(dir_ + "f\xef\xbf\xbd\xef\xbf\xbd", 2); // the name the first one is shown as
    MakeFile(dir_ + "g", 1);
    Read(dir_);
    list_->SelectRows({list_->Model()->RowOf(badBytes)});
    AnswerBoxes(platform::IDNO);
    list_->RunCommand(CLocalListCtrl::kDelete);
    EXPECT_EQ(Names(), (QStringList{"..", "f\uFFFD\uFFFD", "f\uFFFD\uFFFD", "g"}));
    AnswerBoxes(platform::IDYES);
    list_->RunCommand(CLocalListCtrl::kDelete);
    EXPECT_EQ(Names(), (QStringList{"..", "f\uFFFD\uFFFD", "g"}));
    EXPECT_EQ(list_->Model()->EntryAt(1)->m_Name, "f\xef\xbf\xbd\xef\xbf\xbd"); // the other file stays
    EXPECT_EQ(::access((dir_ + badBytes).c_str(), F_OK), -1);
    // The desktop can put it back under its own bytes.
    EXPECT_EQ(SettingsFixture::ReadFile(trash + "/files/" + badBytes), "x");
    const std::string info = SettingsFixture::ReadFile(trash + "/info/" + badBytes + ".trashinfo");
    // The trash record holds the original path with bytes outside ASCII percent-encoded, so ff and
    // fe become %FF%FE and the name can be restored exactly.
    EXPECT_NE(info.find("[Trash Info]\nPath=" + folder_->path() + "/shown/f%FF%FE\nDeletionDate="), std::string::npos)
        << info;
    EXPECT_EQ(boxes_.size(), 2u);
}

TEST_F(LocalListTest, ADeleteThatFailsNamesTheEntriesAndWhy)
{
    setenv("XDG_DATA_HOME", folder_->Sub("data").c_str(), 1);
    MakeFile(dir_ + "kept", 1);
    MakeFile(dir_ + "vanished", 1);
    MakeFile(dir_ + "went", 1);
    Read(dir_);
    testsupport::CUndeletableEntry kept(dir_ + "kept");
    ASSERT_TRUE(kept.Active());
    ::unlink((dir_ + "vanished").c_str()); // another program was first
    // "vanished" can still be selected because the list has not read the folder again since the
    // file went away.
    Select({"kept", "vanished", "went"});
    AnswerBoxes(platform::IDYES);
    list_->RunCommand(CLocalListCtrl::kDelete);
    // The first box asks, the second reports. All failures share one report, so there is no box
    // for each file.
    ASSERT_EQ(boxes_.size(), 2u);
    const std::string& told = boxes_[1];
    EXPECT_EQ(told.rfind("These items could not be deleted:\n", 0), 0u) << told;
    for (const char* line : {"\nkept: ", "\nvanished: No such file or directory"})
        EXPECT_NE(told.find(line), std::string::npos) << told;
    // "kept: " is 6 characters long, so the line has to end later than that for a reason to be
    // there. Its wording is left open, as it depends on how the entry is protected.
    EXPECT_GT(told.find('\n', told.find("kept: ")), told.find("kept: ") + 6) << "no reason given: " << told;
    EXPECT_EQ(told.find("went"), std::string::npos) << told;
    // "vanished" loses its row although it was reported as a failure, because the file is really
    // gone.
    EXPECT_EQ(Names(), (QStringList{"..", "kept"}));
    unsetenv("XDG_DATA_HOME");
}

TEST_F(LocalListTest, CreateDirectoryMakesTheTypedFolder)
{
    Read(dir_);
    // The command shows a modal dialog and returns only when that closes, so the typing has to be
    // set up beforehand. The timer fires inside the dialog's own event loop.
    QTimer::singleShot(0, [] {
        auto* dialog = qobject_cast<CInputDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        dialog->Edit()->setText(QStringLiteral("made here"));
        dialog->accept();
    });
    list_->RunCommand(CLocalListCtrl::kCreateDirectory);
    ASSERT_TRUE(guitest::WaitUntil([&] { return !list_->IsReading(); }));
    EXPECT_EQ(Names(), (QStringList{"..", "made here"}));
}

TEST_F(LocalListTest, ViewEditStartsTheProgramWithTheFileAsOneArgument)
{
    // The program writes how many arguments it got, then each on a line of its own.
    const std::string program = folder_->Sub("viewer");
    const std::string record = folder_->Sub("record");
    // printf repeats its format for each argument, so the count and every argument get a line. An
    // argument split at its spaces would raise the count.
    SettingsFixture::WriteFile(program, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + record + "'\n");
    ::chmod(program.c_str(), 0755);
    // A shell would take this name as the end of one command and the start of another. Handed over
    // as a single argument it is only a name, and the folder "x" is checked at the end.
    const std::string hostile = "; rm -rf x";
    const std::string badBytes = "bad\xff\xfe.txt"; // not valid UTF-8
    MakeFile(dir_ + hostile, 1);
    MakeFile(dir_ + "Notes.TXT", 1);
    MakeFile(dir_ + badBytes, 1);
    ::mkdir((dir_ + "x").c_str(), 0755);
    Read(dir_);

    // The per-extension program carries an argument of its own, its path in quotes.
    CSettingsStore::SetValue(OPTION_CUSTOMVIEWEDITPROGS, "zip;/bin/false;txt;\"" + program + "\" --new");
    const std::pair<std::string, std::string> cases[] = {
        {hostile, "1\n" + dir_ + hostile + "\n"},           // the default program
        {"Notes.TXT", "2\n--new\n" + dir_ + "Notes.TXT\n"}, // the name keeps its letter case
        {badBytes, "2\n--new\n" + dir_ + badBytes + "\n"},  // and its bytes
    };
    for (const auto& [name, expected] : cases) {
        ::unlink(record.c_str());
        // For the two text files the default program does not exist, so the record can only come
        // from the program set for their extension. The first name has no extension and needs the
        // default.
        CSettingsStore::SetValue(OPTION_DEFAULTVIEWEDITPROG, name == hostile ? program : std::string("/nonexistent"));
        list_->SelectRows({list_->Model()->RowOf(name)});
        list_->RunCommand(CLocalListCtrl::kViewEdit);
        // The program runs on its own, and the shell creates the record before anything is written
        // to it. Waiting for the full length avoids reading it too early.
        ASSERT_TRUE(guitest::WaitUntil([&] { return SettingsFixture::ReadFile(record).size() >= expected.size(); }))
            << name;
        EXPECT_EQ(SettingsFixture::ReadFile(record), expected);
    }
    EXPECT_EQ(::access((dir_ + "x").c_str(), F_OK), 0);

    CSettingsStore::SetValue(OPTION_DEFAULTVIEWEDITPROG, std::string());
    CSettingsStore::SetValue(OPTION_CUSTOMVIEWEDITPROGS, std::string());
    AnswerBoxes(platform::IDOK);
    // The row from the last case is still selected, so only the missing program stops the command.
    list_->RunCommand(CLocalListCtrl::kViewEdit);
    EXPECT_EQ(boxes_, (std::vector<std::string>{"Error, no default program specified"}));
}

TEST_F(LocalListTest, OpenAsksBeforeRunningAProgram)
{
    const std::string document = "doc\xfe.txt";
    MakeFile(dir_ + document, 1);
    MakeFile(dir_ + "tool", 1);
    ::chmod((dir_ + "tool").c_str(), 0755);
    Read(dir_);
    std::vector<std::string> started;
    // These links replace the fixture's as a whole, and nothing is really opened or run. Returning
    // true tells the list that the start worked.
    CLocalListLinks links;
    links.openDocument = [&](const std::string& path) {
        started.push_back("open " + path);
        return true;
    };
    links.startProgram = [&](const std::vector<std::string>& command, const std::string& folder) {
        // The first element is the program and the rest are its arguments, so "with 0" means that
        // it is started without any.
        started.push_back("run " + command.front() + " in " + folder + " with " + std::to_string(command.size() - 1));
        return true;
    };
    list_->SetLinks(std::move(links));
    list_->SelectRows({list_->Model()->RowOf(document)});
    list_->RunCommand(CLocalListCtrl::kOpen);
    Select({"tool"});
    // With No the tool is not started, so only the second attempt adds a "run" entry. Both boxes
    // counted at the end belong to the tool.
    AnswerBoxes(platform::IDNO);
    list_->RunCommand(CLocalListCtrl::kOpen);
    AnswerBoxes(platform::IDYES);
    list_->RunCommand(CLocalListCtrl::kOpen);
    EXPECT_EQ(started,
              (std::vector<std::string>{"open " + dir_ + document, "run " + dir_ + "tool in " + dir_ + " with 0"}));
    EXPECT_EQ(boxes_.size(), 2u);
}

TEST_F(LocalListTest, PropertiesShowTheEntryItself)
{
    const std::string name = "odd\xff name.txt";
    MakeFile(dir_ + name, 1234);
    ::chmod((dir_ + name).c_str(), 0640);
    Read(dir_);
    std::vector<std::string> asked;
    CLocalListLinks links;
    links.showProperties = [&](const std::string& path) { asked.push_back(path); };
    list_->SetLinks(std::move(links));
    list_->SelectRows({list_->Model()->RowOf(name)});
    list_->RunCommand(CLocalListCtrl::kProperties);
    list_->SelectRows({0}); // the ".." row has none
    list_->RunCommand(CLocalListCtrl::kProperties);
    EXPECT_EQ(asked, std::vector<std::string>{dir_ + name});

    // The program's own dialog reads the file by its bytes.
    const CLocalPropertiesDlg dialog(dir_ + name, QStringLiteral("Text"));
    EXPECT_EQ(dialog.Field("Name:"), QString::fromUtf8(name));
    EXPECT_EQ(dialog.Field("Type:"), "Text");
    EXPECT_EQ(dialog.Field("Location:"), QString::fromStdString(dir_));
    // The number is written by the system's locale, as "1,234" or "1.234", so the expected text is
    // built the same way. What comes before the bracket is not checked.
    EXPECT_TRUE(dialog.Field("Size:").endsWith("(" + QLocale::system().toString(1234ULL) + " bytes)"))
        << dialog.Field("Size:").toStdString();
    // The digits 6, 4 and 0 stand for rw-, r-- and ---, for the owner, the group and the others.
    EXPECT_EQ(dialog.Field("Permissions:"), "rw-r----- (0640)");
    EXPECT_EQ(CLocalPropertiesDlg(folder_->Sub("gone"), {}).Field("Status:"), "The file no longer exists.");
    const CLocalPropertiesDlg folder(dir_, QStringLiteral("Folder"));
    EXPECT_EQ(folder.Field("Size:"), "");
    EXPECT_FALSE(folder.Field("Free space:").isEmpty());
}

TEST_F(LocalListTest, DroppedFilesAreCopiedInWithoutReplacingAny)
{
    const std::string source = folder_->Sub("desktop/");
    ::mkdir(source.c_str(), 0755);
    ::mkdir((source + "tree").c_str(), 0755);
    MakeFile(source + "tree/leaf", 4);
    MakeFile(source + "new", 1);
    MakeFile(source + "kept", 5);
    // The same name as a dropped file but 2 bytes long, not 5, so its content shows whether it was
    // replaced.
    MakeFile(dir_ + "kept", 2);
    Read(dir_);
    list_->DropLocalFiles({QString::fromStdString(source + "tree"), QString::fromStdString(source + "new"),
                           QString::fromStdString(source + "kept")});
    // The list reads its folder again after copying, and the new rows are complete only when that
    // read ends.
    ASSERT_TRUE(guitest::WaitUntil([&] { return !list_->IsReading(); }));
    EXPECT_EQ(Names(), (QStringList{"..", "tree", "kept", "new"}));
    // The dropped folder is copied with what is in it, and the name that was already taken does
    // not stop the others.
    EXPECT_EQ(SettingsFixture::ReadFile(dir_ + "tree/leaf"), "xxxx");
    EXPECT_EQ(SettingsFixture::ReadFile(dir_ + "kept"), "xx");
}

} // namespace
