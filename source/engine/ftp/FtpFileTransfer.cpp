// The FTP file transfer: one state machine over m_Operation.OpState, with its data in a
// CFtpTransferData.
//
// STATES (TransferState, FtpTransferData.h). The folder steps (PWD, CWD, creating an
// upload's folders), the transfer's own listing, SIZE and MDTM, then for the file TYPE,
// REST, MODE Z, the data channel, RETR / STOR / APPE and the wait for its end; a
// file-exists question waits for its answer. Entering a state sends its command; the
// reply to it drives the next step.
//
// THE END. A file is complete only when both the server's positive final reply and the
// end of the data connection are in (TRANSFER_END_BOTH in m_nEndFlags), in either order: a
// reply that comes before the data has ended never reports a file whose bytes are still
// in flight.
#include "engine/ftp/FtpControlSocket.h"

#include "engine/EngineCommand.h"
#include "engine/FileExistsCheck.h"
#include "engine/ftp/FtpReplyClass.h"
#include "engine/ftp/FtpText.h"
#include "engine/ftp/FtpTransferData.h"
#include "engine/ftp/FtpTransferReplies.h"
#include "engine/LocalFile.h"
#include "engine/LocalTarget.h"
#include "engine/MainThread.h"
#include "engine/ftp/TransferSocket.h"
#include "core/FileStatus.h"
#include "core/OptionTable.h"
#include "core/SettingsStore.h"
#include "platform/FileTimes.h"
#include "StringTable.h"

#include <cinttypes>
#include <cstdio>
#include <utility>

namespace text = resources::text;
using ftpreply::IsPositive;

namespace {

// A text of the string table with its one "%s" filled in.
std::string TextWithName(unsigned id, const std::string& name)
{
    std::string text = resources::LoadString(id);
    // Replacing by position instead of using a format function keeps a '%' in the name as it is. A
    // text without "%s" comes back unchanged.
    const std::size_t pos = text.find("%s");
    if (pos != std::string::npos)
        text.replace(pos, 2, name);
    return text;
}

// Why a download's local path was refused, for the log.
std::string RefusedLocalPathText(const std::string& path)
{
    const std::string quoted = "\"" + path + "\"";
    if (path.find('\0') != std::string::npos)
        return "The local file " + quoted + " was refused: its name holds a NUL byte";
    // The added slashes let one search find ".." at the start, in the middle and at the end:
    // "../a" becomes "/../a/". A name like "a..b" does not match.
    const std::string separated = "/" + path + "/";
    if (separated.find("/../") != std::string::npos)
        return "The local file " + quoted + " was refused: a \"..\" in its path would lead out of the chosen folder";
    return "The local file " + quoted + " was refused: the path names no file";
}

} // namespace

// Single entry point for three kinds of event. bFinish or a non-zero nError reports on the data
// connection, a file given while nothing has started begins a transfer, and a call during a
// running operation is a reply to its last command. The order of the checks matters, as a lost
// connection overrules them all.
void CFtpControlSocket::FileTransfer(const CTransferFileInfo* pTransferFile, bool bFinish, int nError)
{
    LogMessageAt(__FILE__, __LINE__, LOGTYPE_DEBUG_VERBOSE, "FileTransfer(%p, %s, %d)  OpMode=%d OpState=%d",
                 static_cast<const void*>(pTransferFile), bFinish ? "TRUE" : "FALSE", nError, m_Operation.nOpMode,
                 m_Operation.OpState);
    CFtpTransferData* data = m_Operation.DataAs<CFtpTransferData>();
    if (!m_pOwner->IsConnected()) {
        // The direction comes from the file passed in, or else from the stored data; with neither,
        // a download is assumed. The mode bits are set before ResetOperation, so that the failure
        // is that of a transfer.
        const bool download =
            pTransferFile ? pTransferFile->m_bDownload != 0 : (data ? data->m_TransferFile.m_bDownload != 0 : true);
        m_Operation.nOpMode = OPMODE_TRANSFER | (download ? OPMODE_DOWNLOAD : OPMODE_UPLOAD);
        ResetOperation(REPLY_ERROR | REPLY_DISCONNECTED);
        return;
    }
    // An event of the data connection is ignored when no transfer is running.
    if (bFinish || nError) {
        if ((m_Operation.nOpMode & OPMODE_TRANSFER) && data)
            TransferEndOfData(*data, nError);
        return;
    }
    if (!m_Operation.HasStarted()) {
        if (pTransferFile)
            StartTransfer(*pTransferFile);
        return;
    }
    if (data)
        TransferReplyStep(*data);
}

