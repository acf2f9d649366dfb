#pragma once

#include <QSize>

class QComboBox;
class QLabel;
class QWidget;

// The path bar of one side: label and path combo box above that side's views.
struct CPathBar {
    unsigned int m_nLabelId = 0; // the label's string
    QSize m_LabelSize{-1, -1};
    QComboBox* m_pCombo = nullptr;
    QWidget* m_pSpacer = nullptr;
    QLabel* m_pLabel = nullptr;
    bool m_bTreeHidden = false;
};
