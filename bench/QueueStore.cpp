// Saving and loading a stored queue of many items, the way the program does at close and at
// start: in the registry and in the settings file, each in a fresh temporary folder. The
// registry save writes about twenty values per item. Argument: the number of items.
// Counters: items, and for the registry the hive file's size in bytes.
#include <benchmark/benchmark.h>

#include "core/OptionTable.h"
#include "core/SettingsStore.h"
#include "platform/Registry.h"
#include "queue/QueueItem.h"
#include "queue/QueuePersistence.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

enum Backend { kRegistry = 0, kSettingsFile = 1 };

// A temporary configuration folder with the store started afresh over it.
class StoreFolder {
public:
    explicit StoreFolder(Backend backend)
    {
        std::string name = (std::filesystem::temp_directory_path() / "morovanta-bench-XXXXXX").string();
        folder_ = mkdtemp(name.data()) != nullptr ? name : std::string();
        setenv("MOROVANTA_CONFIG_DIR", folder_.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1); // the queue's named mutex
        CSettingsStore::ResetForTesting();
        const std::string settings = folder_ + "/Morovanta.xml";
        CSettingsStore::SetXmlFileName(settings);
        if (backend == kSettingsFile) {
            std::ofstream(settings).flush(); // an empty file turns the settings file on
        } else {
            platform::HKEY key = 0;
            platform::RegCreateKeyEx(platform::HKEY_CURRENT_USER, "Software\\Morovanta", &key);
            const platform::BYTE two[4] = {2, 0, 0, 0}; // the registry whatever files exist
            platform::RegSetValueEx(key, "Use Registry", platform::REG_DWORD, two, 4);
            platform::RegCloseKey(key);
        }
        CSettingsStore::Init();
        CSettingsStore::ChooseStorage();
    }
    ~StoreFolder()
    {
        CSettingsStore::ResetForTesting();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    const std::string& Path() const { return folder_; }

private:
    std::string folder_;
};

std::vector<CQueueItem> MakeItems(int count)
{
    std::vector<CQueueItem> items;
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
    return items;
}

std::vector<const CQueueItem*> Pointers(const std::vector<CQueueItem>& items)
{
    std::vector<const CQueueItem*> pointers;
    for (const CQueueItem& item : items)
        pointers.push_back(&item);
    return pointers;
}

void SaveQueue(benchmark::State& state, Backend backend)
{
    const std::vector<CQueueItem> items = MakeItems(static_cast<int>(state.range(0)));
    const std::vector<const CQueueItem*> pointers = Pointers(items);
    std::uintmax_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        StoreFolder folder(backend);
        state.ResumeTiming();
        CQueuePersistence::Save(pointers);
        state.PauseTiming();
        bytes = std::filesystem::file_size(backend == kRegistry ? folder.Path() + "/user.reg"
                                                                : folder.Path() + "/Morovanta.xml");
        state.ResumeTiming();
    }
    state.counters["items"] = static_cast<double>(items.size());
    state.counters["file_bytes"] = static_cast<double>(bytes);
}

void LoadQueue(benchmark::State& state, Backend backend)
{
    const std::vector<CQueueItem> items = MakeItems(static_cast<int>(state.range(0)));
    const std::vector<const CQueueItem*> pointers = Pointers(items);
    std::size_t loadedCount = 0;
    for (auto _ : state) {
        state.PauseTiming();
        StoreFolder folder(backend);
        CQueuePersistence::Save(pointers);
        std::vector<CStoredQueueItem> loaded;
        int failures = 0;
        int bad = 0;
        state.ResumeTiming();
        CQueuePersistence::Load(loaded, failures, bad); // reads the stored copy and takes it over
        loadedCount = loaded.size();
    }
    state.counters["items"] = static_cast<double>(loadedCount);
}

// One value read again and again from a hive of the given number of queue items: with the
// file unchanged a read costs a stat() of it, not a new reading.
void BM_ReadUnchangedRegistryValue(benchmark::State& state)
{
    const std::vector<CQueueItem> items = MakeItems(static_cast<int>(state.range(0)));
    StoreFolder folder(kRegistry);
    CQueuePersistence::Save(Pointers(items));
    platform::HKEY key = 0;
    platform::RegOpenKey(platform::HKEY_CURRENT_USER, std::string(CQueuePersistence::kRegistryKey) + "\\0", &key);
    for (auto _ : state) {
        platform::BYTE buffer[512];
        platform::DWORD size = sizeof(buffer);
        benchmark::DoNotOptimize(platform::RegQueryValueEx(key, "Localfile", nullptr, buffer, &size));
    }
    platform::RegCloseKey(key);
}
BENCHMARK(BM_ReadUnchangedRegistryValue)->Arg(1000)->Unit(benchmark::kMicrosecond);

// The running instance's own copy written again over a settings file that already holds it,
// as after every change of the queue.
void BM_StoreQueueInSettingsFile(benchmark::State& state)
{
    const std::vector<CQueueItem> items = MakeItems(static_cast<int>(state.range(0)));
    const std::vector<const CQueueItem*> pointers = Pointers(items);
    StoreFolder folder(kSettingsFile);
    CQueuePersistence::Store(pointers);
    for (auto _ : state)
        CQueuePersistence::Store(pointers);
    state.counters["items"] = static_cast<double>(items.size());
}
BENCHMARK(BM_StoreQueueInSettingsFile)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same in registry mode: the instance's key emptied and written again.
void BM_StoreQueueInRegistry(benchmark::State& state)
{
    const std::vector<CQueueItem> items = MakeItems(static_cast<int>(state.range(0)));
    const std::vector<const CQueueItem*> pointers = Pointers(items);
    StoreFolder folder(kRegistry);
    CQueuePersistence::Store(pointers);
    for (auto _ : state)
        CQueuePersistence::Store(pointers);
    state.counters["items"] = static_cast<double>(items.size());
}
BENCHMARK(BM_StoreQueueInRegistry)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SaveQueueToRegistry(benchmark::State& state) { SaveQueue(state, kRegistry); }
void BM_SaveQueueToSettingsFile(benchmark::State& state) { SaveQueue(state, kSettingsFile); }
void BM_LoadQueueFromRegistry(benchmark::State& state) { LoadQueue(state, kRegistry); }
void BM_LoadQueueFromSettingsFile(benchmark::State& state) { LoadQueue(state, kSettingsFile); }

BENCHMARK(BM_SaveQueueToRegistry)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SaveQueueToSettingsFile)
    ->Arg(1000)
    ->Arg(8000)
    ->Arg(32000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_LoadQueueFromRegistry)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LoadQueueFromSettingsFile)
    ->Arg(1000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace

BENCHMARK_MAIN();
