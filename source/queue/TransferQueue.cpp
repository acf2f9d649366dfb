/*
 * Holds the queue in its group order and starts waiting items on the main connection or on a slot
 * engine. StartProcessing sets the mode, and RunStartLoop then calls TransferNextFile until
 * nothing more can start; a refusal goes to HandleReply as a failed reply would. StartOnSlot and
 * StartOnPrimary share an order of steps: the item moves behind the active ones, m_nActiveCount
 * goes up, and only then is the engine or hook called. That count must match the active items at
 * the front of m_Queue, because places and limits are computed from it.
 */
#include "queue/TransferQueue.h"

#include "queue/EngineSlot.h"
#include "queue/QueueRecord.h"
#include "queue/StoredQueueReader.h"

#include "core/OptionTable.h"
#include "core/SettingsStore.h"
#include "engine/EngineTypes.h"
#include "engine/MorovantaApi.h"
#include "platform/gui/GuiWindow.h"
#include "StringTable.h"

#include <algorithm>

namespace {

// The inserted value is not searched again, so a marker inside a server name stays as it is. A
// text without the marker comes back unchanged.
std::string ReplaceFirst(std::string text, const std::string& marker, const std::string& value)
{
    const size_t at = text.find(marker);
    if (at != std::string::npos)
        text.replace(at, marker.size(), value);
    return text;
}

// The program's slots: engines of their own.
std::unique_ptr<CQueueSlotEngine> MakeEngineSlot(int, platform::HWND window, platform::UINT message)
{
    auto slot = std::make_unique<CEngineSlot>();
    if (!slot->Init(window, message))
        return nullptr;
    return slot;
}

} // namespace

// An empty std::function tests false, so the default argument selects the program's own engines.
CTransferQueue::CTransferQueue(SlotFactory factory) : m_SlotFactory(factory ? std::move(factory) : &MakeEngineSlot)
{
    m_bMultipleConnections = CSettingsStore::GetNumber(OPTION_USEMULTIPLECONNECTIONS) != 0;
    m_nApiCount = static_cast<int>(CSettingsStore::GetNumber(OPTION_TRANSFERAPICOUNT));
    m_pStoreTimer = std::make_unique<QTimer>();
    // Single shot: each start of a timer gives one StoreNow or one LoadSlice, and further work
    // needs a new start.
    m_pStoreTimer->setSingleShot(true);
    QObject::connect(m_pStoreTimer.get(), &QTimer::timeout, [this] { StoreNow(); });
    m_pLoadTimer = std::make_unique<QTimer>();
    m_pLoadTimer->setSingleShot(true);
    QObject::connect(m_pLoadTimer.get(), &QTimer::timeout, [this] { LoadSlice(); });
}

CTransferQueue::~CTransferQueue()
{
    // The handle goes first, so nothing posted from now on reaches a half-destroyed queue;
    // the slots' destructors end their engines' threads.
    m_pWindow.reset();
    // Ended without the quit (which saved and emptied the queue): store it now.
    if (!m_bQuitting && (!m_Queue.empty() || m_pStoredReader))
        SaveQueue();
    for (CTransferSlot& slot : m_Slots)
        if (slot.m_pEngine && slot.m_pEngine->Api() && !m_bQuitting)
            slot.m_pEngine->Api()->Destroy();
}

platform::HWND CTransferQueue::WindowHandle() const { return m_pWindow ? m_pWindow->Handle() : platform::kNoWindow; }

bool CTransferQueue::Create()
{
    // The window comes before the slots, since MakeSlot hands its handle to every engine; without
    // it WindowHandle gives kNoWindow and the engines would have nowhere to post.
    m_pWindow = std::make_unique<platform::gui::CGuiWindow>(
        "CQueueListCtrl", [this](platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam) {
            return DefWindowProc(message, wParam, lParam);
        });
    for (int n = 0; n < m_nApiCount; ++n)
        if (!MakeSlot())
            return false;
    m_pWindow->SetTimer(QUEUE_TIMER_ID, 1000);
    return true;
}

