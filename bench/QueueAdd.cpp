// Queueing many files into the shown queue list, the way a folder upload does: every add
// in one turn of the event loop, then the turn that shows the rows and the total.
// First argument 0: all files wait for the whole queue; 1: files to run now and files that
// wait come in turns, behind 100 failed items. Second argument: the number of files.
// The time measured is one turn of the event loop: the window answers nothing meanwhile.
// Counter: items per second.
// Runs on Qt's offscreen platform unless told otherwise, with a fresh settings folder.
#include <benchmark/benchmark.h>

#include "core/SettingsStore.h"
#include "queue/QueueListCtrl.h"

#include <QApplication>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kStopped = 100;

CQueueItem MakeItem(int n, int priority)
{
    CTransferFileInfo transfer;
    transfer.m_LocalFile = "/home/user/upload/folder-" + std::to_string(n % 23) + "/file-" + std::to_string(n) + ".txt";
    transfer.m_RemoteFile = "file-" + std::to_string(n) + ".txt";
    transfer.m_RemotePath.SetPath("/pub/folder-" + std::to_string(n % 23) + "/");
    transfer.m_bDownload = 0;
    transfer.m_nSize = 1000 + n;
    transfer.m_nTransferMode = TRANSFERMODE_BINARY;
    transfer.m_Server.m_Host = "ftp.example.org";
    transfer.m_Server.m_nPort = 21;
    transfer.m_Server.m_User = "user";
    transfer.m_Server.m_nServerType = SERVERTYPE_FTP;
    CQueueItem item(transfer);
    item.m_nPriority = priority;
    return item;
}

void BM_QueueManyFiles(benchmark::State& state)
{
    const bool mixed = state.range(0) != 0;
    const int count = static_cast<int>(state.range(1));
    std::vector<CQueueItem> items;
    for (int n = 0; n < count; ++n)
        items.push_back(MakeItem(n, mixed && n % 2 == 0 ? QUEUEPRIO_NOW : QUEUEPRIO_QUEUED));
    for (auto _ : state) {
        state.PauseTiming();
        auto queue = std::make_unique<CTransferQueue>();
        auto list = std::make_unique<CQueueListCtrl>(*queue);
        list->resize(800, 400);
        list->show();
        for (int n = 0; n < (mixed ? kStopped : 0); ++n)
            queue->AddItem(MakeItem(n, QUEUEPRIO_STOPPED));
        QApplication::processEvents();
        state.ResumeTiming();
        for (const CQueueItem& item : items)
            queue->AddItem(item);
        QApplication::processEvents();
        state.PauseTiming();
        // Emptied, so that closing the list stores nothing.
        queue->SelectAll();
        queue->OnRemove();
        list.reset();
        queue.reset();
        state.ResumeTiming();
    }
    state.counters["items_per_s"] = benchmark::Counter(
        static_cast<double>(count) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_QueueManyFiles)
    ->ArgsProduct({{0, 1}, {5000, 20000, 40000, 160000}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const std::string folder = (std::filesystem::temp_directory_path() / "morovanta-bench-queueadd").string();
    std::filesystem::create_directories(folder);
    setenv("MOROVANTA_CONFIG_DIR", folder.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    CSettingsStore::SetXmlFileName(folder + "/Morovanta.xml");
    std::ofstream(folder + "/Morovanta.xml").flush(); // an empty file turns the settings file on
    CSettingsStore::Init();
    CSettingsStore::ChooseStorage();
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(folder);
    return 0;
}
