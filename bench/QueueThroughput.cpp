// Downloads through the transfer queue from vsftpd on 127.0.0.1, with 1 and 4 transfer
// slots: 1,000 small files (files_per_s) and one large file (MB_per_s; 1 GB, or
// MOROVANTA_BENCH_MB megabytes). curl fetches the same files one after the other in the
// same run for comparison (curl_files_per_s, curl_MB_per_s). Needs root, as the vsftpd
// fixture does; without it the benchmark reports the reason and skips.
#include <benchmark/benchmark.h>

#include "PeerAccount.h"
#include "PeerProcess.h"
#include "TempFolder.h"
#include "VsftpdServer.h"
#include "core/OptionTable.h"
#include "core/SettingsStore.h"
#include "platform/gui/GuiMessagePump.h"
#include "queue/QueueListCtrl.h"

#include <QApplication>
#include <QElapsedTimer>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kSmallFiles = 1000;
// A file of one 4 KiB block keeps the data small, so the small-file run mostly measures the cost
// per file rather than the byte rate.
constexpr std::size_t kSmallSize = 4096;

// Falls back to 1024 when the variable is unset, and also when atol yields zero or less, as it
// does for text that is not a number.
std::size_t LargeMegabytes()
{
    const char* value = std::getenv("MOROVANTA_BENCH_MB");
    const long megabytes = value ? std::atol(value) : 1024;
    return megabytes > 0 ? static_cast<std::size_t>(megabytes) : 1024;
}

// Fills the file from a block of at most 1 MiB, so a large file never has to be held in memory.
// The seed shifts the byte pattern, which makes neighbouring small files differ. The result is
// false once the stream has failed.
bool WriteFile(const std::string& path, std::size_t bytes, unsigned seed)
{
    std::ofstream out(path, std::ios::binary);
    std::string block(std::min<std::size_t>(bytes, 1024 * 1024), '\0');
    for (std::size_t done = 0; done < bytes && out; done += block.size()) {
        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>((i * 31 + done * 7 + seed) & 0xff);
        // The last write is cut to what is left: for 1.5 MiB the second pass writes 512 KiB out of
        // the 1 MiB block.
        out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), bytes - done)));
    }
    return static_cast<bool>(out);
}

struct Bench {
    testsupport::VsftpdServer server;
    CServerInfo site;
    std::size_t megabytes = LargeMegabytes();
    // Empty means the fixture is ready. The constructor reports failure only through this text, so
    // a benchmark must check it before using the other members.
    std::string why;

    Bench()
    {
        if (!testsupport::RunningAsRoot()) {
            why = "vsftpd logs in a system account: run as root";
            return;
        }
        // These settings are static, not part of a queue, so they are made once here and hold for
        // the queues that RunQueue creates later.
        CSettingsStore::SetValue(OPTION_USEMODEZ, 0);
        CSettingsStore::SetValue(OPTION_USEMULTIPLECONNECTIONS, 1);
        if (!server.Start()) {
            why = server.Why();
            return;
        }
        std::filesystem::create_directories(server.root() + "/small");
        // A failed write does not end the loop; it only leaves a reason in why, which makes both
        // benchmarks skip.
        for (int n = 0; n < kSmallFiles; ++n)
            if (!WriteFile(server.root() + "/small/" + Name(n), kSmallSize, static_cast<unsigned>(n)))
                why = "cannot write the small files";
        // The megabytes are counted as 1024 * 1024 bytes, so the default of 1024 gives
        // 1,073,741,824 bytes.
        if (!WriteFile(server.root() + "/big.bin", megabytes * 1024 * 1024, 1))
            why = "cannot write the large file";
        site.m_Host = server.host();
        site.m_nPort = server.port();
        site.m_User = server.user();
        site.m_Pass = server.password();
        site.m_nServerType = SERVERTYPE_FTP;
    }

    static std::string Name(int n) { return "s" + std::to_string(n) + ".bin"; }

    // Builds a binary download of one remote file. It uses the logon data in site, so it is only
    // useful after the constructor has run to its end.
    CQueueItem Item(const std::string& folder, const std::string& name, const std::string& localFile) const
    {
        CTransferFileInfo transfer;
        transfer.m_LocalFile = localFile;
        transfer.m_RemoteFile = name;
        transfer.m_RemotePath = CRemotePath(folder);
        transfer.m_bDownload = 1;
        transfer.m_nSize = -1;
        transfer.m_Server = site;
        transfer.m_nTransferMode = TRANSFERMODE_BINARY;
        CQueueItem item(transfer);
        item.m_nPriority = QUEUEPRIO_QUEUED;
        return item;
    }

