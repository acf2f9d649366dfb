// Loading a big stored queue at start the way the program does: the stored copy taken over
// in one step, then the items read in slices from the event loop into the shown queue
// list. Argument: the number of stored items. Time: the whole load, from LoadQueue to the
// last slice. Counters: take_ms, LoadQueue's own call, which takes the queue over and reads
// the first slice (in the program before the window shows); longest_turn_ms, the longest
// time the event loop did not turn after that until the load ended, which is what input
// waits for at most while the window shows; settings_read_ms, reading the settings file at
// start (before the window too, not part of the load).
// For comparison, BM_LoadStoredQueueInOneTurn reads every item first and then adds them all
// in one turn of the event loop (CQueuePersistence::Load), as the start-up load did before
// it read in slices: its time is one stall.
// The queue runs with its engines and its timer, as in the program. Runs on Qt's offscreen
// platform unless told otherwise, with a fresh settings folder.
#include <benchmark/benchmark.h>

#include "core/SettingsStore.h"
#include "queue/QueueListCtrl.h"
#include "queue/QueuePersistence.h"

#include <QApplication>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

std::string Folder() { return (std::filesystem::temp_directory_path() / "morovanta-bench-queueload").string(); }
std::string SettingsFile() { return Folder() + "/Morovanta.xml"; }

// Leaves a stored queue of `count` items in a fresh settings file, the store reset as for
// a new start.
void StoreItems(int count)
{
    CSettingsStore::ResetForTesting();
    CSettingsStore::SetXmlFileName(SettingsFile());
    std::ofstream(SettingsFile(), std::ios::trunc).flush(); // an empty file turns the settings file on
    CSettingsStore::Init();
    CSettingsStore::ChooseStorage();
    std::vector<CQueueItem> items;
    items.reserve(static_cast<std::size_t>(count));
    for (int n = 0; n < count; ++n) {
        CTransferFileInfo transfer;
        transfer.m_LocalFile = "/home/user/downloads/file-" + std::to_string(n) + ".bin";
        transfer.m_RemoteFile = "file-" + std::to_string(n) + ".bin";
        transfer.m_RemotePath.SetPath("/pub/folder-" + std::to_string(n % 17) + "/");
        transfer.m_bDownload = 1;
        transfer.m_nSize = 1000000 + n;
        transfer.m_nTransferMode = TRANSFERMODE_BINARY;
        transfer.m_Server.m_Host = "ftp.example.org";
        transfer.m_Server.m_nPort = 21;
        transfer.m_Server.m_User = "user";
        transfer.m_Server.m_Pass = "secret";
        transfer.m_Server.m_nServerType = SERVERTYPE_FTP;
        items.emplace_back(transfer);
    }
    std::vector<const CQueueItem*> pointers;
    pointers.reserve(items.size());
    for (const CQueueItem& item : items)
        pointers.push_back(&item);
    CQueuePersistence::Save(pointers);
    CSettingsStore::ResetForTesting();
}

void BM_LoadStoredQueueIntoTheShownList(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    double longestTurn = 0;
    double take = 0;
    double settingsRead = 0;
    for (auto _ : state) {
        StoreItems(count);
        const Clock::time_point readStart = Clock::now();
        CSettingsStore::SetXmlFileName(SettingsFile());
        CSettingsStore::Init();
        CSettingsStore::ChooseStorage();
        settingsRead = Milliseconds(Clock::now() - readStart);

        auto queue = std::make_unique<CTransferQueue>();
        if (!queue->Create()) { // its engines and its timer, as in the program
            state.SkipWithError("the queue could not be made");
            break;
        }
        auto list = std::make_unique<CQueueListCtrl>(*queue);
        list->resize(800, 400);
        list->show();
        QApplication::processEvents();

        // A timer that fires at every turn of the event loop: the gaps between its calls
        // are the times input would have waited.
        Clock::time_point lastTurn;
        longestTurn = 0;
        QTimer heartbeat;
        heartbeat.setInterval(0);
        QObject::connect(&heartbeat, &QTimer::timeout, [&] {
            const Clock::time_point now = Clock::now();
            longestTurn = std::max(longestTurn, Milliseconds(now - lastTurn));
            lastTurn = now;
        });
        heartbeat.start();
        const Clock::time_point start = Clock::now();
        queue->LoadQueue();
        lastTurn = Clock::now();
        take = Milliseconds(lastTurn - start);
        while (queue->IsLoading())
            QApplication::processEvents();
        const Clock::time_point end = Clock::now();
        heartbeat.stop();
        longestTurn = std::max(longestTurn, Milliseconds(end - lastTurn));
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        if (queue->Items().size() != static_cast<std::size_t>(count))
            state.SkipWithError("not every item was loaded");
        // Emptied, so that closing the list stores nothing.
        queue->SelectAll();
        queue->OnRemove();
        list.reset();
        queue.reset();
    }
    state.counters["longest_turn_ms"] = longestTurn;
    state.counters["take_ms"] = take;
    state.counters["settings_read_ms"] = settingsRead;
}
void BM_LoadStoredQueueInOneTurn(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        StoreItems(count);
        CSettingsStore::SetXmlFileName(SettingsFile());
        CSettingsStore::Init();
        CSettingsStore::ChooseStorage();
        auto queue = std::make_unique<CTransferQueue>();
        if (!queue->Create()) { // its engines and its timer, as in the program
            state.SkipWithError("the queue could not be made");
            break;
        }
        auto list = std::make_unique<CQueueListCtrl>(*queue);
        list->resize(800, 400);
        list->show();
        QApplication::processEvents();
        const Clock::time_point start = Clock::now();
        std::vector<CStoredQueueItem> loaded;
        int failures = 0;
        int bad = 0;
        CQueuePersistence::Load(loaded, failures, bad);
        for (const CStoredQueueItem& stored : loaded)
            queue->AddItem(CQueueItem(stored.transfer));
        QApplication::processEvents();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        queue->SelectAll();
        queue->OnRemove();
        list.reset();
        queue.reset();
    }
}
BENCHMARK(BM_LoadStoredQueueInOneTurn)
    ->Arg(100000)
    ->Arg(1000000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_LoadStoredQueueIntoTheShownList)
    ->Arg(100000)
    ->Arg(1000000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    std::filesystem::create_directories(Folder());
    setenv("MOROVANTA_CONFIG_DIR", Folder().c_str(), 1);
    setenv("XDG_RUNTIME_DIR", Folder().c_str(), 1); // the queue's named mutexes
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    CSettingsStore::ResetForTesting();
    std::filesystem::remove_all(Folder());
    return 0;
}