// Stores the file and takes the shortest way to its folder. If the connection is already there, no
// PWD or CWD is sent, and a matching listing at hand also saves the look into the cache.
void CFtpControlSocket::StartTransfer(const CTransferFileInfo& file)
{
    const bool download = file.m_bDownload != 0;
    if (download)
        ShowStatus(TextWithName(text::kStartingDownload, file.m_RemotePath.FormatFilename(file.m_RemoteFile)),
                   LOGTYPE_STATUS);
    else
        ShowStatus(TextWithName(text::kStartingUpload, file.m_LocalFile), LOGTYPE_STATUS);
    m_Operation.nOpMode = OPMODE_TRANSFER | (download ? OPMODE_DOWNLOAD : OPMODE_UPLOAD);

    auto data = std::make_unique<CFtpTransferData>();
    data->m_bPasv = ChoosePassiveMode();
    data->m_TransferFile = file;
    if (download) {
        // A download's target may only be a file below the folders its path names: a
        // name that came from the server must not reach outside its folder. A ':' in the
        // name becomes '_'. An upload reads the file the user named, as named.
        std::string confined;
        if (!localtarget::ConfineLocalFile(localtarget::ReplaceColonsInName(file.m_LocalFile), confined)) {
            // The data is attached even for a refused path, so that ResetOperation ends an
            // operation that has its file.
            m_Operation.pData = std::move(data);
            ShowStatus(RefusedLocalPathText(file.m_LocalFile), LOGTYPE_ERROR);
            ResetOperation(REPLY_CRITICAL);
            return;
        }
        data->m_TransferFile.m_LocalFile = confined;
    }
    data->m_TransferData.m_bResume = 0;
    data->m_TransferData.m_bAscii = file.m_nTransferMode == TRANSFERMODE_ASCII ? 1 : 0;
    // These sizes are provisional: OpenLocalFileForTransfer sets both again from the local file or
    // the remote facts.
    data->m_TransferData.m_nTransferSize = file.m_nSize;
    data->m_TransferData.m_nTransferLeft = file.m_nSize;
    // The reference stays valid after the move, because the pointer changes hands and the object
    // does not.
    CFtpTransferData& transfer = *data;
    m_Operation.pData = std::move(data);

    CRemotePath current;
    m_pOwner->GetCurrentPath(current);
    if (!current.IsEmpty() && current.IsSameFolderAs(file.m_RemotePath)) {
        // The folder as the connection reads it, so the listings and the cache match it.
        transfer.m_TransferFile.m_RemotePath = current;
        if (m_pDirectoryListing && m_pDirectoryListing->m_Path == current)
            LookupTargetInCurrentListing(transfer);
        else
            LookupTargetInCache(transfer);
    } else {
        // An empty path means that the working folder is unknown, so PWD asks for it first. A
        // known but different folder goes straight to CWD.
        EnterTransferState(transfer, current.IsEmpty() ? TransferState::Pwd : TransferState::Cwd);
    }
}

// Gives the name used in SIZE, MDTM and the transfer command. After a refused CWD the connection
// is not in the file's folder, so m_bUseAbsolutePath then asks for the name with its path.
std::string CFtpControlSocket::TransferFileName(const CFtpTransferData& data)
{
    return data.m_TransferFile.m_RemotePath.FormatFilename(data.m_TransferFile.m_RemoteFile, !data.m_bUseAbsolutePath);
}

// Keeps the requested level in the transfer data. m_nModeZLevel takes it over only after a
// positive reply, so it never claims a level that the server refused.
void CFtpControlSocket::SendModeZLevel(CFtpTransferData& data)
{
    data.m_nRequestedModeZLevel = CSettingsStore::GetNumber(OPTION_MODEZLEVEL);
    SendLine("OPTS MODE Z LEVEL " + std::to_string(data.m_nRequestedModeZLevel));
}

