#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "capture/cursor_source.h"

// The system's pointer as a test sets it: sample() answers `now` (or fails while `readable` is false), shape()
// answers the picture of `shapes` for that handle (and fails for a handle it has none for). Both count.
class FakeCursorSource : public CursorSource {
  public:
    bool sample(CursorSample& sample) override {
        ++samples;
        if (!readable)
            return false;
        sample = now;
        return true;
    }
    bool shape(uint64_t cursor, PointerShape& shape) override {
        shapeReads.push_back(cursor);
        const auto found = shapes.find(cursor);
        if (found == shapes.end())
            return false;
        shape = found->second;
        return true;
    }

    // A pointer shown at (x, y) of the virtual desktop, wearing `cursor`.
    void showAt(int32_t x, int32_t y, uint64_t cursor = 1) { now = CursorSample{true, x, y, cursor}; }

    CursorSample now;
    bool readable = true;
    std::map<uint64_t, PointerShape> shapes;
    int samples = 0;
    std::vector<uint64_t> shapeReads;  // the handle of each shape() call, in order
};

// A one-colour shape of `width` x `height` with its hotspot at (hotX, hotY); `blue` tells shapes apart.
inline PointerShape solidShape(uint32_t width, uint32_t height, uint32_t hotX, uint32_t hotY, uint8_t blue) {
    PointerShape shape;
    shape.width = width;
    shape.height = height;
    shape.hotspotX = hotX;
    shape.hotspotY = hotY;
    shape.pixels.assign(static_cast<size_t>(width) * height * 4, 0xFF);
    for (size_t i = 0; i < shape.pixels.size(); i += 4)
        shape.pixels[i] = blue;
    return shape;
}
