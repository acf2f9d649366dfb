#include "queue/QueueView.h"

#include "queue/QueueListCtrl.h"

#include <QVBoxLayout>

CQueueView::CQueueView(QWidget* parent) : QFrame(parent), m_pListCtrl(new CQueueListCtrl(this))
{
    setObjectName(QStringLiteral("CQueueView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_pListCtrl);
}
