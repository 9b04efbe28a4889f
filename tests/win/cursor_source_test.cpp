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

uint32_t pixel(const PointerShape& shape, uint32_t x, uint32_t y) {
    uint32_t v = 0;
    std::memcpy(&v, shape.pixels.data() + (static_cast<size_t>(y) * shape.width + x) * 4, 4);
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
