#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/rect.h"

// Finding what changed between two grabs of the same display, for a capture that has no dirty list of its
// own (the GDI grab): the frames are compared in square cells of kCellSize pixels, and the changed cells
// come back as a short list of rectangles that tileDirtyRects can take as a frame's dirty list.

// One 32-bit image borrowed from its owner for the length of a call: each pixel is 4 bytes in blue, green,
// red, alpha order, and row y starts at rows + y * stride. Only the first width * 4 bytes of a row are
// read; whatever lies between them and the next row is never looked at.
struct FramePixels {
    const uint8_t* rows = nullptr;
    uint32_t stride = 0;
};

// Compares frames cell by cell. The object holds the scratch of the comparison, so repeated calls on frames
// of the same size allocate nothing beyond the growth of the caller's output vector. One object serves one
// thread (the session loop's); objects are independent of each other.
class FrameDiff {
  public:
    // 32 pixels: one cell row is 128 bytes, two cache lines, and the unit the comparison loop works in;
    // cell edges fall on the 16-pixel blocks of the JPEG tile encoder, so a tile never starts inside one;
    // and a blinking caret or one changed glyph costs a 32x32 tile, while 1920x1080 has only 60 x 34 cells.
    static constexpr int32_t kCellSize = 32;

    // The instruction set of the comparison loop. SSE2 is part of x86-64; AVX2 is used where the processor
    // and the operating system support it.
    enum class Simd { Sse2, Avx2 };
    static Simd bestSimd();

    // Asking for Avx2 on a processor without it gives Sse2 (simd() tells which one runs).
    explicit FrameDiff(Simd simd = bestSimd());
    Simd simd() const { return simd_; }

    // Replaces `changed` with the parts of the width x height frame where `current` differs from `previous`.
    // A pixel has changed when its blue, green or red byte differs; the alpha byte is ignored, because the
    // picture is sent as JPEG, which has no alpha, and a grab may leave that byte undefined (the GDI grab
    // sets it to 0xFF). A changed pixel marks its whole cell; cells of the last column and row are cut to
    // the frame when its size is not a multiple of kCellSize.
    //
    // The rectangles are exact and disjoint: their union is the set of changed cells, clipped to the
    // frame. Changed cells that follow each other in one cell row form one run; a run with the same first
    // and last column as a run of the cell row above extends that run's rectangle downwards. The list is
    // ordered by top edge, then left edge. Identical frames give an empty list. A width or height of 0
    // gives an empty list and reads nothing. Both strides must be at least width * 4.
    void diff(const FramePixels& previous,
              const FramePixels& current,
              uint32_t width,
              uint32_t height,
              std::vector<Rect>& changed);

  private:
    // A run of changed cells [first, end) of the cell row just finished, and the index in the output of
    // the rectangle it belongs to.
    struct Run {
        uint32_t first;
        uint32_t end;
        size_t rect;
    };

    void compareRow(const uint8_t* previous, const uint8_t* current, size_t rowBytes);
    void closeCellRow(int32_t top, int32_t bottom, uint32_t width, std::vector<Rect>& changed);

    using FirstDifference = size_t (*)(const uint8_t* a, const uint8_t* b, size_t bytes);

    Simd simd_;
    FirstDifference firstDifference_;
    size_t columns_ = 0;
    size_t marked_ = 0;              // changed cells in the current cell row
    std::vector<uint8_t> cells_;     // per column of the current cell row: 1 when changed
    std::vector<Run> above_, runs_;  // runs of the previous cell row, and those of the current one
};
