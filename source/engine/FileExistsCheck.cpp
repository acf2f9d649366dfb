/*
 * Works out whether a transfer would meet an existing file, and what the user's answer to that
 * means. FindRemoteFacts gathers what is known of the remote file, and Check sets it against the
 * local file and returns end bits, a question or neither. Once the question is answered,
 * ApplyAnswer turns the action into an outcome. The functions only read file status and return
 * results; carrying out an overwrite, resume or rename is left to the caller.
 */
#include "engine/FileExistsCheck.h"

#include "engine/EngineCommand.h"
#include "engine/LocalTarget.h"
#include "core/FileStatus.h"

#include <ctime>

namespace fileexists {

namespace {

// Names are compared exactly, including case. The result points into the listing and is valid only
// while the listing's entries stay in place.
const CDirectoryEntry* FindEntry(const CDirectoryListing* listing, const std::string& name)
{
    if (!listing)
        return nullptr;
    for (int i = 0; i < listing->m_nCount; ++i) {
        if (listing->m_pEntries[i].m_Name == name)
            return &listing->m_pEntries[i];
    }
    return nullptr;
}

// An unknown time becomes a null pointer, which ApplyAnswer tests before it compares times.
std::unique_ptr<platform::CTime> CopyTime(const std::optional<platform::CTime>& time)
{
    return time ? std::make_unique<platform::CTime>(*time) : nullptr;
}

// What is known of the local file. A size of -1 and an empty time mean unknown.
struct LocalFacts {
    bool exists = false;
    bool isFolder = false;
    std::int64_t size = -1;
    std::optional<platform::CTime> time;
};

LocalFacts ReadLocalFacts(const std::string& localFile)
{
    LocalFacts facts;
    CFileStatus64 status;
    if (!GetFileStatus64(localFile, status))
        return facts;
    if (status.m_attribute & CFileStatus64::kDirectory) {
        facts.exists = true;
        facts.isFolder = true;
        return facts;
    }
    std::int64_t size = 0;
    // `exists` is set only after the length has been read, so a file whose length cannot be had is
    // reported as missing.
    if (!GetFileLength64(localFile, size))
        return facts;
    facts.exists = true;
    facts.size = size;
    if (status.m_bMTimeValid && status.m_mtime.GetTime() != -1)
        facts.time = status.m_mtime;
    return facts;
}

} // namespace

// Reads the listed date as local time. A date without a time of day counts as midnight.
std::optional<platform::CTime> ListedTime(const CEntryDate& date)
{
    if (!date.m_bHasDate)
        return std::nullopt;
    std::tm fields{};
    // The tm fields count years from 1900 and months from 0, so March 2024 becomes 124 and 2.
    fields.tm_year = date.m_nYear - 1900;
    fields.tm_mon = date.m_nMonth - 1;
    fields.tm_mday = date.m_nDay;
    fields.tm_hour = date.m_bHasTime ? date.m_nHour : 0;
    fields.tm_min = date.m_bHasTime ? date.m_nMinute : 0;
    // A negative value lets mktime work out whether daylight saving time applied on that date.
    fields.tm_isdst = -1;
    // mktime rewrites the fields in place, so the originals are kept for the check. 31 February
    // 2023 comes back as 3 March, month 2 instead of 1; a listed month 0 goes in as -1 and comes
    // back as 11. Both are rejected.
    const int month = fields.tm_mon;
    const int day = fields.tm_mday;
    const std::time_t seconds = std::mktime(&fields);
    // mktime moves 31 February on to March; such a date was no date.
    if (seconds == static_cast<std::time_t>(-1) || fields.tm_mon != month || fields.tm_mday != day)
        return std::nullopt;
    return platform::CTime(seconds);
}

RemoteFacts FindRemoteFacts(const CDirectoryListing* listing, const std::string& remoteName,
                            const std::int64_t* sizeFromSize, const platform::CTime* timeFromMdtm)
{
    RemoteFacts facts;
    if (const CDirectoryEntry* entry = FindEntry(listing, remoteName)) {
        facts.found = true;
        facts.size = entry->m_nSize;
        facts.time = ListedTime(entry->m_Date);
    }
    // The listing comes first, and the separately queried size only fills a gap. A listed size of
    // 0 is a known size and stays.
    if (facts.size == -1 && sizeFromSize) {
        facts.size = *sizeFromSize;
        // A size or time obtained for the name shows that the file is there, even when the listing
        // lacks it.
        facts.found = true;
    }
    if (!facts.time && timeFromMdtm) {
        facts.time = *timeFromMdtm;
        facts.found = true;
    }
    return facts;
}

CheckResult Check(const CTransferFileInfo& transfer, const RemoteFacts& remote)
{
    CheckResult result;
    const bool download = transfer.m_bDownload != 0;
    const LocalFacts local = ReadLocalFacts(transfer.m_LocalFile);
    // A folder under the local name ends the transfer in both directions: it can be neither sent
    // as a file nor overwritten by one.
    if (local.isFolder) {
        result.endBits = REPLY_CRITICAL;
        return result;
    }
    if (!local.exists) {
        // An upload's source is missing; a download has nothing in its way.
        result.endBits = download ? 0 : REPLY_CRITICAL;
        return result;
    }
    // An upload to a name not known on the server has nothing to overwrite, so no question is
    // asked.
    if (!download && !remote.found)
        return result;

    auto question = std::make_unique<CFileExistsRequest>();
    const std::string localName = localtarget::FileNameOf(transfer.m_LocalFile);
    const std::string localFolder = localtarget::FolderOf(transfer.m_LocalFile);
    const std::string remoteFolder = transfer.m_RemotePath.GetPath();
    // "Existing" is the file that would be overwritten and "new" the one that would replace it. A
    // download therefore has the local file as existing, and an upload the remote one.
    if (download) {
        question->m_ExistingName = localName;
        question->m_NewName = transfer.m_RemoteFile;
        question->m_ExistingPath = localFolder;
        question->m_NewPath = remoteFolder;
        question->m_nExistingSize = local.size;
        question->m_nNewSize = remote.size;
        question->m_pExistingTime = CopyTime(local.time);
        question->m_pNewTime = CopyTime(remote.time);
    } else {
        question->m_ExistingName = transfer.m_RemoteFile;
        question->m_NewName = localName;
        question->m_ExistingPath = remoteFolder;
        question->m_NewPath = localFolder;
        question->m_nExistingSize = remote.size;
        question->m_nNewSize = local.size;
        question->m_pExistingTime = CopyTime(remote.time);
        question->m_pNewTime = CopyTime(local.time);
    }
    // The question carries its own copy of the transfer, so it does not depend on how long the
    // caller's object lives.
    question->m_pTransferFile = std::make_unique<CTransferFileInfo>(transfer);
    result.question = std::move(question);
    return result;
}

AnswerOutcome ApplyAnswer(int action, const CFileExistsRequest& request, const CTransferFileInfo& transfer,
                          const CDirectoryListing* listing)
{
    AnswerOutcome outcome;
    switch (action) {
    case FILEEXISTS_OVERWRITE:
        outcome.kind = AnswerOutcome::Kind::GoOn;
        break;
    case FILEEXISTS_OVERWRITEIFNEWER:
        // Equal times count as not newer: 10:00 against 10:00 is done, 10:01 against 10:00 goes
        // on. If either time is unknown, the transfer goes on and overwrites.
        outcome.kind = request.m_pNewTime && request.m_pExistingTime && *request.m_pNewTime <= *request.m_pExistingTime
                           ? AnswerOutcome::Kind::Done
                           : AnswerOutcome::Kind::GoOn;
        break;
    case FILEEXISTS_AUTORESUME:
        outcome.autoResume = true;
        [[fallthrough]];
    case FILEEXISTS_RESUME:
        outcome.kind = AnswerOutcome::Kind::GoOn;
        // An unknown existing size (-1) gives no point to resume from, so the transfer goes on
        // without resuming. A size of 0 still counts as a resume.
        outcome.resume = request.m_nExistingSize >= 0;
        break;
    // The answer brings the chosen name in m_ExistingName, the field that held the name in the way
    // when the question was asked.
    case FILEEXISTS_RENAME:
        // A download's new name goes into the transfer's own local folder, whatever the
        // owner did to the folder text: a name with a separator or ".." would lead
        // elsewhere.
        if (transfer.m_bDownload && !localtarget::IsPlainFileName(request.m_ExistingName)) {
            outcome.kind = AnswerOutcome::Kind::NameTaken;
        } else if (transfer.m_bDownload) {
            const std::string target =
                localtarget::ReplaceColonsInName(localtarget::FolderOf(transfer.m_LocalFile) + request.m_ExistingName);
            CFileStatus64 status;
            // The test uses the final path, after colons are replaced, so a clash that only the
            // replacement causes is found. A folder of that name counts as taken too.
            if (GetFileStatus64(target, status)) {
                outcome.kind = AnswerOutcome::Kind::NameTaken;
            } else {
                outcome.kind = AnswerOutcome::Kind::GoOn;
                outcome.newLocalFile = target;
            }
        } else if (FindEntry(listing, request.m_ExistingName)) {
            // For an upload only the listing is searched. Without a listing nothing is found and
            // the name is accepted.
            outcome.kind = AnswerOutcome::Kind::NameTaken;
        } else {
            outcome.kind = AnswerOutcome::Kind::GoOn;
            outcome.newRemoteFile = request.m_ExistingName;
        }
        break;
    case FILEEXISTS_SKIP:
        outcome.kind = AnswerOutcome::Kind::Done;
        break;
    default:
        // An unknown action gets a kind of its own, so the caller can tell it from a decision to
        // go on or stop.
        outcome.kind = AnswerOutcome::Kind::NotAnAction;
        break;
    }
    return outcome;
}

} // namespace fileexists
