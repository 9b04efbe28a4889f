#include "input/win/windows_input_platform.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/win/scoped.h"
#include "input/input_injector.h"
#include "input/input_records.h"
#include "input/window_reach.h"

namespace {

InputEvent event(InputEventKind kind) {
    InputEvent e;
    e.kind = static_cast<uint8_t>(kind);
    return e;
}
InputEvent move(uint16_t x, uint16_t y) {
    InputEvent e = event(InputEventKind::MouseMove);
    e.x = x;
    e.y = y;
    return e;
}
InputEvent leftButton(bool down, uint16_t x, uint16_t y) {
    InputEvent e = event(InputEventKind::MouseButton);
    e.button = 0;
    e.down = down;
    e.x = x;
    e.y = y;
    return e;
}
InputEvent scan(uint16_t code, bool down, bool extended = false) {
    InputEvent e = event(InputEventKind::KeyScan);
    e.code = code;
    e.down = down;
    e.extended = extended;
    return e;
}
InputBatch typed(const std::wstring& text) {
    InputBatch batch;
    for (wchar_t unit : text) {
        InputEvent e = event(InputEventKind::KeyText);
        e.code = static_cast<uint16_t>(unit);
        batch.push_back(e);
    }
    return batch;
}

// Pumps this thread's messages until `done` holds or `timeoutMs` passed; returns `done()`.
bool pumpUntil(const std::function<bool()>& done, int timeoutMs = 3000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (done())
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        Sleep(1);
    }
}
void pumpFor(int ms) {
    pumpUntil([] { return false; }, ms);
}

struct KeyMessage {
    UINT message;
    WPARAM vk;
    LPARAM flags;
    bool rightSideDown;  // for Ctrl and Alt: GetKeyState of the right-hand key while the message was handled
    bool extended() const { return (flags >> 24) & 1; }
    unsigned scan() const { return (flags >> 16) & 0xFF; }
};

// A topmost window of its own class that records clicks and key messages, with an optional EDIT child.
// Key messages are answered without DefWindowProc, so an Alt never opens the system menu loop.
class InputWindow {
  public:
    explicit InputWindow(bool withEdit) {
        WNDCLASSW wc{};
        wc.lpfnWndProc = &InputWindow::proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"TovaInputTestWindow";
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        RegisterClassW(&wc);  // fails harmlessly when already registered
        window_ = CreateWindowExW(WS_EX_TOPMOST, wc.lpszClassName, L"input test", WS_POPUP | WS_VISIBLE, kLeft, kTop,
                                  kSize, kSize, nullptr, nullptr, wc.hInstance, this);
        if (withEdit)
            edit_ = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL, 10, 10, 200,
                                    30, window_, nullptr, wc.hInstance, nullptr);
        SetForegroundWindow(window_);
        SetFocus(edit_ ? edit_ : window_);
        pumpFor(100);
    }
    ~InputWindow() { DestroyWindow(window_); }

    HWND window() const { return window_; }
    std::wstring editText() const {
        wchar_t text[256] = {};
        GetWindowTextW(edit_, text, 256);
        return text;
    }
    bool focused() const { return GetFocus() == (edit_ ? edit_ : window_) && GetForegroundWindow() == window_; }

    std::vector<POINT> clicks;  // WM_LBUTTONDOWN client positions
    std::vector<KeyMessage> keyDowns;

    static constexpr int kLeft = 100;
    static constexpr int kTop = 100;
    static constexpr int kSize = 400;

  private:
    static LRESULT CALLBACK proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_NCCREATE)
            SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                              reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams));
        auto* self = reinterpret_cast<InputWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        switch (message) {
            case WM_LBUTTONDOWN:
                self->clicks.push_back(POINT{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))});
                return 0;
            case WM_KEYDOWN:
            case WM_SYSKEYDOWN:
                self->keyDowns.push_back(KeyMessage{message, wParam, lParam,
                                                    (wParam == VK_CONTROL && GetKeyState(VK_RCONTROL) < 0) ||
                                                        (wParam == VK_MENU && GetKeyState(VK_RMENU) < 0)});
                return 0;
            case WM_KEYUP:
            case WM_SYSKEYUP:
            case WM_CHAR:
            case WM_SYSCHAR:
                return 0;
        }
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }

    HWND window_ = nullptr;
    HWND edit_ = nullptr;
};

