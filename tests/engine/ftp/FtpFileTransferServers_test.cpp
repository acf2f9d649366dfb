// File transfers against real servers: whole files compared byte for byte in both
// directions, passive and active, IPv4 and IPv6, ASCII mode and MODE Z.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <string>

#include "engine/EngineCommand.h"
#include "engine/BandwidthShare.h"
#include "engine/FileExistsCheck.h"
#include "engine/ftp/FtpTransferAddress.h"
#include "FtpEngineSession.h"
#include "MessagePump.h"
#include "ProftpdServer.h"
#include "PureFtpdServer.h"
#include "TempFolder.h"
#include "VsftpdServer.h"
#include "engine/listing/ListingCache.h"
#include "core/DirectoryListing.h"
#include "core/LogLine.h"
#include "core/NotifyKinds.h"
#include "core/OptionTable.h"
#include "core/SettingsStore.h"

using namespace testsupport;

namespace {

// Large enough for many blocks and several progress reports, small enough to take well
// under a second under the sanitizers; bench/FtpTransfer.cpp moves 1 GB.
constexpr std::size_t kLargeSize = 24 * 1024 * 1024 + 17;

std::string RandomBytes(std::size_t size)
{
    std::string bytes(size, '\0');
    std::mt19937_64 random(size);
    for (std::size_t i = 0; i < size; i += 8) {
        const std::uint64_t value = random();
        for (std::size_t j = 0; j < 8 && i + j < size; ++j)
            bytes[i + j] = static_cast<char>(value >> (8 * j));
    }
    return bytes;
}

enum class ServerKind { Vsftpd, Proftpd, PureFtpd };

struct ServerCase {
    const char* name;
    ServerKind kind;
    Loopback family;
    int pasvMode;
};

void PrintTo(const ServerCase& c, std::ostream* out) { *out << c.name; }

std::unique_ptr<PeerServer> MakeServer(ServerKind kind, Loopback family)
{
    switch (kind) {
    case ServerKind::Vsftpd: {
        VsftpdServer::Options options;
        options.family = family;
        return std::make_unique<VsftpdServer>(options);
    }
    case ServerKind::Proftpd: {
        ProftpdServer::Options options;
        options.family = family;
        return std::make_unique<ProftpdServer>(options);
    }
    case ServerKind::PureFtpd: {
        PureFtpdServer::Options options;
        options.family = family;
        return std::make_unique<PureFtpdServer>(options);
    }
    }
    return nullptr;
}

// A logged-on engine against one started server.
class TransferFixture {
public:
    TransferFixture(ServerKind kind, Loopback family, int pasvMode) : server_(MakeServer(kind, family))
    {
        record_ = FtpServerRecord(server_->host(), 0, "", "");
        record_.m_nPasvMode = pasvMode;
    }

    bool Start(std::string& why)
    {
        CSettingsStore::SetValue(OPTION_ENABLEIPV6, 1);
        CSettingsStore::SetValue(OPTION_USEMODEZ, modeZ_);
        if (!server_->Start()) {
            why = server_->Why() + "\n" + server_->log();
            return false;
        }
        record_ = FtpServerRecord(server_->host(), server_->port(), server_->user(), server_->password());
        record_.m_nPasvMode = pasvMode();
        const int bits = session_.Connect(record_);
        if (bits == REPLY_OK)
            return true;
        why = "logon failed with " + std::to_string(bits) + ":";
        for (const std::string& line : session_.LogLines())
            why += "\n" + line;
        return false;
    }

    int pasvMode() const { return pasvMode_; }
    void setModeZ(int use) { modeZ_ = use; }
    void setPasvMode(int mode) { pasvMode_ = mode; }

