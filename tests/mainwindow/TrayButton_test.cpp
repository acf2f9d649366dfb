/*
 * Works out by hand where an extra title-bar button belongs and compares the results with the
 * code's. A described frame gives the button's rectangle, and a button rectangle gives both the
 * area that counts as a hit and the small mark drawn inside. The later tests start from fixed
 * rectangles, so a change in placement fails only the first one.
 */
#include "mainwindow/MinTrayBtn.h"

#include <gtest/gtest.h>

namespace {

using mintraybtn::Frame;
using mintraybtn::Rect;

TEST(MinTrayButtonTest, StandsLeftOfTheCaptionButtons)
{
    struct Case {
        const char* name;
        Frame frame;
        Rect expected;
    };
    // Room for the caption buttons is twice the button width plus 2 each: 2 * 18 = 36 normally, 2
    // * 14 = 28 for the tool window, 2 * 8 = 16 for the tiny caption.
    const Case cases[] = {
        // 18 wide caption: 16 x 14, two buttons of 16 + 4 in from the right, then 2 * 16 + 2.
        {"standard frame", {.windowWidth = 800}, {800 - 36 - 4 - 34, 6, 16, 14}},
        {"no minimize or maximize box",
         {.windowWidth = 800, .minimizeOrMaximizeBox = false},
         {800 - 36 - 4, 6, 16, 14}},
        {"tool window", {.windowWidth = 300, .toolWindow = true, .captionHeight = 15}, {300 - 28 - 4, 6, 12, 10}},
        {"dialog frame",
         {.windowWidth = 400, .thickFrame = false, .frameWidth = 3, .frameHeight = 3},
         {400 - 36 - 3 - 34, 5, 16, 14}},
        {"tiny caption keeps 8", {.windowWidth = 100, .captionHeight = 3}, {100 - 16 - 4 - 14, 6, 6, 4}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mintraybtn::ButtonRect(c.frame), c.expected) << c.name;
}

TEST(MinTrayButtonTest, HitTestGrowsTwoPixelsAboveAndBelow)
{
    // Hits run from x 100 to 115 and y 4 to 21; the sides do not grow.
    const Rect button{100, 6, 16, 14};
    const struct {
        int x, y;
        bool over;
    } points[] = {
        {100, 6, true},  {115, 19, true},  {100, 4, true},  {100, 3, false},
        {108, 21, true}, {108, 22, false}, {99, 10, false}, {116, 10, false},
    };
    for (const auto& p : points)
        EXPECT_EQ(mintraybtn::IsOverButton(button, p.x, p.y), p.over) << p.x << "," << p.y;
}

TEST(MinTrayButtonTest, GlyphGrowsWithTheButtonAndMovesWhenPressed)
{
    // height 14: e 18, thickness 2, margin 1; inner lower right (114, 18).
    EXPECT_EQ(mintraybtn::GlyphRect({100, 6, 16, 14}, false), (Rect{109, 15, 3, 2}));
    // Pressing shifts the mark one pixel right and down and keeps its size.
    EXPECT_EQ(mintraybtn::GlyphRect({100, 6, 16, 14}, true), (Rect{110, 16, 3, 2}));
    // height 6: e 10, thickness 1, margin 0.
    EXPECT_EQ(mintraybtn::GlyphRect({0, 0, 8, 6}, false), (Rect{4, 3, 2, 1}));
    // height 30: e 34, thickness 3, margin 3.
    EXPECT_EQ(mintraybtn::GlyphRect({0, 0, 32, 30}, false), (Rect{20, 22, 5, 3}));
}

} // namespace
