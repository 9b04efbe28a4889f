#include "capture/win/gdi_grab.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "base/win/windows_clock.h"
#include "encode/win/jpeg_tile_encoder.h"
#include "session/primer.h"
#include "testing/fake_transport.h"
#include "testing/win/wic_decode.h"

namespace {

// A borderless topmost window filled with one solid colour, where the grab can find it on the screen.
class SolidWindow {
  public:
    SolidWindow(RECT placement, COLORREF colour) : colour_(colour) {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = &SolidWindow::procedure;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = kClassName;
        RegisterClassW(&windowClass);  // already registered by an earlier window: fine
        window_ = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, kClassName, L"grab target", WS_POPUP,
                                  placement.left, placement.top, placement.right - placement.left,
                                  placement.bottom - placement.top, nullptr, nullptr, windowClass.hInstance, this);
        ShowWindow(window_, SW_SHOWNOACTIVATE);
        paint(colour);
    }
    ~SolidWindow() {
        if (window_)
            DestroyWindow(window_);
    }
    SolidWindow(const SolidWindow&) = delete;
    SolidWindow& operator=(const SolidWindow&) = delete;

    explicit operator bool() const { return window_ != nullptr; }

    // Repaints with `colour` and waits until the picture has reached the screen.
    void paint(COLORREF colour) {
        colour_ = colour;
        InvalidateRect(window_, nullptr, TRUE);
        UpdateWindow(window_);
        pump();
        GdiFlush();
        Sleep(100);
        pump();
    }

  private:
    static constexpr const wchar_t* kClassName = L"TovaGdiGrabTestWindow";

    static void pump() {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }

    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_NCCREATE) {
            auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
            SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        auto* self = reinterpret_cast<SolidWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (message == WM_ERASEBKGND)
            return 1;
        if (message == WM_PAINT && self) {
            PAINTSTRUCT paint;
            HDC dc = BeginPaint(window, &paint);
            RECT client;
            GetClientRect(window, &client);
            UniqueHandle<GdiObjectTraits<HBRUSH>> brush(CreateSolidBrush(self->colour_));
            FillRect(dc, &client, brush.get());
            EndPaint(window, &paint);
            return 0;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }

    COLORREF colour_;
    HWND window_ = nullptr;
};

constexpr RECT kPlacement{200, 150, 520, 390};  // 320 x 240, inside even a 640 x 480 grab
constexpr COLORREF kFirst = RGB(0x12, 0x9A, 0xE4);
constexpr COLORREF kSecond = RGB(0xF3, 0x21, 0x5C);

uint32_t screenWidth() {
    return static_cast<uint32_t>(GetSystemMetrics(SM_CXSCREEN));
}
uint32_t screenHeight() {
    return static_cast<uint32_t>(GetSystemMetrics(SM_CYSCREEN));
}

// The colour of a pixel as BGRA bytes in the grab.
void expectPixel(const uint8_t* pixels, uint32_t stride, int x, int y, COLORREF colour) {
    const uint8_t* p = pixels + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4;
    EXPECT_EQ(p[0], GetBValue(colour)) << x << "," << y;
    EXPECT_EQ(p[1], GetGValue(colour)) << x << "," << y;
    EXPECT_EQ(p[2], GetRValue(colour)) << x << "," << y;
    EXPECT_EQ(p[3], 0xFF) << x << "," << y;
}

bool everyAlphaOpaque(const uint8_t* pixels, uint32_t width, uint32_t height) {
    for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i)
        if (pixels[i * 4 + 3] != 0xFF)
            return false;
    return true;
}

OutputInfo namedOutput(const wchar_t* name) {
    OutputInfo output;
    output.width = screenWidth();
    output.height = screenHeight();
    output.outputName = name;
    return output;
}

