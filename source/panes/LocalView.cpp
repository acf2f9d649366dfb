/*
 * Stacks the path bar above the folder tree and passes folder selection and lookup on to the tree.
 * A new bar, a layout update and a resize all end in LayOut, which leaves the bar's height for
 * paintEvent to draw the separator at.
 */
#include "panes/LocalView.h"

#include "panes/PathBarPlace.h"
#include "panes/LocalTreeCtrl.h"

CLocalView::CLocalView(QWidget* parent) : CPaneView("CLocalView", parent), m_pTreeCtrl(new CLocalTreeCtrl(this)) {}

bool CLocalView::SelectFolder(const std::string& folder) { return m_pTreeCtrl->SelectFolder(folder); }

std::string CLocalView::GetSelectedFolder() const { return m_pTreeCtrl->GetItemPath(m_pTreeCtrl->currentItem()); }

void CLocalView::SetPathBar(CPathBar* bar)
{
    m_pPathBar = bar;
    UpdateLayout();
}

bool CLocalView::HostsPathBar() const { return m_pPathBar && pathbar::HostedByTreeView(*m_pPathBar); }

void CLocalView::UpdateLayout()
{
    if (m_pPathBar)
        pathbar::ReloadLabel(*m_pPathBar);
    LayOut(false);
}

void CLocalView::LayOut(bool fromResize)
{
    // Without a hosted bar the height is 0 and the tree takes the whole view.
    m_nBarHeight = HostsPathBar() ? pathbar::Place(*m_pPathBar, this, fromResize) : 0;
    // The tree fills the view below the bar.
    m_pTreeCtrl->setGeometry(0, m_nBarHeight, width(), height() - m_nBarHeight);
    update();
}

void CLocalView::resizeEvent(QResizeEvent* event)
{
    CPaneView::resizeEvent(event);
    LayOut(true);
}

void CLocalView::paintEvent(QPaintEvent* event)
{
    CPaneView::paintEvent(event);
    if (HostsPathBar())
        pathbar::DrawSeparator(this, m_nBarHeight);
}