    CTransferFileInfo Transfer(const std::string& local, const std::string& remoteName, bool download,
                               int mode = TRANSFERMODE_BINARY)
    {
        CTransferFileInfo transfer;
        transfer.m_LocalFile = local;
        transfer.m_RemoteFile = remoteName;
        transfer.m_RemotePath = CRemotePath("/");
        transfer.m_bDownload = download ? 1 : 0;
        transfer.m_Server = record_;
        transfer.m_nTransferMode = mode;
        return transfer;
    }

    int Run(const CTransferFileInfo& transfer)
    {
        return session_.Run([&](CMorovantaApi& api) { return api.FileTransfer(transfer); }, ENGINECMD_TRANSFER,
                            std::chrono::seconds(60));
    }

    PeerServer& server() { return *server_; }
    FtpEngineSession& session() { return session_; }
    TempFolder& local() { return local_; }

private:
    std::unique_ptr<PeerServer> server_;
    CServerInfo record_;
    int pasvMode_ = PASVMODE_PASSIVE;
    int modeZ_ = 0;
    FtpEngineSession session_;
    TempFolder local_;
};

class FtpFileTransferServers : public testing::TestWithParam<ServerCase> {};

TEST_P(FtpFileTransferServers, WholeFilesBothWays)
{
    const ServerCase& c = GetParam();
    TransferFixture fixture(c.kind, c.family, c.pasvMode);
    fixture.setPasvMode(c.pasvMode);
    std::string why;
    if (!fixture.Start(why)) {
        if (RunningInCi())
            FAIL() << why;
        GTEST_SKIP() << why;
    }

    const struct {
        const char* name;
        std::string content;
    } files[] = {{"empty.bin", ""}, {"one.bin", "x"}, {"large.bin", RandomBytes(kLargeSize)}};
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        ASSERT_TRUE(fixture.server().PutFile(std::string("down-") + file.name, file.content));
        const std::string local = fixture.local().Sub(file.name);
        ASSERT_EQ(fixture.Run(fixture.Transfer(local, std::string("down-") + file.name, true)), REPLY_OK);
        std::string got;
        ASSERT_TRUE(ReadWholeFile(local, got));
        EXPECT_TRUE(got == file.content) << "downloaded " << got.size() << " of " << file.content.size();

        ASSERT_EQ(fixture.Run(fixture.Transfer(local, std::string("up-") + file.name, false)), REPLY_OK);
        ASSERT_TRUE(fixture.server().ReadFile(std::string("up-") + file.name, got));
        EXPECT_TRUE(got == file.content) << "uploaded " << got.size() << " of " << file.content.size();
    }
    EXPECT_TRUE(fixture.session().HasLogLine("Download successful"));
    EXPECT_TRUE(fixture.session().HasLogLine("Upload successful"));
}

INSTANTIATE_TEST_SUITE_P(
    Servers, FtpFileTransferServers,
    testing::Values(ServerCase{"vsftpd_v4_passive", ServerKind::Vsftpd, Loopback::V4, PASVMODE_PASSIVE},
                    ServerCase{"vsftpd_v4_active", ServerKind::Vsftpd, Loopback::V4, PASVMODE_ACTIVE},
                    ServerCase{"vsftpd_v6_passive", ServerKind::Vsftpd, Loopback::V6, PASVMODE_PASSIVE},
                    ServerCase{"vsftpd_v6_active", ServerKind::Vsftpd, Loopback::V6, PASVMODE_ACTIVE},
                    ServerCase{"proftpd_v4_passive", ServerKind::Proftpd, Loopback::V4, PASVMODE_PASSIVE},
                    ServerCase{"proftpd_v4_active", ServerKind::Proftpd, Loopback::V4, PASVMODE_ACTIVE},
                    ServerCase{"proftpd_v6_passive", ServerKind::Proftpd, Loopback::V6, PASVMODE_PASSIVE},
                    ServerCase{"proftpd_v6_active", ServerKind::Proftpd, Loopback::V6, PASVMODE_ACTIVE},
                    ServerCase{"pureftpd_v4_passive", ServerKind::PureFtpd, Loopback::V4, PASVMODE_PASSIVE},
                    ServerCase{"pureftpd_v4_active", ServerKind::PureFtpd, Loopback::V4, PASVMODE_ACTIVE},
                    ServerCase{"pureftpd_v6_passive", ServerKind::PureFtpd, Loopback::V6, PASVMODE_PASSIVE},
                    ServerCase{"pureftpd_v6_active", ServerKind::PureFtpd, Loopback::V6, PASVMODE_ACTIVE}),
    [](const testing::TestParamInfo<ServerCase>& info) { return std::string(info.param.name); });

