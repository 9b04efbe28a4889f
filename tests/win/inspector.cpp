// Test tool for the end-to-end tests: finds a top-level window by its exact title in the same Wine prefix
// (the same wineserver) and reads or drives it from outside, the way a user or another program would.
//
//   inspector wait-window <title> <timeout_ms>     prints hwnd=0x...; exit 1 on timeout
//   inspector dump <title>                         one JSON object: the window and its child controls
//   inspector close <title>                        posts WM_CLOSE
//   inspector command <title> <id>                 posts WM_COMMAND(id, 0)
//   inspector tray <title> <mouse-msg>             posts the tray callback (0x8005) with that mouse message
//   inspector menu-select <text> <timeout_ms>      picks the item of an open popup menu with a real click
//   inspector set-text <title> <control-id> <utf8>
//   inspector click <title> <control-id>           BM_CLICK
//   inspector key <title> <control-id> return      posts WM_KEYDOWN VK_RETURN and WM_CHAR '\r'
//   inspector window-state <title>                 prints minimized=0|1 visible=0|1
//
// Numbers take C syntax (0x205 or 517). Output goes to stdout, flushed; errors to stderr; exit 2 on usage.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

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
    std::fprintf(stderr, "inspector: %s\n", what);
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

int dump(const std::string& title) {
    HWND window = findTopLevel(title);
    if (!window)
        return fail("window not found");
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

void sendKey(WORD key) {
    INPUT inputs[2] = {};
    inputs[0].type = INPUT_KEYBOARD;
    inputs[0].ki.wVk = key;
    inputs[1] = inputs[0];
    inputs[1].ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(2, inputs, sizeof(INPUT));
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

int menuSelect(const std::string& text, long timeoutMs) {
    const std::wstring wanted = toUtf16(text);
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeoutMs);
    HWND menuWindow = nullptr;
    while (!(menuWindow = findOpenMenu())) {
        if (GetTickCount64() >= deadline)
            return fail("timed out waiting for a popup menu");
        Sleep(20);
    }
    DWORD_PTR result = 0;
    SendMessageTimeoutW(menuWindow, kGetMenuHandle, 0, 0, SMTO_ABORTIFHUNG, kSendTimeoutMs, &result);
    HMENU menu = reinterpret_cast<HMENU>(result);
    if (!menu)
        return fail("the popup menu window gave no menu handle");
    const int count = GetMenuItemCount(menu);
    if (count < 0)
        return fail("GetMenuItemCount failed on the popup menu");
    for (int i = 0; i < count; ++i) {
        wchar_t item[256] = {};
        GetMenuStringW(menu, static_cast<UINT>(i), item, 256, MF_BYPOSITION);
        if (wanted != item)
            continue;
        RECT rect{};
        if (!GetMenuItemRect(nullptr, menu, static_cast<UINT>(i), &rect))
            return fail("GetMenuItemRect failed");
        clickAt({(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2});
        return 0;
    }
    return fail("no menu item with that text");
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

int usage() {
    std::fputs(
        "usage: inspector wait-window <title> <timeout_ms> | dump <title> | close <title> |\n"
        "       command <title> <id> | tray <title> <mouse-msg> | menu-select <text> <timeout_ms> |\n"
        "       set-text <title> <control-id> <utf8 text> | click <title> <control-id> |\n"
        "       key <title> <control-id> return | window-state <title>\n",
        stderr);
    return 2;
}

int run(const std::vector<std::string>& args) {
    if (args.size() < 2)
        return usage();
    const std::string& command = args[0];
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
    if (command == "window-state" && args.size() == 2)
        return windowState(title);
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