TEST(GdiGrab, ReadsAWindowFromTheScreenOrTheNamedDisplay) {
    SolidWindow window(kPlacement, kFirst);
    ASSERT_TRUE(window);
    for (const wchar_t* name : {L"", L"\\\\.\\DISPLAY1"}) {
        SCOPED_TRACE(name[0] ? "named display" : "screen DC");
        GdiGrab grab;
        const OutputInfo output = namedOutput(name);
        const uint8_t* pixels = nullptr;
        uint32_t stride = 0;
        std::string error = "untouched";
        ASSERT_TRUE(grab.grab(output, output.width, output.height, GrabUse::Single, pixels, stride, error)) << error;
        EXPECT_EQ(error, "untouched");
        ASSERT_NE(pixels, nullptr);
        EXPECT_EQ(stride, output.width * 4);
        // Corners and middle of the window, which the grab reads from the display's origin.
        for (const POINT p : {POINT{200, 150}, POINT{519, 150}, POINT{200, 389}, POINT{519, 389}, POINT{360, 270}})
            expectPixel(pixels, stride, p.x, p.y, kFirst);
        // Just outside the window is something else.
        const uint8_t* outside = pixels + 149 * stride + 360 * 4;
        EXPECT_FALSE(outside[0] == GetBValue(kFirst) && outside[1] == GetGValue(kFirst) &&
                     outside[2] == GetRValue(kFirst));
        EXPECT_TRUE(everyAlphaOpaque(pixels, output.width, output.height));
    }
}

// The primer's single picture includes layered windows (CAPTUREBLT); a stream's repeated grabs leave them out, since
// CAPTUREBLT in repeated grabs makes the pointer flicker. Both read the screen.
TEST(GdiGrab, OnlyASinglePictureCopiesLayeredWindows) {
    EXPECT_EQ(GdiGrab::rasterOperation(GrabUse::Single), static_cast<DWORD>(SRCCOPY | CAPTUREBLT));
    EXPECT_EQ(GdiGrab::rasterOperation(GrabUse::Stream), static_cast<DWORD>(SRCCOPY));
    SolidWindow window(kPlacement, kFirst);
    ASSERT_TRUE(window);
    GdiGrab grab;
    const OutputInfo output = namedOutput(L"\\\\.\\DISPLAY1");
    const uint8_t* pixels = nullptr;
    uint32_t stride = 0;
    std::string error;
    ASSERT_TRUE(grab.grab(output, output.width, output.height, GrabUse::Stream, pixels, stride, error)) << error;
    expectPixel(pixels, stride, 360, 270, kFirst);
    EXPECT_TRUE(everyAlphaOpaque(pixels, output.width, output.height));
}

TEST(GdiGrab, KeepsTheSurfaceForTheSameSizeAndReplacesItForAnother) {
    SolidWindow window(kPlacement, kFirst);
    ASSERT_TRUE(window);
    GdiGrab grab;
    const OutputInfo output = namedOutput(L"");
    std::string error;

    const uint8_t* first = nullptr;
    uint32_t stride = 0;
    ASSERT_TRUE(grab.grab(output, output.width, output.height, GrabUse::Single, first, stride, error)) << error;
    expectPixel(first, stride, 360, 270, kFirst);

    // The same size: the same memory, holding the new picture.
    window.paint(kSecond);
    const uint8_t* second = nullptr;
    ASSERT_TRUE(grab.grab(output, output.width, output.height, GrabUse::Single, second, stride, error)) << error;
    EXPECT_EQ(second, first);
    expectPixel(second, stride, 360, 270, kSecond);

    // Another size: a surface of that size, still read from the origin.
    const uint8_t* small = nullptr;
    ASSERT_TRUE(grab.grab(output, 640, 480, GrabUse::Single, small, stride, error)) << error;
    EXPECT_EQ(stride, 640u * 4);
    expectPixel(small, stride, 360, 270, kSecond);
    expectPixel(small, stride, 519, 389, kSecond);
    EXPECT_TRUE(everyAlphaOpaque(small, 640, 480));

    const uint8_t* again = nullptr;
    ASSERT_TRUE(grab.grab(output, 640, 480, GrabUse::Single, again, stride, error)) << error;
    EXPECT_EQ(again, small);
}

