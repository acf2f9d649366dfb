#pragma once

#include "platform/SharedMemory.h"
#include "platform/Thread.h"
#include "platform/Types.h"

#include <atomic>
#include <cstdint>
#include <initializer_list>

// Manual-reset events that work between processes.
//
// An event is one 32-bit word (0 clear, 1 set) in a page of its own shared memory, so
// its descriptor can be handed to a child like a file mapping. Set wakes every waiter
// of the word (a futex of the shared page, not a private one); a set event stays set
// until Reset.
//
// WaitForEvents waits for the first of several events with a time-out (futex_waitv):
// no polling, an idle waiter uses no CPU.
namespace platform {

class SharedEvent {
public:
    SharedEvent() = default;
    SharedEvent(SharedEvent&&) noexcept = default;
    SharedEvent& operator=(SharedEvent&&) noexcept = default;

    // A new event in its initial state. False when the system refuses the page.
    bool Create(bool initiallySet);
    // The event behind an inherited descriptor, which this object then owns.
    bool Open(int descriptor);

    void Set();
    void Reset();
    bool IsSet() const;

    int Descriptor() const { return page_.Descriptor(); }
    explicit operator bool() const { return static_cast<bool>(page_); }

    std::atomic<std::uint32_t>* Word() const { return static_cast<std::atomic<std::uint32_t>*>(page_.View()); }

private:
    FileMapping page_;
};

// The index of the first set event, WAIT_TIMEOUT when none was set within the time
// (INFINITE waits without limit), WAIT_FAILED for an empty list or an empty event.
DWORD WaitForEvents(std::initializer_list<const SharedEvent*> events, DWORD milliseconds);

} // namespace platform
