#pragma once

#include <QFrame>

class CQueueListCtrl;

// The queue pane of the main window: hosts the queue list.
class CQueueView : public QFrame {
    Q_OBJECT
public:
    explicit CQueueView(QWidget* parent = nullptr);

    CQueueListCtrl* GetListCtrl() const { return m_pListCtrl; }

private:
    CQueueListCtrl* m_pListCtrl;
};
