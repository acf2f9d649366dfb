#pragma once

// Values shared by the file lists, the view commands and the folder walks.

inline constexpr int LISTSTYLE_DETAILS = 0;
inline constexpr int LISTSTYLE_LIST = 1;
inline constexpr int LISTSTYLE_LARGEICONS = 2;
inline constexpr int LISTSTYLE_SMALLICONS = 3;

// Displayed indices of the sort columns in the full layout.
inline constexpr int SORTCOL_KEEP = -1;
inline constexpr int SORTCOL_NAME = 0;
inline constexpr int SORTCOL_SIZE = 1;
inline constexpr int SORTCOL_TYPE = 2;
inline constexpr int SORTCOL_DATE = 3;

inline constexpr int SORTDIR_KEEP = -1;
inline constexpr int SORTDIR_TOGGLE = 0;
inline constexpr int SORTDIR_ASCENDING = 1;
inline constexpr int SORTDIR_DESCENDING = 2;

inline constexpr int SIZEFORMAT_AUTO = 0;
inline constexpr int SIZEFORMAT_BYTES = 1;
inline constexpr int SIZEFORMAT_KB = 2;
inline constexpr int SIZEFORMAT_MB = 3;

inline constexpr int HIDECOL_REMOTE_SIZE = 0x01;
inline constexpr int HIDECOL_REMOTE_TYPE = 0x02;
inline constexpr int HIDECOL_REMOTE_DATE = 0x04;
inline constexpr int HIDECOL_REMOTE_TIME = 0x08;
inline constexpr int HIDECOL_REMOTE_PERMISSIONS = 0x10;
inline constexpr int HIDECOL_REMOTE_OWNERGROUP = 0x20;

inline constexpr int RECURSIVE_NONE = 0;
inline constexpr int RECURSIVE_DOWNLOAD = 1;
inline constexpr int RECURSIVE_DELETE = 2;

// OPENMODE_ and QUEUEPROCESS_ values: the transfer queue's own.
#include "queue/QueueItem.h"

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