// The address announced in active mode may be given as a host name (looked up away from
// the protocol thread) or as an address; either way the server connects to it, for a
// listing and for the file.
TEST(FtpActiveMode, AnnouncesTheConfiguredAddressOrTheAddressOfItsName)
{
    const struct {
        Loopback family;
        const char* option;
        const char* command;
    } cases[] = {{Loopback::V4, "localhost", "PORT 127,0,0,1,"},
                 {Loopback::V6, "::1", "EPRT |2|0000:0000:0000:0000:0000:0000:0000:0001|"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        ftptransfer::ForgetAnnouncedAddresses();
        CSettingsStore::SetValue(c.family == Loopback::V4 ? OPTION_TRANSFERIP : OPTION_TRANSFERIPV6,
                                 std::string(c.option));
        TransferFixture fixture(ServerKind::Vsftpd, c.family, PASVMODE_ACTIVE);
        fixture.setPasvMode(PASVMODE_ACTIVE);
        std::string why;
        const bool started = fixture.Start(why);
        if (started) {
            ASSERT_TRUE(fixture.server().PutFile("down.bin", "announced"));
            EXPECT_EQ(fixture.session().Run([](CMorovantaApi& api) { return api.List(0); }, ENGINECMD_LIST), REPLY_OK);
            ASSERT_NE(fixture.session().LastListing(), nullptr);
            EXPECT_EQ(fixture.session().LastListing()->m_nCount, 1);
            const std::string local = fixture.local().Sub("down.bin");
            EXPECT_EQ(fixture.Run(fixture.Transfer(local, "down.bin", true)), REPLY_OK);
            std::string got;
            EXPECT_TRUE(ReadWholeFile(local, got));
            EXPECT_EQ(got, "announced");
            EXPECT_TRUE(fixture.session().HasLogLine(c.command, LOGTYPE_COMMAND));
        }
        CSettingsStore::SetValue(OPTION_TRANSFERIP, std::string());
        CSettingsStore::SetValue(OPTION_TRANSFERIPV6, std::string());
        if (!started) {
            if (RunningInCi())
                FAIL() << why;
            GTEST_SKIP() << why;
        }
    }
}

} // namespace

