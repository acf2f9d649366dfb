#pragma once

#include <QColor>
#include <QWidget>

// A progress bar with its percentage drawn centred over it: the text shows in one colour
// over the filled part and in another over the empty part. Setting a position redraws only
// when the filled width changes.
class CPercentProgressCtrl : public QWidget {
    Q_OBJECT
public:
    explicit CPercentProgressCtrl(QWidget* parent = nullptr);

    void SetRange(int lower, int upper);
    int SetPos(int position); // the previous position
    int SetStep(int step);    // the previous step
    void SetShowText(bool show);

    int GetPos() const { return m_nPos; }
    // The text drawn over the bar, empty while nothing is drawn.
    QString PercentText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int FilledWidth() const;

    int m_nPos = 0;
    int m_nStep = 1;
    int m_nUpper = 100;
    int m_nLower = 0;
    bool m_bShowText = true;
    int m_nLastFilledWidth = -1;
    QColor m_BarColour;
    QColor m_EmptyColour;
    QColor m_TextOverBar;
    QColor m_TextOverEmpty;
};
