/*
 * Creates the queue and the list showing it, and lets the list fill the frame without margins.
 */
#include "queue/QueueView.h"

#include "queue/QueueListCtrl.h"
#include "queue/TransferQueue.h"

#include <QVBoxLayout>

CQueueView::CQueueView(QWidget* parent)
    : QFrame(parent),
      m_pQueue(std::make_unique<CTransferQueue>()),
      m_pListCtrl(std::make_unique<CQueueListCtrl>(*m_pQueue, this))
{
    setObjectName(QStringLiteral("CQueueView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_pListCtrl.get());
}

// Defined here, where the types held by the pointers are complete.
CQueueView::~CQueueView() = default;
