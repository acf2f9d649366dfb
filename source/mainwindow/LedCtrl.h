#pragma once

#include <QPixmap>
#include <QTimer>
#include <QWidget>

// An activity light of the status bar. The light sheet holds 16 x 16 cells: the column is
// the state (0 bright, 1 dark, 2 grey), rows 0, 16, 32 and 48 are round lights in red,
// green, yellow and blue and rows 64 to 112 the same colours as square lights. Blink
// switches the light on and back off after the given time; blinking again while it is on
// restarts that time.
class CLedCtrl : public QWidget {
    Q_OBJECT
public:
    static constexpr int kStateOn = 0;
    static constexpr int kStateOff = 1;
    static constexpr int kStateDisabled = 2;

    explicit CLedCtrl(QWidget* parent = nullptr);

    void SetLed(int colourRow, int state, int shapeOffset);
    void Blink(unsigned int milliseconds);

    int State() const { return m_nState; }
    int ColourRow() const { return m_nColourRow; }
    QSize sizeHint() const override { return {16, 16}; }

    // The light sheet, drawn by the program itself.
    static const QPixmap& LightSheet();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_nColourRow = 0;
    int m_nState = kStateOff;
    int m_nShapeOffset = 0;
    QTimer m_BlinkTimer; // the control's timer 1
};
