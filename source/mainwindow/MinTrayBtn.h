#pragma once

// The geometry of the minimize-to-tray button beside the standard caption buttons. The
// desktop's window frame cannot hold a button of the program's own here, so the command
// is offered on the tool bar; these rules stay in one place for a frame that can draw it.
namespace mintraybtn {

inline constexpr unsigned int SC_MINIMIZE_TO_TRAY = 0xE000;
// Reported over the button so that the caption's own mouse handling does not start there.
inline constexpr int kHitTestCode = 65;

struct Rect {
    int left = 0, top = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
};

// What the geometry depends on: the frame's styles and the system's metrics.
struct Frame {
    int windowWidth = 0;
    bool toolWindow = false;
    bool thickFrame = true;
    bool minimizeOrMaximizeBox = true;
    int captionHeight = 19; // SM_CYCAPTION, or SM_CYSMCAPTION for a tool window
    int frameWidth = 4;     // SM_CXFRAME, or SM_CXDLGFRAME without a thick frame
    int frameHeight = 4;    // SM_CYFRAME, or SM_CYDLGFRAME without a thick frame
};

// The button rectangle in the frame's window coordinates.
Rect ButtonRect(const Frame& frame);
// Whether a point relative to the frame's window rectangle is over the button (which
// counts 2 pixels more at its top and bottom).
bool IsOverButton(const Rect& button, int x, int y);
// The glyph bar, drawn near the lower right of the face; one pixel lower right when pressed.
Rect GlyphRect(const Rect& button, bool pressed);

} // namespace mintraybtn