    // Seconds the queue took to work off the items; negative when some did not finish.
    double RunQueue(int slotCount, const std::vector<CQueueItem>& items)
    {
        // Set before the queue is created, so that the slot count is in place from the queue's
        // start.
        CSettingsStore::SetValue(OPTION_TRANSFERAPICOUNT, slotCount);
        CTransferQueue queue;
        if (!queue.Create())
            return -1;
        for (const CQueueItem& item : items)
            queue.AddItem(item);
        // The clock starts after the queue is created and filled; only the processing is measured.
        const auto start = Clock::now();
        queue.StartProcessing(QUEUEPROCESS_ALL);
        QElapsedTimer limit;
        limit.start();
        // Transfers advance through Qt's event loop, so this thread has to keep pumping it. Either
        // active transfers or a processing mode other than none keeps the loop going, and 600,000
        // ms (ten minutes) ends it in any case.
        while ((queue.ActiveCount() > 0 || queue.GetProcessingMode() != QUEUEPROCESS_NONE) && limit.elapsed() < 600000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        // An item still in the queue, whether it failed or ran into the time limit, makes the
        // whole run count as failed.
        return queue.Items().empty() ? seconds : -1;
    }

    // Seconds curl took to fetch the files one after the other; negative on failure.
    double RunCurl(const std::vector<std::pair<std::string, std::string>>& urlsAndFiles)
    {
        // A single curl process gets all the files, so its start-up is paid once and not per file.
        std::vector<std::string> command{"/usr/bin/curl", "--silent", "--show-error", "--user",
                                         server.user() + ":" + server.password()};
        // curl matches outputs to URLs in order, so each URL needs its own -o.
        for (const auto& [url, file] : urlsAndFiles) {
            command.push_back(url);
            command.push_back("-o");
            command.push_back(file);
        }
        const auto start = Clock::now();
        const testsupport::CommandResult result = testsupport::RunAndCapture(command, {}, std::chrono::minutes(10));
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        return result.ok() ? seconds : -1;
    }
};

Bench& TheBench()
{
    // Built on the first call and then shared by all runs, so the server is started and the files
    // are written only once. That first call comes from a benchmark, after main has set up the
    // application.
    static Bench bench;
    return bench;
}

void BM_QueueSmallFiles(benchmark::State& state)
{
    Bench& bench = TheBench();
    if (!bench.why.empty()) {
        state.SkipWithError(bench.why.c_str());
        return;
    }
    const int slotCount = static_cast<int>(state.range(0));
    double queueSeconds = 0, curlSeconds = 0;
    for (auto _ : state) {
        testsupport::TempFolder local{"morovanta-bench"};
        std::vector<CQueueItem> items;
        std::vector<std::pair<std::string, std::string>> curlJobs;
        for (int n = 0; n < kSmallFiles; ++n) {
            items.push_back(bench.Item("/small", Bench::Name(n), local.Sub(Bench::Name(n))));
            // The prefix keeps curl's copies apart from the queue's files in the same folder.
            curlJobs.emplace_back(bench.server.Url("ftp") + "small/" + Bench::Name(n),
                                  local.Sub("curl-" + Bench::Name(n)));
        }
        queueSeconds = bench.RunQueue(slotCount, items);
        curlSeconds = bench.RunCurl(curlJobs);
        // Only the queue's time becomes the benchmark's time; building the lists and running curl
        // stay out of it.
        state.SetIterationTime(queueSeconds);
    }
    // Failed runs return -1. Checking for zero as well keeps the divisions below valid.
    if (queueSeconds <= 0 || curlSeconds <= 0) {
        state.SkipWithError("a transfer failed");
        return;
    }
    // For example, 1,000 files in 2.5 s give 400 files per second.
    state.counters["files_per_s"] = kSmallFiles / queueSeconds;
    state.counters["curl_files_per_s"] = kSmallFiles / curlSeconds;
}

void BM_QueueLargeFile(benchmark::State& state)
{
    Bench& bench = TheBench();
    if (!bench.why.empty()) {
        state.SkipWithError(bench.why.c_str());
        return;
    }
    const int slotCount = static_cast<int>(state.range(0));
    double queueSeconds = 0, curlSeconds = 0;
    for (auto _ : state) {
        testsupport::TempFolder local{"morovanta-bench"};
        queueSeconds = bench.RunQueue(slotCount, {bench.Item("/", "big.bin", local.Sub("big.bin"))});
        // The queue's copy is deleted before curl writes its own, so the local folder holds one
        // large file at a time.
        std::filesystem::remove(local.Sub("big.bin"));
        curlSeconds = bench.RunCurl({{bench.server.Url("ftp") + "big.bin", local.Sub("curl.bin")}});
        state.SetIterationTime(queueSeconds);
    }
    if (queueSeconds <= 0 || curlSeconds <= 0) {
        state.SkipWithError("a transfer failed");
        return;
    }
    state.counters["MB_per_s"] = static_cast<double>(bench.megabytes) / queueSeconds;
    state.counters["curl_MB_per_s"] = static_cast<double>(bench.megabytes) / curlSeconds;
}

// Arg gives the number of slots. UseManualTime is what makes the library take the value passed to
// SetIterationTime.
BENCHMARK(BM_QueueSmallFiles)->Arg(1)->Arg(4)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueueLargeFile)->Arg(1)->Arg(4)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Must come before QApplication, which picks its platform when constructed. The final 0 keeps
    // a value the caller has already set.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    // Created after the application and before the benchmarks, so it exists for as long as queues
    // are running.
    platform::gui::CGuiMessagePump pump;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
