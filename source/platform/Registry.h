#pragma once

#include "platform/Types.h"

#include <cstdint>
#include <string>

// A registry of keys and typed values, kept in plain files.
//
// HIVES. HKEY_CURRENT_USER lives in "user.reg" in the user's configuration folder;
// HKEY_LOCAL_MACHINE, read-only for the program, in /etc/morovanta/machine.reg. When
// MOROVANTA_CONFIG_DIR is set both files are taken from that folder instead, so tests never
// touch the user's or the machine's files.
//
// KEYS AND VALUES. A key holds sub-keys and named values; a path names sub-keys separated by
// '\'. Names compare without regard to ASCII case and keep the case they were created with.
// A value is a type (REG_SZ, REG_DWORD, REG_BINARY or any other number) and its bytes; a
// REG_SZ value carries its terminating NUL when the writer stored one.
//
// CONSISTENCY. Every call first compares the hive file's identity, size and modification
// time with the copy in memory and reads the file again when they differ, so a change made
// by another process is seen at the next call. A write takes an exclusive lock on
// "<file>.lock", reads the file again when it changed, applies the change, writes a
// temporary file (mode 0600), flushes it to disk and renames it over the old file: two
// running instances never lose each other's writes, and a crash leaves either the old or
// the new file, never a mix. A read whose file still shows the same identity, size and times
// costs one stat() and no reading.
//
// BATCHES. While a RegistryWriteBatch lives, the first write takes the lock and reads the
// file as above, and every further write of the process (from any thread) changes only the
// copy in memory; the lock is kept and the file written once, when the outermost batch
// ends. Other processes wait for the lock meanwhile, so nothing of theirs is lost, and a
// crash inside a batch leaves the old file whole.
//
// FILE FORMAT. Text, one record per line, fields separated by one TAB:
//     MOROVANTA-REGISTRY<TAB>1              first line
//     key<TAB>Software\Morovanta              a key, by its full path ("" is the hive itself)
//     value<TAB>name<TAB>type<TAB>data        a value of the key named on the line before
// Names and data are written with %XX escapes for '%', every byte below 0x20 and 0x7F, so
// each record stays on one line and text values read as text. The type is decimal. Lines
// that do not parse are ignored.
namespace platform {

using LONG = std::int32_t;
using HKEY = std::uintptr_t;

inline constexpr HKEY HKEY_CURRENT_USER = 0x80000001u;
inline constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002u;

inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;

inline constexpr LONG ERROR_SUCCESS = 0;
inline constexpr LONG ERROR_FILE_NOT_FOUND = 2;
inline constexpr LONG ERROR_ACCESS_DENIED = 5;
inline constexpr LONG ERROR_INVALID_HANDLE = 6;
inline constexpr LONG ERROR_INVALID_PARAMETER = 87;
inline constexpr LONG ERROR_MORE_DATA = 234;
inline constexpr LONG ERROR_NO_MORE_ITEMS = 259;
inline constexpr LONG ERROR_KEY_DELETED = 1018;
inline constexpr LONG ERROR_WRITE_FAULT = 29;

// What RegCreateKeyEx found.
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Opens the existing key `subKey` below `key` ("" opens `key` itself again).
LONG RegOpenKey(HKEY key, const std::string& subKey, HKEY* result);

// Opens `subKey` below `key`, creating it and its missing parents. `disposition`, when given,
// receives REG_CREATED_NEW_KEY or REG_OPENED_EXISTING_KEY. HKEY_LOCAL_MACHINE refuses
// creation with ERROR_ACCESS_DENIED.
LONG RegCreateKeyEx(HKEY key, const std::string& subKey, HKEY* result, DWORD* disposition = nullptr);

// Closes a key opened by RegOpenKey or RegCreateKeyEx; the two hive keys need no closing.
LONG RegCloseKey(HKEY key);

// Reads value `name` of `key`. `type` (optional) receives its type. With `data` null,
// `*dataSize` receives the value's size. Otherwise `*dataSize` is the buffer's size on entry
// and the value's size on return; a value larger than the buffer gives ERROR_MORE_DATA and
// leaves the buffer unspecified, so callers treat it as absent. A missing value gives
// ERROR_FILE_NOT_FOUND.
LONG RegQueryValueEx(HKEY key, const std::string& name, DWORD* type, BYTE* data, DWORD* dataSize);

// Sets value `name` of `key` to `size` bytes of `data` with `type`, and writes the hive (inside
// a RegistryWriteBatch, when the batch ends).
LONG RegSetValueEx(HKEY key, const std::string& name, DWORD type, const BYTE* data, DWORD size);

// Removes value `name` of `key`.
LONG RegDeleteValue(HKEY key, const std::string& name);

// Removes the key `subKey` below `key` with its values. A key that still has sub-keys is
// refused with ERROR_ACCESS_DENIED.
LONG RegDeleteKey(HKEY key, const std::string& subKey);

// The name of sub-key number `index` of `key`, in name order; ERROR_NO_MORE_ITEMS past the end.
LONG RegEnumKey(HKEY key, DWORD index, std::string* name);

// Value number `index` of `key`, in name order: its name and, like RegQueryValueEx, its type
// and bytes (`data` may be null to ask for the size). ERROR_NO_MORE_ITEMS past the end.
LONG RegEnumValue(HKEY key, DWORD index, std::string* name, DWORD* type, BYTE* data, DWORD* dataSize);

// Gathers every registry write of the process made during its lifetime into one write of
// the hive file (see BATCHES above). Batches nest: an inner one joins the outer one, and the
// file is written when the outermost ends. The destructor also writes when an exception
// leaves the scope, so what was set before it is kept, as it would be without a batch.
class RegistryWriteBatch {
public:
    RegistryWriteBatch();
    ~RegistryWriteBatch();
    RegistryWriteBatch(const RegistryWriteBatch&) = delete;
    RegistryWriteBatch& operator=(const RegistryWriteBatch&) = delete;

    // Ends the batch now. For the outermost batch: ERROR_SUCCESS when the file was written
    // (or nothing had changed), ERROR_WRITE_FAULT when it could not be, in which case the
    // batch's changes are dropped and the next read sees the file as it is. An inner batch
    // gives ERROR_SUCCESS; a second call does nothing and gives the first call's result.
    LONG Finish();

private:
    bool finished_ = false;
    LONG result_ = ERROR_SUCCESS;
};

// The file that holds `hive` (HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE); "" for any other key.
std::string RegistryFilePath(HKEY hive);

namespace registry_testing {
// Called after the temporary file is written and flushed, just before it is renamed over
// the hive file; lets a test stop a writer at the worst moment. Null removes the hook.
void SetBeforeRenameHook(void (*hook)());
} // namespace registry_testing

} // namespace platform
