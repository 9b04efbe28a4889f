#pragma once

#include <windows.h>

#include <wincodec.h>
#include <wrl/client.h>

#include <cstdint>
#include <string>
#include <vector>

#include "encode/tile_encoder.h"

// JPEG tiles through the Windows Imaging Component. Used only on the thread that called init() (the session
// loop's, or a tile worker's, which makes, uses and destroys its own encoder): init() joins that thread to
// COM (a thread already in the multithreaded apartment is fine; a worker becomes a single-threaded apartment,
// where WIC's objects, registered for both models, run without marshalling), and the destructor undoes only
// the COM initialisation that init() itself made, so it runs on that thread too. One WIC factory serves every tile;
// each encode builds and discards its own stream, encoder and frame. A failed call leaves the encoder usable.
class JpegTileEncoder : public TileEncoder {
  public:
    JpegTileEncoder() = default;
    ~JpegTileEncoder() override;
    JpegTileEncoder(const JpegTileEncoder&) = delete;
    JpegTileEncoder& operator=(const JpegTileEncoder&) = delete;

    // Failures read "<step> failed with HRESULT 0x%08lX" for the steps "CoInitializeEx" and
    // "CoCreateInstance(WICImagingFactory)".
    [[nodiscard]] bool init(std::string& error) override;

    // Encodes `rect` of a surface of 32-bit BGRA pixels (`stride` bytes per row, `frameHeight` rows) as one
    // complete JPEG file into tile.bytes and sets tile.rect. The caller guarantees rect.right * 4 <= stride.
    // `quality` (0..100) is offered to WIC as ImageQuality quality / 100. Fails with "encoder is not
    // initialised", "empty region", "region is outside the surface", "SHCreateMemStream returned null" or
    // "<step> failed with HRESULT 0x%08lX"; after a failure the tile's content is undefined.
    [[nodiscard]] bool encode(const uint8_t* pixels,
                              uint32_t stride,
                              uint32_t frameHeight,
                              const Rect& rect,
                              int format,
                              uint8_t quality,
                              EncodedTile& tile,
                              std::string& error) override;

    // Drops the factory; encode fails with "encoder is not initialised" until init runs again.
    void release() override { factory_.Reset(); }

  private:
    Microsoft::WRL::ComPtr<IWICImagingFactory> factory_;
    bool comInitialised_ = false;
    // The tile's pixels packed at a stride of width * 4; keeps its capacity from tile to tile.
    std::vector<uint8_t> scratch_;
};
