#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// Watches local folders for changes (inotify) on a worker thread of its own and reports
// each change by the index of the watch that saw it. After a report the worker pauses (one
// second unless told otherwise), so one watcher reports at most once a pause however much
// changes; what changes meanwhile is reported once after the pause. The worker also pauses
// once when it starts.
//
// The report is made on the worker thread through the notify function, which must only
// post (never wait for the receiving thread): Stop then always ends the worker promptly.
class CDirChangeWatcher {
public:
    // Filters of AddDirectory.
    static constexpr uint32_t kNames = 0x3;       // files and folders created, deleted, renamed
    static constexpr uint32_t kAttributes = 0x18; // sizes and write times

    using NotifyFunction = std::function<void(int index)>;

    explicit CDirChangeWatcher(std::chrono::milliseconds pause = std::chrono::seconds(1));
    virtual ~CDirChangeWatcher();
    CDirChangeWatcher(const CDirChangeWatcher&) = delete;
    CDirChangeWatcher& operator=(const CDirChangeWatcher&) = delete;

    // Adds a watch of `path`; 0 on success, -1 while running or when the folder cannot
    // be watched. Indexes count the watches that were added.
    int AddDirectory(const std::string& path, bool watchSubtree, uint32_t filter);
    void SetNotify(NotifyFunction notify) { m_Notify = std::move(notify); }
    // Starts the worker; -1 when already running or without a notify function.
    int Start();
    // Ends the worker and releases every watch; the watcher can then be filled again.
    void Stop();

    bool IsRunning() const { return m_bRunning; }
    size_t WatchCount() const { return m_ChangeHandles.size(); }

private:
    void WatcherThreadProc();

    const std::chrono::milliseconds m_Pause;
    NotifyFunction m_Notify;
    std::vector<int> m_ChangeHandles; // one inotify descriptor per watch
    bool m_bRunning = false;
    std::thread m_Thread;
    int m_StopEvent = -1; // eventfd
};
