/*
 * Keeps one process-wide registry of windows, thread queues, window classes and registered
 * numbers, and builds the message functions on it and on each thread's MessageQueue. A post or
 * send looks up its target under the registry mutex, copies the shared_ptr out, and calls the
 * queue only after releasing that mutex. Retrieval runs on the owning thread: ready descriptors,
 * calls sent by other threads and due timers are served before a message is taken and dispatched
 * to its window procedure. Ending a thread's queue removes its windows and its thread id from the
 * registry.
 */
#include "platform/Messages.h"

#include "platform/MessageQueue.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>
#include <unordered_map>

namespace platform {

namespace {

// All fields but userData are filled in before CreateWindow publishes the record and do not change
// afterwards, so holders of the shared_ptr read them without a lock. userData is atomic because
// Get/SetWindowLongPtr accept calls from threads other than the owner.
struct WindowRecord {
    HWND handle = kNoWindow;
    std::shared_ptr<MessageQueue> owner;
    WNDPROC procedure = nullptr;
    std::string className;
    std::string title;
    std::atomic<LONG_PTR> userData{0};
};

// Everything the threads of the process share: windows, queues by thread id, window
// classes and registered messages.
class Registry {
public:
    // Never destroyed: other threads may still post while the process exits.
    static Registry& Instance()
    {
        static Registry* const instance = new Registry;
        return *instance;
    }

