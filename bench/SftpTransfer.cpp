// Download and upload of one large file (1 GiB; MOROVANTA_BENCH_MB sets another size in
// MiB) from and to sshd (internal-sftp) on 127.0.0.1, through the engine as the program
// drives it (CMorovantaApi; the SFTP helper runs libssh on the socket the engine hands
// it), and the same transfer by OpenSSH's sftp client in batch mode with its defaults, in
// pairs within one run whose order alternates from one repetition to the next. Counters:
// engine_MBps, sftp_MBps and ratio (sftp's time over the engine's), and the processor time
// each side spent per MiB (engine_cpu_ms_per_MB: the engine's threads and its helper
// process; sftp_cpu_ms_per_MB: sftp and its ssh), which shows the cost of the way apart
// from how busy the machine is. Logs on with the test key through an ssh-agent of its own.
// Run with --benchmark_repetitions=N for medians.
//
// BM_SpeedLimit/L/D moves 2 s and 14 s worth of data with a constant limit of L kB/s
// (direction D: 0 download, 1 upload) and reports the rate between the two as
// limit_ratio (measured over limit), and that of the long transfer as a whole.
//
// BM_ListMillionEntries lists a folder of 1,000,000 empty files (MOROVANTA_BENCH_ENTRIES
// sets another count) through the engine and with sftp's "ls -l": seconds of each and the
// peak memory of each side (engine_peak_MB: this process, reset before the listing;
// helper_peak_MB: the helper; sftp_peak_MB: the largest child waited for, sftp).
#include <benchmark/benchmark.h>

