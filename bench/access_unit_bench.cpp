// completeAccessUnit on the outputs of a 4K stream: a 1 MiB IDR output without parameter sets (the header is put
// in front, a copy of the whole output), the same with them (read up to the first slice only), and a 64 KiB
// P-frame output (read up to its first slice), against a plain copy of the 1 MiB output as the floor.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "encode/access_unit.h"

namespace {

const std::vector<uint8_t> kHeader = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x33, 0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80};

// An Annex B output: an access unit delimiter, then one slice NAL unit of type `sliceType` filled to `size` bytes
// with payload that holds no start code.
std::vector<uint8_t> output(uint8_t sliceType, size_t size, bool withHeader) {
    std::vector<uint8_t> data = {0, 0, 0, 1, 0x09, 0xF0};
    if (withHeader)
        data.insert(data.end(), kHeader.begin(), kHeader.end());
    data.insert(data.end(), {0, 0, 0, 1, sliceType});
    for (size_t i = 0; data.size() < size; ++i)
        data.push_back(static_cast<uint8_t>(0x10 + i % 0xE0));
    return data;
}

void complete(benchmark::State& state, uint8_t sliceType, size_t size, bool withHeader) {
    const std::vector<uint8_t> data = output(sliceType, size, withHeader);
    const auto header = [] { return kHeader; };
    for (auto _ : state) {
        EncodedSample sample{data, false, 0};
        benchmark::DoNotOptimize(completeAccessUnit(sample, header));
        benchmark::DoNotOptimize(sample.data.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void idrWithoutParameterSets(benchmark::State& state) {
    complete(state, 0x65, 1 << 20, false);
}
void idrWithParameterSets(benchmark::State& state) {
    complete(state, 0x65, 1 << 20, true);
}
void predictedFrame(benchmark::State& state) {
    complete(state, 0x41, 64 << 10, false);
}
// The floor of every case above: making the sample (a copy of the output) without looking into it.
void copyOnly(benchmark::State& state) {
    const std::vector<uint8_t> data = output(0x65, 1 << 20, false);
    for (auto _ : state) {
        EncodedSample sample{data, false, 0};
        benchmark::DoNotOptimize(sample.data.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(idrWithoutParameterSets)->Unit(benchmark::kMicrosecond);
BENCHMARK(idrWithParameterSets)->Unit(benchmark::kMicrosecond);
BENCHMARK(predictedFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(copyOnly)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
