#pragma once

#include "panes/LocalFileEntry.h"

#include <dirent.h>

#include <string>
#include <vector>

// An open search of one local folder's entries, read one at a time. "." and ".." are
// left out. The folder is closed when the search ends.
class CLocalFolderSearch {
public:
    explicit CLocalFolderSearch(const std::string& folder);
    ~CLocalFolderSearch();
    CLocalFolderSearch(const CLocalFolderSearch&) = delete;
    CLocalFolderSearch& operator=(const CLocalFolderSearch&) = delete;

    bool IsOpen() const { return m_pDir != nullptr; }
    // The next entry; false when there are no more.
    bool Next(CLocalFileEntry& entry);

private:
    std::string m_Folder;
    DIR* m_pDir = nullptr;
};

// The mounted local file systems, the home folder first: the top of the local pane.
struct CLocalMount {
    std::string m_Path; // with its trailing separator
    std::string m_Name; // what the pane shows
};
std::vector<CLocalMount> LocalMounts();
// The user's home folder with its trailing separator.
std::string LocalHomeFolder();
