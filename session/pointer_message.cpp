#include "session/pointer_message.h"

#include <cstring>
#include <memory>

#include "session/message_type.h"

namespace {

void put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

void put32(uint8_t* p, uint32_t v) {
    put16(p, v >> 16);
    put16(p + 2, v & 0xFFFF);
}

}  // namespace

void writePointerPosition(uint8_t* out, const PointerPosition& position) {
    using O = PointerPositionOffset;
    out[O::kFlags] = position.visible ? kPointerVisible : 0;
    out[O::kReserved] = 0;
    put16(out + O::kFrameWidth, position.frameWidth);
    put16(out + O::kFrameHeight, position.frameHeight);
    put32(out + O::kFrameNumber, position.frameNumber);
    put32(out + O::kTime, static_cast<uint32_t>(position.timeMs >> 32));
    put32(out + O::kTime + 4, static_cast<uint32_t>(position.timeMs));
    put16(out + O::kX, position.x);
    put16(out + O::kY, position.y);
    put32(out + O::kShapeId, position.shapeId);
}

bool sendPointerPosition(tova::Transport& transport, const PointerPosition& position, std::string& error) {
    uint8_t message[1 + kPointerPositionSize];
    message[0] = toByte(MessageType::PointerPosition);
    writePointerPosition(message + 1, position);
    return transport.sendMessage(message, sizeof message, error);
}

bool sendPointerShape(tova::Transport& transport, uint32_t id, const PointerShape& shape, std::string& error) {
    using O = PointerShapeOffset;
    const size_t size = 1 + kPointerShapeHeaderSize + shape.pixels.size();
    const auto message = std::make_unique_for_overwrite<uint8_t[]>(size);
    message[0] = toByte(MessageType::PointerShape);
    uint8_t* header = message.get() + 1;
    put32(header + O::kId, id);
    put16(header + O::kWidth, shape.width);
    put16(header + O::kHeight, shape.height);
    put16(header + O::kHotspotX, shape.hotspotX);
    put16(header + O::kHotspotY, shape.hotspotY);
    if (!shape.pixels.empty())
        std::memcpy(header + O::kPixels, shape.pixels.data(), shape.pixels.size());
    return transport.sendMessage(message.get(), size, error);
}