// Sets the state first, as the reply to the command is judged by it. A failed SendLine ends the
// operation, so callers do nothing more with data after this call.
void CFtpControlSocket::EnterTransferState(CFtpTransferData& data, TransferState state)
{
    m_Operation.SetState(state);
    const std::string remoteFolder = data.m_TransferFile.m_RemotePath.GetPath();
    switch (state) {
    case TransferState::Pwd:
    case TransferState::PwdAfterCwd:
        SendLine("PWD");
        break;
    case TransferState::Cwd:
    case TransferState::CwdAfterMakeFolders:
        SendLine("CWD " + remoteFolder);
        break;
    case TransferState::MakeFolders:
        EnterMakeDirState(data);
        break;
    case TransferState::ListModeZ:
    case TransferState::ModeZ:
        // m_bModeZActive tells the mode now in force, and the command asks for the other one. The
        // flag flips when the server agrees, not here.
        SendLine(m_bModeZActive ? "MODE S" : "MODE Z");
        break;
    case TransferState::ListModeZLevel:
    case TransferState::ModeZLevel:
        SendModeZLevel(data);
        break;
    case TransferState::ListDataChannel:
        // The old listing goes before the new one is fetched, so it cannot be taken for the
        // result.
        m_pDirectoryListing.reset();
        OpenTransferChannel(data);
        break;
    case TransferState::ListTypeA:
        SendLine("TYPE A");
        break;
    case TransferState::List:
        SendTransferListCommand(data);
        break;
    case TransferState::Size:
    case TransferState::VerifySize:
        SendLine("SIZE " + TransferFileName(data));
        break;
    case TransferState::Mdtm:
        SendLine("MDTM " + TransferFileName(data));
        break;
    case TransferState::Type:
        SendLine(data.m_TransferData.m_bAscii ? "TYPE A" : "TYPE I");
        break;
    case TransferState::Rest: {
        // The offset is the present length of the local file: with 400 bytes on disk, REST 400 is
        // sent. The file was opened for appending, which keeps those bytes.
        std::int64_t length = 0;
        GetFileLength64(data.m_TransferFile.m_LocalFile, length);
        char command[48];
        std::snprintf(command, sizeof command, "REST %" PRId64, length);
        SendLine(command);
        break;
    }
    case TransferState::DataChannel:
        OpenTransferChannel(data);
        break;
    case TransferState::TransferCommand:
        SendTransferCommand(data);
        break;
    case TransferState::NotStarted:
    case TransferState::ListAwaitEnd:
    case TransferState::AwaitEnd:
    case TransferState::AwaitFileExistsAnswer:
        break; // waiting steps send nothing
    }
}

