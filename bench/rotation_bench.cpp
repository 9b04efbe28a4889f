// rotatePixels on one whole 1920x1080 native image (the buffer a rotated output's frame is turned into on every
// presented frame), for each rotation, with the row copy of the identity as the floor.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "capture/rotation.h"

namespace {

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;
// DXGI staging mappings of this width are padded; use a stride larger than the row, as they are.
constexpr uint32_t kSourceStride = kWidth * 4 + 256;

void rotateWholeImage(benchmark::State& state) {
    const Rotation rotation = static_cast<Rotation>(state.range(0));
    std::vector<uint8_t> source(static_cast<size_t>(kSourceStride) * kHeight);
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = static_cast<uint8_t>(i * 131);
    uint32_t width = 0;
    uint32_t height = 0;
    desktopSize(rotation, kWidth, kHeight, width, height);
    std::vector<uint8_t> out(static_cast<size_t>(width) * height * 4);
    for (auto _ : state) {
        rotatePixels(rotation, source.data(), kSourceStride, kWidth, kHeight, out.data(), width * 4);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight * 4);
}
BENCHMARK(rotateWholeImage)
    ->ArgName("rotation")
    ->Arg(static_cast<int>(Rotation::Identity))
    ->Arg(static_cast<int>(Rotation::Rotate90))
    ->Arg(static_cast<int>(Rotation::Rotate180))
    ->Arg(static_cast<int>(Rotation::Rotate270))
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
