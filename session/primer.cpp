#include "session/primer.h"

#include "base/log_line.h"
#include "session/frame_message.h"

bool sendGdiPrimer(tova::Transport& transport,
                   ScreenGrab& grab,
                   TileEncoder& encoder,
                   Clock& clock,
                   const OutputInfo& output,
                   uint8_t quality,
                   uint32_t frameNumber,
                   std::string& error) {
    const uint8_t* pixels = nullptr;
    uint32_t stride = 0;
    if (!grab.grab(output, output.width, output.height, GrabUse::Single, pixels, stride, error))
        return false;

    EncodedTile tile;
    tile.rect = Rect{0, 0, static_cast<int32_t>(output.width), static_cast<int32_t>(output.height)};
    if (!encoder.encode(pixels, stride, output.height, tile.rect, kJpegTileFormat, quality, tile, error))
        return false;

    logVerbose("primer: %ux%u via GDI, %zu bytes\n", output.width, output.height, tile.bytes.size());

    return sendPrimer(transport, tile.bytes, output.width, output.height, frameNumber,
                      static_cast<uint64_t>(clock.nowMs()), error);
}
