// tileDirtyRects against the plain reference (testing/reference_tiling.h), which examines every pair in
// every reduction round, on one 1920x1080 frame with the session loop's limit of 64 tiles:
// - disjoint lists of 65 to 3000 rectangles, where the merge keeps them all and the reduction does the
//   work;
// - typical lists under 64 rectangles, many overlapping, where the merge does the work and no reduction
//   round runs.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "capture/tiling.h"
#include "testing/reference_tiling.h"

namespace {

constexpr Rect kFrame{0, 0, 1920, 1080};
constexpr size_t kMaxTiles = 64;

// `count` rectangles, each inside its own 24x24 cell of the frame (80 x 45 cells), in random cell order,
// with random sizes and at least one pixel between cells, so that no two overlap.
std::vector<Rect> disjointRects(int count) {
    constexpr int kCell = 24;
    constexpr int kColumns = 1920 / kCell;
    std::mt19937 rng(static_cast<uint32_t>(count));
    std::vector<int> cells(kColumns * (1080 / kCell));
    for (size_t i = 0; i < cells.size(); ++i)
        cells[i] = static_cast<int>(i);
    std::shuffle(cells.begin(), cells.end(), rng);
    std::vector<Rect> out;
    for (int k = 0; k < count; ++k) {
        const int x = cells[static_cast<size_t>(k)] % kColumns * kCell;
        const int y = cells[static_cast<size_t>(k)] / kColumns * kCell;
        const int w = 1 + static_cast<int>(rng() % (kCell - 1));
        const int h = 1 + static_cast<int>(rng() % (kCell - 1));
        const int dx = static_cast<int>(rng() % static_cast<uint32_t>(kCell - w));
        const int dy = static_cast<int>(rng() % static_cast<uint32_t>(kCell - h));
        out.push_back({x + dx, y + dy, x + dx + w, y + dy + h});
    }
    return out;
}

// `count` rectangles of 8 to 200 pixels a side over the frame, some reaching past its edges, the way
// text, controls and cursor trails come out of a duplication frame: many overlap.
std::vector<Rect> overlappingRects(int count) {
    std::mt19937 rng(static_cast<uint32_t>(1000 + count));
    std::vector<Rect> out;
    for (int k = 0; k < count; ++k) {
        const int x = static_cast<int>(rng() % 2000) - 40;
        const int y = static_cast<int>(rng() % 1140) - 30;
        const int w = 8 + static_cast<int>(rng() % 193);
        const int h = 8 + static_cast<int>(rng() % 193);
        out.push_back({x, y, x + w, y + h});
    }
    return out;
}

template <typename Tile>
void run(benchmark::State& state, const std::vector<Rect>& rects, Tile tile) {
    size_t tiles = 0;
    for (auto _ : state) {
        std::vector<Rect> out = tile(rects, kFrame, kMaxTiles);
        tiles = out.size();
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.counters["tiles"] = static_cast<double>(tiles);
}

void BM_DisjointNew(benchmark::State& state) {
    run(state, disjointRects(static_cast<int>(state.range(0))), tileDirtyRects);
}
void BM_DisjointReference(benchmark::State& state) {
    run(state, disjointRects(static_cast<int>(state.range(0))), reference::tile);
}
void BM_OverlappingNew(benchmark::State& state) {
    run(state, overlappingRects(static_cast<int>(state.range(0))), tileDirtyRects);
}
void BM_OverlappingReference(benchmark::State& state) {
    run(state, overlappingRects(static_cast<int>(state.range(0))), reference::tile);
}

BENCHMARK(BM_DisjointNew)->Arg(65)->Arg(100)->Arg(200)->Arg(300)->Arg(1000)->Arg(3000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DisjointReference)->Arg(65)->Arg(100)->Arg(200)->Arg(300)->Arg(1000)->Unit(benchmark::kMicrosecond);
// About n^3 / 6 pair costs: seconds at 3000, so one iteration.
BENCHMARK(BM_DisjointReference)->Arg(3000)->Iterations(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OverlappingNew)->Arg(8)->Arg(32)->Arg(63)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OverlappingReference)->Arg(8)->Arg(32)->Arg(63)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
