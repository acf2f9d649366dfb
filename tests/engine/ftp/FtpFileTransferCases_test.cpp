// File transfers against vsftpd where the target exists (every file-exists answer,
// resumed downloads and uploads), where the remote file is missing, where the local
// folder cannot be made, and where the local name tries to leave its folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "engine/EngineCommand.h"
#include "engine/FileExistsCheck.h"
#include "FtpEngineSession.h"
#include "MessagePump.h"
#include "TempFolder.h"
#include "VsftpdServer.h"
#include "core/NotifyKinds.h"
#include "core/OptionTable.h"
#include "core/PathHelpers.h"
#include "core/SettingsStore.h"
#include "platform/Time.h"

using namespace testsupport;

namespace {

constexpr int kTransferFailed = REPLY_ERROR;
constexpr int kTransferCritical = REPLY_ERROR | REPLY_CRITICAL;

std::string Pattern(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
    return bytes;
}

class FtpFileTransferCases : public testing::Test {
protected:
    void SetUp() override
    {
        CSettingsStore::SetValue(OPTION_USEMODEZ, 0);
        if (!server_.Start()) {
            if (RunningInCi())
                FAIL() << server_.Why();
            GTEST_SKIP() << server_.Why();
        }
        record_ = FtpServerRecord(server_.host(), server_.port(), server_.user(), server_.password());
        record_.m_nPasvMode = PASVMODE_PASSIVE;
        ASSERT_EQ(session_.Connect(record_), REPLY_OK);
    }

    CTransferFileInfo Transfer(const std::string& local, const std::string& remoteName, bool download)
    {
        CTransferFileInfo transfer;
        transfer.m_LocalFile = local;
        transfer.m_RemoteFile = remoteName;
        transfer.m_RemotePath = CRemotePath("/");
        transfer.m_bDownload = download ? 1 : 0;
        transfer.m_Server = record_;
        return transfer;
    }

    int Run(const CTransferFileInfo& transfer)
    {
        return session_.Run([&](CMorovantaApi& api) { return api.FileTransfer(transfer); }, ENGINECMD_TRANSFER,
                            std::chrono::seconds(30));
    }

    // Starts the transfer, waits for the file-exists question, answers it with `action`
    // (and `newName` for a rename) and gives the transfer's REPLY_ bits; -1 when no
    // question came or no reply.
    int RunAnswering(const CTransferFileInfo& transfer, int action, const std::string& newName = "")
    {
        const std::size_t asked = session_.Requests().size();
        const int before = session_.Count(NOTIFY_REPLY, ENGINECMD_TRANSFER);
        if (session_.Api().FileTransfer(transfer) != REPLY_PENDING)
            return -1;
        if (!PumpUntil([&] { return session_.Requests().size() > asked; }, std::chrono::seconds(30)))
            return -1;
        std::unique_ptr<CAsyncRequest> request = std::move(session_.Requests().back());
        session_.Requests().pop_back();
        if (request->m_nRequestType != ASYNCREQ_FILE_EXISTS)
            return -1;
        lastQuestion_ = static_cast<CFileExistsRequest&>(*request).m_ExistingName;
        if (action == FILEEXISTS_RENAME)
            static_cast<CFileExistsRequest&>(*request).m_ExistingName = newName;
        if (session_.Api().AnswerAsyncRequest(action, std::move(request)) != REPLY_OK)
            return -1;
        if (!PumpUntil([&] { return session_.Count(NOTIFY_REPLY, ENGINECMD_TRANSFER) > before; },
                       std::chrono::seconds(30)))
            return -1;
        for (auto it = session_.Notices().rbegin(); it != session_.Notices().rend(); ++it)
            if (it->kind == NOTIFY_REPLY && it->lowWord == ENGINECMD_TRANSFER)
                return static_cast<int>(it->value);
        return -1;
    }

    std::string LocalContent(const std::string& path)
    {
        std::string content;
        ReadWholeFile(path, content);
        return content;
    }

    std::string RemoteContent(const std::string& relative)
    {
        std::string content;
        server_.ReadFile(relative, content);
        return content;
    }

