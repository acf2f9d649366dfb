// Look-ups and stores of the listing cache holding 100,000 items, spread over 1, 1,000
// or 100,000 cached folders. Folders are found through an index, so a search costs the
// same at any shape; Lookup answers with a copy of the folder's listing, whose cost grows
// with the folder, and LookupShared with the cached listing itself, which does not.
// BM_StoreAndRemoveNewFolder adds a folder and removes it again: the folders entered
// from it are found through the index of the links too, so the removal does not walk
// the cache. BM_RenameFolderAndBack renames the oldest folder, which has ten cached
// sub-folders entered from it, and back: the folders and links to move are found
// through ordered indexes of the paths, so the cost does not grow with the other
// folders. BM_Fill stores the 100,000 folders into an empty cache.
#include <benchmark/benchmark.h>

#include "engine/listing/ListingCache.h"

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kItems = 100'000;

CServerInfo BenchServer()
{
    CServerInfo server;
    server.m_Host = "bench.example";
    server.m_nPort = 21;
    server.m_User = "anonymous";
    server.m_nServerType = 0x1000;
    return server;
}

std::string FolderName(int number) { return "folder" + std::to_string(number); }

CRemotePath FolderPath(int number) { return CRemotePath("/pub/" + FolderName(number) + "/"); }

CDirectoryListing FolderListing(int number, int items)
{
    CDirectoryListing listing;
    listing.m_Server = BenchServer();
    listing.m_Path = FolderPath(number);
    std::vector<CDirectoryEntry> entries(static_cast<std::size_t>(items));
    for (int i = 0; i < items; ++i) {
        entries[i].m_Name = entries[i].m_LowerName = "file" + std::to_string(i) + ".dat";
        entries[i].m_Permissions = "-rw-r--r--";
        entries[i].m_OwnerGroup = "ftp ftp";
        entries[i].m_nSize = i;
    }
    listing.SetEntries(std::move(entries));
    return listing;
}

// The cache filled with the given number of folders; folder 0 was stored first and so
// sits at the back of the list. Refilled only when a benchmark asks for another shape.
CListingCache& CacheWithFolders(int folders)
{
    static std::unique_ptr<CListingCache> cache;
    static int filledWith = 0;
    if (!cache || filledWith != folders) {
        cache.reset(); // the last handle going away empties the store
        cache = std::make_unique<CListingCache>();
        for (int i = 0; i < folders; ++i)
            cache->StoreWithParent(FolderListing(i, kItems / folders), CRemotePath("/pub/"), FolderName(i));
        filledWith = folders;
    }
    return *cache;
}

void FolderShapes(benchmark::internal::Benchmark* benchmark)
{
    for (int folders : {1, 1000, 100000})
        benchmark->Arg(folders);
}

void BM_LookupNewest(benchmark::State& state)
{
    const int folders = static_cast<int>(state.range(0));
    CListingCache& cache = CacheWithFolders(folders);
    const CRemotePath path = FolderPath(folders - 1);
    const CServerInfo server = BenchServer();
    for (auto _ : state) {
        CDirectoryListing listing;
        benchmark::DoNotOptimize(cache.Lookup(path, server, listing));
    }
}
BENCHMARK(BM_LookupNewest)->Apply(FolderShapes)->Unit(benchmark::kMicrosecond);

void BM_LookupOldest(benchmark::State& state)
{
    CListingCache& cache = CacheWithFolders(static_cast<int>(state.range(0)));
    const CRemotePath path = FolderPath(0);
    const CServerInfo server = BenchServer();
    for (auto _ : state) {
        CDirectoryListing listing;
        benchmark::DoNotOptimize(cache.Lookup(path, server, listing));
    }
}
BENCHMARK(BM_LookupOldest)->Apply(FolderShapes)->Unit(benchmark::kMicrosecond);

void BM_LookupSharedOldest(benchmark::State& state)
{
    CListingCache& cache = CacheWithFolders(static_cast<int>(state.range(0)));
    const CRemotePath path = FolderPath(0);
    const CServerInfo server = BenchServer();
    for (auto _ : state)
        benchmark::DoNotOptimize(cache.LookupShared(path, server));
}
BENCHMARK(BM_LookupSharedOldest)->Apply(FolderShapes)->Unit(benchmark::kMicrosecond);

