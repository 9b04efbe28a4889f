// Latency of one input hand-off, from a received InputEvents payload to the injection thread reaching
// its sink: parseInputEvents + InputInjector::post + the waiting thread waking and taking the batch.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "input/input_injector.h"
#include "input/input_sink.h"
#include "input/parse_input_events.h"

namespace {

// Counts the batches that arrived; the benchmark thread spins on the count.
class SignalSink : public InputSink {
  public:
    uint64_t inject(const InputBatch& batch, const InputTarget&) override {
        delivered.fetch_add(1, std::memory_order_release);
        return batch.size();
    }
    void releaseHeld() override {}

    std::atomic<uint64_t> delivered{0};
};

void putU16(std::vector<uint8_t>& bytes, uint16_t value) {
    bytes.push_back(static_cast<uint8_t>(value >> 8));
    bytes.push_back(static_cast<uint8_t>(value & 0xFF));
}

// A drag as a viewer sends it: pointer moves, with a left press after the first and a release at the end.
std::vector<uint8_t> dragPayload(size_t records) {
    std::vector<uint8_t> bytes;
    putU16(bytes, static_cast<uint16_t>(records));
    for (size_t i = 0; i < records; ++i) {
        const bool press = records > 1 && i == 1;
        const bool release = records > 2 && i == records - 1;
        bytes.push_back(press || release ? 2 : 1);             // MouseButton or MouseMove
        bytes.push_back(0);                                    // reserved
        bytes.push_back(0);                                    // left button
        bytes.push_back(press ? 1 : 0);                        // flags
        putU16(bytes, static_cast<uint16_t>(20000 + 97 * i));  // x
        putU16(bytes, static_cast<uint16_t>(31000 + 41 * i));  // y
        bytes.insert(bytes.end(), 8, 0);                       // wheels, code, reserved
    }
    return bytes;
}

void BM_InputHandoff(benchmark::State& state) {
    const std::vector<uint8_t> payload = dragPayload(static_cast<size_t>(state.range(0)));
    SignalSink sink;
    InputInjector injector(&sink);
    std::string error;
    if (!injector.start(error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::vector<double> samples;
    samples.reserve(static_cast<size_t>(state.max_iterations));
    uint64_t posted = 0;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        std::vector<InputEvent> batch;
        if (!parseInputEvents(payload.data(), payload.size(), batch)) {
            state.SkipWithError("payload rejected");
            break;
        }
        injector.post(std::move(batch));
        ++posted;
        while (sink.delivered.load(std::memory_order_acquire) < posted) {
        }
        const auto end = std::chrono::steady_clock::now();
        const double seconds = std::chrono::duration<double>(end - begin).count();
        state.SetIterationTime(seconds);
        samples.push_back(seconds * 1e6);
        // Untimed: lets the injection thread go back to sleep on its condition variable, as it is when
        // a real message arrives milliseconds after the previous one.
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    injector.stop();
    if (samples.empty())
        return;
    std::sort(samples.begin(), samples.end());
    state.counters["p50_us"] = samples[samples.size() / 2];
    state.counters["p99_us"] = samples[samples.size() * 99 / 100];
    state.counters["max_us"] = samples.back();
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Fixed iterations: the untimed sleep would otherwise stretch a manual-time run far beyond its budget.
BENCHMARK(BM_InputHandoff)
    ->ArgName("records")
    ->Arg(1)
    ->Arg(8)
    ->Arg(64)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(5000)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
