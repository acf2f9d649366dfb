#pragma once

#include "platform/Messages.h"
#include "queue/QueueItem.h"
#include "queue/ViewerProcess.h"

#include <QObject>

#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QSocketNotifier;

// Posted to the main window when an edited file was saved: lParam is a heap CQueueItem
// (the downloaded item), which the receiver takes over.
inline constexpr platform::UINT WM_VIEWEDIT_FILECHANGED = platform::WM_APP;

// Files downloaded for viewing or editing.
//
// Each download gets a subfolder of its own in a private folder of this run (mode 0700).
// The viewer or editor is started with an argument list, never through a shell. While it
// runs, the file stays in the list of edited files, watched with inotify, and every saved
// change is offered for upload. When it ends (or the user is done with the file) the copy
// is removed once no change is unsent and no upload of it is still running; a change the
// user did not send stays, and the user is told where when the file is given up.
class CViewEditWatcher : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        // Queues the upload of a changed file and starts it; false when it cannot be queued.
        std::function<bool(const CQueueItem& upload)> queueUpload;
    };
    // The state compared to notice a saved change.
    struct FileState {
        bool valid = false;
        timespec modified{};
        long long size = -1;
        unsigned mode = 0;
        bool operator==(const FileState& other) const;
    };
    struct Entry {
        CQueueItem item;     // the finished download
        std::string folder;  // its private subfolder
        int watch = -1;      // inotify watch of the subfolder
        FileState seen;      // the state last looked at
        FileState queued;    // the state of the last upload queued
        bool unsent = false; // a change not yet uploaded
        bool asking = false; // the upload question is open
        bool changedWhileAsking = false;
        bool done = false;        // the user is done; kept only for a running upload
        int uploading = 0;        // uploads queued and not yet finished
        bool viewerEnded = false; // its program has ended
        // Opened through the desktop's launcher, which ends at once while the program it
        // started goes on: the copy stays until the program ends.
        bool launched = false;
        std::unique_ptr<CViewerProcess> viewer;
    };

    CViewEditWatcher(platform::HWND mainWindow, Hooks hooks);
    ~CViewEditWatcher() override;

    // A new private subfolder and the path of `remoteFile` in it; empty on failure.
    std::string MakeLocalPath(const std::string& remoteFile);
    // A finished download: starts its program and watches the file.
    void Open(const CQueueItem& item);
    // The changed item a WM_VIEWEDIT_FILECHANGED message carries, owned by the caller.
    static std::unique_ptr<CQueueItem> TakeChangedItem(platform::LPARAM lParam);
    // The main window's handling of WM_VIEWEDIT_FILECHANGED: asks whether to upload.
    void OfferUpload(std::unique_ptr<CQueueItem> item);
    // An upload queued by OfferUpload succeeded.
    void Uploaded(const CQueueItem& upload);
    // The user is done with the file: it is removed unless a change is unsent.
    void Finish(const std::string& localFile);
    // Finish for every file still listed (the program closes).
    void FinishAll();

    // The program for a file, from the per-extension list or the default; empty for none.
    static std::string FindProgram(const std::string& localFile, const std::string& customPrograms,
                                   const std::string& defaultProgram);
    static FileState ReadState(const std::string& path);

    const std::vector<std::string> EditedFiles() const;
    const Entry* Find(const std::string& localFile) const;
    const std::string& RunFolder() const { return m_RunFolder; }

private:
    Entry* FindEntry(const std::string& localFile);
    void OnInotifyReadable();
    void CheckForChange(const std::string& localFile);
    void Remove(const std::string& localFile);
    void OnViewerEnded(const std::string& localFile);
    // Removes the copy once nothing of it is waiting to be sent; true when it went.
    bool RemoveIfSent(Entry& entry, const std::string& localFile);
    bool EnsureRunFolder();

    platform::HWND m_MainWindow;
    Hooks m_Hooks;
    std::string m_RunFolder;
    unsigned m_nNextFolder = 0;
    int m_InotifyFd = -1;
    std::unique_ptr<QSocketNotifier> m_pNotifier;
    std::map<std::string, Entry> m_Entries; // by local file
    std::map<int, std::string> m_ByWatch;
};
