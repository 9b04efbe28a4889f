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

Rect wholeFrame(uint32_t width, uint32_t height) {
    return Rect{0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height)};
}

}  // namespace

void writeFrameHeader(uint8_t* out, const FrameHeader& header) {
    using O = FrameHeaderOffset;
    out[O::kFixed0] = 0;
    out[O::kCodec] = static_cast<uint8_t>(header.codec);
    out[O::kFlag] = header.flag ? 1 : 0;
    out[O::kFixed1] = 1;
    put16(out + O::kFrameWidth, header.frameWidth);
    put16(out + O::kFrameHeight, header.frameHeight);
    put32(out + O::kFrameNumber, header.frameNumber);
    put32(out + O::kTime, static_cast<uint32_t>(header.timeMs >> 32));
    put32(out + O::kTime + 4, static_cast<uint32_t>(header.timeMs));
    put16(out + O::kX, static_cast<uint32_t>(header.rect.left));
    put16(out + O::kY, static_cast<uint32_t>(header.rect.top));
    put16(out + O::kWidth, clampedExtent(header.rect.left, header.rect.right));
    put16(out + O::kHeight, clampedExtent(header.rect.top, header.rect.bottom));
}

bool sendFrame(tova::Transport& transport,
               const FrameHeader& header,
               const uint8_t* data,
               size_t size,
               std::string& error) {
    // The whole message, type byte included, in one buffer that goes to the transport as it is: the data
    // is copied exactly once. Uninitialised storage: every byte is written below.
    const size_t length = 1 + kFrameHeaderSize + size;
    const auto message = std::make_unique_for_overwrite<uint8_t[]>(length);
    message[0] = toByte(MessageType::Frame);
    writeFrameHeader(message.get() + 1, header);
    if (size != 0)
        std::memcpy(message.get() + 1 + kFrameHeaderSize, data, size);
    return transport.sendMessage(message.get(), length, error);
}

bool sendJpegTile(tova::Transport& transport,
                  const EncodedTile& tile,
                  uint32_t frameWidth,
                  uint32_t frameHeight,
                  bool fullFrame,
                  uint32_t frameNumber,
                  uint64_t timeMs,
                  std::string& error) {
    const FrameHeader header{
        .codec = FrameCodec::Jpeg,
        .flag = fullFrame,
        .frameWidth = static_cast<uint16_t>(frameWidth),
        .frameHeight = static_cast<uint16_t>(frameHeight),
        .frameNumber = frameNumber,
        .timeMs = timeMs,
        .rect = tile.rect,
    };
    return sendFrame(transport, header, tile.bytes.data(), tile.bytes.size(), error);
}

bool sendPrimer(tova::Transport& transport,
                const std::vector<uint8_t>& jpeg,
                uint32_t width,
                uint32_t height,
                uint32_t frameNumber,
                uint64_t timeMs,
                std::string& error) {
    // A primer is always a full frame: the viewer may drop whatever it showed before.
    const FrameHeader header{
        .codec = FrameCodec::Jpeg,
        .flag = true,
        .frameWidth = static_cast<uint16_t>(width),
        .frameHeight = static_cast<uint16_t>(height),
        .frameNumber = frameNumber,
        .timeMs = timeMs,
        .rect = wholeFrame(width, height),
    };
    return sendFrame(transport, header, jpeg.data(), jpeg.size(), error);
}

bool sendVideoSample(tova::Transport& transport,
                     const EncodedSample& sample,
                     uint32_t frameWidth,
                     uint32_t frameHeight,
                     uint32_t frameNumber,
                     uint64_t timeMs,
                     std::string& error) {
    const FrameHeader header{
        .codec = FrameCodec::H264,
        .flag = sample.keyFrame,
        .frameWidth = static_cast<uint16_t>(frameWidth),
        .frameHeight = static_cast<uint16_t>(frameHeight),
        .frameNumber = frameNumber,
        .timeMs = timeMs,
        .rect = wholeFrame(frameWidth, frameHeight),
    };
    return sendFrame(transport, header, sample.data.data(), sample.data.size(), error);
}