    // Guards the maps and the two plain counters below; nextThreadId is atomic and is taken
    // without it. Code here calls no queue function that locks while holding this mutex.
    std::mutex mutex;
    std::unordered_map<HWND, std::shared_ptr<WindowRecord>> windows;
    std::unordered_map<ThreadId, std::shared_ptr<MessageQueue>> queues;
    std::unordered_map<std::string, WNDPROC> classes;
    std::unordered_map<std::string, UINT> registeredMessages;
    std::unordered_map<UINT, DroppedMessageHandler> droppedMessageHandlers;
    // Only counts up, so a stale handle finds nothing instead of reaching a later window.
    HWND nextWindow = 1;
    UINT nextRegisteredMessage = kFirstRegisteredMessage;
    std::atomic<ThreadId> nextThreadId{1};
};

// The calling thread's id and queue. The queue ends with the thread.
struct CurrentThread {
    // 0 means not assigned yet; real ids start at 1.
    ThreadId id = 0;
    std::shared_ptr<MessageQueue> queue;
    bool ended = false; // an ended thread never gets a queue again
    ~CurrentThread() { EndCurrentThreadQueue(); }
};
thread_local CurrentThread currentThread;

std::shared_ptr<MessageQueue> RegisterQueue(ThreadId id)
{
    std::shared_ptr<MessageQueue> queue = MessageQueue::Create(id);
    if (!queue)
        return nullptr;
    Registry& registry = Registry::Instance();
    std::lock_guard lock(registry.mutex);
    registry.queues[id] = queue;
    return queue;
}

// The returned copy keeps the record usable after the lock is gone, but the window may be
// destroyed at that moment. Callers that post therefore rely on the queue's own check, not on
// having found the record.
std::shared_ptr<WindowRecord> FindWindow(HWND hwnd)
{
    if (hwnd == kNoWindow)
        return nullptr;
    Registry& registry = Registry::Instance();
    std::lock_guard lock(registry.mutex);
    const auto it = registry.windows.find(hwnd);
    return it == registry.windows.end() ? nullptr : it->second;
}

// A window of the calling thread, or null.
std::shared_ptr<WindowRecord> FindOwnWindow(HWND hwnd)
{
    std::shared_ptr<WindowRecord> window = FindWindow(hwnd);
    // Compares with currentThread.queue instead of calling CurrentQueue(), because a thread
    // without a queue owns no window and needs none made just to answer this.
    if (!window || window->owner != currentThread.queue)
        return nullptr;
    return window;
}

LRESULT CallProcedure(const MSG& msg)
{
    // Looked up when the call runs, not when it was queued, so a window destroyed in between gives
    // 0. The local shared_ptr keeps the record alive if the procedure destroys its own window.
    const std::shared_ptr<WindowRecord> window = FindOwnWindow(msg.hwnd);
    if (!window)
        return 0;
    return window->procedure(msg.hwnd, msg.message, msg.wParam, msg.lParam);
}

void RunSentCall(SentMessage& call)
{
    const LRESULT result = CallProcedure(call.msg);
    // Completed even when the window is gone and the result is 0; without this the sender would
    // stay blocked in WaitForReply.
    call.sender->CompleteSent(call, result);
}

void RunSentCalls(MessageQueue& queue)
{
    while (std::shared_ptr<SentMessage> call = queue.TakeSent())
        RunSentCall(*call);
}

// What every look at the queue does first, in this order: ready descriptors (whose
// callbacks may post), calls from other threads, due timers. The poll comes first
// because it consumes the wake-ups: a call that arrives after it leaves its wake-up
// for the next wait.
void RunPendingWork(MessageQueue& queue)
{
    queue.Poll(0);
    RunSentCalls(queue);
    queue.ExpireTimers();
}

// The same for a look that may be answered from what is queued already: while messages
// wait, the descriptors are asked only every few looks. A busy transfer that posts to
// itself so pays no wait call per block, and the sockets are still heard often.
void RunPendingWorkForTake(MessageQueue& queue)
{
    if (queue.PollDue()) {
        RunPendingWork(queue);
        return;
    }
    // Skipping the poll holds back only descriptor callbacks; sent calls and timers are still
    // served at every look.
    RunSentCalls(queue);
    queue.ExpireTimers();
}

bool IsValidFilter(MessageQueue& queue, HWND hwnd)
{
    return hwnd == kNoWindow || hwnd == kThreadMessagesOnly || queue.HasWindow(hwnd);
}

std::string FoldCase(const std::string& text)
{
    std::string folded = text;
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char above 127 can have.
    std::transform(folded.begin(), folded.end(), folded.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return folded;
}

} // namespace

// --- Queues of threads -------------------------------------------------------------------

std::shared_ptr<MessageQueue> CurrentQueue()
{
    if (currentThread.id == 0)
        currentThread.id = Registry::Instance().nextThreadId.fetch_add(1);
    // If creation fails the id is kept, and the next call tries again with the same id.
    if (!currentThread.queue && !currentThread.ended)
        currentThread.queue = RegisterQueue(currentThread.id);
    return currentThread.queue;
}

// The queue is registered at once, so the creator knows the id and others can post to it before
// the new thread runs.
std::shared_ptr<MessageQueue> NewThreadQueue() { return RegisterQueue(Registry::Instance().nextThreadId.fetch_add(1)); }

// Must run before any other message function on the new thread: a queue made there by CurrentQueue
// would be replaced without being ended. The id is read first because the pointer is moved from
// afterwards.
void AdoptThreadQueue(std::shared_ptr<MessageQueue> queue)
{
    currentThread.id = queue->Owner();
    currentThread.queue = std::move(queue);
}

void EndThreadQueue(MessageQueue& queue)
{
    // Runs before the registry is locked, because freeing the queued records looks up their
    // handlers under that same non-recursive mutex. Until the erasures below, other threads may
    // still find these windows, but their posts already fail.
    const std::vector<HWND> windows = queue.End();
    Registry& registry = Registry::Instance();
    std::lock_guard lock(registry.mutex);
    for (HWND hwnd : windows)
        registry.windows.erase(hwnd);
    registry.queues.erase(queue.Owner());
}

void EndCurrentThreadQueue()
{
    // Set before the queue ends, so nothing called from here on can make this thread a new one. A
    // second call, such as the one from ~CurrentThread after an explicit end, stops at the null
    // queue.
    currentThread.ended = true;
    if (!currentThread.queue)
        return;
    EndThreadQueue(*currentThread.queue);
    currentThread.queue.reset();
}

ThreadId GetCurrentThreadId()
{
    // Called for its side effect: it assigns the id and makes the queue, so other threads can post
    // to the returned id right away. The id is returned even if the queue could not be made.
    CurrentQueue();
    return currentThread.id;
}

// --- Windows -----------------------------------------------------------------------------

bool RegisterClass(const std::string& className, WNDPROC windowProcedure)
{
    if (className.empty() || windowProcedure == nullptr)
        return false;
    Registry& registry = Registry::Instance();
    std::lock_guard lock(registry.mutex);
    // emplace leaves an existing entry alone, so on a repeated name the comparison is against the
    // procedure registered first.
    const auto [it, inserted] = registry.classes.emplace(className, windowProcedure);
    return inserted || it->second == windowProcedure;
}

HWND CreateWindow(const std::string& className, const std::string& windowName)
{
    const std::shared_ptr<MessageQueue> queue = CurrentQueue();
    if (!queue)
        return kNoWindow;
    auto window = std::make_shared<WindowRecord>();
    window->owner = queue;
    window->className = className;
    window->title = windowName;
    Registry& registry = Registry::Instance();
    {
        std::lock_guard lock(registry.mutex);
        const auto procedure = registry.classes.find(className);
        if (procedure == registry.classes.end())
            return kNoWindow;
        window->procedure = procedure->second;
        window->handle = registry.nextWindow++;
        registry.windows.emplace(window->handle, window);
    }
    // The handle is handed out only after this, since Post refuses windows that the queue does not
    // know.
    queue->AddWindow(window->handle);
    return window->handle;
}

bool DestroyWindow(HWND hwnd)
{
    const std::shared_ptr<WindowRecord> window = FindOwnWindow(hwnd);
    if (!window)
        return false;
    // First the queue, so that no post can slip in between.
    window->owner->RemoveWindow(hwnd);
    // Locked only now, because RemoveWindow frees the records of dropped messages and their
    // handlers are looked up under this mutex.
    Registry& registry = Registry::Instance();
    std::lock_guard lock(registry.mutex);
    registry.windows.erase(hwnd);
    return true;
}

bool IsWindow(HWND hwnd) { return FindWindow(hwnd) != nullptr; }

ThreadId GetWindowThreadId(HWND hwnd)
{
    const std::shared_ptr<WindowRecord> window = FindWindow(hwnd);
    return window ? window->owner->Owner() : 0;
}

std::string GetWindowText(HWND hwnd)
{
    const std::shared_ptr<WindowRecord> window = FindWindow(hwnd);
    return window ? window->title : std::string();
}

LONG_PTR SetWindowLongPtr(HWND hwnd, int index, LONG_PTR value)
{
    const std::shared_ptr<WindowRecord> window = FindWindow(hwnd);
    // An unsupported index, a missing window and a stored 0 all read as 0, so callers cannot tell
    // them apart.
    if (!window || index != GWLP_USERDATA)
        return 0;
    return window->userData.exchange(value);
}

LONG_PTR GetWindowLongPtr(HWND hwnd, int index)
{
    const std::shared_ptr<WindowRecord> window = FindWindow(hwnd);
    if (!window || index != GWLP_USERDATA)
        return 0;
    return window->userData.load();
}

LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM, LPARAM)
{
    if (message == WM_CLOSE)
        DestroyWindow(hwnd);
    return 0;
}

// --- Posting and sending -------------------------------------------------------------------

bool PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (hwnd == kNoWindow) {
        const std::shared_ptr<MessageQueue> queue = CurrentQueue();
        return queue && queue->Post(MSG{kNoWindow, message, wParam, lParam}, true);
    }
    const std::shared_ptr<WindowRecord> window = FindWindow(hwnd);
    // The window may go between lookup and post; Post checks again and fails, so the sender still
    // learns that it keeps the record. Comparing with currentThread.queue spares a thread that
    // only posts from getting a queue.
    return window && window->owner->Post(MSG{hwnd, message, wParam, lParam}, window->owner == currentThread.queue);
}

