// The remote list's model over hand-made listings: the ".." row, the texts of each column,
// sorting by every key both ways, hidden columns and the column map, the status summary.
#include "../mainwindow/GuiTestSupport.h"
#include "SettingsFixture.h"

#include "core/DirectoryListing.h"
#include "core/OptionTable.h"
#include "core/SettingsStore.h"
#include "panes/FileTypeProvider.h"
#include "panes/RemoteListCtrl.h"
#include "panes/RemoteListModel.h"

#include <QItemSelectionModel>
#include <QListView>
#include <QMenu>
#include <QTreeView>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

// Type names without the MIME database, so the type column is the same on every machine.
class FixedTypes : public CFileTypeProvider {
public:
    // The directory flag is tested first, so a folder named "x.txt" is still a "Folder". The
    // suffix match is case-sensitive. A name with no known suffix, such as "noext", gives an empty
    // string, which lets the tests see the model's own fallback text "File".
    QString TypeName(const QString& fileName, bool directory) override
    {
        if (directory)
            return QStringLiteral("Folder");
        if (fileName.endsWith(QStringLiteral(".txt")))
            return QStringLiteral("Text");
        if (fileName.endsWith(QStringLiteral(".zip")))
            return QStringLiteral("Archive");
        return {};
    }
    // Null icons keep the tests independent of the icon theme on the machine.
    QIcon Icon(const QString&, bool, bool) override { return {}; }
};

// The defaults stand for "unknown": size -1 is no size, year 0 no date and hour -1 no time. Hour 0
// is therefore a real midnight. An entry given only by its name, such as {"alpha"}, is a file of
// unknown size without a date.
struct E {
    std::string name;
    bool dir = false;
    std::int64_t size = -1;
    int year = 0, month = 0, day = 0, hour = -1, minute = 0;
    std::string permissions = "-rw-r--r--";
    bool link = false;
};

// Builds a listing straight from the rows, without a ".." entry: the ".." that the tests see in
// row 0 is added by the model. The path matters where a test relists, because the control keeps
// its selection only within one folder.
std::unique_ptr<CDirectoryListing> Listing(const std::vector<E>& entries, const std::string& path = "/home")
{
    auto listing = std::make_unique<CDirectoryListing>();
    listing->m_Path = CRemotePath(path);
    std::vector<CDirectoryEntry> list;
    for (const E& e : entries) {
        CDirectoryEntry entry;
        entry.m_Name = e.name;
        // The lower-case name is filled in by hand here. Sorting without regard to case and
        // keeping a selection across "b.txt" and "B.TXT" both rely on it.
        entry.m_LowerName = QString::fromStdString(e.name).toLower().toStdString();
        entry.m_bDir = e.dir;
        entry.m_bLink = e.link;
        entry.m_nSize = e.size;
        entry.m_Permissions = e.permissions;
        entry.m_OwnerGroup = "alice users";
        entry.m_bUnsure = false;
        // Date and time have separate flags, so an entry can have a day without a time, as a.zip
        // in kMixed does. When a flag is not set, the matching fields stay at their own defaults.
        if (e.year != 0) {
            entry.m_Date.m_bHasDate = true;
            entry.m_Date.m_nYear = e.year;
            entry.m_Date.m_nMonth = e.month;
            entry.m_Date.m_nDay = e.day;
        }
        if (e.hour >= 0) {
            entry.m_Date.m_bHasTime = true;
            entry.m_Date.m_nHour = e.hour;
            entry.m_Date.m_nMinute = e.minute;
        }
        list.push_back(entry);
    }
    listing->SetEntries(std::move(list));
    return listing;
}

