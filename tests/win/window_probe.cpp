// Test tool for the end-to-end tests: finds a top-level window by its exact title in the same Wine prefix
// (the same wineserver) and reads or drives it from outside, the way a user or another program would.
//
//   window_probe wait-window <title> <timeout_ms>     prints hwnd=0x...; exit 1 on timeout
//   window_probe dump <title>                         one JSON object: the window and its child controls
//   window_probe close <title>                        posts WM_CLOSE
//   window_probe command <title> <id>                 posts WM_COMMAND(id, 0)
//   window_probe tray <title> <mouse-msg>             posts the tray callback (0x8005) with that mouse message
//   window_probe menu-select <text> <timeout_ms>      picks the item of an open popup menu with a real click
//   window_probe set-text <title> <control-id> <utf8>
//   window_probe click <title> <control-id>           BM_CLICK
//   window_probe key <title> <control-id> return      posts WM_KEYDOWN VK_RETURN and WM_CHAR '\r'
//   window_probe window-state <title>                 prints minimized=0|1 visible=0|1
//   window_probe wait-status <title> <text> <timeout_ms>
//                                                     prints "ready clock_us=<t>", then waits in this one
//                                                     process for the window and, once it is visible, for its
//                                                     status line (first child) to read <text>; prints
//                                                     "window_us=<t>" and "status_us=<t>" as it sees each.
//                                                     Times are microseconds since 1970 on the system clock,
//                                                     which Wine takes from the host's CLOCK_REALTIME (Python's
//                                                     time.time()); exit 1 on timeout
//   window_probe colour-window <x> <y> <w> <h> <0xRRGGBB> <ms> [<step> <interval_ms> [text]]
//                                                     shows a topmost window of one colour for ms, printing
//                                                     "shown" once it is drawn; with a step, moves it that many
//                                                     pixels right (wrapping at x + 400) every interval; with
//                                                     "text", lines of text cover the colour, as in a document
//                                                     window, so that a move changes every cell it covers
//   window_probe input-log <ms>                       for ms, prints every keyboard and mouse event that
//                                                     reaches the desktop (low-level hooks), after "ready":
//                                                     "key down|up scan=0x1e ext=0|1 t=<unix ms>",
//                                                     "mouse 0x0201 <x> <y> t=<unix ms>"
//   window_probe cursor-shape <arrow|ibeam>           prints "hotspot <x> <y> size <w> <h> format colour|monochrome
//                                                     <hex>" of that system cursor: its colour bitmap's (or
//                                                     monochrome mask's) rows as 32-bit top-down DIB bytes
//   window_probe counters <pid>                       one line of the process's resource figures:
//                                                     private=<PrivateUsage bytes> working_set=<bytes>
//                                                     handles=<GetProcessHandleCount> gdi=<GR_GDIOBJECTS>
//                                                     user=<GR_USEROBJECTS> gdi_table=<live entries of its GDI
//                                                     handle table> windows=<its windows, top-level and child>
//                                                     system_handles=<its entries in the system handle list>
//                                                     (under Wine GetGuiResources, GetProcessHandleCount and
//                                                     PrivateUsage answer 0 for another process; gdi_table,
//                                                     windows and system_handles count the same from outside)
//   window_probe counters-selftest                    checks gdi_table, windows and system_handles against
//                                                     objects it makes and frees
//   window_probe keep-desktop                         holds the desktop open until it is ended: Wine closes
//                                                     the desktop a second after its last program, and the
//                                                     next program's desktop process then inherits that
//                                                     program's standard handles and outlives it
//
// Numbers take C syntax (0x205 or 517). Output goes to stdout, flushed; errors to stderr; exit 2 on usage.
#include <windows.h>

#include <psapi.h>
#include <winternl.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <utility>
#include <vector>

#include "testing/win/canvas.h"

namespace {

constexpr UINT kTrayCallbackMessage = 0x8005;  // the agent's WM_TRAY_ICON
constexpr UINT kTrayIconId = 1;
constexpr UINT kGetMenuHandle = 0x01E1;  // MN_GETHMENU, answered by every popup menu window ("#32768")
constexpr DWORD kSendTimeoutMs = 2000;

std::string toUtf8(const std::wstring& text) {
    if (text.empty())
        return {};
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size > 0 ? static_cast<size_t>(size) : 0, '\0');
    if (size > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

std::wstring toUtf16(const std::string& text) {
    if (text.empty())
        return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(size > 0 ? static_cast<size_t>(size) : 0, L'\0');
    if (size > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// WM_GETTEXT rather than GetWindowTextW: for another process's window GetWindowTextW returns the caption the
// system stored, which for an edit control is not what it holds.
std::wstring controlText(HWND window) {
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, kSendTimeoutMs, &length))
        return {};
    std::wstring text(length + 1, L'\0');
    DWORD_PTR copied = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXT, length + 1, reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG,
                             kSendTimeoutMs, &copied))
        return {};
    text.resize(copied <= length ? copied : length);
    return text;
}

