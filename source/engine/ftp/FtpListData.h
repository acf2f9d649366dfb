#pragma once

#include <memory>
#include <string>

#include "engine/ControlSocket.h"
#include "core/DirectoryListing.h"
#include "core/RemotePath.h"
#include "platform/Time.h"

// What the FTP listing operation keeps while it runs (the data of m_Operation).
class CFtpListData : public COperationData {
public:
    std::string m_ReplyPath;          // the folder text of the last PWD reply; empty until one came
    CRemotePath m_Path;               // the folder asked for; empty: the current folder
    std::string m_SubDir;             // a subfolder of it to list instead; ".." is the parent
    int m_nListMode = 0;              // the caller's LIST_ bits
    int m_bPasv = 1;                  // passive (1) or active (0) data connection
    std::string m_PasvHost;           // where the passive data connection goes
    int m_nPasvPort = 0;
    int m_nFinalReply = -1;           // LIST's final reply: -1 not yet, 1 positive, 0 negative
    std::unique_ptr<CDirectoryListing> m_pDirectoryListing; // built when the data connection ended
    platform::CTime m_ListStartTime;  // when LIST was sent: entry time and merge time
    bool m_bTriedOtherMode = false;   // passive mode was given up for active mode once
    int m_nModeZLevel = 0;            // the level asked for with OPTS MODE Z LEVEL
    bool m_bCdupSent = false;         // the last subfolder command was CDUP
};