// Each row is here for a case: a.zip and C.txt tie at 20 bytes, a.zip and b.txt share a day but
// only b.txt has a time, and noext lacks size, date and suffix. "Docs" and "C.txt" show that case
// does not affect the order. Changing a row shifts the expected orders and row numbers in several
// tests.
const std::vector<E> kMixed = {
    {"b.txt", false, 300, 2024, 5, 1, 12, 0},   {"Docs", true, -1, 2023, 1, 1},    {"a.zip", false, 20, 2024, 5, 1},
    {"C.txt", false, 20, 2022, 12, 31, 23, 59}, {"archive", true, -1, 2025, 2, 2}, {"noext", false, -1},
};

class RemoteListModelTest : public testsupport::SettingsFixture {
protected:
    // Reads the names through the model in the order shown, with ".." included, so a comparison
    // also checks that row 0 stays in its place.
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (int row = 0; row < model.RowCount(); ++row)
            names.push_back(model.CellText(row, kColumnName).toStdString());
        return names;
    }
    // Must be declared before the model, which is given a pointer to it: members are built in this
    // order and destroyed in reverse.
    FixedTypes types;
    CRemoteListModel model{&types};
};

// In these cases each descending order is the exact reverse of the ascending one behind "..", so
// the folders come last when descending. Only the ".." row ignores the direction.
TEST_F(RemoteListModelTest, EveryKeySortsBothWaysWithFoldersFirstAndTheDotDotRowInPlace)
{
    model.SetListing(Listing(kMixed));
    struct Case {
        int column;
        int direction;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {SORTCOL_NAME, SORTDIR_ASCENDING, {"..", "archive", "Docs", "a.zip", "b.txt", "C.txt", "noext"}},
        {SORTCOL_NAME, SORTDIR_DESCENDING, {"..", "noext", "C.txt", "b.txt", "a.zip", "Docs", "archive"}},
        // Sizes: -1 lowest; equal sizes by name.
        {SORTCOL_SIZE, SORTDIR_ASCENDING, {"..", "archive", "Docs", "noext", "a.zip", "C.txt", "b.txt"}},
        {SORTCOL_SIZE, SORTDIR_DESCENDING, {"..", "b.txt", "C.txt", "a.zip", "noext", "Docs", "archive"}},
        // Types: "archive" < "file" < "text"; folders all "folder", then by name.
        {SORTCOL_TYPE, SORTDIR_ASCENDING, {"..", "archive", "Docs", "a.zip", "noext", "b.txt", "C.txt"}},
        {SORTCOL_TYPE, SORTDIR_DESCENDING, {"..", "C.txt", "b.txt", "noext", "a.zip", "Docs", "archive"}},
        // Dates: undated first; a.zip (no time) before b.txt (12:00) on the same day.
        {SORTCOL_DATE, SORTDIR_ASCENDING, {"..", "Docs", "archive", "noext", "C.txt", "a.zip", "b.txt"}},
        {SORTCOL_DATE, SORTDIR_DESCENDING, {"..", "b.txt", "a.zip", "C.txt", "noext", "archive", "Docs"}},
    };
    // The cases run on one model, each starting from the order the last one left. That has no
    // effect here, because the name settles each tie and no two names are equal.
    for (const Case& c : cases) {
        model.SortBy(c.column, c.direction);
        EXPECT_EQ(Names(), c.names) << "column " << c.column << " direction " << c.direction;
        EXPECT_EQ(model.SortColumn(), c.column);
        EXPECT_EQ(model.SortDirection(), c.direction);
    }
    // A click toggles the direction on the same column and starts ascending on another.
    model.SortBy(SORTCOL_NAME, SORTDIR_ASCENDING);
    model.SortBy(SORTCOL_NAME, SORTDIR_TOGGLE);
    EXPECT_EQ(model.SortDirection(), SORTDIR_DESCENDING);
    model.SortBy(SORTCOL_NAME, SORTDIR_TOGGLE);
    EXPECT_EQ(model.SortDirection(), SORTDIR_ASCENDING);
    // The direction is ascending at this point, so a plain flip would give descending. The result
    // shows that a change of column resets the direction.
    model.SortBy(SORTCOL_SIZE, SORTDIR_TOGGLE);
    EXPECT_EQ(model.SortDirection(), SORTDIR_ASCENDING);
}

