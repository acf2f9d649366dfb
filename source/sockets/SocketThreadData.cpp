/*
 * Keeps one counted record per thread, holding the helper window and the queue of sockets waiting
 * to be closed. Acquire finds the calling thread's record or makes it, and each Acquire needs one
 * Release; the last one unlinks and destroys the record. The mutex covers the list and the counts
 * but not the deferred closes, which rely on being used from the record's own thread. A window
 * timer runs while that queue has entries.
 */
#include "sockets/SocketThreadData.h"

#include "platform/Thread.h"
#include "sockets/SocketHelperWindow.h"

#include <algorithm>
#include <mutex>

namespace {

// Guards the list of thread records and their counts.
std::mutex threadListLock;
CSocketThreadData* threadListHead = nullptr;

} // namespace

CSocketThreadData::CSocketThreadData(platform::ThreadId threadId) : m_nThreadId(threadId) {}

CSocketThreadData::~CSocketThreadData() = default;

CSocketThreadData* CSocketThreadData::Acquire()
{
    const platform::ThreadId self = platform::GetCurrentThreadId();
    std::lock_guard guard(threadListLock);
    for (CSocketThreadData* data = threadListHead; data != nullptr; data = data->m_pNext) {
        if (data->m_nThreadId == self) {
            ++data->m_nRefCount;
            return data;
        }
    }
    std::unique_ptr<CSocketThreadData> data(new CSocketThreadData(self));
    data->m_pHelperWindow = std::make_unique<CSocketHelperWindow>(data.get());
    // The record is not linked yet, so a failed window simply frees it and no other call can find
    // it.
    if (!data->m_pHelperWindow->IsValid())
        return nullptr;
    data->m_nRefCount = 1;
    data->m_pNext = threadListHead;
    threadListHead = data.release();
    return threadListHead;
}

void CSocketThreadData::Release(CSocketThreadData* data)
{
    std::unique_ptr<CSocketThreadData> last;
    {
        std::lock_guard guard(threadListLock);
        if (--data->m_nRefCount > 0)
            return;
        for (CSocketThreadData** link = &threadListHead; *link != nullptr; link = &(*link)->m_pNext) {
            if (*link == data) {
                *link = data->m_pNext;
                break;
            }
        }
        // Unlinked first, so FindCurrent can no longer return a record that is being destroyed.
        last.reset(data);
    }
    // The window goes outside the lock: destroying it drains its queued records.
    last->ClearDeferredCloses();
    // The window was built with a pointer to this record, so it goes while the record still
    // exists.
    last->m_pHelperWindow.reset();
}

CSocketThreadData* CSocketThreadData::FindCurrent()
{
    // Takes no reference: the result is good only while an Acquire is outstanding.
    const platform::ThreadId self = platform::GetCurrentThreadId();
    std::lock_guard guard(threadListLock);
    for (CSocketThreadData* data = threadListHead; data != nullptr; data = data->m_pNext) {
        if (data->m_nThreadId == self)
            return data;
    }
    return nullptr;
}

void CSocketThreadData::AddDeferredClose(CAsyncSocketEx* socket)
{
    // A socket is queued once, however often its close is deferred.
    if (std::find(m_deferredCloses.begin(), m_deferredCloses.end(), socket) != m_deferredCloses.end())
        return;
    m_deferredCloses.push_back(socket);
    // Only the step from empty to one entry starts the 10 ms timer; later sockets share it.
    if (m_deferredCloses.size() == 1)
        platform::SetTimer(m_pHelperWindow->GetHwnd(), SOCKTIMER_DEFERRED_CLOSE, 10);
}

void CSocketThreadData::RemoveDeferredClose(CAsyncSocketEx* socket)
{
    const auto it = std::find(m_deferredCloses.begin(), m_deferredCloses.end(), socket);
    if (it == m_deferredCloses.end())
        return;
    m_deferredCloses.erase(it);
    if (m_deferredCloses.empty())
        platform::KillTimer(m_pHelperWindow->GetHwnd(), SOCKTIMER_DEFERRED_CLOSE);
}

CAsyncSocketEx* CSocketThreadData::TakeDeferredClose()
{
    if (m_deferredCloses.empty()) {
        platform::KillTimer(m_pHelperWindow->GetHwnd(), SOCKTIMER_DEFERRED_CLOSE);
        return nullptr;
    }
    // Hands out one socket per call, oldest first, already removed from the queue.
    CAsyncSocketEx* socket = m_deferredCloses.front();
    m_deferredCloses.pop_front();
    if (m_deferredCloses.empty())
        platform::KillTimer(m_pHelperWindow->GetHwnd(), SOCKTIMER_DEFERRED_CLOSE);
    return socket;
}

void CSocketThreadData::ClearDeferredCloses()
{
    if (m_deferredCloses.empty())
        return;
    m_deferredCloses.clear();
    if (m_pHelperWindow)
        platform::KillTimer(m_pHelperWindow->GetHwnd(), SOCKTIMER_DEFERRED_CLOSE);
}
