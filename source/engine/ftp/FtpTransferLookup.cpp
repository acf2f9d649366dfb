// What a file transfer learns about its remote folder before the file-exists check: the
// target from the current listing or the cache, the transfer's own listing when neither
// settles it, SIZE and MDTM when the folder cannot be entered or listed, and the remote
// folders an upload creates when its folder is missing.
#include "engine/ftp/FtpControlSocket.h"
#include "engine/ftp/FtpReplyClass.h"

#include "engine/EngineCommand.h"
#include "engine/ftp/FtpTransferData.h"
#include "engine/LocalTarget.h"
#include "engine/MainThread.h"
#include "engine/ftp/TransferSocket.h"
#include "core/OptionTable.h"
#include "core/SettingsStore.h"
#include "StringTable.h"

namespace text = resources::text;

using ftpreply::IsPositive;

namespace {

// True when the listing shows the file unsure or without a size: it does not settle
// the target.
bool NeedsFreshListing(const CDirectoryListing& listing, const std::string& name)
{
    for (int i = 0; i < listing.m_nCount; ++i) {
        const CDirectoryEntry& entry = listing.m_pEntries[i];
        if (entry.m_Name == name && (entry.m_bUnsure || entry.m_nSize == -1))
            return true;
    }
    // A name missing from the listing also ends here: its absence is an answer, so no fresh
    // listing is asked for.
    return false;
}

} // namespace

// m_pDirectoryListing must be set on entry, because it is dereferenced without a test. A listing
// that does not settle the target is dropped and the folder is listed again.
void CFtpControlSocket::LookupTargetInCurrentListing(CFtpTransferData& data)
{
    m_Operation.SetState(TransferState::Type);
    if (NeedsFreshListing(*m_pDirectoryListing, data.m_TransferFile.m_RemoteFile)) {
        m_pDirectoryListing.reset();
        ListTransferFolder(data);
        return;
    }
    RunFileExistsStep();
}

// The cached listing becomes the current one only when it settles the target; a cache miss and a
// doubtful entry both lead to the transfer's own LIST.
void CFtpControlSocket::LookupTargetInCache(CFtpTransferData& data)
{
    CServerInfo server;
    m_pOwner->GetCurrentServer(server);
    CDirectoryListing listing;
    if (!m_ListingCache.Lookup(data.m_TransferFile.m_RemotePath, server, listing) ||
        NeedsFreshListing(listing, data.m_TransferFile.m_RemoteFile)) {
        ListTransferFolder(data);
        return;
    }
    SetDirectoryListing(listing, true);
    RunFileExistsStep();
}

// The lookups in this file that obtain a usable listing end here. The data is fetched from
// m_Operation again instead of being passed in, because it is freed when the operation ends.
void CFtpControlSocket::RunFileExistsStep()
{
    // The operation may have ended on the way here; an ended transfer asks nothing.
    CFtpTransferData* data = m_Operation.DataAs<CFtpTransferData>();
    if (!(m_Operation.nOpMode & OPMODE_TRANSFER) || !data)
        return;
    // Set before the check, so that the test at the end can tell whether CheckFileExists moved the
    // operation to another state.
    m_Operation.SetState(TransferState::Type);
    const int bits = CheckFileExists();
    // Nonzero bits are the result the operation ends with; zero lets the transfer go on.
    if (bits) {
        ResetOperation(bits);
        return;
    }
    // The local file's folders are made on every path, once the check has passed; the
    // file's path was confined when the transfer started.
    if (data->m_TransferFile.m_bDownload)
        localtarget::CreateLocalFolders(data->m_TransferFile.m_LocalFile);
    // If the check left another state behind, that state decides what comes next and nothing is
    // sent from here.
    if (m_Operation.IsIn(TransferState::Type))
        EnterTransferState(*data, TransferState::Type);
}

// --- The transfer's own listing (ListModeZ to ListAwaitEnd) -----------------------------

void CFtpControlSocket::ListTransferFolder(CFtpTransferData& data)
{
    // Enters the first step that is needed: the mode change comes before its level, and with
    // neither needed the listing starts at TYPE A.
    EnterTransferState(data, NeedModeZChange()  ? TransferState::ListModeZ
                             : NeedModeZLevel() ? TransferState::ListModeZLevel
                                                : TransferState::ListTypeA);
}

