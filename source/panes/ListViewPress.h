#pragma once

class QAbstractItemView;
class QMouseEvent;

// A right press on empty space of a file list's view points at no file: the commands of the
// menu that follows must not act on rows chosen before, which the view would keep.
void ClearSelectionOnRightPressOutsideRows(QAbstractItemView& view, const QMouseEvent& press);
