#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>

// Remote names as the engine sees them and as the server holds them.
//
// SHOWN FORM. The engine and the user see each name as valid UTF-8 without control
// characters: bytes that are not UTF-8 become U+FFFD, control characters (C0, DEL, C1)
// are written as \xNN of their bytes. A name already in that form is shown as it is.
//
// SERVER FORM. A command names a file by its shown path; it goes to the server as the
// server's own bytes. Every shown name that differs from its bytes is kept here, by its
// absolute shown path, when it is listed or met in a folder's path; ServerPath takes a
// shown path back segment by segment.
//
// One shown path stands for one server name only: a second name of a folder that would be
// shown like one already there cannot be told apart and is refused (Adopt returns false).
class RemoteNames {
public:
    static std::string Shown(std::string_view name);

    // The shown form of an absolute server path; its segments are kept for ServerPath.
    std::string ShowPath(const std::string& serverPath);
    // The server form of an absolute shown path.
    std::string ServerPath(const std::string& shownPath) const;

    // A new listing of `shownFolder` begins: what was kept of its names is forgotten.
    void BeginFolder(const std::string& shownFolder);
    // Keeps the entry `name` (server form) of the folder being listed; false when its
    // shown form stands for another name of the folder already.
    bool Adopt(const std::string& shownFolder, const std::string& name, const std::string& shown);

private:
    static std::string Join(const std::string& folder, const std::string& name);

    std::map<std::string, std::string> serverNames_; // shown absolute path -> server segment
    std::set<std::string> plainLookalikes_;          // paths of the listed folder's names that look like shown forms
};
