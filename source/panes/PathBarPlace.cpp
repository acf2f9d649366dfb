/*
 * Moves one side's path bar into the view that hosts it and lays it out along that view's top.
 * Place has the label measured if its size is still unset, takes the bar's windows into the host,
 * and derives the layout from the combo's height, which it returns.
 */
#include "panes/PathBarPlace.h"

#include "core/OptionTable.h"
#include "core/SettingsStore.h"
#include "ResourceText.h"

#include <QComboBox>
#include <QLabel>
#include <QPainter>

namespace pathbar {

namespace {

// setParent hides a widget, so one already in the host is left alone.
void Adopt(QWidget* child, QWidget* host)
{
    if (child && child->parentWidget() != host)
        child->setParent(host);
}

} // namespace

void ReloadLabel(CPathBar& bar)
{
    if (!bar.m_pLabel)
        return;
    bar.m_pLabel->setText(QStringLiteral("  ") + resources::Text(bar.m_nLabelId) + QStringLiteral(" "));
    bar.m_LabelSize = bar.m_pLabel->fontMetrics().size(Qt::TextSingleLine, bar.m_pLabel->text());
}

int Place(CPathBar& bar, QWidget* host, bool exactWidth)
{
    if (!bar.m_pCombo)
        return 0;
    if (bar.m_LabelSize.width() < 0)
        ReloadLabel(bar);
    Adopt(bar.m_pCombo, host);
    Adopt(bar.m_pSpacer, host);
    Adopt(bar.m_pLabel, host);
    const int h = bar.m_pCombo->sizeHint().height();
    const int width = host->width();
    const bool labels = CSettingsStore::GetNumber(OPTION_NOVIEWLABELS) == 0 && bar.m_pLabel && bar.m_pSpacer;
    if (bar.m_pSpacer)
        bar.m_pSpacer->setVisible(labels);
    if (bar.m_pLabel)
        bar.m_pLabel->setVisible(labels);
    if (!labels) {
        bar.m_pCombo->setGeometry(0, 0, exactWidth ? width : width + 2, h);
    } else {
        const int labelWidth = bar.m_LabelSize.width();
        const int textHeight = bar.m_LabelSize.height();
        bar.m_pSpacer->setGeometry(0, 0, labelWidth, h - 1);
        // The text height cancels out of the bottom edge: with h 24 and text 16 the label runs
        // from 1 to 23, as the spacer does.
        bar.m_pLabel->setGeometry(0, 9 - textHeight / 2, labelWidth, textHeight / 2 + h - 10);
        bar.m_pLabel->stackUnder(bar.m_pSpacer);
        bar.m_pCombo->setGeometry(labelWidth, 0, width - labelWidth + 2, h);
    }
    bar.m_pCombo->show();
    return h;
}

void DrawSeparator(QWidget* host, int height)
{
    // A widget can be painted on only during its paint event, so this must be called from there.
    QPainter painter(host);
    painter.setPen(QPen(Qt::black, 1));
    painter.drawLine(0, height - 1, host->width(), height - 1);
}

} // namespace pathbar
