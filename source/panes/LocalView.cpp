#include "panes/LocalView.h"

#include "panes/LocalTreeCtrl.h"

#include <QVBoxLayout>

CLocalView::CLocalView(QWidget* parent)
    : CPaneView("CLocalView", parent)
    , m_pTreeCtrl(new CLocalTreeCtrl(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_pTreeCtrl);
}

bool CLocalView::SelectFolder(const std::string& folder)
{
    return m_pTreeCtrl->SelectFolder(folder);
}

std::string CLocalView::GetSelectedFolder() const
{
    return m_pTreeCtrl->GetItemPath(m_pTreeCtrl->currentItem());
}
