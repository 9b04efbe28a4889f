// sendJpegTile into a transport that does what WsTransport does up to the WinHTTP call, for a 64 KiB tile (a
// typical JPEG tile) and a 4 MiB one, against two references: the path sendFrame took before it built the
// message with its type byte (header and data in one buffer, then sendBytes copies it all again behind the
// type byte), and the floor for building such a message (allocating a buffer of the same size and copying
// the data into it once).

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <mutex>

#include "session/frame_message.h"
#include "transport/outgoing_message.h"

namespace {

// WsTransport's sends without the socket: the same checks, the same buffer for sendBytes (the shared
// helpers), the send mutex; the message is then only read where WinHttpWebSocketSend would take it.
class ConsumingTransport : public tova::Transport {
  public:
    bool send(uint8_t type, const std::string& payload, std::string& error) override {
        return sendBytes(type, reinterpret_cast<const uint8_t*>(payload.data()), payload.size(), error);
    }
    bool sendBytes(uint8_t type, const uint8_t* data, size_t length, std::string& error) override {
        if (!isOpen()) {
            error = "not connected";
            return false;
        }
        if (length > tova::kMaxSendPayload) {
            error = "message too large";
            return false;
        }
        const std::unique_ptr<uint8_t[]> message = tova::prefixTypeByte(type, data, length);
        return consume(message.get(), length + 1);
    }
    bool sendMessage(const uint8_t* message, size_t length, std::string& error) override {
        if (!isOpen()) {
            error = "not connected";
            return false;
        }
        if (!tova::checkOutgoingMessage(length, error))
            return false;
        return consume(message, length);
    }
    bool receive(uint8_t&, std::vector<uint8_t>&, bool& closed, std::string&) override {
        closed = true;
        return false;
    }
    void close() override {}
    bool isOpen() const override {
        std::lock_guard guard(stateLock_);
        return true;
    }

  private:
    bool consume(const uint8_t* message, size_t length) {
        std::lock_guard guard(sendMutex_);
        benchmark::DoNotOptimize(message);
        benchmark::DoNotOptimize(message[length - 1]);
        benchmark::ClobberMemory();
        return true;
    }

    mutable std::mutex stateLock_;
    std::mutex sendMutex_;
};

EncodedTile makeTile(size_t bytes) {
    EncodedTile tile;
    tile.rect = Rect{0, 0, 1920, 1080};
    tile.bytes.resize(bytes);
    for (size_t i = 0; i < tile.bytes.size(); ++i)
        tile.bytes[i] = static_cast<uint8_t>(i * 31);
    return tile;
}

void setBytes(benchmark::State& state, size_t tileBytes) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(tileBytes));
}

void BM_SendFrame(benchmark::State& state) {
    const EncodedTile tile = makeTile(static_cast<size_t>(state.range(0)));
    ConsumingTransport transport;
    std::string error;
    uint32_t frame = 0;
    for (auto _ : state) {
        const bool sent = sendJpegTile(transport, tile, 1920, 1080, false, ++frame, 5000, error);
        benchmark::DoNotOptimize(sent);
    }
    setBytes(state, tile.bytes.size());
}
BENCHMARK(BM_SendFrame)->Arg(64 << 10)->Arg(4 << 20)->Unit(benchmark::kMicrosecond);

// What sendFrame did before: header and data in one buffer, then sendBytes, which copies it again.
void BM_SendFrameThroughSendBytes(benchmark::State& state) {
    const EncodedTile tile = makeTile(static_cast<size_t>(state.range(0)));
    ConsumingTransport transport;
    std::string error;
    uint32_t frame = 0;
    for (auto _ : state) {
        const size_t size = kFrameHeaderSize + tile.bytes.size();
        const auto message = std::make_unique_for_overwrite<uint8_t[]>(size);
        writeFrameHeader(
            message.get(),
            FrameHeader{
                .frameWidth = 1920, .frameHeight = 1080, .frameNumber = ++frame, .timeMs = 5000, .rect = tile.rect});
        std::memcpy(message.get() + kFrameHeaderSize, tile.bytes.data(), tile.bytes.size());
        const bool sent = transport.sendBytes(4, message.get(), size, error);
        benchmark::DoNotOptimize(sent);
    }
    setBytes(state, tile.bytes.size());
}
BENCHMARK(BM_SendFrameThroughSendBytes)->Arg(64 << 10)->Arg(4 << 20)->Unit(benchmark::kMicrosecond);

void BM_AllocateAndCopy(benchmark::State& state) {
    const EncodedTile tile = makeTile(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        const size_t size = 1 + kFrameHeaderSize + tile.bytes.size();
        const auto buffer = std::make_unique_for_overwrite<uint8_t[]>(size);
        std::memcpy(buffer.get() + 1 + kFrameHeaderSize, tile.bytes.data(), tile.bytes.size());
        benchmark::DoNotOptimize(buffer.get());
        benchmark::ClobberMemory();
    }
    setBytes(state, tile.bytes.size());
}
BENCHMARK(BM_AllocateAndCopy)->Arg(64 << 10)->Arg(4 << 20)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
