// The transfer queue's side of the engines' reports: dispatch of the slots' notifications,
// the end of each engine operation, the once-a-second timer and the end of the engines.
#include "queue/TransferQueue.h"

#include "queue/DownloadedFileOpener.h"

#include "core/DirectoryListing.h"
#include "core/LogLine.h"
#include "core/OptionTable.h"
#include "core/SettingsStore.h"
#include "engine/AsyncRequest.h"
#include "engine/EngineCommand.h"
#include "engine/FileExistsCheck.h"
#include "engine/MorovantaApi.h"
#include "engine/Notifications.h"
#include "engine/TransferStatus.h"
#include "platform/Messages.h"
#include "platform/gui/GuiWindow.h"
#include "platform/UserInterfaceHooks.h"
#include "StringTable.h"

#include <QAbstractItemView>

#include <cstdio>
#include <unistd.h>

namespace {

// Where an item goes back into the queue.
enum ReinsertAt { BehindActive, FrontOfStopped, FrontOfQueued, AtEnd };

// Only the first "%d" is replaced, and a text without one comes back unchanged. The pattern is
// never handed to a printf function, so other percent signs in it do no harm.
std::string WithNumber(unsigned int stringId, int number)
{
    std::string text = resources::LoadString(stringId);
    const size_t at = text.find("%d");
    if (at != std::string::npos)
        text.replace(at, 2, std::to_string(number));
    return text;
}

// A slot's disconnect, or a connect that succeeded, whose reply comes after processing was
// stopped: the engine had ended the step (or ended it despite the cancel) before the stop.
bool StepEndedBeforeTheStop(const CQueueItem& item, int nReplyCode)
{
    if (!item.m_bStopRequested)
        return false;
    if (item.m_nStage == QUEUESTAGE_DISCONNECTING)
        return (nReplyCode & REPLY_DISCONNECTED) != 0;
    return item.m_nStage == QUEUESTAGE_CONNECTING && nReplyCode == REPLY_OK;
}

} // namespace

// Slot -1 is the primary connection and gives nullptr, which is also what m_pEngine holds in an
// item running there. Numbers of m_Slots.size() and above are not checked here; the caller must
// rule them out.
CQueueSlotEngine* CTransferQueue::SlotEngine(int nSlot) const
{
    return nSlot < 0 ? nullptr : m_Slots[static_cast<size_t>(nSlot)].m_pEngine.get();
}

// Active items form one block at the front of the queue, so the search ends at the first inactive
// one. That end also matters for nullptr: ReleaseItem sets m_pEngine to nullptr, so a search past
// the block could take a waiting item for the primary connection's.
CTransferQueue::Queue::iterator CTransferQueue::FindActive(const CQueueSlotEngine* pEngine)
{
    for (auto it = m_Queue.begin(); it != m_Queue.end() && it->m_bActive; ++it)
        if (it->m_pEngine == pEngine)
            return it;
    return m_Queue.end();
}

// The engine command whose reply moves a slot item on from its stage.
int CTransferQueue::ExpectedCommand(const CQueueItem& item) const
{
    switch (item.m_nStage) {
    case QUEUESTAGE_DISCONNECTING:
        return ENGINECMD_DISCONNECT;
    case QUEUESTAGE_CONNECTING:
        return ENGINECMD_CONNECT;
    default:
        return ENGINECMD_TRANSFER;
    }
}

platform::LRESULT CTransferQueue::DefWindowProc(platform::UINT message, platform::WPARAM wParam,
                                                platform::LPARAM lParam)
{
    // Each slot has its own message number, so the offset is the slot: WM_QUEUE_SLOT_FIRST + 2 is
    // slot 2. The upper bound makes the unchecked m_Slots index in OnSlotNotification valid.
    if (message >= WM_QUEUE_SLOT_FIRST && message < WM_QUEUE_SLOT_FIRST + m_Slots.size()) {
        OnSlotNotification(static_cast<int>(message - WM_QUEUE_SLOT_FIRST), wParam, lParam);
        return 1;
    }
    if (message == platform::WM_TIMER) {
        OnTimer(wParam);
        return 0;
    }
    return 0;
}