std::wstring className(HWND window) {
    wchar_t name[256] = {};
    const int length = GetClassNameW(window, name, 256);
    return std::wstring(name, length > 0 ? static_cast<size_t>(length) : 0);
}

bool parseNumber(const char* text, long& value) {
    char* end = nullptr;
    value = std::strtol(text, &end, 0);
    return end != text && *end == '\0';
}

void print(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

int fail(const char* what) {
    std::fprintf(stderr, "window_probe: %s\n", what);
    std::fflush(stderr);
    return 1;
}

HWND findTopLevel(const std::string& title) {
    return FindWindowW(nullptr, toUtf16(title).c_str());
}

HWND findControl(HWND window, long id) {
    return GetDlgItem(window, static_cast<int>(id));
}

int waitWindow(const std::string& title, long timeoutMs) {
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeoutMs);
    for (;;) {
        if (HWND window = findTopLevel(title)) {
            char line[64];
            std::snprintf(line, sizeof line, "hwnd=0x%llx",
                          static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(window)));
            print(line);
            return 0;
        }
        if (GetTickCount64() >= deadline)
            return fail("timed out waiting for the window");
        Sleep(20);
    }
}

int dumpWindow(HWND window) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    RECT client{};
    GetClientRect(window, &client);

    char number[160];
    std::string json = "{\"title\":" + jsonString(toUtf8(controlText(window)));
    json += ",\"class\":" + jsonString(toUtf8(className(window)));
    std::snprintf(number, sizeof number, ",\"pid\":%lu,\"clientWidth\":%ld,\"clientHeight\":%ld",
                  static_cast<unsigned long>(pid), client.right - client.left, client.bottom - client.top);
    json += number;
    json += ",\"controls\":[";
    bool first = true;
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        RECT rect{};
        GetWindowRect(child, &rect);
        MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&rect), 2);
        // The control's own WS_VISIBLE bit: IsWindowVisible would also fold in the parent's state.
        const bool visible = (GetWindowLongPtrW(child, GWL_STYLE) & WS_VISIBLE) != 0;
        json += first ? "{" : ",{";
        first = false;
        json += "\"class\":" + jsonString(toUtf8(className(child)));
        std::snprintf(number, sizeof number, ",\"id\":%d", GetDlgCtrlID(child));
        json += number;
        json += ",\"text\":" + jsonString(toUtf8(controlText(child)));
        std::snprintf(number, sizeof number, ",\"visible\":%s,\"enabled\":%s,\"x\":%ld,\"y\":%ld,\"w\":%ld,\"h\":%ld}",
                      visible ? "true" : "false", IsWindowEnabled(child) ? "true" : "false", rect.left, rect.top,
                      rect.right - rect.left, rect.bottom - rect.top);
        json += number;
    }
    json += "]}";
    print(json);
    return 0;
}

int dump(const std::string& title) {
    HWND window = findTopLevel(title);
    if (!window)
        return fail("window not found");
    return dumpWindow(window);
}

// A top-level window by class, with its screen rectangle and extended style, then its dump.
int dumpClass(const std::string& windowClass) {
    HWND window = FindWindowW(toUtf16(windowClass).c_str(), nullptr);
    if (!window)
        return fail("window not found");
    RECT rect{};
    GetWindowRect(window, &rect);
    char line[200];
    std::snprintf(line, sizeof line, "screen=%ld,%ld,%ld,%ld visible=%d exstyle=0x%08lx", rect.left, rect.top,
                  rect.right - rect.left, rect.bottom - rect.top, IsWindowVisible(window) ? 1 : 0,
                  static_cast<unsigned long>(GetWindowLongPtrW(window, GWL_EXSTYLE)));
    print(line);
    return dumpWindow(window);
}

