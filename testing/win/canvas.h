#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/win/scoped.h"

// Pixels as 0x00RRGGBB, rows from the top.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
    uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// A 32 bpp top-down DIB selected into a memory DC, to draw into and read back. Header-only, so that the
// window probe, which links no project library, can use it too. Used on one thread.
class Canvas {
  public:
    // An empty size, or a DC or bitmap that could not be made, leaves the canvas without its bitmap: ready() is
    // false, what is drawn into dc() is lost, and read() gives the size without pixels.
    Canvas(int width, int height) : width_(width), height_(height) {
        ScopedGetDC screen(nullptr);
        dc_.reset(CreateCompatibleDC(screen.get()));
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = width;
        info.bmiHeader.biHeight = -height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        if (dc_ && width > 0 && height > 0)
            bitmap_.reset(CreateDIBSection(dc_.get(), &info, DIB_RGB_COLORS, &bits_, nullptr, 0));
        if (bitmap_)
            selected_ = SelectObject(dc_.get(), bitmap_.get());
    }
    ~Canvas() {
        if (selected_)
            SelectObject(dc_.get(), selected_);
    }
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    bool ready() const { return static_cast<bool>(bitmap_); }
    HDC dc() const { return dc_.get(); }

    Picture read() const {
        Picture out{width_, height_, {}};
        if (!bitmap_)
            return out;
        GdiFlush();
        const auto* data = static_cast<const uint32_t*>(bits_);
        out.pixels.assign(data, data + static_cast<size_t>(width_) * height_);
        for (uint32_t& pixel : out.pixels)
            pixel &= 0xFFFFFF;  // the alpha byte carries nothing
        return out;
    }

  private:
    int width_;
    int height_;
    UniqueDc dc_;
    UniqueBitmap bitmap_;
    HGDIOBJ selected_ = nullptr;
    void* bits_ = nullptr;
};