void CTransferQueue::OnSlotNotification(int nSlot, platform::WPARAM wParam, platform::LPARAM lParam)
{
    if (wParam >= NOTIFY_FOREIGN_FIRST)
        return;
    const int kind = NotifyKindOf(wParam);
    // The low 16 bits depend on the kind: in a reply they are the command that ended, or 0 for a
    // lost connection; in socket activity they are 0 or 1, the LED to blink.
    const int detail = static_cast<int>(wParam & 0xFFFF);
    CTransferSlot& slot = m_Slots[static_cast<size_t>(nSlot)];
    switch (kind) {
    case NOTIFY_REPLY: {
        if (!slot.m_bBusy || m_bQuitting)
            return;
        const auto item = FindActive(slot.m_pEngine.get());
        if (item == m_Queue.end())
            return;
        const int reply = static_cast<int>(lParam);
        if (detail == 0) {
            // The connection went away outside any command. While the engine still runs
            // the item's command, that command's own reply follows; otherwise nothing
            // else will come, so the item moves on as after a failed step.
            if (slot.m_pEngine->IsBusy())
                return;
            // The added bits let the item's stage decide. While disconnecting, REPLY_DISCONNECTED
            // is the awaited result and the item goes on to connect; in the other stages
            // REPLY_ERROR makes it a failed step.
            ProcessReply(reply | REPLY_DISCONNECTED | REPLY_ERROR, nSlot);
            return;
        }
        if (detail != ExpectedCommand(*item))
            return; // a late reply of an earlier step
        ProcessReply(reply, nSlot);
        return;
    }
    case NOTIFY_LISTING: {
        // The record is taken before the hook is tested, so it is released at the end of this
        // block even when no hook wants it.
        auto listing = TakeNotificationRecord<NOTIFY_LISTING>(wParam, lParam);
        if (listing && m_Hooks.takeListing)
            m_Hooks.takeListing(std::move(listing));
        return;
    }
    case NOTIFY_SOCKET_ACTIVITY:
        if ((detail == 0 || detail == 1) && m_Hooks.blinkLed)
            m_Hooks.blinkLed(detail);
        return;
    case NOTIFY_ASYNC_REQUEST: {
        auto request = TakeNotificationRecord<NOTIFY_ASYNC_REQUEST>(wParam, lParam);
        if (request && !m_bQuitting)
            OnAsyncRequest(nSlot, std::move(request));
        return;
    }
    case NOTIFY_LOG_LINE:
        // Tagged with the slot, so they are not taken for the main connection's lines.
        if (auto line = TakeNotificationRecord<NOTIFY_LOG_LINE>(wParam, lParam))
            ShowStatus(WithNumber(resources::text::kTransferConnectionTag, nSlot + 1) + " " + line->m_Text,
                       line->m_nType);
        return;
    case NOTIFY_TRANSFER_STATUS: {
        // Taken before the slot is tested, so that a status arriving for an idle slot or during
        // the shut-down is released too.
        auto status = TakeNotificationRecord<NOTIFY_TRANSFER_STATUS>(wParam, lParam);
        if (slot.m_bBusy && !m_bQuitting)
            SetTransferStatus(slot.m_pEngine.get(), status);
        return;
    }
    case NOTIFY_ENGINE_QUIT:
        // Notices count only once QueryClose has set the number to wait for. With three engines
        // the count goes 3, 2, 1, 0, and the last one allows the close and asks for it again;
        // QueryClose then returns true.
        if (!m_bQuitting)
            return;
        if (--m_nQuitPending == 0) {
            m_bCloseAllowed = true;
            if (m_Hooks.closeMainWindow)
                m_Hooks.closeMainWindow();
        }
        return;
    // Kinds with no use here may still carry a record, which has to be freed.
    default:
        FreeNotificationRecord(wParam, lParam);
        return;
    }
}

void CTransferQueue::OnAsyncRequest(int nSlot, std::unique_ptr<CAsyncRequest> request)
{
    CQueueSlotEngine* engine = SlotEngine(nSlot);
    CMorovantaApi* api = engine ? engine->Api() : nullptr;
    if (request->m_nRequestType == ASYNCREQ_FILE_EXISTS) {
        const auto item = FindActive(engine);
        // A file that exists because this item already began to transfer it is resumed without
        // asking. This happens once per start: until a status with a direction shows that data
        // flows again, a second request goes to the addRequest hook. ASCII transfers are left out,
        // since converted line endings can make the sizes on both sides differ.
        if (item != m_Queue.end() && item->m_bTransferStarted && !item->m_bAutoResumeSent &&
            item->m_nTransferMode != TRANSFERMODE_ASCII && api && CMorovantaApi::IsValid(api)) {
            item->m_bAutoResumeSent = true;
            api->AnswerAsyncRequest(FILEEXISTS_AUTORESUME, std::move(request));
            return;
        }
    }
    if (m_Hooks.addRequest)
        m_Hooks.addRequest(api, std::move(request));
}