    VsftpdServer server_;
    CServerInfo record_;
    FtpEngineSession session_;
    TempFolder local_;
    std::string lastQuestion_;
};

// Every answer to a download onto an existing local file.
TEST_F(FtpFileTransferCases, EveryFileExistsAnswerOfADownload)
{
    const std::string remote = Pattern(100000);
    ASSERT_TRUE(server_.PutFile("file.bin", remote));
    const std::string local = local_.Sub("file.bin");
    const std::time_t now = platform::CTime::GetCurrentTime().GetTime();
    auto setLocal = [&](const std::string& content, std::time_t mtime) {
        ASSERT_TRUE(WriteWholeFile(local, content));
        std::filesystem::last_write_time(local, std::filesystem::file_time_type::clock::now() +
                                                    std::chrono::seconds(mtime - now));
    };

    struct Case {
        const char* what;
        int action;
        std::string before;
        std::time_t localTime;
        int bits;
        std::string after;
    };
    const Case cases[] = {
        {"overwrite", FILEEXISTS_OVERWRITE, "old", now, REPLY_OK, remote},
        {"overwrite if newer: local is newer", FILEEXISTS_OVERWRITEIFNEWER, "old", now + 3600, REPLY_OK, "old"},
        {"overwrite if newer: local is older", FILEEXISTS_OVERWRITEIFNEWER, "old", now - 86400 * 400, REPLY_OK, remote},
        {"resume", FILEEXISTS_RESUME, remote.substr(0, 31337), now, REPLY_OK, remote},
        {"auto-resume", FILEEXISTS_AUTORESUME, remote.substr(0, 65536), now, REPLY_OK, remote},
        {"resume of a whole file", FILEEXISTS_RESUME, remote, now, REPLY_OK, remote},
        {"skip", FILEEXISTS_SKIP, "old", now, REPLY_OK, "old"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setLocal(c.before, c.localTime);
        EXPECT_EQ(RunAnswering(Transfer(local, "file.bin", true), c.action), c.bits);
        EXPECT_TRUE(LocalContent(local) == c.after) << LocalContent(local).size();
        EXPECT_EQ(lastQuestion_, "file.bin");
    }
    EXPECT_TRUE(session_.HasLogLine("REST 31337"));

    // Rename: the file goes to the new name, the old one stays; a taken name or one that
    // leaves the folder ends the transfer.
    setLocal("old", now);
    EXPECT_EQ(RunAnswering(Transfer(local, "file.bin", true), FILEEXISTS_RENAME, "renamed.bin"), REPLY_OK);
    EXPECT_EQ(LocalContent(local), "old");
    EXPECT_TRUE(LocalContent(local_.Sub("renamed.bin")) == remote);
    EXPECT_EQ(RunAnswering(Transfer(local, "file.bin", true), FILEEXISTS_RENAME, "renamed.bin"), kTransferCritical);
    EXPECT_TRUE(session_.HasLogLine("Please enter a different filename!"));
    EXPECT_EQ(RunAnswering(Transfer(local, "file.bin", true), FILEEXISTS_RENAME, "../outside.bin"), kTransferCritical);
    EXPECT_FALSE(std::filesystem::exists(local_.path() + "/../outside.bin"));
}

// Uploads onto an existing remote file: resume appends from the remote size, which the
// listing gave.
TEST_F(FtpFileTransferCases, FileExistsAnswersOfAnUpload)
{
    const std::string content = Pattern(200000);
    const std::string local = local_.Sub("up.bin");
    ASSERT_TRUE(WriteWholeFile(local, content));

    ASSERT_TRUE(server_.PutFile("up.bin", content.substr(0, 77777)));
    EXPECT_EQ(RunAnswering(Transfer(local, "up.bin", false), FILEEXISTS_RESUME), REPLY_OK);
    EXPECT_TRUE(RemoteContent("up.bin") == content) << RemoteContent("up.bin").size();
    EXPECT_TRUE(session_.HasLogLine("APPE up.bin"));

    ASSERT_TRUE(server_.PutFile("up.bin", "short"));
    EXPECT_EQ(RunAnswering(Transfer(local, "up.bin", false), FILEEXISTS_OVERWRITE), REPLY_OK);
    EXPECT_TRUE(RemoteContent("up.bin") == content);

    ASSERT_TRUE(server_.PutFile("up.bin", "short"));
    EXPECT_EQ(RunAnswering(Transfer(local, "up.bin", false), FILEEXISTS_SKIP), REPLY_OK);
    EXPECT_EQ(RemoteContent("up.bin"), "short");

    EXPECT_EQ(RunAnswering(Transfer(local, "up.bin", false), FILEEXISTS_RENAME, "other.bin"), REPLY_OK);
    EXPECT_TRUE(RemoteContent("other.bin") == content);
    EXPECT_EQ(RemoteContent("up.bin"), "short");
}

TEST_F(FtpFileTransferCases, FailuresEndWithTheRightBits)
{
    // A remote file that does not exist: a 550 to RETR is critical; nothing is left
    // behind locally but the emptied target.
    EXPECT_EQ(Run(Transfer(local_.Sub("missing.bin"), "missing.bin", true)), kTransferCritical);
    EXPECT_TRUE(session_.HasLogLine("Download failed"));

    // A local folder that cannot be made (below a regular file).
    ASSERT_TRUE(server_.PutFile("a.txt", "abc"));
    ASSERT_TRUE(WriteWholeFile(local_.Sub("plain"), "x"));
    EXPECT_EQ(Run(Transfer(local_.Sub("plain/sub/a.txt"), "a.txt", true)), kTransferFailed);
    EXPECT_TRUE(session_.HasLogLine("Could not open the local file"));

    // An upload whose local file is missing.
    EXPECT_EQ(Run(Transfer(local_.Sub("absent.bin"), "absent.bin", false)), kTransferCritical);

    // A local file named after a remote name that climbs out of the folder is refused
    // before anything is written; one with a separator stays inside.
    TempFolder outer;
    const std::string inner = outer.Sub("inner");
    std::filesystem::create_directory(inner);
    EXPECT_EQ(Run(Transfer(JoinPath(inner, "../a.txt"), "a.txt", true)), kTransferCritical);
    EXPECT_FALSE(std::filesystem::exists(outer.Sub("a.txt")));
    EXPECT_TRUE(session_.HasLogLine("a \"..\" in its path would lead out of the chosen folder"));
    ASSERT_TRUE(server_.PutFile("sub/b.txt", "bee"));
    EXPECT_EQ(Run(Transfer(JoinPath(inner, "/sub/b.txt"), "sub/b.txt", true)), REPLY_OK);
    EXPECT_EQ(LocalContent(inner + "/sub/b.txt"), "bee");
}

// A ':' in a download's local name becomes '_'; an upload reads the local file as named.
TEST_F(FtpFileTransferCases, ColonsInLocalNames)
{
    ASSERT_TRUE(server_.PutFile("a.txt", "down"));
    EXPECT_EQ(Run(Transfer(local_.Sub("a:b.txt"), "a.txt", true)), REPLY_OK);
    EXPECT_EQ(LocalContent(local_.Sub("a_b.txt")), "down");
    EXPECT_FALSE(std::filesystem::exists(local_.Sub("a:b.txt")));

    ASSERT_TRUE(WriteWholeFile(local_.Sub("c:d.txt"), "up"));
    EXPECT_EQ(Run(Transfer(local_.Sub("c:d.txt"), "c.txt", false)), REPLY_OK);
    EXPECT_EQ(RemoteContent("c.txt"), "up");
}

// A download makes the missing local folders of its target, also on the path where the
// remote folder cannot be entered (SIZE and MDTM instead of a listing).
TEST_F(FtpFileTransferCases, MissingLocalFoldersAreMade)
{
    ASSERT_TRUE(server_.PutFile("a.txt", "abc"));
    EXPECT_EQ(Run(Transfer(local_.Sub("new/deeper/a.txt"), "a.txt", true)), REPLY_OK);
    EXPECT_EQ(LocalContent(local_.Sub("new/deeper/a.txt")), "abc");
    CTransferFileInfo unreachable = Transfer(local_.Sub("other/a.txt"), "a.txt", true);
    unreachable.m_RemotePath = CRemotePath("/no-such-folder/");
    EXPECT_EQ(Run(unreachable), kTransferCritical); // SIZE, MDTM, then a 550 to RETR
    EXPECT_TRUE(std::filesystem::is_directory(local_.Sub("other")));
}

} // namespace
