/*
 * Resizes visible columns that are narrower than their contents or header need, capping the new
 * width at a limit.
 */
#include "platform/gui/ColumnFit.h"

#include <QAbstractItemView>
#include <QHeaderView>

#include <algorithm>

namespace platform::gui {

void WidenColumnsToContents(QAbstractItemView& view, QHeaderView& header, int limit)
{
    for (int column = 0; column < header.count(); ++column) {
        if (header.isSectionHidden(column))
            continue;
        // The view's hint is -1 without a model; the header's then decides.
        const int wanted = std::max(view.sizeHintForColumn(column), header.sectionSizeHint(column));
        if (wanted > header.sectionSize(column))
            header.resizeSection(column, std::min(wanted, limit));
    }
}

} // namespace platform::gui
