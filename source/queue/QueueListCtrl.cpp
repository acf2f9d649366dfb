#include "queue/QueueListCtrl.h"

#include "queue/QueueItemDelegate.h"
#include "queue/QueueListModel.h"

#include "core/OptionTable.h"
#include "core/SettingsStore.h"
#include "engine/EngineCommand.h"
#include "engine/MorovantaApi.h"
#include "engine/Notifications.h"
#include "engine/TransferStatus.h"
#include "platform/gui/GuiWindow.h"
#include "StringTable.h"
#include "engine/protocols/ProgramConnections.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTimer>

#include <algorithm>

namespace {

std::string ReplaceFirst(std::string text, const std::string& marker, const std::string& value)
{
    const size_t at = text.find(marker);
    if (at != std::string::npos)
        text.replace(at, marker.size(), value);
    return text;
}

} // namespace

CQueueListCtrl::CQueueListCtrl(QWidget* parent) : QTableView(parent)
{
    setObjectName(QStringLiteral("CQueueListCtrl"));
    m_bMultipleConnections = CSettingsStore::GetNumber(OPTION_USEMULTIPLECONNECTIONS) != 0;
    m_nApiCount = static_cast<int>(CSettingsStore::GetNumber(OPTION_TRANSFERAPICOUNT));
    m_pModel = new CQueueListModel(*this, this);
    setModel(m_pModel);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setShowGrid(false);
    verticalHeader()->hide();
    horizontalHeader()->setStretchLastSection(true);
    setWordWrap(false);
    static const int kWidths[] = {200, 70, 65, 200, 100, 200};
    for (int column = 0; column < 6; ++column)
        setColumnWidth(column, kWidths[column]);
    setItemDelegate(new CQueueItemDelegate(*this, this));
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDropIndicatorShown(false);
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { ReadSelectionFromView(); });
}

CQueueListCtrl::~CQueueListCtrl()
{
    // The handle goes first, so nothing posted from now on reaches a half-destroyed list;
    // the engines' destructors end their threads.
    m_pWindow.reset();
    // Closed without the quit (which saved and emptied the queue): store it now.
    if (!m_bQuitting && !m_Queue.empty())
        SaveQueue();
    for (CTransferSlot& slot : m_Slots)
        if (slot.m_pApi && !m_bQuitting)
            slot.m_pApi->Destroy();
}

platform::HWND CQueueListCtrl::WindowHandle() const { return m_pWindow ? m_pWindow->Handle() : platform::kNoWindow; }

bool CQueueListCtrl::Create()
{
    m_pWindow = std::make_unique<platform::gui::CGuiWindow>(
        "CQueueListCtrl", [this](platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam) {
            return DefWindowProc(message, wParam, lParam);
        });
    for (int n = 0; n < m_nApiCount; ++n)
        if (!MakeSlot())
            return false;
    m_nTimerID = m_pWindow->SetTimer(QUEUE_TIMER_ID, 1000);
    return true;
}

bool CQueueListCtrl::MakeSlot()
{
    CTransferSlot slot;
    slot.m_pApi = std::make_unique<CMorovantaApi>();
    const auto message = static_cast<platform::UINT>(WM_QUEUE_SLOT_FIRST + m_Slots.size());
    InstallNotificationRecordFreeing(message);
    const int result = slot.m_pApi->Init(WindowHandle(), message, ProgramConnections());
    slot.m_pApi->SetDebugLevel(CSettingsStore::GetNumber(OPTION_DEBUGTRACE) != 0 ? 4 : 0);
    m_Slots.push_back(std::move(slot));
    return result == REPLY_OK;
}

void CQueueListCtrl::SetApiCount(int nCount)
{
    while (static_cast<int>(m_Slots.size()) < nCount)
        MakeSlot();
    m_nApiCount = nCount;
}

bool CQueueListCtrl::ToggleMultipleConnections()
{
    m_bMultipleConnections = !m_bMultipleConnections;
    return m_bMultipleConnections;
}

// --- The order of the queue -----------------------------------------------------------

