#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "engine/ControlSocket.h"
#include "engine/ftp/TransferData.h"
#include "core/DirectoryListing.h"
#include "core/RemotePath.h"
#include "core/TransferFileInfo.h"
#include "platform/Time.h"

// What one FTP file transfer keeps between the replies of its operation, in
// m_Operation.pData; freed with everything it owns when the operation ends.
class CFtpTransferData : public COperationData
{
public:
    std::string m_ReplyPath;          // the folder text of the last PWD reply
    CTransferFileInfo m_TransferFile; // the command's record; a rename answer changes a name
    CTransferData m_TransferData;     // handed to the data connection before the transfer command
    std::string m_PasvHost;           // the server's passive data port
    int m_nPasvPort = 0;
    bool m_bPasv = true;              // data connections of this transfer are passive
    // Listing: 1 = positive final reply. File: bit 1 positive final reply, bit 2 end of data.
    int m_nEndFlags = 0;
    std::unique_ptr<CDirectoryListing> m_pListing; // from the transfer's own LIST
    int m_nNextOpState = 0;           // where a file-exists answer goes on
    CRemotePath m_MakeDirPath;        // the folder the folder-creation steps stand on
    std::list<std::string> m_MakeDirSegments; // folders still to create, the next one first
    int m_nMakeDirState = -1;         // -1 not begun, 0 climbing, 1 entering a made folder, 2 MKD sent
    platform::CTime m_ListStartTime;
    std::unique_ptr<platform::CTime> m_pRemoteTime; // the remote file's time (an instant)
    std::unique_ptr<std::int64_t> m_pRemoteSize;    // from SIZE
    bool m_bUseAbsolutePath = false;  // the folder cannot be entered: commands name the full path
    bool m_bTriedOtherMode = false;   // the other data-connection mode was tried
    int m_nRequestedModeZLevel = 0;
    bool m_bAutoResume = false;       // the resume came from FILEEXISTS_AUTORESUME
};
