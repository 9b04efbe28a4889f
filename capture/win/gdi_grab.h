#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "base/win/scoped.h"
#include "capture/screen_grab.h"

// Whole-display pictures through GDI BitBlt into a 32-bit top-down DIB section that the grab owns. Used on
// the session loop's thread only. The surface survives between grabs of the same size; a grab of another
// size replaces it. GDI failures read "<step> failed (GetLastError=%lu)".
class GdiGrab : public ScreenGrab {
  public:
    GdiGrab() = default;
    ~GdiGrab() override;
    GdiGrab(const GdiGrab&) = delete;
    GdiGrab& operator=(const GdiGrab&) = delete;

    // See ScreenGrab::grab. Steps that can fail: "CreateCompatibleDC", "CreateDIBSection",
    // "CreateDC(DISPLAY)" (also when the screen DC comes from GetDC) and "BitBlt". After a failed BitBlt the
    // surface stays for the next attempt.
    [[nodiscard]] bool grab(const OutputInfo& output,
                            uint32_t width,
                            uint32_t height,
                            GrabUse use,
                            const uint8_t*& pixels,
                            uint32_t& stride,
                            std::string& error) override;

    // The BitBlt raster operation for `use`: SRCCOPY, with CAPTUREBLT for a single picture only.
    static DWORD rasterOperation(GrabUse use);

    // Keeps the current surface when it already has this size, else replaces it. A failure leaves no surface.
    [[nodiscard]] bool ensureSurface(int32_t width, int32_t height, std::string& error);

    // Frees the surface and its memory DC; pixels handed out before are then invalid.
    void release() override;

  private:
    UniqueDc memoryDc_;
    UniqueBitmap bitmap_;
    HGDIOBJ previousBitmap_ = nullptr;
    uint8_t* bits_ = nullptr;
    int32_t width_ = 0;
    int32_t height_ = 0;
};
