#pragma once

#include <cstdint>
#include <vector>

#include "base/rect.h"

// One encoded image of a rectangle of a frame.
struct EncodedTile {
    Rect rect;
    std::vector<uint8_t> bytes;
};