// The centre of a control in screen (virtual-desktop) pixels.
int screenPoint(const std::string& title, long id) {
    HWND window = findTopLevel(title);
    HWND control = window ? findControl(window, id) : nullptr;
    if (!control)
        return fail("control not found");
    RECT rect{};
    GetWindowRect(control, &rect);
    char line[64];
    std::snprintf(line, sizeof line, "%ld %ld", (rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
    print(line);
    return 0;
}

int cursor() {
    POINT point{};
    if (!GetCursorPos(&point))
        return fail("GetCursorPos failed");
    char line[64];
    std::snprintf(line, sizeof line, "%ld %ld", point.x, point.y);
    print(line);
    return 0;
}

int usage();

const wchar_t* systemCursorId(const std::string& name) {
    if (name == "arrow")
        return IDC_ARROW;
    if (name == "ibeam")
        return IDC_IBEAM;
    return nullptr;
}

// The rows of `bitmap` as a top-down 32-bit DIB, in hexadecimal.
std::string bitmapHex(HBITMAP bitmap) {
    BITMAP info{};
    GetObjectW(bitmap, sizeof info, &info);
    BITMAPINFO header{};
    header.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    header.bmiHeader.biWidth = info.bmWidth;
    header.bmiHeader.biHeight = -info.bmHeight;
    header.bmiHeader.biPlanes = 1;
    header.bmiHeader.biBitCount = 32;
    header.bmiHeader.biCompression = BI_RGB;
    std::vector<uint8_t> bits(static_cast<size_t>(info.bmWidth) * info.bmHeight * 4);
    HDC screen = GetDC(nullptr);
    GetDIBits(screen, bitmap, 0, info.bmHeight, bits.data(), &header, DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
    std::string hex;
    char byte[3];
    for (uint8_t b : bits) {
        std::snprintf(byte, sizeof byte, "%02x", b);
        hex += byte;
    }
    return hex;
}

// The system cursor as this process loads it (Wine loads them per process: another process's cursor handle
// cannot be read here).
int cursorShape(const std::string& name) {
    const wchar_t* id = systemCursorId(name);
    if (!id)
        return usage();
    ICONINFO icon{};
    if (!GetIconInfo(LoadCursorW(nullptr, id), &icon))
        return fail("GetIconInfo failed");
    BITMAP mask{};
    GetObjectW(icon.hbmMask, sizeof mask, &mask);
    const bool colour = icon.hbmColor != nullptr;
    char line[96];
    std::snprintf(line, sizeof line, "hotspot %lu %lu size %ld %ld format %s ", icon.xHotspot, icon.yHotspot,
                  mask.bmWidth, colour ? mask.bmHeight : mask.bmHeight / 2, colour ? "colour" : "monochrome");
    print(line + bitmapHex(colour ? icon.hbmColor : icon.hbmMask));
    if (icon.hbmColor)
        DeleteObject(icon.hbmColor);
    DeleteObject(icon.hbmMask);
    return 0;
}

// 1 when the virtual key is down for the system (as far as this desktop knows), else 0.
int keyState(long virtualKey) {
    char line[32];
    std::snprintf(line, sizeof line, "%d", (GetAsyncKeyState(static_cast<int>(virtualKey)) & 0x8000) ? 1 : 0);
    print(line);
    return 0;
}

int post(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!window)
        return fail("window not found");
    return PostMessageW(window, message, wParam, lParam) ? 0 : fail("PostMessageW failed");
}

HWND findOpenMenu() {
    for (HWND menu = FindWindowExW(nullptr, nullptr, L"#32768", nullptr); menu;
         menu = FindWindowExW(nullptr, menu, L"#32768", nullptr)) {
        if (IsWindowVisible(menu))
            return menu;
    }
    return nullptr;
}

void clickAt(POINT point) {
    const int left = GetSystemMetrics(SM_XVIRTUALSCREEN);
    const int top = GetSystemMetrics(SM_YVIRTUALSCREEN);
    const int width = GetSystemMetrics(SM_CXVIRTUALSCREEN);
    const int height = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    INPUT inputs[3] = {};
    for (INPUT& input : inputs) {
        input.type = INPUT_MOUSE;
        input.mi.dx = MulDiv(point.x - left, 65535, width - 1);
        input.mi.dy = MulDiv(point.y - top, 65535, height - 1);
        input.mi.dwFlags = MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK;
    }
    inputs[0].mi.dwFlags |= MOUSEEVENTF_MOVE;
    inputs[1].mi.dwFlags |= MOUSEEVENTF_LEFTDOWN;
    inputs[2].mi.dwFlags |= MOUSEEVENTF_LEFTUP;
    SendInput(1, &inputs[0], sizeof(INPUT));
    Sleep(50);  // lets the menu track the pointer onto the item before the button goes down
    SendInput(2, &inputs[1], sizeof(INPUT));
}

bool captureScreen(const RECT& area, Picture& out) {
    Canvas canvas(area.right - area.left, area.bottom - area.top);
    if (!canvas.ready())
        return false;
    HDC screen = GetDC(nullptr);
    const bool copied = BitBlt(canvas.dc(), 0, 0, area.right - area.left, area.bottom - area.top, screen, area.left,
                               area.top, SRCCOPY) != FALSE;
    ReleaseDC(nullptr, screen);
    if (copied)
        out = canvas.read();
    return copied;
}

// `text` drawn in the menu font in `ink` on `fill`, cut to the pixels that differ from `fill`.
bool drawMenuText(const std::wstring& text, COLORREF fill, COLORREF ink, Picture& out) {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0))
        return false;
    HFONT font = CreateFontIndirectW(&metrics.lfMenuFont);
    if (!font)
        return false;
    Picture drawn;
    {
        HDC screen = GetDC(nullptr);
        HGDIOBJ previous = SelectObject(screen, font);
        SIZE size{};
        GetTextExtentPoint32W(screen, text.c_str(), static_cast<int>(text.size()), &size);
        SelectObject(screen, previous);
        ReleaseDC(nullptr, screen);

        Canvas canvas(size.cx + 4, size.cy + 4);
        if (canvas.ready()) {
            HBRUSH brush = CreateSolidBrush(fill);
            RECT all{0, 0, size.cx + 4, size.cy + 4};
            FillRect(canvas.dc(), &all, brush);
            DeleteObject(brush);
            HGDIOBJ previousFont = SelectObject(canvas.dc(), font);
            SetBkMode(canvas.dc(), TRANSPARENT);
            SetTextColor(canvas.dc(), ink);
            TextOutW(canvas.dc(), 2, 2, text.c_str(), static_cast<int>(text.size()));
            SelectObject(canvas.dc(), previousFont);
            drawn = canvas.read();
        }
    }
    DeleteObject(font);
    if (drawn.pixels.empty())
        return false;

    const uint32_t background = drawn.at(0, 0);
    int left = drawn.width, top = drawn.height, right = -1, bottom = -1;
    for (int y = 0; y < drawn.height; ++y) {
        for (int x = 0; x < drawn.width; ++x) {
            if (drawn.at(x, y) != background) {
                left = x < left ? x : left;
                right = x > right ? x : right;
                top = y < top ? y : top;
                bottom = y > bottom ? y : bottom;
            }
        }
    }
    if (right < 0)
        return false;
    out.width = right - left + 1;
    out.height = bottom - top + 1;
    out.pixels.clear();
    for (int y = top; y <= bottom; ++y) {
        for (int x = left; x <= right; ++x)
            out.pixels.push_back(drawn.at(x, y));
    }
    return true;
}

