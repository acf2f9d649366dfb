// How closely a speed-limit rule holds a real transfer to its rate: the engine downloads
// from and uploads to vsftpd over loopback while a rule for every weekday and the whole
// day limits that direction (the rule as the options dialog stores it, in force through
// the settings store's rule lists). After a warm-up of two seconds, the bytes that arrive
// in the next six seconds (the local file's growth for downloads, the server's for
// uploads) give the rate. Arguments: direction (0 download, 1 upload) and the rule's
// limit in kB/s. Counters: rate_kBps, limit_kBps, deviation_pct (signed, from the limit)
// and within_10pct (1 when the rate is within 10% of the limit). Needs root, as the
// fixtures' servers do; without it the benchmark reports the reason and skips.
#include <benchmark/benchmark.h>

#include "FtpEngineSession.h"
#include "MessagePump.h"
#include "TempFolder.h"
#include "VsftpdServer.h"
#include "core/NotifyKinds.h"
#include "core/OptionTable.h"
#include "core/SettingsStore.h"
#include "core/SpeedLimitRule.h"
#include "engine/BandwidthShare.h"
#include "engine/EngineCommand.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr auto kWarmUp = std::chrono::seconds(2);
constexpr auto kMeasured = std::chrono::seconds(6);

// Varied bytes, enough for the warm-up and the measurement at `limit` kB/s and some more.
std::string Content(int limitKilobytes)
{
    const std::size_t size = static_cast<std::size_t>(limitKilobytes) * 1024 * 12;
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 31 + i / 4093) & 0xff);
    return bytes;
}

// A rule on every weekday for the whole day, as a new rule of the rule dialog with its speed set.
void LimitByRule(int list, int typeOption, int limitKilobytes)
{
    auto rule = std::make_unique<CSpeedLimitRule>();
    rule->m_nSpeed = limitKilobytes;
    for (int& day : rule->m_Days)
        day = 1;
    SpeedLimitRuleList rules;
    rules.push_back(std::move(rule));
    CSettingsStore::ReplaceSpeedLimitRules(list, std::move(rules));
    CSettingsStore::SetValue(typeOption, SPEEDLIMIT_RULES);
}

void NoLimits()
{
    CSettingsStore::ReplaceSpeedLimitRules(SPEEDLIMIT_DOWNLOAD_RULES, {});
    CSettingsStore::ReplaceSpeedLimitRules(SPEEDLIMIT_UPLOAD_RULES, {});
    CSettingsStore::SetValue(OPTION_SPEEDLIMITDOWNLOADTYPE, SPEEDLIMIT_NONE);
    CSettingsStore::SetValue(OPTION_SPEEDLIMITUPLOADTYPE, SPEEDLIMIT_NONE);
}

std::uintmax_t SizeOf(const std::string& path)
{
    std::error_code error;
    const std::uintmax_t size = fs::file_size(path, error);
    return error ? 0 : size;
}

void BM_SpeedLimitRuleHeld(benchmark::State& state)
{
    const bool upload = state.range(0) == 1;
    const int limit = static_cast<int>(state.range(1));
    testsupport::VsftpdServer server;
    if (!server.Start()) {
        state.SkipWithError(("vsftpd does not start: " + server.Why()).c_str());
        return;
    }
    testsupport::TempFolder local("morovanta-bench-limit");
    const std::string content = Content(limit);
    const std::string localFile = local.Sub("file.bin");
    if (upload) {
        std::ofstream(localFile, std::ios::binary) << content;
    } else if (!server.PutFile("file.bin", content)) {
        state.SkipWithError("cannot place the file to download");
        return;
    }
    const std::string growing = upload ? server.root() + "/file.bin" : localFile;

    CServerInfo record = testsupport::FtpServerRecord(server.host(), server.port(), server.user(), server.password());
    record.m_nPasvMode = PASVMODE_PASSIVE;
    CTransferFileInfo transfer;
    transfer.m_LocalFile = localFile;
    transfer.m_RemoteFile = "file.bin";
    transfer.m_RemotePath = CRemotePath("/", record.m_nServerType);
    transfer.m_bDownload = upload ? 0 : 1;
    transfer.m_nSize = static_cast<std::int64_t>(content.size());
    transfer.m_Server = record;
    transfer.m_nTransferMode = TRANSFERMODE_BINARY;

    for (auto _ : state) {
        NoLimits();
        if (upload)
            LimitByRule(SPEEDLIMIT_UPLOAD_RULES, OPTION_SPEEDLIMITUPLOADTYPE, limit);
        else
            LimitByRule(SPEEDLIMIT_DOWNLOAD_RULES, OPTION_SPEEDLIMITDOWNLOADTYPE, limit);
        testsupport::FtpEngineSession session;
        if (session.Connect(record) != REPLY_OK) {
            state.SkipWithError("the engine's logon failed");
            return;
        }
        if (session.Api().FileTransfer(transfer) != REPLY_PENDING) {
            state.SkipWithError("the engine refused the transfer");
            return;
        }
        // The warm-up starts with the first byte, so the logon is not counted.
        testsupport::PumpUntil([&] { return SizeOf(growing) > 0; }, std::chrono::seconds(20));
        session.Pump(std::chrono::duration_cast<std::chrono::milliseconds>(kWarmUp));
        const std::uintmax_t before = SizeOf(growing);
        const auto start = Clock::now();
        session.Pump(std::chrono::duration_cast<std::chrono::milliseconds>(kMeasured));
        const std::uintmax_t after = SizeOf(growing);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const bool ended = session.Count(NOTIFY_REPLY, ENGINECMD_TRANSFER) > 0;
        session.Api().Cancel();
        session.Pump(std::chrono::milliseconds(200));
        if (ended || after <= before) {
            state.SkipWithError("the transfer did not run through the whole measurement");
            return;
        }
        const double rate = static_cast<double>(after - before) / 1024.0 / seconds;
        const double deviation = (rate / limit - 1.0) * 100.0;
        state.counters["rate_kBps"] = rate;
        state.counters["limit_kBps"] = limit;
        state.counters["deviation_pct"] = deviation;
        state.counters["within_10pct"] = std::fabs(deviation) <= 10.0 ? 1 : 0;
        std::printf("%s limited to %d kB/s by a rule: %.1f kB/s (%+.1f%%)\n", upload ? "upload" : "download", limit,
                    rate, deviation);
    }
    NoLimits();
}

BENCHMARK(BM_SpeedLimitRuleHeld)
    ->ArgNames({"upload", "limit_kBps"})
    ->ArgsProduct({{0, 1}, {100, 500, 2000}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // The engine keeps its settings in a folder of this run, never in the user's.
    testsupport::TempFolder config("morovanta-bench-config");
    setenv("MOROVANTA_CONFIG_DIR", config.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    CSettingsStore::SetValue(OPTION_USEMODEZ, 0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
