#pragma once

#include <QStyledItemDelegate>

class CRemoteListCtrl;

// Label editing of the remote list's names: the list may refuse the start, the edit is
// limited to the longest name, and the end goes to the list as a rename request; the row
// itself never changes (the next listing shows the new name).
class CRemoteNameDelegate : public QStyledItemDelegate {
public:
    explicit CRemoteNameDelegate(CRemoteListCtrl* list);
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void destroyEditor(QWidget* editor, const QModelIndex& index) const override;
    // An edit is open: its keys (Enter among them) are the edit's, not the list's.
    bool IsEditing() const { return m_bEditing; }

private:
    CRemoteListCtrl* m_pList;
    mutable bool m_bEditing = false;
};
