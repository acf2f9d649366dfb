/*
 * Stacks the path bar above the folder tree by turning the bar's height into the layout's top
 * margin. Resizes, a new bar and UpdateLayout all go through LayOut, which sets the height that
 * paintEvent later uses for the separator.
 */
#include "panes/FtpTreeView.h"

#include "panes/PathBarPlace.h"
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

void CFtpTreeView::SetPathBar(CPathBar* bar)
{
    m_pPathBar = bar;
    UpdateLayout();
}

// The null check here also protects LayOut and paintEvent, which use the bar only after this
// returns true.
bool CFtpTreeView::HostsPathBar() const { return m_pPathBar && pathbar::HostedByTreeView(*m_pPathBar); }

void CFtpTreeView::UpdateLayout()
{
    if (m_pPathBar)
        pathbar::ReloadLabel(*m_pPathBar);
    LayOut(false);
}

void CFtpTreeView::LayOut(bool fromResize)
{
    // A height of 0 gives the tree the whole view when the bar is elsewhere.
    m_nBarHeight = HostsPathBar() ? pathbar::Place(*m_pPathBar, this, fromResize) : 0;
    // The tree fills the view below the bar.
    layout()->setContentsMargins(0, m_nBarHeight, 0, 0);
    update();
}

void CFtpTreeView::resizeEvent(QResizeEvent* event)
{
    CPaneView::resizeEvent(event);
    LayOut(true);
}

void CFtpTreeView::paintEvent(QPaintEvent* event)
{
    CPaneView::paintEvent(event);
    if (HostsPathBar())
        pathbar::DrawSeparator(this, m_nBarHeight);
}
