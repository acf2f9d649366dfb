// The listing operation: PWD or CD to the folder, LIST, the lines through the listing
// parser, the result merged into the listing cache.
#include "core/LogLine.h"
#include "core/OptionTable.h"
#include "core/SettingsStore.h"
#include "engine/EngineCommand.h"
#include "engine/MainThread.h"
#include "engine/sftp/SftpControlSocket.h"
#include "engine/sftp/SftpOperationData.h"
#include "StringTable.h"

#include <cstring>
#include <vector>

namespace {

// Unsure entries matter only when the caller passed LIST_NO_UNSURE; otherwise a cached listing
// passes as it is.
bool IsUsable(const CDirectoryListing& listing, int listMode)
{
    return !(listMode & LIST_NO_UNSURE) || PassesUnsureTest(listing);
}

} // namespace

// The cast is unchecked, so call this only while the operation holds list data, which StartList
// puts there.
CSftpListData& CSftpControlSocket::ListData() { return static_cast<CSftpListData&>(*m_Operation.pData); }

// The first call starts the operation with path, subdir and mode. Later calls bring the helper's
// answers and work from the values StartList saved, not from the arguments.
void CSftpControlSocket::List(bool bFinish, int nError, const CRemotePath& path, const std::string& subdir,
                              int nListMode)
{
    LogMessageAt(__FILE__, __LINE__, LOGTYPE_DEBUG_VERBOSE, "List(%s,%d,\"%s\",\"%s\",%d)", bFinish ? "TRUE" : "FALSE",
                 nError, path.GetPath(), subdir, nListMode);
    m_Operation.nOpMode |= OPMODE_LIST;
    if (!m_pOwner->IsConnected()) {
        ResetOperation(REPLY_ERROR | REPLY_NOT_CONNECTED);
        return;
    }
    if (nError) {
        // The list bit was added to the mode above, so equality means that nothing but a listing
        // runs. With other bits set, the operation is left as it is.
        if (m_Operation.nOpMode == OPMODE_LIST)
            ResetOperation(REPLY_ERROR);
        return;
    }
    if (!m_Operation.HasStarted()) {
        StartList(path, subdir, nListMode);
        return;
    }
    CSftpListData& data = ListData();
    switch (m_Operation.StateAs<SftpListState>()) {
    case SftpListState::AwaitPwd:
    case SftpListState::AwaitCdPath: {
        // PWD and CD both answer with a folder and share this branch. After PWD the subfolder
        // plays no part, because PWD is chosen only when no path was given.
        const bool pwd = m_Operation.IsIn(SftpListState::AwaitPwd);
        if (!ReadWorkingPath(data.m_WorkingPath, data.m_PathText))
            return;
        if ((data.m_nListMode & LIST_USE_CACHE) && (pwd || data.m_SubDir.empty()) &&
            UseCachedListing(data.m_WorkingPath))
            return;
        if (pwd || data.m_SubDir.empty()) {
            // The subfolder is entered by a relative CD, so the helper must first be exactly in
            // m_Path; from another folder the same name would lead elsewhere.
            SendListState(SftpListState::AwaitLines);
        } else if (data.m_WorkingPath != data.m_Path) {
            ResetOperation(REPLY_ERROR);
        } else {
            SendListState(SftpListState::AwaitCdSubdir);
        }
        return;
    }
    case SftpListState::AwaitCdSubdir: {
        if (!ReadWorkingPath(data.m_WorkingPath, data.m_PathText))
            return;
        if (data.m_nListMode & LIST_USE_CACHE) {
            CDirectoryListing cached;
            bool found = false;
            {
                // Keeps the lookup and the store together. The listing is stored again with its
                // parent folder and subfolder name; ".." names no child of m_Path and is left out.
                CListingCache::ScopedLock lock(m_ListingCache);
                found = m_ListingCache.Lookup(data.m_WorkingPath, m_Server, cached);
                if (found && data.m_SubDir != "..")
                    m_ListingCache.StoreWithParent(cached, data.m_Path, data.m_SubDir, true);
            }
            if (found && IsUsable(cached, data.m_nListMode)) {
                ShowStatusId(resources::text::kListingSuccessful, LOGTYPE_STATUS);
                SetDirectoryListing(cached, true);
                ResetOperation(REPLY_OK);
                return;
            }
        }
        SendListState(SftpListState::AwaitLines);
        return;
    }
    case SftpListState::AwaitLines:
        // Text means more lines for the parser, and the state stays; the empty answer marks the
        // end of the listing.
        if (!m_Reply.empty()) {
            AddListingLines(*data.m_pParser);
            return;
        }
        FinishListing();
        return;
    default:
        ResetOperation(REPLY_ERROR);
        return;
    }
}

