#pragma once

#include "core/DirectoryListing.h"
#include "core/RemotePath.h"
#include "core/TransferFileInfo.h"
#include "engine/ControlSocket.h"
#include "engine/listing/ListingParser.h"
#include "platform/Time.h"

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>

// The data of the SFTP connection's operations; each lives until the operation ends, and
// the steps they go through. A step's number is what the debug log shows as OpState.

// Listing: where the helper is asked first, then LIST until its empty answer.
enum class SftpListState : int {
    AwaitPwd = 0,      // PWD sent: the helper's folder is not known yet
    AwaitCdPath = 1,   // CD to the requested path sent
    AwaitCdSubdir = 2, // CD to the requested subfolder sent
    AwaitLines = 3,    // LIST sent: its lines, then the empty answer
};

// Transfer. The numbers leave gaps: the later steps count as "GET or PUT sent" by being
// at least AwaitGetPut.
enum class SftpTransferState : int {
    AwaitCdFolder = 0,     // CD to the remote folder sent
    MakingFolders = 1,     // the remote folder is being made (see SftpMakeFolderStep)
    AwaitCdMadeFolder = 2, // CD into the remote folder just made
    AwaitList = 4,         // LIST of the remote folder sent
    AwaitGetPut = 13,      // GET or PUT sent (or about to be)
    AwaitFileExists = 15,  // the file-exists question is with the user
};

// The steps of making a transfer's missing remote folders.
enum class SftpMakeFolderStep : int {
    NotStarted = -1,
    AwaitCdAncestor = 0, // CD to an ancestor that may exist
    AwaitCdMade = 1,     // CD into a folder just made
    AwaitMkd = 2,        // MKD of the next folder
};

// Making a folder with its missing parents.
enum class SftpMakeDirState : int {
    AwaitCdAncestor = 0, // CD upwards until a folder exists
    AwaitCdMade = 1,     // CD into a folder just made
    AwaitMkd = 2,        // MKD of the next folder
};

class CSftpListData : public COperationData {
public:
    std::string m_PathText;          // the last folder the helper answered
    platform::CTime m_ListStartTime; // when LIST was sent
    CRemotePath m_Path;              // the requested path (may be empty)
    std::string m_SubDir;            // the requested subfolder (may be empty, "..")
    CRemotePath m_WorkingPath;       // where the helper is
    int m_nListMode = 0;
    std::unique_ptr<CFtpListResult> m_pParser;
};

class CSftpTransferData : public COperationData {
public:
    std::string m_PathText;
    CTransferFileInfo m_TransferFile;
    bool m_bResume = false;
    bool m_bAscii = false;
    std::int64_t m_nTotalSize = -1;
    std::int64_t m_nBytesLeft = -1;
    std::int64_t m_nResumeOffset = 0;
    std::optional<SftpTransferState> m_WaitingState; // the step after the file-exists answer
    CRemotePath m_MakingFolder;
    std::list<std::string> m_FoldersToMake;
    SftpMakeFolderStep m_MakeFolderStep = SftpMakeFolderStep::NotStarted;
    std::optional<platform::CTime> m_RemoteTime;
    std::optional<platform::CTime> m_StartTime; // set when GET or PUT went out
    std::unique_ptr<CFtpListResult> m_pParser;
    bool m_bUseFullPath = false;
};

class CSftpDeleteData : public COperationData {
public:
    std::string m_FileName;
    CRemotePath m_Path;
};

class CSftpRemoveDirData : public COperationData {
public:
    std::string m_DirName;
    CRemotePath m_Path;
};

class CSftpRenameData : public COperationData {
public:
    std::string m_OldName;
    std::string m_NewName;
    CRemotePath m_Path;
    CRemotePath m_NewPath; // empty for a rename in place
};

class CSftpMakeDirData : public COperationData {
public:
    CRemotePath m_Path;
    CRemotePath m_CurrentPath;
    std::list<std::string> m_Segments;
};