// The queue is always ordered by group (active, run now, wait for the queue, stopped), so
// a group boundary is a partition point: found by halving, not by walking every item,
// which keeps queueing a folder of many files linear.
CQueueListCtrl::Queue::iterator CQueueListCtrl::GetInsertPos(int nPriority)
{
    if (nPriority == QUEUEPRIO_QUEUED)
        return std::partition_point(m_Queue.begin(), m_Queue.end(),
                                    [](const CQueueItem& item) { return item.m_nPriority != QUEUEPRIO_STOPPED; });
    if (nPriority == QUEUEPRIO_NOW)
        return std::partition_point(m_Queue.begin(), m_Queue.end(), [](const CQueueItem& item) {
            return item.m_bActive || item.m_nPriority == QUEUEPRIO_NOW;
        });
    return m_Queue.end();
}

CQueueListCtrl::Queue::iterator CQueueListCtrl::GetFirstStopped(int nPriority)
{
    return nPriority == QUEUEPRIO_QUEUED ? GetInsertPos(QUEUEPRIO_QUEUED) : m_Queue.end();
}

// No active and no waiting item: the queue is empty or starts with a stopped item.
bool CQueueListCtrl::IsQueueEmpty() { return m_Queue.empty() || m_Queue.front().m_nPriority == QUEUEPRIO_STOPPED; }

void CQueueListCtrl::AddItem(CQueueItem item)
{
    item.m_nUserData = item.m_nOpenMode;
    m_bWasEmpty = IsQueueEmpty();
    const auto at = GetInsertPos(item.m_nPriority);
    // A new item never runs, so its row is its place plus the active items' progress rows.
    // The view is told of the one new row instead of reading every row again.
    const int row = static_cast<int>(at - m_Queue.begin()) + m_nActiveCount;
    m_bShowingSelection = true;
    m_pModel->BeginInsertRow(row);
    m_Queue.insert(at, std::move(item));
    m_pModel->EndInsertRow();
    m_bShowingSelection = false;
    ScheduleRefresh();
}

// --- Rows -----------------------------------------------------------------------------

int CQueueListCtrl::RowCount() const { return static_cast<int>(m_Queue.size()) + m_nActiveCount; }

int CQueueListCtrl::ItemOfRow(int row, bool& progressRow) const
{
    if (row < 2 * m_nActiveCount) {
        progressRow = (row % 2) != 0;
        return row / 2;
    }
    progressRow = false;
    return row - m_nActiveCount;
}

void CQueueListCtrl::SetRowCount()
{
    // A reset empties the view's selection; the items keep theirs and show it again.
    m_bShowingSelection = true;
    m_pModel->Reset();
    m_bShowingSelection = false;
    ScheduleRefresh();
}

// The selection and the total are shown once per turn of the event loop, so that a folder
// of many files is queued without walking the whole queue for every file.
void CQueueListCtrl::ScheduleRefresh()
{
    StoreQueueSoon();
    if (m_bRefreshPending)
        return;
    m_bRefreshPending = true;
    QTimer::singleShot(0, this, [this] {
        m_bRefreshPending = false;
        ShowSelectionInView();
        UpdateStatusbar();
    });
}

// --- Scheduling -----------------------------------------------------------------------

const CQueueServerStats* CQueueListCtrl::ServerStats(const CServerInfo& server) const
{
    const auto found = m_ServerStats.find(server);
    return found == m_ServerStats.end() ? nullptr : &found->second;
}

// "Connecting to <name> ...", the server's display name or else its host.
std::string CQueueListCtrl::ConnectingText(const CServerInfo& server)
{
    return ReplaceFirst(resources::LoadString(resources::text::kConnecting), "%s",
                        server.m_Name.empty() ? server.m_Host : server.m_Name);
}

void CQueueListCtrl::StartProcessing(int nMode)
{
    if (nMode != QUEUEPROCESS_ALL && nMode != QUEUEPROCESS_NOW)
        return;
    if (IsQueueEmpty())
        return;
    if (m_nProcessing == QUEUEPROCESS_NONE || nMode < m_nProcessing)
        m_nProcessing = nMode;
    RunStartLoop(REPLY_CRITICAL | REPLY_ERROR);
}

