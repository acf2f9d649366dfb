/*
 * Lays out a single row or column of panes in which a pane can be hidden and later shown at its
 * old position and size. Callers use logical indexes; m_Map turns these into places, where the
 * visible panes fill places 0 to m_nVisible - 1 and the hidden ones follow. m_Places and m_Records
 * are indexed by place and must be shifted together with m_Map. Hide and Show first read the sizes
 * the user has dragged, then rearrange the arrays, and RecalcLayout carries the result over to the
 * QSplitter.
 */
#include "mainwindow/HideableSplitter.h"

#include <QApplication>
#include <QResizeEvent>

#include <algorithm>
#include <numeric>

namespace {
// A hidden pane's record packs its size with the pane that was enlarged: size + (enlarged + 1) *
// 65536. Size 120 given to pane 0 is stored as 65656; dividing gives 1, so pane 0, and the
// remainder is 120. A record below 65536 means no pane was enlarged.
constexpr int kSavedSizeUnit = 65536;
}

CHideableSplitter::CHideableSplitter(int rows, int columns, QWidget* parent)
    : QSplitter(rows > 1 ? Qt::Vertical : Qt::Horizontal, parent), m_nRows(rows), m_nColumns(columns)
{
    const int count = std::max(rows, columns);
    m_Places.assign(count, nullptr);
    m_Records.assign(count, 0);
    m_Minimum.assign(count, 0);
    m_nVisible = count;
    setChildrenCollapsible(false);
}

// Row ids are 16 apart, column ids 1 apart. The pane at row place 2 gets kFirstPaneId + 32, which
// IsChildPane turns back into 32 / 16 = 2.
int CHideableSplitter::PaneId(int place) const
{
    return AlongRows() ? kFirstPaneId + 16 * place : kFirstPaneId + place;
}

// Uses the logical index as the place, which holds only until the first Hide creates m_Map.
void CHideableSplitter::SetPane(int row, int column, QWidget* pane)
{
    const int logical = AlongRows() ? row : column;
    m_Places[logical] = pane;
    pane->setProperty("controlId", PaneId(logical));
    insertWidget(logical, pane);
    if (logical == m_nStretch)
        setStretchFactor(indexOf(pane), 1);
}

int CHideableSplitter::PlaceOf(int logical) const { return m_Map.empty() ? logical : m_Map[logical]; }

// Updates the visible places only, as the records of hidden panes hold packed values that must
// survive until Show.
void CHideableSplitter::ReadSizesFromSplitter()
{
    if (m_bApplyAtResize)
        return; // not laid out yet: the records are what will be applied
    const QList<int> current = sizes();
    int total = 0;
    for (int place = 0; place < m_nVisible && place < current.size(); ++place)
        total += current[place];
    if (total <= 0)
        return;
    for (int place = 0; place < m_nVisible && place < current.size(); ++place)
        m_Records[place] = current[place];
    // The bar as laid out, which the style may draw wider than BarSize() says.
    const int length = orientation() == Qt::Vertical ? height() : width();
    // With a height of 300 and two panes of 200 and 94, the bar comes out as 6.
    if (m_nVisible > 1 && length > total)
        m_nBar = (length - total) / (m_nVisible - 1);
}

// Ids are renumbered by place, so the row or column that GetActivePane reports is a place, not a
// logical index.
void CHideableSplitter::ApplyOrder()
{
    for (int place = 0; place < Count(); ++place) {
        QWidget* pane = m_Places[place];
        if (pane == nullptr)
            continue;
        insertWidget(place, pane);
        pane->setProperty("controlId", PaneId(place));
        pane->setVisible(place < m_nVisible);
    }
    refresh(); // the bar before the first visible pane is hidden before sizes are set
}

void CHideableSplitter::SetStretchPane(int logical)
{
    m_nStretch = logical;
    for (int index = 0; index < count(); ++index)
        setStretchFactor(index, 0);
    if (QWidget* pane = m_Places[logical])
        setStretchFactor(indexOf(pane), 1);
}

