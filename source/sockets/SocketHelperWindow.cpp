/*
 * Gives a thread's sockets a hidden window through which network notifications, posted events,
 * look-up results and a timer reach them. A socket takes a slot in the table, and the window
 * procedure finds the object behind the window and sorts messages by number. Handlers turn the
 * slot or look-up handle back into a socket and call it. Messages can outlive their socket, so
 * notifications and posted records are compared with the socket's current handle before dispatch.
 */
#include "sockets/SocketHelperWindow.h"

#include "sockets/AsyncSocketEx.h"
#include "sockets/SocketLayer.h"
#include "sockets/SocketThreadData.h"

#include <algorithm>
#include <memory>

using namespace platform;

namespace {

constexpr const char* kWindowClass = "CAsyncSocketEx Helper Window";

} // namespace

CSocketHelperWindow::CSocketHelperWindow(CSocketThreadData* owner)
    : m_table(kSocketTableStep, nullptr), m_pThreadData(owner)
{
    // On failure here or in CreateWindow, m_hWnd stays kNoWindow, which IsValid reports and the
    // destructor checks.
    if (!RegisterClass(kWindowClass, &CSocketHelperWindow::WindowProc))
        return;
    m_hWnd = CreateWindow(kWindowClass, kWindowClass);
    if (m_hWnd != kNoWindow)
        SetWindowLongPtr(m_hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

CSocketHelperWindow::~CSocketHelperWindow()
{
    if (m_hWnd == kNoWindow)
        return;
    // Destroying the window drops its queue; the posted records in it are freed here.
    MSG msg;
    while (PeekMessage(&msg, m_hWnd, SOCKMSG_POSTED_EVENT, SOCKMSG_POSTED_EVENT, PM_REMOVE))
        delete reinterpret_cast<CPostedSocketEvent*>(msg.lParam);
    // Cleared before DestroyWindow, so messages sent during destruction take WindowProc's default
    // path and no longer reach this object.
    SetWindowLongPtr(m_hWnd, GWLP_USERDATA, 0);
    DestroyWindow(m_hWnd);
}

int CSocketHelperWindow::TakeSlot(CAsyncSocketEx* socket)
{
    int size = TableSize();
    // Grows with fewer than 11 slots free: at 502 used of 512 the table becomes 1024. The last
    // step is shorter, 47616 to 48125.
    if (m_nUsed >= size - 10 && size < kSocketTableLimit) {
        size = std::min(size + kSocketTableStep, kSocketTableLimit);
        m_table.resize(static_cast<std::size_t>(size), nullptr);
    }
    // One full turn from m_nNextFree, wrapping at the end: with 512 slots, the search after slot
    // 511 starts at 0.
    for (int step = 0; step < size; ++step) {
        const int index = (m_nNextFree + step) % size;
        if (m_table[static_cast<std::size_t>(index)] == nullptr) {
            m_table[static_cast<std::size_t>(index)] = socket;
            ++m_nUsed;
            m_nNextFree = (index + 1) % size;
            return index;
        }
    }
    return -1;
}

void CSocketHelperWindow::FreeSlot(int slot)
{
    // Freeing an empty slot does nothing, so a repeated call cannot lower m_nUsed twice.
    if (slot < 0 || slot >= TableSize() || m_table[static_cast<std::size_t>(slot)] == nullptr)
        return;
    m_table[static_cast<std::size_t>(slot)] = nullptr;
    --m_nUsed;
}

CAsyncSocketEx* CSocketHelperWindow::SocketAt(WPARAM slot) const
{
    if (slot >= m_table.size())
        return nullptr;
    return m_table[slot];
}

bool CSocketHelperWindow::IsStale(const CPostedSocketEvent& record, WPARAM slot) const
{
    const CAsyncSocketEx* socket = SocketAt(slot);
    return socket == nullptr || socket->m_hSocket != record.handle;
}

void CSocketHelperWindow::DropLayerMessages(CAsyncSocketEx* socket)
{
    // Records to keep are set aside until the queue is empty; reposting them inside the loop would
    // make PeekMessage return them again without end.
    std::vector<MSG> others;
    MSG msg;
    while (PeekMessage(&msg, m_hWnd, SOCKMSG_POSTED_EVENT, SOCKMSG_POSTED_EVENT, PM_REMOVE)) {
        auto* record = reinterpret_cast<CPostedSocketEvent*>(msg.lParam);
        if (SocketAt(msg.wParam) == socket || IsStale(*record, msg.wParam))
            delete record;
        else
            others.push_back(msg);
    }
    for (const MSG& other : others) {
        // A failed post leaves the record without a message to own it, so it is freed here.
        if (!PostMessage(m_hWnd, other.message, other.wParam, other.lParam))
            delete reinterpret_cast<CPostedSocketEvent*>(other.lParam);
    }
}

LRESULT CSocketHelperWindow::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* window = reinterpret_cast<CSocketHelperWindow*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
    // Null while CreateWindow is still running and again once the destructor has cleared the
    // pointer.
    if (window == nullptr) {
        if (message == SOCKMSG_POSTED_EVENT)
            delete reinterpret_cast<CPostedSocketEvent*>(lParam);
        return DefWindowProc(hwnd, message, wParam, lParam);
    }
    return window->Handle(message, wParam, lParam);
}

LRESULT CSocketHelperWindow::Handle(UINT message, WPARAM wParam, LPARAM lParam)
{
    // With WM_USER at 0x400 the base is 0x403, so the last slot, 48124, has message 0xBFFF.
    if (message >= SOCKMSG_SOCKET_BASE && message < SOCKMSG_SOCKET_BASE + kSocketTableLimit) {
        HandleSocketMessage(static_cast<int>(message - SOCKMSG_SOCKET_BASE), wParam, lParam);
        return 0;
    }
    switch (message) {
    case SOCKMSG_POSTED_EVENT:
        HandlePostedEvent(wParam, reinterpret_cast<CPostedSocketEvent*>(lParam));
        return 0;
    case SOCKMSG_HOST_RESOLVED:
        HandleHostResolved(wParam, lParam);
        return 0;
    case SOCKMSG_LAYER_EVENTS:
        HandleLayerEvents(wParam);
        return 0;
    case WM_TIMER:
        if (wParam == SOCKTIMER_DEFERRED_CLOSE) {
            HandleDeferredCloseTick();
            return 0;
        }
        break;
    default:
        break;
    }
    return DefWindowProc(m_hWnd, message, wParam, lParam);
}

void CSocketHelperWindow::HandleSocketMessage(int slot, WPARAM handle, LPARAM lParam)
{
    CAsyncSocketEx* socket = SocketAt(static_cast<WPARAM>(slot));
    // A notification of a handle closed since: its number never comes back.
    if (socket == nullptr || socket->m_hSocket != handle)
        return;
    socket->DispatchEvent(WSAGETSELECTEVENT(lParam), WSAGETSELECTERROR(lParam), true);
}

void CSocketHelperWindow::HandlePostedEvent(WPARAM slot, CPostedSocketEvent* posted)
{
    // Owns the record from here on, so it is freed on the stale path as well as after dispatch.
    const std::unique_ptr<CPostedSocketEvent> record(posted);
    if (record == nullptr || IsStale(*record, slot))
        return;
    // The low 16 bits are the event, the next 16 the error: 0x274D0010 is FD_CONNECT (0x10) with
    // error 10061.
    const long event = record->eventAndError & 0xffff;
    const int error = static_cast<int>((record->eventAndError >> 16) & 0xffff);
    if (record->target != nullptr)
        record->target->DispatchSocketEvent(event, error);
    else
        SocketAt(slot)->DispatchEvent(event, error, false);
}

void CSocketHelperWindow::HandleHostResolved(WPARAM lookup, LPARAM lParam)
{
    if (lookup == 0)
        return;
    // The message names the look-up, not a slot, hence the search. It returns right after the
    // call, because a handler that takes a slot may resize m_table under the loop.
    for (CAsyncSocketEx* socket : m_table) {
        if (socket != nullptr && socket->m_hLookup == lookup) {
            socket->OnHostResolved(WSAGETASYNCERROR(lParam));
            return;
        }
    }
}

void CSocketHelperWindow::HandleLayerEvents(WPARAM slot)
{
    CAsyncSocketEx* socket = SocketAt(slot);
    if (socket == nullptr || socket->m_pendingLayerEvents.empty())
        return;
    // Events raised during the call start a new batch and a new message.
    std::list<CLayerEvent> batch;
    batch.swap(socket->m_pendingLayerEvents);
    socket->OnLayerEvent(batch);
}

void CSocketHelperWindow::HandleDeferredCloseTick()
{
    CAsyncSocketEx* socket = m_pThreadData->TakeDeferredClose();
    // A slot of -1 would turn the message number below into SOCKMSG_LAYER_EVENTS.
    if (socket == nullptr || socket->m_hSocket == INVALID_SOCKET || socket->m_nSlot < 0)
        return;
    // The close is examined afresh, as a notification of the network.
    PostMessage(m_hWnd, SOCKMSG_SOCKET_BASE + static_cast<UINT>(socket->m_nSlot), socket->m_hSocket,
                WSAMAKESELECTREPLY(static_cast<WORD>(FD_CLOSE), 0));
}
