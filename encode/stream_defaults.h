#pragma once

#include <cstdint>

// The picture's settings until the technician sends others, and what a setting of 0 stands for: the JPEG
// quality (which also scales the H.264 bit rate) and the frames a second.
inline constexpr uint32_t kDefaultQuality = 75;
inline constexpr uint32_t kDefaultMaxFps = 30;
