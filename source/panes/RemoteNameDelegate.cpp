/*
 * Runs the in-place name edit: createEditor asks the list for leave and opens the editor,
 * setModelData hands the typed text to the list instead of the model, and destroyEditor ends the
 * edit.
 */
#include "panes/RemoteNameDelegate.h"

#include "panes/RemoteListCtrl.h"

#include <QLineEdit>

CRemoteNameDelegate::CRemoteNameDelegate(CRemoteListCtrl* list) : QStyledItemDelegate(list), m_pList(list) {}

QWidget* CRemoteNameDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                           const QModelIndex& index) const
{
    // A refusal returns before m_bEditing is set; once set, it holds until destroyEditor, which
    // runs after a commit and a cancel alike.
    if (!m_pList->OnBeginLabelEdit(index.row()))
        return nullptr;
    auto* editor = qobject_cast<QLineEdit*>(QStyledItemDelegate::createEditor(parent, option, index));
    if (editor == nullptr)
        editor = new QLineEdit(parent);
    editor->setObjectName(QStringLiteral("RemoteNameEdit"));
    editor->setMaxLength(CRemoteListCtrl::kMaxNameLength);
    m_bEditing = true;
    return editor;
}

void CRemoteNameDelegate::setModelData(QWidget* editor, QAbstractItemModel* /*model*/, const QModelIndex& index) const
{
    if (auto* line = qobject_cast<QLineEdit*>(editor))
        m_pList->OnEndLabelEdit(index.row(), line->text());
}

void CRemoteNameDelegate::destroyEditor(QWidget* editor, const QModelIndex& index) const
{
    m_bEditing = false;
    QStyledItemDelegate::destroyEditor(editor, index);
}
