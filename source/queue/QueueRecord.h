#pragma once

#include "core/RemotePath.h"
#include "core/TransferFileInfo.h"

#include <functional>
#include <string>

// What the main window knows when it turns a file into a queue entry: the panes' folders,
// the drop target of a drag, the Transfer Type menu and the listing shown.
struct CQueueRecordContext {
    int transferType = 0;     // 0 automatic, else the TRANSFERMODE_ for every file
    std::string asciiFiles;   // the ASCII extension list, entries ended by ';'
    std::string dropTarget;   // local folder or stored remote path of a drop; empty otherwise
    std::string localFolder;  // the local pane's folder
    CRemotePath remoteFolder; // the remote pane's folder
    std::string tempFolder;   // where downloads opened afterwards go
    // Copies the shown listing's server and the listed size of the file; false when no
    // listing is shown.
    std::function<bool(CTransferFileInfo& transfer)> fillFromListing;
};

// The arguments of one file handed over for transfer.
struct CQueueRecordRequest {
    bool download = true;
    std::string fileName;
    std::string subfolder;   // relative local path, or a stored-form subfolder list
    std::string localFolder; // empty: drop target or local pane
    CRemotePath remotePath;  // empty: drop target or remote pane, with the subfolder list
    std::string user;        // "transfer as" account, empty for the connection's own
    std::string password;
    int openMode = 0;
};

// TRANSFERMODE_ of a file by the menu choice or, when automatic, by its extension.
int QueueTransferModeFor(const std::string& fileName, int transferType, const std::string& asciiFiles,
                         bool dotEntryCounts = true);

// The stored-form subfolder list of a relative folder "a/b/" ("1 a 1 b").
std::string QueueSubfolderList(const std::string& relativeFolder);

// A remote file name made usable as a local one: the characters / : * ? < > | become '_'
// and the names "." and ".." become "_", so that no download leaves the chosen folder.
std::string QueueLocalNameOf(const std::string& remoteName);

// Fills `transfer` from the request; false when nothing is to be queued.
bool BuildQueueRecord(const CQueueRecordContext& context, const CQueueRecordRequest& request,
                      CTransferFileInfo& transfer);

// Walks a local folder for upload: each file with its folder and the subfolder list below
// the top, each empty folder with its subfolder list. Symbolic links to folders are
// followed once: a folder already met (by device and inode) is not entered again.
void WalkUploadFolder(const std::string& folder, const std::string& subfolder,
                      const std::function<void(const std::string& folder, const std::string& name,
                                               const std::string& subfolderList)>& onFile,
                      const std::function<void(const std::string& subfolderList)>& onEmptyFolder);
