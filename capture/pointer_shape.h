#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The largest side of a pointer shape the agent describes; a larger shape is cut to this around its hotspot.
inline constexpr uint32_t kMaxPointerSide = 128;

// A pointer's picture as the technician's viewer draws it: 32-bit BGRA with straight (not premultiplied)
// alpha, rows top-down and width * 4 bytes apart, and the hotspot (the pixel that points) inside it.
struct PointerShape {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t hotspotX = 0;
    uint32_t hotspotY = 0;
    std::vector<uint8_t> pixels;

    bool empty() const { return width == 0 || height == 0; }
    friend bool operator==(const PointerShape&, const PointerShape&) = default;
};

// How the system hands out a pointer's bitmap (the three kinds of desktop duplication; a GDI cursor is one of
// them too). Rows are `pitch` bytes apart, top-down.
enum class PointerBitmapFormat {
    // 1 bit a pixel, most significant bit first: the AND mask's `height` rows, then the XOR mask's. AND 0 XOR 0
    // is black, AND 0 XOR 1 white, AND 1 XOR 0 transparent, AND 1 XOR 1 inverts the screen.
    Monochrome,
    // 32 bits a pixel, blue, green, red, alpha: alpha-blended onto the screen.
    Color,
    // 32 bits a pixel, blue, green, red and a mask in the alpha byte: 0x00 replaces the screen's pixel with the
    // colour, 0xFF XORs the colour onto it (so black leaves the screen as it is).
    MaskedColor,
};

struct PointerBitmap {
    PointerBitmapFormat format = PointerBitmapFormat::Color;
    uint32_t width = 0;
    uint32_t height = 0;  // of the picture: a monochrome bitmap holds twice as many rows
    uint32_t pitch = 0;
    int32_t hotspotX = 0;
    int32_t hotspotY = 0;
    const uint8_t* bits = nullptr;
    size_t size = 0;  // bytes at `bits`
};

// Turns `bitmap` into a shape. Pixels that invert or XOR the screen cannot be drawn as such by the viewer; they
// become black, and each transparent pixel beside one becomes white, so that they show on any background as a
// black line with a white edge (the I-beam over an edit control looks black, as it does on Windows). A
// bitmap wider or taller than kMaxPointerSide is cut to that around its hotspot; a hotspot outside the bitmap
// is moved to its nearest edge. False, with `shape` untouched, when a side is 0 or the rows do not fit in
// `size` bytes.
[[nodiscard]] bool convertPointerShape(const PointerBitmap& bitmap, PointerShape& shape);

// For a colour cursor without alpha (every alpha byte 0): writes into the alpha bytes of `bgra` (width x
// height, `pitch` bytes a row) the AND mask (1 bit a pixel, `maskPitch` bytes a row), 0xFF where it is set,
// making the pixels a MaskedColor bitmap.
void applyAndMask(uint8_t* bgra,
                  uint32_t width,
                  uint32_t height,
                  uint32_t pitch,
                  const uint8_t* mask,
                  uint32_t maskPitch);

// True when every alpha byte of the BGRA rows is 0 (a colour cursor that relies on its AND mask).
bool alphaAllZero(const uint8_t* bgra, uint32_t width, uint32_t height, uint32_t pitch);