bool CTransferQueue::MakeSlot()
{
    // The slot's number is its index in m_Slots and is also coded in its message: slot 2 posts
    // WM_QUEUE_SLOT_FIRST + 2. Both are taken before the push_back, which changes the size.
    const int n = static_cast<int>(m_Slots.size());
    const auto message = static_cast<platform::UINT>(WM_QUEUE_SLOT_FIRST + m_Slots.size());
    CTransferSlot slot;
    slot.m_pEngine = m_SlotFactory(n, WindowHandle(), message);
    if (!slot.m_pEngine)
        return false;
    m_Slots.push_back(std::move(slot));
    return true;
}

// The slots only grow in number. After a lower count the surplus ones remain and their transfers
// run on; TransferNextFile starts nothing new until m_nActiveCount has dropped below the new
// limit.
void CTransferQueue::SetApiCount(int nCount)
{
    while (static_cast<int>(m_Slots.size()) < nCount)
        MakeSlot();
    m_nApiCount = nCount;
}

bool CTransferQueue::ToggleMultipleConnections()
{
    m_bMultipleConnections = !m_bMultipleConnections;
    return m_bMultipleConnections;
}

// --- The order of the queue -----------------------------------------------------------

// The queue is always ordered by group (active, run now, wait for the queue, stopped), so
// a group boundary is a partition point: found by halving, not by walking every item,
// which keeps queueing a folder of many files linear.
CTransferQueue::Queue::iterator CTransferQueue::GetInsertPos(int nPriority)
{
    // Without stopped items at the end the waiting ones end the queue: no search needed.
    if (nPriority == QUEUEPRIO_QUEUED && (m_Queue.empty() || m_Queue.back().m_nPriority != QUEUEPRIO_STOPPED))
        return m_Queue.end();
    if (nPriority == QUEUEPRIO_QUEUED)
        return std::partition_point(m_Queue.begin(), m_Queue.end(),
                                    [](const CQueueItem& item) { return item.m_nPriority != QUEUEPRIO_STOPPED; });
    // Active items count as in front whatever their own priority is. With one active, one run-now,
    // two queued and one stopped item, a new run-now item goes to index 2.
    if (nPriority == QUEUEPRIO_NOW)
        return std::partition_point(m_Queue.begin(), m_Queue.end(), [](const CQueueItem& item) {
            return item.m_bActive || item.m_nPriority == QUEUEPRIO_NOW;
        });
    return m_Queue.end();
}

CTransferQueue::Queue::iterator CTransferQueue::GetFirstStopped(int nPriority)
{
    return nPriority == QUEUEPRIO_QUEUED ? GetInsertPos(QUEUEPRIO_QUEUED) : m_Queue.end();
}

// No active and no waiting item: the queue is empty or starts with a stopped item.
bool CTransferQueue::IsQueueEmpty() const
{
    return m_Queue.empty() || m_Queue.front().m_nPriority == QUEUEPRIO_STOPPED;
}

void CTransferQueue::AddItem(CQueueItem item)
{
    item.m_nUserData = item.m_nOpenMode;
    // Must be read before the insertion. TransferNextFile uses it to let a small file that came
    // into an idle queue run on the main connection; a second item added before the start turns it
    // off again.
    m_bWasEmpty = IsQueueEmpty();
    // The index is worked out now because the iterator may not be used once the insertion has
    // changed the queue.
    const auto at = GetInsertPos(item.m_nPriority);
    // The view is told of the one new item instead of reading every row again.
    const int index = static_cast<int>(at - m_Queue.begin());
    if (m_pObserver)
        m_pObserver->BeginInsertItem(index);
    m_Queue.insert(at, std::move(item));
    if (m_pObserver)
        m_pObserver->EndInsertItem();
    StoreQueueSoon();
}

