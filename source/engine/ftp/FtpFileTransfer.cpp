// The FTP file transfer: one state machine over m_Operation.OpState, with its data in a
// CFtpTransferData.
//
// STATES. 0 PWD, 1 CWD, 2 creating folders (upload), 3 CWD after creating, 4 PWD after
// CWD, 5-10 the transfer's own listing (MODE, OPTS MODE Z, data channel, TYPE A, LIST,
// waiting), 11 SIZE, 12 MDTM, 13 TYPE for the file, 14 REST, 15 MODE, 16 OPTS MODE Z,
// 17 data channel for the file, 18 RETR / STOR / APPE, 19 waiting for the final reply
// and the end of data, 20 waiting for the answer to the file-exists question. Entering a
// state sends its command; the reply to it drives the next step.
//
// THE END. A file is complete only when both the server's positive final reply and the
// end of the data connection are in (bits 1 and 2 of m_nEndFlags), in either order: a
// reply that comes before the data has ended never reports a file whose bytes are still
// in flight.
#include "engine/ftp/FtpControlSocket.h"

#include "engine/EngineCommand.h"
#include "engine/FileExistsCheck.h"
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

namespace {

// A text of the string table with its one "%s" filled in.
std::string TextWithName(unsigned id, const std::string& name)
{
    std::string text = resources::LoadString(id);
    const std::size_t pos = text.find("%s");
    if (pos != std::string::npos)
        text.replace(pos, 2, name);
    return text;
}

bool IsPositive(int code)
{
    return code == 2 || code == 3;
}

} // namespace

CFtpTransferData* CFtpControlSocket::GetTransferData()
{
    return dynamic_cast<CFtpTransferData*>(m_Operation.pData.get());
}

void CFtpControlSocket::FileTransfer(const CTransferFileInfo* pTransferFile, bool bFinish, int nError)
{
    LogMessageAt(__FILE__, __LINE__, LOGTYPE_DEBUG_VERBOSE, "FileTransfer(%p, %s, %d)  OpMode=%d OpState=%d",
                 static_cast<const void*>(pTransferFile), bFinish ? "TRUE" : "FALSE", nError, m_Operation.nOpMode,
                 m_Operation.OpState);
    CFtpTransferData* data = GetTransferData();
    if (!m_pOwner->IsConnected()) {
        const bool download = pTransferFile ? pTransferFile->m_bDownload != 0
                                            : (data ? data->m_TransferFile.m_bDownload != 0 : true);
        m_Operation.nOpMode = OPMODE_TRANSFER | (download ? OPMODE_DOWNLOAD : OPMODE_UPLOAD);
        ResetOperation(REPLY_ERROR | REPLY_DISCONNECTED);
        return;
    }
    if (bFinish || nError) {
        if ((m_Operation.nOpMode & OPMODE_TRANSFER) && data)
            TransferEndOfData(nError);
        return;
    }
    if (m_Operation.OpState == -1) {
        if (pTransferFile)
            StartTransfer(*pTransferFile);
        return;
    }
    if (data)
        TransferReplyStep();
}

void CFtpControlSocket::StartTransfer(const CTransferFileInfo& file)
{
    const bool download = file.m_bDownload != 0;
    if (download)
        ShowStatus(TextWithName(2008, file.m_RemotePath.FormatFilename(file.m_RemoteFile)), LOGTYPE_STATUS);
    else
        ShowStatus(TextWithName(2021, file.m_LocalFile), LOGTYPE_STATUS);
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
            m_Operation.pData = std::move(data);
            ShowStatus(TextWithName(2125, file.m_LocalFile), LOGTYPE_ERROR);
            ResetOperation(REPLY_CRITICAL);
            return;
        }
        data->m_TransferFile.m_LocalFile = confined;
    }
    data->m_TransferData.m_bResume = 0;
    data->m_TransferData.m_bAscii = file.m_nTransferMode == TRANSFERMODE_ASCII ? 1 : 0;
    data->m_TransferData.m_nTransferSize = file.m_nSize;
    data->m_TransferData.m_nTransferLeft = file.m_nSize;
    m_Operation.pData = std::move(data);

    CRemotePath current;
    m_pOwner->GetCurrentPath(current);
    if (!current.IsEmpty() && current == file.m_RemotePath) {
        if (m_pDirectoryListing && m_pDirectoryListing->m_Path == file.m_RemotePath)
            LookupTargetInCurrentListing();
        else
            LookupTargetInCache();
    } else {
        EnterTransferState(current.IsEmpty() ? 0 : 1);
    }
}