bool PostThreadMessage(ThreadId threadId, UINT message, WPARAM wParam, LPARAM lParam)
{
    std::shared_ptr<MessageQueue> queue;
    {
        Registry& registry = Registry::Instance();
        std::lock_guard lock(registry.mutex);
        const auto it = registry.queues.find(threadId);
        if (it == registry.queues.end())
            return false;
        queue = it->second;
    }
    return queue->Post(MSG{kNoWindow, message, wParam, lParam}, queue == currentThread.queue);
}

void PostQuitMessage(int exitCode) { PostMessage(kNoWindow, WM_QUIT, static_cast<WPARAM>(exitCode), 0); }

LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    const std::shared_ptr<WindowRecord> window = FindWindow(hwnd);
    const std::shared_ptr<MessageQueue> queue = CurrentQueue();
    if (!window || !queue)
        return 0;
    // A direct call runs at once, ahead of messages already queued for the window.
    if (window->owner == queue)
        return window->procedure(hwnd, message, wParam, lParam);
    auto call = std::make_shared<SentMessage>();
    call->msg = MSG{hwnd, message, wParam, lParam};
    call->sender = queue;
    if (!window->owner->QueueSent(call))
        return 0;
    // Example: A sends to B, and B's procedure sends back to A. A, waiting here, takes B's call
    // from its own queue, runs it and completes it on B's queue; B's procedure then finishes and
    // completes A's call.
    queue->WaitForReply(*call, RunSentCall);
    // Read without a lock: WaitForReply saw done under the mutex that also guards result.
    return call->result;
}

