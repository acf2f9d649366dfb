#pragma once

#include <string>
#include <vector>

// Local paths of files and folders that a folder download brings in.
//
// Every step of such a path comes from a name the server listed, and a server may list
// anything: "../x", "/etc/x", "a/b", a name with a line break or a NUL byte. A name becomes
// one path step only after CleanName: separators and control characters turn into "_", and
// what stays empty, "." or ".." is refused. The joined path is then checked to lie strictly
// inside the chosen folder, and no existing step below that folder may be a symbolic link
// (a link could lead the write elsewhere). Folders are created one level at a time with
// the same check.
namespace localdownload {

// The name as one safe path step, or "" when it cannot be one.
std::string CleanName(const std::string& remoteName);

// root (a local folder, with or without a trailing "/") joined with the cleaned folder
// steps and the cleaned file name; "" when a step is refused or the result would not lie
// inside root, or when an existing step below root is a symbolic link.
std::string FilePath(const std::string& root, const std::vector<std::string>& remoteFolders,
                     const std::string& remoteName);

// The folder root + cleaned steps, ending with "/"; "" as for FilePath.
std::string FolderPath(const std::string& root, const std::vector<std::string>& remoteFolders);

// Creates every missing level of `folder` (a result of FolderPath) below root, refusing to
// pass through a symbolic link. True when the whole folder exists as real folders.
bool CreateFolders(const std::string& root, const std::string& folder);

} // namespace localdownload
