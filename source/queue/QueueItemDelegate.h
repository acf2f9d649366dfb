#pragma once

#include <QRect>
#include <QStyledItemDelegate>

class CQueueListCtrl;
class QFontMetrics;

// Paints the rows of the queue list. An item row shows its six texts in the list's
// colours, highlighted when its item is selected, each text shortened with "..." to fit
// its cell. A progress row is one strip across all columns, never highlighted: the time
// elapsed, the time left, a progress bar and the bytes with the rate, or, before the
// first progress report, only the progress text.
class CQueueItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    CQueueItemDelegate(const CQueueListCtrl& queue, QObject* parent);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Where the parts of a progress row with a progress report lie within the row.
    struct ProgressLayout {
        QRect elapsed;
        QRect left;
        QRect bar;
        QRect bytes;
    };
    static ProgressLayout LayoutProgressRow(const QRect& row, const QFontMetrics& metrics, const QString& elapsed,
                                            const QString& left, const QString& bytes);
    // The text cut at its end until it and "..." fit `width`; the whole text when it fits
    // or when nothing of it would.
    static QString FitTextWithEllipsis(const QString& text, const QFontMetrics& metrics, int width);
    // The left edge of a progress row's text when no progress report came yet.
    static constexpr int kProgressTextIndent = 50;

private:
    QRect RowRect(const QStyleOptionViewItem& option) const;
    void PaintItemCell(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index,
                       bool selected) const;
    void PaintProgressRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index,
                          int itemIndex) const;

    const CQueueListCtrl& m_Queue;
};
