#include "ui/win/support_window.h"

#include <cstdint>
#include <cwchar>
#include <iterator>
#include <string_view>
#include <utility>

#include "base/win/text.h"
#include "ui/window_layout.h"

// Every posted payload derives from this, so whoever ends up holding one (the window procedure, or the drain
// at WM_DESTROY) frees it through the base without knowing its type.
struct PostedPayload {
    virtual ~PostedPayload() = default;
};

namespace {

struct StatePayload : PostedPayload {
    StatePayload(int32_t state, std::wstring text) : state(state), text(std::move(text)) {}
    int32_t state;
    std::wstring text;
};

// WM_SUPPORT_CODE (the code as shown) and WM_TECHNICIAN_NAME (the name).
struct TextPayload : PostedPayload {
    explicit TextPayload(std::wstring text) : text(std::move(text)) {}
    std::wstring text;
};

struct ChatLinePayload : PostedPayload {
    ChatLinePayload(std::wstring sender, std::wstring text) : sender(std::move(sender)), text(std::move(text)) {}
    std::wstring sender;
    std::wstring text;
};

struct BalloonPayload : PostedPayload {
    BalloonPayload(std::wstring title, std::wstring text) : title(std::move(title)), text(std::move(text)) {}
    std::wstring title;
    std::wstring text;
};

constexpr wchar_t kChatInputOrigProc[] = L"TovaChatInputOrigProc";

constexpr DWORD kWindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
// The status, technician and code lines show texts from outside (the server's, the transport's), where "&"
// is a character and not a mnemonic prefix. The two lines that wrap break as a multi-line edit control
// does, so a name without spaces wider than the line is broken instead of cut off at the edge.
constexpr DWORD kWrappingLineStyle = WS_CHILD | SS_LEFT | SS_NOPREFIX | SS_EDITCONTROL;
constexpr DWORD kCodeLineStyle = WS_CHILD | SS_CENTER | SS_NOPREFIX;
// What those static controls pass to DrawTextW for their style, to measure a text as they will draw it.
constexpr UINT kWrappingLineFormat = DT_LEFT | DT_EXPANDTABS | DT_WORDBREAK | DT_NOPREFIX | DT_EDITCONTROL;
constexpr DWORD kTranscriptStyle = WS_CHILD | WS_VSCROLL | ES_READONLY | ES_AUTOVSCROLL | ES_MULTILINE;
constexpr DWORD kChatInputStyle = WS_CHILD | ES_AUTOHSCROLL;
static_assert(kWindowStyle == 0x00CA0000);
static_assert(kTranscriptStyle == 0x40200844);
static_assert(kChatInputStyle == 0x40000080);
static_assert(sizeof(NOTIFYICONDATAW) == 976, "the full, Vista-and-later NOTIFYICONDATAW");
static_assert(WM_SUPPORT_CODE == WM_APP + 1 && WM_TECHNICIAN_NAME == WM_APP + 6);

bool carriesPayload(UINT message) {
    return message >= WM_SUPPORT_CODE && message <= WM_TECHNICIAN_NAME && message != WM_TRAY_ICON;
}

std::unique_ptr<PostedPayload> takePayload(LPARAM lParam) {
    return std::unique_ptr<PostedPayload>(reinterpret_cast<PostedPayload*>(lParam));
}

// Messages already queued for the window when it is destroyed would be flushed by the system along with
// their payloads' memory, so WM_DESTROY takes them out of the queue first and frees what they carry. It runs
// after hwnd was cleared under the mutex, so no other thread can add one afterwards. PeekMessageW also hands
// out a pending WM_QUIT whatever the filter says; dropping it is harmless because WM_DESTROY posts WM_QUIT
// right after this.
void discardQueuedPayloads(HWND window) {
    MSG pending;
    while (PeekMessageW(&pending, window, WM_SUPPORT_CODE, WM_TECHNICIAN_NAME, PM_REMOVE)) {
        if (carriesPayload(pending.message))
            takePayload(pending.lParam).reset();
    }
}

void setVisible(HWND control, bool visible) {
    if (control)
        ShowWindow(control, visible ? SW_SHOW : SW_HIDE);
}

// The height `control`'s text takes in `font` when wrapped to `width`; 0 for no text or no control.
int wrappedTextHeight(HWND control, HFONT font, int width) {
    if (!control)
        return 0;
    const int length = GetWindowTextLengthW(control);
    if (length <= 0)
        return 0;
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(control, text.data(), length + 1)));
    ScopedGetDC dc(control);
    if (!dc)
        return 0;
    ScopedSelectObject selected(dc.get(), font);
    RECT needed{0, 0, width, 0};
    DrawTextW(dc.get(), text.c_str(), static_cast<int>(text.size()), &needed, DT_CALCRECT | kWrappingLineFormat);
    return needed.bottom - needed.top;
}

