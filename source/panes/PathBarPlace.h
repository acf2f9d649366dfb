#pragma once

#include "panes/PathBar.h"

class QWidget;

// A path bar's place in its side's views: the label ("Local Site:", "Remote Site:") and
// the path combo sit above the folder tree while the tree is shown, above the file list
// while it is hidden. The hosting view makes the bar's windows its children and places
// them here.
namespace pathbar {

// The view that hosts the bar: the tree's view while the tree is shown.
inline bool HostedByTreeView(const CPathBar& bar) { return !bar.m_bTreeHidden; }

// Sets the label's text again from the string table (two blanks before it, one after)
// and measures it in the label's font.
void ReloadLabel(CPathBar& bar);

// Makes the bar's windows children of `host` and places them across its width; returns
// the bar's height. `exactWidth`: the combo ends at the host's right edge (a resize)
// rather than 2 pixels beyond it (a layout update), as the combo's own frame is flat.
int Place(CPathBar& bar, QWidget* host, bool exactWidth);

// The one-pixel black line the hosting view draws under a bar `height` high.
void DrawSeparator(QWidget* host, int height);

} // namespace pathbar
