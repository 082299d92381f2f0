/*
 * Flows tab widths left to right into rows no wider than the strip, and counts the rows used.
 */
#include "browser/tabs/TabLayout.h"

#include <algorithm>

std::vector<TTabBox> FlowTabs(const std::vector<int>& widths, int available, int rowHeight) {
    std::vector<TTabBox> boxes;
    boxes.reserve(widths.size());
    // A limit of at least 1 lets a zero or negative width still lay out. Widths 50, 60 and 40 in
    // 100 give 50 at (0, row 0), then 60 at (0, row 1) because 110 > 100, then 40 at (60, row 1)
    // because 100 is not > 100.
    const int limit = std::max(available, 1);
    int x = 0;
    int row = 0;
    for (int width : widths) {
        width = std::clamp(width, 0, limit);
        if (x > 0 && x + width > limit) {
            ++row;
            x = 0;
        }
        boxes.push_back({x, row * rowHeight, width, rowHeight, row});
        x += width;
    }
    return boxes;
}

int TabRowCount(const std::vector<int>& widths, int available) {
    if (widths.empty()) return 0;
    // A row height of 0 is enough here, since only the last box's row is read.
    return FlowTabs(widths, available, 0).back().Row + 1;
}
