// The listing operation of the FTP connection.
//
// STEPS (ListState, FtpListData.h). Each state is the command last sent; its reply picks
// the next one. Folder steps (PWD, CWD) run as needed; then the listing cache may answer;
// then MODE Z, its level, TYPE A, the data channel, LIST, and the wait for its end.
// A reply that fails a step ends the operation where the next command would go out,
// unless that reply ends it earlier.
//
// THE END. The listing is complete when both the positive final reply of LIST and the
// end of the data connection have come, in either order; it is merged with the cached
// picture of the folder, stored in the cache and delivered with NOTIFY_LISTING.
#include "engine/ftp/FtpControlSocket.h"

#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "engine/EngineCommand.h"
#include "engine/ftp/FtpListData.h"
#include "engine/ftp/FtpReplyClass.h"
#include "engine/ftp/FtpText.h"
#include "engine/listing/ListingCache.h"
#include "engine/MainThread.h"
#include "engine/ftp/TransferSocket.h"
#include "core/OptionTable.h"
#include "core/SettingsStore.h"
#include "StringTable.h"

namespace text = resources::text;

namespace {

using ftpreply::IsPositive;

// The reply's first three characters as a number from 500 to 504.
bool IsCdupRefusal(const std::string& reply)
{
    if (reply.size() < 3)
        return false;
    const std::string code = reply.substr(0, 3);
    if (code.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const int value = std::atoi(code.c_str());
    // With these bounds 500 or 502 counts as a command the server does not know, while 550, a
    // refusal of the folder itself, falls outside and stays an ordinary failed step.
    return value >= 500 && value <= 504;
}

} // namespace

// Serves three events of the operation: its start, each reply on the control connection and the
// end of the data connection. The end of data is told by bFinish or nError and is tested before
// the start and the replies. Apart from the log line, path, subdir and nListMode are used only at
// the start; later calls work from the values kept in the operation data.
void CFtpControlSocket::List(bool bFinish, int nError, const CRemotePath& path, const std::string& subdir,
                             int nListMode)
{
    LogMessageAt(__FILE__, __LINE__, LOGTYPE_DEBUG_VERBOSE, "List(%s,%d,\"%s\",\"%s\",%d)  OpMode=%d OpState=%d",
                 bFinish ? "TRUE" : "FALSE", nError, path.GetPath(), subdir, nListMode, m_Operation.nOpMode,
                 m_Operation.OpState);
    m_Operation.nOpMode |= OPMODE_LIST;
    if (!m_pOwner->IsConnected()) {
        ResetOperation(REPLY_ERROR | REPLY_NOT_CONNECTED);
        return;
    }
    if (bFinish || nError) {
        ListDataEnded(nError);
        return;
    }
    if (!m_Operation.HasStarted()) {
        StartList(path, subdir, nListMode);
        return;
    }
    if (CFtpListData* data = m_Operation.DataAs<CFtpListData>())
        HandleListReply(*data);
    else
        ResetOperation(REPLY_ERROR);
}

// Stores the request in the operation data and picks the first step from what is known of the
// server's current folder. With no folder known it must ask with PWD first; with the right folder
// already current it goes straight to the cache step.
void CFtpControlSocket::StartList(const CRemotePath& path, const std::string& subdir, int nListMode)
{
    auto data = std::make_unique<CFtpListData>();
    data->m_Path = path;
    data->m_SubDir = subdir;
    data->m_nListMode = nListMode;
    data->m_bPasv = ChoosePassiveMode();
    ShowStatusId(text::kRetrievingListing, LOGTYPE_STATUS);
    m_pDirectoryListing.reset();

    const CRemotePath current = m_pOwner->GetCurrentPathValue();
    // The order of these tests matters, because a subfolder is entered only from its parent. With
    // the server in /home, path /pub and subdir docs, CWD /pub comes first and docs follows after
    // the PWD; with the server already in /pub, CWD docs goes out at once. LIST_REFRESH sends a
    // CWD even if the server is already in the wanted folder.
    std::optional<ListState> state;
    if (current.IsEmpty())
        state = ListState::FirstPwd;
    else if (!path.IsEmpty() && !path.IsSameFolderAs(current))
        state = ListState::CwdPath;
    else if (!path.IsEmpty() && !subdir.empty())
        state = ListState::CwdSubfolder;
    else if (nListMode & LIST_REFRESH)
        state = subdir.empty() ? ListState::CwdPath : ListState::CwdSubfolder;
    // The move hands over ownership and not the object, so this reference, taken before it, stays
    // valid. The operation must hold the data before the first command goes out, since the reply
    // is handled from there.
    CFtpListData& listData = *data;
    m_Operation.pData = std::move(data);
    if (!state) {
        state = ListCacheStep(listData);
        if (!state)
            return;
    }
    SendListCommand(listData, *state, false);
}

// Called once the current path is the folder to list, because that path is the key of the cache
// lookup. An empty result means the cache has answered and the operation is over, so the caller
// must return without sending anything. Otherwise the result is the first transfer setting that
// still has to be sent, with TYPE A as the last resort.
std::optional<ListState> CFtpControlSocket::ListCacheStep(CFtpListData& data)
{
    // With LIST_NO_UNSURE a cached listing that does not pass the unsure test is passed over, and
    // the folder is fetched from the server as if nothing had been cached.
    if (data.m_nListMode & LIST_USE_CACHE) {
        CDirectoryListing cached;
        if (m_ListingCache.Lookup(m_pOwner->GetCurrentPathValue(), m_CurrentServer, cached) &&
            (!(data.m_nListMode & LIST_NO_UNSURE) || PassesUnsureTest(cached))) {
            ShowStatusId(text::kListingSuccessful, LOGTYPE_STATUS);
            SetDirectoryListing(cached, true);
            ResetOperation(REPLY_OK);
            return std::nullopt;
        }
    }
    if (NeedModeZChange())
        return ListState::ModeZ;
    if (NeedModeZLevel())
        return ListState::ModeZLevel;
    return ListState::TypeA;
}

// Each case either leaves the switch with next set, to be sent at the bottom, or returns when this
// reply calls for no further command there. A case may set both failed and next; SendListCommand
// then ends the operation instead of sending.
void CFtpControlSocket::HandleListReply(CFtpListData& data)
{
    const int code = GetReplyCode();
    bool failed = false;
    std::optional<ListState> next;

    switch (m_Operation.StateAs<ListState>()) {
    case ListState::FirstPwd: {
        if (!IsPositive(code)) {
            ResetOperation(REPLY_ERROR);
            return;
        }
        // The whole reply is kept, not just the folder in it, because ListDataEnded builds the
        // path of the listing from it again.
        data.m_ReplyPath = GetReplyLine();
        std::string folder;
        ExtractWorkingDir(data.m_ReplyPath, folder);
        // A working folder without a leading slash, such as USER.DATA, marks the server as one
        // with MVS paths, while /u/user leaves its type alone. The wanted path gets the changed
        // server too, because it is compared with the current path below. Clearing both flags
        // keeps the switch from being made twice.
        if ((m_bMvsSyst || m_bBs2000Syst) && (m_CurrentServer.m_nServerType & SERVERTYPE_FTP) &&
            (folder.empty() || folder[0] != '/')) {
            CServerInfo server = m_CurrentServer;
            server.m_nServerType |= SERVERTYPE_MVS;
            SetCurrentServer(server);
            m_bMvsSyst = false;
            m_bBs2000Syst = false;
            if (!data.m_Path.IsEmpty())
                data.m_Path.SetServer(m_CurrentServer);
        }
        if (!ParseWorkingDirReply(data.m_ReplyPath))
            return;
        if (!data.m_Path.IsEmpty() && !data.m_Path.IsSameFolderAs(m_pOwner->GetCurrentPathValue()))
            next = ListState::CwdPath;
        else if (!data.m_Path.IsEmpty() && !data.m_SubDir.empty())
            next = ListState::CwdSubfolder; // the subfolder of the folder the server is in
        else if (!(next = ListCacheStep(data)))
            return;
        break;
    }
    case ListState::CwdPath:
        failed = !IsPositive(code);
        next = ListState::PwdAfterCwd;
        break;
    case ListState::PwdAfterCwd:
        if (IsPositive(code)) {
            data.m_ReplyPath = GetReplyLine();
            if (!ParseWorkingDirReply(data.m_ReplyPath))
                return;
        } else {
            failed = true;
        }
        if (!data.m_SubDir.empty()) {
            // The subfolder name is relative, so it may be sent only from the folder that was
            // asked for. If CWD /pub lands in /data, as a link can cause, the operation ends here
            // instead of entering a subfolder of /data.
            if (!m_pOwner->GetCurrentPathValue().IsSameFolderAs(data.m_Path)) {
                ResetOperation(REPLY_ERROR);
                return;
            }
            next = ListState::CwdSubfolder;
        } else if (!(next = ListCacheStep(data))) {
            return;
        }
        break;
    case ListState::CwdSubfolder:
        // For "..", CDUP goes out first and sets m_bCdupSent. A 502 brings the same state again,
        // which sends "CWD .." and clears the flag, so a second 502 takes the other branch and
        // fails. The retry therefore happens once at most.
        if (data.m_bCdupSent && IsCdupRefusal(GetReplyLine())) {
            next = ListState::CwdSubfolder; // CDUP not understood: "CWD .." next
        } else {
            data.m_bCdupSent = false;
            failed = !IsPositive(code);
            next = ListState::PwdAfterSubfolder;
        }
        break;
    case ListState::PwdAfterSubfolder:
        if (!IsPositive(code)) {
            ResetOperation(REPLY_ERROR);
            return;
        }
        data.m_ReplyPath = GetReplyLine();
        if (!ParseWorkingDirReply(data.m_ReplyPath))
            return;
        // Only now does the current path name the subfolder, so the cache could not be asked for
        // it earlier.
        if (!(next = ListCacheStep(data)))
            return;
        break;
    case ListState::ModeZ:
        // This state serves switching on as well as off, hence the flip. A refusal is not an
        // error: the flag keeps the mode in force and the listing goes on with it.
        if (IsPositive(code))
            m_bModeZActive = !m_bModeZActive;
        next = NeedModeZLevel() ? ListState::ModeZLevel : ListState::TypeA;
        break;
    case ListState::ModeZLevel:
        // The level counts as set only if the server accepted it; after a refusal the listing
        // simply continues.
        if (IsPositive(code))
            m_nModeZLevel = data.m_nModeZLevel;
        next = ListState::TypeA;
        break;
    case ListState::TypeA:
        failed = !IsPositive(code);
        next = ListState::DataChannel;
        break;
    case ListState::DataChannel:
        if (!IsPositive(code)) {
            ResetOperation(REPLY_ERROR);
            return;
        }
        if (data.m_bPasv) {
            std::string host;
            int port = 0;
            switch (ReadPassiveReply(host, port)) {
            case PassiveReply::Refused:
                // Refused comes from a positive reply whose text could not be used, for PASV one
                // whose address does not parse; a negative reply has already ended the operation
                // above. The change goes from passive to active, once, and sends its own command
                // while the state stays DataChannel.
                if (data.m_bTriedOtherMode) {
                    ResetOperation(REPLY_ERROR);
                    return;
                }
                data.m_bTriedOtherMode = true;
                data.m_bPasv = false;
                ShowStatus("The server refused passive mode, trying active mode", LOGTYPE_STATUS);
                SendListCommand(data, ListState::DataChannel, false);
                return;
            case PassiveReply::Failed:
                ResetOperation(REPLY_ERROR);
                return;
            case PassiveReply::Accepted:
                break;
            }
            // Host and port wait in the operation data until LIST has been sent, as the passive
            // connection is opened only then. In active mode the data socket already exists at
            // this point, because it had to listen before its port could be announced.
            data.m_PasvHost = host;
            data.m_nPasvPort = port;
            if (!SetUpDataConnection(OPMODE_LIST, true))
                return;
        }
        next = ListState::List;
        break;
    case ListState::List:
        // Tested before the reply code, so a reply that tells of an empty folder completes the
        // listing with no entries, whatever its code, and without waiting for the data connection.
        if (IsEmptyListingReply()) {
            CDirectoryListing empty;
            empty.m_Server = m_CurrentServer;
            empty.m_Path = m_pOwner->GetCurrentPathValue();
            CompleteListing(data, empty);
            return;
        }
        // Only a preliminary reply lets the listing go on. If the data connection ended before
        // this reply was handled, ListDataEnded has already stored the listing, and the final
        // reply completes it.
        if (code == ftpreply::kPreliminary) {
            m_Operation.SetState(ListState::AwaitEnd);
            return;
        }
        ResetOperation(REPLY_ERROR);
        return;
    case ListState::AwaitEnd:
        // Only the first reply after the preliminary one decides; later ones leave the result as
        // it is.
        if (data.m_FinalReply == ListFinalReply::Awaited)
            data.m_FinalReply = code == ftpreply::kCompletion ? ListFinalReply::Positive : ListFinalReply::Negative;
        CheckListCompletion(data);
        return;
    default:
        ResetOperation(REPLY_ERROR);
        return;
    }
    // Each case that breaks out of the switch has given next a value, which a new case must do as
    // well.
    SendListCommand(data, *next, failed);
}

void CFtpControlSocket::SendListCommand(CFtpListData& data, ListState state, bool failed)
{
    if (failed) {
        ResetOperation(REPLY_ERROR);
        return;
    }
    // The state is set before the command goes out, so that the reply is matched with this
    // command.
    m_Operation.SetState(state);
    std::string command;
    switch (state) {
    case ListState::FirstPwd:
    case ListState::PwdAfterCwd:
    case ListState::PwdAfterSubfolder:
        command = "PWD";
        break;
    case ListState::CwdPath:
        command = "CWD " + data.m_Path.GetPath();
        break;
    case ListState::CwdSubfolder:
        if (data.m_SubDir == "..") {
            command = data.m_bCdupSent ? "CWD .." : "CDUP";
            data.m_bCdupSent = !data.m_bCdupSent;
        } else if (m_CurrentServer.m_nServerType & SERVERTYPE_VMS) {
            // A VMS server gets the full path, built from the current one, instead of the bare
            // subfolder name.
            CRemotePath path = m_pOwner->GetCurrentPathValue();
            path.AddSubdir(data.m_SubDir);
            command = "CWD " + path.GetPath();
        } else {
            command = "CWD " + data.m_SubDir;
        }
        break;
    case ListState::ModeZ:
        command = m_bModeZActive ? "MODE S" : "MODE Z";
        break;
    case ListState::ModeZLevel:
        // The level is remembered as sent, so that a change of the setting before the reply cannot
        // make m_nModeZLevel differ from what the server was told.
        data.m_nModeZLevel = CSettingsStore::GetNumber(OPTION_MODEZLEVEL);
        command = "OPTS MODE Z LEVEL " + std::to_string(data.m_nModeZLevel);
        break;
    case ListState::DataChannel:
        // OpenDataChannel sends PASV, EPSV, PORT or EPRT itself, and ends the operation itself if
        // the listening side cannot be set up.
        OpenDataChannel(OPMODE_LIST, data.m_bPasv);
        return;
    case ListState::TypeA:
        command = "TYPE A";
        break;
    case ListState::List:
        SendListLine(data);
        return;
    case ListState::NotStarted:
    case ListState::AwaitEnd:
        break;
    }
    if (!command.empty())
        SendLine(command);
}

void CFtpControlSocket::SendListLine(CFtpListData& data)
{
    // The data socket must exist before LIST is sent: OpenDataChannel makes it for active mode,
    // the handling of the passive reply for passive mode.
    if (!m_pTransferSocket) {
        LogMessageAt(__FILE__, __LINE__, LOGTYPE_LISTING, "Error: m_pTransferSocket==NULL");
        ResetOperation(REPLY_ERROR);
        return;
    }
    m_pTransferSocket->SetActive();
    std::string command = "LIST";
    const int serverType = m_CurrentServer.m_nServerType;
    if (m_pOwner->GetEngineOption(API_OPTION_SHOW_HIDDEN) &&
        !(serverType & (SERVERTYPE_VMS | SERVERTYPE_MVS | SERVERTYPE_MVS_ALT)))
        command += " -a";
    if (!SendLine(command))
        return;
    // This time goes to the parser with the listed entries and later to the step that merges and
    // caches the listing. A passive connection still in progress counts as success in
    // ConnectDataChannel, so only a real failure ends the operation here.
    data.m_ListStartTime = platform::CTime::GetCurrentTime();
    if (data.m_bPasv && !ConnectDataChannel(data.m_PasvHost, data.m_nPasvPort))
        ResetOperation(REPLY_ERROR);
}

void CFtpControlSocket::ListDataEnded(int nError)
{
    CFtpListData* running = m_Operation.DataAs<CFtpListData>();
    // The mode is compared as a whole, so the end of data is ignored when other mode bits are set
    // beside OPMODE_LIST.
    if (m_Operation.nOpMode != OPMODE_LIST || !running)
        return;
    CFtpListData& data = *running;
    if (nError) {
        m_pTransferSocket.reset();
        // nError is a set of bits. A timeout closes the control connection as well, while another
        // error ends just this operation.
        if (nError & OPMODE_TRANSFER_TIMEOUT)
            DoClose(0);
        else
            ResetOperation(REPLY_ERROR);
        return;
    }
    if (!m_pTransferSocket || m_pTransferSocket->m_bListening) {
        // The server never connected to the listening data connection.
        m_pDirectoryListing.reset();
        m_pTransferSocket.reset();
        ResetOperation(REPLY_ERROR);
        return;
    }

    auto listing = std::make_unique<CDirectoryListing>();
    // The parser belongs to the data socket, so the entries must be taken before that socket is
    // released.
    if (!TakeListedEntries(data.m_ListStartTime, *listing)) {
        m_pDirectoryListing.reset();
        m_pTransferSocket.reset();
        ResetOperation(REPLY_ERROR);
        return;
    }
    // Read only after TakeListedEntries, which may add the VMS type to the current server; the
    // listing and its path then carry the new type.
    listing->m_Server = m_CurrentServer;
    listing->m_Path = CRemotePath(m_CurrentServer.m_nServerType);

    // The last PWD reply of this operation is parsed anew, since the server type may have changed
    // since it came, and the result becomes the current path. Without a PWD the known current path
    // still holds.
    if (!data.m_ReplyPath.empty()) {
        if (!listing->m_Path.SetPath(data.m_ReplyPath)) {
            m_pDirectoryListing.reset();
            m_pTransferSocket.reset();
            ResetOperation(REPLY_ERROR);
            return;
        }
        m_pOwner->SetCurrentPath(listing->m_Path);
    } else {
        listing->m_Path = m_pOwner->GetCurrentPathValue();
    }
    data.m_pDirectoryListing = std::move(listing);

    // If the preliminary reply of LIST is still to come, the listing just stays in the operation
    // data, and the check is made when the final reply arrives.
    if (m_Operation.IsIn(ListState::AwaitEnd)) {
        m_pTransferSocket.reset();
        CheckListCompletion(data);
    }
}

// Called from both sides, by the final reply and by the end of data; the call that comes first
// with a good result finds the other half lacking and does nothing. A negative reply ends the
// operation without waiting for the data.
void CFtpControlSocket::CheckListCompletion(CFtpListData& data)
{
    if (data.m_FinalReply == ListFinalReply::Negative)
        ResetOperation(REPLY_ERROR);
    else if (data.m_FinalReply == ListFinalReply::Positive && data.m_pDirectoryListing)
        CompleteListing(data, *data.m_pDirectoryListing);
}

void CFtpControlSocket::CompleteListing(CFtpListData& data, CDirectoryListing& listing)
{
    CControlSocket::CompleteListing(m_ListingCache, listing, listing.m_Server, data.m_Path, data.m_SubDir,
                                    data.m_ListStartTime);
    // The reset comes last because the listing may be the one held by the operation data.
    ResetOperation(REPLY_OK);
}