TEST_F(RemoteListModelTest, RowsTheKeyCannotTellApartKeepTheOrderTheyAreShownIn)
{
    // "a" and "A" have one name key, so every column but the date ties them: each sort
    // keeps them in the order the sort before left them, both ways.
    model.SetListing(Listing({{"a", false, 5, 2021, 1, 1}, {"A", false, 5, 2020, 1, 1}, {"b", false, 5, 2020, 1, 1}}));
    struct Case {
        int column;
        int direction;
        std::vector<std::string> names;
    };
    // The order of these cases is part of the test. The second keeps "a" before "A" although names
    // run backwards, so ties are not reversed. The date sort then puts "A" (2020) ahead of "a"
    // (2021), and the next name sort keeps it ahead. Moving or adding a case changes what the
    // later ones must expect.
    const Case cases[] = {
        {SORTCOL_NAME, SORTDIR_ASCENDING, {"..", "a", "A", "b"}},
        {SORTCOL_NAME, SORTDIR_DESCENDING, {"..", "b", "a", "A"}},
        {SORTCOL_DATE, SORTDIR_ASCENDING, {"..", "A", "b", "a"}},
        {SORTCOL_NAME, SORTDIR_ASCENDING, {"..", "A", "a", "b"}},
        {SORTCOL_SIZE, SORTDIR_DESCENDING, {"..", "b", "A", "a"}},
        {SORTCOL_TYPE, SORTDIR_ASCENDING, {"..", "A", "a", "b"}},
        {SORTCOL_DATE, SORTDIR_DESCENDING, {"..", "a", "b", "A"}},
        {SORTCOL_NAME, SORTDIR_DESCENDING, {"..", "b", "a", "A"}},
    };
    for (const Case& c : cases) {
        model.SortBy(c.column, c.direction);
        EXPECT_EQ(Names(), c.names) << "column " << c.column << " direction " << c.direction;
    }
}

