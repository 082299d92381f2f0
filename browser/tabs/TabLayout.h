#pragma once
// Where each tab of a multi-row tab strip goes. Tabs flow left to right in
// their order and start a new row when the next one would pass the strip's
// width, so every tab stays on screen however many there are.
#include <vector>

struct TTabBox {
    int X = 0;
    int Y = 0;
    int Width = 0;
    int Height = 0;
    int Row = 0;
};

// Places tabs of the given widths on rows of `rowHeight` within `available`
// pixels. A tab wider than the strip gets a row of its own, cut to the width.
std::vector<TTabBox> FlowTabs(const std::vector<int>& widths, int available, int rowHeight);
// The number of rows FlowTabs uses (0 for no tabs).
int TabRowCount(const std::vector<int>& widths, int available);
