#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "capture/pointer_shape.h"
#include "transport/transport.h"

// The two pointer messages, big-endian like the Frame header.
//
// PointerPosition (MessageType 8), 26 bytes: flags (bit 0: the pointer is shown on the captured display), 0,
// the frame width and height of the picture it belongs to (low 16 bits, as in the Frame header), the number of
// the last captured frame and the time (nowMs) when it was sent, the hotspot's x and y from the display's top
// left corner in its pixels (0 while hidden), and the id of the shape it wears (0 while hidden).
//
// PointerShape (MessageType 9), 12 bytes and the pixels: the shape's id (not 0), its width and height (1 to
// kMaxPointerSide), the hotspot's x and y inside it, then width x height pixels, 4 bytes each in the order
// blue, green, red, alpha (straight alpha), rows top-down. Sent once per stream for each shape, before the
// first position that wears it.
inline constexpr size_t kPointerPositionSize = 26;
inline constexpr size_t kPointerShapeHeaderSize = 12;
inline constexpr size_t kPointerShapeMaxSize = kPointerShapeHeaderSize + kMaxPointerSide * kMaxPointerSide * 4;
inline constexpr uint8_t kPointerVisible = 0x01;

struct PointerPositionOffset {
    static constexpr size_t kFlags = 0;
    static constexpr size_t kReserved = 1;
    static constexpr size_t kFrameWidth = 2;
    static constexpr size_t kFrameHeight = 4;
    static constexpr size_t kFrameNumber = 6;
    static constexpr size_t kTime = 10;
    static constexpr size_t kX = 18;
    static constexpr size_t kY = 20;
    static constexpr size_t kShapeId = 22;
};

struct PointerShapeOffset {
    static constexpr size_t kId = 0;
    static constexpr size_t kWidth = 4;
    static constexpr size_t kHeight = 6;
    static constexpr size_t kHotspotX = 8;
    static constexpr size_t kHotspotY = 10;
    static constexpr size_t kPixels = 12;
};

struct PointerPosition {
    bool visible = false;
    uint16_t frameWidth = 0;
    uint16_t frameHeight = 0;
    uint32_t frameNumber = 0;
    uint64_t timeMs = 0;
    uint16_t x = 0;
    uint16_t y = 0;
    uint32_t shapeId = 0;
    friend bool operator==(const PointerPosition&, const PointerPosition&) = default;
};

// Writes the kPointerPositionSize bytes of `position` at `out`.
void writePointerPosition(uint8_t* out, const PointerPosition& position);

// Send one message each through Transport::sendMessage; the transport's result and error text.
[[nodiscard]] bool sendPointerPosition(tova::Transport& transport, const PointerPosition& position, std::string& error);
// `shape` must be a converted one (sides 1 to kMaxPointerSide, width * height * 4 bytes of pixels).
[[nodiscard]] bool sendPointerShape(tova::Transport& transport,
                                    uint32_t id,
                                    const PointerShape& shape,
                                    std::string& error);