// Chooses the next step from the state whose command was answered. MODE Z, its level, SIZE and
// MDTM are optional, so the transfer goes on whatever their reply. A refusal of PWD, TYPE or the
// transfer command counts against the transfer.
void CFtpControlSocket::TransferReplyStep(CFtpTransferData& data)
{
    const int code = GetReplyCode();
    const bool download = data.m_TransferFile.m_bDownload != 0;
    switch (m_Operation.StateAs<TransferState>()) {
    case TransferState::Pwd:
        if (IsPositive(code))
            OnTransferPwdReply(data, false);
        else
            ResetOperation(REPLY_ERROR);
        break;
    case TransferState::Cwd:
        if (IsPositive(code)) {
            // A positive CWD does not tell the name of the folder reached, so PWD asks for it and
            // the result is compared with the target.
            EnterTransferState(data, TransferState::PwdAfterCwd);
        } else if (download) {
            // The folder cannot be entered, but the file may still be readable by its full path.
            // The download therefore goes on to SIZE without a listing.
            data.m_bUseAbsolutePath = true;
            EnterTransferState(data, TransferState::Size);
        } else {
            // For an upload a refused CWD is taken to mean that the folder is missing, so it is
            // created.
            EnterTransferState(data, TransferState::MakeFolders);
        }
        break;
    case TransferState::MakeFolders:
        OnMakeDirReply(data, code);
        break;
    case TransferState::CwdAfterMakeFolders:
        // The folders have been created by now, so a refusal is critical unless it is a transient
        // 4yz reply.
        if (IsPositive(code))
            EnterTransferState(data, TransferState::PwdAfterCwd);
        else
            ResetOperation(code == ftpreply::kTransientFailure ? REPLY_ERROR : REPLY_CRITICAL);
        break;
    case TransferState::PwdAfterCwd:
        if (code == ftpreply::kCompletion)
            OnTransferPwdReply(data, true);
        else
            ResetOperation(REPLY_ERROR);
        break;
    case TransferState::ListModeZ:
        if (IsPositive(code))
            m_bModeZActive = !m_bModeZActive;
        EnterTransferState(data, NeedModeZLevel() ? TransferState::ListModeZLevel : TransferState::ListTypeA);
        break;
    case TransferState::ListModeZLevel:
        if (IsPositive(code))
            m_nModeZLevel = data.m_nRequestedModeZLevel;
        EnterTransferState(data, TransferState::ListTypeA);
        break;
    case TransferState::ListDataChannel:
    case TransferState::DataChannel:
        OnTransferChannelReply(data, code);
        break;
    case TransferState::ListTypeA:
        if (IsPositive(code))
            EnterTransferState(data, TransferState::ListDataChannel);
        else
            ResetOperation(REPLY_ERROR);
        break;
    case TransferState::List:
        OnTransferListReply(data, code);
        break;
    case TransferState::ListAwaitEnd:
        if (!IsPositive(code)) {
            ResetOperation(REPLY_ERROR);
            break;
        }
        data.m_nEndFlags = TRANSFER_END_FINAL_REPLY;
        TryCompleteTransferListing(data);
        break;
    case TransferState::Size: {
        std::int64_t size = 0;
        // m_pRemoteSize stays as it was if the reply is a refusal or cannot be parsed; a null
        // pointer means that SIZE gave no size.
        if (code == ftpreply::kCompletion && ftptransfer::ParseSizeReply(GetReplyLine(), size))
            data.m_pRemoteSize = std::make_unique<std::int64_t>(size);
        EnterTransferState(data, TransferState::Mdtm);
        break;
    }
    case TransferState::Mdtm: {
        platform::CTime time;
        if (code == ftpreply::kCompletion && ftptransfer::ParseMdtmReply(GetReplyLine(), time))
            data.m_pRemoteTime = std::make_unique<platform::CTime>(time);
        // The server has been asked for size and time, so the decision about an existing file can
        // be made with what is known.
        RunFileExistsStep();
        break;
    }
    // From TYPE the way leads through MODE and its level to the data channel. Steps that would
    // change nothing are left out.
    case TransferState::Type:
        if (!IsPositive(code))
            ResetOperation(REPLY_ERROR);
        else
            EnterTransferState(data, NeedModeZChange()  ? TransferState::ModeZ
                                     : NeedModeZLevel() ? TransferState::ModeZLevel
                                                        : TransferState::DataChannel);
        break;
    case TransferState::Rest:
        OnRestReply(data, code);
        break;
    case TransferState::ModeZ:
        if (IsPositive(code))
            m_bModeZActive = !m_bModeZActive;
        // The level is considered after the flag above was updated, so the decision rests on the
        // mode now in force.
        EnterTransferState(data, NeedModeZLevel() ? TransferState::ModeZLevel : TransferState::DataChannel);
        break;
    case TransferState::ModeZLevel:
        if (IsPositive(code))
            m_nModeZLevel = data.m_nRequestedModeZLevel;
        EnterTransferState(data, TransferState::DataChannel);
        break;
    case TransferState::TransferCommand:
        OnTransferCommandReply(data, code);
        break;
    case TransferState::AwaitEnd:
        // An extra 1yz reply sets no end flag, so the transfer goes on waiting for its final
        // reply.
        if (code == ftpreply::kPreliminary) {
            LogMessageAt(__FILE__, __LINE__, LOGTYPE_DEBUG_WARNING,
                         "Server sent more than one code 1yz reply, ignoring additional reply");
        } else if (IsPositive(code)) {
            data.m_nEndFlags |= TRANSFER_END_FINAL_REPLY;
        } else {
            ResetOperation(REPLY_ERROR);
            break;
        }
        TryCompleteTransfer(data);
        break;
    case TransferState::AwaitFileExistsAnswer:
        GoOnAfterFileExistsAnswer(data);
        break;
    case TransferState::VerifySize:
        OnVerifySizeReply(data, code);
        break;
    default:
        break;
    }
}

// Compares the folder the server reports with the one wanted. A mismatch leads to CWD the first
// time and ends the transfer the second time, so PWD and CWD cannot repeat without end.
void CFtpControlSocket::OnTransferPwdReply(CFtpTransferData& data, bool afterCwd)
{
    data.m_ReplyPath = GetReplyLine();
    // The system type alone is not enough to change the path rules; a first PWD answer that does
    // not begin with '/' confirms it. Both flags are then cleared, so the switch happens once.
    if (!afterCwd && (m_bMvsSyst || m_bBs2000Syst) && (m_CurrentServer.m_nServerType & SERVERTYPE_FTP)) {
        std::string folder;
        if (ExtractWorkingDir(data.m_ReplyPath, folder) != WorkingDirText::None && !folder.empty() &&
            folder[0] != '/') {
            CServerInfo server = m_CurrentServer;
            server.m_nServerType |= SERVERTYPE_MVS;
            SetCurrentServer(server);
            m_bMvsSyst = false;
            m_bBs2000Syst = false;
            // The target path gets the changed server too, so that both paths are compared under
            // the same rules.
            data.m_TransferFile.m_RemotePath.SetServer(m_CurrentServer);
        }
    }
    // The next lines depend on this call having taken the folder over as the owner's current path.
    if (!ParseWorkingDirReply(data.m_ReplyPath))
        return;
    const CRemotePath current = m_pOwner->GetCurrentPathValue();
    if (current.IsSameFolderAs(data.m_TransferFile.m_RemotePath)) {
        data.m_TransferFile.m_RemotePath = current;
        LookupTargetInCache(data);
    } else if (!afterCwd) {
        EnterTransferState(data, TransferState::Cwd);
    } else {
        // The reason of the failure belongs beside "Download failed", not only in the
        // debug log.
        ShowStatus("Real path and requested remote path do not match: \"" + current.GetPath() + "\"  \"" +
                       data.m_TransferFile.m_RemotePath.GetPath() + "\"",
                   LOGTYPE_ERROR);
        ResetOperation(REPLY_CRITICAL);
    }
}