bool CTransferQueue::SetTransferStatus(CQueueSlotEngine* pEngine, std::unique_ptr<CTransferStatus>& pStatus)
{
    const auto item = FindActive(pEngine);
    if (item == m_Queue.end())
        return false;
    // A direction other than 0 marks a transfer that has really begun. It also rearms the
    // automatic resume, so a connection that breaks several times can resume each time, provided
    // data flowed in between.
    if (pStatus && pStatus->m_nDirection != 0) {
        item->m_bTransferStarted = true;
        item->m_bAutoResumeSent = false;
    }
    // The status moves out of the caller's pointer; a null one clears what the item showed. When
    // no item was found above, the caller keeps its status.
    item->m_pTransferStatus = std::shared_ptr<CTransferStatus>(std::move(pStatus));
    ItemsUpdated();
    return true;
}

// The rule of OnAsyncRequest for the item on the primary connection, except that the caller gives
// the answer. A true result uses up the one automatic resume, so asking twice in a row gives true,
// then false.
bool CTransferQueue::CheckPrimaryResume()
{
    const auto item = FindActive(nullptr);
    if (item == m_Queue.end() || !item->m_bTransferStarted || item->m_bAutoResumeSent ||
        item->m_nTransferMode == TRANSFERMODE_ASCII)
        return false;
    item->m_bAutoResumeSent = true;
    return true;
}

// --- The end of an engine operation ---------------------------------------------------

void CTransferQueue::ProcessReply(int nReplyCode, int nSlot)
{
    // The reply is settled first: it frees the slot and puts the item back, and the start loop
    // needs both to choose what runs next.
    HandleReply(nReplyCode, nSlot);
    RunStartLoop(REPLY_CRITICAL);
}

void CTransferQueue::HandleReply(int nReplyCode, int nSlot)
{
    if (nSlot < -1 || nSlot >= static_cast<int>(m_Slots.size()))
        return;
    m_bWasEmpty = false;
    CQueueSlotEngine* api = SlotEngine(nSlot);
    auto item = FindActive(api);
    if (item == m_Queue.end())
        return;
    const auto statsEntry = m_ServerStats.find(item->m_Server);
    if (statsEntry == m_ServerStats.end())
        return;
    CQueueServerStats& stats = statsEntry->second;
    // Kept because the stage may change below. If FileTransfer fails to start, the stage is
    // already QUEUESTAGE_TRANSFERRING though CountTransfer never ran; ReleaseItem must see the
    // earlier stage, or it would take off a connection that was never counted.
    const int entryStage = item->m_nStage;
    bool othersRunning = false;

    if (StepEndedBeforeTheStop(*item, nReplyCode)) {
        // The stop's cancel may have found the engine idle between steps, so the reply
        // stands for it: the item goes back as a cancelled one, not on to its next step.
        nReplyCode = REPLY_CANCELLED;
    } else if (item->m_nStage == QUEUESTAGE_DISCONNECTING && (nReplyCode & REPLY_DISCONNECTED)) {
        item->m_nStage = QUEUESTAGE_CONNECTING;
        if (api && api->Connect(item->m_Server) == REPLY_PENDING) {
            item->m_ProgressStatus = ConnectingText(item->m_Server);
            return;
        }
        // A connect that cannot even start is not counted against the server, as
        // HandleConnectFailure is skipped. DecideAfterReply tests REPLY_CRITICAL before
        // REPLY_ERROR, so such an item is stopped instead of retried.
        nReplyCode |= REPLY_CRITICAL | REPLY_ERROR;
    } else if (item->m_nStage == QUEUESTAGE_CONNECTING) {
        if (nReplyCode == REPLY_OK) {
            item->m_nStage = QUEUESTAGE_TRANSFERRING;
            if (api && api->FileTransfer(item->Transfer()) == REPLY_PENDING) {
                CountTransfer(item->m_Server);
                item->m_ProgressStatus = resources::LoadString(resources::text::kQueueTransferring);
                return;
            }
            // With the error bit the code no longer equals REPLY_OK, so the item is not dropped as
            // finished but takes the retry path.
            nReplyCode = REPLY_OK | REPLY_ERROR;
        } else if (!(item->m_bStopRequested && (nReplyCode & REPLY_CANCELLED))) {
            // A connect that processing itself cancelled says nothing about the server.
            HandleConnectFailure(item, stats, nReplyCode, othersRunning);
        }
    }

    // Read before ReleaseItem clears the flag. It separates a cancel by the queue, after which the
    // item waits again, from other aborts, after which it is stopped.
    const bool stopRequested = item->m_bStopRequested;
    ReleaseItem(*item, nSlot, entryStage);
    const bool stoppedByQueue = (nReplyCode & (REPLY_ABORTED | REPLY_CANCELLED)) && stopRequested;
    // Copied now because DecideAfterReply moves the item out and erases it; the iterator must not
    // be used after that call.
    const CTransferFileInfo transfer = item->Transfer();
    DecideAfterReply(item, nReplyCode, stoppedByQueue, othersRunning);
    ItemsReordered();
    // Done for every outcome, since a download that failed may have left a partial file.
    if (transfer.m_bDownload && m_Hooks.refreshLocalFile)
        m_Hooks.refreshLocalFile(transfer.m_LocalFile);
}

