#include "capture/win/gdi_grab.h"

#include "base/error_text.h"

namespace {

std::string lastErrorFailure(const char* step) {
    return gdiFailure(step, static_cast<uint32_t>(GetLastError()));
}

// A DC opened for one grab, closed the way it was opened: ReleaseDC after GetDC, DeleteDC after CreateDCW.
class SourceDc {
  public:
    explicit SourceDc(const std::wstring& outputName)
        : fromGetDc_(outputName.empty()),
          dc_(fromGetDc_ ? GetDC(nullptr) : CreateDCW(L"DISPLAY", outputName.c_str(), nullptr, nullptr)) {}
    ~SourceDc() {
        if (!dc_)
            return;
        if (fromGetDc_)
            ReleaseDC(nullptr, dc_);
        else
            DeleteDC(dc_);
    }
    SourceDc(const SourceDc&) = delete;
    SourceDc& operator=(const SourceDc&) = delete;

    HDC get() const { return dc_; }

  private:
    bool fromGetDc_;
    HDC dc_;
};

}  // namespace

GdiGrab::~GdiGrab() {
    release();
}

bool GdiGrab::ensureSurface(int32_t width, int32_t height, std::string& error) {
    if (bits_ && width == width_ && height == height_)
        return true;
    release();

    UniqueDc memoryDc(CreateCompatibleDC(nullptr));
    if (!memoryDc) {
        error = lastErrorFailure("CreateCompatibleDC");
        return false;
    }

    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // negative: top-down, row 0 is the top row
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    UniqueBitmap bitmap(CreateDIBSection(memoryDc.get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    if (!bitmap || !bits) {
        error = lastErrorFailure("CreateDIBSection");
        return false;  // the locals free what was made; release() already emptied the members
    }

    previousBitmap_ = SelectObject(memoryDc.get(), bitmap.get());
    memoryDc_ = std::move(memoryDc);
    bitmap_ = std::move(bitmap);
    bits_ = static_cast<uint8_t*>(bits);
    width_ = width;
    height_ = height;
    return true;
}

DWORD GdiGrab::rasterOperation(GrabUse use) {
    // CAPTUREBLT includes layered (translucent) windows, which a plain SRCCOPY leaves out; but while it copies
    // them the system hides and redraws the pointer, which flickers when grabs follow each other.
    return use == GrabUse::Single ? SRCCOPY | CAPTUREBLT : SRCCOPY;
}

bool GdiGrab::grab(const OutputInfo& output,
                   uint32_t width,
                   uint32_t height,
                   GrabUse use,
                   const uint8_t*& pixels,
                   uint32_t& stride,
                   std::string& error) {
    if (width == 0 || height == 0) {
        error = "gdi: zero-sized display";
        return false;
    }
    if (!ensureSurface(static_cast<int32_t>(width), static_cast<int32_t>(height), error))
        return false;

    std::string blitError;
    {
        SourceDc source(output.outputName);
        if (!source.get()) {
            error = lastErrorFailure("CreateDC(DISPLAY)");
            return false;
        }
        // The display DC's own origin is the display's top left corner, so the copy starts at 0, 0 in both cases.
        if (!BitBlt(memoryDc_.get(), 0, 0, static_cast<int>(width), static_cast<int>(height), source.get(), 0, 0,
                    rasterOperation(use)))
            blitError = lastErrorFailure("BitBlt");  // formed before closing the DC changes the last error
    }
    if (!blitError.empty()) {
        error = std::move(blitError);
        return false;
    }

    // GDI may batch drawing; the pixels must be complete before they are read.
    GdiFlush();
    // BitBlt leaves the fourth byte undefined (0 under Wine); the encoder and the viewer want opaque pixels.
    const size_t count = static_cast<size_t>(width) * height;
    for (size_t i = 0; i < count; ++i)
        bits_[i * 4 + 3] = 0xFF;

    pixels = bits_;
    stride = width * 4;
    return true;
}

void GdiGrab::release() {
    if (memoryDc_ && previousBitmap_)
        SelectObject(memoryDc_.get(), previousBitmap_);
    previousBitmap_ = nullptr;
    bitmap_.reset();
    memoryDc_.reset();
    bits_ = nullptr;
    width_ = 0;
    height_ = 0;
}