#include "core/DirectoryListing.h"
#include "core/OptionTable.h"
#include "core/SettingsStore.h"
#include "engine/BandwidthShare.h"
#include "engine/EngineCommand.h"
#include "FtpEngineSession.h"
#include "PeerProcess.h"
#include "SshdServer.h"
#include "TempFolder.h"
#include "platform/Paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <memory>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(const timeval& time)
{
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

// Processor time of this process (all its threads) and of its waited-for children.
double OwnSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

double ChildrenSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

// Processor time of the running SFTP helper, a child of this process (0 when none runs).
double HelperSeconds()
{
    double seconds = 0;
    DIR* folder = opendir("/proc");
    if (folder == nullptr)
        return 0;
    const long ticks = sysconf(_SC_CLK_TCK);
    while (const dirent* entry = readdir(folder)) {
        std::ifstream in(std::string("/proc/") + entry->d_name + "/stat");
        std::string line;
        if (!std::getline(in, line) || line.find("(RiZIve)") == std::string::npos)
            continue;
        std::istringstream fields(line.substr(line.rfind(')') + 2));
        std::string state;
        long parent = 0;
        fields >> state >> parent;
        if (parent != getpid())
            continue;
        std::string skip;
        for (int i = 0; i < 9; ++i)
            fields >> skip;
        double user = 0;
        double system = 0;
        fields >> user >> system;
        seconds += (user + system) / static_cast<double>(ticks);
    }
    closedir(folder);
    return seconds;
}

// The peak resident memory in megabytes of a process ("self" or a process id).
double PeakMegabytes(const std::string& process)
{
    std::ifstream in("/proc/" + process + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atof(line.c_str() + 6) / 1024.0;
    }
    return 0;
}

// The process id of the running SFTP helper of this process, "" when none runs.
std::string HelperProcess()
{
    DIR* folder = opendir("/proc");
    std::string found;
    while (folder != nullptr && found.empty()) {
        const dirent* entry = readdir(folder);
        if (entry == nullptr)
            break;
        std::ifstream in(std::string("/proc/") + entry->d_name + "/stat");
        std::string line;
        if (!std::getline(in, line) || line.find("(RiZIve)") == std::string::npos)
            continue;
        std::istringstream fields(line.substr(line.rfind(')') + 2));
        std::string state;
        long parent = 0;
        fields >> state >> parent;
        if (parent == getpid())
            found = entry->d_name;
    }
    if (folder != nullptr)
        closedir(folder);
    return found;
}

struct Timing {
    double seconds = -1;
    double cpuSeconds = 0;
};

std::size_t FileMegabytes()
{
    const char* value = std::getenv("MOROVANTA_BENCH_MB");
    const long megabytes = value ? std::atol(value) : 1024;
    return megabytes > 0 ? static_cast<std::size_t>(megabytes) : 1024;
}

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

struct Bench {
    testsupport::SshdServer server;
    testsupport::TempFolder local{"morovanta-bench"};
    testsupport::PeerProcess agent;
    std::unique_ptr<testsupport::FtpEngineSession> session;
    CServerInfo record;
    std::size_t megabytes = FileMegabytes();
    std::string knownHosts;
    std::string why;

    Bench()
    {
        if (!server.Start()) {
            why = server.Why();
            return;
        }
        if (!WriteLargeFile(server.root() + "/big.bin", megabytes)) {
            why = "cannot write the file to download";
            return;
        }
        if (!StartAgent())
            return;
        // The host key is known beforehand, to the engine's helper and to sftp alike.
        knownHosts = platform::UserConfigFolder() + "sftp_known_hosts";
        platform::EnsureFolder(platform::UserConfigFolder());
        std::ofstream(knownHosts) << server.knownHostsLine() << "\n";
        chmod(knownHosts.c_str(), 0600);
        session = std::make_unique<testsupport::FtpEngineSession>();
        record = testsupport::FtpServerRecord(server.host(), server.port(), server.user(), "",
                                              SERVERTYPE_FTP | SERVERTYPE_SFTP);
        if (session->Connect(record) != REPLY_OK)
            why = "logon failed";
    }

    bool StartAgent()
    {
        const std::string socket = local.Sub("agent.sock");
        testsupport::ProcessPlan plan;
        plan.argv = {"/usr/bin/ssh-agent", "-D", "-a", socket};
        plan.outputFile = local.Sub("agent.log");
        if (!agent.Start(plan, why))
            return false;
        for (int i = 0; i < 100 && !std::filesystem::exists(socket); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        setenv("SSH_AUTH_SOCK", socket.c_str(), 1);
        const testsupport::CommandResult added = testsupport::RunAndCapture({"/usr/bin/ssh-add", server.userKeyFile()});
        if (!added.ok())
            why = "ssh-add: " + added.output;
        return added.ok();
    }

    CTransferFileInfo Transfer(const std::string& localFile, const std::string& remoteName, bool download)
    {
        CTransferFileInfo transfer;
        transfer.m_LocalFile = localFile;
        transfer.m_RemoteFile = remoteName;
        CRemotePath folder;
        folder.SetServer(record);
        folder.SetPath(server.root());
        transfer.m_RemotePath = folder;
        transfer.m_bDownload = download ? 1 : 0;
        transfer.m_Server = record;
        return transfer;
    }

    Timing RunEngine(const CTransferFileInfo& transfer)
    {
        const double cpuBefore = OwnSeconds() + HelperSeconds();
        const auto start = Clock::now();
        const int bits = session->Run([&](CMorovantaApi& api) { return api.FileTransfer(transfer); },
                                      ENGINECMD_TRANSFER, std::chrono::minutes(10));
        Timing timing;
        timing.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        timing.cpuSeconds = OwnSeconds() + HelperSeconds() - cpuBefore;
        if (bits != REPLY_OK) {
            why = "the engine's transfer ended with " + std::to_string(bits);
            timing.seconds = -1;
        }
        return timing;
    }

    // OpenSSH's sftp with its default settings, one batch command.
    Timing RunSftp(const std::string& command)
    {
        const std::string batch = local.Sub("batch");
        std::ofstream(batch) << command << "\n";
        const std::vector<std::string> argv = {"/usr/bin/sftp",
                                               "-b",
                                               batch,
                                               "-P",
                                               std::to_string(server.port()),
                                               "-o",
                                               "UserKnownHostsFile=" + knownHosts,
                                               "-o",
                                               "StrictHostKeyChecking=yes",
                                               server.user() + "@" + server.host()};
        const double cpuBefore = ChildrenSeconds();
        const auto start = Clock::now();
        const testsupport::CommandResult result = testsupport::RunAndCapture(argv, {}, std::chrono::minutes(10));
        Timing timing;
        timing.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        timing.cpuSeconds = ChildrenSeconds() - cpuBefore;
        if (!result.ok()) {
            why = result.output;
            timing.seconds = -1;
        }
        return timing;
    }
};

Bench& TheBench()
{
    static Bench bench;
    return bench;
}

// The engine first in one pair, sftp first in the next, so that neither always finds the
// file in the page cache or the machine in the same state.
template <typename First, typename Second>
void RunPair(const First& engine, const Second& sftp)
{
    static int pairs = 0;
    if (pairs++ % 2 == 0) {
        engine();
        sftp();
    } else {
        sftp();
        engine();
    }
}

void Report(benchmark::State& state, double megabytes, const Timing& engine, const Timing& sftp)
{
    state.counters["engine_MBps"] = megabytes / engine.seconds;
    state.counters["sftp_MBps"] = megabytes / sftp.seconds;
    state.counters["ratio"] = sftp.seconds / engine.seconds;
    state.counters["engine_cpu_ms_per_MB"] = engine.cpuSeconds * 1000 / megabytes;
    state.counters["sftp_cpu_ms_per_MB"] = sftp.cpuSeconds * 1000 / megabytes;
}

void BM_DownloadFromSshd(benchmark::State& state)
{
    Bench& bench = TheBench();
    if (!bench.why.empty()) {
        state.SkipWithError(bench.why.c_str());
        return;
    }
    const std::string engineFile = bench.local.Sub("engine.bin");
    const std::string sftpFile = bench.local.Sub("sftp.bin");
    Timing engine;
    Timing sftp;
    for (auto _ : state) {
        std::filesystem::remove(engineFile);
        std::filesystem::remove(sftpFile);
        const auto runEngine = [&] { engine = bench.RunEngine(bench.Transfer(engineFile, "big.bin", true)); };
        const auto runSftp = [&] { sftp = bench.RunSftp("get " + bench.server.root() + "/big.bin " + sftpFile); };
        RunPair(runEngine, runSftp);
    }
    if (engine.seconds <= 0 || sftp.seconds <= 0 ||
        std::filesystem::file_size(engineFile) != bench.megabytes * 1024 * 1024) {
        state.SkipWithError(("a download failed " + bench.why).c_str());
        return;
    }
    Report(state, static_cast<double>(bench.megabytes), engine, sftp);
}

void BM_UploadToSshd(benchmark::State& state)
{
    Bench& bench = TheBench();
    if (!bench.why.empty()) {
        state.SkipWithError(bench.why.c_str());
        return;
    }
    const std::string source = bench.server.root() + "/big.bin";
    Timing engine;
    Timing sftp;
    for (auto _ : state) {
        // A new name each time (also across repetitions): an existing one would be asked about.
        static int round = 0;
        const std::string suffix = std::to_string(round++);
        const auto runEngine = [&] {
            engine = bench.RunEngine(bench.Transfer(source, "engine-up" + suffix + ".bin", false));
        };
        const auto runSftp = [&] {
            sftp = bench.RunSftp("put " + source + " " + bench.server.root() + "/sftp-up" + suffix + ".bin");
        };
        RunPair(runEngine, runSftp);
        std::filesystem::remove(bench.server.root() + "/engine-up" + suffix + ".bin");
        std::filesystem::remove(bench.server.root() + "/sftp-up" + suffix + ".bin");
    }
    if (engine.seconds <= 0 || sftp.seconds <= 0) {
        state.SkipWithError(("an upload failed " + bench.why).c_str());
        return;
    }
    Report(state, static_cast<double>(bench.megabytes), engine, sftp);
}

// One transfer of `bytes` with the limit in force; its time, -1 when it failed.
double LimitedTransfer(Bench& bench, bool download, std::int64_t bytes, const std::string& name)
{
    const std::string remoteFile = bench.server.root() + "/" + name;
    const std::string localFile = bench.local.Sub(name);
    {
        std::ofstream out(download ? remoteFile : localFile, std::ios::binary);
        std::string data(static_cast<std::size_t>(bytes), '\0');
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<char>((i * 131 + i / 7919) & 0xff);
        out << data;
    }
    // The limit is shared out per whole second of the steady clock, and a transfer gets a
    // whole second's share in the second it starts: each transfer starts just after a
    // second begins, so that the short and the long one have the same start and their
    // difference is the steady rate (else it varies by up to a second either way).
    const auto intoSecond = Clock::now().time_since_epoch() % std::chrono::seconds(1);
    std::this_thread::sleep_for(std::chrono::seconds(1) - intoSecond + std::chrono::milliseconds(20));
    const Timing timing = bench.RunEngine(bench.Transfer(localFile, name, download));
    const std::string target = download ? localFile : remoteFile;
    if (timing.seconds <= 0 || std::filesystem::file_size(target) != static_cast<std::uintmax_t>(bytes))
        return -1;
    return timing.seconds;
}

void BM_SpeedLimit(benchmark::State& state)
{
    Bench& bench = TheBench();
    if (!bench.why.empty()) {
        state.SkipWithError(bench.why.c_str());
        return;
    }
    const std::int64_t limit = state.range(0);
    const bool download = state.range(1) == 0;
    const int kind = download ? OPTION_SPEEDLIMITDOWNLOADTYPE : OPTION_SPEEDLIMITUPLOADTYPE;
    const int value = download ? OPTION_SPEEDLIMITDOWNLOADVALUE : OPTION_SPEEDLIMITUPLOADVALUE;
    CSettingsStore::SetValue(kind, SPEEDLIMIT_CONSTANT);
    CSettingsStore::SetValue(value, static_cast<int>(limit));
    // A short and a long transfer: the difference of their bytes over the difference of
    // their times is the rate once a transfer runs, without the start (the folder's
    // listing, the first whole second) and the end that both have.
    const std::int64_t shortBytes = limit * 1024 * 2;
    const std::int64_t longBytes = limit * 1024 * 14;
    // Names of their own per case: an upload to a name the listings know would be asked about.
    const std::string prefix = std::string(download ? "limited-down-" : "limited-up-") + std::to_string(limit);
    double shortSeconds = -1;
    double longSeconds = -1;
    for (auto _ : state) {
        shortSeconds = LimitedTransfer(bench, download, shortBytes, prefix + "-short.bin");
        longSeconds = LimitedTransfer(bench, download, longBytes, prefix + "-long.bin");
    }
    CSettingsStore::SetValue(kind, SPEEDLIMIT_NONE);
    if (shortSeconds <= 0 || longSeconds <= shortSeconds) {
        state.SkipWithError(("a limited transfer failed " + bench.why).c_str());
        return;
    }
    const double rate = static_cast<double>(longBytes - shortBytes) / (longSeconds - shortSeconds);
    state.counters["limit_kBps"] = static_cast<double>(limit);
    state.counters["measured_kBps"] = rate / 1024;
    state.counters["limit_ratio"] = rate / static_cast<double>(limit * 1024);
    state.counters["whole_transfer_ratio"] =
        static_cast<double>(longBytes) / longSeconds / static_cast<double>(limit * 1024);
}

void BM_ListMillionEntries(benchmark::State& state)
{
    Bench& bench = TheBench();
    if (!bench.why.empty()) {
        state.SkipWithError(bench.why.c_str());
        return;
    }
    const char* value = std::getenv("MOROVANTA_BENCH_ENTRIES");
    const long count = value ? std::atol(value) : 1'000'000;
    const std::string folder = bench.server.root() + "/million";
    std::filesystem::create_directories(folder);
    for (long i = 0; i < count; ++i) {
        const std::string name = folder + "/entry-" + std::to_string(i) + ".dat";
        const int descriptor = open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (descriptor >= 0)
            close(descriptor);
    }
    CRemotePath path;
    path.SetServer(bench.record);
    path.SetPath(folder);
    Timing engine;
    Timing sftp;
    double enginePeak = 0;
    double helperPeak = 0;
    for (auto _ : state) {
        std::ofstream("/proc/self/clear_refs") << "5";
        const auto start = Clock::now();
        const int bits = bench.session->Run([&](CMorovantaApi& api) { return api.ListPath(path, LIST_REFRESH); },
                                            ENGINECMD_LIST, std::chrono::minutes(10));
        engine.seconds = bits == REPLY_OK ? std::chrono::duration<double>(Clock::now() - start).count() : -1;
        enginePeak = PeakMegabytes("self");
        const std::string helper = HelperProcess();
        helperPeak = helper.empty() ? 0 : PeakMegabytes(helper);
        sftp = bench.RunSftp("ls -l " + folder);
    }
    const CDirectoryListing* listing = bench.session->LastListing();
    if (engine.seconds <= 0 || sftp.seconds <= 0 || listing == nullptr || listing->m_nCount != count) {
        state.SkipWithError(("a listing failed " + bench.why).c_str());
        return;
    }
    rusage children{};
    getrusage(RUSAGE_CHILDREN, &children);
    state.counters["engine_s"] = engine.seconds;
    state.counters["sftp_s"] = sftp.seconds;
    state.counters["ratio"] = sftp.seconds / engine.seconds;
    state.counters["engine_peak_MB"] = enginePeak;
    state.counters["helper_peak_MB"] = helperPeak;
    state.counters["sftp_peak_MB"] = static_cast<double>(children.ru_maxrss) / 1024.0;
}

BENCHMARK(BM_DownloadFromSshd)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_UploadToSshd)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_SpeedLimit)
    ->ArgsProduct({{100, 500, 2000}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK(BM_ListMillionEntries)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    testsupport::TempFolder config("morovanta-bench-config");
    setenv("MOROVANTA_CONFIG_DIR", config.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
