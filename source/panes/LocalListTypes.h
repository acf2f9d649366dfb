#pragma once

// Values of the local file list, its view commands and its folder watcher.

#include "panes/FileListTypes.h"

inline constexpr int HIDECOL_LOCAL_SIZE = 0x01;
inline constexpr int HIDECOL_LOCAL_TYPE = 0x02;
inline constexpr int HIDECOL_LOCAL_MODIFIED = 0x04;

inline constexpr int DBLCLICK_LOCAL_UPLOAD = 0;
inline constexpr int DBLCLICK_LOCAL_OPEN = 1;
inline constexpr int DBLCLICK_LOCAL_ADDTOQUEUE = 2;

// Indexes of the folder watcher's two watches of the shown folder.
inline constexpr int LOCALDIR_CHANGE_NAMES = 0;
inline constexpr int LOCALDIR_CHANGE_ATTRIBUTES = 1;

// Logical columns of the local list, in their fixed order.
enum LocalColumn {
    kLocalColumnName = 0,
    kLocalColumnSize = 1,
    kLocalColumnType = 2,
    kLocalColumnModified = 3,
    kLocalColumnCount = 4,
};
