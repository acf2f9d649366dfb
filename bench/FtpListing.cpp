// Time and memory of listing one large folder through the engine as the program drives it:
// the first listing, then a refresh of the same folder, which merges the fresh listing
// with the cached one. The folder (1,000,000 entries of about 77 bytes a line;
// MOROVANTA_BENCH_ENTRIES sets another count) is served by the scripted peer in a child
// process, so that the figures are the engine's own. Prints the times, the peak resident
// memory, what stays resident after both listings, and the entries' own size (the entry
// records and the text they hold outside themselves), for one copy.
#include "engine/EngineCommand.h"
#include "FtpEngineSession.h"
#include "ScriptedFtpPeer.h"
#include "engine/listing/ListingCache.h"
#include "core/DirectoryListing.h"
#include "core/OptionTable.h"
#include "core/SettingsStore.h"

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unordered_set>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;
using namespace testsupport;

int EntryCount()
{
    const char* value = std::getenv("MOROVANTA_BENCH_ENTRIES");
    const long count = value ? std::atol(value) : 1000000;
    return count > 0 ? static_cast<int>(count) : 1000000;
}

// About 77 bytes a line, as a UNIX server lists a folder of numbered files.
std::string Listing(int count)
{
    std::string listing;
    listing.reserve(static_cast<std::size_t>(count) * 78);
    char line[128];
    for (int i = 0; i < count; ++i) {
        std::snprintf(line, sizeof line, "-rw-r--r--   1 ftpuser  ftpgroup %10d Jan 01  2024 data-file-%07d.dat\r\n",
                      i * 7, i);
        listing += line;
    }
    return listing;
}

// A figure of /proc/self/status in megabytes ("VmRSS", "VmHWM").
double StatusMegabytes(const char* key)
{
    std::ifstream status("/proc/self/status");
    std::string word;
    while (status >> word) {
        if (word == std::string(key) + ":") {
            double kilobytes = 0;
            status >> kilobytes;
            return kilobytes / 1024.0;
        }
    }
    return 0;
}

double ResidentAfterTrim()
{
    malloc_trim(0);
    return StatusMegabytes("VmRSS");
}

// One copy of the entries: the records and the text of theirs that does not fit inside,
// each shared text once.
double EntriesMegabytes(const CDirectoryListing& listing)
{
    std::size_t bytes = static_cast<std::size_t>(listing.m_nCount) * sizeof(CDirectoryEntry);
    std::unordered_set<const void*> counted;
    for (int i = 0; i < listing.m_nCount; ++i) {
        const CDirectoryEntry& entry = std::as_const(listing.m_pEntries)[static_cast<std::size_t>(i)];
        for (const CEntryText* text :
             {&entry.m_Name, &entry.m_LowerName, &entry.m_Permissions, &entry.m_OwnerGroup, &entry.m_LinkTarget})
            if (text->HeapBlock() != nullptr && counted.insert(text->HeapBlock()).second)
                bytes += text->HeapBytes();
    }
    return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

// The peer's side, in the child: two listings of the same folder, then the logoff.
int ServeListings(int count, int portPipe)
{
    const std::string listing = Listing(count);
    FtpScript script;
    script.Logon("alice", "secret").Expect("SYST").Reply(215, "UNIX Type: L8").Expect("FEAT").Reply(211, "None");
    script.Expect("PWD").Reply(257, "\"/big\"");
    script.Expect("TYPE A")
        .Reply(200, "Type A")
        .Expect("PASV")
        .ReplyPasv()
        .Expect("LIST")
        .Reply(150, "Here")
        .DataSend(listing)
        .Reply(226, "Done");
    script.Expect("CWD /big/").Reply(250, "OK").Expect("PWD").Reply(257, "\"/big\"");
    script.Expect("TYPE A")
        .Reply(200, "Type A")
        .Expect("PASV")
        .ReplyPasv()
        .Expect("LIST")
        .Reply(150, "Here")
        .DataSend(listing)
        .Reply(226, "Done");
    script.ExpectClose();
    ScriptedFtpPeer::Options options;
    options.stepTimeout = std::chrono::minutes(10);
    ScriptedFtpPeer peer({script}, options);
    if (!peer.Start())
        return 1;
    const int port = peer.port();
    if (write(portPipe, &port, sizeof port) != static_cast<ssize_t>(sizeof port))
        return 1;
    close(portPipe);
    return peer.WaitUntilDone(std::chrono::minutes(20)) && peer.Report().empty() ? 0 : 2;
}

double Seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

} // namespace

int main()
{
    const int count = EntryCount();
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return 1;
    // The peer is forked before the engine starts any thread.
    const pid_t child = fork();
    if (child == 0) {
        close(pipeEnds[0]);
        _exit(ServeListings(count, pipeEnds[1]));
    }
    close(pipeEnds[1]);
    int port = 0;
    if (read(pipeEnds[0], &port, sizeof port) != static_cast<ssize_t>(sizeof port)) {
        std::printf("the peer did not start\n");
        return 1;
    }

    CSettingsStore::SetValue(OPTION_LOGONTYPE, 0);
    CSettingsStore::SetValue(OPTION_USEDIRECTORYCACHE, 1);
    CSettingsStore::SetValue(OPTION_PASV, 1);
    CSettingsStore::SetValue(OPTION_USEMODEZ, 0);
    const double baseline = ResidentAfterTrim();
    double first = 0;
    double refresh = 0;
    double entries = 0;
    int firstBits = -1;
    int refreshBits = -1;
    {
        FtpEngineSession session;
        const CServerInfo server = FtpServerRecord("127.0.0.1", port, "alice", "secret");
        if (session.Connect(server) != REPLY_OK) {
            std::printf("logon failed\n");
            return 1;
        }
        const auto limit = std::chrono::minutes(20);
        Clock::time_point start = Clock::now();
        firstBits = session.Run([](CMorovantaApi& api) { return api.List(0); }, ENGINECMD_LIST, limit);
        first = Seconds(Clock::now() - start);
        const double firstPeak = StatusMegabytes("VmHWM");
        const double afterFirst = ResidentAfterTrim() - baseline;
        start = Clock::now();
        refreshBits = session.Run([](CMorovantaApi& api) { return api.ListPath(CRemotePath("/big"), LIST_REFRESH); },
                                  ENGINECMD_LIST, limit);
        refresh = Seconds(Clock::now() - start);
        {
            CDirectoryListing cached;
            CListingCache cache;
            if (cache.Lookup(CRemotePath("/big"), server, cached, true))
                entries = EntriesMegabytes(cached);
        }
        const double stays = ResidentAfterTrim() - baseline;
        std::printf("entries %d\n", count);
        std::printf("first listing   %.2f s (reply %d)\n", first, firstBits);
        std::printf("refresh         %.2f s (reply %d), %.2f x the first\n", refresh, refreshBits,
                    first > 0 ? refresh / first : 0.0);
        std::printf("peak resident   %.1f MB in the first listing, %.1f MB in both\n", firstPeak,
                    StatusMegabytes("VmHWM"));
        std::printf("after the first %.1f MB stay resident\n", afterFirst);
        std::printf("stays resident  %.1f MB above the %.1f MB before the listings\n", stays, baseline);
        std::printf("entries' size   %.1f MB for one copy; stays / entries = %.2f\n", entries,
                    entries > 0 ? stays / entries : 0.0);
        session.Disconnect();
    }
    int status = 0;
    waitpid(child, &status, 0);
    return firstBits == REPLY_OK && refreshBits == REPLY_OK ? 0 : 1;
}
