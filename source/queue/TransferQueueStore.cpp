// CQueueListCtrl: the stored queue, its export and its import.
#include "queue/TransferQueue.h"

#include "queue/QueuePersistence.h"
#include "queue/StoredQueueReader.h"

#include "core/PathHelpers.h"
#include "platform/UserInterfaceHooks.h"

#include <QTimer>

#include <chrono>
#include <set>

namespace {

std::string WithNumber(const char* format, long long number)
{
    std::string text = format;
    const size_t at = text.find("%d");
    if (at != std::string::npos)
        text.replace(at, 2, std::to_string(number));
    return text;
}

std::string WithText(const char* format, const std::string& value)
{
    std::string text = format;
    const size_t at = text.find("%s");
    if (at != std::string::npos)
        text.replace(at, 2, value);
    return text;
}

// One slice of the start-up load reads and adds items for about this long, so that the
// window answers between slices; a short queue is read whole within LoadQueue. Every turn
// that adds items also walks the whole list once to show the selection, so slices must not
// be much shorter.
constexpr std::chrono::milliseconds kLoadSliceTime{50};
// At most this many items per slice, however fast they come.
constexpr std::size_t kLoadSliceMaxItems = 10000;
constexpr std::size_t kLoadStep = 100;

bool IsFailed(const CQueueItem& item) { return item.m_nPriority == QUEUEPRIO_STOPPED && !item.m_bPaused; }

std::string ItemName(const CQueueItem& item) { return item.m_RemotePath.FormatFilename(item.m_RemoteFile); }

} // namespace

void CTransferQueue::InsertItem(CQueueItem item)
{
    item.m_nUserData = item.m_nOpenMode;
    item.m_pProgressCtrl = nullptr;
    if (item.m_nPriority == QUEUEPRIO_STOPPED)
        item.m_nPriority = QUEUEPRIO_QUEUED;
    AddItem(std::move(item));
}

std::vector<const CQueueItem*> CTransferQueue::ItemsToStore() const
{
    std::vector<const CQueueItem*> items;
    for (const CQueueItem& item : m_Queue)
        if (!IsFailed(item))
            items.push_back(&item);
    return items;
}

std::string CTransferQueue::NotLoadedXml() const
{
    return m_pStoredReader ? m_pStoredReader->RemainingXml() : std::string();
}

void CTransferQueue::SaveQueue()
{
    // What was not read yet is stored with the rest: it must not come into the queue now.
    m_pLoadTimer->stop();
    // Gathered once the lock is held: while a wait for it asks the user, replies may still
    // end or remove items.
    CQueuePersistence::Save([this] { return CQueuePersistence::QueueToStore{ItemsToStore(), NotLoadedXml()}; });
    m_pStoredReader.reset();
}

void CTransferQueue::StoreQueueSoon()
{
    constexpr int kStoreDelayMs = 500;
    if (!m_bStoreLive || m_pStoreTimer->isActive())
        return;
    m_pStoreTimer->start(kStoreDelayMs);
}

void CTransferQueue::StoreNow()
{
    if (!m_bQuitting && !CQueuePersistence::Store(ItemsToStore(), NotLoadedXml()))
        StoreQueueSoon(); // another instance held the stored queue: this change is still to be written
}

void CTransferQueue::EmptyAfterSave()
{
    m_nActiveCount = 0;
    m_Queue.clear();
    ItemsReordered();
}

namespace {

void AddStored(CTransferQueue& queue, const std::vector<CStoredQueueItem>& loaded)
{
    for (const CStoredQueueItem& stored : loaded) {
        // A restored item starts afresh: waiting, no retries counted, nothing opened after.
        CQueueItem item(stored.transfer);
        item.m_nPriority = QUEUEPRIO_QUEUED;
        queue.AddItem(std::move(item));
    }
}

} // namespace

void CTransferQueue::LoadQueue()
{
    std::vector<CStoredQueueItem> loaded;
    int badRegistryItems = 0;
    m_pStoredReader = CQueuePersistence::Take(loaded, badRegistryItems);
    m_bStoreLive = true;
    AddStored(*this, loaded);
    for (int n = 0; n < badRegistryItems; ++n)
        platform::ShowMessageBox("Error, can't reload queue item!", platform::MB_OK);
    LoadSlice();
}