std::string CFtpControlSocket::TransferFileName()
{
    const CFtpTransferData& data = *GetTransferData();
    return data.m_TransferFile.m_RemotePath.FormatFilename(data.m_TransferFile.m_RemoteFile, !data.m_bUseAbsolutePath);
}

void CFtpControlSocket::SendModeZLevel()
{
    CFtpTransferData& data = *GetTransferData();
    data.m_nRequestedModeZLevel = CSettingsStore::GetNumber(OPTION_MODEZLEVEL);
    SendLine("OPTS MODE Z LEVEL " + std::to_string(data.m_nRequestedModeZLevel));
}

void CFtpControlSocket::EnterTransferState(int state)
{
    CFtpTransferData& data = *GetTransferData();
    m_Operation.OpState = state;
    const std::string remoteFolder = data.m_TransferFile.m_RemotePath.GetPath();
    switch (state) {
    case 0:
    case 4:
        SendLine("PWD");
        break;
    case 1:
    case 3:
        SendLine("CWD " + remoteFolder);
        break;
    case 2:
        EnterMakeDirState();
        break;
    case 5:
    case 15:
        SendLine(m_bModeZActive ? "MODE S" : "MODE Z");
        break;
    case 6:
    case 16:
        SendModeZLevel();
        break;
    case 7:
        m_pDirectoryListing.reset();
        OpenTransferChannel();
        break;
    case 8:
        SendLine("TYPE A");
        break;
    case 9:
        SendListCommand();
        break;
    case 11:
        SendLine("SIZE " + TransferFileName());
        break;
    case 12:
        SendLine("MDTM " + TransferFileName());
        break;
    case 13:
        SendLine(data.m_TransferData.m_bAscii ? "TYPE A" : "TYPE I");
        break;
    case 14: {
        std::int64_t length = 0;
        GetFileLength64(data.m_TransferFile.m_LocalFile, length);
        char command[48];
        std::snprintf(command, sizeof command, "REST %" PRId64, length);
        SendLine(command);
        break;
    }
    case 17:
        OpenTransferChannel();
        break;
    case 18:
        SendTransferCommand();
        break;
    default: // 10, 19 and 20 wait
        break;
    }
}

