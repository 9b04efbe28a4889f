#include "capture/tiling.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

static void PrintTo(const Rect& r, std::ostream* os) {
    *os << "{" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << "}";
}

namespace {

using Rects = std::vector<Rect>;

// A row of `count` 10x10 squares with 10-pixel gaps, starting at x = 0.
Rects squaresInARow(int count) {
    Rects out;
    for (int i = 0; i < count; ++i)
        out.push_back({20 * i, 0, 20 * i + 10, 10});
    return out;
}

TEST(TilingUnionRect, EmptyOperandsDoNotCount) {
    struct Case {
        const char* what;
        Rect a, b, out;
    };
    const Case cases[] = {
        {"disjoint", {0, 0, 10, 10}, {20, 30, 40, 50}, {0, 0, 40, 50}},
        {"nested", {0, 0, 100, 100}, {10, 10, 20, 20}, {0, 0, 100, 100}},
        {"negative coordinates", {-50, -20, -10, 0}, {5, -30, 6, -25}, {-50, -30, 6, 0}},
        {"empty a gives b", {500, 500, 500, 900}, {1, 2, 3, 4}, {1, 2, 3, 4}},
        {"empty b gives a", {1, 2, 3, 4}, {-100, -100, -200, 0}, {1, 2, 3, 4}},
        {"empty a gives b even when b is empty", {0, 0, 0, 0}, {7, 7, 3, 9}, {7, 7, 3, 9}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(unionRect(c.a, c.b), c.out) << c.what;
}

TEST(TilingTileDirtyRects, Cases) {
    const Rect screen{0, 0, 1920, 1080};
    Rects sixtyThreeSquaresThenFirstPair;
    for (int i = 2; i < 65; ++i)
        sixtyThreeSquaresThenFirstPair.push_back({20 * i, 0, 20 * i + 10, 10});
    sixtyThreeSquaresThenFirstPair.push_back({0, 0, 30, 10});

    struct Case {
        const char* what;
        Rects in;
        Rect bounds;
        size_t maxTiles;
        Rects out;
    };
    const Case cases[] = {
        {"no dirty rectangles", {}, screen, 64, {}},
        {"all outside the bounds",
         {{-100, 0, 0, 50}, {1920, 0, 2000, 10}, {0, 1080, 10, 1200}, {-5, -5, -1, -1}},
         screen,
         64,
         {}},
        {"cut to the bounds", {{-10, -10, 50, 50}}, screen, 64, {{0, 0, 50, 50}}},
        {"cut at the far edges", {{1900, 1000, 2500, 1500}}, screen, 64, {{1900, 1000, 1920, 1080}}},
        {"bounds not at the origin", {{0, 0, 150, 150}}, {100, 100, 200, 200}, 64, {{100, 100, 150, 150}}},
        {"empty inputs dropped", {{5, 5, 5, 50}, {3, 3, 4, 4}, {9, 9, 1, 1}}, screen, 64, {{3, 3, 4, 4}}},
        {"sharing an edge stays two", {{0, 0, 10, 10}, {10, 0, 20, 10}}, screen, 64, {{0, 0, 10, 10}, {10, 0, 20, 10}}},
        {"sharing a corner stays two",
         {{0, 0, 10, 10}, {10, 10, 20, 20}},
         screen,
         64,
         {{0, 0, 10, 10}, {10, 10, 20, 20}}},
        {"overlap merges", {{0, 0, 10, 10}, {5, 5, 15, 15}}, screen, 64, {{0, 0, 15, 15}}},
        {"chain given as p, r, q", {{0, 0, 10, 10}, {20, 0, 30, 10}, {8, 2, 22, 8}}, screen, 64, {{0, 0, 30, 10}}},
        {"65 squares: the first pair is merged", squaresInARow(65), screen, 64, sixtyThreeSquaresThenFirstPair},
        {"64 squares are left alone", squaresInARow(64), screen, 64, squaresInARow(64)},
        {"maxTiles 0", {{0, 0, 10, 10}, {100, 100, 200, 200}}, screen, 0, {}},
        {"full frame", {{0, 0, 1920, 1080}}, screen, 64, {{0, 0, 1920, 1080}}},
        {"overlaps are merged before the limit applies",
         {{0, 0, 10, 10}, {100, 0, 110, 10}, {5, 0, 15, 10}},
         screen,
         2,
         {{100, 0, 110, 10}, {0, 0, 15, 10}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tileDirtyRects(c.in, c.bounds, c.maxTiles), c.out) << c.what;
}

TEST(TilingMergeOverlapping, OrderAndRepeatedPasses) {
    struct Case {
        const char* what;
        Rects in;
        Rects out;
    };
    const Case cases[] = {
        {"untouched rectangles keep their order, the merged box goes last",
         {{0, 0, 10, 10}, {50, 0, 60, 10}, {5, 5, 15, 15}, {80, 0, 90, 10}},
         {{50, 0, 60, 10}, {0, 0, 15, 15}, {80, 0, 90, 10}}},
        // The last rectangle overlaps only the third; the grown box then reaches the first, which the
        // pass has already stepped over, so only a second pass finds it.
        {"a box that grows reaches an element already passed",
         {{0, 20, 10, 30}, {100, 100, 110, 110}, {20, 0, 30, 25}, {5, 5, 25, 15}},
         {{100, 100, 110, 110}, {0, 0, 30, 30}}},
        {"one rectangle joins several",
         {{0, 0, 10, 10}, {20, 0, 30, 10}, {40, 0, 50, 10}, {5, 5, 45, 6}},
         {{0, 0, 50, 10}}},
        {"duplicates collapse", {{1, 1, 2, 2}, {1, 1, 2, 2}, {1, 1, 2, 2}}, {{1, 1, 2, 2}}},
        {"empties are skipped, also between overlapping ones",
         {{0, 0, 10, 10}, {2, 2, 2, 8}, {5, 5, 15, 15}},
         {{0, 0, 15, 15}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mergeOverlapping(c.in), c.out) << c.what;
}

TEST(TilingReduceToLimit, Cases) {
    struct Case {
        const char* what;
        Rects in;
        size_t maxTiles;
        Rects out;
    };
    const Case cases[] = {
        {"under the limit, empties still go", {{0, 0, 0, 5}, {1, 1, 2, 2}, {4, 4, 3, 5}}, 5, {{1, 1, 2, 2}}},
        {"maxTiles 0", {{1, 1, 2, 2}}, 0, {}},
        // Four squares to two: (0, 1) first; then the two remaining squares and the new box tie at 100,
        // and the first pair in scan order, the two squares, wins.
        {"two rounds", squaresInARow(4), 2, {{0, 0, 30, 10}, {40, 0, 70, 10}}},
        {"the overlapping pair has a negative cost and wins",
         {{0, 0, 10, 10}, {100, 0, 110, 10}, {5, 0, 15, 10}},
         2,
         {{100, 0, 110, 10}, {0, 0, 15, 10}}},
        {"the cheapest pair need not be neighbours in the list",
         {{0, 0, 10, 10}, {500, 500, 510, 510}, {10, 0, 20, 10}},
         2,
         {{500, 500, 510, 510}, {0, 0, 20, 10}}},
        {"down to one tile", {{0, 0, 10, 10}, {100, 0, 110, 10}, {0, 100, 10, 110}}, 1, {{0, 0, 110, 110}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(reduceToLimit(c.in, c.maxTiles), c.out) << c.what;
}

TEST(TilingReduceToLimit, ResultsMayOverlap) {
    // {0,0,10,10} and {20,0,30,10} are merged into {0,0,30,10}, which overlaps the untouched {12,8,18,40};
    // the reduction does not merge again.
    const Rects out = reduceToLimit({{0, 0, 10, 10}, {20, 0, 30, 10}, {12, 8, 18, 40}}, 2);
    EXPECT_EQ(out, (Rects{{12, 8, 18, 40}, {0, 0, 30, 10}}));
}

// A second, deliberately plain rendering of the same algorithm: fresh lists instead of erasing in place,
// its own helpers, no shared code. The randomized test below demands identical output.
namespace reference {

long long width(const Rect& r) {
    return r.right > r.left ? (long long)r.right - r.left : 0;
}
long long height(const Rect& r) {
    return r.bottom > r.top ? (long long)r.bottom - r.top : 0;
}
bool isEmpty(const Rect& r) {
    return width(r) == 0 || height(r) == 0;
}
bool intersect(const Rect& a, const Rect& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}
Rect box(const Rect& a, const Rect& b) {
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

Rects merge(const Rects& in) {
    Rects out;
    for (const Rect& r : in) {
        if (isEmpty(r))
            continue;
        Rect cur = r;
        for (;;) {
            Rects kept;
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

Rects reduce(const Rects& in, size_t limit) {
    if (limit == 0)
        return {};
    Rects list;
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
        Rects next;
        for (size_t k = 0; k < list.size(); k++)
            if (k != bi && k != bj)
                next.push_back(list[k]);
        next.push_back(u);
        list = next;
    }
    return list;
}

Rects tile(const Rects& in, const Rect& bounds, size_t limit) {
    Rects clipped;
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

// Small coordinate ranges make overlaps, shared edges, ties and empty rectangles common.
Rects randomRects(std::mt19937& rng, int maxCount, int span) {
    auto pick = [&](int lo, int hi) { return lo + static_cast<int>(rng() % static_cast<uint32_t>(hi - lo + 1)); };
    Rects out(static_cast<size_t>(pick(0, maxCount)));
    for (Rect& r : out) {
        r.left = pick(-span / 4, span);
        r.top = pick(-span / 4, span);
        // Mostly small rectangles, sometimes empty or inverted ones.
        r.right = r.left + pick(-3, span / 3);
        r.bottom = r.top + pick(-3, span / 3);
    }
    return out;
}

bool inside(const Rect& inner, const Rect& outer) {
    return outer.left <= inner.left && outer.top <= inner.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
}

TEST(TilingRandomized, MatchesThePlainReference) {
    for (uint32_t seed = 1; seed <= 4000; ++seed) {
        std::mt19937 rng(seed);
        const int span = seed % 2 ? 60 : 400;
        const Rects in = randomRects(rng, 40, span);
        const Rect bounds{0, 0, static_cast<int32_t>(span * 3 / 4), static_cast<int32_t>(span / 2)};
        const size_t limit = rng() % 12;

        EXPECT_EQ(mergeOverlapping(in), reference::merge(in)) << "seed " << seed;
        EXPECT_EQ(reduceToLimit(in, limit), reference::reduce(in, limit)) << "seed " << seed;
        EXPECT_EQ(tileDirtyRects(in, bounds, limit), reference::tile(in, bounds, limit)) << "seed " << seed;
        if (::testing::Test::HasFailure())
            return;  // one seed's report is enough
    }
}

TEST(TilingRandomized, MergedBoxesAreDisjointAndCoverEveryInput) {
    for (uint32_t seed = 1; seed <= 2000; ++seed) {
        std::mt19937 rng(seed);
        const Rects in = randomRects(rng, 40, 100);
        const Rects out = mergeOverlapping(in);
        for (size_t i = 0; i < out.size(); ++i) {
            EXPECT_FALSE(out[i].empty());
            for (size_t j = i + 1; j < out.size(); ++j)
                EXPECT_FALSE(reference::intersect(out[i], out[j])) << "seed " << seed << " boxes " << i << ", " << j;
        }
        for (const Rect& r : in) {
            if (r.empty())
                continue;
            int holders = 0;
            for (const Rect& o : out)
                holders += inside(r, o) ? 1 : 0;
            EXPECT_EQ(holders, 1) << "seed " << seed;
        }
        if (::testing::Test::HasFailure())
            return;
    }
}

}  // namespace
