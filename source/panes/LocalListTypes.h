#pragma once

// Values of the local file list, its view commands and its folder watcher.
// (Kept out of headers the main window includes: the remote list has its own copy of the
// style, sort and size values.)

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