void CTransferQueue::CountConnectFailure(CQueueServerStats& stats)
{
    if (stats.m_nFailures < 5)
        ++stats.m_nFailures;
    // At the fifth failure a known limit drops by one, if fewer connections than that are counted.
    // Example: limit 4 with 2 connections becomes 3, and the failures go back to 3, so two more
    // failures lower it to 2. Without a limit the count just rests at 5.
    if (stats.m_nFailures == 5 && stats.m_nMaxConnections != 0) {
        // A learned limit of 1 stays 1: 0 would mean no limit at all.
        if (stats.m_nConnections < stats.m_nMaxConnections && stats.m_nMaxConnections > 1)
            --stats.m_nMaxConnections;
        stats.m_nFailures = 3;
    }
}

void CTransferQueue::HandleConnectFailure(Queue::iterator item, CQueueServerStats& stats, int& nReplyCode,
                                          bool& othersRunning)
{
    CountConnectFailure(stats);
    // When other transfers to this server are running, the refusal does not count against the
    // item: DecideAfterReply puts it back to wait without raising its retry count.
    othersRunning = stats.m_nConnections != 0;
    nReplyCode |= REPLY_ERROR;
    CServerInfo connected;
    // The main connection reaches the same server and no connection limit is known, so this item
    // is now bound to the primary connection. Each waiting item for that server moves one step
    // towards the same, up to QUEUEPRIMARY_REQUIRED. The hook fills in connected, so it must run
    // before the comparison.
    if (m_Hooks.isConnected && m_Hooks.isConnected() && m_Hooks.connectedServer && m_Hooks.connectedServer(connected) &&
        connected == item->m_Server && stats.m_nMaxConnections == 0) {
        item->m_nUsePrimary = QUEUEPRIMARY_REQUIRED;
        for (CQueueItem& other : m_Queue)
            if (!other.m_bActive && other.m_Server == item->m_Server && other.m_nUsePrimary < QUEUEPRIMARY_REQUIRED)
                ++other.m_nUsePrimary;
    }
    m_RetryBlockList.Add(item->m_Server);
}

void CTransferQueue::ReleaseItem(CQueueItem& item, int nSlot, int entryStage)
{
    if (nSlot == -1)
        m_bPrimaryInUse = false;
    // Lowered before the item is put back: Reinsert uses the count as the index just behind the
    // active block. With three active items and one ending, the count is 2 and, after the erase,
    // index 2 is right behind the remaining two.
    --m_nActiveCount;
    if (nSlot >= 0 && entryStage == QUEUESTAGE_TRANSFERRING)
        --m_ServerStats[item.m_Server].m_nConnections;
    item.m_pTransferStatus.reset();
    item.m_pEngine = nullptr;
    item.m_pProgressCtrl = nullptr;
    if (nSlot >= 0) {
        CTransferSlot& slot = m_Slots[static_cast<size_t>(nSlot)];
        slot.m_bBusy = false;
        // Starts the idle time after which OnTimer disconnects the slot.
        slot.m_IdleSince = std::time(nullptr);
    }
    // After a stop the next start is a fresh one, so an existing file is asked about again. After
    // a plain failure the flags stay, which is what lets the retry resume by itself.
    if (item.m_bStopRequested) {
        item.m_bTransferStarted = false;
        item.m_bAutoResumeSent = false;
    }
    item.m_bStopRequested = false;
    item.m_nStage = 0;
}