int channelDistance(uint32_t a, uint32_t b) {
    int sum = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
        sum += d < 0 ? -d : d;
    }
    return sum;
}

// Where `part` shows in `whole` with every pixel within a small distance; the first place from the top.
bool findPicture(const Picture& whole, const Picture& part, POINT& found) {
    constexpr int kTolerance = 24;  // summed over the three channels, per pixel
    for (int y = 0; y + part.height <= whole.height; ++y) {
        for (int x = 0; x + part.width <= whole.width; ++x) {
            bool match = true;
            for (int py = 0; match && py < part.height; ++py) {
                for (int px = 0; px < part.width; ++px) {
                    if (channelDistance(whole.at(x + px, y + py), part.at(px, py)) > kTolerance) {
                        match = false;
                        break;
                    }
                }
            }
            if (match) {
                found = {x, y};
                return true;
            }
        }
    }
    return false;
}

// Wine keeps a menu's items inside the process that made it, so from here GetMenuItemCount fails on the
// agent's menu. The item is then found on the screen instead: its text drawn in the menu font, plain or
// highlighted, is looked for in the menu window's pixels.
bool findItemOnScreen(HWND menuWindow, const std::wstring& text, POINT& centre) {
    RECT area{};
    GetWindowRect(menuWindow, &area);
    Picture shown;
    if (!captureScreen(area, shown))
        return false;
    const std::pair<int, int> colours[] = {
        {COLOR_MENU, COLOR_MENUTEXT}, {COLOR_MENUHILIGHT, COLOR_HIGHLIGHTTEXT}, {COLOR_HIGHLIGHT, COLOR_HIGHLIGHTTEXT}};
    for (const auto& [fill, ink] : colours) {
        Picture drawn;
        POINT at{};
        if (drawMenuText(text, GetSysColor(fill), GetSysColor(ink), drawn) && findPicture(shown, drawn, at)) {
            centre = {area.left + at.x + drawn.width / 2, area.top + at.y + drawn.height / 2};
            return true;
        }
    }
    return false;
}

int menuSelect(const std::string& text, long timeoutMs) {
    const std::wstring wanted = toUtf16(text);
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeoutMs);
    for (;;) {
        if (HWND menuWindow = findOpenMenu()) {
            DWORD_PTR result = 0;
            SendMessageTimeoutW(menuWindow, kGetMenuHandle, 0, 0, SMTO_ABORTIFHUNG, kSendTimeoutMs, &result);
            HMENU menu = reinterpret_cast<HMENU>(result);
            const int count = menu ? GetMenuItemCount(menu) : -1;
            for (int i = 0; i < count; ++i) {
                wchar_t item[256] = {};
                GetMenuStringW(menu, static_cast<UINT>(i), item, 256, MF_BYPOSITION);
                RECT rect{};
                if (wanted == item && GetMenuItemRect(nullptr, menu, static_cast<UINT>(i), &rect)) {
                    clickAt({(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2});
                    return 0;
                }
            }
            POINT centre{};
            if (count < 0 && findItemOnScreen(menuWindow, wanted, centre)) {
                clickAt(centre);
                return 0;
            }
        }
        // The menu may still be opening or painting.
        if (GetTickCount64() >= deadline)
            return fail("no open popup menu with an item of that text");
        Sleep(50);
    }
}

