#include "capture/win/windows_cursor_source.h"

#include <algorithm>

#include "base/win/scoped.h"

namespace {

// Reads `rows` rows of `bitmap` as a top-down DIB of `bitCount` bits a pixel into `out`.
bool readRows(HDC dc,
              HBITMAP bitmap,
              int32_t width,
              int32_t rows,
              WORD bitCount,
              std::vector<uint8_t>& out,
              uint32_t& pitch) {
    pitch = ((static_cast<uint32_t>(width) * bitCount + 31) / 32) * 4;
    out.assign(static_cast<size_t>(pitch) * static_cast<uint32_t>(rows), 0);
    // Room for the two palette entries of a 1-bit DIB, which GetDIBits fills in (black, then white).
    struct {
        BITMAPINFOHEADER header;
        RGBQUAD colors[2];
    } info{};
    info.header.biSize = sizeof(BITMAPINFOHEADER);
    info.header.biWidth = width;
    info.header.biHeight = -rows;  // top-down
    info.header.biPlanes = 1;
    info.header.biBitCount = bitCount;
    info.header.biCompression = BI_RGB;
    return GetDIBits(dc, bitmap, 0, static_cast<UINT>(rows), out.data(), reinterpret_cast<BITMAPINFO*>(&info),
                     DIB_RGB_COLORS) == rows;
}

}  // namespace

bool WindowsCursorSource::sample(CursorSample& sample) {
    CURSORINFO info{};
    info.cbSize = sizeof info;
    if (!GetCursorInfo(&info))
        return false;
    sample.showing = (info.flags & CURSOR_SHOWING) != 0;
    sample.x = info.ptScreenPos.x;
    sample.y = info.ptScreenPos.y;
    sample.cursor = reinterpret_cast<uintptr_t>(info.hCursor);
    return true;
}

bool WindowsCursorSource::readBitmap(HCURSOR cursor, std::vector<uint8_t>& storage, PointerBitmap& bitmap) {
    ICONINFO icon{};
    if (!cursor || !GetIconInfo(cursor, &icon))
        return false;
    // GetIconInfo hands out copies of both bitmaps, which the caller frees.
    const UniqueBitmap mask(icon.hbmMask);
    const UniqueBitmap color(icon.hbmColor);
    BITMAP maskInfo{};
    if (!mask || !GetObjectW(mask.get(), sizeof maskInfo, &maskInfo) || maskInfo.bmWidth <= 0 || maskInfo.bmHeight <= 0)
        return false;
    const ScopedGetDC screen(nullptr);
    if (!screen)
        return false;
    bitmap.hotspotX = static_cast<int32_t>(icon.xHotspot);
    bitmap.hotspotY = static_cast<int32_t>(icon.yHotspot);
    bitmap.width = static_cast<uint32_t>(maskInfo.bmWidth);

    if (!color) {
        // A monochrome cursor: one mask bitmap of twice the height, the AND rows above the XOR rows.
        if (!readRows(screen.get(), mask.get(), maskInfo.bmWidth, maskInfo.bmHeight, 1, storage, bitmap.pitch))
            return false;
        bitmap.format = PointerBitmapFormat::Monochrome;
        bitmap.height = static_cast<uint32_t>(maskInfo.bmHeight) / 2;
        bitmap.bits = storage.data();
        bitmap.size = storage.size();
        return bitmap.height > 0;
    }

    BITMAP colorInfo{};
    if (!GetObjectW(color.get(), sizeof colorInfo, &colorInfo) || colorInfo.bmWidth <= 0 || colorInfo.bmHeight <= 0)
        return false;
    if (!readRows(screen.get(), color.get(), colorInfo.bmWidth, colorInfo.bmHeight, 32, storage, bitmap.pitch))
        return false;
    bitmap.width = static_cast<uint32_t>(colorInfo.bmWidth);
    bitmap.height = static_cast<uint32_t>(colorInfo.bmHeight);
    bitmap.format = PointerBitmapFormat::Color;
    if (alphaAllZero(storage.data(), bitmap.width, bitmap.height, bitmap.pitch)) {
        // A colour bitmap without alpha (or one that reached GetDIBits from fewer bits a pixel): the AND mask
        // says which pixels replace the screen and which XOR onto it.
        std::vector<uint8_t> andRows;
        uint32_t maskPitch = 0;
        const int32_t rows = std::min(maskInfo.bmHeight, colorInfo.bmHeight);
        if (!readRows(screen.get(), mask.get(), maskInfo.bmWidth, rows, 1, andRows, maskPitch))
            return false;
        applyAndMask(storage.data(), std::min(bitmap.width, static_cast<uint32_t>(maskInfo.bmWidth)),
                     static_cast<uint32_t>(rows), bitmap.pitch, andRows.data(), maskPitch);
        bitmap.format = PointerBitmapFormat::MaskedColor;
    }
    bitmap.bits = storage.data();
    bitmap.size = storage.size();
    return true;
}

bool WindowsCursorSource::shape(uint64_t cursor, PointerShape& shape) {
    std::vector<uint8_t> storage;
    PointerBitmap bitmap;
    // A cursor that cannot be read is shown as the arrow rather than not at all: the technician needs to see
    // where the pointer is more than what it looks like. (Wine keeps cursors per process: GetIconInfo fails for
    // the cursor of another program's window.)
    if (!readBitmap(reinterpret_cast<HCURSOR>(static_cast<uintptr_t>(cursor)), storage, bitmap) &&
        !readBitmap(LoadCursorW(nullptr, IDC_ARROW), storage, bitmap))
        return false;
    return convertPointerShape(bitmap, shape);
}