VirtualScreen wineScreen() {
    WindowsInputPlatform platform;
    return platform.virtualScreen();
}

// A target whose width and height are 256 pixels: 65535 = 255 * 257, so x = 257 * k lands on pixel k
// exactly and the expected cursor position needs no rounding.
constexpr InputTarget kSquare{300, 200, 256, 256};
constexpr uint16_t pixel(int k) {
    return static_cast<uint16_t>(257 * k);
}

TEST(InputInjection, WineDesktopIsTheOneScreen) {
    EXPECT_EQ(wineScreen(), (VirtualScreen{0, 0, 1920, 1080}));
}

struct CursorCase {
    InputTarget target;
    uint16_t x, y;
    POINT expected;
};

TEST(InputInjection, PointerGoesWhereTheMappingSays) {
    const CursorCase cases[] = {
        {{0, 0, 1920, 1080}, 0, 0, {0, 0}},
        {{0, 0, 1920, 1080}, 65535, 65535, {1919, 1079}},
        {kSquare, 0, 0, {300, 200}},
        {kSquare, pixel(1), pixel(2), {301, 202}},
        {kSquare, pixel(100), pixel(37), {400, 237}},
        {kSquare, pixel(255), pixel(255), {555, 455}},
        {{1700, 900, 256, 256}, 65535, 65535, {1919, 1079}},  // clamped to the desktop's last pixel
    };
    WindowsInputPlatform platform;
    SendInputSink sink(platform);
    for (const CursorCase& c : cases) {
        EXPECT_EQ(sink.inject({move(c.x, c.y)}, c.target), 1u);
        POINT at{};
        ASSERT_TRUE(GetCursorPos(&at));
        EXPECT_EQ(at.x, c.expected.x) << "x " << c.x << " on a target at " << c.target.left;
        EXPECT_EQ(at.y, c.expected.y) << "y " << c.y << " on a target at " << c.target.top;
    }
}

// The injection thread has no window, yet Wine's display driver queues an event for it with each absolute
// move and keeps it until the thread looks at its queue: a long session grew by about 100 bytes a move.
// So a batch that went through leaves this thread's queue empty.
TEST(InputInjection, ASentBatchLeavesTheThreadQueueEmpty) {
    WindowsInputPlatform platform;
    SendInputSink sink(platform);
    MSG message;
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);  // gives the thread its queue
    ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_APP, 0, 0));
    EXPECT_EQ(sink.inject({move(pixel(10), pixel(20))}, {0, 0, 1920, 1080}), 1u);
    EXPECT_FALSE(PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE)) << "message 0x" << std::hex << message.message;
}

TEST(InputInjection, ClickReachesTheWindowUnderThePointer) {
    InputWindow window(false);
    // The target is the window's top-left 256 pixels.
    const InputTarget target{InputWindow::kLeft, InputWindow::kTop, 256, 256};
    WindowsInputPlatform platform;
    SendInputSink sink(platform);
    EXPECT_EQ(sink.inject({leftButton(true, pixel(120), pixel(60)), leftButton(false, pixel(120), pixel(60))}, target),
              2u);
    ASSERT_TRUE(pumpUntil([&] { return !window.clicks.empty(); }));
    EXPECT_EQ(window.clicks[0].x, 120);
    EXPECT_EQ(window.clicks[0].y, 60);
    EXPECT_EQ(GetAsyncKeyState(VK_LBUTTON) & 0x8000, 0);
}

// Runs the batches through a real injector with the real platform, pumping messages until the injector
// has taken them all.
void injectThroughInjector(std::vector<InputBatch> batches, InputTarget target = {}) {
    WindowsInputPlatform platform;
    SendInputSink sink(platform);
    InputInjector injector(&sink);
    std::string error;
    ASSERT_TRUE(injector.start(error)) << error;
    injector.setTarget(target);
    for (InputBatch& batch : batches)
        injector.post(std::move(batch));
    injector.stop();
}