void CTransferQueue::LoadSlice()
{
    if (!m_pStoredReader)
        return;
    // These items are on disk already as this instance's own: adding them changes nothing
    // to store (a change of the user's meanwhile still is).
    const bool storePending = m_pStoreTimer->isActive();
    const auto end = std::chrono::steady_clock::now() + kLoadSliceTime;
    bool more = true;
    for (std::size_t read = 0; more && read < kLoadSliceMaxItems && std::chrono::steady_clock::now() < end;
         read += kLoadStep) {
        std::vector<CStoredQueueItem> loaded;
        more = m_pStoredReader->ReadSome(kLoadStep, loaded);
        AddStored(*this, loaded);
    }
    if (!storePending)
        m_pStoreTimer->stop();
    if (more) {
        m_pLoadTimer->start(0);
        return;
    }
    const int failures = m_pStoredReader->Failures();
    m_pStoredReader->PutFailedAside();
    m_pStoredReader.reset();
    if (failures > 0) {
        StoreQueueSoon(); // the stored copy drops what went aside, so it never goes aside twice
        platform::ShowMessageBox(WithNumber("Error: %d queue items could not be loaded", failures), platform::MB_OK);
    }
}

void CTransferQueue::FinishLoading()
{
    while (m_pStoredReader)
        LoadSlice();
    m_pLoadTimer->stop();
}

void CTransferQueue::Export()
{
    platform::FileDialogCall dialog;
    dialog.open = false;
    dialog.defaultExtension = "xml";
    dialog.defaultFileName = "Transfer Queue";
    dialog.filter = "XML files (*.xml)|*.xml||";
    dialog.flags = platform::OFN_OVERWRITEPROMPT;
    const auto path = platform::ShowFileDialog(dialog);
    if (!path)
        return;
    FinishLoading();
    // Every item that did not fail is exported, also those behind a failed one; the
    // failed ones are named to the user.
    std::vector<const CQueueItem*> items = ItemsToStore();
    std::string leftOut;
    for (const CQueueItem& item : m_Queue)
        if (IsFailed(item))
            leftOut += "\n" + ItemName(item);
    const bool withPasswords =
        platform::ShowMessageBox("Include the passwords in the exported file?",
                                 platform::MB_YESNO | platform::MB_ICONQUESTION) == platform::IDYES;
    if (!CQueuePersistence::Export(*path, items, withPasswords)) {
        platform::ShowMessageBox(WithText("Could not open the local file %s", *path), platform::MB_ICONWARNING);
        return;
    }
    if (!leftOut.empty())
        platform::ShowMessageBox("These failed items were not exported:" + leftOut, platform::MB_ICONWARNING);
}

void CTransferQueue::Import()
{
    platform::FileDialogCall dialog;
    dialog.open = true;
    dialog.defaultExtension = "xml";
    dialog.defaultFileName = "Transfer Queue";
    dialog.filter = "XML files (*.xml)|*.xml|Text files (*.txt)|*.txt||";
    dialog.flags = platform::OFN_FILEMUSTEXIST;
    const auto path = platform::ShowFileDialog(dialog);
    if (!path)
        return;
    std::vector<CStoredQueueItem> items;
    std::vector<std::string> refused;
    bool isText = false;
    const auto result = CQueuePersistence::Import(*path, items, refused, isText);
    if (result == CQueuePersistence::ImportResult::NoQueue || result == CQueuePersistence::ImportResult::NotOpened) {
        platform::ShowMessageBox(WithText("Could not open the local file %s", *path), platform::MB_ICONWARNING);
        return;
    }
    for (const std::string& name : refused)
        platform::ShowMessageBox("Error, can't reload queue item!\n" + name, platform::MB_OK);
    // The file names servers and local folders: the user confirms them before anything
    // is queued.
    if (!items.empty()) {
        std::set<std::string> servers;
        std::set<std::string> folders;
        for (const CStoredQueueItem& stored : items) {
            servers.insert(stored.transfer.m_Server.m_Host + ":" + std::to_string(stored.transfer.m_Server.m_nPort));
            folders.insert(stored.transfer.m_LocalFile.substr(0, stored.transfer.m_LocalFile.rfind('/') + 1));
        }
        std::string question = "Queue " + std::to_string(items.size()) + " transfers from this file?\n\nServers:";
        for (const std::string& server : servers)
            question += "\n" + server;
        question += "\n\nLocal folders:";
        for (const std::string& folder : folders)
            question += "\n" + folder;
        if (platform::ShowMessageBox(question, platform::MB_YESNO | platform::MB_ICONQUESTION) != platform::IDYES)
            return;
    }
    for (const CStoredQueueItem& stored : items) {
        CQueueItem item(stored.transfer);
        item.m_nRetryCount = stored.retryCount;
        item.m_nOpenMode = stored.openMode;
        InsertItem(std::move(item));
    }
    if (result == CQueuePersistence::ImportResult::TextError)
        platform::ShowMessageBox("Error importing the file!", platform::MB_ICONERROR);
    else if (isText)
        platform::ShowMessageBox(WithText("The file \"%s\" was successfully imported!", *path),
                                 platform::MB_ICONINFORMATION);
}
