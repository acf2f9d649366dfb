/*
 * Works out where a caption-style button and its glyph go, in plain integer arithmetic and without
 * drawing: ButtonRect turns frame metrics into a rectangle, and IsOverButton and GlyphRect take
 * that rectangle as their input.
 */
#include "mainwindow/MinTrayBtn.h"

#include <algorithm>

namespace mintraybtn {

Rect ButtonRect(const Frame& frame)
{
    // With the default Frame, caption is 18, so the button is 16 by 14 at top 6. Its left edge is
    // windowWidth - 40, then a further 34 to the left to clear the minimize and maximize boxes.
    const int caption = std::max(frame.captionHeight - 1, 8);
    Rect button;
    button.width = caption - 2;
    button.height = caption - 4;
    button.top = 2 + frame.frameHeight;
    button.left = frame.windowWidth - (2 * button.width + 4) - frame.frameWidth;
    if (!frame.toolWindow && frame.minimizeOrMaximizeBox)
        button.left -= 2 * button.width + 2;
    return button;
}

bool IsOverButton(const Rect& button, int x, int y)
{
    return x >= button.left && x < button.left + button.width && y >= button.top - 2 &&
           y < button.top + button.height + 2;
}

Rect GlyphRect(const Rect& button, bool pressed)
{
    const int innerRight = button.left + button.width - 2;
    const int innerBottom = button.top + button.height - 2;
    const int e = button.height + 4;
    const int thickness = e < 14 ? 1 : e < 20 ? 2 : (e - 20) / 8 + 2;
    const int margin = e < 12 ? 0 : (e - 12) / 8 + 1;
    Rect glyph;
    glyph.width = (3 * thickness + 1) / 2;
    glyph.height = thickness;
    const int right = innerRight - (3 * margin + 1) / 2 + (pressed ? 1 : 0);
    const int bottom = innerBottom - margin + (pressed ? 1 : 0);
    glyph.left = right - glyph.width;
    glyph.top = bottom - glyph.height;
    return glyph;
}

} // namespace mintraybtn
