// The engine's transfer speed and CPU beside the command-line tools, on loopback:
// - FTP and FTPS (explicit, PROT P) downloads and uploads against vsftpd, beside curl;
// - MODE Z downloads of a compressible text file against proftpd, beside lftp;
// each to (or from) a folder on tmpfs, a folder on disk and, for downloads, /dev/null.
//
// FAIR BY CONSTRUCTION. Both tools move the same file from the same server to the same
// target. Each benchmark runs several pairs (MOROVANTA_BENCH_ROUNDS, 5 by default) whose
// order alternates, and removes what a run wrote before the next one. Beside curl both
// are timed over the same phase: from the moment the data connection is ready (the
// server's 150 reply to RETR or STOR has come and, with TLS, the data connection's
// handshake is done) to the end of the transfer (curl's pre-transfer point to its total;
// for the engine the notices it posts). The logon and the commands before the data
// flows are left out for both; what the engine spends on them is shown apart
// (engine_setup_ms). With lftp, whose time cannot be split, everything is counted for
// both: the engine connects afresh for every MODE Z run. CPU is the time the engine's threads ran
// (the benchmark's own thread, which only collects notifications, left out), and for the
// tool the CPU of its process.
//
// The file is 1 GiB (MOROVANTA_BENCH_MB sets another size in MiB). Counters per
// benchmark: ratio_min, ratio_med and ratio_max (engine speed over the tool's, per pair),
// the median speeds in MiB/s, and the CPU seconds per GiB of both. A table of the medians
// follows at the end. FTP/idle counts the wake-ups per second of a logged-on engine.
// Needs root, as the fixtures' servers do; without it every
// benchmark reports the reason and skips. Nothing here fails a build.
#include <benchmark/benchmark.h>

#include "engine/AsyncRequest.h"
#include "engine/EngineCommand.h"
#include "engine/FileExistsCheck.h"
#include "FtpEngineSession.h"
#include "MessagePump.h"
#include "PeerAccount.h"
#include "PeerProcess.h"
#include "ProftpdServer.h"
#include "TempFolder.h"
#include "VsftpdServer.h"
#include "core/LogLine.h"
#include "core/NotifyKinds.h"
#include "core/OptionTable.h"
#include "core/ProgramDir.h"
#include "core/SettingsStore.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr double kMiB = 1024.0 * 1024.0;

std::size_t EnvNumber(const char* name, std::size_t fallback)
{
    const char* value = std::getenv(name);
    const long number = value ? std::atol(value) : 0;
    return number > 0 ? static_cast<std::size_t>(number) : fallback;
}

std::size_t FileMegabytes() { return EnvNumber("MOROVANTA_BENCH_MB", 1024); }
std::size_t Rounds() { return EnvNumber("MOROVANTA_BENCH_ROUNDS", 5); }

