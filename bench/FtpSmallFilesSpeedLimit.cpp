// The download speed limit over many small files: 300 files of up to 98 KB (14.65 MB in
// all) from vsftpd over four logged-on connections at a time, each connection taking its
// next file as soon as the last one is in, under a constant limit of 3000 kB/s. Every
// file has a data connection of its own, and most start and end within one second, so
// the limit holds only when the connections' share of each second is one pool across
// their files. Counters: rate_kBps (all bytes over the whole time), limit_ratio (rate
// over the limit; 1.0 is the limit held) and seconds. A single large file beside it shows
// the rate one long transfer keeps. Needs root, as the fixtures' servers do; without it
// the benchmark reports the reason and skips. Nothing here fails a build.
#include <benchmark/benchmark.h>

#include "engine/BandwidthShare.h"
#include "engine/EngineCommand.h"
#include "FtpEngineSession.h"
#include "MessagePump.h"
#include "TempFolder.h"
#include "VsftpdServer.h"
#include "core/NotifyKinds.h"
#include "core/OptionTable.h"
#include "core/SettingsStore.h"

#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

constexpr int kLimitKilobytes = 3000;
constexpr int kConnections = 4;
constexpr int kFiles = 300;
constexpr std::size_t kTotalBytes = 14'650'000;
constexpr std::size_t kLargestFile = 98'000;

// Sizes of up to kLargestFile bytes that add up to kTotalBytes.
std::vector<std::size_t> FileSizes()
{
    std::mt19937 random(7);
    std::uniform_int_distribution<std::size_t> size(kLargestFile / 2, kLargestFile);
    std::vector<std::size_t> sizes(kFiles);
    std::size_t total = 0;
    for (std::size_t& value : sizes) {
        value = size(random);
        total += value;
    }
    for (std::size_t& value : sizes) // scaled down to the total, each below the largest
        value = value * kTotalBytes / total;
    return sizes;
}

struct Downloader {
    FtpEngineSession session;
    CServerInfo record;
    int replies = 0; // transfer replies seen before the running file
    bool busy = false;
};

// Downloads `names` over `connections` sessions, each starting its next file when the
// last one has been answered; the seconds it took, or -1 on a failure.
double DownloadAll(VsftpdServer& server, const std::vector<std::string>& names, int connections,
                   const std::string& folder, std::string& why)
{
    std::vector<std::unique_ptr<Downloader>> downloaders;
    for (int i = 0; i < connections; ++i) {
        auto downloader = std::make_unique<Downloader>();
        downloader->record = FtpServerRecord(server.host(), server.port(), server.user(), server.password());
        if (downloader->session.Connect(downloader->record) != REPLY_OK) {
            why = "logon failed";
            return -1;
        }
        downloaders.push_back(std::move(downloader));
    }
    std::size_t next = 0;
    std::size_t done = 0;
    const auto start = std::chrono::steady_clock::now();
    while (done < names.size()) {
        for (auto& downloader : downloaders) {
            if (downloader->busy && downloader->session.Count(NOTIFY_REPLY, ENGINECMD_TRANSFER) > downloader->replies) {
                downloader->busy = false;
                ++done;
            }
            if (downloader->busy || next == names.size())
                continue;
            CTransferFileInfo transfer;
            transfer.m_LocalFile = folder + "/" + names[next];
            transfer.m_RemoteFile = names[next];
            transfer.m_RemotePath = CRemotePath("/");
            transfer.m_bDownload = 1;
            transfer.m_Server = downloader->record;
            transfer.m_nTransferMode = TRANSFERMODE_BINARY;
            downloader->replies = downloader->session.Count(NOTIFY_REPLY, ENGINECMD_TRANSFER);
            if (downloader->session.Api().FileTransfer(transfer) != REPLY_PENDING) {
                why = "a transfer was refused";
                return -1;
            }
            downloader->busy = true;
            ++next;
        }
        PumpFor(std::chrono::milliseconds(1));
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return elapsed.count();
}

void Report(benchmark::State& state, std::size_t bytes, double seconds)
{
    const double rate = static_cast<double>(bytes) / 1024.0 / seconds;
    state.counters["rate_kBps"] = rate;
    state.counters["limit_ratio"] = rate / kLimitKilobytes;
    state.counters["seconds"] = seconds;
}

void LimitDownloads(int kilobytes)
{
    CSettingsStore::SetValue(OPTION_SPEEDLIMITDOWNLOADTYPE, kilobytes > 0 ? SPEEDLIMIT_CONSTANT : SPEEDLIMIT_NONE);
    CSettingsStore::SetValue(OPTION_SPEEDLIMITDOWNLOADVALUE, kilobytes);
}

void BM_SmallFilesUnderALimit(benchmark::State& state)
{
    VsftpdServer server;
    if (!server.Start()) {
        state.SkipWithError(server.Why().c_str());
        return;
    }
    CSettingsStore::SetValue(OPTION_USEMODEZ, 0);
    CSettingsStore::SetValue(OPTION_USEDIRECTORYCACHE, 0);
    const std::vector<std::size_t> sizes = FileSizes();
    std::vector<std::string> names;
    std::size_t total = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        names.push_back("small" + std::to_string(i) + ".bin");
        server.PutFile(names.back(), std::string(sizes[i], static_cast<char>('a' + i % 26)));
        total += sizes[i];
    }
    for (auto _ : state) {
        TempFolder folder("morovanta-bench-small");
        LimitDownloads(kLimitKilobytes);
        std::string why;
        const double seconds = DownloadAll(server, names, kConnections, folder.path(), why);
        LimitDownloads(0);
        if (seconds < 0) {
            state.SkipWithError(why.c_str());
            return;
        }
        Report(state, total, seconds);
    }
}

void BM_OneLargeFileUnderALimit(benchmark::State& state)
{
    VsftpdServer server;
    if (!server.Start()) {
        state.SkipWithError(server.Why().c_str());
        return;
    }
    CSettingsStore::SetValue(OPTION_USEMODEZ, 0);
    const std::size_t size = 4 * kLimitKilobytes * 1024;
    server.PutFile("large.bin", std::string(size, 'x'));
    for (auto _ : state) {
        TempFolder folder("morovanta-bench-large");
        LimitDownloads(kLimitKilobytes);
        std::string why;
        const double seconds = DownloadAll(server, {"large.bin"}, 1, folder.path(), why);
        LimitDownloads(0);
        if (seconds < 0) {
            state.SkipWithError(why.c_str());
            return;
        }
        Report(state, size, seconds);
    }
}

} // namespace

BENCHMARK(BM_SmallFilesUnderALimit)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OneLargeFileUnderALimit)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    // The engine keeps its settings in a folder of this run, never in the user's.
    TempFolder config("morovanta-bench-config");
    setenv("MOROVANTA_CONFIG_DIR", config.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
