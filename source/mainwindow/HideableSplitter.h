#pragma once

#include <QSplitter>

#include <vector>

// A splitter whose rows (or columns) can be hidden and shown again without losing their
// views or their sizes.
//
// Callers name rows and columns by their logical index, their place while everything is
// shown. The splitter keeps the physical order of the underlying QSplitter with the
// visible ones first: a hidden row moves behind them, the one hidden last first. Each
// physical place keeps a size record; a hidden row's record holds its size when it was
// hidden and, when another row was enlarged by it, that row's index + 1 times 65536, so
// showing it again gives both rows their former sizes. Each pane carries the control id
// of its physical place (0xE900 + 16 x row + column) as its "controlId" property.
//
// A splitter has several rows or several columns, not both.
class CHideableSplitter : public QSplitter {
    Q_OBJECT
public:
    static constexpr int kFirstPaneId = 0xE900;
    static constexpr int kLastPaneId = 0xE9FF;

    CHideableSplitter(int rows, int columns, QWidget* parent = nullptr);

    // Puts `pane` at the logical place; every place is filled once, in any order.
    void SetPane(int row, int column, QWidget* pane);

    void HideRow(int row, int rowToEnlarge = -1);
    void ShowRow(int row);
    void HideColumn(int column, int columnToEnlarge = -1);
    void ShowColumn(int column);
    bool IsRowHidden(int row) const;
    bool IsColumnHidden(int column) const;

    QWidget* GetPane(int row, int column) const;
    void GetRowInfo(int row, int& current, int& minimum) const;
    void GetColumnInfo(int column, int& current, int& minimum) const;
    // Sets a row's (column's) size; it takes effect at the next RecalcLayout.
    void SetRowInfo(int row, int ideal, int minimum);
    void SetColumnInfo(int column, int ideal, int minimum);
    void RecalcLayout();
    // The pane that takes up a change of the splitter's length (the last one unless set).
    void SetStretchPane(int logical);

    bool IsChildPane(const QWidget* window, int* row, int* column) const;
    QWidget* GetActivePane(int* row, int* column) const;

    int RowCount() const { return m_nRows; }
    int ColumnCount() const { return m_nColumns; }
    // The size of the bar between two panes, as measured at the last layout.
    int BarSize() const { return m_nBar >= 0 ? m_nBar : handleWidth(); }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    bool AlongRows() const { return m_nRows > 1; }
    int Count() const { return static_cast<int>(m_Places.size()); }
    int PlaceOf(int logical) const;
    int PaneId(int place) const;
    void Hide(int logical, int toEnlarge);
    void Show(int logical);
    void ReadSizesFromSplitter();
    void ApplySizes();
    void ApplyOrder();

    int m_nRows;
    int m_nColumns;
    std::vector<QWidget*> m_Places; // pane at each physical place
    std::vector<int> m_Map;         // logical -> physical, empty until the first hide
    std::vector<int> m_Records;     // size record of each physical place
    std::vector<int> m_Minimum;
    int m_nVisible;
    int m_nStretch = -1;
    int m_nBar = -1;
    bool m_bApplyAtResize = true;
};
