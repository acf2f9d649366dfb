/*
 * Checks a splitter whose rows can be hidden and shown again, using three plain frames as panes.
 * The fixture lays the splitter out once and records the resulting row heights, and the tests
 * compare later states with that record. Besides heights they follow the pane ids, which change as
 * rows are hidden, the keyboard focus, and the lookup of a pane's row and column.
 */
#include "GuiTestSupport.h"

#include "mainwindow/HideableSplitter.h"

#include <QFrame>

#include <gtest/gtest.h>

namespace {

// A three-row splitter like the main window's, shown and laid out.
class HideableSplitterTest : public testing::Test {
protected:
    void SetUp() override
    {
        splitter = std::make_unique<CHideableSplitter>(3, 1);
        for (int row = 0; row < 3; ++row) {
            panes[row] = new QFrame();
            panes[row]->setFocusPolicy(Qt::StrongFocus);
            splitter->SetPane(row, 0, panes[row]);
        }
        splitter->SetStretchPane(1);
        splitter->resize(300, 600);
        splitter->show();
        QCoreApplication::processEvents();
        // The three heights add up to 550 while the splitter is 600 high, so the real ones can
        // differ from those asked for. They are read back into `sizes` rather than assumed.
        splitter->setSizes({100, 300, 150});
        sizes = Heights();
    }
    // A hidden row reports its saved height, so equal heights alone do not prove that every row is
    // shown; tests check visibility separately.
    std::vector<int> Heights() const
    {
        std::vector<int> heights;
        for (int row = 0; row < 3; ++row) {
            int current = 0, minimum = 0;
            splitter->GetRowInfo(row, current, minimum);
            heights.push_back(current);
        }
        return heights;
    }
    std::unique_ptr<CHideableSplitter> splitter;
    QFrame* panes[3] = {};
    std::vector<int> sizes;
};

TEST_F(HideableSplitterTest, HiddenRowsComeBackAtTheirFormerHeights)
{
    struct Step {
        bool hide;
        int row;
    };
    // Rows come back both in the reverse order of hiding and in the same order. One splitter goes
    // through all sequences, so each has to end with every row shown, and a small error in one
    // would carry over into the next.
    const std::vector<std::vector<Step>> sequences = {
        {{true, 0}, {false, 0}},
        {{true, 2}, {true, 0}, {false, 0}, {false, 2}},
        {{true, 2}, {true, 0}, {false, 2}, {false, 0}},
        {{true, 0}, {true, 2}, {false, 0}, {false, 2}},
    };
    for (const auto& sequence : sequences) {
        for (const Step& step : sequence) {
            if (step.hide) {
                splitter->HideRow(step.row, 1);
                EXPECT_TRUE(splitter->IsRowHidden(step.row));
                EXPECT_FALSE(panes[step.row]->isVisible());
                EXPECT_EQ(splitter->GetPane(step.row, 0), panes[step.row]) << "hidden panes are still found";
                int current = 0, minimum = 0;
                splitter->GetRowInfo(step.row, current, minimum);
                EXPECT_EQ(current, sizes[step.row]) << "a hidden row reports its saved size";
            } else {
                splitter->ShowRow(step.row);
                EXPECT_FALSE(splitter->IsRowHidden(step.row));
            }
        }
        EXPECT_EQ(Heights(), sizes);
        for (int row = 0; row < 3; ++row) {
            EXPECT_TRUE(panes[row]->isVisible());
            EXPECT_EQ(panes[row]->property("controlId").toInt(), 0xE900 + 16 * row);
        }
    }
}

TEST_F(HideableSplitterTest, HidingGivesTheSpaceToTheRowToEnlarge)
{
    splitter->HideRow(0, 1);
    int middle = 0, minimum = 0;
    splitter->GetRowInfo(1, middle, minimum);
    // Row 1 gains the height of row 0 and also the bar between them, which is no longer needed.
    EXPECT_EQ(middle, sizes[0] + sizes[1] + splitter->BarSize());
    EXPECT_EQ(panes[1]->property("controlId").toInt(), 0xE900) << "the panes move up one place";
    // The hidden pane takes the id of the last place, 0xE900 + 16 * 2, so it does not clash with
    // the pane that moved up to 0xE900.
    EXPECT_EQ(panes[0]->property("controlId").toInt(), 0xE920);
}

TEST_F(HideableSplitterTest, ActivePaneMovesToTheNextVisibleRow)
{
    panes[0]->setFocus();
    ASSERT_TRUE(guitest::WaitUntil([&] { return panes[0]->hasFocus(); }));
    splitter->HideRow(0, 1);
    // Checked without waiting, so the focus has to move within HideRow itself.
    EXPECT_TRUE(panes[1]->hasFocus());
    // From the last visible row the focus goes to row 0's place.
    panes[2]->setFocus();
    splitter->HideRow(2, 1);
    EXPECT_TRUE(panes[1]->hasFocus());
}

TEST_F(HideableSplitterTest, ChildPaneTestAndRowsNeverHidden)
{
    for (int row = 0; row < 3; ++row)
        EXPECT_FALSE(splitter->IsRowHidden(row));
    // 7 is a value no lookup here would produce, so it shows whether a call wrote to its outputs.
    // A pane nested deeper leaves them at 7, while a widget that is no descendant at all sets the
    // row to -1.
    int row = 7, column = 7;
    EXPECT_TRUE(splitter->IsChildPane(panes[2], &row, &column));
    EXPECT_EQ(row, 2);
    EXPECT_EQ(column, 0);

    // A view inside a splitter nested in row 1 carries a pane id but is not this splitter's.
    auto* nested = new CHideableSplitter(1, 2);
    auto* inner = new QFrame();
    nested->SetPane(0, 0, inner);
    nested->SetPane(0, 1, new QFrame());
    auto outer = std::make_unique<CHideableSplitter>(2, 1);
    outer->SetPane(0, 0, new QFrame());
    outer->SetPane(1, 0, nested);
    row = column = 7;
    EXPECT_FALSE(outer->IsChildPane(inner, &row, &column));
    EXPECT_EQ(row, 7);
    EXPECT_FALSE(splitter->IsChildPane(inner, &row, &column)) << "not a descendant";
    EXPECT_EQ(row, -1);
}

} // namespace
