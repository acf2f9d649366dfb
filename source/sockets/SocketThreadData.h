#pragma once

#include "platform/Types.h"

#include <list>
#include <memory>

class CAsyncSocketEx;
class CSocketHelperWindow;

// The socket bookkeeping of one thread: its helper window, the number of sockets
// registered there, and the sockets waiting for a re-examined close. The records of all
// threads form one list under one process-wide lock; everything else in a record
// belongs to its thread and is used only there.
class CSocketThreadData {
public:
    // The calling thread's record with its count raised by one; made (with its helper
    // window) for the first socket of the thread. Null when no window can be made.
    static CSocketThreadData* Acquire();
    // Lowers the count; at zero the helper window is destroyed and the record freed.
    // Call on the record's thread.
    static void Release(CSocketThreadData* data);
    // The calling thread's record, null when it has none.
    static CSocketThreadData* FindCurrent();

    CSocketHelperWindow& HelperWindow() { return *m_pHelperWindow; }
    platform::ThreadId ThreadId() const { return m_nThreadId; }

    // The deferred-close list: sockets whose close is looked at again on the next tick.
    // The 10 ms timer runs while the list is not empty.
    void AddDeferredClose(CAsyncSocketEx* socket);
    void RemoveDeferredClose(CAsyncSocketEx* socket);
    // Takes the first socket off the list; null when it is empty.
    CAsyncSocketEx* TakeDeferredClose();
    void ClearDeferredCloses();

    ~CSocketThreadData();

private:
    explicit CSocketThreadData(platform::ThreadId threadId);

    std::unique_ptr<CSocketHelperWindow> m_pHelperWindow;
    int m_nRefCount = 0;
    platform::ThreadId m_nThreadId = 0;
    std::list<CAsyncSocketEx*> m_deferredCloses;
    CSocketThreadData* m_pNext = nullptr;
};
