#pragma once

#include <functional>
#include <string>

// Opens a finished download with the desktop's opener for its type.
//
// A downloaded file is outside input: opening a program or a desktop launcher would run
// it. Such a file (any execute bit, or a name ending in ".desktop") is opened only after
// the user said yes; other files go to the opener at once. A path that is not a regular
// file is never opened.
class CDownloadedFileOpener {
public:
    using Launcher = std::function<bool(const std::string& path)>;

    // True when the file went to the opener.
    static bool Open(const std::string& path);
    // Whether opening the file would run it.
    static bool WouldRun(const std::string& path);
    // Replaces the desktop's opener (tests); an empty launcher restores it.
    static void SetLauncher(Launcher launcher);
};