// --- Adding items ---------------------------------------------------------------------

void CTransferQueue::AddTransfer(const CTransferFileInfo& transfer, bool now, int openMode)
{
    CQueueItem item(transfer);
    item.m_nPriority = now ? QUEUEPRIO_NOW : QUEUEPRIO_QUEUED;
    item.m_nOpenMode = openMode;
    // A file to view or edit goes to a private folder of its own, never the local pane's.
    if (openMode == OPENMODE_VIEWEDIT && transfer.m_bDownload && m_Hooks.viewEditLocalPath) {
        // An empty path from the hook means there is no private folder to use, and the request is
        // dropped without an item.
        item.m_LocalFile = m_Hooks.viewEditLocalPath(transfer.m_RemoteFile);
        if (item.m_LocalFile.empty())
            return;
    }
    AddItem(std::move(item));
}

// A pane's download: the window's transfer type decides, by the menu's choice or by the
// file's name.
void CTransferQueue::AddQueueItem(const CQueuedTransfer& queued)
{
    CTransferFileInfo file = queued.file;
    const int transferType = m_Hooks.transferType ? m_Hooks.transferType() : TRANSFERMODE_BINARY;
    // The mode is fixed when the item is queued, so a later change of the window's transfer type
    // does not touch it. Without the hook the type counts as binary.
    file.m_nTransferMode =
        QueueTransferModeFor(file.m_RemoteFile, transferType, CSettingsStore::GetText(OPTION_ASCIIFILES));
    AddTransfer(file, queued.transferNow, queued.openMode);
}

void CTransferQueue::ItemsReordered(bool store)
{
    if (store)
        StoreQueueSoon();
    if (m_pObserver)
        m_pObserver->ItemsReordered();
}

void CTransferQueue::ItemsUpdated()
{
    if (m_pObserver)
        m_pObserver->ItemsUpdated();
}

// --- Scheduling -----------------------------------------------------------------------

const CQueueServerStats* CTransferQueue::ServerStats(const CServerInfo& server) const
{
    // A lookup with find leaves the map as it is, where operator[] would add an entry for each
    // server asked about. The pointer stays good while other servers are added, as std::map does
    // not move its nodes.
    const auto found = m_ServerStats.find(server);
    return found == m_ServerStats.end() ? nullptr : &found->second;
}

// "Connecting to <name> ...", the server's display name or else its host.
std::string CTransferQueue::ConnectingText(const CServerInfo& server)
{
    return ReplaceFirst(resources::LoadString(resources::text::kConnecting), "%s",
                        server.m_Name.empty() ? server.m_Host : server.m_Name);
}

void CTransferQueue::StartProcessing(int nMode)
{
    if (nMode != QUEUEPROCESS_ALL && nMode != QUEUEPROCESS_NOW)
        return;
    if (IsQueueEmpty())
        return;
    // The smaller mode value lets more priorities through in TransferNextFile, so a call during
    // processing can widen the running mode but not narrow it.
    if (m_nProcessing == QUEUEPROCESS_NONE || nMode < m_nProcessing)
        m_nProcessing = nMode;
    RunStartLoop(REPLY_CRITICAL | REPLY_ERROR);
}