void CFtpControlSocket::TransferReplyStep()
{
    CFtpTransferData& data = *GetTransferData();
    const int code = GetReplyCode();
    const bool download = data.m_TransferFile.m_bDownload != 0;
    switch (m_Operation.OpState) {
    case 0:
        if (IsPositive(code))
            OnTransferPwdReply(false);
        else
            ResetOperation(REPLY_ERROR);
        break;
    case 1:
        if (IsPositive(code)) {
            EnterTransferState(4);
        } else if (download) {
            data.m_bUseAbsolutePath = true;
            EnterTransferState(11);
        } else {
            EnterTransferState(2);
        }
        break;
    case 2:
        OnMakeDirReply(code);
        break;
    case 3:
        if (IsPositive(code))
            EnterTransferState(4);
        else
            ResetOperation(code == 4 ? REPLY_ERROR : REPLY_CRITICAL);
        break;
    case 4:
        if (code == 2)
            OnTransferPwdReply(true);
        else
            ResetOperation(REPLY_ERROR);
        break;
    case 5:
        if (IsPositive(code))
            m_bModeZActive = !m_bModeZActive;
        EnterTransferState(NeedModeZLevel() ? 6 : 8);
        break;
    case 6:
        if (IsPositive(code))
            m_nModeZLevel = data.m_nRequestedModeZLevel;
        EnterTransferState(8);
        break;
    case 7:
    case 17:
        OnTransferChannelReply(code);
        break;
    case 8:
        if (IsPositive(code))
            EnterTransferState(7);
        else
            ResetOperation(REPLY_ERROR);
        break;
    case 9:
        OnTransferListReply(code);
        break;
    case 10:
        if (!IsPositive(code)) {
            ResetOperation(REPLY_ERROR);
            break;
        }
        data.m_nEndFlags = 1;
        TryCompleteTransferListing();
        break;
    case 11: {
        std::int64_t size = 0;
        if (code == 2 && ftptransfer::ParseSizeReply(GetReplyLine(), size))
            data.m_pRemoteSize = std::make_unique<std::int64_t>(size);
        EnterTransferState(12);
        break;
    }
    case 12: {
        platform::CTime time;
        if (code == 2 && ftptransfer::ParseMdtmReply(GetReplyLine(), time))
            data.m_pRemoteTime = std::make_unique<platform::CTime>(time);
        RunFileExistsStep();
        break;
    }
    case 13:
        if (!IsPositive(code))
            ResetOperation(REPLY_ERROR);
        else
            EnterTransferState(NeedModeZChange() ? 15 : NeedModeZLevel() ? 16 : 17);
        break;
    case 14:
        OnRestReply(code);
        break;
    case 15:
        if (IsPositive(code))
            m_bModeZActive = !m_bModeZActive;
        EnterTransferState(NeedModeZLevel() ? 16 : 17);
        break;
    case 16:
        if (IsPositive(code))
            m_nModeZLevel = data.m_nRequestedModeZLevel;
        EnterTransferState(17);
        break;
    case 18:
        OnTransferCommandReply(code);
        break;
    case 19:
        if (code == 1) {
            LogMessageAt(__FILE__, __LINE__, LOGTYPE_DEBUG_WARNING,
                         "Server sent more than one code 1yz reply, ignoring additional reply");
        } else if (IsPositive(code)) {
            data.m_nEndFlags |= 1;
        } else {
            ResetOperation(REPLY_ERROR);
            break;
        }
        TryCompleteTransfer();
        break;
    case 20:
        if (data.m_nNextOpState)
            EnterTransferState(data.m_nNextOpState);
        else
            ResetOperation(REPLY_ERROR);
        break;
    default:
        break;
    }
}

void CFtpControlSocket::OnTransferPwdReply(bool afterCwd)
{
    CFtpTransferData& data = *GetTransferData();
    data.m_ReplyPath = GetReplyLine();
    if (!afterCwd && (m_bMvsSyst || m_bBs2000Syst) && (m_CurrentServer.m_nServerType & SERVERTYPE_FTP)) {
        std::string folder;
        if (ExtractWorkingDir(data.m_ReplyPath, folder) != WorkingDirText::None && !folder.empty() &&
            folder[0] != '/') {
            CServerInfo server = m_CurrentServer;
            server.m_nServerType |= SERVERTYPE_MVS;
            SetCurrentServer(server);
            m_bMvsSyst = false;
            m_bBs2000Syst = false;
            data.m_TransferFile.m_RemotePath.SetServer(m_CurrentServer);
        }
    }
    if (!ParseWorkingDirReply(data.m_ReplyPath))
        return;
    const CRemotePath current = m_pOwner->GetCurrentPathValue();
    if (current == data.m_TransferFile.m_RemotePath) {
        LookupTargetInCache();
    } else if (!afterCwd) {
        EnterTransferState(1);
    } else {
        LogMessageAt(__FILE__, __LINE__, LOGTYPE_DEBUG_WARNING,
                     "Real path and requested remote path do not match: \"%s\"  \"%s\"", current.Serialize(),
                     data.m_TransferFile.m_RemotePath.Serialize());
        ResetOperation(REPLY_CRITICAL);
    }
}

// --- The local file and the transfer command ------------------------------------------