TEST_F(RemoteListModelTest, CellTextsFollowTheFormatsAndTheDotDotRowIsBlankBeyondItsName)
{
    // The format is set on the class and not on this test's model. The expected "31.12.2022"
    // depends on it.
    CRemoteListModel::SetShortDateFormat(QStringLiteral("dd.MM.yyyy"));
    model.SetListing(Listing(kMixed));
    model.SortBy(SORTCOL_NAME, SORTDIR_ASCENDING);
    // Rows after the name sort: 0 "..", 1 archive, 2 Docs, 3 a.zip, 4 b.txt, 5 C.txt, 6 noext. The
    // literal row numbers below refer to this order.
    const int cText = 5; // "C.txt"
    EXPECT_EQ(model.CellText(cText, kColumnSize), "20");
    EXPECT_EQ(model.CellText(cText, kColumnType), "Text");
    EXPECT_EQ(model.CellText(cText, kColumnDate), "31.12.2022");
    EXPECT_EQ(model.CellText(cText, kColumnTime), "23:59");
    EXPECT_EQ(model.CellText(cText, kColumnPermissions), "-rw-r--r--");
    EXPECT_EQ(model.CellText(cText, kColumnOwnerGroup), "alice users");
    EXPECT_EQ(model.CellText(1, kColumnSize), "") << "a folder has no size text";
    // Row 6 is a file of size -1. The folder in row 1 has the same -1 but shows nothing, so the
    // mark for an unknown size is kept for files.
    EXPECT_EQ(model.CellText(6, kColumnSize), "???");
    // The provider returns an empty string for noext, so this text is a fallback and not a name
    // from FixedTypes.
    EXPECT_EQ(model.CellText(6, kColumnType), "File");
    EXPECT_EQ(model.CellText(6, kColumnDate), "???");
    EXPECT_EQ(model.CellText(3, kColumnType).toStdString(), "Archive");
    EXPECT_EQ(model.CellText(3, kColumnTime).toStdString(), "") << "a date without a time shows no time";
    for (int column = 1; column < kRemoteColumnCount; ++column)
        EXPECT_EQ(model.CellText(0, column), "");

    struct SizeCase {
        std::int64_t size;
        int format;
        const char* text;
    };
    // Units round up: 1025 bytes are just over 1 KB and show as "2 KB", and 1048577 bytes show as
    // "2 MB". The automatic format changes unit exactly at 1024, so 1023 stays a bare number.
    // 5000000000 does not fit in 32 bits, and the unknown format 9 gives an empty text.
    for (const SizeCase& c : {SizeCase{-1, SIZEFORMAT_BYTES, "???"}, SizeCase{1023, SIZEFORMAT_AUTO, "1023"},
                              SizeCase{1024, SIZEFORMAT_AUTO, "1 KB"}, SizeCase{1025, SIZEFORMAT_KB, "2 KB"},
                              SizeCase{1048576, SIZEFORMAT_AUTO, "1 MB"}, SizeCase{1048577, SIZEFORMAT_MB, "2 MB"},
                              SizeCase{5000000000LL, SIZEFORMAT_BYTES, "5000000000"}, SizeCase{5, 9, ""}})
        EXPECT_EQ(CRemoteListModel::SizeText(c.size, c.format), c.text) << c.size << " in format " << c.format;

    CEntryDate date;
    date.m_bHasDate = true;
    date.m_nYear = 2024;
    date.m_nMonth = 3;
    date.m_nDay = 7;
    // The format gives the order and the separators, while day and month are padded to two digits:
    // "M/d/yy" turns 7 March into "03/07/2024".
    EXPECT_EQ(CRemoteListModel::DateText(date, QStringLiteral("M/d/yy")), "03/07/2024") << "always the full year";
    EXPECT_EQ(CRemoteListModel::DateText(date, QStringLiteral("yyyy-MM-dd")), "2024-03-07");
    EXPECT_EQ(CRemoteListModel::DateText(date, QString()), "");
}

TEST_F(RemoteListModelTest, HiddenColumnsCloseUpTheMapAndKeepTheSortOnItsLogicalColumn)
{
    model.SetListing(Listing(kMixed));
    model.SortBy(SORTCOL_DATE, SORTDIR_ASCENDING);
    // With size and type hidden, the displayed columns are name, date, time, permissions and
    // owner. The date moves from displayed index 3 to 1, and SortColumn() reports displayed
    // indices, so it follows.
    model.HideColumns(HIDECOL_REMOTE_SIZE | HIDECOL_REMOTE_TYPE);
    EXPECT_EQ(model.DisplayedColumnCount(), 5);
    EXPECT_EQ(model.LogicalColumn(1), kColumnDate);
    EXPECT_EQ(model.SortColumn(), 1) << "the date column moved left with the map";
    EXPECT_EQ(model.headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), "Date");

    // Size, type and date hidden: displayed 3 is the owner column; a click there moves
    // only the mark.
    model.HideColumns(HIDECOL_REMOTE_SIZE | HIDECOL_REMOTE_TYPE | HIDECOL_REMOTE_DATE);
    EXPECT_EQ(model.SortColumn(), SORTCOL_NAME) << "hiding the sort column sorts by name";
    EXPECT_EQ(model.LogicalColumn(3), kColumnOwnerGroup);
    // The order is kept for comparison, because the click on the owner column must change
    // SortColumn() without moving any row.
    const std::vector<std::string> before = Names();
    model.SortBy(3, SORTDIR_TOGGLE);
    EXPECT_EQ(model.SortColumn(), 3);
    EXPECT_EQ(Names(), before);
    model.SortBy(4, SORTDIR_TOGGLE);
    EXPECT_EQ(model.SortColumn(), 3) << "displayed indices above 3 change nothing";

    // Shown again, each column shows its own data and the sort column moves right with it.
    model.HideColumns(0);
    EXPECT_EQ(model.DisplayedColumnCount(), kRemoteColumnCount);
    // The mark was on the owner column at displayed index 3. With nothing hidden that column is at
    // 6, its logical index.
    EXPECT_EQ(model.SortColumn(), 6);
    // With all columns shown, displayed and logical indices are equal, so data() must agree with
    // CellText() for each column. A map left over from the hidden state would show up here as
    // shifted texts.
    for (int column = 0; column < kRemoteColumnCount; ++column)
        EXPECT_EQ(model.data(model.index(1, column), Qt::DisplayRole).toString(), model.CellText(1, column));

    // The view menu's logical choice sorts by the type column wherever it is shown.
    model.HideColumns(HIDECOL_REMOTE_SIZE);
    // With size hidden, type is at displayed index 1. SortByLogicalColumn() takes the logical
    // index, whereas SortBy() takes the displayed one, so the check maps SortColumn() back before
    // comparing.
    model.SortByLogicalColumn(kColumnType, SORTDIR_ASCENDING);
    EXPECT_EQ(model.LogicalColumn(model.SortColumn()), kColumnType);
}

