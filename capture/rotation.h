#pragma once

#include <cstdint>

#include "base/rect.h"

// How a display's native (scan-out) image is turned to give the picture on the desktop. Desktop duplication
// delivers its textures, dirty and move rectangles in the native orientation; Rotate90 means the desktop picture
// is the native image turned 90 degrees clockwise (its top-left pixel lands in the desktop's top-right corner).
enum class Rotation : uint8_t {
    Identity,
    Rotate90,
    Rotate180,
    Rotate270,
};

// Whether the rotation swaps width and height.
inline bool swapsAxes(Rotation rotation) {
    return rotation == Rotation::Rotate90 || rotation == Rotation::Rotate270;
}

// The desktop-orientation size of a native image of nativeWidth x nativeHeight.
void desktopSize(Rotation rotation,
                 uint32_t nativeWidth,
                 uint32_t nativeHeight,
                 uint32_t& desktopWidth,
                 uint32_t& desktopHeight);

// `native`, a rectangle of a nativeWidth x nativeHeight image, in desktop coordinates. The size changes with the
// rotation only in that width and height trade places; a rectangle outside the image maps outside the desktop
// picture (callers clip).
Rect toDesktop(Rotation rotation, const Rect& native, uint32_t nativeWidth, uint32_t nativeHeight);

// Writes the desktop-orientation picture of a native image of 32-bit pixels. `source` has nativeHeight rows of
// nativeWidth pixels, `sourceStride` bytes apart; `destination` must hold the desktop size's rows of its width
// in pixels, `destinationStride` bytes apart. The two buffers must not overlap.
void rotatePixels(Rotation rotation,
                  const uint8_t* source,
                  uint32_t sourceStride,
                  uint32_t nativeWidth,
                  uint32_t nativeHeight,
                  uint8_t* destination,
                  uint32_t destinationStride);
