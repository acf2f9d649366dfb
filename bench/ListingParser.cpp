// Listing parsing in lines per second: a 100,000-line UNIX listing and a 100,000-line
// listing that mixes the other server families (DOS, EPLF, OS/2, numeric-first, MVS,
// AS/400, Netware), handed over in 16,384-byte blocks as the
// data connection receives them, then taken out with GetListing. Counter: lines_per_s.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>

#include "engine/listing/ListingParser.h"

namespace {

constexpr int kLines = 100000;
constexpr std::size_t kBlockSize = 16384;

std::string UnixListing()
{
    std::string text = "total 400000\r\n";
    const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char line[160];
    for (int i = 1; i < kLines; ++i) {
        if (i % 3 == 0)
            std::snprintf(line, sizeof(line), "drwxr-xr-x   2 owner    group        4096 %s %2d  2004 folder%06d\r\n",
                          months[i % 12], i % 28 + 1, i);
        else
            std::snprintf(line, sizeof(line), "-rw-r--r--   1 owner    group    %10d %s %2d %02d:%02d file %06d.txt\r\n",
                          i * 37, months[i % 12], i % 28 + 1, i % 24, i % 60, i);
        text += line;
    }
    return text;
}

std::string MixedListing()
{
    std::string text;
    char line[200];
    for (int i = 0; i < kLines; ++i) {
        switch (i % 8) {
        case 0:
            std::snprintf(line, sizeof(line), "-rw-r--r--   1 owner group %d Jan 15 14:05 unix%d.txt\r\n", i, i);
            break;
        case 1:
            std::snprintf(line, sizeof(line), "01-15-05  02:30PM       %d,%03d dos%d.txt\r\n", i / 1000 + 1, i % 1000, i);
            break;
        case 2:
            std::snprintf(line, sizeof(line), "+i8388621.%d,m825718503,r,s%d,\teplf%d.html\r\n", i, i, i);
            break;
        case 3:
            std::snprintf(line, sizeof(line), "%8d           A   12-23-97   11:51  OS2FILE%d.TXT\r\n", i, i);
            break;
        case 4:
            std::snprintf(line, sizeof(line), "%d Jan 15, 2005 14:05 numeric%d.txt\r\n", i, i);
            break;
        case 5:
            std::snprintf(line, sizeof(line), "WYOSPT 3420   2003/05/21  1  200  FB      80  8053  PS  USER.DATA%d\r\n", i);
            break;
        case 6:
            std::snprintf(line, sizeof(line), "QSYS            %d 02/23/00 15:09:55 *FILE       OBJ%d.FILE\r\n", i, i);
            break;
        default:
            std::snprintf(line, sizeof(line), "d [RWCEAFMS] owner               512 Jan 15 14:05 netware%d\r\n", i);
            break;
        }
        text += line;
    }
    return text;
}

void ParseInBlocks(benchmark::State& state, const std::string& text, int serverType)
{
    CServerInfo server;
    server.m_nServerType = serverType;
    std::int64_t lines = 0;
    for (auto _ : state) {
        CFtpListResult parser(server, nullptr);
        for (std::size_t at = 0; at < text.size(); at += kBlockSize) {
            const std::size_t length = std::min(kBlockSize, text.size() - at);
            auto block = std::make_unique<char[]>(length);
            std::memcpy(block.get(), text.data() + at, length);
            parser.AddData(std::move(block), static_cast<int>(length));
        }
        int count = 0;
        auto entries = parser.GetListing(count, platform::CTime(0));
        benchmark::DoNotOptimize(entries.get());
        if (count < kLines / 2)
            state.SkipWithError("too few entries parsed");
        lines += kLines;
    }
    state.counters["lines_per_s"] = benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsRate);
}

void BM_UnixListing(benchmark::State& state)
{
    static const std::string text = UnixListing();
    ParseInBlocks(state, text, SERVERTYPE_FTP);
}

void BM_MixedListing(benchmark::State& state)
{
    static const std::string text = MixedListing();
    ParseInBlocks(state, text, SERVERTYPE_FTP);
}

} // namespace

BENCHMARK(BM_UnixListing)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MixedListing)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
