#pragma once

// A second, deliberately plain rendering of the BGRA to NV12 conversion (encode/nv12_conversion.h), for
// tests and benchmarks to hold the fast kernels against: one pixel or one 2x2 block at a time, the
// formula as written, its own code, nothing shared with encode/nv12_conversion.cpp. Header-only; any
// thread may call it.

#include <cstddef>
#include <cstdint>

namespace reference {

inline int clampTo(int v, int low, int high) {
    return v < low ? low : (v > high ? high : v);
}

// Same arguments and layout as convertBgraToNv12.
inline void convertBgraToNv12(const uint8_t* bgra, size_t pitch, uint32_t width, uint32_t height, uint8_t* nv12) {
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t* p = bgra + y * pitch + size_t{x} * 4;
            const int b = p[0], g = p[1], r = p[2];
            const int luma = ((47 * r + 157 * g + 16 * b + 128) >> 8) + 16;
            nv12[size_t{y} * width + x] = static_cast<uint8_t>(clampTo(luma, 16, 235));
        }
    }
    uint8_t* chroma = nv12 + size_t{width} * height;
    for (uint32_t y = 0; y + 1 < height; y += 2) {
        for (uint32_t x = 0; x + 1 < width; x += 2) {
            int sum[3] = {0, 0, 0};
            for (uint32_t dy = 0; dy < 2; ++dy)
                for (uint32_t dx = 0; dx < 2; ++dx)
                    for (int c = 0; c < 3; ++c)
                        sum[c] += bgra[(y + dy) * pitch + size_t{x + dx} * 4 + c];
            const int b = sum[0] >> 2, g = sum[1] >> 2, r = sum[2] >> 2;
            const int u = ((112 * b - 86 * g - 26 * r + 128) >> 8) + 128;
            const int v = ((112 * r - 102 * g - 10 * b + 128) >> 8) + 128;
            chroma[size_t{y / 2} * width + x] = static_cast<uint8_t>(clampTo(u, 16, 240));
            chroma[size_t{y / 2} * width + x + 1] = static_cast<uint8_t>(clampTo(v, 16, 240));
        }
    }
}

// The exact BT.709 limited-range values of one colour, unrounded: Y in 16..235, U and V in 16..240 (Kr 0.2126,
// Kb 0.0722; luma spans 219 levels, chroma 224). What the fixed-point conversion approximates, and what the
// GPU's video processor computes before it rounds.
struct ExactYuv {
    double y, u, v;
};
inline ExactYuv bt709Exact(double b, double g, double r) {
    constexpr double kr = 0.2126, kb = 0.0722, kg = 1.0 - kr - kb;
    const double luma = kr * r + kg * g + kb * b;  // 0..255
    return {16.0 + 219.0 / 255.0 * luma, 128.0 + 224.0 / 255.0 * (b - luma) / (2.0 * (1.0 - kb)),
            128.0 + 224.0 / 255.0 * (r - luma) / (2.0 * (1.0 - kr))};
}

}  // namespace reference
