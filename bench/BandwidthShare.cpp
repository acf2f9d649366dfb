// Downloads over real loopback TCP connections paced by the bandwidth sharing under a
// constant limit of 100 kB/s, with one, two and four connections on threads of their
// own sharing the one limit. A sender writes as fast as the socket takes it; each
// receiver asks for its allowance before every read and spends what it read. After a
// warm-up up to the first wait (the start of a second), the bytes read in the next five
// seconds give the rate. Counters: rate_kBps (all connections together), deviation_pct
// from the limit, and slowest_share_pct (the slowest connection's part of an even share).
#include <benchmark/benchmark.h>

#include "engine/BandwidthShare.h"
#include "core/SettingsStore.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kLimitKilobytes = 100;
constexpr auto kMeasured = std::chrono::seconds(5);

// A connected pair of loopback TCP sockets.
struct LoopbackPair {
    int sender = -1;
    int receiver = -1;

    LoopbackPair()
    {
        const int listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            if (listener >= 0)
                close(listener);
            return;
        }
        receiver = socket(AF_INET, SOCK_STREAM, 0);
        if (connect(receiver, reinterpret_cast<sockaddr*>(&address), length) == 0)
            sender = accept(listener, nullptr, nullptr);
        close(listener);
    }
    ~LoopbackPair()
    {
        if (sender >= 0)
            close(sender);
        if (receiver >= 0)
            close(receiver);
    }
    bool ok() const { return sender >= 0 && receiver >= 0; }
};

// Reads paced by the sharing until `stop`; counts the bytes read once `measuring` is set.
void Receive(int socket, const std::atomic<bool>& measuring, const std::atomic<bool>& stop, std::atomic<bool>& warmedUp,
             std::atomic<long long>& measured)
{
    std::vector<char> buffer(16384);
    const void* owner = &buffer;
    while (!stop) {
        bool waited = false;
        const std::int64_t allowed =
            CBandwidthShare::GetAbleToTransferSize(owner, 0, waited, static_cast<int>(buffer.size()), nullptr, nullptr);
        if (waited)
            warmedUp = true;
        if (allowed <= 0)
            continue;
        const ssize_t got = recv(socket, buffer.data(), static_cast<size_t>(allowed), 0);
        if (got <= 0)
            break;
        CBandwidthShare::SpendTransferred(owner, 0, got);
        if (measuring && !stop)
            measured += got;
    }
    CBandwidthShare::RemoveFromTransferLists(owner);
}

void Send(int socket, const std::atomic<bool>& stop)
{
    const std::string block(65536, 'x');
    while (!stop) {
        if (send(socket, block.data(), block.size(), MSG_NOSIGNAL) <= 0)
            break;
    }
}

void BM_SharedDownloadLimit(benchmark::State& state)
{
    const int connections = static_cast<int>(state.range(0));
    CSettingsStore::SetValue(OPTION_SPEEDLIMITDOWNLOADTYPE, SPEEDLIMIT_CONSTANT);
    CSettingsStore::SetValue(OPTION_SPEEDLIMITDOWNLOADVALUE, kLimitKilobytes);
    for (auto _ : state) {
        std::vector<std::unique_ptr<LoopbackPair>> pairs;
        for (int i = 0; i < connections; ++i) {
            pairs.push_back(std::make_unique<LoopbackPair>());
            if (!pairs.back()->ok()) {
                state.SkipWithError("no loopback connection");
                return;
            }
        }
        std::atomic<bool> measuring{false};
        std::atomic<bool> stop{false};
        std::vector<std::atomic<bool>> warmedUp(connections);
        std::vector<std::atomic<long long>> measured(connections);
        std::vector<std::thread> threads;
        for (int i = 0; i < connections; ++i) {
            threads.emplace_back(Send, pairs[i]->sender, std::cref(stop));
            threads.emplace_back(Receive, pairs[i]->receiver, std::cref(measuring), std::cref(stop),
                                 std::ref(warmedUp[i]), std::ref(measured[i]));
        }
        while (!std::all_of(warmedUp.begin(), warmedUp.end(), [](const auto& flag) { return flag.load(); }))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The first wait ends at a second boundary; measure whole seconds from the next one.
        const auto now = Clock::now();
        const auto start = std::chrono::ceil<std::chrono::seconds>(now.time_since_epoch());
        std::this_thread::sleep_until(Clock::time_point(start));
        measuring = true;
        std::this_thread::sleep_until(Clock::time_point(start) + kMeasured - std::chrono::milliseconds(20));
        stop = true;
        for (auto& pair : pairs) {
            shutdown(pair->sender, SHUT_RDWR);
            shutdown(pair->receiver, SHUT_RDWR);
        }
        for (std::thread& thread : threads)
            thread.join();

        long long total = 0;
        long long slowest = measured[0];
        for (const auto& bytes : measured) {
            total += bytes;
            slowest = std::min<long long>(slowest, bytes);
        }
        const double seconds = std::chrono::duration<double>(kMeasured).count();
        const double rate = total / seconds / 1024.0;
        state.counters["rate_kBps"] = rate;
        state.counters["deviation_pct"] = (rate - kLimitKilobytes) * 100.0 / kLimitKilobytes;
        state.counters["slowest_share_pct"] = slowest * 100.0 * connections / std::max(1LL, total);
    }
}
BENCHMARK(BM_SharedDownloadLimit)->Arg(1)->Arg(2)->Arg(4)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // Settings of the benchmark's own, never the user's.
    char folder[] = "/tmp/morovanta-bench-XXXXXX";
    if (mkdtemp(folder) != nullptr) {
        setenv("MOROVANTA_CONFIG_DIR", folder, 1);
        setenv("XDG_CONFIG_HOME", folder, 1);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const std::string cleanup = std::string("rm -rf '") + folder + "'";
    if (std::system(cleanup.c_str()) != 0) {
        // A temporary folder left behind is harmless.
    }
    return 0;
}