void place(HWND control, const ControlRect& rect) {
    if (control)
        SetWindowPos(control, nullptr, rect.x, rect.y, rect.width, rect.height, SWP_NOZORDER | SWP_NOACTIVATE);
}

// Resizes the window, keeping its top-left corner, so that its client area is `width` by `height`.
void setClientSize(HWND window, int width, int height) {
    RECT frame{0, 0, width, height};
    AdjustWindowRectEx(&frame, kWindowStyle, FALSE, 0);
    const int frameWidth = frame.right - frame.left;
    const int frameHeight = frame.bottom - frame.top;
    // A minimised window has no client area to compare; the size it is restored to is in its placement.
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    if (IsIconic(window) && GetWindowPlacement(window, &placement)) {
        RECT& normal = placement.rcNormalPosition;
        if (normal.right - normal.left != frameWidth || normal.bottom - normal.top != frameHeight) {
            normal.right = normal.left + frameWidth;
            normal.bottom = normal.top + frameHeight;
            placement.showCmd = SW_SHOWMINNOACTIVE;
            SetWindowPlacement(window, &placement);
        }
        return;
    }
    RECT client{};
    GetClientRect(window, &client);
    if (client.right != width || client.bottom != height)
        SetWindowPos(window, nullptr, 0, 0, frameWidth, frameHeight, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

HMENU controlId(int id) {
    return reinterpret_cast<HMENU>(static_cast<INT_PTR>(id));
}

// Copies at most Size - 1 UTF-16 units of `text` and the terminator. Where the cut would fall between a
// high and a low surrogate, the high one goes too: half a pair is not a character the shell can show.
template <size_t Size>
void copyCut(wchar_t (&field)[Size], std::wstring_view text) {
    size_t length = text.size() < Size - 1 ? text.size() : Size - 1;
    if (length < text.size() && length > 0 && IS_HIGH_SURROGATE(text[length - 1]))
        --length;
    text.copy(field, length);
    field[length] = L'\0';
}

}  // namespace

void prepareBalloon(NOTIFYICONDATAW& tray, std::wstring_view title, std::wstring_view text) {
    static_assert(std::size(NOTIFYICONDATAW{}.szInfoTitle) == 64 && std::size(NOTIFYICONDATAW{}.szInfo) == 256);
    tray.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_INFO;
    tray.dwInfoFlags = NIIF_INFO;
    copyCut(tray.szInfoTitle, title);
    copyCut(tray.szInfo, text);
}

SupportWindow::~SupportWindow() {
    if (HWND open = window())
        DestroyWindow(open);
    // The class keeps drawing the icons it was registered with. While a window of the class still exists
    // (another SupportWindow's), UnregisterClassW fails, and those icons must then live on with the class.
    if (registeredClass && !UnregisterClassW(kSupportWindowClass, instance)) {
        (void)loadedLargeIcon.release();
        (void)loadedSmallIcon.release();
    }
}

HWND SupportWindow::window() const {
    std::lock_guard lock(mutex);
    return hwnd;
}

bool SupportWindow::create(HINSTANCE module, const UiCallbacks& callbacks, std::string& error) {
    onNewCode = callbacks.onNewCode;
    onDisconnect = callbacks.onDisconnect;
    onSendChat = callbacks.onSendChat;
    onSendFile = callbacks.onSendFile;
    instance = module;

    if (forcedDpi >= 1) {
        dpi = forcedDpi;
    } else {
        ScopedGetDC screen(nullptr);
        const int screenDpi = screen ? GetDeviceCaps(screen.get(), LOGPIXELSX) : 0;
        dpi = screenDpi >= 1 ? screenDpi : 96;
    }

    loadedLargeIcon.reset(
        static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(1), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE)));
    loadedSmallIcon.reset(static_cast<HICON>(LoadImageW(
        module, MAKEINTRESOURCEW(1), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0)));
    largeIcon = loadedLargeIcon ? loadedLargeIcon.get() : LoadIconW(nullptr, IDI_APPLICATION);
    smallIcon = loadedSmallIcon ? loadedSmallIcon.get() : largeIcon;

    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = &SupportWindow::windowProc;
    windowClass.hInstance = module;
    windowClass.hIcon = largeIcon;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
    windowClass.lpszClassName = kSupportWindowClass;
    windowClass.hIconSm = smallIcon;
    if (RegisterClassExW(&windowClass)) {
        registeredClass = true;
    } else if (GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        error = "RegisterClassExW failed";
        return false;
    }

    const WindowLayout layout = windowLayout(dpi);
    RECT frame{0, 0, layout.clientWidth, layout.clientHeight};
    AdjustWindowRectEx(&frame, kWindowStyle, FALSE, 0);
    HWND created =
        CreateWindowExW(0, kSupportWindowClass, kSupportWindowTitle, kWindowStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                        frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr, module, this);
    if (!created) {
        error = "CreateWindowExW failed";
        return false;
    }

    addTrayIcon(created);
    setState(ViewState::Connecting, L"Connecting...");
    ShowWindow(created, SW_SHOWNORMAL);
    UpdateWindow(created);
    return true;
}

