// Download and upload of one large file (1 GB; MOROVANTA_BENCH_MB sets another size in
// megabytes) from and to vsftpd on 127.0.0.1, passive mode, through the engine as the
// program drives it, and the same transfer by curl in the same run. Counters: engine_MBps,
// curl_MBps and ratio (engine over curl). Needs root, as the vsftpd fixture does; without it
// the benchmark reports the reason and skips.
#include <benchmark/benchmark.h>

#include "engine/EngineCommand.h"
#include "FtpEngineSession.h"
#include "PeerAccount.h"
#include "PeerProcess.h"
#include "TempFolder.h"
#include "VsftpdServer.h"
#include "core/OptionTable.h"
#include "core/SettingsStore.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

std::size_t FileMegabytes()
{
    const char* value = std::getenv("MOROVANTA_BENCH_MB");
    const long megabytes = value ? std::atol(value) : 1024;
    return megabytes > 0 ? static_cast<std::size_t>(megabytes) : 1024;
}

// Writes `megabytes` of varied bytes without holding them in memory.
bool WriteLargeFile(const std::string& path, std::size_t megabytes)
{
    std::ofstream out(path, std::ios::binary);
    std::string block(1024 * 1024, '\0');
    for (std::size_t m = 0; m < megabytes && out; ++m) {
        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>((i * 31 + m * 7 + i / 4093) & 0xff);
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    return static_cast<bool>(out);
}

// One started server with its file, the engine logged on, and a local folder; made once
// for both benchmarks.
struct Bench {
    testsupport::VsftpdServer server;
    testsupport::TempFolder local{"morovanta-bench"};
    std::unique_ptr<testsupport::FtpEngineSession> session;
    CServerInfo record;
    std::size_t megabytes = FileMegabytes();
    std::string why;

    Bench()
    {
        if (!testsupport::RunningAsRoot()) {
            why = "vsftpd logs in a system account: run as root";
            return;
        }
        CSettingsStore::SetValue(OPTION_USEMODEZ, 0);
        if (!server.Start()) {
            why = server.Why();
            return;
        }
        if (!WriteLargeFile(server.root() + "/big.bin", megabytes)) {
            why = "cannot write the file to download";
            return;
        }
        session = std::make_unique<testsupport::FtpEngineSession>();
        record = testsupport::FtpServerRecord(server.host(), server.port(), server.user(), server.password());
        record.m_nPasvMode = PASVMODE_PASSIVE;
        if (session->Connect(record) != REPLY_OK)
            why = "logon failed";
    }

    CTransferFileInfo Transfer(const std::string& localFile, const std::string& remoteName, bool download)
    {
        CTransferFileInfo transfer;
        transfer.m_LocalFile = localFile;
        transfer.m_RemoteFile = remoteName;
        transfer.m_RemotePath = CRemotePath("/");
        transfer.m_bDownload = download ? 1 : 0;
        transfer.m_Server = record;
        return transfer;
    }

    // Seconds the engine took; negative on failure.
    double RunEngine(const CTransferFileInfo& transfer)
    {
        const auto start = Clock::now();
        const int bits = session->Run([&](CMorovantaApi& api) { return api.FileTransfer(transfer); },
                                      ENGINECMD_TRANSFER, std::chrono::minutes(10));
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        return bits == REPLY_OK ? seconds : -1;
    }

    // Seconds curl took; negative on failure.
    double RunCurl(std::vector<std::string> arguments)
    {
        std::vector<std::string> command{"/usr/bin/curl", "--silent", "--show-error", "--user",
                                         server.user() + ":" + server.password()};
        command.insert(command.end(), arguments.begin(), arguments.end());
        const auto start = Clock::now();
        const testsupport::CommandResult result = testsupport::RunAndCapture(command, {}, std::chrono::minutes(10));
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        return result.ok() ? seconds : -1;
    }
};

Bench& TheBench()
{
    static Bench bench;
    return bench;
}

void Report(benchmark::State& state, double megabytes, double engineSeconds, double curlSeconds)
{
    state.counters["engine_MBps"] = megabytes / engineSeconds;
    state.counters["curl_MBps"] = megabytes / curlSeconds;
    state.counters["ratio"] = curlSeconds / engineSeconds;
}

void BM_DownloadFromVsftpd(benchmark::State& state)
{
    Bench& bench = TheBench();
    if (!bench.why.empty()) {
        state.SkipWithError(bench.why.c_str());
        return;
    }
    const std::string engineFile = bench.local.Sub("engine.bin");
    const std::string curlFile = bench.local.Sub("curl.bin");
    double engineSeconds = 0;
    double curlSeconds = 0;
    for (auto _ : state) {
        std::filesystem::remove(engineFile);
        engineSeconds = bench.RunEngine(bench.Transfer(engineFile, "big.bin", true));
        curlSeconds = bench.RunCurl({"-o", curlFile, bench.server.Url("ftp") + "big.bin"});
    }
    if (engineSeconds <= 0 || curlSeconds <= 0 ||
        std::filesystem::file_size(engineFile) != bench.megabytes * 1024 * 1024) {
        state.SkipWithError("a download failed");
        return;
    }
    Report(state, static_cast<double>(bench.megabytes), engineSeconds, curlSeconds);
}

void BM_UploadToVsftpd(benchmark::State& state)
{
    Bench& bench = TheBench();
    if (!bench.why.empty()) {
        state.SkipWithError(bench.why.c_str());
        return;
    }
    const std::string source = bench.server.root() + "/big.bin";
    double engineSeconds = 0;
    double curlSeconds = 0;
    int round = 0;
    for (auto _ : state) {
        const std::string suffix = std::to_string(round++);
        engineSeconds = bench.RunEngine(bench.Transfer(source, "engine-up" + suffix + ".bin", false));
        curlSeconds = bench.RunCurl({"-T", source, bench.server.Url("ftp") + "curl-up" + suffix + ".bin"});
    }
    if (engineSeconds <= 0 || curlSeconds <= 0) {
        state.SkipWithError("an upload failed");
        return;
    }
    Report(state, static_cast<double>(bench.megabytes), engineSeconds, curlSeconds);
}

BENCHMARK(BM_DownloadFromVsftpd)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_UploadToVsftpd)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // The engine keeps its settings in a folder of this run, never in the user's.
    testsupport::TempFolder config("morovanta-bench-config");
    setenv("MOROVANTA_CONFIG_DIR", config.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