void BM_LookupMiss(benchmark::State& state)
{
    CListingCache& cache = CacheWithFolders(static_cast<int>(state.range(0)));
    const CRemotePath path("/not/cached/");
    const CServerInfo server = BenchServer();
    for (auto _ : state) {
        CDirectoryListing listing;
        benchmark::DoNotOptimize(cache.Lookup(path, server, listing));
    }
}
BENCHMARK(BM_LookupMiss)->Apply(FolderShapes)->Unit(benchmark::kMicrosecond);

void BM_LookupSubdirOldest(benchmark::State& state)
{
    CListingCache& cache = CacheWithFolders(static_cast<int>(state.range(0)));
    const CRemotePath parent("/pub/");
    const std::string name = FolderName(0);
    const CServerInfo server = BenchServer();
    for (auto _ : state) {
        CDirectoryListing listing;
        benchmark::DoNotOptimize(cache.LookupSubdir(parent, name, server, listing));
    }
}
BENCHMARK(BM_LookupSubdirOldest)->Apply(FolderShapes)->Unit(benchmark::kMicrosecond);

void BM_StoreReplacingOldest(benchmark::State& state)
{
    const int folders = static_cast<int>(state.range(0));
    CListingCache& cache = CacheWithFolders(folders);
    const CDirectoryListing listing = FolderListing(0, kItems / folders);
    for (auto _ : state)
        cache.Store(listing);
}
BENCHMARK(BM_StoreReplacingOldest)->Apply(FolderShapes)->Unit(benchmark::kMicrosecond);

// A new folder goes to the front and is removed again, so the shape stays the same.
void BM_StoreAndRemoveNewFolder(benchmark::State& state)
{
    const int folders = static_cast<int>(state.range(0));
    CListingCache& cache = CacheWithFolders(folders);
    const CDirectoryListing listing = FolderListing(folders, kItems / folders);
    for (auto _ : state) {
        cache.StoreWithParent(listing, CRemotePath("/pub/"), FolderName(folders));
        cache.RemoveDir(listing.m_Path, listing.m_Server);
    }
}
BENCHMARK(BM_StoreAndRemoveNewFolder)->Apply(FolderShapes)->Unit(benchmark::kMicrosecond);

void BM_RenameFolderAndBack(benchmark::State& state)
{
    constexpr int kSubfolders = 10;
    CListingCache& cache = CacheWithFolders(static_cast<int>(state.range(0)));
    const CServerInfo server = BenchServer();
    const CRemotePath parent("/pub/");
    const std::string name = FolderName(0);
    std::vector<CRemotePath> subfolders;
    for (int i = 0; i < kSubfolders; ++i) {
        CDirectoryListing listing = FolderListing(0, 10);
        listing.m_Path.AddSubdir("sub" + std::to_string(i));
        cache.StoreWithParent(listing, FolderPath(0), listing.m_Path.GetLastSegment());
        subfolders.push_back(listing.m_Path);
    }
    for (auto _ : state) {
        cache.Rename(parent, name, "renamed", server);
        cache.Rename(parent, "renamed", name, server);
    }
    // The shape stays as the other benchmarks expect it.
    for (const CRemotePath& subfolder : subfolders)
        cache.RemoveDir(subfolder, server);
}
BENCHMARK(BM_RenameFolderAndBack)->Apply(FolderShapes)->Unit(benchmark::kMicrosecond);

void BM_Fill(benchmark::State& state)
{
    const int folders = static_cast<int>(state.range(0));
    std::vector<CDirectoryListing> listings;
    for (int i = 0; i < folders; ++i)
        listings.push_back(FolderListing(i, kItems / folders));
    for (auto _ : state) {
        CListingCache cache; // the only handle: the store empties when it goes
        for (const CDirectoryListing& listing : listings)
            cache.StoreWithParent(listing, CRemotePath("/pub/"), listing.m_Path.GetLastSegment());
    }
}
BENCHMARK(BM_Fill)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace

// The cache's settings are fixed at their defaults (on, 1800 seconds), so the
// benchmark never reads the user's own settings.
int main(int argc, char** argv)
{
    CListingCache::SetOptionsReader([] { return CListingCache::Options{}; });
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