void CHideableSplitter::ApplySizes()
{
    const int length = orientation() == Qt::Vertical ? height() : width();
    // Sizes cannot be applied yet, so the records are kept and the next resize or show event tries
    // again.
    if (!isVisible() || length <= 0 || m_nVisible == 0) {
        m_bApplyAtResize = true;
        return;
    }
    m_bApplyAtResize = false;
    QList<int> wanted;
    int sum = 0;
    for (int place = 0; place < Count(); ++place) {
        const int size = place < m_nVisible ? m_Records[place] % kSavedSizeUnit : 0;
        wanted << size;
        sum += size;
    }
    // The stretch pane (the last visible one when it is hidden) takes what the others
    // leave, or gives up what they need.
    int stretchPlace = m_nStretch >= 0 ? PlaceOf(m_nStretch) : m_nVisible - 1;
    if (stretchPlace >= m_nVisible)
        stretchPlace = m_nVisible - 1;
    const int bars = (m_nVisible - 1) * BarSize();
    // With length 300, a bar of 6 and two records of 100, the stretch pane gets 100 + 300 - 6 -
    // 200 = 194. The floor of 1 keeps it from vanishing when the others need more than there is.
    wanted[stretchPlace] = std::max(1, wanted[stretchPlace] + length - bars - sum);
    setSizes(wanted);
    for (int place = 0; place < m_nVisible; ++place)
        m_Records[place] = wanted[place];
}

void CHideableSplitter::resizeEvent(QResizeEvent* event)
{
    QSplitter::resizeEvent(event);
    if (m_bApplyAtResize)
        ApplySizes();
}

void CHideableSplitter::showEvent(QShowEvent* event)
{
    QSplitter::showEvent(event);
    if (m_bApplyAtResize)
        ApplySizes();
}

// The order must come first, because setSizes assigns sizes by position in the splitter.
void CHideableSplitter::RecalcLayout()
{
    ApplyOrder();
    ApplySizes();
}

// Both arguments are logical indexes, and the pane must be visible; toEnlarge is -1 when no pane
// is to take over the space. Hiding pane 0 of A, B, C gives the places B, C, A, the map 2, 0, 1
// and two visible panes.
void CHideableSplitter::Hide(int logical, int toEnlarge)
{
    ReadSizesFromSplitter();
    if (m_Map.empty()) {
        m_Map.resize(Count());
        std::iota(m_Map.begin(), m_Map.end(), 0);
    }
    const int place = m_Map[logical];

    // The active pane moves to the next place, or to place 0 from the last visible one.
    int activeRow = -1;
    int activeColumn = -1;
    // Done before the arrays shift, while ids and places still agree.
    if (GetActivePane(&activeRow, &activeColumn) != nullptr && (AlongRows() ? activeRow : activeColumn) == place) {
        const int next = place + 1 < m_nVisible ? place + 1 : 0;
        if (next != place && m_Places[next] != nullptr)
            m_Places[next]->setFocus(Qt::OtherFocusReason);
    }

    QWidget* hiddenPane = m_Places[place];
    const int hiddenSize = m_Records[place];
    for (int from = place + 1; from < m_nVisible; ++from) {
        m_Places[from - 1] = m_Places[from];
        m_Records[from - 1] = m_Records[from];
        for (int& entry : m_Map) {
            if (entry == from) {
                --entry;
                break;
            }
        }
    }
    const int last = m_nVisible - 1;
    m_Places[last] = hiddenPane;
    m_Map[logical] = last;
    m_Records[last] = hiddenSize % kSavedSizeUnit + (toEnlarge != -1 ? (toEnlarge + 1) * kSavedSizeUnit : 0);
    --m_nVisible;
    // The map is already updated, so this finds the enlarged pane at its new place. It gains the
    // hidden size plus the bar that disappears.
    if (toEnlarge != -1)
        m_Records[m_Map[toEnlarge]] += hiddenSize % kSavedSizeUnit + BarSize();
    RecalcLayout();
}

// Needs an existing m_Map, which ShowRow and ShowColumn ensure by checking that the pane is
// hidden. The pane goes right after the nearest visible pane with a lower logical index, or to
// place 0 if there is none.
void CHideableSplitter::Show(int logical)
{
    ReadSizesFromSplitter();
    const int place = m_Map[logical];
    const int saved = m_Records[place];
    int insertAt = 0;
    for (int before = logical - 1; before >= 0; --before) {
        if (m_Map[before] < m_nVisible) {
            insertAt = m_Map[before] + 1;
            break;
        }
    }
    ++m_nVisible;
    QWidget* shownPane = m_Places[place];
    for (int from = place - 1; from >= insertAt; --from) {
        m_Places[from + 1] = m_Places[from];
        m_Records[from + 1] = m_Records[from];
    }
    for (int& entry : m_Map) {
        if (entry >= insertAt && entry <= place - 1)
            ++entry;
    }
    m_Map[logical] = insertAt;
    m_Places[insertAt] = shownPane;
    int size = saved;
    if (saved >= kSavedSizeUnit) {
        const int enlarged = saved / kSavedSizeUnit - 1;
        size = saved % kSavedSizeUnit;
        int& record = m_Records[m_Map[enlarged]];
        // Takes back what Hide gave, size and bar, but not below 0 if the pane has been made
        // smaller since.
        record = std::max(0, record - size - BarSize());
    }
    m_Records[insertAt] = size;
    if (shownPane != nullptr)
        shownPane->show();
    RecalcLayout();
}