TEST(InputInjection, TextOutsideAsciiAndASurrogatePairTypeIntoAnEdit) {
    InputWindow window(true);
    ASSERT_TRUE(window.focused());
    // e acute, Cyrillic Zhe, the euro sign, U+1F600 as a surrogate pair, CJK "middle".
    const std::wstring text = L"a\u00E9\u0416\u20AC\xD83D\xDE00\u4E2D";
    injectThroughInjector({typed(text)});
    EXPECT_TRUE(pumpUntil([&] { return window.editText() == text; }))
        << "edit holds " << window.editText().size() << " units";
}

TEST(InputInjection, ScanCodeLettersTypeIntoAnEdit) {
    InputWindow window(true);
    ASSERT_TRUE(window.focused());
    // A (0x1E), then Shift (0x2A) held around B (0x30).
    injectThroughInjector({{scan(0x1E, true), scan(0x1E, false)},
                           {scan(0x2A, true), scan(0x30, true), scan(0x30, false), scan(0x2A, false)}});
    EXPECT_TRUE(pumpUntil([&] { return window.editText() == L"aB"; }));
    EXPECT_EQ(window.editText(), L"aB");
}

struct IdentityCase {
    const char* name;
    uint16_t scan;
    bool extended;
    UINT message;
    WPARAM vk;
};

// Right Ctrl and right Alt keep their identity through the extended flag (Wine's MapVirtualKeyW answers the
// left key's code for 0xE01D and 0xE038, and the server turns it into the right one for an extended record).
// Left out because Wine 8's table cannot do them: keypad slash (0xE035) maps to VK_OEM_2 and keypad star
// (0x37) to VK_SNAPSHOT, since MapVirtualKeyW ignores the 0xE0 prefix; Windows ignores wVk and gets both
// right. The keypad's navigation keys are those of Num Lock off, the prefix's state.
TEST(InputInjection, ExtendedAndKeypadKeysKeepTheirIdentity) {
    ASSERT_EQ(GetKeyState(VK_NUMLOCK) & 1, 0);
    const IdentityCase cases[] = {
        {"left Ctrl", 0x1D, false, WM_KEYDOWN, VK_CONTROL},     {"right Ctrl", 0x1D, true, WM_KEYDOWN, VK_CONTROL},
        {"left Alt", 0x38, false, WM_SYSKEYDOWN, VK_MENU},      {"right Alt", 0x38, true, WM_SYSKEYDOWN, VK_MENU},
        {"Enter", 0x1C, false, WM_KEYDOWN, VK_RETURN},          {"keypad Enter", 0x1C, true, WM_KEYDOWN, VK_RETURN},
        {"keypad minus", 0x4A, false, WM_KEYDOWN, VK_SUBTRACT}, {"keypad plus", 0x4E, false, WM_KEYDOWN, VK_ADD},
        {"keypad 7", 0x47, false, WM_KEYDOWN, VK_HOME},         {"Home", 0x47, true, WM_KEYDOWN, VK_HOME},
        {"keypad 4", 0x4B, false, WM_KEYDOWN, VK_LEFT},         {"arrow left", 0x4B, true, WM_KEYDOWN, VK_LEFT},
    };
    InputWindow window(false);
    ASSERT_TRUE(window.focused());
    WindowsInputPlatform platform;
    SendInputSink sink(platform);
    for (const IdentityCase& c : cases) {
        window.keyDowns.clear();
        EXPECT_EQ(sink.inject({scan(c.scan, true, c.extended), scan(c.scan, false, c.extended)}, {}), 2u) << c.name;
        if (!pumpUntil([&] { return !window.keyDowns.empty(); })) {
            ADD_FAILURE() << c.name << ": no key message";
            continue;
        }
        const KeyMessage& down = window.keyDowns[0];
        EXPECT_EQ(down.message, c.message) << c.name;
        EXPECT_EQ(down.vk, c.vk) << c.name;
        EXPECT_EQ(down.extended(), c.extended) << c.name;
        EXPECT_EQ(down.scan(), c.scan) << c.name;
        EXPECT_EQ(down.rightSideDown, c.extended && (c.vk == VK_CONTROL || c.vk == VK_MENU)) << c.name;
    }
}