// Microseconds since 1970 on the system clock.
long long unixMicroseconds() {
    FILETIME now{};
    GetSystemTimePreciseAsFileTime(&now);
    const unsigned long long ticks = (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    constexpr unsigned long long kTicksFrom1601To1970 = 116444736000000000ULL;  // in 100 ns ticks
    return static_cast<long long>((ticks - kTicksFrom1601To1970) / 10);
}

void printTime(const char* name, long long microseconds) {
    char line[64];
    std::snprintf(line, sizeof line, "%s=%lld", name, microseconds);
    print(line);
}

// Polls every millisecond. InternalGetWindowText reads the text the window manager stores for the control
// without sending the agent a message, so the polling neither waits for the agent's thread nor slows it.
int waitStatus(const std::string& title, const std::string& text, long timeoutMs) {
    const std::wstring wanted = toUtf16(text);
    const std::wstring wantedTitle = toUtf16(title);
    printTime("ready clock_us", unixMicroseconds());
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeoutMs);
    bool windowSeen = false;
    for (;;) {
        if (HWND window = FindWindowW(nullptr, wantedTitle.c_str())) {
            if (!windowSeen) {
                printTime("window_us", unixMicroseconds());
                windowSeen = true;
            }
            HWND status = GetWindow(window, GW_CHILD);
            wchar_t shown[256] = {};
            if (status && IsWindowVisible(window) && InternalGetWindowText(status, shown, 256) >= 0 &&
                wanted == shown) {
                printTime("status_us", unixMicroseconds());
                return 0;
            }
        }
        if (GetTickCount64() >= deadline)
            return fail("timed out waiting for the status text");
        Sleep(1);
    }
}

int windowState(const std::string& title) {
    HWND window = findTopLevel(title);
    if (!window)
        return fail("window not found");
    char line[64];
    std::snprintf(line, sizeof line, "minimized=%d visible=%d", IsIconic(window) ? 1 : 0,
                  IsWindowVisible(window) ? 1 : 0);
    print(line);
    return 0;
}

struct ColourWindow {
    int x = 0, y = 0, step = 0, travelled = 0;
    bool text = false;
};

// Lines of text in a few colours over the window's own colour, one line every 16 pixels.
void paintTextLines(HWND window) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    RECT client;
    GetClientRect(window, &client);
    SetBkMode(dc, TRANSPARENT);
    static const wchar_t line[] =
        L"The quick brown fox jumps over the lazy dog 0123456789 — Pack my box with five "
        L"dozen liquor jugs; sphinx of black quartz, judge my vow. ";
    static const COLORREF inks[] = {RGB(0, 0, 0), RGB(255, 255, 255), RGB(200, 30, 30), RGB(20, 120, 20)};
    for (int y = 0, row = 0; y < client.bottom; y += 16, ++row) {
        SetTextColor(dc, inks[row % 4]);
        // Each row starts further into the text, so that no two rows look alike.
        const int skip = (row * 7) % 40;
        TextOutW(dc, 4, y, line + skip, static_cast<int>(wcslen(line)) - skip);
    }
    EndPaint(window, &paint);
}

LRESULT CALLBACK colourWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* state = reinterpret_cast<ColourWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_TIMER) {
        state->travelled = (state->travelled + state->step) % 400;
        SetWindowPos(window, HWND_TOPMOST, state->x + state->travelled, state->y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
        return 0;
    }
    if (message == WM_PAINT && state && state->text) {
        paintTextLines(window);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

int colourWindow(const std::vector<std::string>& args) {
    long values[8] = {};
    size_t count = args.size() - 1;
    const bool text = count == 9 && args[9] == "text";
    if (text)
        count = 8;
    if (count != 6 && count != 8)
        return 2;
    for (size_t i = 0; i < count; ++i) {
        if (!parseNumber(args[i + 1].c_str(), values[i]))
            return 2;
    }
    const COLORREF colour = RGB((values[4] >> 16) & 0xFF, (values[4] >> 8) & 0xFF, values[4] & 0xFF);
    WNDCLASSW wc{};
    wc.lpfnWndProc = colourWindowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hbrBackground = CreateSolidBrush(colour);
    wc.lpszClassName = L"TovaProbeColour";
    RegisterClassW(&wc);
    ColourWindow state{static_cast<int>(values[0]), static_cast<int>(values[1]), static_cast<int>(values[6]), 0, text};
    HWND window = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, wc.lpszClassName, L"colour",
                                  WS_POPUP, state.x, state.y, static_cast<int>(values[2]), static_cast<int>(values[3]),
                                  nullptr, nullptr, wc.hInstance, nullptr);
    if (!window)
        return fail("CreateWindowExW failed");
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&state));
    ShowWindow(window, SW_SHOWNOACTIVATE);
    UpdateWindow(window);
    GdiFlush();
    print("shown");
    if (count == 8 && values[6] != 0)
        SetTimer(window, 1, static_cast<UINT>(values[7]), nullptr);
    const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(values[5]);
    MSG msg;
    for (ULONGLONG now = GetTickCount64(); now < end; now = GetTickCount64()) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(end - now), QS_ALLINPUT);
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    DestroyWindow(window);
    return 0;
}