// Writes `megabytes` of varied bytes (or of text lines that compress well) without
// holding them in memory.
bool WriteLargeFile(const std::string& path, std::size_t megabytes, bool text)
{
    std::ofstream out(path, std::ios::binary);
    std::string block(1024 * 1024, '\0');
    for (std::size_t m = 0; m < megabytes && out; ++m) {
        if (text) {
            std::size_t at = 0;
            for (std::size_t line = m * 20000; at < block.size(); ++line) {
                const std::string row = "-rw-r--r-- 1 ftp ftp " + std::to_string(line * 37 % 100000) + " Jan 01 file" +
                                        std::to_string(line) + ".dat\n";
                const std::size_t take = std::min(row.size(), block.size() - at);
                block.replace(at, take, row, 0, take);
                at += take;
            }
        } else {
            for (std::size_t i = 0; i < block.size(); ++i)
                block[i] = static_cast<char>((i * 31 + m * 7 + i / 4093) & 0xff);
        }
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    return static_cast<bool>(out);
}

// CPU nanoseconds run by each thread of this process but the calling one.
std::map<long, double> OtherThreadsCpu()
{
    std::map<long, double> cpu;
    const long self = static_cast<long>(gettid());
    std::error_code error;
    for (const fs::directory_entry& task : fs::directory_iterator("/proc/self/task", error)) {
        const long id = std::atol(task.path().filename().c_str());
        if (id == self)
            continue;
        std::ifstream stat(task.path() / "schedstat");
        double nanoseconds = 0;
        if (stat >> nanoseconds)
            cpu[id] = nanoseconds;
    }
    return cpu;
}

double CpuSecondsSince(const std::map<long, double>& before)
{
    double total = 0;
    for (const auto& [id, now] : OtherThreadsCpu()) {
        const auto earlier = before.find(id);
        total += now - (earlier != before.end() ? earlier->second : 0);
    }
    return total / 1e9;
}

// Voluntary context switches of each thread of this process but the calling one: each
// is a wait that ended, so their growth counts the wake-ups.
std::map<long, long> OtherThreadsWaits()
{
    std::map<long, long> waits;
    const long self = static_cast<long>(gettid());
    std::error_code error;
    for (const fs::directory_entry& task : fs::directory_iterator("/proc/self/task", error)) {
        const long id = std::atol(task.path().filename().c_str());
        if (id == self)
            continue;
        std::ifstream status(task.path() / "status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                waits[id] = std::atol(line.c_str() + line.find(':') + 1);
        }
    }
    return waits;
}

double ChildrenCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// One timed run: wall seconds of the transfer and CPU seconds; seconds < 0 on failure.
struct Run {
    double seconds = -1;
    double cpu = 0;
    double setupSeconds = 0; // the engine's time before the data phase, not counted in seconds
};

// Where a transfer writes to or reads from.
struct Target {
    std::string name;
    std::string folder; // empty: /dev/null
    std::string File(const std::string& name) const { return folder.empty() ? "/dev/null" : folder + "/" + name; }
};

// When the data phase of the transfer begins: the 150 reply to the transfer command has
// come and, with TLS, the data connection is protected. Watches the notices that come
// after it is made and remembers the moment that first holds.
class DataPhaseWatch {
public:
    DataPhaseWatch(const testsupport::FtpEngineSession& session, bool tls)
        : m_Session(session), m_bTls(tls), m_nNext(session.Notices().size())
    {}

    void Look()
    {
        const auto& notices = m_Session.Notices();
        for (; m_nNext < notices.size(); ++m_nNext) {
            const testsupport::EngineNotice& notice = notices[m_nNext];
            if (notice.kind != NOTIFY_LOG_LINE)
                continue;
            if (notice.logType == LOGTYPE_COMMAND &&
                (notice.text.rfind("RETR ", 0) == 0 || notice.text.rfind("STOR ", 0) == 0))
                m_bCommandSent = true;
            else if (m_bCommandSent && notice.logType == LOGTYPE_RESPONSE && notice.text.rfind("150", 0) == 0)
                m_bOpened = true;
            else if (m_bCommandSent && notice.logType == LOGTYPE_STATUS && notice.text == "SSL connection established")
                m_bProtected = true;
        }
        if (!m_Began && m_bOpened && (m_bProtected || !m_bTls))
            m_Began = Clock::now();
    }

    std::optional<Clock::time_point> Began() const { return m_Began; }

private:
    const testsupport::FtpEngineSession& m_Session;
    bool m_bTls;
    std::size_t m_nNext;
    bool m_bCommandSent = false;
    bool m_bOpened = false;
    bool m_bProtected = false;
    std::optional<Clock::time_point> m_Began;
};

// Runs one transfer through the engine; a target that exists already (/dev/null) is
// overwritten when the engine asks. `watch`, when given, sees the notices as they come.
// REPLY_ bits, or -1.
int TransferThroughEngine(testsupport::FtpEngineSession& session, const CTransferFileInfo& transfer,
                          DataPhaseWatch* watch = nullptr)
{
    const std::size_t asked = session.Requests().size();
    const int before = session.Count(NOTIFY_REPLY, ENGINECMD_TRANSFER);
    if (session.Api().FileTransfer(transfer) != REPLY_PENDING)
        return -1;
    const auto replied = [&] {
        if (watch)
            watch->Look();
        return session.Count(NOTIFY_REPLY, ENGINECMD_TRANSFER) > before;
    };
    if (!testsupport::PumpUntil([&] { return replied() || session.Requests().size() > asked; },
                                std::chrono::milliseconds(std::chrono::minutes(10))))
        return -1;
    if (!replied()) {
        std::unique_ptr<CAsyncRequest> question = std::move(session.Requests().back());
        session.Requests().pop_back();
        if (question->m_nRequestType != ASYNCREQ_FILE_EXISTS ||
            session.Api().AnswerAsyncRequest(FILEEXISTS_OVERWRITE, std::move(question)) != REPLY_OK ||
            !testsupport::PumpUntil(replied, std::chrono::milliseconds(std::chrono::minutes(10))))
            return -1;
    }
    for (auto it = session.Notices().rbegin(); it != session.Notices().rend(); ++it)
        if (it->kind == NOTIFY_REPLY && it->lowWord == ENGINECMD_TRANSFER)
            return static_cast<int>(it->value);
    return -1;
}

// What the engine logged last, to show why a transfer failed.
void PrintLastLines(const testsupport::FtpEngineSession& session)
{
    const std::vector<std::string> lines = session.LogLines();
    for (std::size_t i = lines.size() > 12 ? lines.size() - 12 : 0; i < lines.size(); ++i)
        std::fprintf(stderr, "  engine: %s\n", lines[i].c_str());
}

// One vsftpd (plain or FTPS) with the engine logged on to it.
class VsftpdBench {
public:
    VsftpdBench(bool tls, const std::string& programFolder, const std::string& bigFile)
        : m_bTls(tls),
          m_Server(testsupport::VsftpdServer::Options{.tls = tls ? testsupport::Tls::Explicit : testsupport::Tls::None})
    {
        if (!m_Server.Start()) {
            why = m_Server.Why();
            return;
        }
        std::error_code error;
        fs::create_hard_link(bigFile, m_Server.root() + "/big.bin", error);
        if (error)
            fs::copy_file(bigFile, m_Server.root() + "/big.bin", error);
        if (error) {
            why = "cannot place the file to download";
            return;
        }
        if (tls)
            fs::copy_file(m_Server.certificate(), programFolder + "/cacert.pem", fs::copy_options::overwrite_existing);
        m_Record = testsupport::FtpServerRecord(m_Server.host(), m_Server.port(), m_Server.user(), m_Server.password(),
                                                SERVERTYPE_FTP | (tls ? SERVERTYPE_TLS_EXPLICIT : 0));
        m_Record.m_nPasvMode = PASVMODE_PASSIVE;
        m_Session = std::make_unique<testsupport::FtpEngineSession>();
        if (m_Session->Connect(m_Record) != REPLY_OK)
            why = "the engine's logon failed";
    }

    std::string why;

    Run Engine(const std::string& localFile, const std::string& remoteName, bool download)
    {
        CTransferFileInfo transfer;
        transfer.m_LocalFile = localFile;
        transfer.m_RemoteFile = remoteName;
        transfer.m_RemotePath = CRemotePath("/", m_Record.m_nServerType);
        transfer.m_bDownload = download ? 1 : 0;
        transfer.m_Server = m_Record;
        DataPhaseWatch watch(*m_Session, m_bTls);
        const auto cpu = OtherThreadsCpu();
        const auto start = Clock::now();
        const int bits = TransferThroughEngine(*m_Session, transfer, &watch);
        const auto end = Clock::now();
        Run run;
        run.cpu = CpuSecondsSince(cpu);
        if (bits == REPLY_OK && watch.Began()) {
            run.seconds = std::chrono::duration<double>(end - *watch.Began()).count();
            run.setupSeconds = std::chrono::duration<double>(*watch.Began() - start).count();
        } else {
            PrintLastLines(*m_Session);
        }
        return run;
    }

    // curl's time from its pre-transfer point (logged on, the data connection ready) to
    // the end.
    Run Curl(const std::vector<std::string>& transferArguments)
    {
        std::vector<std::string> command{"/usr/bin/curl",
                                         "--silent",
                                         "--show-error",
                                         "--user",
                                         m_Server.user() + ":" + m_Server.password(),
                                         "--write-out",
                                         "\n%{time_pretransfer} %{time_total}\n"};
        if (m_bTls)
            command.insert(command.end(), {"--ssl-reqd", "--cacert", m_Server.certificate()});
        command.insert(command.end(), transferArguments.begin(), transferArguments.end());
        const double cpuBefore = ChildrenCpuSeconds();
        const testsupport::CommandResult result = testsupport::RunAndCapture(command, {}, std::chrono::minutes(10));
        Run run;
        run.cpu = ChildrenCpuSeconds() - cpuBefore;
        double pretransfer = 0;
        double total = 0;
        const std::size_t lastLine = result.output.find_last_of('\n', result.output.size() - 2);
        std::istringstream times(result.output.substr(lastLine == std::string::npos ? 0 : lastLine + 1));
        if (result.ok() && (times >> pretransfer >> total) && total > pretransfer)
            run.seconds = total - pretransfer;
        return run;
    }

    std::string Url(const std::string& name) const { return m_Server.Url("ftp") + name; }
    std::string Remote(const std::string& name) const { return m_Server.root() + "/" + name; }

private:
    bool m_bTls;
    testsupport::VsftpdServer m_Server;
    CServerInfo m_Record;
    std::unique_ptr<testsupport::FtpEngineSession> m_Session;
};

// proftpd with MODE Z and its compressible file; the engine connects for every run.
class ModeZBench {
public:
    explicit ModeZBench(const std::string& textFile)
    {
        if (!m_Server.Start()) {
            why = m_Server.Why();
            return;
        }
        std::error_code error;
        fs::copy_file(textFile, m_Server.root() + "/big.txt", error);
        if (error)
            why = "cannot place the text file";
        m_Record = testsupport::FtpServerRecord(m_Server.host(), m_Server.port(), m_Server.user(), m_Server.password());
        m_Record.m_nPasvMode = PASVMODE_PASSIVE;
    }

    std::string why;

    Run Engine(const std::string& localFile)
    {
        CSettingsStore::SetValue(OPTION_USEMODEZ, 2); // for transfers too, not only listings
        testsupport::FtpEngineSession session;
        CTransferFileInfo transfer;
        transfer.m_LocalFile = localFile;
        transfer.m_RemoteFile = "big.txt";
        transfer.m_RemotePath = CRemotePath("/", m_Record.m_nServerType);
        transfer.m_bDownload = 1;
        transfer.m_Server = m_Record;
        const auto cpu = OtherThreadsCpu();
        const auto start = Clock::now();
        Run run;
        if (session.Connect(m_Record) == REPLY_OK && TransferThroughEngine(session, transfer) == REPLY_OK)
            run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        run.cpu = CpuSecondsSince(cpu);
        if (run.seconds > 0 && !session.HasLogLine("MODE Z", LOGTYPE_COMMAND))
            run.seconds = -1; // not compressed: not this benchmark
        session.Disconnect();
        CSettingsStore::SetValue(OPTION_USEMODEZ, 0);
        return run;
    }

    Run Lftp(const std::string& localFile)
    {
        const std::string script = "set ftp:use-mode-z true; set ftp:ssl-allow false; set xfer:clobber on; "
                                   "set net:max-retries 1; set cmd:fail-exit true; open -u " +
                                   m_Server.user() + "," + m_Server.password() + " -p " +
                                   std::to_string(m_Server.port()) + " " + m_Server.host() + "; get big.txt -o " +
                                   localFile;
        const double cpuBefore = ChildrenCpuSeconds();
        const auto start = Clock::now();
        const testsupport::CommandResult result =
            testsupport::RunAndCapture({"/usr/bin/lftp", "-c", script}, {}, std::chrono::minutes(10));
        Run run;
        run.cpu = ChildrenCpuSeconds() - cpuBefore;
        if (result.ok())
            run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        return run;
    }

private:
    testsupport::ProftpdServer m_Server{testsupport::ProftpdServer::Options{.deflate = true}};
    CServerInfo m_Record;
};

// Everything made once: the files, the targets and the servers.
struct Bench {
    testsupport::TempFolder disk{"morovanta-bench"};
    testsupport::TempFolder program{"morovanta-bench-program"};
    std::string tmpfsFolder;
    std::vector<Target> targets;
    std::size_t megabytes = FileMegabytes();
    std::string why;
    std::unique_ptr<VsftpdBench> ftp;
    std::unique_ptr<VsftpdBench> ftps;
    std::unique_ptr<ModeZBench> modeZ;

    Bench()
    {
        if (!testsupport::RunningAsRoot()) {
            why = "the servers log in a system account: run as root";
            return;
        }
        CSettingsStore::SetValue(OPTION_USEMODEZ, 0);
        CProgramDir::Set(program.path() + "/");
        tmpfsFolder = "/dev/shm/morovanta-bench-" + std::to_string(getpid());
        fs::create_directories(tmpfsFolder);
        targets = {{"tmpfs", tmpfsFolder}, {"devnull", ""}, {"disk", disk.path()}};
        const std::string bigFile = disk.Sub("big.bin");
        const std::string textFile = disk.Sub("big.txt");
        if (!WriteLargeFile(bigFile, megabytes, false) || !WriteLargeFile(textFile, megabytes, true)) {
            why = "cannot write the files to transfer";
            return;
        }
        // The upload sources, one per folder target.
        for (const Target& target : targets) {
            if (!target.folder.empty() && target.folder != disk.path())
                fs::copy_file(bigFile, target.File("big.bin"));
        }
        ftp = std::make_unique<VsftpdBench>(false, program.path(), bigFile);
        ftps = std::make_unique<VsftpdBench>(true, program.path(), bigFile);
        modeZ = std::make_unique<ModeZBench>(textFile);
    }

    ~Bench()
    {
        std::error_code error;
        fs::remove_all(tmpfsFolder, error);
    }
};

Bench& TheBench()
{
    static Bench bench;
    return bench;
}

double Percentile(std::vector<double> values, double part)
{
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(part * static_cast<double>(values.size() - 1) + 0.5)];
}

