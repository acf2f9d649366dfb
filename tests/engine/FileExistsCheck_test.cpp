/*
 * Drives the decision about a transfer whose target may already exist, in three steps.
 * FindRemoteFacts gathers what is known of the remote file, Check compares that with the local
 * file and yields error bits, a question or neither, and ApplyAnswer turns the owner's answer into
 * an outcome: go on, done, name taken or not an action. The functions are called directly with
 * hand-built listings and requests, so no engine or connection runs. The local side is real files
 * in a temporary folder, because the existence and size of the local file are read from disk.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/EngineCommand.h"
#include "engine/FileExistsCheck.h"
#include "TempFolder.h"

using namespace fileexists;

namespace {

CDirectoryEntry Entry(const std::string& name, std::int64_t size)
{
    CDirectoryEntry entry;
    entry.m_Name = name;
    entry.m_nSize = size;
    entry.m_bUnsure = false;
    return entry;
}

// Entry order is part of the input: a lookup by name takes the first exact match, so callers place
// duplicates on purpose.
CDirectoryListing Listing(std::vector<CDirectoryEntry> entries)
{
    CDirectoryListing listing;
    listing.SetEntries(std::move(entries));
    return listing;
}

class FileExistsCheckTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on without its
    // folder.
    void SetUp() override { ASSERT_TRUE(temp_.ok()); }

    std::string MakeFile(const std::string& name, const std::string& content)
    {
        const std::string path = temp_.Sub(name);
        // The stream is a temporary that closes at the end of this statement, so the whole content
        // is on disk before the path is handed out. Binary mode keeps the size equal to
        // content.size().
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    // The remote side is fixed as /pub/remote.bin; only the local path and the direction vary. The
    // direction decides which side counts as existing: the local file for a download, the remote
    // one for an upload.
    CTransferFileInfo Transfer(const std::string& localFile, bool download)
    {
        CTransferFileInfo transfer;
        transfer.m_LocalFile = localFile;
        transfer.m_RemoteFile = "remote.bin";
        transfer.m_RemotePath.SetPath("/pub/");
        transfer.m_bDownload = download ? 1 : 0;
        return transfer;
    }

    testsupport::TempFolder temp_;
};

TEST_F(FileExistsCheckTest, RemoteFactsComeFromTheListingThenSizeAndMdtm)
{
    CDirectoryEntry dated = Entry("remote.bin", 100);
    dated.m_Date.m_bHasDate = true;
    dated.m_Date.m_nYear = 2020;
    dated.m_Date.m_nMonth = 5;
    dated.m_Date.m_nDay = 17;
    // Three near matches in one listing: "Remote.bin" differs in case and must be passed over, the
    // dated entry is the first exact match, and the last is a duplicate that must not replace it.
    // The sizes 5, 100 and 7 tell which one was taken.
    const CDirectoryListing listing = Listing({Entry("Remote.bin", 5), dated, Entry("remote.bin", 7)});
    const std::int64_t sizeFromSize = 42;
    const platform::CTime mdtm(1000);

    // The SIZE and MDTM values are passed as well and must lose to the listing; a size of 42 or a
    // time of 1000 here would mean the order of sources had changed.
    RemoteFacts facts = FindRemoteFacts(&listing, "remote.bin", &sizeFromSize, &mdtm);
    EXPECT_TRUE(facts.found);
    EXPECT_EQ(facts.size, 100); // the first entry of exactly that name
    ASSERT_TRUE(facts.time);
    // The expected time goes through the same ListedTime conversion, so this checks that the
    // entry's own date was used, not which second it converts to.
    EXPECT_EQ(*facts.time, *ListedTime(dated.m_Date));

    // The listing is there but lacks the name, and neither SIZE nor MDTM helps. The size then
    // stays at -1, which stands for unknown, since 0 is a valid size.
    facts = FindRemoteFacts(&listing, "missing", nullptr, nullptr);
    EXPECT_FALSE(facts.found);
    EXPECT_EQ(facts.size, -1);

    // LIST refused: SIZE alone makes the file known, MDTM alone too.
    facts = FindRemoteFacts(nullptr, "remote.bin", &sizeFromSize, nullptr);
    EXPECT_TRUE(facts.found);
    EXPECT_EQ(facts.size, 42);
    facts = FindRemoteFacts(nullptr, "remote.bin", nullptr, &mdtm);
    EXPECT_TRUE(facts.found);
    EXPECT_EQ(facts.time, mdtm);
}

TEST_F(FileExistsCheckTest, WhenTheCheckAsks)
{
    const std::string existing = MakeFile("local.bin", "12345");
    const std::string missing = temp_.Sub("missing.bin");
    // Left as constructed: not found, size -1 and no time, as after a lookup that learned nothing.
    RemoteFacts unknown;
    RemoteFacts known;
    known.found = true;
    known.size = 9;
    known.time = platform::CTime(2000);

    // A download into a missing file asks nothing.
    CheckResult result = Check(Transfer(missing, true), unknown);
    EXPECT_EQ(result.endBits, 0);
    EXPECT_FALSE(result.question);

    // A download onto an existing file always asks, also with nothing known remotely.
    result = Check(Transfer(existing, true), unknown);
    EXPECT_EQ(result.endBits, 0);
    // A fatal check, because the lines below dereference the question.
    ASSERT_TRUE(result.question);
    EXPECT_EQ(result.question->m_ExistingName, "local.bin");
    // The folder is reported with a trailing slash, in the same form as the remote "/pub/", while
    // the name is held separately.
    EXPECT_EQ(result.question->m_ExistingPath, temp_.path() + "/");
    EXPECT_EQ(result.question->m_NewName, "remote.bin");
    EXPECT_EQ(result.question->m_NewPath, "/pub/");
    EXPECT_EQ(result.question->m_nExistingSize, 5);
    // The remote side is unknown here, so the question says so with -1 and a null time instead of
    // being dropped.
    EXPECT_EQ(result.question->m_nNewSize, -1);
    EXPECT_TRUE(result.question->m_pExistingTime);
    EXPECT_FALSE(result.question->m_pNewTime);
    ASSERT_TRUE(result.question->m_pTransferFile);
    EXPECT_EQ(result.question->m_pTransferFile->m_LocalFile, existing);

    // An upload asks only when the remote file is known to exist.
    result = Check(Transfer(existing, false), unknown);
    EXPECT_EQ(result.endBits, 0);
    EXPECT_FALSE(result.question);
    // For an upload the sides swap: the existing file is now the remote one with 9 bytes and time
    // 2000, and the new one is the local file with its 5 bytes from disk.
    result = Check(Transfer(existing, false), known);
    ASSERT_TRUE(result.question);
    EXPECT_EQ(result.question->m_ExistingName, "remote.bin");
    EXPECT_EQ(result.question->m_nExistingSize, 9);
    EXPECT_EQ(*result.question->m_pExistingTime, platform::CTime(2000));
    EXPECT_EQ(result.question->m_NewName, "local.bin");
    EXPECT_EQ(result.question->m_nNewSize, 5);

    // A missing upload source, or a folder as the local file, is a critical error.
    EXPECT_EQ(Check(Transfer(missing, false), known).endBits, REPLY_CRITICAL);
    EXPECT_EQ(Check(Transfer(temp_.path(), true), unknown).endBits, REPLY_CRITICAL);
    EXPECT_EQ(Check(Transfer(temp_.path(), false), known).endBits, REPLY_CRITICAL);
}

TEST_F(FileExistsCheckTest, EveryAnswer)
{
    using Kind = AnswerOutcome::Kind;
    const CTransferFileInfo download = Transfer(MakeFile("local.bin", "abc"), true);
    MakeFile("taken.bin", "");

    // Builds a request with only the fields the answers look at. A nullopt time leaves the pointer
    // null, which means the time is unknown, and a size of -1 means the same for the size.
    auto request = [](std::int64_t existingSize, std::optional<std::time_t> existingTime,
                      std::optional<std::time_t> newTime, const std::string& name = "") {
        auto r = std::make_unique<CFileExistsRequest>();
        r->m_nExistingSize = existingSize;
        if (existingTime)
            r->m_pExistingTime = std::make_unique<platform::CTime>(*existingTime);
        if (newTime)
            r->m_pNewTime = std::make_unique<platform::CTime>(*newTime);
        r->m_ExistingName = name;
        return r;
    };

    struct Case {
        const char* what;
        int action;
        std::unique_ptr<CFileExistsRequest> request;
        Kind kind;
        bool resume;
    };
    // For this download the existing time is the target's and the new time the source's. With a
    // target time of 10, a source at 11 overwrites while 10 and 9 skip; if either time is unknown
    // the file is overwritten. Resuming needs a known size: 3 and 0 resume, but -1 starts from the
    // beginning. A plain array is used because the rows hold a unique_ptr and cannot be copied out
    // of a vector's initializer list.
    Case cases[] = {
        {"overwrite", FILEEXISTS_OVERWRITE, request(3, 10, 20), Kind::GoOn, false},
        {"newer: equal times skip", FILEEXISTS_OVERWRITEIFNEWER, request(3, 10, 10), Kind::Done, false},
        {"newer: older source skips", FILEEXISTS_OVERWRITEIFNEWER, request(3, 10, 9), Kind::Done, false},
        {"newer: one second later", FILEEXISTS_OVERWRITEIFNEWER, request(3, 10, 11), Kind::GoOn, false},
        {"newer: no target time", FILEEXISTS_OVERWRITEIFNEWER, request(3, std::nullopt, 11), Kind::GoOn, false},
        {"newer: no source time", FILEEXISTS_OVERWRITEIFNEWER, request(3, 10, std::nullopt), Kind::GoOn, false},
        {"resume", FILEEXISTS_RESUME, request(3, 10, 20), Kind::GoOn, true},
        {"resume without a size", FILEEXISTS_RESUME, request(-1, 10, 20), Kind::GoOn, false},
        {"resume from nothing", FILEEXISTS_RESUME, request(0, 10, 20), Kind::GoOn, true},
        {"auto-resume", FILEEXISTS_AUTORESUME, request(3, 10, 20), Kind::GoOn, true},
        {"skip", FILEEXISTS_SKIP, request(3, 10, 20), Kind::Done, false},
        {"no action", 6, request(3, 10, 20), Kind::NotAnAction, false},
        {"ask is no answer", FILEEXISTS_ASK, request(3, 10, 20), Kind::NotAnAction, false},
    };
    for (Case& c : cases) {
        const AnswerOutcome outcome = ApplyAnswer(c.action, *c.request, download, nullptr);
        EXPECT_EQ(outcome.kind, c.kind) << c.what;
        EXPECT_EQ(outcome.resume, c.resume) << c.what;
        // Both resume answers set resume, but only the automatic one sets autoResume, so the two
        // flags are checked apart.
        EXPECT_EQ(outcome.autoResume, c.action == FILEEXISTS_AUTORESUME) << c.what;
    }
}

TEST_F(FileExistsCheckTest, RenameAnswers)
{
    using Kind = AnswerOutcome::Kind;
    const CTransferFileInfo download = Transfer(MakeFile("local.bin", "abc"), true);
    // Must be on disk before the cases run: for a download, whether a name is taken is decided by
    // the folder itself.
    MakeFile("taken.bin", "");
    CFileExistsRequest request;
    // The owner's folder text is not followed: the new name goes into the transfer's folder.
    request.m_ExistingPath = "/somewhere/else/";

    struct Case {
        const char* newName;
        Kind kind;
        const char* newLocalName;
    };
    // A colon is replaced and the name accepted, so "a:b.bin" becomes "a_b.bin". Names with a
    // slash and the empty name are refused with the same outcome as a name in use, so the owner
    // gets one kind of refusal to handle.
    const Case cases[] = {
        {"fresh.bin", Kind::GoOn, "fresh.bin"}, {"a:b.bin", Kind::GoOn, "a_b.bin"}, {"taken.bin", Kind::NameTaken, ""},
        {"../escape.bin", Kind::NameTaken, ""}, {"sub/x.bin", Kind::NameTaken, ""}, {"", Kind::NameTaken, ""},
    };
    for (const Case& c : cases) {
        request.m_ExistingName = c.newName;
        const AnswerOutcome outcome = ApplyAnswer(FILEEXISTS_RENAME, request, download, nullptr);
        EXPECT_EQ(outcome.kind, c.kind) << c.newName;
        if (c.kind == Kind::GoOn) {
            // A download gets a full local path, whereas an upload further down gets a bare remote
            // name. The field for the other side stays empty.
            EXPECT_EQ(outcome.newLocalFile, temp_.Sub(c.newLocalName)) << c.newName;
        }
        EXPECT_TRUE(outcome.newRemoteFile.empty());
    }

    // An upload takes the new remote name unless the current listing shows it.
    const CTransferFileInfo upload = Transfer(temp_.Sub("local.bin"), false);
    request.m_ExistingName = "other.bin";
    // With no listing there is nothing to compare the name with, so it is accepted; the same name
    // is refused below once a listing shows it.
    AnswerOutcome outcome = ApplyAnswer(FILEEXISTS_RENAME, request, upload, nullptr);
    EXPECT_EQ(outcome.kind, Kind::GoOn);
    EXPECT_EQ(outcome.newRemoteFile, "other.bin");
    const CDirectoryListing listing = Listing({Entry("other.bin", 1)});
    outcome = ApplyAnswer(FILEEXISTS_RENAME, request, upload, &listing);
    EXPECT_EQ(outcome.kind, Kind::NameTaken);
    request.m_ExistingName = "Other.bin"; // names compare case-sensitively
    EXPECT_EQ(ApplyAnswer(FILEEXISTS_RENAME, request, upload, &listing).kind, Kind::GoOn);
}

} // namespace