TEST_F(RemoteListModelTest, RefreshNeedAndTypeAheadFollowTheEntries)
{
    // With no listing set there is nothing to refresh and nothing to find.
    EXPECT_FALSE(model.NeedsRefresh());
    EXPECT_EQ(model.FindPrefix(QStringLiteral("a"), 0), -1);
    // The folder has size -1 as well, but only a file without a size asks for a refresh.
    model.SetListing(Listing({{"folder", true}, {"sized", false, 5}}));
    EXPECT_FALSE(model.NeedsRefresh());
    model.SetListing(Listing({{"folder", true}, {"unsized", false, -1}}));
    EXPECT_TRUE(model.NeedsRefresh()) << "a file without a size";

    model.SetListing(Listing({{"alpha"}, {"beta"}, {"Gamma"}, {"al"}}));
    model.SortBy(SORTCOL_NAME, SORTDIR_ASCENDING); // .., al, alpha, beta, Gamma
    EXPECT_EQ(model.FindPrefix(QStringLiteral("GA"), 0), 4);
    // From row 3 neither beta nor Gamma matches. The search goes on from the top and meets "al" in
    // row 1 before "alpha" in row 2.
    EXPECT_EQ(model.FindPrefix(QStringLiteral("al"), 3), 1) << "wraps past the last row";
    EXPECT_EQ(model.FindPrefix(QStringLiteral("be"), 4), 3) << "finds the row just before the start";
    EXPECT_EQ(model.FindPrefix(QStringLiteral(".."), 2), 0);
    EXPECT_EQ(model.FindPrefix(QStringLiteral("zz"), 0), -1);
}

// --- The list control: status text and selection over the model --------------------

class RemoteListStatusTest : public testsupport::SettingsFixture {
protected:
    // Selects the rows whose shown names equal the given ones, case included. A name that is not
    // in the list is skipped silently. The callers count on SelectRows() replacing the old
    // selection, so an empty list of names clears it.
    void SelectNames(const std::vector<std::string>& names)
    {
        std::vector<int> rows;
        for (int row = 0; row < list.Model()->RowCount(); ++row)
            for (const std::string& name : names)
                if (list.Model()->CellText(row, kColumnName).toStdString() == name)
                    rows.push_back(row);
        list.SelectRows(rows);
    }
    // Declared before the list for the same reason as in the model fixture: the list holds on to a
    // pointer to it during its lifetime.
    FixedTypes types;
    CRemoteListCtrl list{&types};
};