// Saves the request and picks the first command. In /a, a request for /b starts with CD, one for
// /a with subfolder c goes straight to the CD into c, and one for /a alone tries the cache if
// allowed, then LIST.
void CSftpControlSocket::StartList(const CRemotePath& path, const std::string& subdir, int nListMode)
{
    auto data = std::make_unique<CSftpListData>();
    data->m_Path = path;
    data->m_SubDir = subdir;
    data->m_nListMode = nListMode;
    data->m_pParser = NewListParser();
    m_Operation.pData = std::move(data);
    CSftpListData& list = ListData();
    ShowStatusId(resources::text::kRetrievingListing, LOGTYPE_STATUS);
    m_pDirectoryListing.reset();
    m_pOwner->GetCurrentPath(list.m_WorkingPath);

    SftpListState state = SftpListState::AwaitLines;
    // Without a known current folder there is nothing to compare: the helper is asked where it is,
    // or sent to the path if one was given.
    if (list.m_WorkingPath.IsEmpty()) {
        state = path.IsEmpty() ? SftpListState::AwaitPwd : SftpListState::AwaitCdPath;
    } else if (!path.IsEmpty() && path != list.m_WorkingPath) {
        state = SftpListState::AwaitCdPath;
    } else if (!path.IsEmpty() && !subdir.empty()) {
        state = SftpListState::AwaitCdSubdir;
    } else if (nListMode & LIST_REFRESH) {
        state = !subdir.empty() && !path.IsEmpty() ? SftpListState::AwaitCdSubdir : SftpListState::AwaitCdPath;
    } else if ((nListMode & LIST_USE_CACHE) && UseCachedListing(list.m_WorkingPath)) {
        // UseCachedListing has already ended the operation, so no command may follow.
        return;
    }
    SendListState(state);
}

// On true the listing has been handed on and the operation ended, and callers must return at once.
// The path may be a member of the list data, so it is not read after the reset.
bool CSftpControlSocket::UseCachedListing(const CRemotePath& path)
{
    CDirectoryListing cached;
    if (!m_ListingCache.Lookup(path, m_Server, cached) || !IsUsable(cached, ListData().m_nListMode))
        return false;
    ShowStatusId(resources::text::kListingSuccessful, LOGTYPE_STATUS);
    SetDirectoryListing(cached, true);
    ResetOperation(REPLY_OK);
    return true;
}

// Sets the state and sends its command together, so the next answer is read for the right step. A
// failed send closes the connection.
void CSftpControlSocket::SendListState(SftpListState state)
{
    CSftpListData& data = ListData();
    m_Operation.SetState(state);
    bool sent = false;
    switch (state) {
    case SftpListState::AwaitPwd:
        sent = SendToHelper(sftpwire::ENGINE_PWD, "");
        break;
    case SftpListState::AwaitCdPath:
        sent = SendTextToHelper(sftpwire::ENGINE_CD, data.m_Path.IsEmpty() ? std::string() : data.m_Path.GetPath());
        break;
    case SftpListState::AwaitCdSubdir:
        sent = SendTextToHelper(sftpwire::ENGINE_CD, data.m_SubDir);
        break;
    case SftpListState::AwaitLines:
        // Taken before LIST goes out; CompleteListing gets it along with the finished listing.
        data.m_ListStartTime = platform::CTime::GetCurrentTime();
        sent = SendToHelper(sftpwire::ENGINE_LIST, "");
        break;
    }
    if (!sent)
        DoClose();
}

