#pragma once

// A second, deliberately plain rendering of dirty-region tiling, for tests and benchmarks to hold
// capture/tiling.h against: fresh lists instead of erasing in place, every pair examined in every
// reduction round, its own helpers, no code shared with capture/tiling.cpp. Slow on long lists by design
// (the reduction is cubic in the list length). Header-only; any thread may call it.

#include <cstddef>
#include <vector>

#include "base/rect.h"

namespace reference {

inline long long width(const Rect& r) {
    return r.right > r.left ? (long long)r.right - r.left : 0;
}
inline long long height(const Rect& r) {
    return r.bottom > r.top ? (long long)r.bottom - r.top : 0;
}
inline bool isEmpty(const Rect& r) {
    return width(r) == 0 || height(r) == 0;
}
inline bool intersect(const Rect& a, const Rect& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}
inline Rect box(const Rect& a, const Rect& b) {
    if (isEmpty(a))
        return b;
    if (isEmpty(b))
        return a;
    Rect r = a;
    if (b.left < r.left)
        r.left = b.left;
    if (b.top < r.top)
        r.top = b.top;
    if (b.right > r.right)
        r.right = b.right;
    if (b.bottom > r.bottom)
        r.bottom = b.bottom;
    return r;
}

// Every group of overlapping rectangles replaced by its bounding box, appended where the group closed.
inline std::vector<Rect> merge(const std::vector<Rect>& in) {
    std::vector<Rect> out;
    for (const Rect& r : in) {
        if (isEmpty(r))
            continue;
        Rect cur = r;
        for (;;) {
            std::vector<Rect> kept;
            bool any = false;
            for (const Rect& o : out) {
                if (intersect(o, cur)) {
                    cur = box(cur, o);
                    any = true;
                } else {
                    kept.push_back(o);
                }
            }
            out = kept;
            if (!any)
                break;
        }
        out.push_back(cur);
    }
    return out;
}

// While more than `limit` remain, the first least-waste pair in (i, j) order replaced by its box, last.
inline std::vector<Rect> reduce(const std::vector<Rect>& in, size_t limit) {
    if (limit == 0)
        return {};
    std::vector<Rect> list;
    for (const Rect& r : in)
        if (!isEmpty(r))
            list.push_back(r);
    while (list.size() > limit) {
        size_t bi = 0, bj = 1;
        long long bestCost = 0;
        bool have = false;
        for (size_t i = 0; i < list.size(); i++) {
            for (size_t j = i + 1; j < list.size(); j++) {
                Rect u = box(list[i], list[j]);
                long long cost =
                    width(u) * height(u) - width(list[i]) * height(list[i]) - width(list[j]) * height(list[j]);
                if (!have || cost < bestCost) {
                    have = true;
                    bestCost = cost;
                    bi = i;
                    bj = j;
                }
            }
        }
        Rect u = box(list[bi], list[bj]);
        std::vector<Rect> next;
        for (size_t k = 0; k < list.size(); k++)
            if (k != bi && k != bj)
                next.push_back(list[k]);
        next.push_back(u);
        list = next;
    }
    return list;
}

// Clip to `bounds`, merge, reduce.
inline std::vector<Rect> tile(const std::vector<Rect>& in, const Rect& bounds, size_t limit) {
    std::vector<Rect> clipped;
    for (const Rect& r : in) {
        Rect c = r;
        if (c.left < bounds.left)
            c.left = bounds.left;
        if (c.top < bounds.top)
            c.top = bounds.top;
        if (c.right > bounds.right)
            c.right = bounds.right;
        if (c.bottom > bounds.bottom)
            c.bottom = bounds.bottom;
        if (c.right > c.left && c.bottom > c.top)
            clipped.push_back(c);
    }
    return reduce(merge(clipped), limit);
}

}  // namespace reference