// A low-level keyboard hook for the life of the object, on the calling thread (which must pump messages for
// it to be called): what the system made of each injected key before any window sees it.
class KeyboardHook {
  public:
    struct Key {
        DWORD vk;
        DWORD scan;
        bool extended;
        bool up;
    };

    KeyboardHook() {
        keys_.clear();
        hook_ = SetWindowsHookExW(WH_KEYBOARD_LL, &KeyboardHook::proc, GetModuleHandleW(nullptr), 0);
    }
    ~KeyboardHook() {
        if (hook_)
            UnhookWindowsHookEx(hook_);
    }
    KeyboardHook(const KeyboardHook&) = delete;
    KeyboardHook& operator=(const KeyboardHook&) = delete;

    bool installed() const { return hook_ != nullptr; }
    static std::vector<Key>& keys() { return keys_; }

  private:
    static LRESULT CALLBACK proc(int code, WPARAM wParam, LPARAM lParam) {
        if (code == HC_ACTION) {
            const auto* key = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lParam);
            keys_.push_back(
                Key{key->vkCode, key->scanCode, (key->flags & LLKHF_EXTENDED) != 0, (key->flags & LLKHF_UP) != 0});
        }
        return CallNextHookEx(nullptr, code, wParam, lParam);
    }

    static inline std::vector<Key> keys_;
    HHOOK hook_ = nullptr;
};

// The viewer sends Pause as the plain scan code 0x45 and Num Lock as the extended one, as Windows reports them.
// Injected as scan codes both would be Num Lock to the keyboard layout (a hook used to see vk 0x90 for Pause,
// and Num Lock toggled): each must reach the hook as itself, press and release, and only Num Lock toggles.
TEST(InputInjection, PauseAndNumLockReachAHookAsThemselves) {
    const struct {
        const char* name;
        bool extended;
        DWORD vk;
        bool togglesNumLock;
    } cases[] = {
        {"Pause", false, VK_PAUSE, false},
        {"Num Lock", true, VK_NUMLOCK, true},
    };
    KeyboardHook hook;
    ASSERT_TRUE(hook.installed()) << GetLastError();
    WindowsInputPlatform platform;
    SendInputSink sink(platform);
    for (const auto& c : cases) {
        KeyboardHook::keys().clear();
        const bool numLockBefore = (GetKeyState(VK_NUMLOCK) & 1) != 0;
        EXPECT_EQ(sink.inject({scan(0x45, true, c.extended), scan(0x45, false, c.extended)}, {}), 2u) << c.name;
        ASSERT_TRUE(pumpUntil([] { return KeyboardHook::keys().size() >= 2; })) << c.name << ": the hook saw nothing";
        pumpFor(50);  // the toggle state follows the messages
        const std::vector<KeyboardHook::Key> keys = KeyboardHook::keys();
        ASSERT_EQ(keys.size(), 2u) << c.name;
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(keys[i].vk, c.vk) << c.name << " record " << i;
            EXPECT_EQ(keys[i].scan, 0x45u) << c.name << " record " << i;
            EXPECT_EQ(keys[i].extended, c.extended) << c.name << " record " << i;
            EXPECT_EQ(keys[i].up, i == 1) << c.name << " record " << i;
        }
        const bool numLockAfter = (GetKeyState(VK_NUMLOCK) & 1) != 0;
        EXPECT_EQ(numLockAfter != numLockBefore, c.togglesNumLock) << c.name;
        if (numLockAfter != numLockBefore) {
            // Back as it was: the other tests expect Num Lock off.
            KeyboardHook::keys().clear();
            sink.inject({scan(0x45, true, true), scan(0x45, false, true)}, {});
            pumpUntil([] { return KeyboardHook::keys().size() >= 2; });
            pumpFor(50);
        }
    }
    EXPECT_EQ(GetKeyState(VK_NUMLOCK) & 1, 0);
}

