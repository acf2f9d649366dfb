#include "panes/FtpTreeView.h"

#include "panes/RemoteTreeCtrl.h"

#include <QVBoxLayout>

CFtpTreeView::CFtpTreeView(QWidget* parent) : CPaneView("CFtpTreeView", parent), m_pTreeCtrl(new CRemoteTreeCtrl(this))
{
    setFrameStyle(QFrame::NoFrame);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_pTreeCtrl);
}

void CFtpTreeView::SetListing(const CDirectoryListing* listing) { m_pTreeCtrl->SetListing(listing); }

void CFtpTreeView::EnableTree(bool enable) { m_pTreeCtrl->EnableTree(enable); }