// Wall-clock milliseconds since 1970, comparable with the host's clock (Wine reads the same one).
unsigned long long unixMs() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const unsigned long long ticks = (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    return ticks / 10000ULL - 11644473600000ULL;
}

LRESULT CALLBACK keyboardLogProc(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HC_ACTION) {
        const auto* key = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lParam);
        const bool up = wParam == WM_KEYUP || wParam == WM_SYSKEYUP;
        char line[96];
        std::snprintf(line, sizeof line, "key %s scan=0x%02lx ext=%d t=%llu", up ? "up" : "down",
                      static_cast<unsigned long>(key->scanCode), (key->flags & LLKHF_EXTENDED) ? 1 : 0, unixMs());
        print(line);
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

LRESULT CALLBACK mouseLogProc(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HC_ACTION) {
        const auto* mouse = reinterpret_cast<const MSLLHOOKSTRUCT*>(lParam);
        char line[96];
        std::snprintf(line, sizeof line, "mouse 0x%04x %ld %ld t=%llu", static_cast<unsigned>(wParam), mouse->pt.x,
                      mouse->pt.y, unixMs());
        print(line);
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

int inputLog(long ms) {
    HHOOK keyboard = SetWindowsHookExW(WH_KEYBOARD_LL, keyboardLogProc, GetModuleHandleW(nullptr), 0);
    HHOOK mouse = SetWindowsHookExW(WH_MOUSE_LL, mouseLogProc, GetModuleHandleW(nullptr), 0);
    if (!keyboard || !mouse)
        return fail("SetWindowsHookExW failed");
    print("ready");
    const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(ms);
    MSG msg;
    for (ULONGLONG now = GetTickCount64(); now < end; now = GetTickCount64()) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(end - now), QS_ALLINPUT);
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&msg);
    }
    UnhookWindowsHookEx(mouse);
    UnhookWindowsHookEx(keyboard);
    return 0;
}

// The GDI handle table the process's PEB points at (GdiSharedHandleTable, offset 0xF8 of the x64 PEB):
// 0x10000 entries of 24 bytes, a live one with a non-zero type byte. On Windows the table is shared by the
// session and an entry's owner is its first 16-bit word after the object pointer; Wine keeps one per process.
constexpr size_t kPebGdiTableOffset = 0xF8;
constexpr size_t kGdiEntries = 0x10000;
struct GdiEntry {
    uint64_t object;
    uint16_t ownerProcess;
    uint16_t count;
    uint16_t unique;
    uint8_t type;
    uint8_t flags;
    uint64_t userPointer;
};
static_assert(sizeof(GdiEntry) == 24);

long liveGdiEntries(HANDLE process, DWORD pid) {
    using QueryProcess = LONG(WINAPI*)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);
    const auto query = reinterpret_cast<QueryProcess>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
    PROCESS_BASIC_INFORMATION basic{};
    if (!query || query(process, ProcessBasicInformation, &basic, sizeof basic, nullptr) != 0)
        return -1;
    uint64_t table = 0;
    SIZE_T read = 0;
    if (!ReadProcessMemory(process, reinterpret_cast<const char*>(basic.PebBaseAddress) + kPebGdiTableOffset, &table,
                           sizeof table, &read) ||
        table == 0)
        return -1;
    std::vector<GdiEntry> entries(kGdiEntries);
    if (!ReadProcessMemory(process, reinterpret_cast<const void*>(static_cast<uintptr_t>(table)), entries.data(),
                           entries.size() * sizeof(GdiEntry), &read))
        return -1;
    long live = 0;
    for (size_t i = 0; i < read / sizeof(GdiEntry); ++i) {
        const GdiEntry& e = entries[i];
        // Wine's own table leaves the owner 0; on Windows only the process's own entries count.
        if (e.type != 0 && (e.ownerProcess == 0 || e.ownerProcess == static_cast<uint16_t>(pid)))
            ++live;
    }
    return live;
}

