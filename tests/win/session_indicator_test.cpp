#include "indicator/win/session_indicator.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/win/scoped.h"
#include "base/win/windows_clock.h"
#include "testing/fake_clock.h"

namespace {

constexpr wchar_t kClass[] = L"TOVARemoteSessionIndicator";
constexpr wchar_t kTitle[] = L"TOVA remote support session";
constexpr uint32_t kBackground = 0x1b3a5c;  // RGB(27, 58, 92) as a DIB pixel (0xRRGGBB)
constexpr uint32_t kAccent = 0xe8a825;      // RGB(232, 168, 37)
// Far above zero, as a real tick count is: 0 means "no display running".

bool waitUntil(const std::function<bool()>& condition, DWORD timeoutMs = 3000) {
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    while (!condition()) {
        if (GetTickCount64() > deadline)
            return false;
        Sleep(10);
    }
    return true;
}

// The panel once it is shown (FindWindowW finds it already while it is being created).
HWND findPanel() {
    HWND panel = FindWindowW(kClass, kTitle);
    return panel && IsWindowVisible(panel) ? panel : nullptr;
}

int screenDpi() {
    ScopedGetDC screen(nullptr);
    return GetDeviceCaps(screen.get(), LOGPIXELSX);
}

RECT workArea() {
    RECT area{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    return area;
}

// 32 bpp top-down pixels, 0x00RRGGBB.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;

    uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x] & 0xffffff; }
    bool operator==(const Picture&) const = default;
};

// A memory DC with a DIB of the given size selected; `draw` paints into it.
Picture drawPicture(int width, int height, const std::function<void(HDC)>& draw) {
    Picture picture{width, height, std::vector<uint32_t>(static_cast<size_t>(width) * height)};
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    UniqueDc memory(CreateCompatibleDC(nullptr));
    UniqueBitmap bitmap(CreateDIBSection(memory.get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    if (!memory || !bitmap)
        return picture;
    {
        ScopedSelectObject select(memory.get(), bitmap.get());
        draw(memory.get());
        GdiFlush();
        memcpy(picture.pixels.data(), bits, picture.pixels.size() * sizeof(uint32_t));
        for (auto& pixel : picture.pixels)
            pixel &= 0xffffff;
    }
    return picture;
}

Picture captureScreen(const RECT& rect) {
    return drawPicture(rect.right - rect.left, rect.bottom - rect.top, [&](HDC dc) {
        ScopedGetDC screen(nullptr);
        BitBlt(dc, 0, 0, rect.right - rect.left, rect.bottom - rect.top, screen.get(), rect.left, rect.top, SRCCOPY);
    });
}

// The panel as the design describes it at 96 DPI: the background, a 3-pixel accent bar along the bottom,
// and white 15-pixel semi-bold Segoe UI text 12 in from the sides and 10 from the top, wrapped.
Picture expectedPanel(const std::wstring& text) {
    return drawPicture(420, 76, [&](HDC dc) {
        UniqueHandle<GdiObjectTraits<HBRUSH>> background(CreateSolidBrush(RGB(27, 58, 92)));
        UniqueHandle<GdiObjectTraits<HBRUSH>> accent(CreateSolidBrush(RGB(232, 168, 37)));
        const RECT all{0, 0, 420, 76};
        const RECT bar{0, 73, 420, 76};
        FillRect(dc, &all, background.get());
        FillRect(dc, &bar, accent.get());
        UniqueFont font(CreateFontW(-15, 0, 0, 0, 600, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                                    CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"Segoe UI"));
        ScopedSelectObject select(dc, font.get());
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, RGB(255, 255, 255));
        RECT textRect{12, 10, 408, 73};
        DrawTextW(dc, text.c_str(), -1, &textRect, DT_WORDBREAK | DT_END_ELLIPSIS);
    });
}

int differingPixels(const Picture& a, const Picture& b) {
    if (a.pixels.size() != b.pixels.size())
        return -1;
    int count = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i)
        count += a.pixels[i] != b.pixels[i];
    return count;
}

RECT rectOf(HWND window) {
    RECT rect{};
    GetWindowRect(window, &rect);
    return rect;
}

// Waits until the panel on screen looks exactly like the design's rendering of `text`.
testing::AssertionResult showsText(const std::wstring& text) {
    const Picture expected = expectedPanel(text);
    Picture shown;
    const bool same = waitUntil([&] {
        HWND panel = findPanel();
        if (!panel)
            return false;
        shown = captureScreen(rectOf(panel));
        return shown == expected;
    });
    if (same)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << differingPixels(shown, expected) << " pixels differ from the expected panel";
}

class SessionIndicatorTest : public testing::Test {
  protected:
    void SetUp() override {
        if (screenDpi() != 96)
            GTEST_SKIP() << "the expected pictures are drawn for 96 DPI";
        ASSERT_EQ(findPanel(), nullptr) << "a panel from an earlier test is still shown";
    }

    void advance(int64_t ms) { clock_.advance(ms); }

    // The thread's loop looks at the time every 250 ms; a change shows within two turns.
    static bool staysShown() {
        Sleep(600);
        return findPanel() != nullptr;
    }
    static bool hides() {
        return waitUntil([] { return findPanel() == nullptr; });
    }

