/*
 * Clears the view's selection on a right press that hits no item; other presses leave it alone.
 */
#include "panes/ListViewPress.h"

#include <QAbstractItemView>
#include <QItemSelectionModel>
#include <QMouseEvent>

void ClearSelectionOnRightPressOutsideRows(QAbstractItemView& view, const QMouseEvent& press)
{
    if (press.button() == Qt::RightButton && !view.indexAt(press.position().toPoint()).isValid())
        view.selectionModel()->clearSelection();
}
