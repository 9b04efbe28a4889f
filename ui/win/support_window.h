#pragma once

#include <windows.h>

#include <shellapi.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/win/scoped.h"
#include "ui/ui_callbacks.h"
#include "ui/view_state.h"
#include "ui/window_poster.h"

// The window's private messages. WM_SUPPORT_CODE, WM_SUPPORT_STATE, WM_CHAT_LINE, WM_BALLOON and
// WM_TECHNICIAN_NAME carry in lParam a heap payload allocated by this class's posting methods and freed by
// the window; nobody else may post them. WM_TRAY_ICON is the tray icon's callback: lParam is the mouse
// message (the shell's pre-version-4 form).
inline constexpr UINT WM_SUPPORT_CODE = 0x8001;
inline constexpr UINT WM_SUPPORT_STATE = 0x8002;
inline constexpr UINT WM_CHAT_LINE = 0x8003;
inline constexpr UINT WM_BALLOON = 0x8004;
inline constexpr UINT WM_TRAY_ICON = 0x8005;
inline constexpr UINT WM_TECHNICIAN_NAME = 0x8006;

// Control ids (WM_COMMAND) and tray menu ids.
inline constexpr int IDC_NEW_CODE = 1001;
inline constexpr int IDC_CHAT_INPUT = 1002;
inline constexpr int IDC_SEND = 1003;
inline constexpr int IDC_SEND_FILE = 1004;
inline constexpr int IDM_SHOW = 2001;
inline constexpr int IDM_DISCONNECT = 2002;
inline constexpr int IDM_EXIT = 2003;

inline constexpr wchar_t kSupportWindowClass[] = L"TovaPortableSupportWindow";
inline constexpr wchar_t kSupportWindowTitle[] = L"TOVA Remote Support";

struct PostedPayload;

// Turns `tray` (an added icon's record) into a balloon request for NIM_MODIFY: the info icon, the balloon
// title cut to 63 characters and the text to 255, the sizes of the record's fields less their terminators.
// A cut never separates the two halves of a surrogate pair; it drops the whole pair instead.
void prepareBalloon(NOTIFYICONDATAW& tray, std::wstring_view title, std::wstring_view text);

// The support window: status line, support code, "New code" button, chat with the technician, and a tray
// icon with Show / Disconnect / Exit.
//
// Threads: create(), runMessageLoop(), setState() and the destructor run on one thread, the one that owns
// the window (the main thread); the callbacks are called on it from the window procedure. The WindowPoster
// methods may be called from any thread while the object exists; each converts its UTF-8 text, queues it for
// the window's thread and returns at once, and is dropped once the window is gone.
//
// Closing (the title bar, the tray menu's Disconnect or Exit) calls onDisconnect once, destroys the window,
// and WM_DESTROY posts WM_QUIT(0), which ends runMessageLoop(). Destroying the object while its window is
// still open destroys the window the same way (without onDisconnect), so WM_QUIT is posted then too.
class SupportWindow : public WindowPoster {
  public:
    SupportWindow() = default;
    // Lays the window out and sizes its fonts for `dpi` instead of the screen's (for tests of other scales).
    explicit SupportWindow(int dpi) : forcedDpi(dpi) {}
    ~SupportWindow() override;
    SupportWindow(const SupportWindow&) = delete;
    SupportWindow& operator=(const SupportWindow&) = delete;

    // Registers the window class (an existing registration is reused), creates and shows the window and its
    // tray icon, in the Connecting state. Icons come from `instance`'s icon resource 1, or the system's
    // application icon when it has none. Call once per object. On failure writes `error` and returns false.
    [[nodiscard]] bool create(HINSTANCE instance, const UiCallbacks& callbacks, std::string& error);

    // Pumps the calling thread's messages until WM_QUIT and returns its exit code.
    int runMessageLoop();

    // Shows the controls of `state` and `text` in the status line. A no-op before create() and after the
    // window is destroyed.
    void setState(ViewState state, const std::wstring& text);

    // Any thread: setState(state, text) on the window's thread, text given in UTF-8.
    void postState(ViewState state, const std::string& text) override;
    // Any thread: the code line's text.
    void postSupportCode(const std::string& code) override;
    // Any thread: appends `sender` + ": " + `text` + CRLF to the chat transcript.
    void postChatLine(const std::string& sender, const std::string& text) override;
    // Any thread: a tray balloon (see prepareBalloon); nothing when the tray icon could not be added.
    void postBalloon(const std::string& title, const std::string& text) override;
    // Any thread: the technician line reads "Technician: " + `name`.
    void postTechnicianName(const std::string& name) override;

    // Any thread: the top-level window, null before create() and once it is destroyed.
    HWND window() const;

  private:
    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK chatInputProc(HWND input, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT handleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void createControls(HWND window);  // a control that cannot be created stays null
    void handlePayload(UINT message, PostedPayload& payload);
    void handleDestroy(HWND window);
    void handleNcDestroy();
    void closeWindow(HWND window);
    void restoreWindow(HWND window);
    void showTrayMenu(HWND window);
    void addTrayIcon(HWND window);
    void sendChat();
    void appendChat(const std::wstring& sender, const std::wstring& text);
    void showBalloon(const std::wstring& title, const std::wstring& text);
    // Sizes the status and technician lines to their texts and moves the controls below and the window's
    // bottom edge to match (see windowLayout with TextHeights).
    void fitLayoutToTexts();

    // Posts `message` with `payload` to the window if it exists; otherwise, or when posting fails, frees it.
    void postPayload(UINT message, std::unique_ptr<PostedPayload> payload);

    HWND hwnd = nullptr;  // under `mutex`; written on the window's thread only
    HWND statusLabel = nullptr;
    HWND codeLabel = nullptr;
    HWND newCodeButton = nullptr;
    HWND technicianLabel = nullptr;
    HWND transcript = nullptr;
    HWND chatInput = nullptr;
    UniqueFont codeFont;
    UniqueFont bodyFont;
    HICON largeIcon = nullptr;  // the icons in use: loaded from the resource, or shared system fallbacks
    HICON smallIcon = nullptr;
    UniqueIcon loadedLargeIcon;  // the ones loaded from the resource, which this object frees
    UniqueIcon loadedSmallIcon;
    HWND chatPrompt = nullptr;
    HWND sendButton = nullptr;
    HWND sendFileButton = nullptr;  // "Send a file...", on the prompt's line, shown with the chat
    int dpi = 96;
    int forcedDpi = 0;  // 0: the screen's
    HINSTANCE instance = nullptr;
    std::function<void()> onNewCode;
    std::function<void()> onDisconnect;
    std::function<void(const std::string&)> onSendChat;
    std::function<void()> onSendFile;
    ViewState state = ViewState::Connecting;
    bool closing = false;
    bool trayAdded = false;
    bool registeredClass = false;  // this object's RegisterClassExW created the class
    NOTIFYICONDATAW trayData{};
    mutable std::mutex mutex;
};
