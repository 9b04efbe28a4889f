#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

#include "capture/cursor_source.h"

// The system's pointer through GetCursorInfo, and a cursor's picture through GetIconInfo and GetDIBits. Used on
// the session loop's thread only; holds nothing between calls.
class WindowsCursorSource : public CursorSource {
  public:
    [[nodiscard]] bool sample(CursorSample& sample) override;
    // A cursor whose bitmaps cannot be read (another process's, under Wine) gives the system's arrow.
    [[nodiscard]] bool shape(uint64_t cursor, PointerShape& shape) override;

    // The bitmap of `cursor` as the system keeps it, in `storage`: Monochrome when the cursor has no colour
    // bitmap (its mask holds the AND and the XOR rows), Color when its colour bitmap has alpha, MaskedColor
    // when it has none (the AND mask then goes into the alpha bytes). False when the cursor cannot be read.
    [[nodiscard]] static bool readBitmap(HCURSOR cursor, std::vector<uint8_t>& storage, PointerBitmap& bitmap);
};
