#pragma once

// Values of the remote file list, its view commands and its folder walks.

#include "panes/FileListTypes.h"

inline constexpr int HIDECOL_REMOTE_SIZE = 0x01;
inline constexpr int HIDECOL_REMOTE_TYPE = 0x02;
inline constexpr int HIDECOL_REMOTE_DATE = 0x04;
inline constexpr int HIDECOL_REMOTE_TIME = 0x08;
inline constexpr int HIDECOL_REMOTE_PERMISSIONS = 0x10;
inline constexpr int HIDECOL_REMOTE_OWNERGROUP = 0x20;

inline constexpr int RECURSIVE_NONE = 0;
inline constexpr int RECURSIVE_DOWNLOAD = 1;
inline constexpr int RECURSIVE_DELETE = 2;

// OPENMODE_ and QUEUEPROCESS_ values.
#include "core/TransferFileInfo.h"
#include "session/TransferSink.h"

// Logical columns of the remote list, in their fixed order.
enum RemoteColumn {
    kColumnName = 0,
    kColumnSize = 1,
    kColumnType = 2,
    kColumnDate = 3,
    kColumnTime = 4,
    kColumnPermissions = 5,
    kColumnOwnerGroup = 6,
    kRemoteColumnCount = 7,
};