struct Row {
    std::string name;
    double ratioMin, ratioMedian, ratioMax, engineMiBps, toolMiBps, engineCpuPerGiB, toolCpuPerGiB, engineSetupMs;
};
std::vector<Row>& Rows()
{
    static std::vector<Row> rows;
    return rows;
}

// Runs the pairs, alternating which tool goes first, and reports them.
void RunPairs(benchmark::State& state, const std::string& name, const std::function<Run()>& engine,
              const std::function<Run()>& tool, const std::function<void()>& cleanUp)
{
    const double mebibytes = static_cast<double>(TheBench().megabytes);
    std::vector<double> ratios, engineSpeeds, toolSpeeds, engineCpu, toolCpu, engineSetup;
    for (auto _ : state) {
        for (std::size_t round = 0; round < Rounds(); ++round) {
            Run first, second;
            const bool engineFirst = round % 2 == 0;
            first = engineFirst ? engine() : tool();
            cleanUp();
            second = engineFirst ? tool() : engine();
            cleanUp();
            const Run& e = engineFirst ? first : second;
            const Run& t = engineFirst ? second : first;
            if (e.seconds <= 0 || t.seconds <= 0) {
                state.SkipWithError(e.seconds <= 0 ? "the engine's transfer failed" : "the tool's transfer failed");
                return;
            }
            ratios.push_back(t.seconds / e.seconds);
            engineSpeeds.push_back(mebibytes / e.seconds);
            toolSpeeds.push_back(mebibytes / t.seconds);
            engineCpu.push_back(e.cpu * 1024 / mebibytes);
            engineSetup.push_back(e.setupSeconds * 1000);
            toolCpu.push_back(t.cpu * 1024 / mebibytes);
        }
    }
    const Row row{name,
                  Percentile(ratios, 0),
                  Percentile(ratios, 0.5),
                  Percentile(ratios, 1),
                  Percentile(engineSpeeds, 0.5),
                  Percentile(toolSpeeds, 0.5),
                  Percentile(engineCpu, 0.5),
                  Percentile(toolCpu, 0.5),
                  Percentile(engineSetup, 0.5)};
    state.counters["ratio_min"] = row.ratioMin;
    state.counters["ratio_med"] = row.ratioMedian;
    state.counters["ratio_max"] = row.ratioMax;
    state.counters["engine_MiBps"] = row.engineMiBps;
    state.counters["tool_MiBps"] = row.toolMiBps;
    state.counters["engine_cpu_s_GiB"] = row.engineCpuPerGiB;
    state.counters["tool_cpu_s_GiB"] = row.toolCpuPerGiB;
    state.counters["engine_setup_ms"] = row.engineSetupMs;
    Rows().push_back(row);
}

