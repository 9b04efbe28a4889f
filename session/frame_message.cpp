#include "session/frame_message.h"

#include <cstring>
#include <memory>

#include "session/message_type.h"

namespace {

uint8_t* put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
    return p + 2;
}

uint8_t* put32(uint8_t* p, uint32_t v) {
    return put16(put16(p, v >> 16), v & 0xFFFF);
}

uint16_t clampedExtent(int32_t from, int32_t to) {
    // Computed in 64 bits: a difference of two i32 can overflow.
    const int64_t extent = static_cast<int64_t>(to) - from;
    return static_cast<uint16_t>(extent > 0 ? extent : 0);
}

}  // namespace

void writeFrameHeader(uint8_t* out,
                      uint8_t fixed0,
                      uint8_t codec,
                      uint8_t flag,
                      uint16_t frameWidth,
                      uint16_t frameHeight,
                      uint32_t frameNumber,
                      uint64_t timeMs,
                      const Rect& rect) {
    using O = FrameHeaderOffset;
    out[O::kFixed0] = fixed0;
    out[O::kCodec] = codec;
    out[O::kFlag] = flag;
    out[O::kFixed1] = 1;
    put16(out + O::kFrameWidth, frameWidth);
    put16(out + O::kFrameHeight, frameHeight);
    put32(out + O::kFrameNumber, frameNumber);
    put32(out + O::kTime, static_cast<uint32_t>(timeMs >> 32));
    put32(out + O::kTime + 4, static_cast<uint32_t>(timeMs));
    put16(out + O::kX, static_cast<uint32_t>(rect.left));
    put16(out + O::kY, static_cast<uint32_t>(rect.top));
    put16(out + O::kWidth, clampedExtent(rect.left, rect.right));
    put16(out + O::kHeight, clampedExtent(rect.top, rect.bottom));
}

bool sendFrame(tova::Transport& transport,
               uint8_t fixed0,
               uint8_t codec,
               uint8_t flag,
               uint16_t frameWidth,
               uint16_t frameHeight,
               uint32_t frameNumber,
               uint64_t timeMs,
               const EncodedTile& tile,
               std::string& error) {
    // The whole message, type byte included, in one buffer that goes to the transport as it is: the data
    // is copied exactly once. Uninitialised storage: every byte is written below.
    const size_t size = 1 + kFrameHeaderSize + tile.bytes.size();
    const auto message = std::make_unique_for_overwrite<uint8_t[]>(size);
    message[0] = toByte(MessageType::Frame);
    writeFrameHeader(message.get() + 1, fixed0, codec, flag, frameWidth, frameHeight, frameNumber, timeMs, tile.rect);
    if (!tile.bytes.empty())
        std::memcpy(message.get() + 1 + kFrameHeaderSize, tile.bytes.data(), tile.bytes.size());
    return transport.sendMessage(message.get(), size, error);
}
