#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/rect.h"
#include "encode/encoded_tile.h"
#include "encode/video_encoder.h"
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

// What a Frame message's header says; its two fixed bytes (0 and 1) are the writer's.
struct FrameHeader {
    FrameCodec codec = FrameCodec::Jpeg;
    // JPEG: the tile belongs to a full frame (every primer does); H.264: the sample is a key frame.
    bool flag = false;
    uint16_t frameWidth = 0;  // the captured output's size (its low 16 bits)
    uint16_t frameHeight = 0;
    uint32_t frameNumber = 0;  // the same for every tile or sample cut from one captured frame
    uint64_t timeMs = 0;       // nowMs when the message was built
    Rect rect;                 // the data's rectangle within the frame
};

// Writes the 28 header bytes, big-endian: 0, codec, flag, 1, frame width and height, frame number, time,
// the rectangle's left and top (low 16 bits) and its width and height (clamped at 0, low 16 bits).
void writeFrameHeader(uint8_t* out, const FrameHeader& header);

// Sends one Frame message: the type byte, the header and `size` bytes of data, built in one buffer of the
// message's final size and handed to Transport::sendMessage as it is, so the data is copied once on its
// way to the socket. Returns the send's result with the transport's error text. `data` may be null when
// `size` is 0.
[[nodiscard]] bool sendFrame(tova::Transport& transport,
                             const FrameHeader& header,
                             const uint8_t* data,
                             size_t size,
                             std::string& error);

// The three kinds of Frame message, each with the header its sender owes the viewer.

// One JPEG tile of a captured frame of frameWidth x frameHeight; `fullFrame` when the capture reported the
// whole output dirty.
[[nodiscard]] bool sendJpegTile(tova::Transport& transport,
                                const EncodedTile& tile,
                                uint32_t frameWidth,
                                uint32_t frameHeight,
                                bool fullFrame,
                                uint32_t frameNumber,
                                uint64_t timeMs,
                                std::string& error);

// A primer: one JPEG of the whole output of width x height, always marked as a full frame.
[[nodiscard]] bool sendPrimer(tova::Transport& transport,
                              const std::vector<uint8_t>& jpeg,
                              uint32_t width,
                              uint32_t height,
                              uint32_t frameNumber,
                              uint64_t timeMs,
                              std::string& error);

// One H.264 output sample of a frame of frameWidth x frameHeight, flagged when it is a key frame; its
// rectangle is the whole frame.
[[nodiscard]] bool sendVideoSample(tova::Transport& transport,
                                   const EncodedSample& sample,
                                   uint32_t frameWidth,
                                   uint32_t frameHeight,
                                   uint32_t frameNumber,
                                   uint64_t timeMs,
                                   std::string& error);
