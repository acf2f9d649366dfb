#pragma once

#include <QFrame>

#include <memory>

class CQueueListCtrl;
class CTransferQueue;

// The queue pane of the main window: owns the transfer queue and hosts its list.
class CQueueView : public QFrame {
    Q_OBJECT
public:
    explicit CQueueView(QWidget* parent = nullptr);
    ~CQueueView() override;

    CQueueListCtrl* GetListCtrl() const { return m_pListCtrl.get(); }
    CTransferQueue* GetTransferQueue() const { return m_pQueue.get(); }

private:
    // The queue outlives the list that shows it: members go in reverse order, and a child
    // widget deleted first leaves its parent's children by itself.
    std::unique_ptr<CTransferQueue> m_pQueue;
    std::unique_ptr<CQueueListCtrl> m_pListCtrl;
};
