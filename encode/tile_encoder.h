#pragma once

#include <cstdint>
#include <string>

#include "base/rect.h"
#include "encode/encoded_tile.h"

// The tile format code the encoder is asked for and writes into its tiles: a JPEG file of 32-bit BGRA pixels,
// the only format there is.
inline constexpr int kJpegTileFormat = 2;

// Encodes rectangles of 32-bit frames as JPEG files. An encoder is used on one thread, the one that called
// init: the session loop's, or a tile worker's (encode/tile_encode_pool.h), each with its own encoder.
class TileEncoder {
  public:
    virtual ~TileEncoder() = default;
    [[nodiscard]] virtual bool init(std::string& error) = 0;
    // `format` 2 is 32-bit BGRA. Replaces `tile` with one complete JPEG image of `rect`.
    [[nodiscard]] virtual bool encode(const uint8_t* pixels,
                                      uint32_t stride,
                                      uint32_t frameHeight,
                                      const Rect& rect,
                                      int format,
                                      uint8_t quality,
                                      EncodedTile& tile,
                                      std::string& error) = 0;
    // Releases what init acquired (the WIC factory); encode then fails until init runs again. The session
    // calls it before it uninitialises COM on its thread.
    virtual void release() = 0;
};
