// The remote file list with a 100,000-entry folder: the time to show it (install the
// listing, which sorts it by name, and paint the visible rows) and to sort it by each
// column. Runs on Qt's offscreen platform unless told otherwise.
#include <benchmark/benchmark.h>

#include "core/DirectoryListing.h"
#include "panes/FileTypeProvider.h"
#include "panes/RemoteListCtrl.h"

#include <QApplication>
#include <QTreeView>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kEntries = 100000;
// The empty and the double extension give the type column some less regular names to handle.
const char* const kExtensions[] = {".txt", ".zip", ".jpg", ".c", ".html", ".pdf", "", ".tar.gz"};

std::unique_ptr<CDirectoryListing> BigListing()
{
    std::vector<CDirectoryEntry> entries(kEntries);
    for (int i = 0; i < kEntries; ++i) {
        CDirectoryEntry& entry = entries[static_cast<std::size_t>(i)];
        char name[64];
        // Every tenth entry is a folder: 10,000 folders and 90,000 files.
        const bool folder = i % 10 == 0;
        // 7919 shares no factor with 100,000, so each number occurs exactly once and the names are
        // unique but not in order. Entry 13 gives 102,947 % 100,000, which is "file 002947.pdf".
        std::snprintf(name, sizeof(name), "%s%06d%s", folder ? "Folder " : "file ", (i * 7919) % kEntries,
                      folder ? "" : kExtensions[i % 8]);
        entry.m_Name = name;
        entry.m_LowerName = QString::fromLatin1(name).toLower().toStdString();
        entry.m_bDir = folder;
        // The LL is needed because the product passes 10 billion, beyond a 32-bit int. Entry 96
        // gives 10,053,984 and so a size of 53,984.
        entry.m_nSize = folder ? -1 : (i * 104729LL) % 10000000;
        entry.m_Permissions = folder ? "drwxr-xr-x" : "-rw-r--r--";
        entry.m_OwnerGroup = "owner group";
        entry.m_Date.m_bHasDate = true;
        entry.m_Date.m_nYear = 2000 + i % 25;
        entry.m_Date.m_nMonth = i % 12 + 1;
        // Days stop at 28, so the date is valid in every month.
        entry.m_Date.m_nDay = i % 28 + 1;
        // Every third entry has a date without a time, so the date column holds both kinds.
        entry.m_Date.m_bHasTime = i % 3 != 0;
        entry.m_Date.m_nHour = i % 24;
        entry.m_Date.m_nMinute = i % 60;
        entry.m_bUnsure = false;
    }
    auto listing = std::make_unique<CDirectoryListing>();
    listing->m_Path = CRemotePath("/big");
    listing->SetEntries(std::move(entries));
    return listing;
}

struct Pane {
    // Declared before the list, which takes its address, and therefore destroyed after it.
    CFileTypeProvider types;
    CRemoteListCtrl list{&types};
    Pane()
    {
        list.resize(800, 600);
        // Qt paints only visible widgets; without this the repaint calls in the benchmarks would
        // do nothing.
        list.show();
    }
};

void BM_ShowListing(benchmark::State& state)
{
    Pane pane;
    const std::unique_ptr<CDirectoryListing> source = BigListing();
    for (auto _ : state) {
        // SetListing takes the listing over, so each pass needs a fresh copy. Copying and emptying
        // the list are not timed.
        state.PauseTiming();
        auto copy = std::make_unique<CDirectoryListing>(*source);
        pane.list.SetListing(nullptr);
        state.ResumeTiming();
        pane.list.SetListing(std::move(copy));
        // repaint paints at once, where update would only queue the work and leave it outside the
        // measurement.
        pane.list.DetailsView()->viewport()->repaint();
    }
}
BENCHMARK(BM_ShowListing)->Unit(benchmark::kMillisecond);

void BM_SortBy(benchmark::State& state)
{
    Pane pane;
    pane.list.SetListing(BigListing());
    const int column = static_cast<int>(state.range(0));
    int direction = SORTDIR_ASCENDING;
    for (auto _ : state) {
        pane.list.SortBy(column, direction);
        pane.list.DetailsView()->viewport()->repaint();
        // Turning the direction round makes every pass ask for the opposite of the order the list
        // is already in.
        direction = direction == SORTDIR_ASCENDING ? SORTDIR_DESCENDING : SORTDIR_ASCENDING;
    }
    static const char* const kNames[] = {"name", "size", "type", "date"};
    // The column number is used as the index, so the names must follow the SORTCOL_ values from 0.
    state.SetLabel(kNames[column]);
}
// DenseRange includes both ends, which gives one run per column.
BENCHMARK(BM_SortBy)->DenseRange(SORTCOL_NAME, SORTCOL_DATE)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