LRESULT CALLBACK SupportWindow::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        if (auto* self = static_cast<SupportWindow*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams)) {
            SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
            std::lock_guard lock(self->mutex);
            self->hwnd = window;
        }
    }
    auto* self = reinterpret_cast<SupportWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self)
        return DefWindowProcW(window, message, wParam, lParam);
    const LRESULT result = self->handleMessage(window, message, wParam, lParam);
    if (message == WM_NCDESTROY)
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    return result;
}

LRESULT SupportWindow::handleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (carriesPayload(message)) {
        std::unique_ptr<PostedPayload> payload = takePayload(lParam);
        if (payload)
            handlePayload(message, *payload);
        return 0;
    }
    switch (message) {
        case WM_CREATE:
            // A control that cannot be created stays null and is skipped wherever it is used; failing the
            // creation here would post the quit message that closes the start-up error box.
            createControls(window);
            return 0;
        case WM_CLOSE:
            closeWindow(window);
            return 0;
        case WM_DESTROY:
            handleDestroy(window);
            return 0;
        case WM_NCDESTROY:
            handleNcDestroy();
            break;
        case WM_COMMAND: {
            const int id = LOWORD(wParam);
            const int notification = HIWORD(wParam);
            if (id == IDC_NEW_CODE && notification == BN_CLICKED) {
                if (onNewCode)
                    onNewCode();
                return 0;
            }
            if (id == IDC_SEND && notification == BN_CLICKED) {
                sendChat();
                SetFocus(chatInput);
                return 0;
            }
            if (id == IDC_SEND_FILE && notification == BN_CLICKED) {
                if (onSendFile && state == ViewState::InSession)
                    onSendFile();
                return 0;
            }
            if (id == IDM_SHOW) {
                restoreWindow(window);
                return 0;
            }
            if (id == IDM_DISCONNECT || id == IDM_EXIT) {
                closeWindow(window);
                return 0;
            }
            break;
        }
        case WM_TRAY_ICON:
            switch (static_cast<UINT>(lParam)) {
                case WM_RBUTTONUP:
                    showTrayMenu(window);
                    break;
                case WM_LBUTTONDBLCLK:
                    restoreWindow(window);
                    break;
            }
            return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

void SupportWindow::createControls(HWND window) {
    const WindowLayout layout = windowLayout(dpi);
    const auto child = [&](DWORD exStyle, const wchar_t* className, const wchar_t* text, DWORD style,
                           const ControlRect& rect, int id) {
        return CreateWindowExW(exStyle, className, text, style, rect.x, rect.y, rect.width, rect.height, window,
                               controlId(id), instance, nullptr);
    };
    // Only the status line starts visible; setState() shows the rest.
    statusLabel = child(0, L"STATIC", L"", kWrappingLineStyle | WS_VISIBLE, layout.statusLabel, 0);
    codeLabel = child(0, L"STATIC", L"", kCodeLineStyle, layout.codeLabel, 0);
    newCodeButton = child(0, L"BUTTON", L"New code", WS_CHILD | BS_PUSHBUTTON, layout.newCodeButton, IDC_NEW_CODE);
    technicianLabel = child(0, L"STATIC", L"", kWrappingLineStyle, layout.technicianLabel, 0);
    transcript = child(WS_EX_CLIENTEDGE, L"EDIT", L"", kTranscriptStyle, layout.transcript, 0);
    chatPrompt = child(0, L"STATIC", L"Message your technician:", WS_CHILD, layout.chatPrompt, 0);
    chatInput = child(WS_EX_CLIENTEDGE, L"EDIT", L"", kChatInputStyle, layout.chatInput, IDC_CHAT_INPUT);
    sendButton = child(0, L"BUTTON", L"Send", WS_CHILD | BS_PUSHBUTTON, layout.sendButton, IDC_SEND);
    sendFileButton =
        child(0, L"BUTTON", L"Send a file\u2026", WS_CHILD | BS_PUSHBUTTON, layout.sendFileButton, IDC_SEND_FILE);

    bodyFont.reset(CreateFontW(layout.bodyFontHeight, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                               OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_SWISS,
                               L"Segoe UI"));
    codeFont.reset(CreateFontW(layout.codeFontHeight, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                               OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_SWISS,
                               L"Segoe UI"));

    // Enter in the chat input sends. The previous procedure is stored before the new one is installed, so
    // the new one never runs without it.
    if (chatInput) {
        SetWindowLongPtrW(chatInput, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        SetPropW(chatInput, kChatInputOrigProc, reinterpret_cast<HANDLE>(GetWindowLongPtrW(chatInput, GWLP_WNDPROC)));
        SetWindowLongPtrW(chatInput, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&SupportWindow::chatInputProc));
    }

    const auto setFont = [](HWND control, const UniqueFont& font) {
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font.get()), TRUE);
    };
    for (HWND control : {statusLabel, newCodeButton, technicianLabel, transcript, chatInput, chatPrompt, sendButton})
        setFont(control, bodyFont);
    setFont(codeLabel, codeFont);
}

