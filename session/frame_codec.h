#pragma once

#include <cstdint>

// What the 28-byte header of a Frame message says about the image that follows it; also the technician's
// `codec` setting, where 3 selects H.264 and every other value JPEG tiles.
enum class FrameCodec : uint8_t {
    Jpeg = 2,
    H264 = 3,
};

constexpr uint32_t codecNumber(FrameCodec codec) {
    return static_cast<uint32_t>(codec);
}