TEST(GdiGrab, FailuresCarryTheirTexts) {
    GdiGrab grab;
    const OutputInfo output = namedOutput(L"");
    const uint8_t* before = nullptr;
    uint32_t stride = 0;
    std::string error;
    ASSERT_TRUE(grab.grab(output, 64, 64, GrabUse::Single, before, stride, error)) << error;

    // A zero size fails before GDI is touched: the surface from before survives it.
    const struct { uint32_t width, height; } zeroSized[] = {{0, 1080}, {1920, 0}, {0, 0}};
    for (const auto& c : zeroSized) {
        const uint8_t* pixels = nullptr;
        uint32_t untouchedStride = 77;
        EXPECT_FALSE(grab.grab(output, c.width, c.height, GrabUse::Single, pixels, untouchedStride, error));
        EXPECT_EQ(error, "gdi: zero-sized display");
        EXPECT_EQ(pixels, nullptr);
        EXPECT_EQ(untouchedStride, 77u);
    }
    const uint8_t* after = nullptr;
    ASSERT_TRUE(grab.grab(output, 64, 64, GrabUse::Single, after, stride, error)) << error;
    EXPECT_EQ(after, before);

    // A surface too large to allocate. (A display name that does not exist cannot stand in for a failing
    // CreateDCW here: Wine's CreateDCW succeeds for any name.)
    EXPECT_FALSE(grab.ensureSurface(0x10000000, 0x10000000, error));
    const std::string prefix = "CreateDIBSection failed (GetLastError=";
    EXPECT_EQ(error.rfind(prefix, 0), 0u) << error;
    EXPECT_GT(error.size(), prefix.size() + 1) << error;
    EXPECT_EQ(error.back(), ')') << error;

    // The failed surface left nothing behind: the next grab builds a new one.
    ASSERT_TRUE(grab.grab(output, 64, 64, GrabUse::Single, after, stride, error)) << error;
    EXPECT_EQ(stride, 64u * 4);
    EXPECT_TRUE(everyAlphaOpaque(after, 64, 64));
}

TEST(GdiGrab, PrimerSendsTheScreenAsOneFullJpegFrame) {
    SolidWindow window(kPlacement, kFirst);
    ASSERT_TRUE(window);
    GdiGrab grab;
    JpegTileEncoder encoder;
    WindowsClock clock;
    FakeTransport transport;
    std::string error;
    ASSERT_TRUE(encoder.init(error)) << error;
    const OutputInfo output = namedOutput(L"\\\\.\\DISPLAY1");

    const int64_t before = nowMs();
    ASSERT_TRUE(sendGdiPrimer(transport, grab, encoder, clock, output, 75, 12, error)) << error;
    const auto sent = transport.sent();
    ASSERT_EQ(sent.size(), 1u);
    const std::string& m = sent[0].payload;
    ASSERT_GT(m.size(), 28u);
    const auto u8 = [&](size_t i) { return static_cast<uint8_t>(m[i]); };
    EXPECT_EQ(u8(1), 2);  // JPEG
    EXPECT_EQ(u8(2), 1);  // full frame
    EXPECT_EQ(u8(4) << 8 | u8(5), static_cast<int>(output.width));
    EXPECT_EQ(u8(6) << 8 | u8(7), static_cast<int>(output.height));
    EXPECT_EQ(u8(11), 12);
    int64_t stamp = 0;
    for (size_t i = 12; i < 20; ++i)
        stamp = stamp << 8 | u8(i);
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, nowMs());

    DecodedImage image;
    ASSERT_TRUE(decodeImage(reinterpret_cast<const uint8_t*>(m.data()) + 28, m.size() - 28, image, error)) << error;
    EXPECT_EQ(image.width, output.width);
    EXPECT_EQ(image.height, output.height);
    const uint8_t* centre = image.at(360, 270);
    EXPECT_NEAR(centre[0], GetBValue(kFirst), 16);
    EXPECT_NEAR(centre[1], GetGValue(kFirst), 16);
    EXPECT_NEAR(centre[2], GetRValue(kFirst), 16);
}

}  // namespace