// --- The local file and the transfer command ------------------------------------------

void CFtpControlSocket::OpenLocalFileForTransfer(CFtpTransferData& data)
{
    // Opens the local file, links it to the data socket and works out how many bytes the file has
    // and how many are left. The check at the end of a download relies on these two numbers.
    CTransferData& block = data.m_TransferData;
    const bool download = data.m_TransferFile.m_bDownload != 0;
    const std::string& localFile = data.m_TransferFile.m_LocalFile;
    // Only a resumed download needs REST. A resumed upload states its intent through APPE instead.
    const TransferState next = block.m_bResume && download ? TransferState::Rest : TransferState::TransferCommand;

    if (!m_pDataFile)
        m_pDataFile = std::make_unique<CLocalFile>();
    // Append keeps the bytes a resumed download already has, while Truncate empties an older file
    // before a fresh one.
    const CLocalFile::Mode mode = !download         ? CLocalFile::Mode::Read
                                  : block.m_bResume ? CLocalFile::Mode::Append
                                                    : CLocalFile::Mode::Truncate;
    if (!m_pDataFile->Open(localFile, mode)) {
        ShowStatus(TextWithName(text::kCannotOpenLocalFile, localFile), LOGTYPE_ERROR);
        ResetOperation(REPLY_ERROR);
        return;
    }
    if (!m_pTransferSocket) {
        ResetOperation(REPLY_ERROR);
        return;
    }
    // The socket just borrows the file; m_pDataFile owns it. The socket therefore has to be
    // destroyed before the file object is.
    m_pTransferSocket->m_pFile = m_pDataFile.get();

    if (!download) {
        std::int64_t length = 0;
        GetFileLength64(localFile, length);
        block.m_nTransferSize = length;
        block.m_nTransferLeft = length;
        if (block.m_bResume) {
            // The server keeps this much of the file already; without a known remote
            // size an APPE would add the whole file again, so it is no resume.
            const std::int64_t remoteSize = RemoteSizeOfTarget(data);
            // Three cases. An unknown remote size turns the resume off. A remote file longer than
            // the local one, or a failed seek, ends the transfer. Otherwise reading starts at the
            // remote size: with 1000 bytes here and 400 there, 600 are left.
            if (remoteSize < 0) {
                block.m_bResume = 0;
            } else if (remoteSize > length || !m_pDataFile->Seek(remoteSize)) {
                ShowStatusId(text::kCannotSetFilePointer, LOGTYPE_ERROR);
                ResetOperation(REPLY_ERROR);
                return;
            } else {
                block.m_nTransferLeft = length - remoteSize;
            }
        }
    } else {
        // -1 means unknown. The listing's size is preferred, and the SIZE reply fills in when the
        // file is not listed or is listed without a size. If neither helps, size and remainder
        // both stay negative.
        block.m_nTransferSize = -1;
        bool listed = false;
        if (m_pDirectoryListing) {
            // The loop does not stop at a match, so the last entry of that name would count.
            for (int i = 0; i < m_pDirectoryListing->m_nCount; ++i) {
                const CDirectoryEntry& entry = std::as_const(m_pDirectoryListing->m_pEntries)[i];
                if (entry.m_Name != data.m_TransferFile.m_RemoteFile)
                    continue;
                listed = true;
                const std::optional<platform::CTime> time = fileexists::ListedTime(entry.m_Date);
                data.m_pRemoteTime = time ? std::make_unique<platform::CTime>(*time) : nullptr;
                block.m_nTransferSize = entry.m_nSize;
            }
        }
        if ((!listed || block.m_nTransferSize < 0) && data.m_pRemoteSize)
            block.m_nTransferSize = *data.m_pRemoteSize;
        block.m_nTransferLeft = block.m_nTransferSize;
    }
    EnterTransferState(data, next);
}