namespace {

std::unique_ptr<TransferFixture> StartedFixture(ServerKind kind, int modeZ = 0)
{
    auto fixture = std::make_unique<TransferFixture>(kind, Loopback::V4, PASVMODE_PASSIVE);
    fixture->setModeZ(modeZ);
    std::string why;
    if (!fixture->Start(why)) {
        if (RunningInCi())
            ADD_FAILURE() << why;
        else
            std::cerr << "skipped: " << why << "\n";
        return nullptr;
    }
    return fixture;
}

// MODE Z both ways, for text that compresses well and for random bytes, at the level
// the client asks for with OPTS MODE Z LEVEL. proftpd's deflate module aborts MODE Z
// uploads once it has stored 128 KiB (also for uploads made with Python's zlib), so the
// uploads stay below that; the downloads are larger.
TEST(FtpFileTransferModeZ, ProftpdDeflatesBothWays)
{
    CSettingsStore::SetValue(OPTION_MODEZLEVEL, 6);
    auto fixture = StartedFixture(ServerKind::Proftpd, 2);
    if (!fixture)
        GTEST_SKIP();
    struct Case {
        const char* name;
        std::string content;
        bool upload;
    };
    const Case cases[] = {
        {"text.bin", std::string(3 * 1024 * 1024, 'a'), false},
        {"random.bin", RandomBytes(2 * 1024 * 1024 + 3), false},
        {"text-small.bin", std::string(100000, 'b') + "end", true},
        {"random-small.bin", RandomBytes(120000), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(fixture->server().PutFile(c.name, c.content));
        const std::string local = fixture->local().Sub(c.name);
        ASSERT_EQ(fixture->Run(fixture->Transfer(local, c.name, true)), REPLY_OK);
        std::string got;
        ASSERT_TRUE(ReadWholeFile(local, got));
        EXPECT_TRUE(got == c.content) << got.size();
        if (c.upload) {
            ASSERT_EQ(fixture->Run(fixture->Transfer(local, std::string("up-") + c.name, false)), REPLY_OK);
            ASSERT_TRUE(fixture->server().ReadFile(std::string("up-") + c.name, got));
            EXPECT_TRUE(got == c.content) << got.size();
        }
    }
    EXPECT_TRUE(fixture->session().HasLogLine("MODE Z", LOGTYPE_COMMAND));
    EXPECT_TRUE(fixture->session().HasLogLine("OPTS MODE Z LEVEL 6", LOGTYPE_COMMAND));
    CSettingsStore::SetValue(OPTION_MODEZLEVEL, 8);
}

// With the default options MODE Z is used for uploads too, and proftpd's deflate module
// stalls compressed uploads past 128 KiB (it takes the data and does not answer). The
// stalled upload goes again uncompressed within the same operation and logon, and the
// whole file is stored; from then on no transfer with this server asks for MODE Z, also
// on another engine of the program.
TEST(FtpFileTransferModeZ, AStalledCompressedUploadGoesAgainUncompressed)
{
    auto fixture = StartedFixture(ServerKind::Proftpd, 2);
    if (!fixture)
        GTEST_SKIP();
    const std::string content = RandomBytes(2 * 1024 * 1024 + 11);
    const std::string local = fixture->local().Sub("large.bin");
    ASSERT_TRUE(WriteWholeFile(local, content));
    const CTransferFileInfo upload = fixture->Transfer(local, "up-large.bin", false);
    const auto logons = [](FtpEngineSession& session) {
        const std::vector<std::string> lines = session.LogLines(LOGTYPE_COMMAND);
        return std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("USER "); });
    };

    const int bits = fixture->Run(upload);
    std::string got;
    ASSERT_TRUE(fixture->server().ReadFile("up-large.bin", got));
    EXPECT_TRUE(got == content) << got.size() << " of " << content.size();
    ASSERT_EQ(bits, REPLY_OK);
    if (!fixture->session().HasLogLine("it is sent again without compression", LOGTYPE_ERROR))
        GTEST_SKIP() << "this proftpd stored the whole compressed upload at once";
    EXPECT_TRUE(fixture->session().HasLogLine("MODE S", LOGTYPE_COMMAND));
    EXPECT_EQ(logons(fixture->session()), 1);

    FtpEngineSession other;
    ASSERT_EQ(other.Connect(upload.m_Server), REPLY_OK);
    const CTransferFileInfo again = fixture->Transfer(local, "up-again.bin", false);
    ASSERT_EQ(other.Run([&](CMorovantaApi& api) { return api.FileTransfer(again); }, ENGINECMD_TRANSFER,
                        std::chrono::seconds(60)),
              REPLY_OK);
    ASSERT_TRUE(fixture->server().ReadFile("up-again.bin", got));
    EXPECT_TRUE(got == content) << got.size() << " of " << content.size();
    EXPECT_FALSE(other.HasLogLine("MODE Z", LOGTYPE_COMMAND));
}

