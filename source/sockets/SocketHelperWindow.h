#pragma once

#include "platform/Messages.h"
#include "platform/Sockets.h"

#include <vector>

class CAsyncSocketEx;
class CSocketLayer;
class CSocketThreadData;

// Messages of the helper window.
inline constexpr platform::UINT SOCKMSG_POSTED_EVENT = platform::WM_USER; // wParam slot, lParam CPostedSocketEvent*
inline constexpr platform::UINT SOCKMSG_HOST_RESOLVED = platform::WM_USER + 1; // wParam look-up, lParam error << 16
inline constexpr platform::UINT SOCKMSG_LAYER_EVENTS = platform::WM_USER + 2;  // wParam slot
inline constexpr platform::UINT SOCKMSG_SOCKET_BASE = platform::WM_USER + 3;   // + slot: the slot's notifications
inline constexpr platform::UINT_PTR SOCKTIMER_DEFERRED_CLOSE = 1;

// The table starts with this many slots and grows by as many, at most to the last
// size whose slot messages stay below the registered message numbers (0xBFFF).
inline constexpr int kSocketTableStep = 512;
inline constexpr int kSocketTableLimit = 48125;

// An event posted to a socket or one of its layers. It belongs to the message that
// carries it: whoever takes the message out of the queue, to dispatch or to drop it,
// deletes the record.
struct CPostedSocketEvent {
    platform::SOCKET handle;
    CSocketLayer* target; // null: the socket itself
    long eventAndError;   // event bit, error << 16
};

// The hidden window of a thread that owns sockets, "CAsyncSocketEx Helper Window". A
// socket's notifications are found by message number alone: message minus
// SOCKMSG_SOCKET_BASE is its slot in the table. Slots are handed out in rotation, so a
// slot freed a moment ago is not reused at once.
class CSocketHelperWindow {
public:
    explicit CSocketHelperWindow(CSocketThreadData* owner);
    ~CSocketHelperWindow();

    CSocketHelperWindow(const CSocketHelperWindow&) = delete;
    CSocketHelperWindow& operator=(const CSocketHelperWindow&) = delete;

    bool IsValid() const { return m_hWnd != platform::kNoWindow; }
    platform::HWND GetHwnd() const { return m_hWnd; }

    // Stores the socket in a free slot (growing the table when nearly full); -1 when
    // the table is full.
    int TakeSlot(CAsyncSocketEx* socket);
    void FreeSlot(int slot);
    // The socket in a slot, null for an empty or unknown slot.
    CAsyncSocketEx* SocketAt(platform::WPARAM slot) const;
    int TableSize() const { return static_cast<int>(m_table.size()); }
    int UsedCount() const { return m_nUsed; }

    // Removes queued posted-event records of the socket (and of empty or reused slots)
    // and puts the others back in their order.
    void DropLayerMessages(CAsyncSocketEx* socket);

    static platform::LRESULT WindowProc(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                                        platform::LPARAM lParam);

private:
    platform::LRESULT Handle(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam);
    void HandleSocketMessage(int slot, platform::WPARAM handle, platform::LPARAM lParam);
    void HandlePostedEvent(platform::WPARAM slot, CPostedSocketEvent* record);
    void HandleHostResolved(platform::WPARAM lookup, platform::LPARAM lParam);
    void HandleLayerEvents(platform::WPARAM slot);
    void HandleDeferredCloseTick();
    // True when a record no longer names the current handle of a registered socket.
    bool IsStale(const CPostedSocketEvent& record, platform::WPARAM slot) const;

    platform::HWND m_hWnd = platform::kNoWindow;
    std::vector<CAsyncSocketEx*> m_table;
    int m_nNextFree = 0;
    int m_nUsed = 0;
    CSocketThreadData* m_pThreadData;
};