void RemoveFile(const std::string& path)
{
    std::error_code error;
    if (path != "/dev/null")
        fs::remove(path, error);
}

void VsftpdTransfer(benchmark::State& state, bool tls, bool download, std::size_t targetIndex, const std::string& name)
{
    Bench& bench = TheBench();
    VsftpdBench* server = tls ? bench.ftps.get() : bench.ftp.get();
    const std::string why = !bench.why.empty() ? bench.why : server->why;
    if (!why.empty()) {
        state.SkipWithError(why.c_str());
        return;
    }
    const Target& target = bench.targets[targetIndex];
    const std::string source = target.folder == bench.disk.path() ? bench.disk.Sub("big.bin") : target.File("big.bin");
    if (download) {
        const std::string local = target.File("down.bin");
        RunPairs(
            state, name, [&] { return server->Engine(local, "big.bin", true); },
            [&] {
                return server->Curl({"--output", local, server->Url("big.bin")});
            },
            [&] { RemoveFile(local); });
    } else {
        RunPairs(
            state, name, [&] { return server->Engine(source, "up.bin", false); },
            [&] {
                return server->Curl({"--upload-file", source, server->Url("up.bin")});
            },
            [&] { RemoveFile(server->Remote("up.bin")); });
    }
}

void ModeZDownload(benchmark::State& state, std::size_t targetIndex, const std::string& name)
{
    Bench& bench = TheBench();
    const std::string why = !bench.why.empty() ? bench.why : bench.modeZ->why;
    if (!why.empty()) {
        state.SkipWithError(why.c_str());
        return;
    }
    const std::string local = bench.targets[targetIndex].File("down.txt");
    RunPairs(
        state, name, [&] { return bench.modeZ->Engine(local); }, [&] { return bench.modeZ->Lftp(local); },
        [&] { RemoveFile(local); });
}

