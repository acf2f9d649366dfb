// Listing parsing in lines per second for each server family: a 100,000-line listing of
// typical lines of the family (for UNIX, VMS, MVS and AS/400 also one of lines as varied as
// real servers send; a VMS entry wrapped over two lines counts once), handed over in
// 16,384-byte blocks as the data connection receives them, then taken out with GetListing.
// Counter: lines_per_s.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "engine/listing/ListingParser.h"

namespace {

// Number of entries in each generated listing. ParseInBlocks requires exactly this many back, so a
// writer has to produce one entry per call, even when it wraps that entry over two lines.
constexpr int kLines = 100000;
// The listing's size is normally no multiple of this, and block ends fall anywhere within a line,
// so the parser also has to join lines cut in two.
constexpr std::size_t kBlockSize = 16384;
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

using LineWriter = std::function<int(char* line, std::size_t size, int i)>;

// Puts the heading first, then calls the writer once for each i from 0 to kLines - 1, so a listing
// depends on nothing but its heading and writer.
std::string Listing(const char* heading, const LineWriter& write)
{
    std::string text = heading;
    // A writer's line has to fit here with its closing null. snprintf returns the length the whole
    // line would need, even when it cuts it short, and append copies that many characters.
    char line[200];
    for (int i = 0; i < kLines; ++i) {
        const int length = write(line, sizeof(line), i);
        text.append(line, static_cast<std::size_t>(length));
    }
    return text;
}

// Every third line is a folder dated with a year, the others are files dated with a time. For i =
// 5 the size is 5 * 37 = 185 and the date "Jun  6 05:05". The day stays within 1 to 28, which
// every month has.
int UnixLine(char* line, std::size_t size, int i)
{
    if (i % 3 == 0)
        return std::snprintf(line, size, "drwxr-xr-x   2 owner    group        4096 %s %2d  2004 folder%06d\r\n",
                             kMonths[i % 12], i % 28 + 1, i);
    return std::snprintf(line, size, "-rw-r--r--   1 owner    group    %10d %s %2d %02d:%02d file %06d.txt\r\n", i * 37,
                         kMonths[i % 12], i % 28 + 1, i % 24, i % 60, i);
}

// Lines as real UNIX servers send them: owners and groups of every length (names and
// numeric ids), sizes from 0 to terabytes, recent files with a time and older ones with a
// year, names with blanks, links with their targets, device files now and then.
int VariedUnixLine(char* line, std::size_t size, int i)
{
    static const char* const kOwners[] = {"root", "www-data", "ftp", "alice", "1001", "backup_operator", "bin", "u7"};
    static const char* const kGroups[] = {"root", "staff", "users", "1001", "www-data", "developers", "wheel", "g"};
    static const char* const kWords[] = {"report", "Final Draft", "IMG_2041", "notes", "a b c", "x", "archive-2019"};
    static const char* const kTypes[] = {".txt", ".tar.gz", "", ".jpg", ".c", " (copy).pdf", ".html"};
    // Seeding from i alone makes line i the same whatever was written before it. The unsigned
    // product wraps around, which is well defined.
    std::uint32_t r = static_cast<std::uint32_t>(i) * 2654435761u;
    // Draws a number from 0 to range - 1. The low 8 bits are dropped because in a generator of
    // this kind they repeat after short cycles; the lowest one merely alternates. For i = 0 the
    // first draw is 1013904223 >> 8 = 3960563, and 3960563 % 8 = 3, so the owner is "alice".
    auto next = [&r](std::uint32_t range) {
        r = r * 1664525u + 1013904223u;
        return (r >> 8) % range;
    };
    const char* owner = kOwners[next(8)];
    const char* group = kGroups[next(8)];
    // A power of two from 1 to 2^39 plus up to 99,999, which gives small and huge files alike. The
    // shift needs the 64-bit 1ull, as it goes beyond 31.
    const unsigned long long fileSize = (1ull << next(40)) + next(100000);
    const char* month = kMonths[next(12)];
    const int day = static_cast<int>(next(28)) + 1;
    char date[32]; // room for any value the formats below can take
    // One line in three gets a year from 1995 to 2019, the others a time. Both forms are 12
    // characters long, so the names start in the same column either way.
    if (next(3) == 0)
        std::snprintf(date, sizeof(date), "%s %2d  %4u", month, day, 1995 + next(25));
    else
        std::snprintf(date, sizeof(date), "%s %2d %02u:%02u", month, day, next(24), next(60));
    const char* word = kWords[next(7)];
    const char* type = kTypes[next(7)];
    // Folders, links, devices and files with a "+" after the permissions take a tenth of the lines
    // each; plain files take the remaining six tenths.
    switch (next(10)) {
    case 0:
        return std::snprintf(line, size, "drwxr-xr-x %4u %-8s %-8s %8llu %s %s %d\r\n", next(40) + 2, owner, group,
                             4096ull << next(3), date, word, i);
    case 1:
        return std::snprintf(line, size, "lrwxrwxrwx %4u %-8s %-8s %8u %s %s%d -> ../%s%s\r\n", 1u, owner, group,
                             next(60) + 1, date, word, i, word, type);
    // A device has two numbers separated by a comma where other lines have the size; "%3u, %3u"
    // fills the same 8 columns.
    case 2:
        return std::snprintf(line, size, "crw-rw-rw- %4u %-8s %-8s %3u, %3u %s tty%d\r\n", 1u, owner, group, next(256),
                             next(256), date, i);
    // The "+" makes the permissions one character longer, so the link count is one narrower (%3u)
    // to keep the columns in line.
    case 3:
        return std::snprintf(line, size, "-rw-r--r--+ %3u %-8s %-8s %8llu %s %s %d%s\r\n", 1u, owner, group, fileSize,
                             date, word, i, type);
    default:
        return std::snprintf(line, size, "-rw-r--r-- %4u %-8s %-8s %8llu %s %s %d%s\r\n", next(3) + 1, owner, group,
                             fileSize, date, word, i, type);
    }
}

int DosLine(char* line, std::size_t size, int i)
{
    // One line in four is a folder, with <DIR> in place of the size and a blank in its name.
    if (i % 4 == 0)
        return std::snprintf(line, size, "01-15-05  02:30PM       <DIR>          Folder %d\r\n", i);
    return std::snprintf(line, size, "01-15-05  02:30PM       %14d dos%d.txt\r\n", i * 37, i);
}

int EplfLine(char* line, std::size_t size, int i)
{
    // The facts are separated by commas and a tab comes before the name. The size after "s" is i
    // itself, so the first file is empty.
    return std::snprintf(line, size, "+i8388621.%d,m825718503,r,s%d,\teplf%d.html\r\n", i, i, i);
}

int VmsLine(char* line, std::size_t size, int i)
{
    // The version runs from 1 to 5, and the blocks used stay 3 below those allocated: i = 7 gives
    // "FILE7.TXT;3  7/10".
    return std::snprintf(line, size, "FILE%d.TXT;%d  %d/%d  15-JAN-2005 14:05:30  [GROUP,OWNER]  (RWED,RWED,RE,)\r\n",
                         i, i % 5 + 1, i % 100, i % 100 + 3);
}

// Alternates two formats that both open with the size, so the first field cannot tell them apart;
// the parser has to look at those after it.
int NumericFirstLine(char* line, std::size_t size, int i)
{
    if (i % 2 == 0)
        return std::snprintf(line, size, "%8d           A   12-23-97   11:51  OS2FILE%d.TXT\r\n", i, i);
    return std::snprintf(line, size, "%d Jan 15, 2005 14:05 numeric%d.txt\r\n", i, i);
}

int MvsLine(char* line, std::size_t size, int i)
{
    // The fields follow the column titles of the heading given where the family is registered.
    return std::snprintf(line, size, "WYOSPT 3420   2003/05/21  1  200  FB      80  8053  PS  USER.DATA%d\r\n", i);
}

int As400Line(char* line, std::size_t size, int i)
{
    return std::snprintf(line, size, "QSYS            %d 02/23/00 15:09:55 *FILE       OBJ%d.FILE\r\n", i, i);
}

// A small generator of varied fields, the same for every run.
class Varied {
public:
    explicit Varied(int i) : m_State(static_cast<std::uint32_t>(i) * 2654435761u) {}
    // Returns a number from 0 to range - 1 and moves the state on; range must not be 0. Adding or
    // removing a draw changes the later fields of the same line, but no other line, as each line
    // starts its own generator.
    std::uint32_t operator()(std::uint32_t range)
    {
        m_State = m_State * 1664525u + 1013904223u;
        return (m_State >> 8) % range;
    }

private:
    std::uint32_t m_State;
};

// VMS entries as servers send them: files and folders, blocks used and allocated, times
// with and without hundredths, owners of one or two parts, entries wrapped after the name.
int VariedVmsLine(char* line, std::size_t size, int i)
{
    static const char* const kTypes[] = {"TXT", "DAT", "COM", "EXE", "LIS"};
    static const char* const kVmsMonths[] = {"JAN", "FEB", "MAR", "JUN", "OCT", "DEC"};
    static const char* const kOwners[] = {"[SYSTEM]", "[GROUP,OWNER]", "[USER1]", "[1,4]"};
    static const char* const kRights[] = {"(RWED,RWED,RE,)", "(RWED,RWED,R,)", "(RWED,RWED,,)", "(RWED,RWE,RE,RE)"};
    Varied next(i);
    char name[40];
    // One entry in six is a folder, which on VMS is a file of type DIR with version 1.
    if (next(6) == 0)
        std::snprintf(name, sizeof(name), "SUB%d.DIR;1", i);
    else
        std::snprintf(name, sizeof(name), "FILE%d.%s;%u", i, kTypes[next(5)], next(9) + 1);
    char date[40];
    // The length is kept so that the hundredths can be added right behind the seconds. The date
    // takes at most 20 of the 40 characters, which leaves ample room for them.
    const int length = std::snprintf(date, sizeof(date), "%u-%s-%u %02u:%02u:%02u", next(28) + 1, kVmsMonths[next(6)],
                                     1990 + next(35), next(24), next(60), next(60));
    if (next(3) == 0)
        std::snprintf(date + length, sizeof(date) - static_cast<std::size_t>(length), ".%02u", next(100));
    const char* owner = kOwners[next(4)];
    const char* rights = kRights[next(4)];
    // One entry in six breaks after the name and continues on an indented line. This still is one
    // entry, so the expected count stays at kLines.
    if (next(6) == 0)
        return std::snprintf(line, size, "%s\r\n        %u/%u  %s  %s  %s\r\n", name, next(1000), next(1000), date,
                             owner, rights);
    // The longest name, such as "FILE99999.TXT;9", has 15 characters, so padding to 20 always
    // leaves blanks between the version and the block count.
    return std::snprintf(line, size, "%-20s%u/%u  %s  %s  %s\r\n", name, next(100000), next(100000), date, owner,
                         rights);
}

// AS/400 objects of several kinds, path names, and members with and without an owner.
int VariedAs400Line(char* line, std::size_t size, int i)
{
    static const char* const kOwners[] = {"QSYS", "QPGMR", "QDEVELOP", "JSMITH", "QSECOFR", "PRODUSER1"};
    Varied next(i);
    const char* owner = kOwners[next(6)];
    char stamp[40];
    std::snprintf(stamp, sizeof(stamp), "%02u/%02u/%02u %02u:%02u:%02u", next(12) + 1, next(28) + 1, next(100),
                  next(24), next(60), next(60));
    // A quarter of the objects have size 0, the others 512 doubled up to 19 times, at most
    // 268,435,456, which fits the 12 columns below.
    const unsigned long long objectSize = next(4) == 0 ? 0ull : 512ull << next(20);
    switch (next(10)) {
    case 0:
    case 1:
    case 2:
        return std::snprintf(line, size, "%-10s%12llu %s *FILE      OBJ%d.FILE\r\n", owner, objectSize, stamp, i);
    case 3:
        return std::snprintf(line, size, "%-10s%12llu %s *DIR       /QSYS.LIB/L%d.LIB/\r\n", owner, objectSize, stamp,
                             i);
    // These path names contain the owner and a blank, as in "/HOME/QPGMR/REPORT 7.PDF", so a name
    // cannot be taken to end at the first blank.
    case 4:
    case 5:
        return std::snprintf(line, size, "%-10s%12llu %s *STMF      /HOME/%s/REPORT %d.PDF\r\n", owner, objectSize,
                             stamp, owner, i);
    case 6:
    case 7:
        return std::snprintf(line, size, "%41s*MEM       QGPL.FILE/M%d.MBR\r\n", "", i);
    default:
        // Members have no size or date. The width 41 is that of the fields they lack together with
        // the owner: 10 for the owner, 12 for the size, 17 for the stamp and 2 blanks. The type
        // thus starts in the same column on every line.
        return std::snprintf(line, size, "%-41s*MEM       Q%d.FILE/SRC%d.MBR\r\n", owner, i, i);
    }
}

// MVS data sets on disk and tape, VSAM, migrated and archived ones.
int VariedMvsLine(char* line, std::size_t size, int i)
{
    static const char* const kVolumes[] = {"WYOSPT", "VOL001", "SYSRES", "WORK01"};
    static const char* const kFormats[] = {"FB", "VB", "U", "FBA"};
    static const char* const kOrganisations[] = {"PS", "PO", "PO-E"};
    static const unsigned kLengths[] = {80, 133, 0, 255};
    static const unsigned kBlocks[] = {8053, 27998, 6160};
    Varied next(i);
    const char* volume = kVolumes[next(4)];
    char date[32]; // room for any value the formats below can take
    std::snprintf(date, sizeof(date), "%u/%02u/%02u", 1990 + next(35), next(12) + 1, next(28) + 1);
    // Half of the draws, 0 to 4, reach the default with all its columns filled. The others give
    // the shorter forms, where some or all of the columns between volume and name are replaced by
    // text or left out.
    switch (next(10)) {
    case 5:
        return std::snprintf(line, size, "%s 3390   VSAM    USER.KSDS%d\r\n", volume, i);
    case 6:
    case 7:
        return std::snprintf(line, size, "Migrated                                                USER.OLD%d\r\n", i);
    case 8:
        return std::snprintf(line, size, "ARCIVE Not Direct Access Device                         USER.ARC%d\r\n", i);
    case 9:
        return std::snprintf(line, size, "%s 3480   %s  1  200  FB      80  8053  PS  TAPE.DATA%d\r\n", volume, date,
                             i);
    default:
        return std::snprintf(line, size, "%s 3390   %s  %u %4u  %-4s %6u %5u  %-4s  USER.DATA%d.D%u\r\n", volume, date,
                             next(16) + 1, next(9999) + 1, kFormats[next(4)], kLengths[next(4)], kBlocks[next(3)],
                             kOrganisations[next(3)], i, next(99) + 1);
    }
}

int NetwareLine(char* line, std::size_t size, int i)
{
    // Every line is a folder, with the rights in brackets after the type letter; only the name
    // changes.
    return std::snprintf(line, size, "d [RWCEAFMS] owner               512 Jan 15 14:05 netware%d\r\n", i);
}

// Times the whole path from raw blocks to finished entries, and fails the run if the number of
// entries is wrong.
void ParseInBlocks(benchmark::State& state, const std::string& text, int serverType)
{
    CServerInfo server;
    server.m_nServerType = serverType;
    // 64 bits wide, as an int would overflow after 21,474 passes of 100,000 lines.
    std::int64_t lines = 0;
    for (auto _ : state) {
        // A new parser for each pass, so that no entries or half-read lines carry over from the
        // one before.
        CFtpListResult parser(server, nullptr);
        for (std::size_t at = 0; at < text.size(); at += kBlockSize) {
            // The last block is shorter: a text of 40,000 bytes goes over as 16,384, 16,384 and
            // 7,232.
            const std::size_t length = std::min(kBlockSize, text.size() - at);
            // AddData takes ownership of its block, so each one needs an allocation of its own.
            // This and the copy are part of the measured time.
            auto block = std::make_unique<char[]>(length);
            std::memcpy(block.get(), text.data() + at, length);
            parser.AddData(std::move(block), static_cast<int>(length));
        }
        int count = 0;
        auto entries = parser.GetListing(count, platform::CTime(0));
        benchmark::DoNotOptimize(entries.get());
        // Guards the speed figure: a parser that drops lines, or makes entries of headings, would
        // otherwise be timed on different work.
        if (count != kLines)
            state.SkipWithError("not every line gave an entry");
        lines += kLines;
    }
    // kIsRate divides the total by the measured time, which turns lines into lines per second.
    state.counters["lines_per_s"] = benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsRate);
}