// --- Retrieving ----------------------------------------------------------------------------

int GetMessage(MSG& msg, HWND hwnd, UINT firstMessage, UINT lastMessage)
{
    const std::shared_ptr<MessageQueue> queue = CurrentQueue();
    // -1 also covers a thread whose queue cannot be made. It counts as true in a condition, so
    // loops should test for a result above 0.
    if (!queue)
        return -1;
    for (;;) {
        // Checked every round: a sent call may destroy the window meanwhile.
        if (!IsValidFilter(*queue, hwnd))
            return -1;
        RunPendingWorkForTake(*queue);
        if (queue->Take(&msg, hwnd, firstMessage, lastMessage, true))
            return msg.message == WM_QUIT ? 0 : 1;
        // Returning from here does not mean a matching message exists: the wake-up may have been
        // for a sent call, a callback or a filtered-out message. Posts made by a callback on this
        // thread write no wake-up, so the queue must be looked at again before the next wait.
        queue->Poll(-1);
    }
}

bool PeekMessage(MSG* msg, HWND hwnd, UINT firstMessage, UINT lastMessage, UINT removeFlags)
{
    const std::shared_ptr<MessageQueue> queue = CurrentQueue();
    if (!queue || !IsValidFilter(*queue, hwnd))
        return false;
    RunPendingWorkForTake(*queue);
    // WM_QUIT is reported as true like any other message; the caller has to check for it.
    return queue->Take(msg, hwnd, firstMessage, lastMessage, (removeFlags & PM_REMOVE) != 0);
}

LRESULT DispatchMessage(const MSG& msg)
{
    // There is no procedure to call, so a loop that expects thread messages handles them before
    // dispatching.
    if (msg.hwnd == kNoWindow)
        return 0;
    if (!FindWindow(msg.hwnd)) {
        FreeDroppedMessages({msg}); // taken from the queue, but its window went meanwhile
        return 0;
    }
    return CallProcedure(msg);
}

// --- Timers --------------------------------------------------------------------------------

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMilliseconds)
{
    const std::shared_ptr<MessageQueue> queue = CurrentQueue();
    if (!queue)
        return 0;
    // A window timer cannot have id 0, since 0 is the failure result. A thread timer may pass 0
    // and gets its id from the queue.
    if (hwnd != kNoWindow && (id == 0 || !queue->HasWindow(hwnd)))
        return 0;
    return queue->SetTimer(hwnd, id, elapseMilliseconds);
}

bool KillTimer(HWND hwnd, UINT_PTR id)
{
    const std::shared_ptr<MessageQueue> queue = CurrentQueue();
    return queue && queue->KillTimer(hwnd, id);
}

// --- Registered messages -------------------------------------------------------------------