    // The displays' 15 s pass on this clock, which the panel's thread reads.
    FakeClock clock_;
};

TEST_F(SessionIndicatorTest, ShowsTheNamedPanelInTheWorkAreasBottomRightCorner) {
    SessionIndicator indicator(clock_);
    std::string error = "untouched";
    ASSERT_TRUE(indicator.start("Ann Smith", error));
    EXPECT_EQ(error, "untouched");
    ASSERT_TRUE(waitUntil([] { return findPanel() != nullptr; }));
    HWND panel = findPanel();

    const RECT area = workArea();
    const RECT rect = rectOf(panel);
    EXPECT_EQ(rect.left, area.right - 432);
    EXPECT_EQ(rect.top, area.bottom - 88);
    EXPECT_EQ(rect.right - rect.left, 420);
    EXPECT_EQ(rect.bottom - rect.top, 76);

    const LONG_PTR required = WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT | WS_EX_TOPMOST;
    EXPECT_EQ(GetWindowLongPtrW(panel, GWL_EXSTYLE) & required, required);
    EXPECT_EQ(GetWindowLongPtrW(panel, GWL_STYLE) & (WS_POPUP | WS_VISIBLE | WS_CAPTION), WS_POPUP | WS_VISIBLE);
    WNDCLASSW windowClass{};
    ASSERT_TRUE(GetClassInfoW(GetModuleHandleW(nullptr), kClass, &windowClass));
    EXPECT_EQ(windowClass.hbrBackground, nullptr);
    EXPECT_EQ(windowClass.hIcon, nullptr);
    EXPECT_EQ(windowClass.hCursor, LoadCursorW(nullptr, IDC_ARROW));

    EXPECT_TRUE(showsText(L"Remote session started\nAnn Smith"));
    const Picture shown = captureScreen(rect);
    EXPECT_EQ(shown.at(2, 2), kBackground);
    EXPECT_EQ(shown.at(417, 72), kBackground);
    for (int y = 73; y < 76; ++y)
        EXPECT_EQ(shown.at(210, y), kAccent) << "row " << y;
    int white = 0;
    for (int y = 10; y < 73; ++y)
        for (int x = 12; x < 408; ++x)
            white += shown.at(x, y) == 0xffffff;
    EXPECT_GT(white, 50) << "no white text";
    EXPECT_TRUE(indicator.everShown());
}

TEST_F(SessionIndicatorTest, WithoutANameReadsTovaRemoteSupport) {
    SessionIndicator indicator(clock_);
    std::string error;
    ASSERT_TRUE(indicator.start("", error));
    EXPECT_TRUE(showsText(L"Remote session started\nTOVA remote support"));
}

TEST_F(SessionIndicatorTest, DisconnectedNoticeRunsFifteenSecondsThenTheThreadEnds) {
    SessionIndicator indicator(clock_);
    std::string error;
    ASSERT_TRUE(indicator.start("J\xc3\xb6rg", error));
    ASSERT_TRUE(showsText(L"Remote session started\nJ\u00f6rg"));
    advance(20000);
    ASSERT_TRUE(hides());

    indicator.markDisconnected();
    EXPECT_TRUE(showsText(L"Remote session disconnected\nJ\u00f6rg"));
    advance(14999);
    EXPECT_TRUE(staysShown());
    advance(1);
    EXPECT_TRUE(hides());

    const ULONGLONG before = GetTickCount64();
    indicator.waitForExit();
    EXPECT_LT(GetTickCount64() - before, 1000u);
    WNDCLASSW windowClass{};
    EXPECT_FALSE(GetClassInfoW(GetModuleHandleW(nullptr), kClass, &windowClass)) << "class still registered";
    EXPECT_TRUE(indicator.everShown());
    indicator.waitForExit();
}

TEST_F(SessionIndicatorTest, ARepeatedStartShowsThePanelAgainForFifteenSeconds) {
    SessionIndicator indicator(clock_);
    std::string error;
    ASSERT_TRUE(indicator.start("Ann", error));
    ASSERT_TRUE(showsText(L"Remote session started\nAnn"));
    advance(14999);
    EXPECT_TRUE(staysShown());
    advance(1);
    ASSERT_TRUE(hides());

    // Hidden: a start creates the panel again, with the new name.
    ASSERT_TRUE(indicator.start("Bea", error));
    EXPECT_TRUE(showsText(L"Remote session started\nBea"));
    advance(14000);
    // Shown: a start repaints it and restarts its 15 s.
    ASSERT_TRUE(indicator.start("Cy", error));
    EXPECT_TRUE(showsText(L"Remote session started\nCy"));
    advance(14999);
    EXPECT_TRUE(staysShown());
    advance(1);
    EXPECT_TRUE(hides());
    EXPECT_TRUE(error.empty());
}

LRESULT CALLBACK countingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_LBUTTONDOWN)
        SetWindowLongPtrW(window, GWLP_USERDATA, GetWindowLongPtrW(window, GWLP_USERDATA) + 1);
    return DefWindowProcW(window, message, wParam, lParam);
}