// The process's kernel-object handles in the system's handle list (Wine's GetProcessHandleCount answers 0
// for another process; this list comes from the wineserver and names each handle's owner).
long systemHandles(DWORD pid) {
    struct Entry {
        ULONG ownerPid;
        BYTE objectType;
        BYTE flags;
        USHORT value;
        PVOID object;
        ULONG access;
    };
    using QuerySystem = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
    const auto query = reinterpret_cast<QuerySystem>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
    constexpr ULONG kSystemHandleInformation = 16;
    constexpr LONG kInfoLengthMismatch = static_cast<LONG>(0xC0000004);
    if (!query)
        return -1;
    std::vector<uint8_t> buffer(1 << 20);
    for (int attempt = 0; attempt < 8; ++attempt) {
        ULONG needed = 0;
        const LONG status = query(kSystemHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &needed);
        if (status == kInfoLengthMismatch) {
            buffer.resize(std::max<size_t>(buffer.size() * 2, needed + 4096));
            continue;
        }
        if (status != 0)
            return -1;
        ULONG count = 0;
        std::memcpy(&count, buffer.data(), sizeof count);
        const auto* entries = reinterpret_cast<const Entry*>(buffer.data() + sizeof(void*));
        long owned = 0;
        for (ULONG i = 0; i < count && sizeof(void*) + (i + 1) * sizeof(Entry) <= buffer.size(); ++i) {
            if (entries[i].ownerPid == pid)
                ++owned;
        }
        return owned;
    }
    return -1;
}

struct WindowCount {
    DWORD pid;
    long count;
};

BOOL CALLBACK countChild(HWND window, LPARAM state) {
    auto* c = reinterpret_cast<WindowCount*>(state);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == c->pid)
        ++c->count;
    return TRUE;
}

BOOL CALLBACK countTopLevel(HWND window, LPARAM state) {
    countChild(window, state);
    EnumChildWindows(window, countChild, state);
    return TRUE;
}

// Top-level windows of the process (message-only ones included) and all their descendants.
long processWindows(DWORD pid) {
    WindowCount c{pid, 0};
    EnumWindows(countTopLevel, reinterpret_cast<LPARAM>(&c));
    for (HWND w = FindWindowExW(HWND_MESSAGE, nullptr, nullptr, nullptr); w;
         w = FindWindowExW(HWND_MESSAGE, w, nullptr, nullptr)) {
        countTopLevel(w, reinterpret_cast<LPARAM>(&c));
    }
    return c.count;
}

int counters(long pid) {
    const DWORD id = static_cast<DWORD>(pid);
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, id);
    if (!process)
        return fail("OpenProcess failed");
    PROCESS_MEMORY_COUNTERS_EX memory{};
    memory.cb = sizeof memory;
    DWORD handles = 0;
    const bool ok = GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory), sizeof memory) &&
                    GetProcessHandleCount(process, &handles);
    const DWORD gdi = GetGuiResources(process, GR_GDIOBJECTS);
    const DWORD user = GetGuiResources(process, GR_USEROBJECTS);
    const long table = liveGdiEntries(process, id);
    CloseHandle(process);
    if (!ok)
        return fail("GetProcessMemoryInfo or GetProcessHandleCount failed");
    char line[300];
    std::snprintf(line, sizeof line,
                  "private=%llu working_set=%llu handles=%lu gdi=%lu user=%lu gdi_table=%ld windows=%ld "
                  "system_handles=%ld",
                  static_cast<unsigned long long>(memory.PrivateUsage),
                  static_cast<unsigned long long>(memory.WorkingSetSize), static_cast<unsigned long>(handles),
                  static_cast<unsigned long>(gdi), static_cast<unsigned long>(user), table, processWindows(id),
                  systemHandles(id));
    print(line);
    return 0;
}

// The counts from outside must follow objects made and destroyed here: 50 brushes, 5 windows, 20 events.
int keepDesktop() {
    // A message-only window: the process is one of the desktop's users, and no window list shows it.
    if (!CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr))
        return fail("CreateWindowExW failed");
    std::puts("ready");
    std::fflush(stdout);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0)
        DispatchMessageW(&msg);
    return 0;
}

int countersSelftest() {
    HANDLE self = GetCurrentProcess();
    const DWORD pid = GetCurrentProcessId();
    long counts[9] = {};
    counts[0] = liveGdiEntries(self, pid);
    std::vector<HBRUSH> brushes;
    for (int i = 0; i < 50; ++i)
        brushes.push_back(CreateSolidBrush(RGB(i, 0, 0)));
    counts[1] = liveGdiEntries(self, pid);
    for (HBRUSH b : brushes)
        DeleteObject(b);
    counts[2] = liveGdiEntries(self, pid);
    counts[3] = processWindows(pid);
    std::vector<HWND> windows;
    for (int i = 0; i < 5; ++i)
        windows.push_back(CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr));
    counts[4] = processWindows(pid);
    for (HWND w : windows)
        DestroyWindow(w);
    counts[5] = processWindows(pid);
    counts[6] = systemHandles(pid);
    std::vector<HANDLE> events;
    for (int i = 0; i < 20; ++i)
        events.push_back(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    counts[7] = systemHandles(pid);
    for (HANDLE e : events)
        CloseHandle(e);
    counts[8] = systemHandles(pid);
    char line[200];
    std::snprintf(line, sizeof line, "gdi_table %ld %ld %ld windows %ld %ld %ld handles %ld %ld %ld", counts[0],
                  counts[1], counts[2], counts[3], counts[4], counts[5], counts[6], counts[7], counts[8]);
    print(line);
    const bool ok = counts[0] >= 0 && counts[1] - counts[0] == 50 && counts[2] == counts[0] &&
                    counts[4] - counts[3] >= 5 && counts[5] == counts[3] && counts[6] > 0 &&
                    counts[7] - counts[6] == 20 && counts[8] == counts[6];
    return ok ? 0 : fail("the counts do not follow the objects");
}