TEST_F(RemoteListStatusTest, StatusTextCountsTheSelectionOrTheWholeFolder)
{
    // An empty listing is a folder that was read and has no entries, so it gets a text. The null
    // listing at the end of this test means no folder at all and gives an empty one.
    list.SetListing(Listing({}));
    EXPECT_EQ(list.StatusText(), "Empty directory.");
    list.SetListing(Listing({{"d1", true}, {"d2", true}, {"f1", false, 10}, {"f2", false, 5}, {"f3", false, -1}}));
    struct Case {
        std::vector<std::string> selected;
        const char* text;
    };
    // f3 has no known size, so a sum that includes it reads "at least": 10 + 5 for the whole
    // folder, 10 for f1 with f3. Selecting only ".." counts as no selection. Folders add no bytes,
    // and a text about folders alone leaves the bytes out.
    const Case cases[] = {
        {{}, "2 folders and 3 files with at least 15 bytes."},
        {{".."}, "2 folders and 3 files with at least 15 bytes."},
        {{"f1"}, "Selected 1 file with 10 bytes."},
        {{"f1", "f2"}, "Selected 2 files with 15 bytes."},
        {{"f1", "f3"}, "Selected 2 files with at least 10 bytes."},
        {{"d1"}, "Selected 1 folder."},
        {{"d1", "d2"}, "Selected 2 folders."},
        {{"d1", "f2"}, "Selected 1 folder and 1 file with 5 bytes."},
        {{"d1", "d2", "f1", "f2"}, "Selected 2 folders and 2 files with 15 bytes."},
    };
    for (const Case& c : cases) {
        SelectNames(c.selected);
        EXPECT_EQ(list.StatusText().toStdString(), c.text);
    }
    // The last case leaves d1 and d2 selected. The next listing has the same path and the same
    // names, so without this the selection would be kept and the text would begin with "Selected".
    list.Selection()->clearSelection();
    list.SetListing(Listing({{"d1", true}, {"d2", true}}));
    EXPECT_EQ(list.StatusText().toStdString(), "2 folders.");
    list.SetListing(nullptr);
    EXPECT_EQ(list.StatusText(), "");
}

TEST_F(RemoteListStatusTest, SelectionSurvivesSortingAndRelistingTheSameFolderOnly)
{
    list.SetListing(Listing(kMixed));
    list.SortBy(SORTCOL_NAME, SORTDIR_ASCENDING);
    SelectNames({"b.txt", "Docs"});
    list.SortBy(SORTCOL_SIZE, SORTDIR_DESCENDING);
    std::vector<std::string> selected;
    for (const int row : list.SelectedRows())
        selected.push_back(list.Model()->CellText(row, kColumnName).toStdString());
    // The order is that of the rows after the size sort: b.txt with 300 bytes is in row 1 and Docs
    // in row 5. Before it, Docs stood above b.txt.
    EXPECT_EQ(selected, (std::vector<std::string>{"b.txt", "Docs"}));

    list.SetListing(Listing({{"B.TXT"}, {"new"}, {"docs", true}}));
    selected.clear();
    for (const int row : list.SelectedRows())
        selected.push_back(list.Model()->CellText(row, kColumnName).toStdString());
    // Sorted so that the check does not depend on the row order of the new listing.
    std::sort(selected.begin(), selected.end());
    EXPECT_EQ(selected, (std::vector<std::string>{"B.TXT", "docs"})) << "kept by lower-case name";

    // The same name exists in the new folder, so only the changed path can be what drops the
    // selection.
    list.SetListing(Listing({{"B.TXT"}}, "/elsewhere"));
    EXPECT_TRUE(list.SelectedRows().empty()) << "another folder starts without a selection";
}

