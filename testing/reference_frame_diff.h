#pragma once

// A second, deliberately plain rendering of the frame comparison, for tests and benchmarks to hold
// capture/frame_diff.h against: every pixel of every cell compared byte by byte, the changed cells kept in a
// grid, runs extended by searching the rectangles found so far; no SIMD, no skipping, no code shared with
// capture/frame_diff.cpp. Header-only; any thread may call it.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/rect.h"

namespace reference {

// The changed area of two width x height BGRA frames in cells of `cell` pixels; see FrameDiff::diff.
inline std::vector<Rect> frameDiff(const uint8_t* before,
                                   size_t beforeStride,
                                   const uint8_t* after,
                                   size_t afterStride,
                                   int width,
                                   int height,
                                   int cell) {
    std::vector<Rect> out;
    if (width <= 0 || height <= 0)
        return out;
    const int columns = (width + cell - 1) / cell;
    const int cellRows = (height + cell - 1) / cell;
    std::vector<std::vector<bool>> grid(cellRows, std::vector<bool>(columns, false));
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            const uint8_t* p = before + y * beforeStride + x * 4;
            const uint8_t* q = after + y * afterStride + x * 4;
            // Blue, green and red; the fourth byte, alpha, does not count.
            if (p[0] != q[0] || p[1] != q[1] || p[2] != q[2])
                grid[y / cell][x / cell] = true;
        }
    }
    for (int row = 0; row < cellRows; row++) {
        const int top = row * cell;
        const int bottom = top + cell < height ? top + cell : height;
        int c = 0;
        while (c < columns) {
            if (!grid[row][c]) {
                c++;
                continue;
            }
            int end = c;
            while (end < columns && grid[row][end])
                end++;
            const int left = c * cell;
            const int right = end * cell < width ? end * cell : width;
            // The same run one cell row up ends exactly where this one starts.
            bool extended = false;
            for (Rect& r : out) {
                if (r.left == left && r.right == right && r.bottom == top) {
                    r.bottom = bottom;
                    extended = true;
                    break;
                }
            }
            if (!extended)
                out.push_back({left, top, right, bottom});
            c = end;
        }
    }
    return out;
}

}  // namespace reference