UINT RegisterWindowMessage(const std::string& name)
{
    if (name.empty())
        return 0;
    Registry& registry = Registry::Instance();
    std::lock_guard lock(registry.mutex);
    // "Refresh" and "REFRESH" both become "refresh" and share one number. Lookup and assignment
    // happen under one lock, so two threads registering the same new name also agree.
    const std::string key = FoldCase(name);
    const auto it = registry.registeredMessages.find(key);
    if (it != registry.registeredMessages.end())
        return it->second;
    // The range holds 16384 numbers, 0xC000 to 0xFFFF. Once the last is given out the counter
    // stands at 0x10000 and new names get 0, while known names are still found above.
    if (registry.nextRegisteredMessage > kLastRegisteredMessage)
        return 0;
    const UINT number = registry.nextRegisteredMessage++;
    registry.registeredMessages.emplace(key, number);
    return number;
}

// --- Records of dropped messages ---------------------------------------------------------

void SetDroppedMessageHandler(UINT message, DroppedMessageHandler handler)
{
    Registry& registry = Registry::Instance();
    std::lock_guard lock(registry.mutex);
    if (handler == nullptr)
        registry.droppedMessageHandlers.erase(message);
    else
        registry.droppedMessageHandlers[message] = handler;
}

void FreeDroppedMessages(const std::vector<MSG>& dropped)
{
    Registry& registry = Registry::Instance();
    for (const MSG& msg : dropped) {
        // Looked up afresh for each message, so a handler changed during the loop applies to the
        // messages that follow. Without a handler, lParam is left untouched.
        DroppedMessageHandler handler = nullptr;
        {
            std::lock_guard lock(registry.mutex);
            const auto it = registry.droppedMessageHandlers.find(msg.message);
            if (it != registry.droppedMessageHandlers.end())
                handler = it->second;
        }
        if (handler != nullptr)
            handler(msg); // no lock held: the record's destructor may post or take locks
    }
}

// --- Descriptor watching -------------------------------------------------------------------

bool WatchDescriptor(int fd, std::uint32_t epollEvents, DescriptorCallback onReady)
{
    // The watch lives in the calling thread's queue, so ModifyWatch and UnwatchDescriptor have to
    // be called on the same thread.
    const std::shared_ptr<MessageQueue> queue = CurrentQueue();
    return queue && queue->Watch(fd, epollEvents, std::move(onReady));
}

bool ModifyWatch(int fd, std::uint32_t epollEvents)
{
    const std::shared_ptr<MessageQueue> queue = CurrentQueue();
    return queue && queue->ModifyWatch(fd, epollEvents);
}

bool UnwatchDescriptor(int fd)
{
    const std::shared_ptr<MessageQueue> queue = CurrentQueue();
    return queue && queue->Unwatch(fd);
}

// --- A foreign event loop ------------------------------------------------------------------

int GetQueueWakeDescriptor()
{
    const std::shared_ptr<MessageQueue> queue = CurrentQueue();
    // Asking for the descriptor also switches the queue to waking on every post, the thread's own
    // included, because the foreign loop waits without looking at the queue first.
    return queue ? queue->WakeDescriptor() : -1;
}

bool ProcessPendingMessages()
{
    const std::shared_ptr<MessageQueue> queue = CurrentQueue();
    // No queue means no WM_QUIT was taken, so the caller's loop goes on.
    if (!queue)
        return true;
    // Always polls, unlike GetMessage and PeekMessage, because the poll consumes the wake-ups that
    // made the descriptor readable.
    RunPendingWork(*queue);
    // Only what is waiting now: a handler that keeps posting must not starve the loop.
    bool quit = false;
    // With three messages waiting and a handler that posts a fourth, three are taken and the
    // fourth stays for the next call.
    for (std::size_t waiting = queue->PendingCount(); waiting > 0; --waiting) {
        MSG msg;
        // May find nothing before the count runs out: a procedure can destroy a window, dropping
        // its messages, or take messages itself.
        if (!queue->Take(&msg, kNoWindow, 0, 0, true))
            break;
        if (msg.message == WM_QUIT) {
            quit = true;
            break;
        }
        DispatchMessage(msg);
    }
    // The poll has used up the earlier wake-ups, so messages left over, including those behind
    // WM_QUIT, need a new one or the foreign loop would sleep on them.
    if (queue->PendingCount() > 0)
        queue->Wake();
    return !quit;
}

} // namespace platform
