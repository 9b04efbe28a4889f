#include "capture/pointer_shape.h"

#include <algorithm>
#include <cstring>

namespace {

// What a pixel of the source does to the screen.
enum class Effect : uint8_t {
    Paint,        // draws its colour (with its alpha)
    Transparent,  // leaves the screen as it is
    Invert,       // inverts or XORs the screen
};

bool bit(const uint8_t* row, uint32_t x) {
    return (row[x / 8] >> (7 - x % 8)) & 1;
}

// The first pixel of the cut: the whole side when it fits, else a window of kMaxPointerSide that holds the
// hotspot, from the bitmap's own edge when the hotspot lies within the first kMaxPointerSide pixels.
uint32_t cutStart(uint32_t side, uint32_t hotspot) {
    if (side <= kMaxPointerSide || hotspot < kMaxPointerSide)
        return 0;
    return std::min(hotspot - kMaxPointerSide / 2, side - kMaxPointerSide);
}

uint32_t clampHotspot(int32_t hotspot, uint32_t side) {
    return static_cast<uint32_t>(std::clamp<int64_t>(hotspot, 0, static_cast<int64_t>(side) - 1));
}

}  // namespace

bool convertPointerShape(const PointerBitmap& bitmap, PointerShape& shape) {
    const uint32_t width = bitmap.width;
    const uint32_t height = bitmap.height;
    if (width == 0 || height == 0 || bitmap.bits == nullptr)
        return false;
    const bool monochrome = bitmap.format == PointerBitmapFormat::Monochrome;
    const uint64_t rowBytes = monochrome ? (static_cast<uint64_t>(width) + 7) / 8 : static_cast<uint64_t>(width) * 4;
    const uint64_t rows = monochrome ? 2ull * height : height;
    if (bitmap.pitch < rowBytes || (rows - 1) * bitmap.pitch + rowBytes > bitmap.size)
        return false;

    const uint32_t hotX = clampHotspot(bitmap.hotspotX, width);
    const uint32_t hotY = clampHotspot(bitmap.hotspotY, height);
    const uint32_t left = cutStart(width, hotX);
    const uint32_t top = cutStart(height, hotY);
    const uint32_t w = std::min(width, kMaxPointerSide);
    const uint32_t h = std::min(height, kMaxPointerSide);

    std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 4, 0);
    std::vector<Effect> effects(static_cast<size_t>(w) * h, Effect::Transparent);
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* row = bitmap.bits + static_cast<size_t>(top + y) * bitmap.pitch;
        for (uint32_t x = 0; x < w; ++x) {
            const size_t at = static_cast<size_t>(y) * w + x;
            uint8_t* out = pixels.data() + at * 4;
            const uint32_t sx = left + x;
            switch (bitmap.format) {
                case PointerBitmapFormat::Monochrome: {
                    const uint8_t* xorRow = row + static_cast<size_t>(height) * bitmap.pitch;
                    const bool andBit = bit(row, sx);
                    const bool xorBit = bit(xorRow, sx);
                    if (andBit) {
                        effects[at] = xorBit ? Effect::Invert : Effect::Transparent;
                    } else {
                        const uint8_t v = xorBit ? 0xFF : 0x00;
                        out[0] = out[1] = out[2] = v;
                        out[3] = 0xFF;
                        effects[at] = Effect::Paint;
                    }
                    break;
                }
                case PointerBitmapFormat::Color:
                    std::memcpy(out, row + static_cast<size_t>(sx) * 4, 4);
                    effects[at] = Effect::Paint;
                    break;
                case PointerBitmapFormat::MaskedColor: {
                    const uint8_t* in = row + static_cast<size_t>(sx) * 4;
                    if (in[3] == 0) {
                        std::memcpy(out, in, 3);
                        out[3] = 0xFF;
                        effects[at] = Effect::Paint;
                    } else {
                        // XOR with black changes nothing; any other colour is drawn as an inversion.
                        const bool black = in[0] == 0 && in[1] == 0 && in[2] == 0;
                        effects[at] = black ? Effect::Transparent : Effect::Invert;
                    }
                    break;
                }
            }
        }
    }

    // Inverting pixels: black, with a white edge in the transparent pixels around them.
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            const size_t at = static_cast<size_t>(y) * w + x;
            uint8_t* out = pixels.data() + at * 4;
            if (effects[at] == Effect::Invert) {
                out[0] = out[1] = out[2] = 0x00;
                out[3] = 0xFF;
                continue;
            }
            if (effects[at] != Effect::Transparent)
                continue;
            bool besideInvert = false;
            for (uint32_t ny = y > 0 ? y - 1 : 0; ny <= std::min(y + 1, h - 1) && !besideInvert; ++ny)
                for (uint32_t nx = x > 0 ? x - 1 : 0; nx <= std::min(x + 1, w - 1); ++nx)
                    if (effects[static_cast<size_t>(ny) * w + nx] == Effect::Invert) {
                        besideInvert = true;
                        break;
                    }
            if (besideInvert) {
                out[0] = out[1] = out[2] = out[3] = 0xFF;
            }
        }
    }

    shape.width = w;
    shape.height = h;
    shape.hotspotX = hotX - left;
    shape.hotspotY = hotY - top;
    shape.pixels = std::move(pixels);
    return true;
}

void applyAndMask(uint8_t* bgra,
                  uint32_t width,
                  uint32_t height,
                  uint32_t pitch,
                  const uint8_t* mask,
                  uint32_t maskPitch) {
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* maskRow = mask + static_cast<size_t>(y) * maskPitch;
        uint8_t* row = bgra + static_cast<size_t>(y) * pitch;
        for (uint32_t x = 0; x < width; ++x)
            row[static_cast<size_t>(x) * 4 + 3] = bit(maskRow, x) ? 0xFF : 0x00;
    }
}

bool alphaAllZero(const uint8_t* bgra, uint32_t width, uint32_t height, uint32_t pitch) {
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* row = bgra + static_cast<size_t>(y) * pitch;
        for (uint32_t x = 0; x < width; ++x)
            if (row[static_cast<size_t>(x) * 4 + 3] != 0)
                return false;
    }
    return true;
}
