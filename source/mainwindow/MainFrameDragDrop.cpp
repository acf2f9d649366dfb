// The main window's part in the drags between the file panes: the coordinator of the
// drags, and what the panes tell the queueing of the files they hand over.
#include "mainwindow/MainFrame.h"

#include "panes/FtpTreeView.h"
#include "panes/FtpView.h"
#include "panes/LocalListCtrl.h"
#include "panes/LocalTreeCtrl.h"
#include "panes/LocalView.h"
#include "panes/LocalView2.h"
#include "panes/PaneDragDrop.h"
#include "panes/RemoteListCtrl.h"
#include "panes/RemoteTreeCtrl.h"
#include "queue/QueueListCtrl.h"
#include "queue/QueueRecord.h"

void CMainFrame::LinkDragDrop()
{
    CLocalListCtrl* localList = GetLocalListView()->ListCtrl();
    CLocalTreeCtrl* localTree = GetLocalTreeView()->GetTreeCtrl();
    CRemoteListCtrl* remoteList = GetRemoteListView()->ListCtrl();
    CRemoteTreeCtrl* remoteTree = GetRemoteTreeView()->TreeCtrl();
    m_pDragDrop = std::make_unique<CPaneDragDrop>(
        CPaneDragDrop::Controls{localList, localTree, remoteList, remoteTree, QueueList()}, m_DropTarget);

    // The local folder, the remote folder and the listing shown, for every file queued.
    m_FillQueueContext = [localList, remoteList](CQueueRecordContext& context) {
        context.localFolder = localList->GetCurrentFolder();
        context.remoteFolder = remoteList->GetCurrentPath();
        context.fillFromListing = [remoteList](CTransferFileInfo& transfer) {
            return remoteList->FillTransferFileInfo(transfer);
        };
    };
}
