/*
 * Paints a two-colour bar whose split comes from FilledWidth, which SetPos and paintEvent share.
 * SetPos compares that width with m_nLastFilledWidth to decide on a repaint; the value -1, set at
 * the start and after each resize, makes the comparison fail for a position within the range. A
 * range whose upper end is not above its lower end draws nothing.
 */
#include "mainwindow/PercentProgressCtrl.h"

#include <QPainter>

CPercentProgressCtrl::CPercentProgressCtrl(QWidget* parent) : QWidget(parent)
{
    const QPalette colours = palette();
    m_BarColour = colours.color(QPalette::Highlight);
    m_EmptyColour = colours.color(QPalette::Button);
    m_TextOverBar = colours.color(QPalette::HighlightedText);
    m_TextOverEmpty = colours.color(QPalette::ButtonText);
}

void CPercentProgressCtrl::SetRange(int lower, int upper)
{
    m_nLower = lower;
    m_nUpper = upper;
}

int CPercentProgressCtrl::FilledWidth() const
{
    if (m_nUpper <= m_nLower)
        return 0;
    // The division is done in double because whole numbers would give 0 below the upper end. Range
    // 0 to 100, position 25 and width 200 give 50 pixels.
    return static_cast<int>(static_cast<double>(m_nPos - m_nLower) / (m_nUpper - m_nLower) * width());
}

int CPercentProgressCtrl::SetPos(int position)
{
    const int previous = m_nPos;
    m_nPos = position;
    const int filled = FilledWidth();
    if (filled != m_nLastFilledWidth) {
        m_nLastFilledWidth = filled;
        // Unlike update(), repaint() draws at once, so progress shows even while the caller keeps
        // the event loop waiting.
        repaint();
    }
    return previous;
}

int CPercentProgressCtrl::SetStep(int step)
{
    const int previous = m_nStep;
    m_nStep = step;
    return previous;
}

void CPercentProgressCtrl::SetShowText(bool show)
{
    if (show == m_bShowText)
        return;
    m_bShowText = show;
    update();
}

QString CPercentProgressCtrl::PercentText() const
{
    if (m_nUpper <= m_nLower || !m_bShowText)
        return {};
    const double fraction = static_cast<double>(m_nPos - m_nLower) / (m_nUpper - m_nLower);
    // The cast cuts the fraction off: 199 of 200 shows 99%, and 100% does not appear before the
    // upper end is reached.
    return QStringLiteral("%1%").arg(static_cast<int>(fraction * 100));
}

void CPercentProgressCtrl::paintEvent(QPaintEvent*)
{
    if (m_nUpper <= m_nLower)
        return;
    QPainter painter(this);
    const QRect all = rect();
    const int split = all.left() + FilledWidth();
    const QRect bar(all.left(), all.top(), split - all.left(), all.height());
    // QRect::right() is left + width - 1, hence the + 1. For width 200 and split 50 the empty part
    // is 199 - 50 + 1 = 150 pixels wide, so the parts meet without a gap.
    const QRect empty(split, all.top(), all.right() - split + 1, all.height());
    painter.fillRect(bar, m_BarColour);
    painter.fillRect(empty, m_EmptyColour);
    if (!m_bShowText)
        return;
    const QString text = PercentText();
    // The same text is drawn twice in the same place, each time clipped to one part, so a digit
    // lying across the split changes colour at the split.
    painter.setClipRect(bar);
    painter.setPen(m_TextOverBar);
    painter.drawText(all, Qt::AlignCenter | Qt::TextSingleLine, text);
    painter.setClipRect(empty);
    painter.setPen(m_TextOverEmpty);
    painter.drawText(all, Qt::AlignCenter | Qt::TextSingleLine, text);
}

void CPercentProgressCtrl::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_nLastFilledWidth = -1;
}