LRESULT CALLBACK SupportWindow::chatInputProc(HWND input, UINT message, WPARAM wParam, LPARAM lParam) {
    // A single-line edit beeps at Enter; here the key sends the line and its character is swallowed.
    if (message == WM_KEYDOWN && wParam == VK_RETURN) {
        if (auto* self = reinterpret_cast<SupportWindow*>(GetWindowLongPtrW(input, GWLP_USERDATA)))
            self->sendChat();
        return 0;
    }
    if (message == WM_CHAR && wParam == L'\r')
        return 0;
    if (auto previous = reinterpret_cast<WNDPROC>(GetPropW(input, kChatInputOrigProc)))
        return CallWindowProcW(previous, input, message, wParam, lParam);
    return DefWindowProcW(input, message, wParam, lParam);
}

// Each message number is posted only with its own payload type (the posters below), so the casts hold.
void SupportWindow::handlePayload(UINT message, PostedPayload& payload) {
    switch (message) {
        case WM_SUPPORT_CODE:
            if (codeLabel)
                SetWindowTextW(codeLabel, static_cast<TextPayload&>(payload).text.c_str());
            break;
        case WM_SUPPORT_STATE: {
            auto& posted = static_cast<StatePayload&>(payload);
            setState(static_cast<ViewState>(posted.state), posted.text);
            break;
        }
        case WM_CHAT_LINE: {
            auto& posted = static_cast<ChatLinePayload&>(payload);
            appendChat(posted.sender, posted.text);
            break;
        }
        case WM_BALLOON: {
            auto& posted = static_cast<BalloonPayload&>(payload);
            showBalloon(posted.title, posted.text);
            break;
        }
        case WM_TECHNICIAN_NAME:
            if (technicianLabel) {
                SetWindowTextW(technicianLabel, (L"Technician: " + static_cast<TextPayload&>(payload).text).c_str());
                fitLayoutToTexts();
            }
            break;
    }
}

