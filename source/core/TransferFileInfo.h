#pragma once

#include <cstdint>
#include <string>

#include "core/RemotePath.h"
#include "core/ServerInfo.h"

// Transfer types; every value other than TRANSFERMODE_ASCII transfers as binary.
inline constexpr int TRANSFERMODE_ASCII = 1;  // "TYPE A"
inline constexpr int TRANSFERMODE_BINARY = 2; // "TYPE I"

// What follows a successful transfer (the queue keeps it in m_nUserData while it runs).
inline constexpr int OPENMODE_NONE = 0;
inline constexpr int OPENMODE_OPEN = 1;       // open the downloaded file
inline constexpr int OPENMODE_VIEWEDIT = 2;   // open it for editing and offer to upload changes
inline constexpr int OPENMODE_DELETETEMP = 3; // an edited temporary file: delete it after the upload

// One file transfer: local file, remote file and folder, direction, size and server.
// A plain value: copies are deep and may cross threads freely.
class CTransferFileInfo {
public:
    CTransferFileInfo() = default;

    std::string m_LocalFile;   // full path of the local file
    std::string m_RemoteFile;  // remote file name, without folder
    CRemotePath m_RemotePath;  // remote folder of the file
    int m_bDownload = 1;       // 1 download, 0 upload
    std::int64_t m_nSize = -1; // -1 while no size is at hand
    CServerInfo m_Server;
    int m_nTransferMode = TRANSFERMODE_BINARY;
    int m_nUserData = 0; // the creator's own value, passed back unchanged
};
