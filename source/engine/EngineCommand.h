#pragma once

#include <string>

#include "core/RemotePath.h"
#include "core/ServerInfo.h"
#include "core/TransferFileInfo.h"
#include "engine/EngineTypes.h" // LIST_ flags

// The vocabulary of the engine's interface: command ids, result bits, list flags and
// the engine options, shared by the API object, the protocol thread, the connections
// and everything that drives an engine.

// Command ids (CEngineCommand::m_nCommand, and the low word of a NOTIFY_REPLY).
inline constexpr int ENGINECMD_CONNECT = 1;    // m_Server
inline constexpr int ENGINECMD_LIST = 2;       // m_Path (empty: current folder), m_Param1 (subfolder), m_nParam (LIST_)
inline constexpr int ENGINECMD_TRANSFER = 4;   // m_TransferFile
inline constexpr int ENGINECMD_DISCONNECT = 8; // never reaches the thread as a command
inline constexpr int ENGINECMD_CUSTOM = 16;    // m_Param1: the raw command line
inline constexpr int ENGINECMD_DELETE = 32;    // m_Param1: file name, m_Path
inline constexpr int ENGINECMD_REMOVEDIR = 64; // m_Param1: folder name, m_Path
inline constexpr int ENGINECMD_RENAME = 128;   // m_Param1 old, m_Param2 new, m_Path, m_NewPath
inline constexpr int ENGINECMD_MAKEDIR = 256;  // m_Path: the folder with all missing parents
inline constexpr int ENGINECMD_CHMOD = 512;    // m_Param1: name, m_Path, m_nParam: permission value

// Result bits of the API calls and of NOTIFY_REPLY. Bits combine; test bits, not values.
inline constexpr int REPLY_OK = 0x0001;
inline constexpr int REPLY_PENDING = 0x0002; // accepted; a NOTIFY_REPLY follows
inline constexpr int REPLY_ERROR = 0x0004;
inline constexpr int REPLY_INVALID_PARAM = 0x0010;
inline constexpr int REPLY_NOT_CONNECTED = 0x0020;
inline constexpr int REPLY_BUSY = 0x0080;
inline constexpr int REPLY_IDLE = 0x0100;
inline constexpr int REPLY_NOT_INITIALISED = 0x0200;
inline constexpr int REPLY_ALREADY_INITIALISED = 0x0400;
inline constexpr int REPLY_CANCELLED = 0x0800;
inline constexpr int REPLY_DISCONNECTED = 0x1000;
inline constexpr int REPLY_CRITICAL = 0x2000; // a retry cannot help
inline constexpr int REPLY_ABORTED = 0x4000;  // a transfer aborted by the user
inline constexpr int REPLY_NOT_SUPPORTED = 0x8000;

// Engine options (CMorovantaApi::SetEngineOption).
inline constexpr int API_OPTION_SHOW_HIDDEN = 1; // nonzero: listings ask for hidden files too

// One command from an API object to its protocol thread. A plain value: copies are deep,
// so a heap copy can travel to the protocol thread, which then owns it. Fields a command
// does not use stay empty or zero.
class CEngineCommand {
public:
    CEngineCommand() = default;

    int m_nCommand = 0;    // ENGINECMD_ id
    std::string m_Param1;  // subfolder, raw command, item name, old name of a rename
    std::string m_Param2;  // new name of a rename
    int m_nParam = 0;      // LIST_ flags or a permission value
    CRemotePath m_Path;    // the folder the command works in
    CRemotePath m_NewPath; // target folder of a rename
    CTransferFileInfo m_TransferFile;
    CServerInfo m_Server; // the server of a connect
};
