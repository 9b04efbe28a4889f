#pragma once

#include <cstdint>
#include <string>

#include "base/clock.h"
#include "capture/capture.h"
#include "capture/screen_grab.h"
#include "encode/tile_encoder.h"
#include "transport/transport.h"

// Sends one whole-screen primer picture: grabs `output` at its own size, encodes the whole grab as one JPEG
// tile and sends it as one Frame message with the full-frame flag set, stamped with clock.nowMs(). Logs
// "primer: <w>x<h> via GDI, <n> bytes" at the verbose level. True when the frame was sent. A failed grab or
// encode sends nothing and leaves its own text in `error`; a failed send leaves the transport's text.
// Called on the session loop's thread.
[[nodiscard]] bool sendGdiPrimer(tova::Transport& transport,
                                 ScreenGrab& grab,
                                 TileEncoder& encoder,
                                 Clock& clock,
                                 const OutputInfo& output,
                                 uint8_t quality,
                                 uint32_t frameNumber,
                                 std::string& error);
