#pragma once

#include <cstdint>

#include "capture/pointer_shape.h"

// The system's pointer as GDI sees it: where it is, whether it shows and which cursor it wears.
struct CursorSample {
    bool showing = false;  // shown (neither hidden by a program nor suppressed for touch and pen)
    int32_t x = 0;         // the hotspot, in virtual-desktop pixels
    int32_t y = 0;
    uint64_t cursor = 0;  // the cursor's handle; 0 for none. Another value means another shape.
};

// The system's pointer, read by the GDI capture; used on the session loop's thread only.
class CursorSource {
  public:
    virtual ~CursorSource() = default;
    // The pointer now. False when it cannot be read (another desktop has the input).
    [[nodiscard]] virtual bool sample(CursorSample& sample) = 0;
    // The picture of the cursor `cursor` (a handle from sample()). False when it cannot be read or converted.
    [[nodiscard]] virtual bool shape(uint64_t cursor, PointerShape& shape) = 0;
};
