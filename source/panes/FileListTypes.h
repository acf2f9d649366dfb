#pragma once

// View styles, sort keys and size forms that the remote and the local file list share.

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