// Active items stay in the queue until the replies to their cancelled transfers come in; here they
// are only marked and their engines told to cancel.
void CTransferQueue::StopProcessing()
{
    m_bWasEmpty = false;
    bool primaryRan = false;
    // The active items stand at the front, so the first inactive one ends the walk. An active item
    // without an engine runs on the main connection.
    for (CQueueItem& item : m_Queue) {
        if (!item.m_bActive)
            break;
        if (item.m_pEngine)
            item.m_pEngine->Cancel();
        else
            primaryRan = true;
        item.m_bStopRequested = true;
    }
    // Run-now items fall back to the plain waiting group. They already stand directly before it,
    // so the order holds without moving anything.
    for (auto it = m_Queue.begin() + m_nActiveCount; it != m_Queue.end() && it->m_nPriority == QUEUEPRIO_NOW; ++it)
        it->m_nPriority = QUEUEPRIO_QUEUED;
    if (m_nProcessing != QUEUEPROCESS_NONE && !m_Queue.empty()) {
        // The order allows this change too, because active items lead the queue whatever their
        // priority.
        for (int n = 0; n < m_nActiveCount; ++n)
            m_Queue[static_cast<size_t>(n)].m_nPriority = QUEUEPRIO_NOW;
        if (m_nActiveCount == 0 && m_Hooks.refreshRemoteList)
            m_Hooks.refreshRemoteList();
    } else if (m_Hooks.refreshRemoteList) {
        m_Hooks.refreshRemoteList();
    }
    ItemsUpdated();
    m_nProcessing = QUEUEPROCESS_NONE;
    // Cancelled last: a reply that comes back during this call may change m_Queue, which the loops
    // above walk, and it now finds the mode off, so no further item starts.
    if (primaryRan && m_Hooks.cancelPrimary)
        m_Hooks.cancelPrimary();
}

// Makes one attempt at most. nSlot is set only when an item was chosen: the slot's number, or -1
// for the main connection.
CTransferQueue::StartResult CTransferQueue::TransferNextFile(int& nSlot)
{
    if (m_nProcessing == QUEUEPROCESS_NONE)
        return StartResult::NothingToStart;
    if (IsQueueEmpty()) {
        // Turns the mode off, which is what ends the loop in RunStartLoop.
        StopProcessing();
        return StartResult::NothingToStart;
    }
    if (!m_bMultipleConnections && m_nActiveCount > 0)
        return StartResult::NothingToStart;
    if (m_nActiveCount >= m_nApiCount)
        return StartResult::NothingToStart;
    for (auto it = m_Queue.begin(); it != m_Queue.end(); ++it) {
        // These items are passed over, not waited for, so one that needs the occupied main
        // connection does not hold up those behind it.
        if (it->m_bActive || (it->m_nUsePrimary >= QUEUEPRIMARY_REQUIRED && m_bPrimaryInUse) || it->m_bPaused)
            continue;
        // The groups are in order, so nothing behind this item can qualify either and the search
        // ends.
        if (it->m_nPriority == QUEUEPRIO_STOPPED || it->m_nPriority < m_nProcessing)
            return StartResult::NothingToStart;
        const CQueueServerStats& stats = m_ServerStats[it->m_Server];
        // The learned limit counts only after three failures. With 3 failures and a maximum of 2,
        // a server with 2 connections is passed over, while one with 1 may get another; a maximum
        // of 0 means no limit is known.
        if (stats.m_nFailures >= 3 && stats.m_nMaxConnections != 0 && stats.m_nConnections >= stats.m_nMaxConnections)
            continue;
        // An unknown size is negative and never counts as small; a size equal to the option's
        // value does not either.
        const bool small =
            m_bWasEmpty && it->m_nSize >= 0 && it->m_nSize < CSettingsStore::GetNumber(OPTION_PRIMARYTRANSFERMAXSIZE);
        if (it->m_nUsePrimary == QUEUEPRIMARY_REQUIRED || small || !m_bMultipleConnections) {
            m_bWasEmpty = false;
            bool waitForPrimary = false;
            if (PrimaryMayRun(it->m_Server, waitForPrimary))
                return StartOnPrimary(it, nSlot);
            // Only an item bound to the main connection waits for it. A small file, or any item
            // when one connection is allowed, goes on to a slot instead.
            if (waitForPrimary && it->m_nUsePrimary != 0)
                continue;
        }
        // An item that required the main connection also gets here when that connection is not on
        // its server, and then runs on a slot like the rest.
        it->m_nUsePrimary = 0;
        // No slot may just mean that this server is held back, so items for other servers still
        // get their try.
        const int n = ChooseSlot(it->m_Server);
        if (n < 0)
            continue;
        return StartOnSlot(it, n, nSlot);
    }
    return StartResult::NothingToStart;
}

