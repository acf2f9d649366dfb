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

// The data of the SFTP connection's operations; each lives until the operation ends.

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
    int m_nWaitingState = 0; // the state to go on with after the file-exists answer
    CRemotePath m_MakingFolder;
    std::list<std::string> m_FoldersToMake;
    int m_nMakeDirStep = -1;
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