void CFtpControlSocket::SendTransferListCommand(CFtpTransferData& data)
{
    if (!m_pTransferSocket) {
        LogMessageAt(__FILE__, __LINE__, LOGTYPE_LISTING, "Error: m_pTransferSocket==NULL");
        ResetOperation(REPLY_ERROR);
        return;
    }
    // Called before LIST goes out: it starts the connection's timeout clock and delivers the
    // notifications held back until now.
    m_pTransferSocket->SetActive();
    // Taken before the command is sent; the same moment later goes to TakeListedEntries and to the
    // merge with an older cached listing.
    data.m_ListStartTime = platform::CTime::GetCurrentTime();
    std::string command = "LIST";
    // A target such as ".profile" asks for hidden files even when the option is off; otherwise a
    // server that leaves out dot files would make an existing target look absent.
    const bool hidden = m_pOwner->GetEngineOption(API_OPTION_SHOW_HIDDEN) != 0 ||
                        (!data.m_TransferFile.m_RemoteFile.empty() && data.m_TransferFile.m_RemoteFile[0] == '.');
    if (hidden && !(m_CurrentServer.m_nServerType & (SERVERTYPE_VMS | SERVERTYPE_MVS | SERVERTYPE_MVS_ALT)))
        command += " -a";
    if (!SendLine(command))
        return;
    // In passive mode the data connection is opened only after LIST has been sent.
    if (data.m_bPasv && !ConnectPassiveDataConnection(data)) {
        ShowStatusId(text::kListingFailed, LOGTYPE_ERROR);
        ResetOperation(REPLY_ERROR);
    }
}

void CFtpControlSocket::OnTransferListReply(CFtpTransferData& data, int code)
{
    // Tested before the code, so a reply recognised as an empty folder is never handled as a
    // refusal.
    if (IsEmptyListingReply()) {
        UseEmptyTransferListing(data);
    } else if (code == ftpreply::kPreliminary) {
        // The data may have ended before this reply was handled. The listing is then already
        // stored, and the state must be ListAwaitEnd before completion is tried.
        m_Operation.SetState(TransferState::ListAwaitEnd);
        TryCompleteTransferListing(data);
    } else if (ftpreply::IsRefusal(code)) {
        // A refused LIST does not end the transfer: its data connection is dropped and SIZE is
        // asked instead.
        m_pTransferSocket.reset();
        EnterTransferState(data, TransferState::Size);
    } else {
        ResetOperation(REPLY_ERROR);
    }
}

// The listing's folder: the folder of the last PWD reply when there is one, else the
// remote folder. False when that text cannot be read.
bool CFtpControlSocket::TransferListingPath(const CFtpTransferData& data, CRemotePath& path)
{
    // Assigned first, so the caller's path has been changed even when false is returned.
    path = data.m_TransferFile.m_RemotePath;
    if (data.m_ReplyPath.empty())
        return true;
    path.SetServer(m_CurrentServer);
    return path.SetPath(data.m_ReplyPath);
}

void CFtpControlSocket::OnTransferListingEndOfData(CFtpTransferData& data)
{
    // A connection still listening was never taken up by the server, and one without m_pListResult
    // has no entries to give.
    if (!m_pTransferSocket || m_pTransferSocket->m_bListening || !m_pTransferSocket->m_pListResult) {
        m_pDirectoryListing.reset();
        ResetOperation(REPLY_ERROR);
        return;
    }
    auto listing = std::make_unique<CDirectoryListing>();
    if (!TakeListedEntries(data.m_ListStartTime, *listing)) {
        m_pDirectoryListing.reset();
        m_pTransferSocket.reset();
        ResetOperation(REPLY_ERROR);
        return;
    }
    listing->m_Server = m_CurrentServer;
    if (!TransferListingPath(data, listing->m_Path)) {
        m_pDirectoryListing.reset();
        m_pTransferSocket.reset();
        ResetOperation(REPLY_ERROR);
        return;
    }
    data.m_pListing = std::move(listing);
    // Before the preliminary reply is handled the listing just waits in data; OnTransferListReply
    // then tries the completion.
    if (m_Operation.IsIn(TransferState::ListAwaitEnd))
        TryCompleteTransferListing(data);
}

// Needs both the final reply, seen in m_nEndFlags, and the parsed listing. Until both are in it
// does nothing, so it can be called whenever one of them arrives.
void CFtpControlSocket::TryCompleteTransferListing(CFtpTransferData& data)
{
    if (!data.m_nEndFlags || !data.m_pListing)
        return;
    {
        // Held over lookup, merge and store, so that no other user of the cache can store a
        // listing in between and have it overwritten.
        CListingCache::ScopedLock lock(m_ListingCache);
        CDirectoryListing older;
        if (m_ListingCache.Lookup(data.m_pListing->m_Path, data.m_pListing->m_Server, older, true))
            data.m_pListing->Merge(older, data.m_ListStartTime);
        m_ListingCache.Store(*data.m_pListing, false);
    }
    SetDirectoryListing(*data.m_pListing, true);
    m_pTransferSocket.reset();
    // The file's own transfer uses the same flags; a bit left from the listing would count as the
    // file's final reply.
    data.m_nEndFlags = 0;
    RunFileExistsStep();
}

