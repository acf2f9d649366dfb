/*
 * Paints the queue list cell by cell, although a progress row has to look like one strip across
 * the columns. paint() asks the list which item a row belongs to and hands the cell to
 * PaintItemCell or PaintProgressRow. Whatever spans columns, the strip and the focus frame, is
 * laid out for the whole row from RowRect and then clipped to the current cell, so neighbouring
 * cells must arrive at the same geometry. Both painters save the painter's state and restore it on
 * every way out, so pen, font, brush and clip don't carry over into the next cell.
 */
#include "queue/QueueItemDelegate.h"

#include "queue/QueueListCtrl.h"

#include "engine/TransferStatus.h"

#include <QApplication>
#include <QHeaderView>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>

#include <algorithm>

namespace {

constexpr int kTextMargin = 4;
constexpr int kBarWidth = 100;
constexpr int kGapBeforeBar = 10;

// A cell of a progress row: its fixed width, or the text's width and 20 when wider.
int CellWidth(const QFontMetrics& metrics, const QString& text, int fixedWidth)
{
    // The 20 spare pixels exceed kTextMargin, so a text that sets the width still fits. With a
    // fixed width of 150, a text 140 wide gives 160, while one 120 wide leaves 150.
    return std::max(fixedWidth, metrics.horizontalAdvance(text) + 20);
}

// The text in its cell: a margin on the aligned side (none for centred text).
void DrawCellText(QPainter* painter, const QRect& cell, const QString& text, Qt::Alignment alignment)
{
    QRect inner = cell;
    if (alignment & Qt::AlignRight)
        inner.setRight(cell.right() - kTextMargin);
    else if (!(alignment & Qt::AlignHCenter))
        inner.setLeft(cell.left() + kTextMargin);
    painter->save();
    // Intersected with the clip already set, because a part of a progress row can reach beyond the
    // column being painted.
    painter->setClipRect(cell, Qt::IntersectClip);
    painter->drawText(inner, static_cast<int>(alignment | Qt::AlignVCenter | Qt::TextSingleLine), text);
    painter->restore();
}

} // namespace

CQueueItemDelegate::CQueueItemDelegate(const CQueueListCtrl& queue, QObject* parent)
    : QStyledItemDelegate(parent), m_Queue(queue)
{}

// Tries ever shorter beginnings of the text, so the first that fits is the longest. The margin is
// taken off because DrawCellText gives it up on one side: a width of 100 leaves 96 for text and
// dots.
QString CQueueItemDelegate::FitTextWithEllipsis(const QString& text, const QFontMetrics& metrics, int width)
{
    const int room = width - kTextMargin;
    if (metrics.horizontalAdvance(text) <= room)
        return text;
    for (qsizetype length = text.size() - 1; length > 0; --length) {
        const QString shortened = text.left(length) + QStringLiteral("...");
        if (metrics.horizontalAdvance(shortened) <= room)
            return shortened;
    }
    return text; // nothing fits: the whole text, clipped to the cell
}

// Places the parts from left to right, each starting where the one before ends, so a wide text
// pushes the rest along instead of being covered. QRect::right() is the last pixel inside, hence
// the + 1. With short texts and a row starting at 0, elapsed begins at 0, left at 150, the bar at
// 260 and bytes at 360.
CQueueItemDelegate::ProgressLayout CQueueItemDelegate::LayoutProgressRow(const QRect& row, const QFontMetrics& metrics,
                                                                         const QString& elapsed, const QString& left,
                                                                         const QString& bytes)
{
    ProgressLayout layout;
    int x = row.left();
    layout.elapsed = QRect(x, row.top(), CellWidth(metrics, elapsed, 150), row.height());
    x = layout.elapsed.right() + 1;
    layout.left = QRect(x, row.top(), CellWidth(metrics, left, 100), row.height());
    x = layout.left.right() + 1 + kGapBeforeBar;
    layout.bar = QRect(x, row.top(), kBarWidth, row.height());
    x = layout.bar.right() + 1;
    layout.bytes = QRect(x, row.top(), CellWidth(metrics, bytes, 175), row.height());
    return layout;
}

// The whole row in the viewport's coordinates: from the first column's left edge to the
// last column's right edge or the viewport's, whichever is further right.
QRect CQueueItemDelegate::RowRect(const QStyleOptionViewItem& option) const
{
    // Negative once the list is scrolled sideways, which makes the strip and the focus frame
    // scroll with the columns.
    const int left = m_Queue.columnViewportPosition(0);
    const int last = m_Queue.model()->columnCount() - 1;
    const int right =
        std::max(m_Queue.columnViewportPosition(last) + m_Queue.columnWidth(last), m_Queue.viewport()->width());
    return QRect(left, option.rect.top(), right - left, option.rect.height());
}

void CQueueItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    bool progressRow = false;
    const int itemIndex = m_Queue.ItemOfRow(index.row(), progressRow);
    // ItemOfRow doesn't check its result against the queue, and both branches below index the
    // items unchecked.
    if (itemIndex < 0 || itemIndex >= static_cast<int>(m_Queue.Queue().Items().size()))
        return;
    if (progressRow) {
        PaintProgressRow(painter, option, index, itemIndex);
        return;
    }
    // The item's own flag decides, not option.state, since the items keep the selection.
    const bool selected =
        (m_Queue.Queue().Items()[static_cast<size_t>(itemIndex)].m_nListState & QUEUE_LISTSTATE_SELECTED) != 0;
    PaintItemCell(painter, option, index, selected);
}

void CQueueItemDelegate::PaintItemCell(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index,
                                       bool selected) const
{
    const QPalette& palette = option.palette;
    const bool focused = m_Queue.hasFocus();
    // Colours come from the Active group throughout, so the look depends on the list's focus
    // alone: a selected row turns from Highlight to Midlight when the list loses it.
    QColor background = palette.color(QPalette::Active, QPalette::Base);
    QColor text = palette.color(QPalette::Active, QPalette::Text);
    if (selected && focused) {
        background = palette.color(QPalette::Active, QPalette::Highlight);
        text = palette.color(QPalette::Active, QPalette::HighlightedText);
    } else if (selected) {
        background = palette.color(QPalette::Active, QPalette::Midlight);
    }
    painter->save();
    painter->fillRect(option.rect, background);
    painter->setPen(text);
    painter->setFont(option.font);
    const QVariant alignment = index.data(Qt::TextAlignmentRole);
    const Qt::Alignment horizontal =
        alignment.isValid() ? Qt::Alignment(alignment.toInt()) & Qt::AlignHorizontal_Mask : Qt::AlignLeft;
    const QString shown = FitTextWithEllipsis(index.data().toString(), option.fontMetrics, option.rect.width());
    DrawCellText(painter, option.rect, shown, horizontal);
    // The frame is drawn around the whole row but clipped to this cell, so the cells together show
    // one frame without borders between the columns.
    if (focused && m_Queue.currentIndex().row() == index.row()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(&m_Queue);
        focus.rect = RowRect(option);
        focus.backgroundColor = background;
        painter->setClipRect(option.rect);
        m_Queue.style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, &m_Queue);
    }
    painter->restore();
}

// Each cell paints the part of the strip that falls within it, so the strip looks the
// same however the columns are sized.
void CQueueItemDelegate::PaintProgressRow(QPainter* painter, const QStyleOptionViewItem& option,
                                          const QModelIndex& index, int itemIndex) const
{
    const CQueueItem& item = m_Queue.Queue().Items()[static_cast<size_t>(itemIndex)];
    const QPalette& palette = option.palette;
    const QRect row = RowRect(option);
    painter->save();
    painter->setClipRect(option.rect);
    painter->fillRect(option.rect, palette.color(QPalette::Active, QPalette::Base));
    painter->setPen(palette.color(QPalette::Active, QPalette::Text));
    painter->setFont(option.font);
    const QAbstractItemModel* model = index.model();
    // Reads any column of this row, because each cell lays out the whole strip whichever column it
    // stands in.
    auto text = [&](int column) { return model->index(index.row(), column).data().toString(); };
    const CTransferStatus* status = item.m_pTransferStatus.get();
    if (!status) {
        QRect rest = row;
        rest.setLeft(row.left() + kProgressTextIndent);
        DrawCellText(painter, rest, FitTextWithEllipsis(text(0), option.fontMetrics, rest.width()), Qt::AlignLeft);
        painter->restore();
        return;
    }
    const QString elapsed = text(1);
    const QString left = text(2);
    const QString bytes = text(3);
    const ProgressLayout layout = LayoutProgressRow(row, option.fontMetrics, elapsed, left, bytes);
    DrawCellText(painter, layout.elapsed, elapsed, Qt::AlignRight);
    DrawCellText(painter, layout.left, left, Qt::AlignRight);
    DrawCellText(painter, layout.bytes, bytes, Qt::AlignRight);
    // At -1 the bar is left out, but its place in the layout stays free, so the bytes don't shift
    // when a percentage appears.
    if (status->m_nPercent != -1) {
        // drawRect's outline reaches one pixel beyond the rectangle's width and height, so the bar
        // is narrowed by one to stay within its 100 pixels.
        const QRect bar = layout.bar.adjusted(0, 1, -1, -2);
        painter->setPen(palette.color(QPalette::Active, QPalette::Mid));
        painter->setBrush(palette.color(QPalette::Active, QPalette::Window));
        painter->drawRect(bar);
        const int percent = std::clamp(status->m_nPercent, 0, 100);
        // The outline leaves 98 pixels inside, which 100 percent fills exactly; 50 percent gives
        // 49, and 1 percent rounds down to 0 and draws nothing.
        const int filled = (bar.width() - 1) * percent / 100;
        if (filled > 0)
            painter->fillRect(QRect(bar.left() + 1, bar.top() + 1, filled, bar.height() - 1),
                              palette.color(QPalette::Active, QPalette::Highlight));
    }
    painter->restore();
}