void CQueueListCtrl::StopProcessing()
{
    m_bWasEmpty = false;
    bool primaryRan = false;
    for (CQueueItem& item : m_Queue) {
        if (!item.m_bActive)
            break;
        if (item.m_pApi)
            item.m_pApi->Cancel();
        else
            primaryRan = true;
        item.m_bStopRequested = true;
    }
    for (auto it = m_Queue.begin() + m_nActiveCount; it != m_Queue.end() && it->m_nPriority == QUEUEPRIO_NOW; ++it)
        it->m_nPriority = QUEUEPRIO_QUEUED;
    if (m_nProcessing != QUEUEPROCESS_NONE && !m_Queue.empty()) {
        for (int n = 0; n < m_nActiveCount; ++n)
            m_Queue[static_cast<size_t>(n)].m_nPriority = QUEUEPRIO_NOW;
        if (m_nActiveCount == 0 && m_Hooks.refreshRemoteList)
            m_Hooks.refreshRemoteList();
    } else if (m_Hooks.refreshRemoteList) {
        m_Hooks.refreshRemoteList();
    }
    viewport()->update();
    m_nProcessing = QUEUEPROCESS_NONE;
    if (primaryRan && m_Hooks.cancelPrimary)
        m_Hooks.cancelPrimary();
}

int CQueueListCtrl::TransferNextFile(int& nSlot)
{
    if (m_nProcessing == QUEUEPROCESS_NONE)
        return 0;
    if (IsQueueEmpty()) {
        StopProcessing();
        return 0;
    }
    if (!m_bMultipleConnections && m_nActiveCount > 0)
        return 0;
    if (m_nActiveCount >= m_nApiCount)
        return 0;
    for (auto it = m_Queue.begin(); it != m_Queue.end(); ++it) {
        if (it->m_bActive || (it->m_nUsePrimary >= QUEUEPRIMARY_REQUIRED && m_bPrimaryInUse) || it->m_bPaused)
            continue;
        if (it->m_nPriority == QUEUEPRIO_STOPPED || it->m_nPriority < m_nProcessing)
            return 0;
        const CQueueServerStats& stats = m_ServerStats[it->m_Server];
        if (stats.m_nFailures >= 3 && stats.m_nMaxConnections != 0 && stats.m_nConnections >= stats.m_nMaxConnections)
            continue;
        const bool small =
            m_bWasEmpty && it->m_nSize >= 0 && it->m_nSize < CSettingsStore::GetNumber(OPTION_PRIMARYTRANSFERMAXSIZE);
        if (it->m_nUsePrimary == QUEUEPRIMARY_REQUIRED || small || !m_bMultipleConnections) {
            m_bWasEmpty = false;
            bool waitForPrimary = false;
            if (PrimaryMayRun(it->m_Server, waitForPrimary))
                return StartOnPrimary(it, nSlot);
            if (waitForPrimary && it->m_nUsePrimary != 0)
                continue;
        }
        it->m_nUsePrimary = 0;
        const int n = ChooseSlot(it->m_Server);
        if (n < 0)
            continue;
        return StartOnSlot(it, n, nSlot);
    }
    return 0;
}

// True when the main connection may take the item now; waitForPrimary when it is
// connected to the item's server but occupied.
bool CQueueListCtrl::PrimaryMayRun(const CServerInfo& server, bool& waitForPrimary)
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
int CQueueListCtrl::ChooseSlot(const CServerInfo& server)
{
    int unconnected = -1;
    int elsewhere = -1;
    for (size_t n = 0; n < m_Slots.size(); ++n) {
        CTransferSlot& slot = m_Slots[n];
        if (slot.m_bBusy || slot.m_pApi->IsBusy() == REPLY_BUSY)
            continue;
        CServerInfo current;
        if (slot.m_pApi->IsConnected() == REPLY_OK && slot.m_pApi->GetCurrentServer(current) == REPLY_OK) {
            if (current == server)
                return static_cast<int>(n);
            elsewhere = static_cast<int>(n);
        } else {
            unconnected = static_cast<int>(n);
        }
    }
    if (m_RetryBlockList.IsBlocked(server))
        return -1;
    return unconnected >= 0 ? unconnected : elsewhere;
}

