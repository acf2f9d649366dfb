/*
 * Shows a small light cut from one sheet of cells that all lights share. SetLed stores which cell
 * to show and asks for a repaint, and paintEvent copies that cell to the middle of the widget.
 * Blink switches to the bright cell and starts a timer whose end switches to the dark one.
 */
#include "mainwindow/LedCtrl.h"

#include <QPainter>

namespace {

constexpr int kCell = 16;

QPixmap DrawLightSheet()
{
    const QColor bright[] = {QColor(255, 40, 40), QColor(40, 230, 40), QColor(255, 230, 40), QColor(60, 120, 255)};
    QPixmap sheet(3 * kCell, 8 * kCell);
    sheet.fill(Qt::transparent);
    QPainter painter(&sheet);
    painter.setRenderHint(QPainter::Antialiasing);
    for (int shape = 0; shape < 2; ++shape) {
        for (int colour = 0; colour < 4; ++colour) {
            // The square yellow light, shape 1 and colour 2, starts at y = (4 + 2) x 16 = 96.
            const int y = (shape * 4 + colour) * kCell;
            for (int state = 0; state < 3; ++state) {
                QColor fill = bright[colour];
                if (state == CLedCtrl::kStateOff)
                    fill = fill.darker(300);
                else if (state == CLedCtrl::kStateDisabled)
                    fill = QColor(150, 150, 150);
                const QRectF cell(state * kCell + 2.5, y + 2.5, kCell - 5, kCell - 5);
                painter.setPen(QPen(QColor(40, 40, 40), 1));
                painter.setBrush(fill);
                if (shape == 0)
                    painter.drawEllipse(cell);
                else
                    painter.drawRect(cell);
                if (state == CLedCtrl::kStateOn) {
                    painter.setPen(Qt::NoPen);
                    painter.setBrush(QColor(255, 255, 255, 150));
                    painter.drawEllipse(QRectF(cell.x() + 2, cell.y() + 2, 4, 3));
                }
            }
        }
    }
    return sheet;
}

} // namespace

// Drawn at the first call, as a QPixmap needs the application object to exist.
const QPixmap& CLedCtrl::LightSheet()
{
    static const QPixmap sheet = DrawLightSheet();
    return sheet;
}

CLedCtrl::CLedCtrl(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_NoSystemBackground); // the parent's background stays under the light
    m_BlinkTimer.setSingleShot(true);
    // Row and shape are read when the time is up, so a SetLed during the blink keeps its colour.
    connect(&m_BlinkTimer, &QTimer::timeout, this, [this] { SetLed(m_nColourRow, kStateOff, m_nShapeOffset); });
}

void CLedCtrl::SetLed(int colourRow, int state, int shapeOffset)
{
    m_nColourRow = colourRow;
    m_nState = state;
    m_nShapeOffset = shapeOffset;
    update();
}

void CLedCtrl::Blink(unsigned int milliseconds)
{
    SetLed(m_nColourRow, kStateOn, m_nShapeOffset);
    m_BlinkTimer.start(static_cast<int>(milliseconds));
}

void CLedCtrl::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QPoint target(0, 0);
    // A widget smaller than a cell draws from its top left corner instead of at a negative offset.
    if (width() >= kCell && height() >= kCell)
        target = QPoint((width() - kCell) / 2, (height() - kCell) / 2);
    painter.drawPixmap(target, LightSheet(), QRect(m_nState * kCell, m_nColourRow + m_nShapeOffset, kCell, kCell));
}