// A parser for the helper's listing lines; it keeps their text only when the listing is
// to be shown in the log, so a large listing is held about once.
std::unique_ptr<CFtpListResult> CSftpControlSocket::NewListParser()
{
    auto parser = std::make_unique<CFtpListResult>(m_Server, nullptr);
    parser->SetParent(this);
    parser->KeepTextForLog(CSettingsStore::GetNumber(OPTION_DEBUGSHOWLISTING) != 0);
    return parser;
}

// The helper's answer holds one or more listing lines, CR LF between them.
void CSftpControlSocket::AddListingLines(CFtpListResult& parser)
{
    // CR LF stands only between the lines of an answer, so the last line gets its own here. A
    // reply of 4 bytes makes a buffer of 6, and lines of two answers can't run together.
    const std::size_t length = m_Reply.size() + 2;
    auto buffer = std::make_unique<char[]>(length);
    std::memcpy(buffer.get(), m_Reply.data(), m_Reply.size());
    buffer[length - 2] = '\r';
    buffer[length - 1] = '\n';
    parser.AddData(std::move(buffer), static_cast<int>(length));
}

// Reads the helper's answer as the folder it is in; it becomes the thread's current folder.
bool CSftpControlSocket::ReadWorkingPath(CRemotePath& path, std::string& text)
{
    CRemotePath answer;
    answer.SetServer(m_Server);
    // On failure the operation ends here and the caller's path and text stay untouched, because
    // parsing works on a local copy.
    if (m_Reply.empty() || !answer.SetPath(m_Reply)) {
        LogMessageAt(__FILE__, __LINE__, LOGTYPE_DEBUG_WARNING, "Can't parse path");
        ResetOperation(REPLY_ERROR);
        return false;
    }
    path = answer;
    text = m_Reply;
    m_pOwner->SetCurrentPath(path);
    return true;
}

// Fails only when the path text can't be read as a path. The fallback serves a listing made
// without a PWD or CD before it, where no text was kept.
bool CSftpControlSocket::BuildListing(CFtpListResult& parser, const std::string& pathText, const CRemotePath& fallback,
                                      CDirectoryListing& listing)
{
    if (CSettingsStore::GetNumber(OPTION_DEBUGSHOWLISTING))
        parser.SendLinesToLog(m_pOwner->GetOwnerWindow(), m_pOwner->GetReplyMessageID());
    parser.GetListing(listing, platform::CTime::GetCurrentTime());
    // The parser may find out from the lines that the server is a VMS one. m_Server keeps that for
    // later commands, and it is set before the listing and its path take over the server below.
    if ((parser.GetServer().m_nServerType & SERVERTYPE_VMS) && (m_Server.m_nServerType & SERVERTYPE_FTP))
        m_Server.m_nServerType |= SERVERTYPE_VMS;
    listing.m_Server = m_Server;
    if (pathText.empty()) {
        listing.m_Path = fallback;
        return true;
    }
    listing.m_Path.SetServer(m_Server);
    return listing.m_Path.SetPath(pathText);
}

// Runs on the empty answer that ends LIST. If the listing's path can't be read, no listing stays
// held and the operation fails; otherwise the result goes to the cache together with the path and
// subfolder that were asked for.
void CSftpControlSocket::FinishListing()
{
    CSftpListData& data = ListData();
    CDirectoryListing listing;
    if (!BuildListing(*data.m_pParser, data.m_PathText, data.m_WorkingPath, listing)) {
        m_pDirectoryListing.reset();
        ResetOperation(REPLY_ERROR);
        return;
    }
    CompleteListing(m_ListingCache, listing, m_Server, data.m_Path, data.m_SubDir, data.m_ListStartTime);
    ResetOperation(REPLY_OK);
}
