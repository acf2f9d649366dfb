#include "panes/DirChangeWatcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

namespace {

uint32_t InotifyMask(uint32_t filter)
{
    uint32_t mask = IN_ONLYDIR;
    if (filter & CDirChangeWatcher::kNames)
        mask |= IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
    if (filter & CDirChangeWatcher::kAttributes)
        mask |= IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB;
    return mask;
}

// Reads every pending event of the descriptor, so it waits for new changes again.
bool Drain(int descriptor)
{
    alignas(inotify_event) char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
        if (got > 0)
            continue;
        return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

} // namespace

CDirChangeWatcher::CDirChangeWatcher(std::chrono::milliseconds pause) : m_Pause(pause) {}

CDirChangeWatcher::~CDirChangeWatcher() { Stop(); }

int CDirChangeWatcher::AddDirectory(const std::string& path, bool /*watchSubtree*/, uint32_t filter)
{
    // inotify watches one folder; the pane never watches a whole subtree.
    if (m_bRunning)
        return -1;
    const int descriptor = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (descriptor < 0)
        return -1;
    if (::inotify_add_watch(descriptor, path.c_str(), InotifyMask(filter)) < 0) {
        ::close(descriptor);
        return -1;
    }
    m_ChangeHandles.push_back(descriptor);
    return 0;
}

int CDirChangeWatcher::Start()
{
    if (m_bRunning || !m_Notify)
        return -1;
    m_StopEvent = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_StopEvent < 0)
        return -1;
    try {
        m_Thread = std::thread(&CDirChangeWatcher::WatcherThreadProc, this);
    } catch (const std::system_error&) {
        ::close(m_StopEvent);
        m_StopEvent = -1;
        return -1;
    }
    m_bRunning = true;
    return 0;
}

void CDirChangeWatcher::Stop()
{
    m_bRunning = false;
    if (m_Thread.joinable()) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_StopEvent, &one, sizeof one);
        m_Thread.join(); // the worker only posts, so it never waits on this thread
    }
    if (m_StopEvent >= 0) {
        ::close(m_StopEvent);
        m_StopEvent = -1;
    }
    m_Notify = nullptr;
    for (int descriptor : m_ChangeHandles)
        ::close(descriptor);
    m_ChangeHandles.clear();
}

void CDirChangeWatcher::WatcherThreadProc()
{
    const size_t count = m_ChangeHandles.size();
    std::vector<pollfd> waits(count + 1);
    for (size_t i = 0; i < count; ++i)
        waits[i] = {m_ChangeHandles[i], POLLIN, 0};
    waits[count] = {m_StopEvent, POLLIN, 0};
    for (;;) {
        // The pause after each report: only the stop event ends it early.
        pollfd stop = {m_StopEvent, POLLIN, 0};
        const int paused = ::poll(&stop, 1, static_cast<int>(m_Pause.count()));
        if (paused != 0 && !(paused < 0 && errno == EINTR))
            return;
        for (pollfd& wait : waits)
            wait.revents = 0;
        const int ready = ::poll(waits.data(), waits.size(), -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (waits[count].revents)
            return;
        size_t index = 0;
        while (index < count && !(waits[index].revents & POLLIN))
            ++index;
        if (index == count)
            return; // a watch failed (its folder's file system went away)
        // Emptied before the report, so a change made while the report is handled is
        // reported again after the pause.
        if (!Drain(m_ChangeHandles[index]))
            return;
        m_Notify(static_cast<int>(index));
    }
}
