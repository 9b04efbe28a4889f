#include "indicator/win/session_indicator.h"

#include <exception>
#include <utility>

#include "base/thread_entry.h"
#include "base/win/scoped.h"
#include "base/win/text.h"
#include "indicator/panel_layout.h"

namespace {

constexpr wchar_t kClassName[] = L"TOVARemoteSessionIndicator";
constexpr wchar_t kTitle[] = L"TOVA remote support session";
constexpr COLORREF kBackground = RGB(27, 58, 92);
constexpr COLORREF kAccent = RGB(232, 168, 37);
constexpr COLORREF kText = RGB(255, 255, 255);
constexpr UINT_PTR kTopmostTimer = 1;
constexpr UINT kTopmostPeriodMs = 1000;
// The loop wakes at least this often to check the display's time and stop requests.
constexpr DWORD kTurnMs = 250;

using UniqueBrush = UniqueHandle<GdiObjectTraits<HBRUSH>>;

int screenDpi() {
    ScopedGetDC screen(nullptr);
    if (!screen)
        return 96;
    const int dpi = GetDeviceCaps(screen.get(), LOGPIXELSX);
    return dpi == 0 ? 96 : dpi;
}

PanelRect primaryWorkArea() {
    RECT area{};
    if (SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0))
        return {area.left, area.top, area.right, area.bottom};
    return {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
}

RECT toRect(const PanelRect& rect) {
    return {rect.left, rect.top, rect.right, rect.bottom};
}

void fill(HDC dc, const PanelRect& rect, COLORREF colour) {
    UniqueBrush brush(CreateSolidBrush(colour));
    if (!brush)
        return;
    const RECT area = toRect(rect);
    FillRect(dc, &area, brush.get());
}

}  // namespace

SessionIndicator::SessionIndicator(Clock& clock) : schedule_(clock) {}

SessionIndicator::~SessionIndicator() {
    if (!thread_.joinable())
        return;
    schedule_.requestStop();
    if (HWND window = window_)
        PostMessageW(window, WM_CLOSE, 0, 0);
    thread_.join();
}

bool SessionIndicator::start(const std::string& technicianName, std::string& error) {
    if (thread_.joinable()) {
        schedule_.restart(technicianName);
        if (HWND window = window_)
            InvalidateRect(window, nullptr, FALSE);
        return true;
    }
    schedule_.prepare(technicianName);
    try {
        thread_ = std::thread([this] {
            runThreadBody(
                "indicator", [this] { run(); },
                [this] {
                    // The thread's windows go with it; nothing is left to repaint.
                    schedule_.requestStop();
                    window_ = nullptr;
                });
        });
    } catch (const std::exception& e) {
        error = std::string("could not start the indicator thread: ") + e.what();
        return false;
    }
    return true;
}

void SessionIndicator::markDisconnected() {
    if (!thread_.joinable())
        return;
    schedule_.disconnect();
    if (HWND window = window_)
        InvalidateRect(window, nullptr, FALSE);
}

void SessionIndicator::waitForExit() {
    if (!thread_.joinable())
        return;
    thread_.join();
    thread_ = std::thread();
}

void SessionIndicator::run() {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = windowProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.lpszClassName = kClassName;
    // A failure (the class is still registered) leaves the existing registration, which works as well.
    RegisterClassW(&windowClass);
    createPanel();

    while (!schedule_.stopRequested()) {
        if (MsgWaitForMultipleObjects(0, nullptr, FALSE, kTurnMs, QS_ALLINPUT) == WAIT_OBJECT_0) {
            MSG message;
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
                if (message.message == WM_QUIT) {
                    schedule_.requestStop();
                    break;
                }
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
        }
        if (schedule_.stopRequested())
            break;
        switch (schedule_.nextStep(window_ != nullptr)) {
            case PanelStep::Keep:
                break;
            case PanelStep::Create:
                createPanel();
                break;
            case PanelStep::Hide:
            case PanelStep::HideAndStop:
                destroyPanel();
                break;
        }
    }
    destroyPanel();
    UnregisterClassW(kClassName, instance);
}

void SessionIndicator::createPanel() {
    const PanelRect area = panelLayout(primaryWorkArea(), screenDpi()).window;
    // Created hidden and shown by the SetWindowPos below (the window then has WS_POPUP | WS_VISIBLE): Wine
    // activates a WS_EX_NOACTIVATE window that CreateWindowExW shows itself, taking the focus from the user.
    HWND window = CreateWindowExW(WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT | WS_EX_TOPMOST, kClassName,
                                  kTitle, WS_POPUP, area.left, area.top, area.width(), area.height(), nullptr, nullptr,
                                  GetModuleHandleW(nullptr), this);
    if (!window)
        return;
    window_ = window;
    // Topmost again, and every second from the timer: a window that became topmost after the panel would
    // otherwise cover it.
    SetWindowPos(window, HWND_TOPMOST, area.left, area.top, area.width(), area.height(),
                 SWP_NOACTIVATE | SWP_SHOWWINDOW);
    SetTimer(window, kTopmostTimer, kTopmostPeriodMs, nullptr);
    schedule_.panelCreated();
}

void SessionIndicator::destroyPanel() {
    // The window may already be gone (a WM_CLOSE from the destructor); DestroyWindow then just fails.
    if (HWND window = window_.exchange(nullptr))
        DestroyWindow(window);
}

void SessionIndicator::paint(HWND window) {
    ScopedPaint paint(window);
    if (!paint.get())
        return;
    HDC dc = paint.get();
    RECT clientRect{};
    GetClientRect(window, &clientRect);
    const PanelRect client{clientRect.left, clientRect.top, clientRect.right, clientRect.bottom};

    fill(dc, client, kBackground);
    fill(dc, panelAccentBar(client, screenDpi()), kAccent);

    // The label sits at the end of the text, so converting the whole text converts it exactly as on its
    // own, including the U+FFFD for a sequence the 128-byte cut split.
    const std::wstring text = utf8ToUtf16(schedule_.text());
    UniqueFont font(CreateFontW(-scaleForDpi(15, screenDpi()), 0, 0, 0, 600, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                                L"Segoe UI"));
    ScopedSelectObject selectFont(dc, font.get());
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, kText);
    RECT textRect = toRect(panelTextRect(client, screenDpi()));
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &textRect, DT_WORDBREAK | DT_END_ELLIPSIS);
}

LRESULT CALLBACK SessionIndicator::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<SessionIndicator*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
        case WM_CREATE:
            SetWindowLongPtrW(window, GWLP_USERDATA,
                              reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams));
            return 0;
        case WM_DESTROY:
            return 0;
        case WM_PAINT:
            if (self)
                self->paint(window);
            else
                ValidateRect(window, nullptr);
            return 0;
        case WM_CLOSE:
            DestroyWindow(window);
            return 0;
        case WM_MOUSEACTIVATE:
            return MA_NOACTIVATEANDEAT;
        case WM_NCHITTEST:
            // HTNOWHERE: together with WS_EX_TRANSPARENT, clicks go to whatever lies below.
            return HTNOWHERE;
        case WM_SYSCOMMAND:
            // Alt+F4 and the like must not close the panel; only WM_CLOSE (from destruction) does.
            if ((wParam & 0xFFF0) == SC_CLOSE)
                return 0;
            break;
        case WM_TIMER:
            SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE);
            return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}