// True when the main connection may take the item now; waitForPrimary when it is
// connected to the item's server but occupied.
bool CTransferQueue::PrimaryMayRun(const CServerInfo& server, bool& waitForPrimary)
{
    waitForPrimary = false;
    if (!m_Hooks.isConnected || !m_Hooks.isConnected() || !m_Hooks.connectedServer)
        return false;
    CServerInfo connected;
    if (!m_Hooks.connectedServer(connected) || !(connected == server))
        return false;
    if (m_Hooks.primaryBusy && m_Hooks.primaryBusy()) {
        waitForPrimary = true;
        return false;
    }
    return true;
}

// A free slot connected to the server, else (unless the server is held back) the
// highest-numbered free unconnected slot, else the highest-numbered free slot connected
// elsewhere; -1 when none fits. A slot whose engine is still busy (with the idle
// disconnect) is not free yet: it would refuse the next call.
int CTransferQueue::ChooseSlot(const CServerInfo& server)
{
    int unconnected = -1;
    int elsewhere = -1;
    for (size_t n = 0; n < m_Slots.size(); ++n) {
        CTransferSlot& slot = m_Slots[n];
        if (slot.m_bBusy || slot.m_pEngine->IsBusy())
            continue;
        CServerInfo current;
        if (slot.m_pEngine->IsConnected() && slot.m_pEngine->GetCurrentServer(current)) {
            // Returned before the block list is asked: a held-back server may still be served over
            // a connection that is already open.
            if (current == server)
                return static_cast<int>(n);
            elsewhere = static_cast<int>(n);
        } else {
            unconnected = static_cast<int>(n);
        }
    }
    if (m_RetryBlockList.IsBlocked(server))
        return -1;
    // An unconnected slot is preferred because one connected elsewhere must disconnect first. With
    // slot 0 connected elsewhere and slots 1 and 2 unconnected, the result is 2.
    return unconnected >= 0 ? unconnected : elsewhere;
}

// The item must come from behind the active ones and m_nActiveCount must not include it yet; the
// caller raises the count afterwards. With 2 active items, one at index 5 lands at index 2. The
// old iterator is dead after this, so callers go on with the returned one.
CTransferQueue::Queue::iterator CTransferQueue::MoveToEndOfActive(Queue::iterator item)
{
    CQueueItem moved = std::move(*item);
    m_Queue.erase(item);
    moved.m_bActive = true;
    return m_Queue.insert(m_Queue.begin() + m_nActiveCount, std::move(moved));
}

void CTransferQueue::CountTransfer(const CServerInfo& server)
{
    CQueueServerStats& stats = m_ServerStats[server];
    ++stats.m_nConnections;
    // The maximum follows the highest number reached: a third connection at 2 of 2 makes it 3 of
    // 3.
    if (stats.m_nConnections > stats.m_nMaxConnections)
        ++stats.m_nMaxConnections;
}