TEST_F(RemoteListStatusTest, EmptyListingShowsItsNoteBelowTheDotDotRow)
{
    // A fixed size leaves room for the note below the single row.
    list.resize(400, 200);
    list.SetListing(Listing({}));
    list.show();
    ASSERT_TRUE(guitest::WaitUntil([&] { return list.isVisible(); }));
    EXPECT_EQ(list.Model()->RowCount(), 1);
    EXPECT_EQ(list.Model()->CellText(0, kColumnName), "..");
    const QImage picture = list.grab().toImage();
    EXPECT_TRUE(guitest::SaveScreenshot(list, "remote-list-empty"));
    // Something is drawn below the ".." row: the note.
    const QRect dotDot = list.DetailsView()->visualRect(list.Model()->index(0, 0));
    // The scan line lies 8 pixels below the ".." row. The row's rectangle is in viewport
    // coordinates, but the picture is of the whole control, so the point must be mapped before its
    // y is used.
    const int y = list.DetailsView()->viewport()->mapTo(&list, QPoint(0, dotDot.bottom() + 2 + 6)).y();
    // One dark pixel on the line is enough. The test expects dark text on a light background and
    // does not check the wording.
    bool ink = false;
    for (int x = 0; x < picture.width(); ++x)
        ink = ink || qGray(picture.pixel(x, y)) < 128;
    EXPECT_TRUE(ink);
}

TEST_F(RemoteListStatusTest, ContextMenuOffersWhatTheFirstRowAndTheSelectionAllow)
{
    list.SetListing(Listing({{"dir", true}, {"a.txt", false, 1}, {"b.txt", false, 2}}));
    list.SortBy(SORTCOL_NAME, SORTDIR_ASCENDING);
    // Writes the menu as one string: "+" or "-" for enabled or disabled, the text, then "*" for
    // the default action. Separators are left out. Comparing the whole string also checks the
    // order of the actions and that there is no extra one.
    const auto enabled = [&](const std::vector<std::string>& names) {
        SelectNames(names);
        std::unique_ptr<QMenu> menu = list.BuildContextMenu();
        std::string shown;
        for (QAction* action : menu->actions())
            if (!action->isSeparator())
                shown += (action->isEnabled() ? "+" : "-") + action->text().toStdString() +
                         (menu->defaultAction() == action ? "*" : "") + " ";
        return shown;
    };
    const std::string none = "-&Download -&Add to Queue -Do&wnload as... -&Open -&View / Edit +&Create Directory "
                             "-D&elete -&Rename -&File attributes... ";
    EXPECT_EQ(enabled({}), none);
    // On ".." alone only Open becomes available, and it is not made the default action.
    EXPECT_EQ(enabled({".."}), "-&Download -&Add to Queue -Do&wnload as... +&Open -&View / Edit +&Create Directory "
                               "-D&elete -&Rename -&File attributes... ");
    EXPECT_EQ(enabled({"dir"}), "+&Download +&Add to Queue +Do&wnload as... +&Open* -&View / Edit +&Create Directory "
                                "+D&elete +&Rename +&File attributes... ");
    EXPECT_EQ(enabled({"a.txt"}), "+&Download* +&Add to Queue +Do&wnload as... -&Open +&View / Edit +&Create Directory "
                                  "+D&elete +&Rename +&File attributes... ");
    // Several files can still be viewed or edited together, but Rename needs a single entry. With
    // a folder among them, as in the next case, View / Edit is disabled too, while Download stays
    // the default.
    EXPECT_EQ(enabled({"a.txt", "b.txt"}), "+&Download* +&Add to Queue +Do&wnload as... -&Open +&View / Edit +&Create "
                                           "Directory +D&elete -&Rename +&File attributes... ");
    EXPECT_EQ(enabled({"dir", "a.txt"}), "+&Download* +&Add to Queue +Do&wnload as... -&Open -&View / Edit +&Create "
                                         "Directory +D&elete -&Rename +&File attributes... ");
}