// Asks the same source as CheckFileExists, so the resume offset and the file-exists decision rest
// on the same facts. A negative result means that the size is unknown.
std::int64_t CFtpControlSocket::RemoteSizeOfTarget(const CFtpTransferData& data)
{
    const fileexists::RemoteFacts facts = fileexists::FindRemoteFacts(
        m_pDirectoryListing.get(), data.m_TransferFile.m_RemoteFile, data.m_pRemoteSize.get(), nullptr);
    return facts.size;
}

// On acceptance just the rest of the file is due. If the server does not know REST, a local file
// of full length counts as finished and any other is fetched again from the start. Every other
// refusal is an error.
void CFtpControlSocket::OnRestReply(CFtpTransferData& data, int code)
{
    CTransferData& block = data.m_TransferData;
    std::int64_t length = 0;
    GetFileLength64(data.m_TransferFile.m_LocalFile, length);
    if (IsPositive(code)) {
        // With 1000 bytes in all and 400 on disk, 600 are left. An unknown size leaves the
        // remainder unknown too.
        block.m_nTransferLeft = block.m_nTransferSize < 0 ? -1 : block.m_nTransferSize - length;
        EnterTransferState(data, TransferState::TransferCommand);
        return;
    }
    const std::string line = GetReplyLine();
    // A permanent failure with '0' as its second digit, such as 500 or 502, is FTP's class for
    // syntax errors and unsupported commands. The length check guards the access to that digit.
    if (code == ftpreply::kPermanentFailure && line.size() > 1 && line[1] == '0') {
        if (block.m_nTransferSize != -1 && length == block.m_nTransferSize) {
            ShowStatusId(text::kResumeUnsupportedSameSize, LOGTYPE_STATUS);
            ResetOperation(REPLY_OK);
            return;
        }
        ShowStatusId(text::kResumeUnsupportedOverwriting, LOGTYPE_ERROR);
        // The whole file is due again. Resume is switched off and the file reopened with Truncate,
        // as otherwise the new copy would land behind the old bytes.
        block.m_nTransferLeft = block.m_nTransferSize;
        block.m_bResume = 0;
        if (!m_pDataFile->Open(data.m_TransferFile.m_LocalFile, CLocalFile::Mode::Truncate)) {
            ShowStatus(TextWithName(text::kCannotOpenLocalFile, data.m_TransferFile.m_LocalFile), LOGTYPE_ERROR);
            ResetOperation(REPLY_ERROR);
            return;
        }
        EnterTransferState(data, TransferState::TransferCommand);
        return;
    }
    ResetOperation(REPLY_ERROR);
}

// Hands the numbers to the data socket, sends RETR, STOR or APPE and, in passive mode, connects
// the data channel afterwards.
void CFtpControlSocket::SendTransferCommand(CFtpTransferData& data)
{
    CTransferData& block = data.m_TransferData;
    // What is not left has been done: 1000 in all with 600 left starts at 400. A whole file starts
    // at 0.
    block.m_nTransferStart = block.m_nTransferSize - block.m_nTransferLeft;
    if (!m_pTransferSocket) {
        LogMessageAt(__FILE__, __LINE__, LOGTYPE_LISTING, "Error: m_pTransferSocket==NULL");
        ResetOperation(REPLY_ERROR);
        return;
    }
    // The socket gets a copy, so a later change to block has to be copied again to reach it.
    m_pTransferSocket->m_TransferData = block;
    const bool download = data.m_TransferFile.m_bDownload != 0;
    const bool append = !download && block.m_bResume;
    // Without passive mode the socket must be ready before the command, since the server may
    // connect at once. An append waits for the reply, which may still move the starting point.
    if (!data.m_bPasv && !append)
        m_pTransferSocket->SetActive();
    const char* verb = download ? "RETR " : append ? "APPE " : "STOR ";
    if (!SendLine(verb + TransferFileName(data)))
        return;
    // In passive mode this side connects, and a failure ends a transfer whose command is already
    // out.
    if (data.m_bPasv && !ConnectPassiveDataConnection(data))
        ResetOperation(REPLY_ERROR);
}

