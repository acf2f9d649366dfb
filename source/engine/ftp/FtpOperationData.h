#pragma once

#include <list>
#include <string>

#include "engine/ControlSocket.h"
#include "core/RemotePath.h"

// What the FTP file and folder commands keep between the replies of their operation, in
// m_Operation.pData; the connection frees the record when the operation ends. Delete,
// RemoveDir and Chmod have one command each and no steps to name.

// The steps of making a folder with its missing parents (OPMODE_MAKEDIR, and the folders
// an upload makes for its target).
enum class MakeDirState : int {
    NotStarted = -1,
    CwdAncestor = 0, // a CWD to an ancestor that may or may not exist
    CwdMade = 1,     // a CWD into a folder just made
    Mkd = 2,         // the MKD of the next missing folder
};

// The steps of a rename (OPMODE_RENAME): RNFR goes out with the operation's start.
enum class RenameState : int {
    Rnfr = -1,
    Rnto = 0,
};

class CFtpDeleteData : public COperationData {
public:
    std::string m_FileName;
    CRemotePath m_Path; // the folder of the file
};

class CFtpRemoveDirData : public COperationData {
public:
    std::string m_DirName;
    CRemotePath m_Path; // the parent folder
};

class CFtpMakeDirData : public COperationData {
public:
    CRemotePath m_Path;                // the folder to make
    CRemotePath m_CurrentPath;         // the folder being worked on
    std::list<std::string> m_Segments; // folder names still to make, the next one first
};

class CFtpRenameData : public COperationData {
public:
    std::string m_FromFileName;
    std::string m_ToFileName;
    CRemotePath m_FromPath;
    CRemotePath m_ToPath; // empty: the same folder
};
