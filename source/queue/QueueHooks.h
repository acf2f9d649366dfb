#pragma once

#include "core/ServerInfo.h"
#include "core/TransferFileInfo.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class CAsyncRequest;
class CDirectoryListing;
class CMorovantaApi;
class CQueueItem;

// What the transfer queue asks of the main window. Every hook may be left empty; the
// queue then does without (no primary connection, no log, and so on).
struct CQueueHooks {
    // The main connection.
    std::function<bool()> isConnected;
    // The server the main connection is connected to; never asks the user anything.
    std::function<bool(CServerInfo& server)> connectedServer;
    // The main window's command queue runs something or walks folders.
    std::function<bool()> primaryBusy;
    // Hands a transfer to the main connection; false when refused.
    std::function<bool(const CTransferFileInfo& transfer)> primaryTransfer;
    std::function<void()> cancelPrimary;
    // After processing stopped: lists the remote folder again when the remote list needs it.
    std::function<void()> refreshRemoteList;

    std::function<void(const std::string& text, int logType)> showStatus;
    std::function<void(int direction)> blinkLed; // 0 received, 1 sent
    std::function<void(const std::string& localFile)> refreshLocalFile;
    // A question of a slot engine, answered later through the engine.
    std::function<void(CMorovantaApi* pApi, std::unique_ptr<CAsyncRequest> request)> addRequest;
    // A listing a slot engine fetched; the hook takes it over.
    std::function<void(std::unique_ptr<CDirectoryListing> listing)> takeListing;
    // Ends the slot engines at shut-down; without it they end one after the other.
    std::function<void(const std::vector<CMorovantaApi*>& engines)> destroyEngines;
    // The last slot engine ended during shut-down.
    std::function<void()> closeMainWindow;
    // The window's transfer type (TRANSFERMODE_ or the automatic choice by file name) for
    // the downloads the panes queue.
    std::function<int()> transferType;
    // The private local path of a file downloaded to view or edit; empty when refused.
    std::function<std::string(const std::string& remoteFile)> viewEditLocalPath;
    // A finished download to open for viewing or editing (the view/edit watcher).
    std::function<void(const CQueueItem& item)> viewEdit;
    // An edited file was uploaded; without the hook the file is deleted.
    std::function<void(const CQueueItem& item)> viewEditUploaded;

    // The queue's total ("Queue: 12 KB") for the main window's status bar.
    std::function<void(const std::string& text)> showQueueTotal;
    // Files dropped on the list from the desktop: they are queued only while the remote
    // list shows a listing, as uploads into its folder.
    std::function<bool()> remoteListHasRows;
    // A dropped file (its name and its folder, ending with '/').
    std::function<void(const std::string& name, const std::string& folder)> queueDroppedFile;
    // A dropped folder, walked into the remote folder `subfolder` (its own name and '/').
    std::function<void(const std::string& folder, const std::string& subfolder)> queueDroppedFolder;
};
