// sendFrame of a 4 MiB tile into a transport that only consumes the message, against the floor for
// building such a message: allocating a buffer of the same size and copying the data into it once.

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "session/frame_message.h"

namespace {

constexpr size_t kTileBytes = 4 * 1024 * 1024;

class ConsumingTransport : public tova::Transport {
  public:
    bool send(uint8_t, const std::string& payload, std::string&) override {
        benchmark::DoNotOptimize(payload.data());
        return true;
    }
    bool sendBytes(uint8_t, const uint8_t* data, size_t length, std::string&) override {
        benchmark::DoNotOptimize(data[length - 1]);
        benchmark::ClobberMemory();
        return true;
    }
    bool receive(uint8_t&, std::vector<uint8_t>&, bool& closed, std::string&) override {
        closed = true;
        return false;
    }
    void close() override {}
    bool isOpen() const override { return true; }
};

EncodedTile makeTile() {
    EncodedTile tile;
    tile.rect = Rect{0, 0, 1920, 1080};
    tile.bytes.resize(kTileBytes);
    for (size_t i = 0; i < tile.bytes.size(); ++i)
        tile.bytes[i] = static_cast<uint8_t>(i * 31);
    return tile;
}

void BM_SendFrame(benchmark::State& state) {
    const EncodedTile tile = makeTile();
    ConsumingTransport transport;
    std::string error;
    uint32_t frame = 0;
    for (auto _ : state) {
        const bool sent = sendFrame(transport, 0, 2, 0, 1920, 1080, ++frame, 5000, tile, error);
        benchmark::DoNotOptimize(sent);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kTileBytes));
}
BENCHMARK(BM_SendFrame)->Unit(benchmark::kMicrosecond);

void BM_AllocateAndCopy(benchmark::State& state) {
    const EncodedTile tile = makeTile();
    ConsumingTransport transport;
    std::string error;
    for (auto _ : state) {
        const size_t size = kFrameHeaderSize + tile.bytes.size();
        auto buffer = std::make_unique_for_overwrite<uint8_t[]>(size);
        std::memcpy(buffer.get() + kFrameHeaderSize, tile.bytes.data(), tile.bytes.size());
        const bool sent = transport.sendBytes(4, buffer.get(), size, error);
        benchmark::DoNotOptimize(sent);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kTileBytes));
}
BENCHMARK(BM_AllocateAndCopy)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