CQueueListCtrl::Queue::iterator CQueueListCtrl::MoveToEndOfActive(Queue::iterator item)
{
    CQueueItem moved = std::move(*item);
    m_Queue.erase(item);
    moved.m_bActive = true;
    return m_Queue.insert(m_Queue.begin() + m_nActiveCount, std::move(moved));
}

void CQueueListCtrl::CountTransfer(const CServerInfo& server)
{
    CQueueServerStats& stats = m_ServerStats[server];
    ++stats.m_nConnections;
    if (stats.m_nConnections > stats.m_nMaxConnections)
        ++stats.m_nMaxConnections;
}

int CQueueListCtrl::StartOnSlot(Queue::iterator item, int n, int& nSlot)
{
    nSlot = n;
    CTransferSlot& slot = m_Slots[static_cast<size_t>(n)];
    slot.m_IdleSince.reset();
    slot.m_bBusy = true;
    item->m_ProgressStatus = resources::LoadString(resources::text::kQueueTransferring);
    item = MoveToEndOfActive(item);
    ++m_nActiveCount;
    SetRowCount();
    CMorovantaApi* api = slot.m_pApi.get();
    item->m_pApi = api;
    const std::string connecting = ConnectingText(item->m_Server);

    CServerInfo current;
    if (api->IsConnected() == REPLY_OK && api->GetCurrentServer(current) == REPLY_OK) {
        if (current == item->m_Server) {
            item->m_nStage = QUEUESTAGE_TRANSFERRING;
            const int result = api->FileTransfer(item->Transfer());
            if (result == REPLY_PENDING) {
                item->m_ProgressStatus = resources::LoadString(resources::text::kQueueTransferring);
                CountTransfer(item->m_Server);
                return 1;
            }
            if (result != REPLY_NOT_CONNECTED)
                return -2;
        } else {
            item->m_nStage = QUEUESTAGE_DISCONNECTING;
            const int result = api->Disconnect();
            if (result == REPLY_PENDING) {
                item->m_ProgressStatus = connecting;
                return 1;
            }
            if (result != REPLY_NOT_CONNECTED)
                return -2;
        }
    }
    item->m_nStage = QUEUESTAGE_CONNECTING;
    if (api->Connect(item->m_Server) != REPLY_PENDING)
        return -2;
    item->m_ProgressStatus = connecting;
    return 1;
}

int CQueueListCtrl::StartOnPrimary(Queue::iterator item, int& nSlot)
{
    nSlot = -1;
    item->m_nUsePrimary = QUEUEPRIMARY_RUNNING;
    m_bPrimaryInUse = true;
    item->m_Status = resources::LoadString(resources::text::kQueueTransferring);
    item->m_nStage = QUEUESTAGE_TRANSFERRING;
    item = MoveToEndOfActive(item);
    ++m_nActiveCount;
    SetRowCount();
    item->m_pApi = nullptr;
    const CTransferFileInfo transfer = item->Transfer();
    if (!m_Hooks.primaryTransfer || !m_Hooks.primaryTransfer(transfer))
        return -1;
    // The command queue may have reported back already; look the item up again.
    const auto running = FindActive(nullptr);
    if (running != m_Queue.end())
        running->m_ProgressStatus = resources::LoadString(resources::text::kQueueTransferring);
    return 1;
}

void CQueueListCtrl::RunStartLoop(int criticalCode)
{
    while (m_nProcessing != QUEUEPROCESS_NONE) {
        int nSlot = 0;
        const int result = TransferNextFile(nSlot);
        if (result == 1)
            continue;
        if (result == -1) {
            HandleReply(REPLY_ERROR, -1);
            continue;
        }
        if (result == -2) {
            HandleReply(criticalCode, nSlot);
            continue;
        }
        SetRowCount();
        return;
    }
    FinishWithoutMode();
}

void CQueueListCtrl::FinishWithoutMode()
{
    if (m_Queue.empty())
        m_nActiveCount = 0;
    SetRowCount();
}

void CQueueListCtrl::ShowStatus(const std::string& text, int logType)
{
    if (m_Hooks.showStatus)
        m_Hooks.showStatus(text, logType);
}
