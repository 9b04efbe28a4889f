#include "capture/tiling.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace {

bool overlaps(const Rect& a, const Rect& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// Sizes are taken in 64 bits so that a subtraction of two far-apart i32 coordinates cannot overflow.
int64_t area(const Rect& r) {
    const int64_t width = r.right > r.left ? int64_t{r.right} - r.left : 0;
    const int64_t height = r.bottom > r.top ? int64_t{r.bottom} - r.top : 0;
    return width * height;
}

}  // namespace

Rect unionRect(const Rect& a, const Rect& b) {
    if (a.empty())
        return b;
    if (b.empty())
        return a;
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

std::vector<Rect> mergeOverlapping(const std::vector<Rect>& rects) {
    std::vector<Rect> out;
    out.reserve(rects.size());
    for (const Rect& rect : rects) {
        if (rect.empty())
            continue;
        Rect cur = rect;
        // One pass is not enough: cur grows while the pass runs and can come to overlap an element the
        // pass has already stepped over, so passes repeat until one removes nothing.
        bool removed = true;
        while (removed && !out.empty()) {
            removed = false;
            size_t i = 0;
            while (i < out.size()) {
                if (!out[i].empty() && overlaps(out[i], cur)) {
                    cur = unionRect(cur, out[i]);
                    out.erase(out.begin() + static_cast<std::ptrdiff_t>(i));
                    removed = true;
                } else {
                    ++i;
                }
            }
        }
        out.push_back(cur);
    }
    return out;
}

std::vector<Rect> reduceToLimit(const std::vector<Rect>& rects, size_t maxTiles) {
    std::vector<Rect> work;
    if (maxTiles == 0)
        return work;
    work.reserve(rects.size());
    for (const Rect& rect : rects) {
        if (!rect.empty())
            work.push_back(rect);
    }
    while (work.size() > maxTiles) {
        int64_t best = std::numeric_limits<int64_t>::max();
        size_t first = 0;
        size_t second = 1;
        for (size_t i = 0; i < work.size(); ++i) {
            for (size_t j = i + 1; j < work.size(); ++j) {
                // Negative when the two overlap; strict comparison keeps the first pair on a tie.
                const int64_t cost = area(unionRect(work[i], work[j])) - area(work[j]) - area(work[i]);
                if (cost < best) {
                    best = cost;
                    first = i;
                    second = j;
                }
            }
        }
        const Rect merged = unionRect(work[first], work[second]);
        // second > first, so erasing second first leaves first's position valid.
        work.erase(work.begin() + static_cast<std::ptrdiff_t>(second));
        work.erase(work.begin() + static_cast<std::ptrdiff_t>(first));
        work.push_back(merged);
    }
    return work;
}

std::vector<Rect> tileDirtyRects(const std::vector<Rect>& rects, const Rect& bounds, size_t maxTiles) {
    std::vector<Rect> clipped;
    clipped.reserve(rects.size());
    for (const Rect& r : rects) {
        Rect c{std::max(r.left, bounds.left), std::max(r.top, bounds.top), std::min(r.right, bounds.right),
               std::min(r.bottom, bounds.bottom)};
        c.right = std::max(c.right, c.left);
        c.bottom = std::max(c.bottom, c.top);
        if (c.right > c.left && c.bottom > c.top)
            clipped.push_back(c);
    }
    return reduceToLimit(mergeOverlapping(clipped), maxTiles);
}
