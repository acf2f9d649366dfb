#pragma once

#include <memory>
#include <string>

#include "engine/ControlSocket.h"
#include "core/DirectoryListing.h"
#include "core/RemotePath.h"
#include "platform/Time.h"

// The steps of the FTP listing operation (OPMODE_LIST): each is the command last sent.
enum class ListState : int {
    NotStarted = -1,
    FirstPwd = 0, // PWD on the first contact
    CwdPath = 1,  // CWD to the folder asked for
    PwdAfterCwd = 2,
    CwdSubfolder = 3, // CWD to the subfolder, or CDUP
    PwdAfterSubfolder = 4,
    ModeZ = 5,       // MODE Z or MODE S
    ModeZLevel = 6,  // OPTS MODE Z LEVEL
    DataChannel = 7, // PASV/EPSV or PORT/EPRT
    TypeA = 8,
    List = 9,
    AwaitEnd = 10, // nothing: LIST's data and final reply are awaited
};

// LIST's final reply.
enum class ListFinalReply { Awaited, Positive, Negative };

// What the FTP listing operation keeps while it runs (the data of m_Operation).
class CFtpListData : public COperationData {
public:
    std::string m_ReplyPath; // the folder text of the last PWD reply; empty until one came
    CRemotePath m_Path;      // the folder asked for; empty: the current folder
    std::string m_SubDir;    // a subfolder of it to list instead; ".." is the parent
    int m_nListMode = 0;     // the caller's LIST_ bits
    bool m_bPasv = true;     // passive or active data connection
    std::string m_PasvHost;  // where the passive data connection goes
    int m_nPasvPort = 0;
    ListFinalReply m_FinalReply = ListFinalReply::Awaited;
    std::unique_ptr<CDirectoryListing> m_pDirectoryListing; // built when the data connection ended
    platform::CTime m_ListStartTime;                        // when LIST was sent: entry time and merge time
    bool m_bTriedOtherMode = false;                         // passive mode was given up for active mode once
    int m_nModeZLevel = 0;                                  // the level asked for with OPTS MODE Z LEVEL
    bool m_bCdupSent = false;                               // the last subfolder command was CDUP
};
