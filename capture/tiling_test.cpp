#include "capture/tiling.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "testing/reference_tiling.h"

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

TEST(TilingCutIntoBands, Cases) {
    const Rect screen{0, 0, 1920, 1080};
    // 62 small tiles and the screen: 63, room for one band more.
    Rects sixtyTwoThenScreen = squaresInARow(62);
    sixtyTwoThenScreen.push_back(screen);
    Rects sixtyTwoThenTwoBands = squaresInARow(62);
    sixtyTwoThenTwoBands.insert(sixtyTwoThenTwoBands.end(), {{0, 0, 1920, 544}, {0, 544, 1920, 1080}});
    Rects sixtyThreeThenScreen = squaresInARow(63);
    sixtyThreeThenScreen.push_back(screen);
    Rects twentyMedium;  // 200x200 each: none holds more than an even share
    for (int i = 0; i < 20; ++i)
        twentyMedium.push_back({200 * (i % 8), 200 * (i / 8), 200 * (i % 8) + 200, 200 * (i / 8) + 200});

    struct Case {
        const char* what;
        Rects in;
        unsigned threads;
        size_t maxTiles;
        Rects out;
    };
    const Case cases[] = {
        {"one thread: as it is", {screen}, 1, 64, {screen}},
        {"no thread count: as it is", {screen}, 0, 64, {screen}},
        {"nothing to cut", {}, 4, 64, {}},
        {"the whole frame on four threads: bands of 272 rows, the last shorter",
         {screen},
         4,
         64,
         {{0, 0, 1920, 272}, {0, 272, 1920, 544}, {0, 544, 1920, 816}, {0, 816, 1920, 1080}}},
        {"two threads", {{100, 40, 1124, 808}}, 2, 64, {{100, 40, 1124, 424}, {100, 424, 1124, 808}}},
        {"small tiles are not cut", {{0, 0, 256, 255}}, 4, 64, {{0, 0, 256, 255}}},
        {"just under one and a half smallest bands: whole", {{0, 0, 256, 383}}, 4, 64, {{0, 0, 256, 383}}},
        {"one and a half smallest bands: two", {{0, 0, 256, 384}}, 4, 64, {{0, 0, 256, 192}, {0, 192, 256, 384}}},
        {"a tile of 1.4 shares stays whole",
         {{0, 0, 1024, 448}, {0, 500, 1024, 692}},
         2,
         64,
         {{0, 0, 1024, 448}, {0, 500, 1024, 692}}},
        {"a tile of 1.6 shares is cut in two",
         {{0, 0, 1024, 512}, {0, 600, 1024, 728}},
         2,
         64,
         {{0, 0, 1024, 256}, {0, 256, 1024, 512}, {0, 600, 1024, 728}}},
        {"tiles of an even share are not cut", twentyMedium, 4, 64, twentyMedium},
        {"bands take their tile's place",
         {{0, 0, 10, 10}, {0, 100, 1024, 868}, {2000, 0, 2010, 10}},
         4,
         64,
         {{0, 0, 10, 10},
          {0, 100, 1024, 292},
          {0, 292, 1024, 484},
          {0, 484, 1024, 676},
          {0, 676, 1024, 868},
          {2000, 0, 2010, 10}}},
        {"too few rows for a second band", {{0, 0, 8000, 31}}, 4, 64, {{0, 0, 8000, 31}}},
        {"at most one band per 16 rows", {{0, 0, 8000, 40}}, 8, 64, {{0, 0, 8000, 32}, {0, 32, 8000, 40}}},
        {"the limit leaves room for one more", sixtyTwoThenScreen, 4, 64, sixtyTwoThenTwoBands},
        {"a list at the limit is as it is", sixtyThreeThenScreen, 4, 64, sixtyThreeThenScreen},
        {"the tiles first in the list take the room",
         {screen, {2000, 0, 3920, 1080}},
         8,
         5,
         {{0, 0, 1920, 272}, {0, 272, 1920, 544}, {0, 544, 1920, 816}, {0, 816, 1920, 1080}, {2000, 0, 3920, 1080}}},
    };
    for (const Case& c : cases) {
        const Rects out = cutIntoBands(c.in, c.threads, c.maxTiles);
        EXPECT_EQ(out, c.out) << c.what;
        EXPECT_LE(out.size(), std::max(c.maxTiles, c.in.size())) << c.what;
    }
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
        // The first square's cheapest partner (the second, 50) is taken by the third (20). The new box
        // then costs 50 with the first square, which the far square cannot beat.
        {"a rectangle whose cheapest partner was merged away takes the new box",
         {{0, 0, 10, 10}, {27, 0, 37, 10}, {15, 0, 25, 10}, {0, 100, 10, 110}},
         2,
         {{0, 100, 10, 110}, {0, 0, 37, 10}}},
        // (1, 2) goes first at 10. The first square then has two partners at 20: the square below it and
        // the new box; the square below comes first in the list and wins.
        {"after losing its partner, a tie goes to the older rectangle, not the new box",
         {{0, 0, 10, 10}, {12, 0, 22, 10}, {23, 0, 33, 10}, {0, 12, 10, 22}},
         2,
         {{12, 0, 33, 10}, {0, 0, 10, 22}}},
        // Widths of 2^31 and areas near 2^62 need every step in 64 bits.
        {"coordinates near +/-2^30",
         {{-(1 << 30), -(1 << 30), 0, 0}, {0, 0, 1 << 30, 1 << 30}, {-(1 << 30), 0, 0, 1 << 30}},
         2,
         {{0, 0, 1 << 30, 1 << 30}, {-(1 << 30), -(1 << 30), 0, 1 << 30}}},
        // The outer pair's box is 2^31 wide, one more than an i32 holds: in 32 bits its waste would come
        // out negative and win over the neighbours' 0.
        {"a box 2^31 wide is not cheap",
         {{-(1 << 30), 0, -(1 << 30) + 1, 1}, {(1 << 30) - 1, 0, 1 << 30, 1}, {0, 10, 1, 11}, {1, 10, 2, 11}},
         3,
         {{-(1 << 30), 0, -(1 << 30) + 1, 1}, {(1 << 30) - 1, 0, 1 << 30, 1}, {0, 10, 2, 11}}},
        // The square's area is 2^32: in 32 bits it would come out 0, and the waste of the square with its
        // neighbour (65535) would look like 2^32 and lose to the far pair's 99999.
        {"areas beyond 32 bits",
         {{0, 0, 65536, 65536}, {65536, 0, 65537, 1}, {200000, 0, 200001, 1}, {300000, 0, 300001, 1}},
         3,
         {{200000, 0, 200001, 1}, {300000, 0, 300001, 1}, {0, 0, 65537, 65536}}},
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

// Long lists. The reference examines every pair in every round, so the lists that go down to a small
// limit stay at a few hundred rectangles, and the lists of thousands go only a few rounds.

// `count` rectangles, each in its own cell of a grid of `columns` x `columns` cells of `cell` pixels, in
// random cell order, so no two overlap. Sizes and offsets come from a few values, so that many pairs
// waste the same area.
Rects disjointInCells(std::mt19937& rng, int count, int columns, int cell) {
    std::vector<int> cells(static_cast<size_t>(columns * columns));
    for (size_t i = 0; i < cells.size(); ++i)
        cells[i] = static_cast<int>(i);
    std::shuffle(cells.begin(), cells.end(), rng);
    const int sizes[] = {cell / 4, cell / 2, cell - 2};
    Rects out;
    for (int k = 0; k < count; ++k) {
        const int x = cells[static_cast<size_t>(k)] % columns * cell;
        const int y = cells[static_cast<size_t>(k)] / columns * cell;
        const int w = sizes[rng() % 3];
        const int h = sizes[rng() % 3];
        const int dx = rng() % 2 ? 0 : cell - 1 - w;
        const int dy = rng() % 2 ? 0 : cell - 1 - h;
        out.push_back({x + dx, y + dy, x + dx + w, y + dy + h});
    }
    return out;
}

// `count` equal squares on a lattice: every pair of neighbours wastes the same area, so almost every
// round is decided by the scan order.
Rects equalSquares(std::mt19937& rng, int count, int columns, bool shuffled) {
    Rects out;
    for (int k = 0; k < count; ++k)
        out.push_back({k % columns * 20, k / columns * 20, k % columns * 20 + 10, k / columns * 20 + 10});
    if (shuffled)
        std::shuffle(out.begin(), out.end(), rng);
    return out;
}

// A large square with small squares along its edges, where every small one's cheapest partner is the
// large one or the box that grows from it, so merging it away leaves many rectangles without their
// cached partner. Small squares may overlap each other.
Rects aroundOneLarge(std::mt19937& rng, int count) {
    Rects out;
    for (int k = 0; k < count; ++k) {
        const int along = static_cast<int>(rng() % 100) * 10;
        const int gap = static_cast<int>(rng() % 3);
        switch (rng() % 4) {
            case 0:
                out.push_back({1000 + along, 1000 - 10 - gap, 1010 + along, 1000 - gap});
                break;
            case 1:
                out.push_back({1000 + along, 2000 + gap, 1010 + along, 2010 + gap});
                break;
            case 2:
                out.push_back({1000 - 10 - gap, 1000 + along, 1000 - gap, 1010 + along});
                break;
            default:
                out.push_back({2000 + gap, 1000 + along, 2010 + gap, 1010 + along});
                break;
        }
    }
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(rng() % (out.size() + 1)), Rect{1000, 1000, 2000, 2000});
    return out;
}