// An engine that is logged on and does nothing: how often its threads wake up.
void IdleWakeups(benchmark::State& state)
{
    Bench& bench = TheBench();
    const std::string why = !bench.why.empty() ? bench.why : bench.ftp->why;
    if (!why.empty()) {
        state.SkipWithError(why.c_str());
        return;
    }
    constexpr int kSeconds = 5;
    long wakeups = 0;
    for (auto _ : state) {
        const auto before = OtherThreadsWaits();
        std::this_thread::sleep_for(std::chrono::seconds(kSeconds)); // nothing for the engine to do
        for (const auto& [id, now] : OtherThreadsWaits()) {
            const auto earlier = before.find(id);
            wakeups += now - (earlier != before.end() ? earlier->second : 0);
        }
    }
    state.counters["wakeups_per_s"] = static_cast<double>(wakeups) / kSeconds;
}

void RegisterAll()
{
    benchmark::RegisterBenchmark("FTP/idle/logged_on", IdleWakeups)
        ->Iterations(1)
        ->Unit(benchmark::kSecond)
        ->UseRealTime();
    const char* targetNames[] = {"tmpfs", "devnull", "disk"};
    for (bool tls : {false, true}) {
        for (bool download : {true, false}) {
            for (std::size_t target = 0; target < 3; ++target) {
                if (!download && target == 1)
                    continue; // nothing is uploaded from /dev/null
                const std::string name = std::string(tls ? "FTPS" : "FTP") + (download ? "/download/" : "/upload/") +
                                         targetNames[target] + "/vs_curl";
                benchmark::RegisterBenchmark(
                    name.c_str(), [=](benchmark::State& state) { VsftpdTransfer(state, tls, download, target, name); })
                    ->Iterations(1)
                    ->Unit(benchmark::kSecond)
                    ->UseRealTime();
            }
        }
    }
    for (std::size_t target = 0; target < 2; ++target) {
        const std::string name = std::string("MODEZ/download/") + targetNames[target] + "/vs_lftp";
        benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& state) { ModeZDownload(state, target, name); })
            ->Iterations(1)
            ->Unit(benchmark::kSecond)
            ->UseRealTime();
    }
}

void PrintTable()
{
    if (Rows().empty())
        return;
    std::printf("\n%-30s %7s %7s %7s %10s %10s %10s %10s %10s\n", "median of pairs", "ratio", "min", "max", "engine",
                "tool", "engine", "tool", "engine");
    std::printf("%-30s %7s %7s %7s %10s %10s %10s %10s %10s\n", "", "", "", "", "MiB/s", "MiB/s", "CPU s/GiB",
                "CPU s/GiB", "setup ms");
    for (const Row& row : Rows())
        std::printf("%-30s %7.2f %7.2f %7.2f %10.0f %10.0f %10.2f %10.2f %10.1f\n", row.name.c_str(), row.ratioMedian,
                    row.ratioMin, row.ratioMax, row.engineMiBps, row.toolMiBps, row.engineCpuPerGiB, row.toolCpuPerGiB,
                    row.engineSetupMs);
}

} // namespace

int main(int argc, char** argv)
{
    // The engine keeps its settings in a folder of this run, never in the user's.
    testsupport::TempFolder config("morovanta-bench-config");
    setenv("MOROVANTA_CONFIG_DIR", config.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    RegisterAll();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintTable();
    return 0;
}
