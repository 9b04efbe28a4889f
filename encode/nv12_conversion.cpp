// PLACEHOLDER: the plain scalar conversion, to be replaced by the optimised version (see the header).
#include "encode/nv12_conversion.h"

#include <algorithm>
#include <cstddef>

namespace {

uint8_t clampTo(int value, int low, int high) {
    return static_cast<uint8_t>(std::clamp(value, low, high));
}

}  // namespace

void convertBgraToNv12(const uint8_t* bgra, uint32_t stride, uint32_t width, uint32_t height, uint8_t* nv12) {
    uint8_t* luma = nv12;
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* row = bgra + static_cast<size_t>(y) * stride;
        for (uint32_t x = 0; x < width; ++x) {
            const int b = row[x * 4], g = row[x * 4 + 1], r = row[x * 4 + 2];
            luma[static_cast<size_t>(y) * width + x] = clampTo(((47 * r + 157 * g + 16 * b) >> 8) + 16, 16, 235);
        }
    }
    uint8_t* chroma = nv12 + static_cast<size_t>(width) * height;
    for (uint32_t y = 0; y + 1 < height; y += 2) {
        const uint8_t* top = bgra + static_cast<size_t>(y) * stride;
        const uint8_t* bottom = top + stride;
        uint8_t* out = chroma + static_cast<size_t>(y / 2) * width;
        for (uint32_t x = 0; x + 1 < width; x += 2) {
            int sum[3];
            for (int c = 0; c < 3; ++c)
                sum[c] = (top[x * 4 + c] + top[x * 4 + 4 + c] + bottom[x * 4 + c] + bottom[x * 4 + 4 + c]) >> 2;
            const int b = sum[0], g = sum[1], r = sum[2];
            // >> on a negative int is an arithmetic shift (floor) with every compiler this builds with.
            out[x] = clampTo(((112 * b - 87 * g - 26 * r) >> 8) + 128, 16, 240);
            out[x + 1] = clampTo(((112 * r - 102 * g - 10 * b) >> 8) + 128, 16, 240);
        }
    }
}