// `count` rectangles scattered over `span` pixels, many overlapping, some empty.
Rects scattered(std::mt19937& rng, int count, int span) {
    Rects out;
    while (static_cast<int>(out.size()) < count) {
        const Rects some = randomRects(rng, 40, span);
        out.insert(out.end(), some.begin(), some.end());
    }
    out.resize(static_cast<size_t>(count));
    return out;
}

TEST(TilingRandomized, LongListsMatchThePlainReference) {
    enum class Shape { Disjoint, Equal, EqualShuffled, AroundOneLarge, Scattered };
    struct Case {
        Shape shape;
        int count;
        size_t maxTiles;
        int seeds;
        bool wholePipeline;  // also tileDirtyRects, which costs the reference a second reduction
    };
    const Case cases[] = {
        {Shape::Disjoint, 150, 64, 2, true},
        {Shape::Disjoint, 250, 64, 1, false},
        {Shape::Disjoint, 1000, 996, 1, true},
        {Shape::Disjoint, 2000, 1999, 1, false},
        {Shape::Equal, 150, 20, 2, true},
        {Shape::EqualShuffled, 150, 20, 2, false},
        {Shape::EqualShuffled, 1200, 1197, 1, false},
        {Shape::AroundOneLarge, 150, 10, 2, true},
        {Shape::AroundOneLarge, 1500, 1498, 1, false},
        {Shape::Scattered, 200, 3, 2, true},
        {Shape::Scattered, 1500, 1498, 1, false},
    };
    const Rect bounds{0, 0, 1920, 1080};
    for (const Case& c : cases) {
        for (int seed = 1; seed <= c.seeds; ++seed) {
            std::mt19937 rng(static_cast<uint32_t>(seed * 7919 + c.count));
            Rects in;
            switch (c.shape) {
                case Shape::Disjoint:
                    in = disjointInCells(rng, c.count, 60, 16);
                    break;
                case Shape::Equal:
                case Shape::EqualShuffled:
                    in = equalSquares(rng, c.count, 40, c.shape == Shape::EqualShuffled);
                    break;
                case Shape::AroundOneLarge:
                    in = aroundOneLarge(rng, c.count);
                    break;
                case Shape::Scattered:
                    in = scattered(rng, c.count, 2000);
                    break;
            }
            const std::string what = "shape " + std::to_string(static_cast<int>(c.shape)) + ", " +
                                     std::to_string(c.count) + " rectangles, seed " + std::to_string(seed);
            ASSERT_EQ(reduceToLimit(in, c.maxTiles), reference::reduce(in, c.maxTiles)) << what;
            if (c.wholePipeline) {
                ASSERT_EQ(tileDirtyRects(in, bounds, c.maxTiles), reference::tile(in, bounds, c.maxTiles)) << what;
            }
        }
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
