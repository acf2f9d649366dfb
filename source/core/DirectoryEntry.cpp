/*
 * Stamps a new entry with the current time, which Merge compares.
 */
#include "core/DirectoryEntry.h"

CDirectoryEntry::CDirectoryEntry() : m_EntryTime(platform::CTime::GetCurrentTime()) {}
