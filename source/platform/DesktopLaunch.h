#pragma once

#include <string>
#include <vector>

// Starting programs and documents from the file panes. Paths and arguments are byte
// strings, as the file system holds them, so a name that is not valid UTF-8 reaches the
// program unchanged. No shell reads any of them.
namespace platform {

// Starts `command` (command[0] the program, looked up in PATH when it has no "/") in
// `folder` ("" for the caller's) without waiting for it; the program's end is collected
// in the background. False when it cannot be started.
bool StartDetached(const std::vector<std::string>& command, const std::string& folder = {});

// Opens a document with the desktop's default program for it (xdg-open).
bool OpenDocument(const std::string& path);

} // namespace platform
