#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "encode/encoded_tile.h"
#include "session/frame_codec.h"
#include "transport/transport.h"

inline constexpr size_t kFrameHeaderSize = 28;

// Where each field of the header sits, in bytes from its start.
struct FrameHeaderOffset {
    static constexpr size_t kFixed0 = 0;
    static constexpr size_t kCodec = 1;
    static constexpr size_t kFlag = 2;
    static constexpr size_t kFixed1 = 3;
    static constexpr size_t kFrameWidth = 4;
    static constexpr size_t kFrameHeight = 6;
    static constexpr size_t kFrameNumber = 8;
    static constexpr size_t kTime = 12;
    static constexpr size_t kX = 20;
    static constexpr size_t kY = 22;
    static constexpr size_t kWidth = 24;
    static constexpr size_t kHeight = 26;
};

// Writes the header, big-endian: fixed0, codec, flag, 1, frame width and height (low 16 bits), frame
// number, time, the rectangle's left and top (low 16 bits) and its width and height (clamped at 0).
void writeFrameHeader(uint8_t* out,
                      uint8_t fixed0,
                      uint8_t codec,
                      uint8_t flag,
                      uint16_t frameWidth,
                      uint16_t frameHeight,
                      uint32_t frameNumber,
                      uint64_t timeMs,
                      const Rect& rect);

// Sends one Frame message: the type byte, the header and the tile's bytes, built in one buffer of the
// message's final size and handed to Transport::sendMessage as it is, so the data is copied once on its
// way to the socket. Returns the send's result with the transport's error text.
[[nodiscard]] bool sendFrame(tova::Transport& transport,
                             uint8_t fixed0,
                             uint8_t codec,
                             uint8_t flag,
                             uint16_t frameWidth,
                             uint16_t frameHeight,
                             uint32_t frameNumber,
                             uint64_t timeMs,
                             const EncodedTile& tile,
                             std::string& error);