// The waiting part of the queue is ordered by priority: QUEUEPRIO_NOW, then queued, then stopped.
// The caller must set the item's priority to match the place it asks for, and must have erased the
// old entry.
void CTransferQueue::Reinsert(CQueueItem item, int where)
{
    item.m_bActive = false;
    Queue::iterator at = m_Queue.end();
    switch (where) {
    case BehindActive:
        at = m_Queue.begin() + m_nActiveCount;
        break;
    case FrontOfStopped:
        at = GetInsertPos(QUEUEPRIO_QUEUED);
        break;
    case FrontOfQueued:
        at = GetInsertPos(QUEUEPRIO_NOW);
        break;
    default:
        break;
    }
    m_Queue.insert(at, std::move(item));
}

void CTransferQueue::DecideAfterReply(Queue::iterator it, int nReplyCode, bool stoppedByQueue, bool othersRunning)
{
    // The item leaves the queue first and each outcome below decides whether it returns. The order
    // of the tests matters, as one reply can carry several bits.
    CQueueItem item = std::move(*it);
    m_Queue.erase(it);
    item.m_bActive = false;

    if (nReplyCode == REPLY_OK) {
        ItemsReordered();
        if (item.m_nOpenMode != OPENMODE_NONE)
            OpenDownloadedFile(item);
        StopCheck();
        return;
    }
    // Tested before the error bits, because a refused connect carries REPLY_ERROR as well and
    // would otherwise use up a retry.
    if (stoppedByQueue || othersRunning || item.m_nUsePrimary == QUEUEPRIMARY_REQUIRED) {
        // Back to waiting without counting a failure.
        if (item.m_nUsePrimary == 0 && !othersRunning)
            item.m_nPriority = QUEUEPRIO_QUEUED;
        // A paused item gets the stopped priority too; m_bPaused alone tells it from a failed one,
        // and so keeps it among the items that are stored and exported.
        if (item.m_bPaused) {
            item.m_nPriority = QUEUEPRIO_STOPPED;
            item.m_Status = resources::LoadString(resources::text::kQueuePaused);
            Reinsert(std::move(item), FrontOfStopped);
        } else {
            item.m_Status.clear();
            const int where = item.m_nPriority == QUEUEPRIO_NOW ? BehindActive : FrontOfQueued;
            Reinsert(std::move(item), where);
        }
        return;
    }
    if (nReplyCode & (REPLY_CRITICAL | REPLY_ABORTED | REPLY_CANCELLED)) {
        ItemsReordered();
        item.m_nPriority = QUEUEPRIO_STOPPED;
        if (!item.m_bPaused)
            item.m_nRetryCount = -1;
        // Runs while the item is out of the queue, so that a failed item about to return does not
        // keep processing going. An aborted item is not put back at all.
        StopCheck();
        if (item.m_bAborted)
            return;
        if (item.m_bPaused)
            item.m_Status = resources::LoadString(resources::text::kQueuePaused);
        else if (nReplyCode & REPLY_CRITICAL)
            item.m_Status = resources::LoadString(resources::text::kQueueCriticalError);
        else
            item.m_Status = resources::LoadString(resources::text::kQueueTransferAborted);
        const int where = item.m_bPaused ? FrontOfStopped : AtEnd;
        Reinsert(std::move(item), where);
        return;
    }
    if (nReplyCode & REPLY_ERROR) {
        ++item.m_nRetryCount;
        // Example with a setting of 3 and a count of -1: the first three failures give 0, 1 and 2
        // and are retried, the fourth gives 3 and stops the item. The count then returns to -1, so
        // a later restart has all its retries again.
        if (item.m_nRetryCount < CSettingsStore::GetNumber(OPTION_NUMRETRIES)) {
            item.m_Status = WithNumber(resources::text::kQueueTransferError, item.m_nRetryCount);
            const int where = item.m_nPriority == QUEUEPRIO_NOW ? BehindActive : FrontOfQueued;
            Reinsert(std::move(item), where);
            return;
        }
        ItemsReordered();
        item.m_nRetryCount = -1;
        item.m_nPriority = QUEUEPRIO_STOPPED;
        StopCheck();
        item.m_Status = resources::LoadString(resources::text::kQueueTooManyRetries);
        Reinsert(std::move(item), AtEnd);
        return;
    }
    // Reached only by a reply that is not REPLY_OK and has none of the bits tested above. The item
    // is already out of the queue and stays out.
    ItemsReordered();
    platform::ShowMessageBox(resources::LoadString(resources::text::kQueueInternalError), platform::MB_OK);
}

