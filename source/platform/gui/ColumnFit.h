#pragma once

class QAbstractItemView;
class QHeaderView;

namespace platform::gui {

// Widens each column of a list to show its title and the rows now shown whole (never
// narrower than it is, and at most `limit` pixels wide): the first listing of a list
// whose widths the user has not set yet.
void WidenColumnsToContents(QAbstractItemView& view, QHeaderView& header, int limit = 400);

} // namespace platform::gui
