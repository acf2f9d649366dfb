#pragma once

#include <string>

// The local file of a transfer, as text.
//
// CONFINEMENT. A download's local file is made by its caller from a folder the user
// chose and a name the server gave. A hostile name ("../x", "a/../../x", "/etc/passwd"
// joined as "dl//etc/passwd", a NUL byte) must never make the transfer write outside
// that folder. ConfineLocalFile therefore refuses any path holding a ".." segment or a
// NUL byte and collapses "//" and "/./", so what is left names a file strictly below
// every folder its text passes through; the folders created for it are exactly those.
namespace localtarget {

// The text after the last separator ("" for a path that ends with one).
std::string FileNameOf(const std::string& path);
// The text up to and including the last separator ("" without one).
std::string FolderOf(const std::string& path);

// Every ':' after the last separator becomes '_'; the folder part is left as it is.
std::string ReplaceColonsInName(std::string path);

// True when `path` names a file without leaving the folders its text passes through;
// `confined` then holds it with repeated separators and "." segments removed. False for
// an empty path, one ending with a separator, one with a ".." segment or a NUL byte.
bool ConfineLocalFile(const std::string& path, std::string& confined);

// A name that stays in the folder it is put into: not empty, not "." or "..", and free
// of separators and NUL bytes.
bool IsPlainFileName(const std::string& name);

// Creates, from the top down, every missing folder on the way to the file `path`, which
// must have passed ConfineLocalFile. True when the file's folder exists afterwards.
bool CreateLocalFolders(const std::string& path);

} // namespace localtarget