void CFtpControlSocket::OpenLocalFileForTransfer()
{
    CFtpTransferData& data = *GetTransferData();
    CTransferData& block = data.m_TransferData;
    const bool download = data.m_TransferFile.m_bDownload != 0;
    const std::string& localFile = data.m_TransferFile.m_LocalFile;
    const int next = block.m_bResume && download ? 14 : 18;

    if (!m_pDataFile)
        m_pDataFile = std::make_unique<CLocalFile>();
    const CLocalFile::Mode mode =
        !download ? CLocalFile::Mode::Read : block.m_bResume ? CLocalFile::Mode::Append : CLocalFile::Mode::Truncate;
    if (!m_pDataFile->Open(localFile, mode)) {
        ShowStatus(TextWithName(2125, localFile), LOGTYPE_ERROR);
        ResetOperation(REPLY_ERROR);
        return;
    }
    if (!m_pTransferSocket) {
        ResetOperation(REPLY_ERROR);
        return;
    }
    m_pTransferSocket->m_pFile = m_pDataFile.get();

    if (!download) {
        std::int64_t length = 0;
        GetFileLength64(localFile, length);
        block.m_nTransferSize = length;
        block.m_nTransferLeft = length;
        if (block.m_bResume) {
            // The server keeps this much of the file already; without a known remote
            // size an APPE would add the whole file again, so it is no resume.
            const std::int64_t remoteSize = RemoteSizeOfTarget();
            if (remoteSize < 0) {
                block.m_bResume = 0;
            } else if (remoteSize > length || !m_pDataFile->Seek(remoteSize)) {
                ShowStatusId(2160, LOGTYPE_ERROR);
                ResetOperation(REPLY_ERROR);
                return;
            } else {
                block.m_nTransferLeft = length - remoteSize;
            }
        }
    } else {
        block.m_nTransferSize = -1;
        bool listed = false;
        if (m_pDirectoryListing) {
            for (int i = 0; i < m_pDirectoryListing->m_nCount; ++i) {
                const CDirectoryEntry& entry = m_pDirectoryListing->m_pEntries[i];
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
    EnterTransferState(next);
}

std::int64_t CFtpControlSocket::RemoteSizeOfTarget()
{
    const CFtpTransferData& data = *GetTransferData();
    const fileexists::RemoteFacts facts = fileexists::FindRemoteFacts(
        m_pDirectoryListing.get(), data.m_TransferFile.m_RemoteFile, data.m_pRemoteSize.get(), nullptr);
    return facts.size;
}

void CFtpControlSocket::OnRestReply(int code)
{
    CFtpTransferData& data = *GetTransferData();
    CTransferData& block = data.m_TransferData;
    std::int64_t length = 0;
    GetFileLength64(data.m_TransferFile.m_LocalFile, length);
    if (IsPositive(code)) {
        block.m_nTransferLeft = block.m_nTransferSize < 0 ? -1 : block.m_nTransferSize - length;
        EnterTransferState(18);
        return;
    }
    const std::string line = GetReplyLine();
    if (code == 5 && line.size() > 1 && line[1] == '0') {
        if (block.m_nTransferSize != -1 && length == block.m_nTransferSize) {
            ShowStatusId(2116, LOGTYPE_STATUS);
            ResetOperation(REPLY_OK);
            return;
        }
        ShowStatusId(2115, LOGTYPE_ERROR);
        block.m_nTransferLeft = block.m_nTransferSize;
        block.m_bResume = 0;
        if (!m_pDataFile->Open(data.m_TransferFile.m_LocalFile, CLocalFile::Mode::Truncate)) {
            ShowStatus(TextWithName(2125, data.m_TransferFile.m_LocalFile), LOGTYPE_ERROR);
            ResetOperation(REPLY_ERROR);
            return;
        }
        EnterTransferState(18);
        return;
    }
    ResetOperation(REPLY_ERROR);
}

void CFtpControlSocket::SendTransferCommand()
{
    CFtpTransferData& data = *GetTransferData();
    CTransferData& block = data.m_TransferData;
    block.m_nTransferStart = block.m_nTransferSize - block.m_nTransferLeft;
    if (!m_pTransferSocket) {
        LogMessageAt(__FILE__, __LINE__, LOGTYPE_LISTING, "Error: m_pTransferSocket==NULL");
        ResetOperation(REPLY_ERROR);
        return;
    }
    m_pTransferSocket->m_TransferData = block;
    const bool download = data.m_TransferFile.m_bDownload != 0;
    const bool append = !download && block.m_bResume;
    if (!data.m_bPasv && !append)
        m_pTransferSocket->SetActive();
    const char* verb = download ? "RETR " : append ? "APPE " : "STOR ";
    if (!SendLine(verb + TransferFileName()))
        return;
    if (data.m_bPasv && !ConnectPassiveDataConnection())
        ResetOperation(REPLY_ERROR);
}

void CFtpControlSocket::OnTransferCommandReply(int code)
{
    CFtpTransferData& data = *GetTransferData();
    CTransferData& block = data.m_TransferData;
    const bool append = !data.m_TransferFile.m_bDownload && block.m_bResume;
    if (code == 1 || code == 2) {
        m_Operation.OpState = 19;
        if (append) {
            std::int64_t offset = 0;
            if (code == 1 && ftptransfer::ParseAppeOffset(GetReplyLine(), offset) && offset != block.m_nTransferStart) {
                // The server says where it goes on; the file is read from there so that
                // the remote copy stays whole.
                if (offset > block.m_nTransferSize || !m_pDataFile->Seek(offset)) {
                    ShowStatusId(2160, LOGTYPE_ERROR);
                    ResetOperation(REPLY_ERROR);
                    return;
                }
                block.m_nTransferStart = offset;
                block.m_nTransferLeft = block.m_nTransferSize - offset;
                m_pTransferSocket->m_TransferData = block;
            }
            m_pTransferSocket->SetActive();
        } else if (data.m_bPasv) {
            m_pTransferSocket->SetActive();
        }
        // A positive final reply straight away still waits for the end of data.
        if (code == 2)
            data.m_nEndFlags |= 1;
        TryCompleteTransfer();
        return;
    }
    if (append && data.m_bAutoResume) {
        data.m_bAutoResume = false;
        m_pTransferSocket.reset();
        m_pDataFile.reset();
        data.m_nEndFlags = 0;
        RunFileExistsStep();
        return;
    }
    ResetOperation(code == 5 ? REPLY_CRITICAL : REPLY_ERROR);
}

void CFtpControlSocket::TryCompleteTransfer()
{
    CFtpTransferData& data = *GetTransferData();
    if (m_Operation.OpState != 19 || data.m_nEndFlags != 3)
        return;
    m_pTransferSocket.reset();
    SetDownloadedFileTime();
    ResetOperation(REPLY_OK);
}

void CFtpControlSocket::SetDownloadedFileTime()
{
    CFtpTransferData& data = *GetTransferData();
    if (!CSettingsStore::GetNumber(OPTION_PRESERVEDLFILETIME) || !data.m_TransferFile.m_bDownload ||
        !m_pDataFile || !m_pDataFile->IsOpen() || !data.m_pRemoteTime)
        return;
    // The time is set once every byte is written and the file closed; a failure leaves
    // the file's own time.
    m_pDataFile->Close();
    platform::SetFileTimes(data.m_TransferFile.m_LocalFile, data.m_pRemoteTime->GetTime());
}

void CFtpControlSocket::TransferEndOfData(int nError)
{
    CFtpTransferData& data = *GetTransferData();
    const int state = m_Operation.OpState;
    if (nError) {
        if (state == 9 && (nError & OPMODE_TRANSFER_ERROR))
            OnTransferListingDataFailure();
        else if (nError & OPMODE_TRANSFER_TIMEOUT)
            DoClose(0);
        else
            ResetOperation(REPLY_ERROR);
        return;
    }
    if (state >= 8 && state <= 10) {
        OnTransferListingEndOfData();
    } else if (state == 18 || state == 19) {
        if (!m_pTransferSocket || m_pTransferSocket->m_bListening) {
            ResetOperation(REPLY_ERROR);
            return;
        }
        data.m_nEndFlags |= 2;
        TryCompleteTransfer();
    } else if (state == 20) {
        if (data.m_nNextOpState)
            EnterTransferState(data.m_nNextOpState);
        else
            ResetOperation(REPLY_ERROR);
    } else {
        ResetOperation(REPLY_ERROR);
    }
}
