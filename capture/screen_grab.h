#pragma once

#include <cstdint>
#include <string>

#include "capture/capture.h"

// What a grab is for. A single picture (the primer) includes layered, translucent windows (CAPTUREBLT); grabs
// repeated to stream a display leave them out, because CAPTUREBLT in repeated grabs makes the user's pointer
// flicker.
enum class GrabUse {
    Single,
    Stream,
};

// Whole-display pictures through GDI (GdiGrab on Windows), used twice and never shared: the session's primer grab
// takes single pictures, and a GdiCapture streams a display through a grab of its own. Each is used on the
// session loop's thread only.
class ScreenGrab {
  public:
    virtual ~ScreenGrab() = default;

    // Copies `width` x `height` pixels of `output` from its origin (the whole screen when output.outputName
    // is empty, else that display) into a surface the grab owns. On success `pixels` points at top-down
    // 32-bit BGRA rows with alpha 0xFF, `stride` is exactly width * 4 bytes, and the pixels stay valid until
    // the next grab of another size or the grab's destruction. A width or height of 0 fails with
    // "gdi: zero-sized display".
    [[nodiscard]] virtual bool grab(const OutputInfo& output,
                                    uint32_t width,
                                    uint32_t height,
                                    GrabUse use,
                                    const uint8_t*& pixels,
                                    uint32_t& stride,
                                    std::string& error) = 0;
    // Frees the surface; pixels handed out before are then invalid.
    virtual void release() = 0;
};