void SupportWindow::handleDestroy(HWND window) {
    {
        std::lock_guard lock(mutex);
        hwnd = nullptr;
    }
    discardQueuedPayloads(window);  // before PostQuitMessage below
    if (trayAdded) {
        Shell_NotifyIconW(NIM_DELETE, &trayData);
        trayAdded = false;
    }
    // The edit control frees its own state in its WM_NCDESTROY, which only its own procedure handles, so
    // that procedure is put back before the children are destroyed.
    if (chatInput) {
        if (auto previous = GetPropW(chatInput, kChatInputOrigProc))
            SetWindowLongPtrW(chatInput, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous));
        RemovePropW(chatInput, kChatInputOrigProc);
        SetWindowLongPtrW(chatInput, GWLP_USERDATA, 0);
    }
    PostQuitMessage(0);
}

void SupportWindow::handleNcDestroy() {
    // The children are gone by now (they are destroyed after the parent's WM_DESTROY), so nothing uses the
    // fonts any more, and their handles must not be used again: HWND values are reused.
    codeFont.reset();
    bodyFont.reset();
    statusLabel = codeLabel = newCodeButton = technicianLabel = transcript = chatInput = chatPrompt = sendButton =
        nullptr;
}

void SupportWindow::closeWindow(HWND window) {
    if (!closing) {
        closing = true;
        if (onDisconnect)
            onDisconnect();
    }
    DestroyWindow(window);
}

void SupportWindow::restoreWindow(HWND window) {
    ShowWindow(window, SW_RESTORE);
    SetForegroundWindow(window);
}

void SupportWindow::addTrayIcon(HWND window) {
    trayData = NOTIFYICONDATAW{};
    trayData.cbSize = sizeof trayData;
    trayData.hWnd = window;
    trayData.uID = 1;
    trayData.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    trayData.uCallbackMessage = WM_TRAY_ICON;
    trayData.hIcon = largeIcon;
    wcsncpy(trayData.szTip, kSupportWindowTitle, std::size(trayData.szTip) - 1);
    trayAdded = Shell_NotifyIconW(NIM_ADD, &trayData) != FALSE;
}

void SupportWindow::showBalloon(const std::wstring& title, const std::wstring& text) {
    if (!trayAdded)
        return;
    // The record keeps its balloon fields afterwards; nothing else modifies the icon, so they are harmless.
    prepareBalloon(trayData, title, text);
    Shell_NotifyIconW(NIM_MODIFY, &trayData);
}

void SupportWindow::showTrayMenu(HWND window) {
    UniqueMenu menu(CreatePopupMenu());
    if (!menu)
        return;
    AppendMenuW(menu.get(), MF_STRING, IDM_SHOW, L"Show");
    AppendMenuW(menu.get(), MF_STRING, IDM_DISCONNECT, L"Disconnect");
    AppendMenuW(menu.get(), MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu.get(), MF_STRING, IDM_EXIT, L"Exit");
    POINT cursor{};
    GetCursorPos(&cursor);
    // Without the foreground the menu would not close when the user clicks elsewhere, and the WM_NULL
    // afterwards makes the next right-click open it again (the documented TrackPopupMenu workaround).
    SetForegroundWindow(window);
    TrackPopupMenu(menu.get(), TPM_RIGHTBUTTON, cursor.x, cursor.y, 0, window, nullptr);
    PostMessageW(window, WM_NULL, 0, 0);
}