TEST_F(RemoteListStatusTest, WidthsAndSortStateAreRememberedByLogicalColumnWhenTheOptionsSay)
{
    CSettingsStore::SetValue(OPTION_REMEMBERREMOTECOLUMNWIDTHS, 1);
    // The lowest bit switches remembering on. The bits above it hold the sort state, still zero
    // here.
    CSettingsStore::SetValue(OPTION_REMOTECOLUMNSORTDIRECTION, 1);
    list.SetListing(Listing(kMixed));
    list.HideColumns(HIDECOL_REMOTE_SIZE);
    list.SortBy(1, SORTDIR_DESCENDING); // displayed 1 is the type column now
    list.DetailsView()->setColumnWidth(0, 222);
    list.SaveColumnSettings();
    // The other shown columns have the widths the first listing gave them.
    const QStringList widths = QString::fromStdString(CSettingsStore::GetText(OPTION_REMOTECOLUMNWIDTHS)).split(' ');
    ASSERT_EQ(widths.size(), 7);
    EXPECT_EQ(widths[0], "222");
    EXPECT_EQ(widths[1], "70") << "a hidden column keeps its default";
    // From the lowest bit up: one bit for "remember", three bits for the logical column, then the
    // direction. Three bits are enough for the seven columns, 0 to 6. The type column was clicked
    // at displayed index 1 but is stored by its logical index.
    EXPECT_EQ(CSettingsStore::GetNumber(OPTION_REMOTECOLUMNSORTDIRECTION),
              ((SORTDIR_DESCENDING << 3) | kColumnType) * 2 + 1);

    // A second control must pick up the saved widths and sort state while it is constructed:
    // nothing else is called on it before the checks.
    CRemoteListCtrl again(&types);
    EXPECT_EQ(again.DetailsView()->columnWidth(0), 222);
    int column = 0, direction = 0;
    again.GetSortState(column, direction);
    EXPECT_EQ(column, kColumnType);
    EXPECT_EQ(direction, SORTDIR_DESCENDING);

    CSettingsStore::SetValue(OPTION_REMOTECOLUMNSORTDIRECTION, 0);
    // The list is still sorted by type, descending, so a zero after saving shows that the cleared
    // bit keeps the state from being written.
    list.SaveColumnSettings();
    EXPECT_EQ(CSettingsStore::GetNumber(OPTION_REMOTECOLUMNSORTDIRECTION), 0) << "not remembered while off";
}

TEST_F(RemoteListStatusTest, ListAndIconStylesShareTheModelAndSortByName)
{
    list.SetListing(Listing(kMixed));
    // Starts from a sort that is neither by name nor ascending, so the first change of style has
    // to reset both.
    list.SortBy(SORTCOL_SIZE, SORTDIR_DESCENDING);
    SelectNames({"b.txt"});
    for (const int style : {LISTSTYLE_LIST, LISTSTYLE_LARGEICONS, LISTSTYLE_SMALLICONS}) {
        list.SetListStyle(style);
        EXPECT_EQ(list.ActiveView(), static_cast<QWidget*>(list.IconView()));
        // Starting at -1 makes the checks fail if GetSortState() leaves the values alone.
        int column = -1, direction = -1;
        list.GetSortState(column, direction);
        EXPECT_EQ(column, SORTCOL_NAME);
        EXPECT_EQ(direction, SORTDIR_ASCENDING);
        // An assertion that ends the test, because the next line reads element 0. The row of b.txt
        // changes when the sort goes from size to name, so the selection must follow the entry and
        // not the row number.
        ASSERT_EQ(list.SelectedRows().size(), 1u);
        EXPECT_EQ(list.Model()->CellText(list.SelectedRows()[0], kColumnName).toStdString(), "b.txt");
    }
    // Typing a name's start moves to it, in any style.
    list.IconView()->keyboardSearch(QStringLiteral("c."));
    EXPECT_EQ(list.Model()->CellText(list.IconView()->currentIndex().row(), kColumnName).toStdString(), "C.txt");
    list.SetListStyle(LISTSTYLE_DETAILS);
    EXPECT_EQ(list.ActiveView(), static_cast<QWidget*>(list.DetailsView()));
}

} // namespace