int usage() {
    std::fputs(
        "usage: window_probe wait-window <title> <timeout_ms> | dump <title> | close <title> |\n"
        "       command <title> <id> | tray <title> <mouse-msg> | menu-select <text> <timeout_ms> |\n"
        "       set-text <title> <control-id> <utf8 text> | click <title> <control-id> |\n"
        "       key <title> <control-id> return | window-state <title> |\n"
        "       wait-status <title> <text> <timeout_ms> |\n"
        "       dump-class <class> | screen-point <title> <control-id> | cursor | key-state <vk> |\n"
        "       cursor-shape <arrow|ibeam> |\n"
        "       colour-window <x> <y> <w> <h> <0xRRGGBB> <ms> [<step> <interval_ms> [text]] | input-log <ms> |\n"
        "       counters <pid> | counters-selftest | keep-desktop\n",
        stderr);
    return 2;
}

int run(const std::vector<std::string>& args) {
    if (args.size() == 1 && args[0] == "cursor")
        return cursor();
    if (args.size() == 2 && args[0] == "cursor-shape")
        return cursorShape(args[1]);
    if (args.size() == 1 && args[0] == "counters-selftest")
        return countersSelftest();
    if (args.size() == 1 && args[0] == "keep-desktop")
        return keepDesktop();
    if (args.size() < 2)
        return usage();
    const std::string& command = args[0];
    if (command == "colour-window") {
        const int result = colourWindow(args);
        return result == 2 ? usage() : result;
    }
    long ms = 0;
    if (command == "input-log" && args.size() == 2 && parseNumber(args[1].c_str(), ms))
        return inputLog(ms);
    const std::string& title = args[1];
    long number = 0;
    const bool hasNumber = args.size() >= 3 && parseNumber(args[2].c_str(), number);

    if (command == "wait-window" && args.size() == 3 && hasNumber)
        return waitWindow(title, number);
    if (command == "dump" && args.size() == 2)
        return dump(title);
    if (command == "close" && args.size() == 2)
        return post(findTopLevel(title), WM_CLOSE, 0, 0);
    if (command == "command" && args.size() == 3 && hasNumber)
        return post(findTopLevel(title), WM_COMMAND, MAKEWPARAM(number, 0), 0);
    if (command == "tray" && args.size() == 3 && hasNumber)
        return post(findTopLevel(title), kTrayCallbackMessage, kTrayIconId, number);
    if (command == "menu-select" && args.size() == 3 && hasNumber)
        return menuSelect(title, number);  // the first argument is the item text here
    long waitMs = 0;
    if (command == "wait-status" && args.size() == 4 && parseNumber(args[3].c_str(), waitMs))
        return waitStatus(title, args[2], waitMs);
    if (command == "window-state" && args.size() == 2)
        return windowState(title);
    if (command == "dump-class" && args.size() == 2)
        return dumpClass(title);
    if (command == "screen-point" && args.size() == 3 && hasNumber)
        return screenPoint(title, number);
    if (command == "counters" && args.size() == 2 && parseNumber(args[1].c_str(), number))
        return counters(number);
    long virtualKey = 0;
    if (command == "key-state" && args.size() == 2 && parseNumber(args[1].c_str(), virtualKey))
        return keyState(virtualKey);
    if ((command == "set-text" && args.size() == 4) || (command == "click" && args.size() == 3) ||
        (command == "key" && args.size() == 4 && args[3] == "return")) {
        if (!hasNumber)
            return usage();
        HWND window = findTopLevel(title);
        if (!window)
            return fail("window not found");
        HWND control = findControl(window, number);
        if (!control)
            return fail("control not found");
        if (command == "set-text") {
            DWORD_PTR ignored = 0;
            const std::wstring text = toUtf16(args[3]);
            return SendMessageTimeoutW(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()), SMTO_ABORTIFHUNG,
                                       kSendTimeoutMs, &ignored)
                       ? 0
                       : fail("WM_SETTEXT failed");
        }
        if (command == "click") {
            DWORD_PTR ignored = 0;
            return SendMessageTimeoutW(control, BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, kSendTimeoutMs, &ignored)
                       ? 0
                       : fail("BM_CLICK failed");
        }
        if (!PostMessageW(control, WM_KEYDOWN, VK_RETURN, 0x001C0001) ||
            !PostMessageW(control, WM_CHAR, L'\r', 0x001C0001))
            return fail("PostMessageW failed");
        return 0;
    }
    return usage();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.push_back(toUtf8(argv[i]));
    return run(args);
}