// A 1yz or 2yz reply starts the wait for the end. If the data ended before this reply came,
// TransferEndOfData has already left its flag, and the call to TryCompleteTransfer picks it up.
void CFtpControlSocket::OnTransferCommandReply(CFtpTransferData& data, int code)
{
    CTransferData& block = data.m_TransferData;
    const bool append = !data.m_TransferFile.m_bDownload && block.m_bResume;
    if (code == ftpreply::kPreliminary || code == ftpreply::kCompletion) {
        m_Operation.SetState(TransferState::AwaitEnd);
        if (append) {
            std::int64_t offset = 0;
            // Applies when the server names an offset other than the planned one. With 1000 bytes
            // and a planned start at 400, an answer of 300 moves the file back to 300 and leaves
            // 700. An offset beyond the end of the file cannot be served.
            if (code == ftpreply::kPreliminary && ftptransfer::ParseAppeOffset(GetReplyLine(), offset) &&
                offset != block.m_nTransferStart) {
                // The server says where it goes on; the file is read from there so that
                // the remote copy stays whole.
                if (offset > block.m_nTransferSize || !m_pDataFile->Seek(offset)) {
                    ShowStatusId(text::kCannotSetFilePointer, LOGTYPE_ERROR);
                    ResetOperation(REPLY_ERROR);
                    return;
                }
                block.m_nTransferStart = offset;
                block.m_nTransferLeft = block.m_nTransferSize - offset;
                // The socket received its copy before the reply, so it needs the corrected numbers
                // before it is set active.
                m_pTransferSocket->m_TransferData = block;
            }
            m_pTransferSocket->SetActive();
        } else if (data.m_bPasv) {
            m_pTransferSocket->SetActive();
        }
        // A positive final reply straight away still waits for the end of data.
        if (code == ftpreply::kCompletion)
            data.m_nEndFlags |= TRANSFER_END_FINAL_REPLY;
        TryCompleteTransfer(data);
        return;
    }
    // A refused APPE after an automatic resume goes back to the file-exists decision. Clearing the
    // flag keeps the same refusal from leading here again and again.
    if (append && data.m_bAutoResume) {
        data.m_bAutoResume = false;
        // The socket goes first because it points to the file. The end flags are cleared below, so
        // that nothing of this attempt counts for the next.
        m_pTransferSocket.reset();
        m_pDataFile.reset();
        data.m_nEndFlags = 0;
        RunFileExistsStep();
        return;
    }
    // A 5yz reply is critical, while any other refusal is a plain error.
    ResetOperation(code == ftpreply::kPermanentFailure ? REPLY_CRITICAL : REPLY_ERROR);
}

// Called after either half of the end arrives, and acts once the reply to the transfer command was
// accepted and both halves are in.
void CFtpControlSocket::TryCompleteTransfer(CFtpTransferData& data)
{
    if (!m_Operation.IsIn(TransferState::AwaitEnd) || data.m_nEndFlags != TRANSFER_END_BOTH)
        return;
    // Must be worked out before the socket is reset, because the count of bytes left is kept in
    // the socket.
    data.m_nReceivedLength = UnexpectedDownloadLength(data);
    m_pTransferSocket.reset();
    if (data.m_nReceivedLength >= 0) {
        // The file may have changed on the server since its size was read; otherwise
        // bytes were lost or added on the way.
        EnterTransferState(data, TransferState::VerifySize);
        return;
    }
    SetDownloadedFileTime(data);
    ResetOperation(REPLY_OK);
}

// Returns the length received if it differs from the expected one, or else -1. With 1000 expected
// and 200 left it gives 800; with nothing left it gives -1. ASCII downloads are not compared, as
// converting line ends changes the length. Uploads and unknown sizes give -1 too.
std::int64_t CFtpControlSocket::UnexpectedDownloadLength(const CFtpTransferData& data) const
{
    const CTransferData& block = data.m_TransferData;
    if (!data.m_TransferFile.m_bDownload || block.m_bAscii || block.m_nTransferSize < 0 || !m_pTransferSocket)
        return -1;
    const std::int64_t length = block.m_nTransferSize - m_pTransferSocket->m_TransferData.m_nTransferLeft;
    return length == block.m_nTransferSize ? -1 : length;
}