void Family(benchmark::State& state, const char* heading, LineWriter write, int serverType)
{
    // One string shared by all families and replaced on every call, so these benchmarks must not
    // be run with several threads.
    static std::string text; // built once per family run, outside the timing
    text = Listing(heading, write);
    ParseInBlocks(state, text, serverType);
}

} // namespace

// The text before the writer is the heading. It must not give an entry, or the count would be one
// too high.
BENCHMARK_CAPTURE(Family, Unix, "total 400000\r\n", UnixLine, SERVERTYPE_FTP)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Family, UnixVaried, "total 400000\r\n", VariedUnixLine, SERVERTYPE_FTP)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Family, Dos, "", DosLine, SERVERTYPE_FTP)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Family, Eplf, "", EplfLine, SERVERTYPE_FTP)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Family, Vms, "Directory DISK$USER:[ANONYMOUS]\r\n\r\n", VmsLine, SERVERTYPE_FTP)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Family, VmsVaried, "Directory DISK$USER:[ANONYMOUS]\r\n\r\n", VariedVmsLine, SERVERTYPE_FTP)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Family, NumericFirst, "", NumericFirstLine, SERVERTYPE_FTP)->Unit(benchmark::kMillisecond);
// Only the two MVS families add a flag to the server type; all the others are passed as plain FTP,
// so the parser has to tell their formats from the lines.
BENCHMARK_CAPTURE(Family, Mvs, "Volume Unit    Referred Ext Used Recfm Lrecl BlkSz Dsorg Dsname\r\n", MvsLine,
                  SERVERTYPE_FTP | SERVERTYPE_MVS)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Family, MvsVaried, "Volume Unit    Referred Ext Used Recfm Lrecl BlkSz Dsorg Dsname\r\n",
                  VariedMvsLine, SERVERTYPE_FTP | SERVERTYPE_MVS)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Family, As400, "", As400Line, SERVERTYPE_FTP)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Family, As400Varied, "", VariedAs400Line, SERVERTYPE_FTP)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Family, Netware, "", NetwareLine, SERVERTYPE_FTP)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
