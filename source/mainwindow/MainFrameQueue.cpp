// CMainFrame: the queue's commands that the frame runs (manual transfer, export, import)
// and what the queue list asks of the frame (its total in the status bar, dropped files).
#include "mainwindow/MainFrame.h"

#include "core/DirectoryListing.h"
#include "core/OptionTable.h"
#include "core/SettingsStore.h"
#include "dialogs/ManualTransferSetupDlg.h"
#include "engine/MorovantaApi.h"
#include "panes/FtpView.h"
#include "panes/LocalView2.h"
#include "panes/RemoteListCtrl.h"
#include "panes/RemoteListModel.h"
#include "queue/QueueHooks.h"
#include "session/EngineCommandQueue.h"
#include "queue/QueueListCtrl.h"
#include "queue/QueueRecord.h"

#include <QLabel>
#include <QStatusBar>

void CMainFrame::LinkQueueToFrame(CQueueHooks& hooks)
{
    hooks.showQueueTotal = [this](const std::string& text) {
        QLabel* pane = m_StatusPanes[PaneQueue];
        if (!pane)
            return;
        pane->setText(QString::fromStdString(text));
        const int width = statusBar()->fontMetrics().horizontalAdvance(pane->text());
        pane->setFixedWidth(width + 2 * pane->frameWidth() + 2 * pane->margin() + 4);
    };
    hooks.remoteListHasRows = [this] {
        const CFtpView* remote = GetRemoteListView();
        if (!remote)
            return false;
        const CRemoteListModel* rows = remote->ListCtrl()->Model();
        return rows->Listing() != nullptr && rows->RowCount() > 0;
    };
    hooks.queueDroppedFile = [this](const std::string& name, const std::string& folder) {
        CQueueRecordRequest request;
        request.download = false;
        request.fileName = name;
        request.localFolder = folder;
        AddQueueItem(request, false);
    };
    hooks.queueDroppedFolder = [this](const std::string& folder, const std::string& subfolder) {
        UploadDirectory(folder, subfolder, false, "", "");
    };
    // A listing a queue connection made of the folder on display (its uploads included)
    // shows there; one of another server's folder of the same name does not.
    hooks.takeListing = [this](std::unique_ptr<CDirectoryListing> listing) {
        const CDirectoryListing* shown = GetRemoteListView()->ListCtrl()->Model()->Listing();
        if (shown && listing->m_Path == shown->m_Path && listing->m_Server == shown->m_Server)
            ShowRemoteListing(std::move(listing));
    };
    // When the queue stops: a list that lacks sizes reads its folder again; otherwise it
    // shows what the queue's connections left in the cache for it (new folders among it).
    hooks.refreshRemoteList = [this] {
        const CRemoteListCtrl* remote = GetRemoteListView()->ListCtrl();
        if (!IsConnected() || !remote->Model()->Listing())
            return;
        if (remote->NeedsRefresh())
            m_pCommandQueue->List(LIST_USE_CACHE | LIST_NO_UNSURE, false);
        else
            m_pCommandQueue->ListPath(remote->GetCurrentPath(), LIST_CACHE_ONLY, false);
    };
    hooks.refreshLocalFile = [this](const std::string& localFile) { GetLocalListView()->RefreshFile(localFile); };
    // Files handed over without a folder of their own go to the panes' folders, on the
    // server of the listing shown.
    if (!m_FillQueueContext)
        m_FillQueueContext = [this](CQueueRecordContext& context) {
            if (const CLocalView2* local = GetLocalListView())
                context.localFolder = local->GetCurrentFolder();
            if (context.localFolder.empty())
                context.localFolder = m_LocalFolder;
            const CFtpView* remote = GetRemoteListView();
            if (!remote)
                return;
            context.remoteFolder = remote->ListCtrl()->GetCurrentPath();
            context.fillFromListing = [remote](CTransferFileInfo& transfer) {
                return remote->FillTransferFileInfo(transfer);
            };
        };
}

void CMainFrame::OnManualTransfer()
{
    CServerInfo current;
    const bool connected = m_pApi && m_pApi->GetCurrentServer(current) == REPLY_OK;
    std::string localFolder = GetLocalListView() ? GetLocalListView()->GetCurrentFolder() : std::string();
    if (localFolder.empty())
        localFolder = m_LocalFolder;
    const CRemotePath remoteFolder =
        GetRemoteListView() ? GetRemoteListView()->ListCtrl()->GetCurrentPath() : CRemotePath();

    CTransferFileInfo transfer;
    CManualTransferSetupDlg dialog(this);
    const int result = dialog.Show(&transfer, connected ? &current : nullptr, localFolder, remoteFolder);
    if (result == MANUALTRANSFER_CANCEL)
        return;
    // A typed name without an extension is no reason for ASCII here.
    const std::string& name = transfer.m_bDownload ? transfer.m_RemoteFile : transfer.m_LocalFile;
    transfer.m_nTransferMode =
        QueueTransferModeFor(name, m_nTransferType, CSettingsStore::GetText(OPTION_ASCIIFILES), false);
    const bool now = result == MANUALTRANSFER_NOW;
    AddQueueItem(transfer, now, OPENMODE_NONE);
    if (now)
        ProcessQueue(QUEUEPROCESS_NOW);
}

void CMainFrame::OnExportQueue()
{
    if (CTransferQueue* queue = TransferQueue())
        queue->Export();
}

void CMainFrame::OnImportQueue()
{
    if (CTransferQueue* queue = TransferQueue())
        queue->Import();
}

bool CMainFrame::QueueHasWaitingItems() const
{
    CTransferQueue* queue = TransferQueue();
    return queue && !queue->IsQueueEmpty();
}