void pumpFor(DWORD ms) {
    const ULONGLONG end = GetTickCount64() + ms;
    while (GetTickCount64() < end) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        Sleep(10);
    }
}

TEST_F(SessionIndicatorTest, NeverTakesFocusOrClicksAndIgnoresASystemClose) {
    // A foreground window under the whole panel, counting the clicks that reach it.
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = countingProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"IndicatorTestUnderlay";
    RegisterClassW(&windowClass);
    const RECT area = workArea();
    HWND below = CreateWindowExW(0, windowClass.lpszClassName, L"below", WS_POPUP | WS_VISIBLE, area.right - 500,
                                 area.bottom - 150, 500, 150, nullptr, nullptr, windowClass.hInstance, nullptr);
    ASSERT_NE(below, nullptr);
    SetForegroundWindow(below);
    pumpFor(200);
    ASSERT_EQ(GetForegroundWindow(), below);

    SessionIndicator indicator(clock_);
    std::string error;
    ASSERT_TRUE(indicator.start("Ann", error));
    ASSERT_TRUE(waitUntil([] { return findPanel() != nullptr; }));
    HWND panel = findPanel();
    pumpFor(300);
    EXPECT_EQ(GetForegroundWindow(), below);

    const RECT rect = rectOf(panel);
    const POINT centre{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
    EXPECT_EQ(SendMessageW(panel, WM_NCHITTEST, 0, MAKELPARAM(centre.x, centre.y)), HTNOWHERE);
    EXPECT_EQ(
        SendMessageW(panel, WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(panel), MAKELPARAM(HTCLIENT, WM_LBUTTONDOWN)),
        MA_NOACTIVATEANDEAT);

    // A real click on the panel is eaten: it neither activates the panel nor reaches the window below.
    SetCursorPos(centre.x, centre.y);
    INPUT click[2] = {};
    click[0].type = click[1].type = INPUT_MOUSE;
    click[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    click[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    EXPECT_EQ(SendInput(2, click, sizeof(INPUT)), 2u);
    pumpFor(300);
    EXPECT_EQ(GetWindowLongPtrW(below, GWLP_USERDATA), 0);
    EXPECT_EQ(GetForegroundWindow(), below);
    EXPECT_EQ(GetActiveWindow(), below);

    SendMessageW(panel, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_TRUE(staysShown());
    EXPECT_EQ(findPanel(), panel);

    DestroyWindow(below);
    UnregisterClassW(windowClass.lpszClassName, windowClass.hInstance);
}

TEST_F(SessionIndicatorTest, TimerReassertsTopmostEverySecond) {
    SessionIndicator indicator(clock_);
    std::string error;
    ASSERT_TRUE(indicator.start("Ann", error));
    ASSERT_TRUE(waitUntil([] { return findPanel() != nullptr; }));
    HWND panel = findPanel();
    ASSERT_TRUE(SetWindowPos(panel, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE));
    ASSERT_EQ(GetWindowLongPtrW(panel, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
    EXPECT_TRUE(waitUntil([&] { return (GetWindowLongPtrW(panel, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0; }, 2500));
}

TEST_F(SessionIndicatorTest, MarkDisconnectedBeforeStartDoesNothing) {
    SessionIndicator indicator(clock_);
    indicator.markDisconnected();
    const ULONGLONG before = GetTickCount64();
    indicator.waitForExit();
    EXPECT_LT(GetTickCount64() - before, 100u);
    Sleep(300);
    EXPECT_EQ(findPanel(), nullptr);
    EXPECT_FALSE(indicator.everShown());

    std::string error;
    ASSERT_TRUE(indicator.start("Ann", error));
    EXPECT_TRUE(showsText(L"Remote session started\nAnn"));
}

TEST_F(SessionIndicatorTest, QuitMessageEndsTheThreadAtOnce) {
    SessionIndicator indicator(clock_);
    std::string error;
    ASSERT_TRUE(indicator.start("Ann", error));
    ASSERT_TRUE(waitUntil([] { return findPanel() != nullptr; }));
    ASSERT_TRUE(PostThreadMessageW(GetWindowThreadProcessId(findPanel(), nullptr), WM_QUIT, 0, 0));
    const ULONGLONG before = GetTickCount64();
    indicator.waitForExit();
    EXPECT_LT(GetTickCount64() - before, 1000u);
    EXPECT_EQ(findPanel(), nullptr);
}

TEST_F(SessionIndicatorTest, DestructionClosesThePanelWithTheRealClock) {
    ULONGLONG before = 0;
    {
        WindowsClock clock;
        SessionIndicator indicator(clock);
        std::string error;
        ASSERT_TRUE(indicator.start("Ann", error));
        EXPECT_TRUE(showsText(L"Remote session started\nAnn"));
        before = GetTickCount64();
    }
    EXPECT_LT(GetTickCount64() - before, 1000u);
    EXPECT_EQ(findPanel(), nullptr);
    WNDCLASSW windowClass{};
    EXPECT_FALSE(GetClassInfoW(GetModuleHandleW(nullptr), kClass, &windowClass)) << "class still registered";
}

}  // namespace
