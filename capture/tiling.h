#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/rect.h"

// Turning one frame's dirty rectangles into the tiles the JPEG path encodes and sends, one Frame message
// per tile. Pure functions: each builds a new list and leaves its input alone; any thread may call them.
//
// Two rectangles overlap when their interiors intersect; rectangles that only share an edge or a corner do
// not. Areas are width x height in signed 64-bit arithmetic, exact while every coordinate lies within
// +/-2^30 (screen coordinates always do).

// The bounding box of a and b. An empty operand does not count: an empty a gives b (empty or not), an
// empty b gives a.
Rect unionRect(const Rect& a, const Rect& b);

// Drops empty rectangles and replaces every group of overlapping rectangles (transitively) by its bounding
// box, so that no two results overlap and every input rectangle lies inside exactly one result. Rectangles
// that were never merged keep their input order; a merged box sits where its last member would have been
// appended.
std::vector<Rect> mergeOverlapping(const std::vector<Rect>& rects);

// Drops empty rectangles, then, while more than `maxTiles` remain, replaces the pair whose bounding box
// wastes the least area (box area minus both areas; the first such pair in (i, j) scan order on a tie) by
// that box, appended at the end. The boxes built here may overlap other results. maxTiles 0 gives an
// empty list. The result is that of examining every pair in every round, but the work is typically
// about n^2 / 2 costs up front and one per rectangle and round after that, so thousands of rectangles
// stay cheap.
std::vector<Rect> reduceToLimit(const std::vector<Rect>& rects, size_t maxTiles);

// The tiles for one frame: `rects` clipped to `bounds` (rectangles wholly outside vanish), merged with
// mergeOverlapping, then cut down to at most `maxTiles` with reduceToLimit. The session loop passes the
// frame's dirty list, {0, 0, width, height} and 64.
std::vector<Rect> tileDirtyRects(const std::vector<Rect>& rects, const Rect& bounds, size_t maxTiles);

// Band edges fall on whole JPEG blocks (16 rows with chroma subsampling): every band but the last of a tile
// is a whole number of blocks high, so no seam runs through a block.
inline constexpr int32_t kBandRows = 16;
// Bands are at least this many pixels: a smaller one costs more in the encoder's per-image work and headers
// than sharing it saves.
inline constexpr int64_t kMinBandArea = 65536;

// The tiles of one frame cut so that `threads` encoders can share them when one tile holds most of the
// change: the share is an even part of all the tiles' area (the total over `threads`, at least
// kMinBandArea), and a tile is cut into as many horizontal bands as it holds shares, rounded to the nearest
// (a tile of less than one and a half shares stays whole), at most one per kBandRows rows, each kBandRows
// times a whole number of rows high but the last. The bands take their tile's place in the list,
// top first; other tiles keep their order. The list never grows beyond `maxTiles` (tiles later in the list
// get fewer bands when it would), and a list already that long, or `threads` 0 or 1, comes back as it is.
std::vector<Rect> cutIntoBands(const std::vector<Rect>& tiles, unsigned threads, size_t maxTiles);