// The user stops a compressed upload that proftpd took whole but does not answer: the
// aborted STOR's late reply does not answer the next commands, so the next upload on the
// same logon goes through (uncompressed once its own compressed attempt stalls) and the
// whole file is stored.
TEST(FtpFileTransferModeZ, AfterAStoppedCompressedUploadTheNextCommandsMeetTheirReplies)
{
    auto fixture = StartedFixture(ServerKind::Proftpd, 2);
    if (!fixture)
        GTEST_SKIP();
    const std::string content = RandomBytes(2 * 1024 * 1024 + 5);
    const std::string local = fixture->local().Sub("large.bin");
    ASSERT_TRUE(WriteWholeFile(local, content));
    FtpEngineSession& session = fixture->session();
    const int replies = session.Count(NOTIFY_REPLY, ENGINECMD_TRANSFER);
    ASSERT_EQ(session.Api().FileTransfer(fixture->Transfer(local, "up-stopped.bin", false)), REPLY_PENDING);
    // Stopped once more than the server stores of a compressed upload has gone out.
    ASSERT_TRUE(PumpUntil([&] { return session.LastBytesDone() >= 256 * 1024; }, std::chrono::seconds(30)));
    session.Api().Cancel();
    ASSERT_TRUE(
        PumpUntil([&] { return session.Count(NOTIFY_REPLY, ENGINECMD_TRANSFER) > replies; }, std::chrono::seconds(30)));

    const auto log = [&] {
        std::string text;
        for (const std::string& line : session.LogLines())
            if (line.find("caller=") == std::string::npos)
                text += line + "\n";
        return text;
    };
    ASSERT_EQ(fixture->Run(fixture->Transfer(local, "up-after.bin", false)), REPLY_OK) << log();
    std::string got;
    ASSERT_TRUE(fixture->server().ReadFile("up-after.bin", got));
    EXPECT_TRUE(got == content) << got.size() << " of " << content.size();
    EXPECT_FALSE(session.HasLogLine("Timeout detected!"));
}

// A folder holding a UTF-8 name beside a name in another code page: each is shown as it
// reads (the UTF-8 one as UTF-8, the other in the local code page), and each downloads,
// because its command carries the bytes the server listed for it. On a server that does
// not announce UTF-8 the connection stays in the local code page, yet the UTF-8 name
// still goes back as the server sent it.
TEST(FtpFileTransferNames, MixedEncodingsInOneFolderEachDownload)
{
    const std::string utf8Name = "\xC3\xBC-utf8.txt";     // ü
    const std::string latin1Bytes = "caf\xE9-latin1.txt"; // é in Windows-1252
    const std::string latin1Shown = "caf\xC3\xA9-latin1.txt";
    for (const bool announcesUtf8 : {true, false}) {
        SCOPED_TRACE(announcesUtf8 ? "server announces UTF8" : "server does not announce UTF8");
        VsftpdServer server({.utf8Filesystem = announcesUtf8});
        MOROVANTA_START_PEER(server);
        ASSERT_TRUE(server.PutFile(utf8Name, "utf8 content"));
        ASSERT_TRUE(server.PutFile(latin1Bytes, "latin1 content"));
        FtpEngineSession session;
        const CServerInfo record = FtpServerRecord(server.host(), server.port(), server.user(), server.password());
        ASSERT_EQ(session.Connect(record), REPLY_OK);
        ASSERT_EQ(session.Run([](CMorovantaApi& api) { return api.List(0); }, ENGINECMD_LIST), REPLY_OK);

        CDirectoryListing listing;
        ASSERT_TRUE(CListingCache().Lookup(CRemotePath("/"), record, listing, true));
        std::vector<std::string> names;
        for (int i = 0; i < listing.m_nCount; ++i)
            names.push_back(listing.m_pEntries[i].m_Name);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{latin1Shown, utf8Name}));

        TempFolder local("morovanta-names");
        for (const auto& [shown, content] :
             {std::pair{utf8Name, "utf8 content"}, std::pair{latin1Shown, "latin1 content"}}) {
            SCOPED_TRACE(shown);
            CTransferFileInfo transfer;
            transfer.m_LocalFile = local.Sub(shown == utf8Name ? "utf8.txt" : "latin1.txt");
            transfer.m_RemoteFile = shown;
            transfer.m_RemotePath = CRemotePath("/");
            transfer.m_bDownload = 1;
            transfer.m_Server = record;
            transfer.m_nTransferMode = TRANSFERMODE_BINARY;
            ASSERT_EQ(session.Run([&](CMorovantaApi& api) { return api.FileTransfer(transfer); }, ENGINECMD_TRANSFER),
                      REPLY_OK);
            std::string got;
            ASSERT_TRUE(ReadWholeFile(transfer.m_LocalFile, got));
            EXPECT_EQ(got, content);
        }
        CListingCache().RemoveDir(CRemotePath("/"), record);
    }
}