void CHideableSplitter::HideRow(int row, int rowToEnlarge)
{
    if (AlongRows())
        Hide(row, rowToEnlarge);
}

void CHideableSplitter::ShowRow(int row)
{
    if (AlongRows() && IsRowHidden(row))
        Show(row);
}

void CHideableSplitter::HideColumn(int column, int columnToEnlarge)
{
    if (!AlongRows())
        Hide(column, columnToEnlarge);
}

void CHideableSplitter::ShowColumn(int column)
{
    if (!AlongRows() && IsColumnHidden(column))
        Show(column);
}

bool CHideableSplitter::IsRowHidden(int row) const { return AlongRows() && !m_Map.empty() && m_Map[row] >= m_nVisible; }

bool CHideableSplitter::IsColumnHidden(int column) const
{
    return !AlongRows() && !m_Map.empty() && m_Map[column] >= m_nVisible;
}

QWidget* CHideableSplitter::GetPane(int row, int column) const
{
    const int logical = AlongRows() ? row : column;
    if (logical < 0 || logical >= Count() || (AlongRows() ? column : row) != 0)
        return nullptr;
    return m_Places[PlaceOf(logical)];
}

// The const_cast only refreshes the stored sizes from the splitter. A hidden row reports the size
// it had when hidden, and the minimum reads as 0 once m_Map exists.
void CHideableSplitter::GetRowInfo(int row, int& current, int& minimum) const
{
    if (!AlongRows()) {
        current = height();
        minimum = 0;
        return;
    }
    const_cast<CHideableSplitter*>(this)->ReadSizesFromSplitter();
    current = m_Records[PlaceOf(row)] % kSavedSizeUnit;
    minimum = m_Map.empty() ? m_Minimum[row] : 0;
}

void CHideableSplitter::GetColumnInfo(int column, int& current, int& minimum) const
{
    if (AlongRows()) {
        current = width();
        minimum = 0;
        return;
    }
    const_cast<CHideableSplitter*>(this)->ReadSizesFromSplitter();
    current = m_Records[PlaceOf(column)] % kSavedSizeUnit;
    minimum = m_Map.empty() ? m_Minimum[column] : 0;
}

// Stores values without laying out; RecalcLayout applies them. Reading the splitter first keeps
// the other panes' dragged sizes. An ideal of 50 with a minimum of 80 is recorded as 80.
void CHideableSplitter::SetRowInfo(int row, int ideal, int minimum)
{
    if (!AlongRows())
        return;
    ReadSizesFromSplitter();
    m_Records[PlaceOf(row)] = std::max(ideal, minimum);
    m_Minimum[row] = minimum;
}

void CHideableSplitter::SetColumnInfo(int column, int ideal, int minimum)
{
    if (AlongRows())
        return;
    ReadSizesFromSplitter();
    m_Records[PlaceOf(column)] = std::max(ideal, minimum);
    m_Minimum[column] = minimum;
}

bool CHideableSplitter::IsChildPane(const QWidget* window, int* row, int* column) const
{
    const int id = window ? window->property("controlId").toInt() : 0;
    if (window == nullptr || !isAncestorOf(window) || id < kFirstPaneId || id > kLastPaneId) {
        if (row)
            *row = -1;
        if (column)
            *column = -1;
        return false;
    }
    if (window->parentWidget() != this)
        return false;
    if (row)
        *row = (id - kFirstPaneId) / 16;
    if (column)
        *column = id % 16;
    return true;
}

QWidget* CHideableSplitter::GetActivePane(int* row, int* column) const
{
    // The candidate is the view holding the keyboard focus: the nearest pane around it.
    QWidget* candidate = QApplication::focusWidget();
    // Stops at the first widget that carries a controlId. If that is a pane of a nested splitter,
    // its parent is not this one and the result is null.
    while (candidate != nullptr && !candidate->property("controlId").isValid())
        candidate = candidate->parentWidget();
    if (candidate != nullptr && IsChildPane(candidate, row, column))
        return candidate;
    return nullptr;
}