TEST(InputInjection, RightCtrlIsHeldAsRightCtrlAndReleasedAtStop) {
    WindowsInputPlatform platform;
    SendInputSink sink(platform);
    InputInjector injector(&sink);
    std::string error;
    ASSERT_TRUE(injector.start(error)) << error;
    injector.post({scan(0x1D, true, true)});
    ASSERT_TRUE(pumpUntil([] { return (GetAsyncKeyState(VK_RCONTROL) & 0x8000) != 0; }));
    EXPECT_EQ(GetAsyncKeyState(VK_LCONTROL) & 0x8000, 0);
    injector.stop();
    EXPECT_TRUE(pumpUntil([] { return (GetAsyncKeyState(VK_RCONTROL) & 0x8000) == 0; }));
}

// What the real platform answers about windows, checked against Wine 8: the foreground and clicked windows as
// their top-level windows, a window of this process reachable, a window that does not exist reachable (nothing
// to tell), and this process's integrity level readable from its token.
TEST(InputInjection, WindowQueriesNameTheTopLevelWindowAndItsReach) {
    InputWindow window(true);
    ASSERT_TRUE(window.focused());
    ASSERT_TRUE(SetWindowTextW(window.window(), L"input test \u00e9 \u4e2d"));
    WindowsInputPlatform platform;
    const auto id = static_cast<WindowId>(reinterpret_cast<uintptr_t>(window.window()));
    EXPECT_EQ(platform.foregroundWindow(), id);
    // The EDIT child sits at 10,10 in the window: a point on it is the top-level window's.
    EXPECT_EQ(platform.windowAt(InputWindow::kLeft + 20, InputWindow::kTop + 20), id);
    EXPECT_EQ(platform.windowAt(InputWindow::kLeft + 300, InputWindow::kTop + 300), id);
    ASSERT_TRUE(SetCursorPos(InputWindow::kLeft + 50, InputWindow::kTop + 200));
    EXPECT_EQ(platform.windowUnderPointer(), id);
    EXPECT_EQ(platform.windowTitle(id), "input test \xC3\xA9 \xE4\xB8\xAD");
    EXPECT_EQ(platform.windowReach(id), WindowReach::Reachable);
    EXPECT_EQ(platform.windowReach(0x7FFF0001), WindowReach::Reachable) << "no such window";
    EXPECT_EQ(platform.windowTitle(0x7FFF0001), "");

    const std::optional<uint32_t> level = processIntegrityLevel(GetCurrentProcess());
    ASSERT_TRUE(level.has_value());
    EXPECT_GE(*level, 0x1000u);
    // Another process's window: the desktop window belongs to Wine's explorer, whose token has the same level
    // as this one under Wine (every process runs at the high level there), so it is reachable.
    const HWND desktop = GetDesktopWindow();
    DWORD desktopProcess = 0;
    GetWindowThreadProcessId(desktop, &desktopProcess);
    ASSERT_NE(desktopProcess, GetCurrentProcessId());
    const UniqueKernelHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, desktopProcess));
    ASSERT_TRUE(process) << GetLastError();
    EXPECT_EQ(processIntegrityLevel(process.get()), level);
    EXPECT_EQ(platform.windowReach(static_cast<WindowId>(reinterpret_cast<uintptr_t>(desktop))),
              WindowReach::Reachable);
    std::printf("integrity level: this process 0x%X, the desktop's process the same\n", static_cast<unsigned>(*level));
}

// The real platform, except that one window's process counts as elevated.
class ElevatedWindowPlatform : public WindowsInputPlatform {
  public:
    explicit ElevatedWindowPlatform(HWND elevated)
        : elevated_(static_cast<WindowId>(reinterpret_cast<uintptr_t>(elevated))) {}
    WindowReach windowReach(WindowId window) override {
        ++questions;
        return window == elevated_ ? WindowReach::Elevated : WindowsInputPlatform::windowReach(window);
    }
    int questions = 0;

  private:
    WindowId elevated_;
};