CTransferQueue::StartResult CTransferQueue::StartOnSlot(Queue::iterator item, int n, int& nSlot)
{
    nSlot = n;
    CTransferSlot& slot = m_Slots[static_cast<size_t>(n)];
    slot.m_IdleSince.reset();
    slot.m_bBusy = true;
    item->m_ProgressStatus = resources::LoadString(resources::text::kQueueTransferring);
    // Done before the engine is called, so that a refusal finds the item active and bound to its
    // slot, in the state a failed reply would find it.
    item = MoveToEndOfActive(item);
    ++m_nActiveCount;
    ItemsReordered();
    CQueueSlotEngine* api = slot.m_pEngine.get();
    item->m_pEngine = api;
    const std::string connecting = ConnectingText(item->m_Server);

    CServerInfo current;
    if (api->IsConnected() && api->GetCurrentServer(current)) {
        if (current == item->m_Server) {
            item->m_nStage = QUEUESTAGE_TRANSFERRING;
            const int result = api->FileTransfer(item->Transfer());
            if (result == REPLY_PENDING) {
                item->m_ProgressStatus = resources::LoadString(resources::text::kQueueTransferring);
                CountTransfer(item->m_Server);
                return StartResult::Started;
            }
            // Not connected means the connection was lost unnoticed, so control falls through to a
            // fresh connect. Other answers are refusals.
            if (result != REPLY_NOT_CONNECTED)
                return StartResult::SlotRefused;
        } else {
            // Only the disconnect is begun here; the connect to the item's server follows with the
            // reply, or at once below when the connection is already gone.
            item->m_nStage = QUEUESTAGE_DISCONNECTING;
            const int result = api->Disconnect();
            if (result == REPLY_PENDING) {
                item->m_ProgressStatus = connecting;
                return StartResult::Started;
            }
            if (result != REPLY_NOT_CONNECTED)
                return StartResult::SlotRefused;
        }
    }
    item->m_nStage = QUEUESTAGE_CONNECTING;
    if (api->Connect(item->m_Server) != REPLY_PENDING)
        return StartResult::SlotRefused;
    item->m_ProgressStatus = connecting;
    return StartResult::Started;
}

CTransferQueue::StartResult CTransferQueue::StartOnPrimary(Queue::iterator item, int& nSlot)
{
    nSlot = -1;
    item->m_nUsePrimary = QUEUEPRIMARY_RUNNING;
    m_bPrimaryInUse = true;
    item->m_Status = resources::LoadString(resources::text::kQueueTransferring);
    item->m_nStage = QUEUESTAGE_TRANSFERRING;
    item = MoveToEndOfActive(item);
    ++m_nActiveCount;
    ItemsReordered();
    // The null engine is the mark of the main connection, by which FindActive(nullptr),
    // StopProcessing and CancelRunning recognize the item.
    item->m_pEngine = nullptr;
    // A copy, because the item may be moved or removed while the hook runs.
    const CTransferFileInfo transfer = item->Transfer();
    if (!m_Hooks.primaryTransfer || !m_Hooks.primaryTransfer(transfer))
        return StartResult::PrimaryRefused;
    // The command queue may have reported back already; look the item up again.
    const auto running = FindActive(nullptr);
    if (running != m_Queue.end())
        running->m_ProgressStatus = resources::LoadString(resources::text::kQueueTransferring);
    return StartResult::Started;
}

void CTransferQueue::RunStartLoop(int criticalCode, bool tick)
{
    bool acted = false;
    while (m_nProcessing != QUEUEPROCESS_NONE) {
        int nSlot = 0;
        const StartResult result = TransferNextFile(nSlot);
        acted = acted || result != StartResult::NothingToStart;
        if (result == StartResult::Started)
            continue;
        if (result == StartResult::PrimaryRefused) {
            // Handling the refusal takes the item out of its start, and the loop goes on to the
            // next candidate.
            HandleReply(REPLY_ERROR, -1);
            continue;
        }
        if (result == StartResult::SlotRefused) {
            HandleReply(criticalCode, nSlot);
            continue;
        }
        // The mode stays on here: items may be waiting for a free slot, and the next reply or
        // timer turn tries again.
        ItemsReordered(!tick || acted);
        return;
    }
    FinishWithoutMode(!tick || acted);
}

void CTransferQueue::FinishWithoutMode(bool store)
{
    if (m_Queue.empty())
        m_nActiveCount = 0;
    ItemsReordered(store);
}

void CTransferQueue::ShowStatus(const std::string& text, int logType)
{
    if (m_Hooks.showStatus)
        m_Hooks.showStatus(text, logType);
}