// ASCII mode: the wire carries CR LF line ends. proftpd stores uploads with LF line ends and
// sends downloads with CR LF ones, which the download keeps; a CR LF file is not doubled.
TEST(FtpFileTransferAscii, LfAndCrLfFilesBothWays)
{
    auto fixture = StartedFixture(ServerKind::Proftpd);
    if (!fixture)
        GTEST_SKIP();
    struct Case {
        const char* name;
        std::string content;
    };
    const Case cases[] = {{"lf.txt", "one\ntwo\n\nthree"}, {"crlf.txt", "one\r\ntwo\r\n\r\nthree"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(fixture->server().PutFile(c.name, "one\ntwo\n\nthree"));
        const std::string local = fixture->local().Sub(c.name);
        ASSERT_EQ(fixture->Run(fixture->Transfer(local, c.name, true, TRANSFERMODE_ASCII)), REPLY_OK);
        std::string got;
        ASSERT_TRUE(ReadWholeFile(local, got));
        EXPECT_EQ(got, "one\r\ntwo\r\n\r\nthree");

        ASSERT_TRUE(WriteWholeFile(local, c.content));
        ASSERT_EQ(fixture->Run(fixture->Transfer(local, std::string("up-") + c.name, false, TRANSFERMODE_ASCII)),
                  REPLY_OK);
        ASSERT_TRUE(fixture->server().ReadFile(std::string("up-") + c.name, got));
        EXPECT_EQ(got, "one\ntwo\n\nthree");
    }
    EXPECT_TRUE(fixture->session().HasLogLine("TYPE A", LOGTYPE_COMMAND));
}

// Before a whole second has passed nothing tells how long the rest takes: no estimate is
// given then, rather than "0:00:00 left" at a few per cent.
TEST(FtpFileTransferProgress, NoTimeLeftIsEstimatedBeforeASecondHasPassed)
{
    auto fixture = StartedFixture(ServerKind::Vsftpd);
    if (!fixture)
        GTEST_SKIP();
    const std::string content = RandomBytes(3 * 1024 * 1024);
    ASSERT_TRUE(fixture->server().PutFile("slow.bin", content));
    CSettingsStore::SetValue(OPTION_SPEEDLIMITDOWNLOADTYPE, SPEEDLIMIT_CONSTANT);
    CSettingsStore::SetValue(OPTION_SPEEDLIMITDOWNLOADVALUE, 1024);
    const std::string local = fixture->local().Sub("slow.bin");
    const int reply = fixture->Run(fixture->Transfer(local, "slow.bin", true, TRANSFERMODE_BINARY));
    CSettingsStore::SetValue(OPTION_SPEEDLIMITDOWNLOADTYPE, SPEEDLIMIT_NONE);
    ASSERT_EQ(reply, REPLY_OK);
    for (const CTransferStatus& status : fixture->session().Progress()) {
        if (status.m_nPercent <= 0 || status.m_nPercent >= 100)
            continue;
        if (status.m_nSecondsElapsed == 0) {
            EXPECT_EQ(status.m_nSecondsLeft, -1) << "at " << status.m_nPercent << "%";
        }
    }
}

} // namespace
