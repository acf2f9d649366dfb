#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "engine/ControlSocket.h"
#include "engine/ftp/FtpOperationData.h"
#include "engine/ftp/TransferData.h"
#include "core/DirectoryListing.h"
#include "core/RemotePath.h"
#include "core/TransferFileInfo.h"
#include "platform/Time.h"

// The steps of an FTP file transfer (OPMODE_TRANSFER): entering a step sends its command
// (the waiting steps send none), the reply to it leads to the next.
enum class TransferState : int {
    NotStarted = -1,
    Pwd = 0,
    Cwd = 1,
    MakeFolders = 2, // creating the remote folders of an upload
    CwdAfterMakeFolders = 3,
    PwdAfterCwd = 4,
    ListModeZ = 5,       // the transfer's own listing: MODE Z or MODE S,
    ListModeZLevel = 6,  // OPTS MODE Z LEVEL,
    ListDataChannel = 7, // the data channel,
    ListTypeA = 8,       // TYPE A,
    List = 9,            // LIST,
    ListAwaitEnd = 10,   // and waiting for its data and final reply
    Size = 11,
    Mdtm = 12,
    Type = 13, // TYPE A or TYPE I for the file
    Rest = 14,
    ModeZ = 15,
    ModeZLevel = 16,
    DataChannel = 17,
    TransferCommand = 18, // RETR, STOR or APPE
    AwaitEnd = 19,        // waiting for the final reply and the end of data
    AwaitFileExistsAnswer = 20,
    VerifySize = 21, // SIZE again: a download's length differs from the size known before
};

// The parts of a file's end, in m_nEndFlags.
inline constexpr int TRANSFER_END_FINAL_REPLY = 1; // the positive final reply (for a listing: its only bit)
inline constexpr int TRANSFER_END_DATA = 2;        // the end of the data connection
inline constexpr int TRANSFER_END_BOTH = TRANSFER_END_FINAL_REPLY | TRANSFER_END_DATA;

// What one FTP file transfer keeps between the replies of its operation, in
// m_Operation.pData; freed with everything it owns when the operation ends.
class CFtpTransferData : public COperationData {
public:
    std::string m_ReplyPath;          // the folder text of the last PWD reply
    CTransferFileInfo m_TransferFile; // the command's record; a rename answer changes a name
    CTransferData m_TransferData;     // handed to the data connection before the transfer command
    std::string m_PasvHost;           // the server's passive data port
    int m_nPasvPort = 0;
    bool m_bPasv = true;                                    // data connections of this transfer are passive
    int m_nEndFlags = 0;                                    // the TRANSFER_END_ bits that are in
    std::unique_ptr<CDirectoryListing> m_pListing;          // from the transfer's own LIST
    TransferState m_NextState = TransferState::NotStarted;  // where a file-exists answer goes on; NotStarted: nowhere
    CRemotePath m_MakeDirPath;                              // the folder the folder-creation steps stand on
    std::list<std::string> m_MakeDirSegments;               // folders still to create, the next one first
    MakeDirState m_MakeDirState = MakeDirState::NotStarted; // the step within MakeFolders
    platform::CTime m_ListStartTime;
    std::unique_ptr<platform::CTime> m_pRemoteTime; // the remote file's time (an instant)
    std::unique_ptr<std::int64_t> m_pRemoteSize;    // from SIZE
    bool m_bUseAbsolutePath = false;                // the folder cannot be entered: commands name the full path
    bool m_bTriedOtherMode = false;                 // the other data-connection mode was tried
    int m_nRequestedModeZLevel = 0;
    bool m_bAutoResume = false;          // the resume came from FILEEXISTS_AUTORESUME
    std::int64_t m_nReceivedLength = -1; // VerifySize: the local file's length after the download
};
