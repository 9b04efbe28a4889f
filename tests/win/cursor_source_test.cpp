// WindowsCursorSource under Wine: the real GetCursorInfo, GetIconInfo and GetDIBits for the system's arrow and
// I-beam, and the pointer over a window whose class cursor is the I-beam.
#include "capture/win/windows_cursor_source.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

namespace {

const char* formatName(PointerBitmapFormat format) {
    switch (format) {
        case PointerBitmapFormat::Monochrome:
            return "monochrome";
        case PointerBitmapFormat::Color:
            return "colour with alpha";
        case PointerBitmapFormat::MaskedColor:
            return "colour without alpha, with an AND mask";
    }
    return "?";
}

// 0xAARRGGBB; 0xDEADBEEF for a pixel the shape does not have (a failing test must not read past it).
uint32_t pixel(const PointerShape& shape, uint32_t x, uint32_t y) {
    const size_t at = (static_cast<size_t>(y) * shape.width + x) * 4;
    if (x >= shape.width || y >= shape.height || at + 4 > shape.pixels.size())
        return 0xDEADBEEF;
    uint32_t v = 0;
    std::memcpy(&v, shape.pixels.data() + at, 4);
    return v;
}

// How many pixels of the shape are drawn (alpha not 0), and how many of those are dark.
struct Coverage {
    int drawn = 0;
    int dark = 0;
};

Coverage coverage(const PointerShape& shape) {
    Coverage c;
    for (uint32_t y = 0; y < shape.height; ++y)
        for (uint32_t x = 0; x < shape.width; ++x) {
            const uint32_t v = pixel(shape, x, y);
            if ((v >> 24) == 0)
                continue;
            ++c.drawn;
            c.dark += (v & 0xFFFFFF) < 0x404040;
        }
    return c;
}

void pump() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

TEST(WindowsCursorSource, TheArrowAndTheIBeamAsTheSystemGivesThem) {
    struct Case {
        const wchar_t* id;
        const char* name;
    } cases[] = {{IDC_ARROW, "arrow"}, {IDC_IBEAM, "I-beam"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HCURSOR cursor = LoadCursorW(nullptr, c.id);
        ASSERT_NE(cursor, nullptr);
        std::vector<uint8_t> storage;
        PointerBitmap bitmap;
        ASSERT_TRUE(WindowsCursorSource::readBitmap(cursor, storage, bitmap));
        std::printf("%s: %s, %ux%u, pitch %u, hotspot %d,%d\n", c.name, formatName(bitmap.format), bitmap.width,
                    bitmap.height, bitmap.pitch, bitmap.hotspotX, bitmap.hotspotY);
        WindowsCursorSource source;
        PointerShape shape;
        ASSERT_TRUE(source.shape(reinterpret_cast<uintptr_t>(cursor), shape));
        EXPECT_GT(shape.width, 0u);
        EXPECT_LE(shape.width, kMaxPointerSide);
        const Coverage cover = coverage(shape);
        std::printf("%s: %ux%u shape, hotspot %u,%u, %d pixels drawn, %d dark\n", c.name, shape.width, shape.height,
                    shape.hotspotX, shape.hotspotY, cover.drawn, cover.dark);
        EXPECT_GT(cover.drawn, 10) << "something is drawn";
        EXPECT_LT(cover.drawn, static_cast<int>(shape.width * shape.height) / 2) << "and most of it is transparent";
        EXPECT_GT(cover.dark, 0) << "in black, at least in part";
    }
    // The arrow points with its tip at the top left; the I-beam with its middle.
    WindowsCursorSource source;
    PointerShape arrow;
    PointerShape beam;
    ASSERT_TRUE(source.shape(reinterpret_cast<uintptr_t>(LoadCursorW(nullptr, IDC_ARROW)), arrow));
    ASSERT_TRUE(source.shape(reinterpret_cast<uintptr_t>(LoadCursorW(nullptr, IDC_IBEAM)), beam));
    EXPECT_LE(arrow.hotspotX, 2u);
    EXPECT_LE(arrow.hotspotY, 2u);
    EXPECT_GE(beam.hotspotY, 4u);
    EXPECT_NE(arrow, beam);
}

// Cursors of the two other kinds, made here: a monochrome one (CreateCursor: AND and XOR planes) and a colour
// one without alpha (CreateIconIndirect with a 32-bit colour bitmap whose alpha bytes are 0, and an AND mask).
TEST(WindowsCursorSource, MonochromeAndMaskedCursorsAreReadWithTheirMasks) {
    // 32 x 32, rows of 4 bytes: all transparent but row 5, where pixel 3 is white (AND 0 XOR 1), pixel 4 black
    // (AND 0 XOR 0) and pixel 6 inverts (AND 1 XOR 1).
    std::vector<uint8_t> andPlane(4 * 32, 0xFF);
    std::vector<uint8_t> xorPlane(4 * 32, 0x00);
    andPlane[5 * 4] = static_cast<uint8_t>(~(0x10 | 0x08));  // pixels 3 and 4
    xorPlane[5 * 4] = 0x10 | 0x02;                           // pixels 3 and 6
    const HCURSOR mono = CreateCursor(GetModuleHandleW(nullptr), 6, 5, 32, 32, andPlane.data(), xorPlane.data());
    ASSERT_NE(mono, nullptr);
    std::vector<uint8_t> storage;
    PointerBitmap bitmap;
    ASSERT_TRUE(WindowsCursorSource::readBitmap(mono, storage, bitmap));
    EXPECT_EQ(bitmap.format, PointerBitmapFormat::Monochrome);
    EXPECT_EQ(bitmap.height, 32u);
    WindowsCursorSource source;
    PointerShape shape;
    ASSERT_TRUE(source.shape(reinterpret_cast<uintptr_t>(mono), shape));
    EXPECT_EQ(shape.hotspotX, 6u);
    EXPECT_EQ(shape.hotspotY, 5u);
    EXPECT_EQ(pixel(shape, 3, 5), 0xFFFFFFFFu);
    EXPECT_EQ(pixel(shape, 4, 5), 0xFF000000u);
    EXPECT_EQ(pixel(shape, 6, 5), 0xFF000000u) << "inverting: black";
    EXPECT_EQ(pixel(shape, 7, 5), 0xFFFFFFFFu) << "with a white edge";
    EXPECT_EQ(pixel(shape, 20, 20), 0u);
    DestroyCursor(mono);

    // Colour without alpha: red everywhere, the AND mask set but for a 2 x 2 square at (8, 8).
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = 16;
    info.bmiHeader.biHeight = -16;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    const HBITMAP colour = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(colour, nullptr);
    for (int i = 0; i < 16 * 16; ++i)
        static_cast<uint32_t*>(bits)[i] = 0x00FF0000;  // red, alpha 0
    std::vector<uint8_t> maskBits(2 * 16, 0xFF);       // rows of 2 bytes (16 bits, word aligned)
    for (int y = 8; y < 10; ++y)
        maskBits[y * 2 + 1] = static_cast<uint8_t>(~0xC0);  // pixels 8 and 9 of the row
    const HBITMAP mask = CreateBitmap(16, 16, 1, 1, maskBits.data());
    ICONINFO icon{FALSE, 1, 2, mask, colour};
    const HICON masked = CreateIconIndirect(&icon);
    ASSERT_NE(masked, nullptr);
    ASSERT_TRUE(WindowsCursorSource::readBitmap(masked, storage, bitmap));
    EXPECT_EQ(bitmap.format, PointerBitmapFormat::MaskedColor);
    ASSERT_TRUE(source.shape(reinterpret_cast<uintptr_t>(masked), shape));
    EXPECT_EQ(shape.width, 16u);
    EXPECT_EQ(shape.hotspotX, 1u);
    EXPECT_EQ(shape.hotspotY, 2u);
    EXPECT_EQ(pixel(shape, 8, 8), 0xFFFF0000u) << "AND 0: the colour, opaque";
    EXPECT_EQ(pixel(shape, 0, 0), 0xFF000000u) << "AND 1 over red: XOR with a colour, drawn as an inversion";
    DestroyIcon(masked);
    DeleteObject(mask);
    DeleteObject(colour);
}

TEST(WindowsCursorSource, ACursorThatCannotBeReadIsShownAsTheArrow) {
    WindowsCursorSource source;
    PointerShape arrow;
    ASSERT_TRUE(source.shape(reinterpret_cast<uintptr_t>(LoadCursorW(nullptr, IDC_ARROW)), arrow));
    for (uint64_t handle : {uint64_t{0}, uint64_t{0x7FFF1234}}) {
        SCOPED_TRACE(handle);
        std::vector<uint8_t> storage;
        PointerBitmap bitmap;
        EXPECT_FALSE(WindowsCursorSource::readBitmap(reinterpret_cast<HCURSOR>(handle), storage, bitmap));
        PointerShape shape;
        ASSERT_TRUE(source.shape(handle, shape));
        EXPECT_EQ(shape, arrow);
    }
}

// A window of the I-beam class cursor: with the pointer moved over it, the system's cursor is the I-beam.
TEST(WindowsCursorSource, ThePointerOverAWindowWearsItsClassCursor) {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hCursor = LoadCursorW(nullptr, IDC_IBEAM);
    windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    windowClass.lpszClassName = L"TovaCursorSourceTest";
    RegisterClassW(&windowClass);
    const HWND window =
        CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, windowClass.lpszClassName, L"cursor target",
                        WS_POPUP | WS_VISIBLE, 300, 300, 200, 100, nullptr, nullptr, windowClass.hInstance, nullptr);
    ASSERT_NE(window, nullptr);
    pump();
    WindowsCursorSource source;
    CursorSample sample;
    bool seen = false;
    for (int attempt = 0; attempt < 40 && !seen; ++attempt) {
        SetCursorPos(350 + attempt % 2, 340);
        pump();
        Sleep(25);
        pump();
        ASSERT_TRUE(source.sample(sample));
        seen = sample.cursor == reinterpret_cast<uintptr_t>(windowClass.hCursor);
    }
    std::printf("over the window: showing %d at %d,%d, cursor %llx (I-beam %llx)\n", sample.showing ? 1 : 0, sample.x,
                sample.y, static_cast<unsigned long long>(sample.cursor),
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(windowClass.hCursor)));
    EXPECT_TRUE(seen);
    EXPECT_TRUE(sample.showing);
    EXPECT_EQ(sample.y, 340);
    DestroyWindow(window);
    pump();
}

}  // namespace