// A click and then typing into a window that counts as elevated: one notice, naming the window by its real
// title, found under the real click and as the real foreground window; asked about once.
TEST(InputInjection, InputIntoAWindowOutOfReachIsReportedOnceByItsTitle) {
    InputWindow window(false);
    ASSERT_TRUE(window.focused());
    ASSERT_TRUE(SetWindowTextW(window.window(), L"Administrator: Command Prompt"));
    ElevatedWindowPlatform platform(window.window());
    SendInputSink sink(platform);
    const InputTarget target{InputWindow::kLeft, InputWindow::kTop, 256, 256};
    EXPECT_EQ(sink.inject({leftButton(true, pixel(120), pixel(60)), leftButton(false, pixel(120), pixel(60))}, target),
              2u);
    ASSERT_TRUE(pumpUntil([&] { return !window.clicks.empty(); }));
    EXPECT_EQ(sink.inject({scan(0x1E, true), scan(0x1E, false)}, target), 2u);
    pumpFor(50);
    std::vector<std::string> notices;
    sink.takeNotices(notices);
    EXPECT_EQ(notices, std::vector<std::string>{
                           unreachableWindowMessage(WindowReach::Elevated, "Administrator: Command Prompt")});
    EXPECT_EQ(platform.questions, 1);
}

// Wraps the real platform to stamp the moment SendInput returns.
class StampingPlatform : public InputPlatform {
  public:
    uint32_t sendInput(const std::vector<InputRecord>& records) override {
        const uint32_t accepted = real_.sendInput(records);
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        {
            std::lock_guard lock(mutex_);
            returned_.push_back(now.QuadPart);
        }
        changed_.notify_all();
        return accepted;
    }
    uint32_t lastError() override { return real_.lastError(); }
    VirtualScreen virtualScreen() override { return real_.virtualScreen(); }
    uint16_t mapScanToVirtualKey(uint16_t scan) override { return real_.mapScanToVirtualKey(scan); }
    WindowId foregroundWindow() override { return real_.foregroundWindow(); }
    WindowId windowAt(int32_t x, int32_t y) override { return real_.windowAt(x, y); }
    WindowId windowUnderPointer() override { return real_.windowUnderPointer(); }
    WindowReach windowReach(WindowId window) override { return real_.windowReach(window); }
    std::string windowTitle(WindowId window) override { return real_.windowTitle(window); }

    // Waits for the `count`th return and gives its stamp, or 0 after a second.
    int64_t waitForReturn(size_t count) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, std::chrono::seconds(1), [&] { return returned_.size() >= count; }))
            return 0;
        return returned_[count - 1];
    }

  private:
    WindowsInputPlatform real_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<int64_t> returned_;
};

// Not an assertion: prints the time from InputInjector::post to SendInput returning, one batch at a time
// (the next batch is posted only after the previous one was submitted), for pointer moves and for a typed
// character.
TEST(InputInjection, ReportsTheLatencyFromPostToSendInput) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    for (const bool typing : {false, true}) {
        InputWindow window(typing);  // typed characters land in its EDIT
        StampingPlatform platform;
        SendInputSink sink(platform);
        InputInjector injector(&sink);
        std::string error;
        ASSERT_TRUE(injector.start(error)) << error;
        injector.setTarget(kSquare);
        constexpr int kBatches = 300;
        std::vector<double> micros;
        for (int i = 0; i < kBatches; ++i) {
            InputBatch batch = typing ? typed(L"x") : InputBatch{move(pixel(i % 256), pixel((i * 7) % 256))};
            LARGE_INTEGER posted;
            QueryPerformanceCounter(&posted);
            injector.post(std::move(batch));
            const int64_t returned = platform.waitForReturn(static_cast<size_t>(i) + 1);
            ASSERT_NE(returned, 0) << "batch " << i << " was not submitted";
            micros.push_back(static_cast<double>(returned - posted.QuadPart) * 1e6 /
                             static_cast<double>(frequency.QuadPart));
            if (typing && i % 50 == 49)
                pumpFor(1);  // keep the EDIT's queue from growing without bound
        }
        injector.stop();
        std::sort(micros.begin(), micros.end());
        std::printf(
            "input latency (%s, %d batches, post to SendInput return): median %.0f us, p95 %.0f us, "
            "max %.0f us\n",
            typing ? "KeyText, 2 records" : "MouseMove, 1 record", kBatches, micros[micros.size() / 2],
            micros[micros.size() * 95 / 100], micros.back());
        std::fflush(stdout);
        pumpFor(50);
    }
}

}  // namespace
