// The file transfer: CD to the remote folder (making it for an upload), the target looked
// up in a listing, the file-exists question, then GET or PUT; and its progress reports.
#include "core/FileStatus.h"
#include "core/LogLine.h"
#include "core/NotifyKinds.h"
#include "core/OptionTable.h"
#include "core/PathText.h"
#include "core/SettingsStore.h"
#include "engine/AsyncRequest.h"
#include "engine/FileExistsCheck.h"
#include "engine/LocalTarget.h"
#include "engine/MainThread.h"
#include "engine/Notifications.h"
#include "engine/TransferStatus.h"
#include "engine/sftp/SftpControlSocket.h"
#include "engine/sftp/SftpOperationData.h"
#include "platform/Messages.h"

#include "StringTable.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstring>

namespace {

// True when the listing has no usable size for the file: the folder must be listed again.
bool NeedsFreshListing(const CDirectoryListing& listing, const std::string& name)
{
    for (int i = 0; i < listing.m_nCount; ++i) {
        const CDirectoryEntry& entry = listing.m_pEntries[i];
        if (entry.m_Name == name)
            return entry.m_bUnsure || entry.m_nSize == -1;
    }
    // A name the listing lacks gives false: the file counts as not there, and the transfer goes on
    // without another LIST.
    return false;
}

// The pointer leads into the listing's own entry array, so it holds only as long as that listing
// is neither replaced nor refilled. Null stands for both no listing and no such name.
const CDirectoryEntry* FindEntry(const CDirectoryListing* listing, const std::string& name)
{
    if (listing == nullptr)
        return nullptr;
    for (int i = 0; i < listing->m_nCount; ++i) {
        if (listing->m_pEntries[i].m_Name == name)
            return &listing->m_pEntries[i];
    }
    return nullptr;
}

// One report per 1/50 s for all SFTP connections of the process.
std::atomic<std::int64_t> g_LastStatusMilliseconds{0};

// Taken from the steady clock, so a change of the system time can't stall or flood the progress
// reports. Only differences between two values mean something.
std::int64_t NowMilliseconds()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

// Gives null when the operation holds no data or the data of another kind of operation.
// FileTransfer tests this before it passes an answer on; the step methods behind it rely on that
// test and dereference the result directly.
CSftpTransferData* CSftpControlSocket::TransferData()
{
    return dynamic_cast<CSftpTransferData*>(m_Operation.pData.get());
}

// Called once with the file to begin a transfer, then with a null pointer for each later step.
// Which step comes next is read from the operation's state, not from the arguments; bFinish and
// nError only reach the log.
void CSftpControlSocket::FileTransfer(const CTransferFileInfo* pTransferFile, bool bFinish, int nError)
{
    LogMessageAt(__FILE__, __LINE__, LOGTYPE_DEBUG_VERBOSE, "FileTransfer(%d, %s, %d)  OpMode=%d OpState=%d",
                 static_cast<int>(reinterpret_cast<std::uintptr_t>(pTransferFile)), bFinish ? "TRUE" : "FALSE", nError,
                 m_Operation.nOpMode, m_Operation.OpState);
    if (!m_pOwner->IsConnected()) {
        // StartTransfer has not run on a first call, so the mode bits are set here and the reset
        // sees a transfer with its direction.
        if (pTransferFile != nullptr)
            m_Operation.nOpMode = OPMODE_TRANSFER | (pTransferFile->m_bDownload ? OPMODE_DOWNLOAD : OPMODE_UPLOAD);
        ResetOperation(REPLY_ERROR | REPLY_DISCONNECTED);
        return;
    }
    if (!m_Operation.HasStarted()) {
        if (pTransferFile == nullptr) {
            ResetOperation(REPLY_ERROR);
            return;
        }
        StartTransfer(*pTransferFile);
        return;
    }
    if (!TransferData()) {
        ResetOperation(REPLY_ERROR);
        return;
    }
    OnTransferAnswer();
}

// Picks the latest step the transfer can begin at. CD is skipped when the thread is already in the
// remote folder, and LIST when the held or cached listing has a usable entry for the file, or none
// at all. With both skipped, the file-exists check runs at once.
void CSftpControlSocket::StartTransfer(const CTransferFileInfo& file)
{
    const bool download = file.m_bDownload != 0;
    if (download)
        ShowStatus(TextFor(2008, file.m_RemotePath.FormatFilename(file.m_RemoteFile)), LOGTYPE_STATUS);
    else
        ShowStatus(TextFor(2021, file.m_LocalFile), LOGTYPE_STATUS);
    m_Operation.nOpMode = OPMODE_TRANSFER | (download ? OPMODE_DOWNLOAD : OPMODE_UPLOAD);
    auto data = std::make_unique<CSftpTransferData>();
    data->m_TransferFile = file;
    data->m_bAscii = file.m_nTransferMode == TRANSFERMODE_ASCII;
    data->m_pParser = NewListParser();
    if (download) {
        // The local file lies below the folder the transfer names, whatever the remote
        // name holds; a ':' in the name becomes '_'.
        std::string confined;
        // Colons are replaced before the path is confined, so the check sees the name that will
        // really be written. A refused path ends the transfer before anything is sent to the
        // helper.
        if (!localtarget::ConfineLocalFile(localtarget::ReplaceColonsInName(file.m_LocalFile), confined)) {
            m_Operation.pData = std::move(data);
            ShowStatus(TextFor(2125, file.m_LocalFile), LOGTYPE_ERROR);
            ResetOperation(REPLY_CRITICAL);
            return;
        }
        // From here on the local name must come from the operation's data; the parameter still
        // carries the name as it was before confinement.
        data->m_TransferFile.m_LocalFile = confined;
    }
    m_Operation.pData = std::move(data);
    CSftpTransferData& transfer = *TransferData();

    CRemotePath current;
    m_pOwner->GetCurrentPath(current);
    // An empty current path means the folder is not known, so it is handled like a different one
    // and a CD is sent.
    if (current.IsEmpty() || current != file.m_RemotePath) {
        m_Operation.SetState(SftpTransferState::AwaitCdFolder);
        SendTransferState();
        return;
    }
    CDirectoryListing listing;
    if (m_pDirectoryListing) {
        if (NeedsFreshListing(*m_pDirectoryListing, transfer.m_TransferFile.m_RemoteFile)) {
            // Dropped before the LIST goes out: if that LIST fails, the file-exists check then
            // runs without a listing instead of with the outdated size.
            m_pDirectoryListing.reset();
            m_Operation.SetState(SftpTransferState::AwaitList);
            SendTransferState();
            return;
        }
    } else if (!FindUsableListing(file.m_RemotePath, false, listing)) {
        m_Operation.SetState(SftpTransferState::AwaitList);
        SendTransferState();
        return;
    } else {
        SetDirectoryListing(listing, true);
    }
    RunFileExistsStep();
}

// Needs a running transfer, whose remote file name it reads. The listing may already be filled
// when the result is false, because the lookup can succeed and the entry still lack a size; use it
// only on true.
bool CSftpControlSocket::FindUsableListing(const CRemotePath& folder, bool forceLookup, CDirectoryListing& listing)
{
    CServerInfo server;
    m_pOwner->GetCurrentServer(server);
    return m_ListingCache.Lookup(folder, server, listing, forceLookup) &&
           !NeedsFreshListing(listing, TransferData()->m_TransferFile.m_RemoteFile);
}

// Runs the file-exists check and, unless a question is now open, sends GET or PUT. All the ways
// through CD, folder making and LIST meet here.
void CSftpControlSocket::RunFileExistsStep()
{
    if (!(m_Operation.nOpMode & OPMODE_TRANSFER) || !TransferData())
        return;
    // Set before the check, which changes it to AwaitFileExists when it posts a question. The test
    // at the end of this method tells the two outcomes apart by this state.
    m_Operation.SetState(SftpTransferState::AwaitGetPut);
    const int bits = CheckFileExists();
    if (bits) {
        ResetOperation(bits);
        return;
    }
    CSftpTransferData& data = *TransferData();
    // Done here even when a question is open, because the path from the answer to GET goes through
    // SendTransferState and does not return to this method.
    if (data.m_TransferFile.m_bDownload)
        localtarget::CreateLocalFolders(data.m_TransferFile.m_LocalFile);
    if (m_Operation.IsIn(SftpTransferState::AwaitGetPut))
        SendTransferState();
}

// Sends the command that belongs to the current state, so SetState has to come first. When the
// helper can't be written to, the connection is closed, as no answer would ever move the operation
// on.
void CSftpControlSocket::SendTransferState()
{
    CSftpTransferData& data = *TransferData();
    const CRemotePath& folder = data.m_TransferFile.m_RemotePath;
    bool sent = true;
    switch (m_Operation.StateAs<SftpTransferState>()) {
    case SftpTransferState::AwaitCdFolder:
    case SftpTransferState::AwaitCdMadeFolder:
        sent = SendTextToHelper(sftpwire::ENGINE_CD, folder.GetPath());
        break;
    case SftpTransferState::MakingFolders:
        // Only the first CD of the folder chain is sent from here; OnTransferMakeDirAnswer sends
        // the rest. For /a/b/c the chain starts with m_MakingFolder /a/b, the list of folders to
        // make holding c, and a CD to /a/b.
        if (data.m_MakeFolderStep == SftpMakeFolderStep::NotStarted) {
            data.m_MakingFolder = folder.GetParent();
            data.m_FoldersToMake.push_front(folder.GetLastSegment());
            data.m_MakeFolderStep = SftpMakeFolderStep::AwaitCdAncestor;
            sent = SendTextToHelper(sftpwire::ENGINE_CD, data.m_MakingFolder.GetPath());
        }
        break;
    case SftpTransferState::AwaitList:
        // A new parser keeps lines of an earlier LIST out of this one. Clearing the start time
        // makes PostTransferStatus ignore the bytes of the listing, which are not part of the
        // file.
        data.m_pParser = NewListParser();
        data.m_StartTime.reset();
        sent = SendToHelper(sftpwire::ENGINE_LIST, "");
        break;
    case SftpTransferState::AwaitGetPut:
        // SendGetOrPut closes the connection itself when sending fails, hence the return past the
        // check below.
        SendGetOrPut();
        return;
    // Nothing goes to the helper while the user is being asked; ApplyFileExistsAnswer moves the
    // transfer on.
    case SftpTransferState::AwaitFileExists:
        break;
    }
    if (!sent)
        DoClose();
}

// Takes the helper's answer to whatever SendTransferState sent last and chooses the next state.
// FileTransfer has already made sure that the data belongs to a transfer.
void CSftpControlSocket::OnTransferAnswer()
{
    CSftpTransferData& data = *TransferData();
    switch (m_Operation.StateAs<SftpTransferState>()) {
    case SftpTransferState::AwaitCdFolder:
        // A refused CD need not end the transfer. A download tries the file by its full path,
        // since the helper is not in its folder; an upload sets out to make the missing folders.
        if (m_bReplyError) {
            if (data.m_TransferFile.m_bDownload) {
                data.m_bUseFullPath = true;
                RunFileExistsStep();
            } else {
                m_Operation.SetState(SftpTransferState::MakingFolders);
                SendTransferState();
            }
            return;
        }
        OnTransferFolderReached();
        return;
    case SftpTransferState::MakingFolders:
        OnTransferMakeDirAnswer();
        return;
    case SftpTransferState::AwaitCdMadeFolder:
        // The folders have been made by now, so a second refusal is final. Going back to
        // MakingFolders from here could repeat without end.
        if (m_bReplyError) {
            ResetOperation(REPLY_CRITICAL | REPLY_ERROR);
            return;
        }
        OnTransferFolderReached();
        return;
    case SftpTransferState::AwaitList:
        OnTransferListAnswer();
        return;
    case SftpTransferState::AwaitGetPut:
        if (m_bReplyError) {
            ResetOperation(REPLY_ERROR);
            return;
        }
        // Comes after the helper has reported success, so later writes don't change the time
        // again, and before the reset, because it reads the operation's data.
        SetDownloadedFileTime();
        ResetOperation(REPLY_OK);
        return;
    case SftpTransferState::AwaitFileExists:
        // m_WaitingState is set only by an answer that lets the transfer go on. An answer that is
        // no known action arrives here without it, and the transfer ends with an error.
        if (!data.m_WaitingState) {
            ResetOperation(REPLY_ERROR);
            return;
        }
        m_Operation.SetState(*data.m_WaitingState);
        SendTransferState();
        return;
    default:
        return;
    }
}

// Follows a successful CD, either the first one or the one after the folders were made. It
// confirms the folder, then takes the listing from the cache or asks for a new one.
void CSftpControlSocket::OnTransferFolderReached()
{
    CSftpTransferData& data = *TransferData();
    CRemotePath reached;
    // ReadWorkingPath has already ended the operation when it returns false, so there is nothing
    // left to do.
    if (!ReadWorkingPath(reached, data.m_PathText))
        return;
    // The helper must report the very folder that was asked for. Had the CD led elsewhere, the
    // bare file name sent later would mean a file in another folder.
    if (reached != data.m_TransferFile.m_RemotePath) {
        ResetOperation(REPLY_CRITICAL | REPLY_ERROR);
        return;
    }
    CDirectoryListing listing;
    if (FindUsableListing(reached, false, listing)) {
        SetDirectoryListing(listing, true);
        RunFileExistsStep();
        return;
    }
    m_Operation.SetState(SftpTransferState::AwaitList);
    SendTransferState();
}

// Climbs until a CD works, then goes down again with MKD and CD in turn. With /a/b/c wanted and
// only /a there: CD /a/b fails, CD /a works, MKD b, CD /a/b, MKD c, and AwaitCdMadeFolder sends
// the last CD to /a/b/c.
void CSftpControlSocket::OnTransferMakeDirAnswer()
{
    CSftpTransferData& data = *TransferData();
    bool sent = true;
    switch (data.m_MakeFolderStep) {
    case SftpMakeFolderStep::AwaitCdAncestor:
    case SftpMakeFolderStep::AwaitCdMade:
        if (m_bReplyError) {
            // Climbing is meant for the search for an existing ancestor. A refused CD into a
            // folder the chain has just tried to make, or a refusal at the top, where there is no
            // parent left, ends the transfer.
            if (data.m_MakeFolderStep == SftpMakeFolderStep::AwaitCdMade || !data.m_MakingFolder.HasParent()) {
                ResetOperation(REPLY_ERROR);
                return;
            }
            // The segment goes to the front because the list is worked off from the top folder
            // down: with c already in it, a refused /a/b makes it b, c.
            data.m_FoldersToMake.push_front(data.m_MakingFolder.GetLastSegment());
            data.m_MakingFolder = data.m_MakingFolder.GetParent();
            sent = SendTextToHelper(sftpwire::ENGINE_CD, data.m_MakingFolder.GetPath());
            break;
        }
        m_pOwner->SetCurrentPath(data.m_MakingFolder);
        if (data.m_MakeFolderStep == SftpMakeFolderStep::AwaitCdAncestor && !m_pDirectoryListing) {
            CDirectoryListing listing;
            if (m_ListingCache.Lookup(data.m_MakingFolder, m_Server, listing, true))
                SetDirectoryListing(listing, true);
        }
        data.m_MakeFolderStep = SftpMakeFolderStep::AwaitMkd;
        // m_MakingFolder now names the folder being made, not the one the helper is in. MKD gets
        // only the last segment, relative to the helper's folder, and the segment is removed after
        // both uses.
        data.m_MakingFolder.AddSubdir(data.m_FoldersToMake.front());
        sent = SendTextToHelper(sftpwire::ENGINE_MKD, data.m_FoldersToMake.front());
        data.m_FoldersToMake.pop_front();
        break;
    case SftpMakeFolderStep::AwaitMkd: // a refusal does not stop the chain, the CD that follows decides
        if (!m_bReplyError)
            AddMadeFolderToCache(data.m_MakingFolder);
        // Another folder is to be made inside this one, so the helper has to enter it first. With
        // the list empty, m_MakingFolder is the transfer's remote folder and the last CD is left
        // to SendTransferState.
        if (!data.m_FoldersToMake.empty()) {
            data.m_MakeFolderStep = SftpMakeFolderStep::AwaitCdMade;
            sent = SendTextToHelper(sftpwire::ENGINE_CD, data.m_MakingFolder.GetPath());
        } else {
            m_Operation.SetState(SftpTransferState::AwaitCdMadeFolder);
            SendTransferState();
            return;
        }
        break;
    default:
        ResetOperation(REPLY_ERROR);
        return;
    }
    if (!sent)
        DoClose();
}

// Enters a newly made folder into the cached listing of its parent, so that the listing shows it
// without another LIST. A folder without a parent has no listing to be entered in.
void CSftpControlSocket::AddMadeFolderToCache(const CRemotePath& folder)
{
    if (!folder.HasParent())
        return;
    const CRemotePath parent = folder.GetParent();
    const std::string name = folder.GetLastSegment();
    // Held from the lookup to the hand-on, so that no other user of the cache changes the parent's
    // listing in between and has that change overwritten.
    CListingCache::ScopedLock lock(m_ListingCache);
    CDirectoryListing listing;
    bool keepTime = false;
    if (!FindFolderListing(parent, listing, keepTime)) {
        listing = CDirectoryListing();
        listing.m_Path = parent;
        listing.m_Server = m_Server;
    }
    bool known = false;
    for (int i = 0; i < listing.m_nCount && !known; ++i)
        known = listing.m_pEntries[i].m_Name == name;
    if (known) {
        LogMessageAt(__FILE__, __LINE__, LOGTYPE_DEBUG_WARNING, "Dir already exists in cache!");
    } else {
        // The entries are copied out, extended and put back as a whole. An empty listing gives an
        // empty range here.
        std::vector<CDirectoryEntry> entries(listing.m_pEntries.get(), listing.m_pEntries.get() + listing.m_nCount);
        CDirectoryEntry entry;
        entry.m_Name = name;
        entry.m_LowerName = pathtext::LowerAscii(name);
        entry.m_bDir = true;
        // A folder has no size, and -1 says so. NeedsFreshListing reads the same value as a reason
        // to list again if a transfer names this entry.
        entry.m_nSize = -1;
        entry.m_bUnsure = false;
        entries.push_back(std::move(entry));
        listing.SetEntries(std::move(entries));
        HandOnListing(listing, keepTime);
    }
}

// Runs once for each answer to LIST. Answers with text carry listing lines and leave the state as
// it is; the empty answer marks the end and has the listing built.
void CSftpControlSocket::OnTransferListAnswer()
{
    CSftpTransferData& data = *TransferData();
    // A folder that can't be listed does not stop the transfer; the file-exists check then works
    // with what is held.
    if (m_bReplyError) {
        RunFileExistsStep();
        return;
    }
    if (!m_Reply.empty()) {
        AddListingLines(*data.m_pParser);
        return;
    }
    CDirectoryListing listing;
    if (!BuildListing(*data.m_pParser, data.m_PathText, data.m_TransferFile.m_RemotePath, listing)) {
        m_pDirectoryListing.reset();
        ResetOperation(REPLY_ERROR);
        return;
    }
    ShowStatusId(resources::text::kListingSuccessful, LOGTYPE_STATUS);
    {
        // Lookup, merge and store share one lock, so a listing stored by another connection in
        // between is not lost. The block ends before the listing is handed on.
        CListingCache::ScopedLock lock(m_ListingCache);
        CDirectoryListing older;
        if (m_ListingCache.Lookup(listing.m_Path, m_Server, older, true))
            listing.Merge(older, platform::CTime::GetCurrentTime());
        m_ListingCache.Store(listing);
    }
    SetDirectoryListing(listing, true);
    RunFileExistsStep();
}

// A result other than 0 holds the reply bits to end the transfer with. On 0 the state tells the
// rest: AwaitGetPut to go on at once, AwaitFileExists when a question was posted.
int CSftpControlSocket::CheckFileExists()
{
    CSftpTransferData* data = TransferData();
    if (!data)
        return REPLY_ERROR;
    const fileexists::RemoteFacts remote =
        fileexists::FindRemoteFacts(m_pDirectoryListing.get(), data->m_TransferFile.m_RemoteFile, nullptr, nullptr);
    fileexists::CheckResult result = fileexists::Check(data->m_TransferFile, remote);
    if (result.endBits)
        return result.endBits;
    if (!result.question) {
        m_Operation.SetState(SftpTransferState::AwaitGetPut);
        return 0;
    }
    // The number must be set before the post, which takes over the question.
    result.question->m_nRequestID = m_pOwner->NextRequestID();
    if (!PostAsyncRequest(m_pOwner->GetOwnerWindow(), m_pOwner->GetReplyMessageID(), std::move(result.question)))
        return REPLY_ERROR;
    m_Operation.SetState(SftpTransferState::AwaitFileExists);
    return 0;
}

// Applies the user's choice, then steps the transfer through FileTransfer as if an answer had come
// from the helper.
void CSftpControlSocket::ApplyFileExistsAnswer(int nAction, CFileExistsRequest* pRequest)
{
    CSftpTransferData* data = TransferData();
    // An answer for a transfer that no longer waits for it changes nothing.
    if (!pRequest || !(m_Operation.nOpMode & OPMODE_TRANSFER) ||
        !m_Operation.IsIn(SftpTransferState::AwaitFileExists) || !data)
        return;
    // Cleared first, so that only an answer that asks for a resume leaves it set.
    data->m_bResume = false;
    const fileexists::AnswerOutcome outcome =
        fileexists::ApplyAnswer(nAction, *pRequest, data->m_TransferFile, m_pDirectoryListing.get());
    using Kind = fileexists::AnswerOutcome::Kind;
    switch (outcome.kind) {
    case Kind::GoOn:
        data->m_bResume = outcome.resume;
        if (!outcome.newLocalFile.empty())
            data->m_TransferFile.m_LocalFile = outcome.newLocalFile;
        if (!outcome.newRemoteFile.empty())
            data->m_TransferFile.m_RemoteFile = outcome.newRemoteFile;
        // The state stays AwaitFileExists until OnTransferAnswer picks this value up and sends GET
        // or PUT. A changed name is not put through the file-exists check again.
        data->m_WaitingState = SftpTransferState::AwaitGetPut;
        FileTransfer(nullptr, false, 0);
        break;
    // The answer settles the transfer without a GET or PUT, which counts as success.
    case Kind::Done:
        ResetOperation(REPLY_OK);
        break;
    case Kind::NameTaken:
        ShowStatusId(resources::text::kEnterDifferentFilename, LOGTYPE_ERROR);
        ResetOperation(REPLY_CRITICAL | REPLY_ERROR);
        break;
    case Kind::NotAnAction:
        FileTransfer(nullptr, false, 0);
        break;
    }
}

// Works out the sizes for the progress reports, then sends the request. A resumed download of 1000
// bytes with 400 already on disk gets offset 400 and 600 bytes left; without resume the offset is
// 0 and 1000 are left.
void CSftpControlSocket::SendGetOrPut()
{
    CSftpTransferData& data = *TransferData();
    const CTransferFileInfo& file = data.m_TransferFile;
    const bool download = file.m_bDownload != 0;
    if (const CDirectoryEntry* entry = FindEntry(m_pDirectoryListing.get(), file.m_RemoteFile)) {
        if (download) {
            data.m_RemoteTime = fileexists::ListedTime(entry->m_Date);
            data.m_nTotalSize = entry->m_nSize;
        } else if (data.m_bResume) {
            // For a resumed upload the offset is the size of the remote file, for a download that
            // of the local one: it is the side being written that counts.
            data.m_nResumeOffset = entry->m_nSize;
        }
    }
    std::int64_t localSize = -1;
    const bool haveLocal = GetFileLength64(file.m_LocalFile, localSize);
    if (download)
        data.m_nResumeOffset = data.m_bResume && haveLocal ? localSize : 0;
    else
        data.m_nTotalSize = haveLocal ? localSize : -1;
    // A listed size of -1 means unknown and must not enter the subtraction below as an offset.
    if (data.m_nResumeOffset < 0)
        data.m_nResumeOffset = 0;
    // The target can be longer than the source, which would make the rest negative. With an
    // unknown total the bytes left stay as they were.
    if (data.m_nTotalSize >= 0)
        data.m_nBytesLeft = std::max<std::int64_t>(0, data.m_nTotalSize - data.m_nResumeOffset);
    const std::string remote =
        data.m_bUseFullPath ? file.m_RemotePath.FormatFilename(file.m_RemoteFile) : file.m_RemoteFile;
    // From this moment PostTransferStatus accepts byte counts, and its speed is measured from
    // here.
    data.m_StartTime = platform::CTime::GetCurrentTime();
    sftpwire::FieldWriter message;
    // The fields go out in the order remote name, local name, resume flag, for PUT as well as for
    // GET.
    message.Text(remote).Text(file.m_LocalFile).Int(data.m_bResume ? 1 : 0);
    m_Operation.SetState(SftpTransferState::AwaitGetPut);
    // A message that does not fit is not sent at all, and the connection closes just as after a
    // failed send.
    if (!message.Fits() || !SendToHelper(download ? sftpwire::ENGINE_GET : sftpwire::ENGINE_PUT, message.Data()))
        DoClose();
}

void CSftpControlSocket::SetDownloadedFileTime()
{
    CSftpTransferData& data = *TransferData();
    if (!data.m_TransferFile.m_bDownload || !data.m_RemoteTime || !CSettingsStore::GetNumber(OPTION_PRESERVEDLFILETIME))
        return;
    // The first element is the access time, the second the modification time; both get the listed
    // time. With AT_SYMLINK_NOFOLLOW a link at that path is changed itself, not the file it points
    // to.
    const timespec when[2] = {{static_cast<time_t>(data.m_RemoteTime->GetTime()), 0},
                              {static_cast<time_t>(data.m_RemoteTime->GetTime()), 0}};
    // Failures leave the file's time as it is.
    utimensat(AT_FDCWD, data.m_TransferFile.m_LocalFile.c_str(), when, AT_SYMLINK_NOFOLLOW);
}

// Takes the bytes moved since the last call. The start time is unset until GET or PUT goes out, so
// counts that come in earlier are ignored.
void CSftpControlSocket::PostTransferStatus(int bytes)
{
    CSftpTransferData* data = TransferData();
    if (!(m_Operation.nOpMode & OPMODE_TRANSFER) || data == nullptr || !data->m_StartTime || bytes <= 0)
        return;
    // Counted before the limit on reports is applied: a report that is held back delays its bytes
    // but doesn't lose them.
    if (data->m_nBytesLeft >= 0 && data->m_nTotalSize > 0)
        data->m_nBytesLeft = std::max<std::int64_t>(0, data->m_nBytesLeft - bytes);
    const std::int64_t now = NowMilliseconds();
    std::int64_t last = g_LastStatusMilliseconds.load();
    // With the last report at 1000 ms, a call at 1015 is dropped and one at 1020 may report. The
    // exchange fails if another connection has moved the stamp since it was read, so just one of
    // them reports.
    if (now - last < 20 || !g_LastStatusMilliseconds.compare_exchange_strong(last, now))
        return;
    auto status = std::make_unique<CTransferStatus>();
    const std::int64_t total = data->m_nTotalSize;
    const std::int64_t left = data->m_nBytesLeft;
    const std::int64_t elapsed = platform::CTime::GetCurrentTime() - *data->m_StartTime;
    status->m_nBytesDone = total >= 0 && left >= 0 ? total - left : 0;
    status->m_nSecondsElapsed = static_cast<int>(elapsed);
    status->m_nDirection = (m_Operation.nOpMode & OPMODE_DOWNLOAD) ? OPMODE_DOWNLOAD : OPMODE_UPLOAD;
    // Unlike m_nBytesDone, this leaves out what was there before a resume. With total 1000, offset
    // 400 and 300 left, 700 are done but 300 were moved.
    const std::int64_t moved = total > 0 && left >= 0 ? total - data->m_nResumeOffset - left : 0;
    if (total > 0 && left >= 0) {
        // Going on with those numbers after 10 seconds: the part is 600, the share 50 percent, and
        // 10 / 50 * 50 gives 10 seconds left.
        const std::int64_t part = total - data->m_nResumeOffset;
        double share = part > 0 ? static_cast<double>(moved) * 100.0 / static_cast<double>(part) : 0.0;
        // Keeps the division below from dividing by zero; after 5 seconds a share of 0 is
        // estimated as 5 / 1 * 99 = 495 seconds.
        if (share == 0.0)
            share = 1.0;
        const double secondsLeft = static_cast<double>(elapsed) / share * (100.0 - share);
        // Within the first second the elapsed time says nothing about the rest.
        status->m_nSecondsLeft = secondsLeft < 0 || elapsed <= 0 ? -1 : static_cast<int>(secondsLeft);
        // Based on the whole file, so a resumed transfer does not start at 0: the example gives 70
        // percent, not 50.
        status->m_nPercent = static_cast<int>(std::min<std::int64_t>(100, (total - left) * 100 / total));
    }
    // Speed counts only bytes moved in this run, here 300 / 10 = 30. Within the first second it
    // stays 0, which also avoids a division by zero.
    status->m_nBytesPerSecond = elapsed > 0 && moved > 0 ? static_cast<int>(moved / elapsed) : 0;
    PostNotification<NOTIFY_TRANSFER_STATUS>(m_pOwner->GetOwnerWindow(), m_pOwner->GetReplyMessageID(),
                                             std::move(status));
}