void SupportWindow::setState(ViewState newState, const std::wstring& text) {
    state = newState;
    const ViewVisibility shown = visibility(newState);
    setVisible(codeLabel, shown.code);
    setVisible(newCodeButton, shown.code);
    if (newCodeButton)
        EnableWindow(newCodeButton, shown.newCodeEnabled);
    setVisible(technicianLabel, shown.chat);
    setVisible(transcript, shown.chat);
    setVisible(chatPrompt, shown.chat);
    setVisible(chatInput, shown.chat);
    setVisible(sendButton, shown.chat);
    setVisible(sendFileButton, shown.chat && newState == ViewState::InSession);
    setVisible(statusLabel, shown.status);
    if (statusLabel)
        SetWindowTextW(statusLabel, text.c_str());
    fitLayoutToTexts();
}

void SupportWindow::fitLayoutToTexts() {
    HWND top = window();
    if (!top)
        return;
    const WindowLayout design = windowLayout(dpi);
    const TextHeights needed{wrappedTextHeight(statusLabel, bodyFont.get(), design.statusLabel.width),
                             wrappedTextHeight(technicianLabel, bodyFont.get(), design.technicianLabel.width)};
    const WindowLayout layout = windowLayout(dpi, visibility(state), needed);

    setClientSize(top, layout.clientWidth, layout.clientHeight);
    place(statusLabel, layout.statusLabel);
    place(codeLabel, layout.codeLabel);
    place(newCodeButton, layout.newCodeButton);
    place(technicianLabel, layout.technicianLabel);
    place(transcript, layout.transcript);
    place(chatPrompt, layout.chatPrompt);
    place(chatInput, layout.chatInput);
    place(sendButton, layout.sendButton);
    place(sendFileButton, layout.sendFileButton);
}

int SupportWindow::runMessageLoop() {
    MSG msg{};
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return static_cast<int>(msg.wParam);
}

void SupportWindow::postState(ViewState newState, const std::string& text) {
    postPayload(WM_SUPPORT_STATE, std::make_unique<StatePayload>(static_cast<int32_t>(newState), utf8ToUtf16(text)));
}

void SupportWindow::postSupportCode(const std::string& code) {
    postPayload(WM_SUPPORT_CODE, std::make_unique<TextPayload>(utf8ToUtf16(code)));
}

void SupportWindow::postChatLine(const std::string& sender, const std::string& text) {
    postPayload(WM_CHAT_LINE, std::make_unique<ChatLinePayload>(utf8ToUtf16(sender), utf8ToUtf16(text)));
}

void SupportWindow::postBalloon(const std::string& title, const std::string& text) {
    postPayload(WM_BALLOON, std::make_unique<BalloonPayload>(utf8ToUtf16(title), utf8ToUtf16(text)));
}

void SupportWindow::postTechnicianName(const std::string& name) {
    postPayload(WM_TECHNICIAN_NAME, std::make_unique<TextPayload>(utf8ToUtf16(name)));
}

void SupportWindow::postPayload(UINT message, std::unique_ptr<PostedPayload> payload) {
    std::lock_guard lock(mutex);
    if (hwnd && PostMessageW(hwnd, message, 0, reinterpret_cast<LPARAM>(payload.get())))
        (void)payload.release();  // the window procedure or the drain at WM_DESTROY frees it
}

void SupportWindow::sendChat() {
    if (!chatInput)
        return;
    const int length = GetWindowTextLengthW(chatInput);
    if (length <= 0)
        return;
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    const int read = GetWindowTextW(chatInput, text.data(), length + 1);
    text.resize(read > 0 ? static_cast<size_t>(read) : 0);
    SetWindowTextW(chatInput, L"");
    appendChat(L"You", text);
    if (onSendChat)
        onSendChat(utf16ToUtf8(text));
}

void SupportWindow::appendChat(const std::wstring& sender, const std::wstring& text) {
    if (!transcript)
        return;
    const std::wstring line = sender + L": " + text + L"\r\n";
    const int end = GetWindowTextLengthW(transcript);
    SendMessageW(transcript, EM_SETSEL, end, end);
    SendMessageW(transcript, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(line.c_str()));
}