// Compares the received length with a fresh SIZE. If 1000 bytes were expected and 1200 came, a
// SIZE of 1200 means that the file grew and the copy is complete. Any other size, or no usable
// reply, makes the download fail.
void CFtpControlSocket::OnVerifySizeReply(CFtpTransferData& data, int code)
{
    const std::int64_t length = data.m_nReceivedLength;
    std::int64_t size = -1;
    if (code == ftpreply::kCompletion && ftptransfer::ParseSizeReply(GetReplyLine(), size) && size == length) {
        ShowStatus("The file changed on the server during the download; its new size is " + std::to_string(size) +
                       " bytes",
                   LOGTYPE_STATUS);
        SetDownloadedFileTime(data);
        ResetOperation(REPLY_OK);
        return;
    }
    ShowStatus("Received " + std::to_string(length) + " bytes, but the file has " +
                   std::to_string(data.m_TransferData.m_nTransferSize) + " bytes",
               LOGTYPE_ERROR);
    ResetOperation(REPLY_ERROR);
}

// Drops the stalled attempt and starts again at TYPE within the same operation, so the stored file
// and folder stay in use.
void CFtpControlSocket::RetryUploadUncompressed()
{
    CFtpTransferData* data = m_Operation.DataAs<CFtpTransferData>();
    if (!data)
        return;
    ShowStatus("The compressed upload made no progress for " + std::to_string(kModeZStallSeconds) +
                   " seconds; it is sent again without compression",
               LOGTYPE_ERROR);
    // Has to come before the return to the Type state, because the step after TYPE asks again
    // whether the mode needs changing.
    GiveUpModeZ();
    // The closed data connection ends the STOR on the server; its reply, whenever it
    // comes, is not this attempt's.
    if (OwesAFinalReply())
        m_bDrainAbortedReply = true;
    if (m_pTransferSocket)
        m_pTransferSocket->CloseWithReset(); // the server must not take it as a whole upload
    m_pTransferSocket.reset();
    if (data->m_TransferData.m_bResume) {
        // An append would add to what the server kept of the stalled attempt.
        ResetOperation(REPLY_ERROR);
        return;
    }
    m_pDataFile.reset();
    // An end seen in the stalled attempt must not help to complete the new one.
    data->m_nEndFlags = 0;
    EnterTransferState(*data, TransferState::Type);
}

// Runs just before a download is reported as successful, on the normal way and after the second
// size check. Without the option, an open file or a known remote time it does nothing.
void CFtpControlSocket::SetDownloadedFileTime(const CFtpTransferData& data)
{
    if (!CSettingsStore::GetNumber(OPTION_PRESERVEDLFILETIME) || !data.m_TransferFile.m_bDownload || !m_pDataFile ||
        !m_pDataFile->IsOpen() || !data.m_pRemoteTime)
        return;
    // The time is set once every byte is written and the file closed; a failure leaves
    // the file's own time.
    m_pDataFile->Close();
    platform::SetFileTimes(data.m_TransferFile.m_LocalFile, data.m_pRemoteTime->GetTime());
}

// NotStarted means that no answer has chosen a next step yet. A reply or an end of data that
// arrives while the question is open thus ends the transfer.
void CFtpControlSocket::GoOnAfterFileExistsAnswer(CFtpTransferData& data)
{
    if (data.m_NextState != TransferState::NotStarted)
        EnterTransferState(data, data.m_NextState);
    else
        ResetOperation(REPLY_ERROR);
}

// Handles the end of the data connection, for the transfer's own listing as well as for the file.
// The state decides which of the two it was.
void CFtpControlSocket::TransferEndOfData(CFtpTransferData& data, int nError)
{
    const TransferState state = m_Operation.StateAs<TransferState>();
    // A transfer error during LIST has its own handling, a time-out closes the connection, and the
    // remaining errors just end the operation.
    if (nError) {
        if (state == TransferState::List && (nError & OPMODE_TRANSFER_ERROR))
            OnTransferListingDataFailure();
        else if (nError & OPMODE_TRANSFER_TIMEOUT)
            DoClose(0);
        else
            ResetOperation(REPLY_ERROR);
        return;
    }
    if (state == TransferState::ListTypeA || state == TransferState::List || state == TransferState::ListAwaitEnd) {
        OnTransferListingEndOfData(data);
    } else if (state == TransferState::TransferCommand || state == TransferState::AwaitEnd) {
        // A missing socket, or one that is still listening, means that no data connection came
        // about, so this cannot be the end of a file.
        if (!m_pTransferSocket || m_pTransferSocket->m_bListening) {
            ResetOperation(REPLY_ERROR);
            return;
        }
        // The data may end before the command's reply is in. The flag is kept, and the transfer
        // completes when the reply follows.
        data.m_nEndFlags |= TRANSFER_END_DATA;
        TryCompleteTransfer(data);
    } else if (state == TransferState::AwaitFileExistsAnswer) {
        GoOnAfterFileExistsAnswer(data);
    } else {
        ResetOperation(REPLY_ERROR);
    }
}
