// A local folder of 100,000 files: reading it into the local list, then showing the read
// records and sorting them by each column. Showing and each sort should stay under 100 ms.
#include <benchmark/benchmark.h>

#include "panes/FileTypeProvider.h"
#include "panes/LocalFolderSearch.h"
#include "panes/LocalListCtrl.h"
#include "panes/LocalListModel.h"

#include <QApplication>
#include <QElapsedTimer>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Builds one folder of generated files on first use, then times three things over it: reading
// through CLocalListCtrl, handing finished records to CLocalListModel, and sorting that model by
// one column. The folder is shared by the benchmarks and removed by main after they have run. The
// model benchmarks get their records from ReadRecords, so disk reading stays out of their timed
// loops.
constexpr int kFiles = 100'000;

const std::string& BenchFolder()
{
    static const std::string folder = [] {
        char pattern[] = "/tmp/morovanta-bench-XXXXXX";
        std::string made = ::mkdtemp(pattern);
        made += '/';
        const char* extensions[] = {".txt", ".zip", ".jpg", ".c", ""};
        for (int i = 0; i < kFiles; ++i) {
            // 7919 shares no factor with 100,000, so each number from 0 to 99,999 comes up exactly
            // once, in scattered order: i = 13 gives 102,947 % 100,000, so "File 2947.c". The
            // product stays below 800 million and fits an int.
            const std::string name = made + "File " + std::to_string((i * 7919) % kFiles) + extensions[i % 5];
            const int fd = ::open(name.c_str(), O_CREAT | O_WRONLY, 0644);
            if (fd >= 0) {
                // Sizes run from 0 to 7 bytes, so sorting by size meets many equal keys.
                [[maybe_unused]] const ssize_t written = ::write(fd, "xxxxxxxx", i % 8);
                ::close(fd);
            }
        }
        return made;
    }();
    return folder;
}

std::vector<CLocalFileEntry> ReadRecords()
{
    std::vector<CLocalFileEntry> records(1);
    records[0].m_Name = "..";
    records[0].m_bDir = true;
    CLocalFolderSearch search(BenchFolder());
    CLocalFileEntry entry;
    while (search.Next(entry))
        records.push_back(entry);
    return records;
}

void BM_ReadFolderInSteps(benchmark::State& state)
{
    CLocalListCtrl list;
    for (auto _ : state) {
        list.ReadFolder(BenchFolder());
        // The read advances through the event loop, so it must be turned here until the list
        // reports the end.
        while (list.IsReading())
            QCoreApplication::processEvents();
        list.ReadFolder("/"); // so that the next read is of another folder
        while (list.IsReading())
            QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_ReadFolderInSteps)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_ShowReadRecords(benchmark::State& state)
{
    CFileTypeProvider types;
    CLocalListModel model(&types);
    const std::vector<CLocalFileEntry> records = ReadRecords();
    for (auto _ : state) {
        state.PauseTiming();
        // SetRecords is given its vector by move, so each pass needs a new copy, made off the
        // clock.
        std::vector<CLocalFileEntry> copy = records;
        state.ResumeTiming();
        model.SetRecords(BenchFolder(), std::move(copy));
    }
}
BENCHMARK(BM_ShowReadRecords)->Unit(benchmark::kMillisecond);

void BM_Sort(benchmark::State& state)
{
    CFileTypeProvider types;
    CLocalListModel model(&types);
    model.SetRecords(BenchFolder(), ReadRecords());
    const int column = static_cast<int>(state.range(0));
    QElapsedTimer first;
    first.start();
    model.Sort(column, SORTDIR_DESCENDING); // the first sort by type looks every type up
    state.counters["first_ms"] = static_cast<double>(first.elapsed());
    // The untimed sort left the rows descending; starting ascending and flipping each pass makes
    // every timed sort change the direction.
    int dir = SORTDIR_ASCENDING;
    for (auto _ : state) {
        model.Sort(column, dir);
        dir = dir == SORTDIR_ASCENDING ? SORTDIR_DESCENDING : SORTDIR_ASCENDING;
    }
    // Indexed by the column constant, so the order here must match the kLocalColumn values.
    static const char* const names[] = {"name", "size", "type", "modified"};
    state.SetLabel(names[column]);
}

} // namespace

BENCHMARK(BM_Sort)
    ->Arg(kLocalColumnName)
    ->Arg(kLocalColumnSize)
    ->Arg(kLocalColumnType)
    ->Arg(kLocalColumnModified)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    // Must precede QApplication, which picks its platform when constructed; the 0 keeps a value
    // already set.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const std::string cleanup = "rm -rf '" + BenchFolder() + "'";
    return std::system(cleanup.c_str()) == 0 ? 0 : 1;
}