// The reply itself stands for the data here: a listing without entries is built, and neither
// m_nEndFlags nor m_pListing is involved.
void CFtpControlSocket::UseEmptyTransferListing(CFtpTransferData& data)
{
    ShowStatusId(text::kListingSuccessful, LOGTYPE_STATUS);
    CDirectoryListing listing;
    listing.m_Server = m_CurrentServer;
    if (!TransferListingPath(data, listing.m_Path)) {
        m_pDirectoryListing.reset();
        m_pTransferSocket.reset();
        ResetOperation(REPLY_ERROR);
        return;
    }
    {
        CListingCache::ScopedLock lock(m_ListingCache);
        CDirectoryListing older;
        if (m_ListingCache.Lookup(listing.m_Path, listing.m_Server, older))
            listing.Merge(older, data.m_ListStartTime);
        m_ListingCache.Store(listing, false);
    }
    SetDirectoryListing(listing, true);
    m_pTransferSocket.reset();
    RunFileExistsStep();
}

// Only drops the connection and the current listing; the operation and its state are left as they
// are.
void CFtpControlSocket::OnTransferListingDataFailure()
{
    m_pTransferSocket.reset();
    m_pDirectoryListing.reset();
}

// --- Remote folders of an upload (MakeFolders, CwdAfterMakeFolders) ---------------------

void CFtpControlSocket::EnterMakeDirState(CFtpTransferData& data)
{
    // Entering again while folders are being created must not restart the walk or queue a folder
    // twice.
    if (data.m_MakeDirState != MakeDirState::NotStarted)
        return;
    const CRemotePath& folder = data.m_TransferFile.m_RemotePath;
    if (!folder.HasParent()) {
        LogMessageAt(__FILE__, __LINE__, LOGTYPE_DEBUG_WARNING, "Can't create root dir");
        ResetOperation(REPLY_CRITICAL);
        return;
    }
    // For /a/b/c this stands on /a/b with "c" queued, and the first command is CWD /a/b.
    data.m_MakeDirPath = folder.GetParent();
    data.m_MakeDirSegments.push_front(folder.GetLastSegment());
    data.m_MakeDirState = MakeDirState::CwdAncestor;
    SendLine("CWD " + data.m_MakeDirPath.GetPath());
}

// m_MakeDirSegments must not be empty. MKD names only the last segment, so the server must already
// stand in the parent folder.
void CFtpControlSocket::MakeNextTransferFolder(CFtpTransferData& data)
{
    data.m_MakeDirState = MakeDirState::Mkd;
    const std::string name = data.m_MakeDirSegments.front();
    // Moved on before the reply comes, so m_MakeDirPath is the folder being made when
    // OnMakeDirReply handles it.
    data.m_MakeDirPath.AddSubdir(name);
    data.m_MakeDirSegments.pop_front();
    SendLine("MKD " + name);
}

// Climbs until a CWD succeeds, then alternates MKD and CWD on the way down. For /a/b/c with only
// /a present: CWD /a/b fails, CWD /a succeeds, then MKD b, CWD /a/b, MKD c, and
// CwdAfterMakeFolders follows.
void CFtpControlSocket::OnMakeDirReply(CFtpTransferData& data, int code)
{
    switch (data.m_MakeDirState) {
    case MakeDirState::CwdAncestor:
        if (IsPositive(code)) {
            m_pOwner->SetCurrentPath(data.m_MakeDirPath);
            if (!m_pDirectoryListing) {
                CDirectoryListing listing;
                if (m_ListingCache.Lookup(data.m_MakeDirPath, m_CurrentServer, listing, true))
                    SetDirectoryListing(listing, true);
            }
            MakeNextTransferFolder(data);
        } else if (!data.m_MakeDirPath.HasParent()) {
            // The climb has reached a folder without a parent and even that cannot be entered; a
            // permanent refusal ends the operation as critical.
            ResetOperation(code == ftpreply::kPermanentFailure ? REPLY_CRITICAL : REPLY_ERROR);
        } else {
            // Pushed to the front, because a folder higher up must be created before those already
            // queued.
            data.m_MakeDirSegments.push_front(data.m_MakeDirPath.GetLastSegment());
            data.m_MakeDirPath = data.m_MakeDirPath.GetParent();
            SendLine("CWD " + data.m_MakeDirPath.GetPath());
        }
        break;
    case MakeDirState::CwdMade:
        if (IsPositive(code))
            MakeNextTransferFolder(data);
        else
            ResetOperation(REPLY_ERROR);
        break;
    case MakeDirState::Mkd:
        if (IsPositive(code) || GetReplyLine() == "550 Directory already exists")
            AddMadeFolderToListing(data.m_MakeDirPath);
        // A failed MKD does not end the operation here, since the folder may exist already; the
        // CWD that follows shows whether it can be entered.
        if (!data.m_MakeDirSegments.empty()) {
            data.m_MakeDirState = MakeDirState::CwdMade;
            SendLine("CWD " + data.m_MakeDirPath.GetPath());
        } else {
            EnterTransferState(data, TransferState::CwdAfterMakeFolders);
        }
        break;
    case MakeDirState::NotStarted:
        break;
    }
}