void CTransferQueue::StopCheck()
{
    if (IsQueueEmpty()) {
        StopProcessing();
        return;
    }
    // Nothing stands before the insert position for QUEUEPRIO_NOW, so no active or immediate item
    // is left. Items that merely wait do not keep this mode running.
    if (m_nProcessing == QUEUEPROCESS_NOW && GetInsertPos(QUEUEPRIO_NOW) == m_Queue.begin())
        StopProcessing();
}

void CTransferQueue::OpenDownloadedFile(const CQueueItem& item)
{
    switch (item.m_nOpenMode) {
    case OPENMODE_OPEN:
        CDownloadedFileOpener::Open(item.m_LocalFile);
        break;
    case OPENMODE_VIEWEDIT:
        if (m_Hooks.viewEdit) {
            CQueueItem copy = item;
            copy.m_pTransferStatus.reset();
            copy.m_pProgressCtrl = nullptr;
            m_Hooks.viewEdit(copy);
        } else {
            CDownloadedFileOpener::Open(item.m_LocalFile);
        }
        break;
    // This runs only after REPLY_OK, so a failed transfer keeps its temporary file for the retry.
    case OPENMODE_DELETETEMP:
        if (m_Hooks.viewEditUploaded)
            m_Hooks.viewEditUploaded(item);
        else
            ::unlink(item.m_LocalFile.c_str());
        break;
    default:
        break;
    }
}

// --- Timer and shut-down --------------------------------------------------------------

void CTransferQueue::OnTimer(platform::UINT_PTR id)
{
    if (id != QUEUE_TIMER_ID)
        return;
    const std::time_t now = std::time(nullptr);
    for (CTransferSlot& slot : m_Slots) {
        // More than 30 seconds are needed: a slot released at second 100 is kept at 130 and
        // disconnected at 131.
        if (slot.m_bBusy || !slot.m_IdleSince || now - *slot.m_IdleSince <= 30)
            continue;
        slot.m_pEngine->Disconnect();
        // Without this the slot would be disconnected again at every tick.
        slot.m_IdleSince.reset();
    }
    RunStartLoop(REPLY_CRITICAL | REPLY_ERROR, true);
}

void CTransferQueue::DisconnectIdleSlots(const CServerInfo& server)
{
    for (CTransferSlot& slot : m_Slots) {
        CServerInfo connected;
        // GetCurrentServer fills in connected, so it has to come before the comparison. Slots with
        // no idle time have already been told to disconnect or have not finished an item yet.
        if (slot.m_bBusy || !slot.m_IdleSince || !slot.m_pEngine->GetCurrentServer(connected) || !(connected == server))
            continue;
        slot.m_pEngine->Disconnect();
        slot.m_IdleSince.reset();
    }
}

bool CTransferQueue::QueryClose()
{
    if (!m_bQuitting) {
        // Set before anything else: replies and statuses that arrive while the save waits are then
        // ignored, and StoreNow no longer writes. Further calls skip the shut-down and only report
        // whether the close is allowed.
        m_bQuitting = true;
        m_nQuitPending = 0;
        if (m_pWindow)
            m_pWindow->KillTimer(QUEUE_TIMER_ID);
        // Saved before any engine ends: the save may wait for another instance and ask the
        // user, and no quit notice may close the window under that question.
        SaveQueue();
        std::vector<CMorovantaApi*> engines;
        // Only a running engine posts a quit notice when it ends; one that has ended
        // already would leave the close waiting for a notice that never comes.
        for (CTransferSlot& slot : m_Slots)
            if (CMorovantaApi* api = slot.m_pEngine->Api(); api && CMorovantaApi::IsValid(api))
                engines.push_back(api);
        // Set before the engines are destroyed, as their quit notices count it down.
        m_nQuitPending = static_cast<int>(engines.size());
        if (m_Hooks.destroyEngines) {
            m_Hooks.destroyEngines(engines);
        } else {
            for (CMorovantaApi* engine : engines)
                engine->Destroy();
        }
        EmptyAfterSave();
        // With no running engine there is no notice to wait for and the window may close at once;
        // otherwise the last NOTIFY_ENGINE_QUIT allows it.
        m_bCloseAllowed = engines.empty();
        return m_bCloseAllowed;
    }
    return m_bCloseAllowed;
}
