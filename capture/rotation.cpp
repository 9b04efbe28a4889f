#include "capture/rotation.h"

#include <algorithm>
#include <cstring>

namespace {

// Pixels are moved in square blocks so that the column-wise side of a 90 or 270 degree turn stays in cache.
constexpr uint32_t kBlock = 32;

// Calls place(nativeX, nativeY, desktopX, desktopY) for every pixel, block by block.
template <typename Place>
void forEachPixel(uint32_t nativeWidth, uint32_t nativeHeight, Place place) {
    for (uint32_t by = 0; by < nativeHeight; by += kBlock) {
        const uint32_t endY = std::min(nativeHeight, by + kBlock);
        for (uint32_t bx = 0; bx < nativeWidth; bx += kBlock) {
            const uint32_t endX = std::min(nativeWidth, bx + kBlock);
            for (uint32_t y = by; y < endY; ++y)
                for (uint32_t x = bx; x < endX; ++x)
                    place(x, y);
        }
    }
}

}  // namespace

void desktopSize(Rotation rotation,
                 uint32_t nativeWidth,
                 uint32_t nativeHeight,
                 uint32_t& desktopWidth,
                 uint32_t& desktopHeight) {
    desktopWidth = swapsAxes(rotation) ? nativeHeight : nativeWidth;
    desktopHeight = swapsAxes(rotation) ? nativeWidth : nativeHeight;
}

Rect toDesktop(Rotation rotation, const Rect& r, uint32_t nativeWidth, uint32_t nativeHeight) {
    const int32_t w = static_cast<int32_t>(nativeWidth);
    const int32_t h = static_cast<int32_t>(nativeHeight);
    switch (rotation) {
        case Rotation::Identity:
            return r;
        case Rotation::Rotate90:
            return Rect{h - r.bottom, r.left, h - r.top, r.right};
        case Rotation::Rotate180:
            return Rect{w - r.right, h - r.bottom, w - r.left, h - r.top};
        case Rotation::Rotate270:
            return Rect{r.top, w - r.right, r.bottom, w - r.left};
    }
    return r;
}

void rotatePixels(Rotation rotation,
                  const uint8_t* source,
                  uint32_t sourceStride,
                  uint32_t nativeWidth,
                  uint32_t nativeHeight,
                  uint8_t* destination,
                  uint32_t destinationStride) {
    const auto from = [&](uint32_t x, uint32_t y) { return source + static_cast<size_t>(y) * sourceStride + x * 4u; };
    const auto to = [&](uint32_t x, uint32_t y) {
        return destination + static_cast<size_t>(y) * destinationStride + x * 4u;
    };
    switch (rotation) {
        case Rotation::Identity:
            for (uint32_t y = 0; y < nativeHeight; ++y)
                std::memcpy(to(0, y), from(0, y), static_cast<size_t>(nativeWidth) * 4);
            return;
        case Rotation::Rotate90:
            forEachPixel(nativeWidth, nativeHeight,
                         [&](uint32_t x, uint32_t y) { std::memcpy(to(nativeHeight - 1 - y, x), from(x, y), 4); });
            return;
        case Rotation::Rotate180:
            for (uint32_t y = 0; y < nativeHeight; ++y)
                for (uint32_t x = 0; x < nativeWidth; ++x)
                    std::memcpy(to(nativeWidth - 1 - x, nativeHeight - 1 - y), from(x, y), 4);
            return;
        case Rotation::Rotate270:
            forEachPixel(nativeWidth, nativeHeight,
                         [&](uint32_t x, uint32_t y) { std::memcpy(to(y, nativeWidth - 1 - x), from(x, y), 4); });
            return;
    }
}
