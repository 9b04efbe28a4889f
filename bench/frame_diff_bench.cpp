// FrameDiff::diff on two 1920x1080 BGRA frames against a plain memcmp of the whole frame (8 MiB), for the
// patterns a GDI capture sees: identical frames (an idle screen, the common case), one changed pixel (a
// caret), a window-sized block (800x600) and every pixel changed; with the SSE2 and the AVX2 loop, and the
// plain reference (testing/reference_frame_diff.h) for scale. The rows are 64-byte aligned and width * 4
// bytes apart, as in the GDI grab's DIB section. memcmp stops at the first difference, so only its
// identical-frames figure is the cost of a whole frame.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "capture/frame_diff.h"
#include "testing/reference_frame_diff.h"

namespace {

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;
constexpr size_t kStride = size_t{kWidth} * 4;
constexpr size_t kBytes = kStride * kHeight;

enum class Pattern { Identical, OnePixel, Window, Everything };

struct FreeDeleter {
    void operator()(uint8_t* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<uint8_t, FreeDeleter>;

Buffer allocate() {
    return Buffer(static_cast<uint8_t*>(std::aligned_alloc(64, kBytes)));
}

struct Frames {
    Buffer previous = allocate();
    Buffer current = allocate();
};

// A desktop-like picture (smooth gradients, alpha 0xFF) and a copy of it with `pattern` applied.
Frames makeFrames(Pattern pattern) {
    Frames f;
    uint8_t* a = f.previous.get();
    for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x) {
            uint8_t* p = a + y * kStride + x * 4;
            p[0] = static_cast<uint8_t>(x);
            p[1] = static_cast<uint8_t>(y);
            p[2] = static_cast<uint8_t>(x + y);
            p[3] = 0xFF;
        }
    }
    uint8_t* b = f.current.get();
    std::memcpy(b, a, kBytes);
    auto touch = [&](uint32_t x, uint32_t y) { b[y * kStride + x * 4 + 1] ^= 0x40; };
    switch (pattern) {
        case Pattern::Identical:
            break;
        case Pattern::OnePixel:
            touch(kWidth / 2, kHeight / 2);
            break;
        case Pattern::Window:
            for (uint32_t y = 200; y < 800; ++y) {
                for (uint32_t x = 400; x < 1200; ++x)
                    touch(x, y);
            }
            break;
        case Pattern::Everything:
            for (uint32_t y = 0; y < kHeight; ++y) {
                for (uint32_t x = 0; x < kWidth; ++x)
                    touch(x, y);
            }
            break;
    }
    return f;
}

void BM_Memcmp(benchmark::State& state, Pattern pattern) {
    const Frames f = makeFrames(pattern);
    for (auto _ : state) {
        int result = std::memcmp(f.previous.get(), f.current.get(), kBytes);
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * static_cast<int64_t>(kBytes));
}

void BM_FrameDiff(benchmark::State& state, Pattern pattern, FrameDiff::Simd simd) {
    const Frames f = makeFrames(pattern);
    FrameDiff diff(simd);
    if (diff.simd() != simd) {
        state.SkipWithError("this processor has no AVX2");
        return;
    }
    std::vector<Rect> changed;
    for (auto _ : state) {
        diff.diff({f.previous.get(), kStride}, {f.current.get(), kStride}, kWidth, kHeight, changed);
        benchmark::DoNotOptimize(changed.data());
        benchmark::ClobberMemory();
    }
    state.counters["rects"] = static_cast<double>(changed.size());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * static_cast<int64_t>(kBytes));
}

void BM_Reference(benchmark::State& state, Pattern pattern) {
    const Frames f = makeFrames(pattern);
    size_t rects = 0;
    for (auto _ : state) {
        std::vector<Rect> changed = reference::frameDiff(f.previous.get(), kStride, f.current.get(), kStride, kWidth,
                                                         kHeight, FrameDiff::kCellSize);
        rects = changed.size();
        benchmark::DoNotOptimize(changed.data());
    }
    state.counters["rects"] = static_cast<double>(rects);
}

using Simd = FrameDiff::Simd;

BENCHMARK_CAPTURE(BM_Memcmp, identical, Pattern::Identical)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Memcmp, one_pixel, Pattern::OnePixel)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Memcmp, window, Pattern::Window)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Memcmp, everything, Pattern::Everything)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FrameDiff, identical_sse2, Pattern::Identical, Simd::Sse2)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FrameDiff, identical_avx2, Pattern::Identical, Simd::Avx2)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FrameDiff, one_pixel_sse2, Pattern::OnePixel, Simd::Sse2)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FrameDiff, one_pixel_avx2, Pattern::OnePixel, Simd::Avx2)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FrameDiff, window_sse2, Pattern::Window, Simd::Sse2)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FrameDiff, window_avx2, Pattern::Window, Simd::Avx2)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FrameDiff, everything_sse2, Pattern::Everything, Simd::Sse2)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FrameDiff, everything_avx2, Pattern::Everything, Simd::Avx2)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Reference, identical, Pattern::Identical)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Reference, window, Pattern::Window)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
