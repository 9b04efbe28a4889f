#include "ui/win/support_window.h"

#include <windows.h>

#include <psapi.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/connection_driver.h"
#include "base/mul_div.h"
#include "base/win/text.h"
#include "session/session_control.h"
#include "testing/win/canvas.h"
#include "ui/session_callbacks.h"
#include "ui/window_layout.h"

std::ostream& operator<<(std::ostream& out, const ControlRect& r) {
    return out << "{" << r.x << "," << r.y << "," << r.width << "," << r.height << "}";
}

namespace {

// The children in creation (and Z) order.
enum Control { Status, Code, NewCode, Technician, Transcript, ChatPrompt, ChatInput, Send, SendFile, kControlCount };

struct Recorded {
    int newCode = 0;
    int disconnect = 0;
    std::vector<std::string> chat;
};

int screenDpi() {
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(nullptr, screen);
    return dpi;
}

std::vector<HWND> children(HWND window) {
    std::vector<HWND> found;
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        found.push_back(child);
    return found;
}

std::wstring textOf(HWND window) {
    wchar_t text[512] = {};
    GetWindowTextW(window, text, 512);
    return text;
}

// The whole text, however long (textOf stops at 511 characters).
std::wstring fullText(HWND window) {
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

// The text of the shell's balloon showing now, if any: Wine's tray draws a balloon as a visible tooltip
// window of its own process whose window text is the balloon's text (its title is not readable from here).
std::wstring shownBalloonText() {
    struct Search {
        std::wstring text;
    } search;
    EnumWindows(
        [](HWND candidate, LPARAM param) -> BOOL {
            wchar_t className[64] = {};
            GetClassNameW(candidate, className, 64);
            DWORD pid = 0;
            GetWindowThreadProcessId(candidate, &pid);
            if (_wcsicmp(className, L"tooltips_class32") != 0 || pid == GetCurrentProcessId() ||
                !IsWindowVisible(candidate))
                return TRUE;
            std::wstring text(1024, L'\0');
            DWORD_PTR copied = 0;
            if (SendMessageTimeoutW(candidate, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                                    SMTO_ABORTIFHUNG, 2000, &copied)) {
                text.resize(copied);
                reinterpret_cast<Search*>(param)->text = text;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.text;
}

bool shown(HWND control) {
    return (GetWindowLongPtrW(control, GWL_STYLE) & WS_VISIBLE) != 0;
}

ControlRect clientRectOf(HWND control) {
    RECT rect{};
    GetWindowRect(control, &rect);
    MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&rect), 2);
    return {rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top};
}

// How the window's static controls are meant to draw their texts: as given ("&" is a character, not a
// mnemonic prefix) and wrapped the way a multi-line edit control wraps, which also breaks a word wider than
// the line instead of cutting it off.
constexpr UINT kStaticTextFlags = DT_EXPANDTABS | DT_WORDBREAK | DT_NOPREFIX | DT_EDITCONTROL;

UINT alignmentOf(HWND control) {
    return (GetWindowLongPtrW(control, GWL_STYLE) & SS_TYPEMASK) == SS_CENTER ? DT_CENTER : DT_LEFT;
}

HFONT fontOf(HWND control) {
    return reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
}

RECT clientOf(HWND control) {
    RECT client{};
    GetClientRect(control, &client);
    return client;
}

// The rectangle DrawTextW needs for `text` in the control's font, wrapped to the control's client width.
RECT measuredText(HWND control, const std::wstring& text) {
    RECT needed{0, 0, clientOf(control).right, 0};
    ScopedGetDC dc(control);
    ScopedSelectObject font(dc.get(), fontOf(control));
    DrawTextW(dc.get(), text.c_str(), static_cast<int>(text.size()), &needed,
              DT_CALCRECT | kStaticTextFlags | alignmentOf(control));
    return needed;
}

// What the control paints of itself, at its client size.
Picture paintedBy(HWND control) {
    const RECT client = clientOf(control);
    Canvas canvas(client.right, client.bottom);
    SendMessageW(control, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(canvas.dc()), PRF_CLIENT | PRF_ERASEBKGND);
    return canvas.read();
}

// `text` drawn the way the control should draw it, in its font, colours and background brush (which its
// parent hands out for statics), on a canvas as wide as its client area and `height` rows tall.
Picture drawnFor(HWND control, const std::wstring& text, int height) {
    Canvas canvas(clientOf(control).right, height);
    const auto brush = reinterpret_cast<HBRUSH>(SendMessageW(GetParent(control), WM_CTLCOLORSTATIC,
                                                             reinterpret_cast<WPARAM>(canvas.dc()),
                                                             reinterpret_cast<LPARAM>(control)));
    RECT all{0, 0, clientOf(control).right, height};
    FillRect(canvas.dc(), &all, brush);
    ScopedSelectObject font(canvas.dc(), fontOf(control));
    DrawTextW(canvas.dc(), text.c_str(), static_cast<int>(text.size()), &all, kStaticTextFlags | alignmentOf(control));
    return canvas.read();
}

// The text of a static control can be read whole where it is shown: the rectangle DrawTextW needs for it fits
// the control's client area, and what the control paints is the whole text drawn without any limit (no
// line left out, no "&" taken for a prefix, no word cut at the edge).
void expectReadableWhole(HWND control, const std::wstring& text) {
    ASSERT_EQ(fullText(control), text);
    const RECT client = clientOf(control);
    const RECT needed = measuredText(control, text);
    EXPECT_LE(needed.right, client.right) << "wider than the control";
    EXPECT_LE(needed.bottom, client.bottom) << "taller than the control";

    constexpr int kSpareRows = 400;
    const Picture painted = paintedBy(control);
    const Picture unlimited = drawnFor(control, text, client.bottom + kSpareRows);
    ASSERT_EQ(painted.width, unlimited.width);
    const uint32_t background = unlimited.at(0, unlimited.height - 1);
    int inkBelow = 0;
    for (int y = painted.height; y < unlimited.height; ++y) {
        for (int x = 0; x < unlimited.width; ++x)
            inkBelow += unlimited.at(x, y) != background;
    }
    EXPECT_EQ(inkBelow, 0) << "the text runs on below the control";
    int differing = 0;
    for (int y = 0; y < painted.height; ++y) {
        for (int x = 0; x < painted.width; ++x)
            differing += painted.at(x, y) != unlimited.at(x, y);
    }
    EXPECT_EQ(differing, 0) << "the control paints something other than the whole text";
}

bool overlap(const ControlRect& a, const ControlRect& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

class SupportWindowTest : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(open(window)); }

    void TearDown() override {
        for (auto* w : {&window, &second}) {
            if (*w && (*w)->window())
                DestroyWindow((*w)->window());
        }
        drainThreadQueue();
        window.reset();
        second.reset();
    }

    // `dpi` 0: the screen's.
    [[nodiscard]] bool open(std::unique_ptr<SupportWindow>& target, int dpi = 0) {
        target = dpi ? std::make_unique<SupportWindow>(dpi) : std::make_unique<SupportWindow>();
        UiCallbacks callbacks;
        callbacks.onNewCode = [this] { ++recorded.newCode; };
        callbacks.onDisconnect = [this] {
            // Bounded, so that a missing guard shows as a count instead of endless recursion.
            if (++recorded.disconnect == 1 && onDisconnectExtra)
                onDisconnectExtra();
        };
        callbacks.onSendChat = [this](const std::string& text) { recorded.chat.push_back(text); };
        std::string error;
        const bool created = target->create(GetModuleHandleW(nullptr), callbacks, error);
        EXPECT_TRUE(created) << error;
        EXPECT_TRUE(error.empty());
        return created;
    }

    // Dispatches this thread's messages until `done` holds or `timeoutMs` passes; WM_QUIT is recorded.
    template <typename Done>
    bool pumpUntil(Done done, DWORD timeoutMs = 3000) {
        const ULONGLONG deadline = GetTickCount64() + timeoutMs;
        for (;;) {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                if (msg.message == WM_QUIT) {
                    quitCodes.push_back(static_cast<int>(msg.wParam));
                    continue;
                }
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
            if (done())
                return true;
            if (GetTickCount64() >= deadline)
                return false;
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        }
    }

    void drainThreadQueue() {
        pumpUntil([] { return true; });
    }

    // Removes the window's private messages from this thread's queue and counts them. PeekMessageW returns
    // WM_QUIT whatever the filter; that is recorded, not counted.
    int takePrivateMessages() {
        int count = 0;
        MSG msg;
        while (PeekMessageW(&msg, nullptr, WM_SUPPORT_CODE, WM_TECHNICIAN_NAME, PM_REMOVE)) {
            if (msg.message == WM_QUIT)
                quitCodes.push_back(static_cast<int>(msg.wParam));
            else
                ++count;
        }
        return count;
    }

    HWND control(Control which) {
        const std::vector<HWND> all = children(window->window());
        return all.size() == kControlCount ? all[which] : nullptr;
    }

    std::unique_ptr<SupportWindow> window;
    std::unique_ptr<SupportWindow> second;
    Recorded recorded;
    std::function<void()> onDisconnectExtra;
    std::vector<int> quitCodes;
};

TEST_F(SupportWindowTest, OpensTitledWithEveryControlWhereTheLayoutPutsIt) {
    HWND top = window->window();
    ASSERT_TRUE(IsWindow(top));
    EXPECT_EQ(FindWindowW(kSupportWindowClass, kSupportWindowTitle), top);
    EXPECT_EQ(textOf(top), L"TOVA Remote Support");
    EXPECT_TRUE(IsWindowVisible(top));
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(top, GWL_STYLE)) & 0x00CF0000u, 0x00CA0000u);

    const WindowLayout layout = windowLayout(screenDpi());
    RECT client{};
    GetClientRect(top, &client);
    EXPECT_EQ(client.right, layout.clientWidth);
    EXPECT_EQ(client.bottom, layout.clientHeight);

    struct Expected {
        const wchar_t* className;
        int id;
        const wchar_t* text;
        ControlRect rect;
    };
    const Expected expected[kControlCount] = {
        {L"Static", 0, L"Connecting...", layout.statusLabel},
        {L"Static", 0, L"", layout.codeLabel},
        {L"Button", IDC_NEW_CODE, L"New code", layout.newCodeButton},
        {L"Static", 0, L"", layout.technicianLabel},
        {L"Edit", 0, L"", layout.transcript},
        {L"Static", 0, L"Message your technician:", layout.chatPrompt},
        {L"Edit", IDC_CHAT_INPUT, L"", layout.chatInput},
        {L"Button", IDC_SEND, L"Send", layout.sendButton},
        {L"Button", IDC_SEND_FILE, L"Send a file\u2026", layout.sendFileButton},
    };
    const std::vector<HWND> all = children(top);
    ASSERT_EQ(all.size(), size_t{kControlCount});
    for (int i = 0; i < kControlCount; ++i) {
        SCOPED_TRACE(i);
        wchar_t className[64] = {};
        GetClassNameW(all[i], className, 64);
        EXPECT_EQ(_wcsicmp(className, expected[i].className), 0) << testing::PrintToString(std::wstring(className));
        EXPECT_EQ(GetDlgCtrlID(all[i]), expected[i].id);
        EXPECT_EQ(textOf(all[i]), expected[i].text);
        const ControlRect rect = clientRectOf(all[i]);
        EXPECT_EQ(rect.x, expected[i].rect.x);
        EXPECT_EQ(rect.y, expected[i].rect.y);
        EXPECT_EQ(rect.width, expected[i].rect.width);
        EXPECT_EQ(rect.height, expected[i].rect.height);
        EXPECT_EQ(shown(all[i]), i == Status) << "only the status line shows while connecting";
        EXPECT_EQ(GetWindowLongPtrW(all[i], GWL_STYLE) & WS_TABSTOP, 0);
    }

    // Both fonts are set, and the code font is the large one.
    const auto fontHeight = [](HWND control) {
        LOGFONTW font{};
        GetObjectW(reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)), sizeof font, &font);
        return font.lfHeight;
    };
    EXPECT_EQ(fontHeight(all[Status]), layout.bodyFontHeight);
    EXPECT_EQ(fontHeight(all[ChatInput]), layout.bodyFontHeight);
    EXPECT_EQ(fontHeight(all[Code]), layout.codeFontHeight);
}

TEST_F(SupportWindowTest, EachStateShowsItsControls) {
    struct Case {
        ViewState state;
        bool code, newCodeEnabled, chat;
    };
    const Case cases[] = {
        {ViewState::Waiting, true, true, false},
        {ViewState::InSession, true, false, true},
        {ViewState::Ended, false, false, false},
        {ViewState::Connecting, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.state));
        const std::wstring text = L"state " + std::to_wstring(static_cast<int>(c.state));
        window->setState(c.state, text);
        EXPECT_TRUE(shown(control(Status)));
        EXPECT_EQ(textOf(control(Status)), text);
        EXPECT_EQ(shown(control(Code)), c.code);
        EXPECT_EQ(shown(control(NewCode)), c.code);
        EXPECT_EQ(IsWindowEnabled(control(NewCode)) != FALSE, c.newCodeEnabled);
        for (Control chatControl : {Technician, Transcript, ChatPrompt, ChatInput, Send})
            EXPECT_EQ(shown(control(chatControl)), c.chat) << chatControl;
        EXPECT_EQ(shown(control(SendFile)), c.state == ViewState::InSession);
    }
}

// Every text the status line can show, at each scale, can be read whole: the driver's final texts, the
// start-up failure, and "Connected - " with the longest names the server sends (128 bytes of UTF-8). So can
// the technician and code lines. A long text takes more lines and pushes the visible controls below it
// down, never under them; a text of one line leaves every control where the design layout puts it.
TEST_F(SupportWindowTest, EveryStatusTextIsReadableWholeAtEachScale) {
    std::string words;
    while (words.size() < 128)
        words += "Maximilian ";
    words.resize(128);
    std::string cjk;
    for (int i = 0; i < 42; ++i)
        cjk += "\xE6\x8A\x80";  // U+6280, 3 bytes
    struct Case {
        ViewState state;
        std::string status;  // for InSession: "Connected - " + name
        std::string name;
        std::string code;
    };
    const Case cases[] = {
        {ViewState::Connecting, "Connecting...", "", ""},
        {ViewState::Ended, connectFailedText("the TOVA server refused the connection (0x00002efe)"), "", ""},
        {ViewState::Ended, connectFailedText("could not start the network stack (0x00002ee7)"), "", ""},
        {ViewState::Ended, announceFailedText("send failed (0x00002efe)"), "", ""},
        {ViewState::Ended, kSessionEndedText, "", ""},
        {ViewState::Ended, kConnectionNotStartedText, "", ""},
        {ViewState::Waiting, "Waiting for a technician to connect...", "", "123 456 789"},
        {ViewState::Waiting, "Waiting for a technician to connect...", "", "R&D-42"},
        {ViewState::InSession, "", "R&D Team", ""},
        {ViewState::InSession, "", "A TOVA technician", ""},
        {ViewState::InSession, "", std::string(128, 'W'), ""},
        {ViewState::InSession, "", words, ""},
        {ViewState::InSession, "", cjk, ""},
        {ViewState::InSession, "", "J\xC3\xBCrgen & Ana", ""},
    };
    for (int dpi : {96, 120, 144}) {
        SCOPED_TRACE(testing::Message() << "dpi " << dpi);
        DestroyWindow(window->window());
        drainThreadQueue();
        ASSERT_TRUE(open(window, dpi));
        const WindowLayout design = windowLayout(dpi);
        int grownWhileChatShows = 0;
        for (const Case& c : cases) {
            const std::string status = c.state == ViewState::InSession ? "Connected - " + c.name : c.status;
            SCOPED_TRACE(status + " / code " + c.code);
            if (!c.code.empty())
                window->postSupportCode(c.code);
            if (!c.name.empty())
                window->postTechnicianName(c.name);
            window->postState(c.state, status);
            drainThreadQueue();

            const ViewVisibility visible = visibility(c.state);
            expectReadableWhole(control(Status), utf8ToUtf16(status));
            if (visible.code && !c.code.empty())
                expectReadableWhole(control(Code), utf8ToUtf16(c.code));
            if (visible.chat)
                expectReadableWhole(control(Technician), L"Technician: " + utf8ToUtf16(c.name));

            RECT client{};
            GetClientRect(window->window(), &client);
            const ControlRect area{0, 0, client.right, client.bottom};
            std::vector<std::pair<int, ControlRect>> shownRects;
            for (int i = 0; i < kControlCount; ++i) {
                if (!shown(control(static_cast<Control>(i))))
                    continue;
                const ControlRect rect = clientRectOf(control(static_cast<Control>(i)));
                EXPECT_TRUE(rect.x >= 0 && rect.y >= 0 && rect.x + rect.width <= area.width &&
                            rect.y + rect.height <= area.height)
                    << "control " << i << " leaves the client area";
                for (const auto& [other, otherRect] : shownRects)
                    EXPECT_FALSE(overlap(rect, otherRect)) << "controls " << other << " and " << i << " overlap";
                shownRects.emplace_back(i, rect);
            }

            const bool oneLine =
                measuredText(control(Status), utf8ToUtf16(status)).bottom <= design.statusLabel.height &&
                (!visible.chat || measuredText(control(Technician), fullText(control(Technician))).bottom <=
                                      design.technicianLabel.height);
            grownWhileChatShows += !oneLine && visible.chat;
            if (oneLine) {
                EXPECT_EQ(area.height, design.clientHeight);
                const ControlRect designRects[kControlCount] = {
                    design.statusLabel,     design.codeLabel,  design.newCodeButton,
                    design.technicianLabel, design.transcript, design.chatPrompt,
                    design.chatInput,       design.sendButton, design.sendFileButton};
                for (int i = 0; i < kControlCount; ++i)
                    EXPECT_EQ(clientRectOf(control(static_cast<Control>(i))), designRects[i]) << "control " << i;
            }
        }
        EXPECT_GT(grownWhileChatShows, 0) << "no name long enough to need a second line";

        // A new name during the session, with no new state, refits the lines too.
        window->setState(ViewState::InSession, L"Connected - Ana");
        window->postTechnicianName(words);
        drainThreadQueue();
        expectReadableWhole(control(Technician), L"Technician: " + utf8ToUtf16(words));
        EXPECT_FALSE(overlap(clientRectOf(control(Technician)), clientRectOf(control(Transcript))));
    }
}

// A state that grows the window while it is minimised takes effect on the size it is restored to.
TEST_F(SupportWindowTest, AMinimizedWindowIsRestoredAtTheSizeItsTextsNeed) {
    HWND top = window->window();
    ShowWindow(top, SW_MINIMIZE);
    ASSERT_TRUE(pumpUntil([&] { return IsIconic(top) != FALSE; }));
    const std::string name(128, 'W');
    window->postTechnicianName(name);
    window->postState(ViewState::InSession, "Connected - " + name);
    drainThreadQueue();
    ShowWindow(top, SW_RESTORE);
    ASSERT_TRUE(pumpUntil([&] { return !IsIconic(top); }));
    drainThreadQueue();

    expectReadableWhole(control(Status), L"Connected - " + utf8ToUtf16(name));
    RECT client{};
    GetClientRect(top, &client);
    const ControlRect send = clientRectOf(control(Send));
    EXPECT_GT(client.bottom, windowLayout(screenDpi()).clientHeight);
    EXPECT_LE(send.y + send.height, client.bottom) << "the lowest control is cut off";
}

// A "&" in a text from outside is a character: "R&D Team" must not show as "RD Team" with the D underlined.
TEST_F(SupportWindowTest, StaticsShowingOutsideTextTakeNoMnemonicPrefixes) {
    window->postSupportCode("R&D");
    window->postTechnicianName("R&D Team");
    window->postState(ViewState::InSession, "Connected - R&D Team");
    drainThreadQueue();
    for (Control which : {Status, Code, Technician}) {
        SCOPED_TRACE(which);
        EXPECT_NE(GetWindowLongPtrW(control(which), GWL_STYLE) & SS_NOPREFIX, 0);
        const std::wstring text = fullText(control(which));
        ASSERT_NE(text.find(L'&'), std::wstring::npos);
        const Picture painted = paintedBy(control(which));
        EXPECT_EQ(painted.pixels, drawnFor(control(which), text, painted.height).pixels);
    }
}

// However the window is closed, and even if more closes arrive while onDisconnect runs, onDisconnect is called
// once and the loop ends with exit code 0.
TEST_F(SupportWindowTest, EveryWayOfClosingDisconnectsOnceAndQuitsWithZero) {
    struct Case {
        const char* name;
        UINT message;
        WPARAM wParam;
    };
    const Case cases[] = {
        {"WM_CLOSE", WM_CLOSE, 0},
        {"Disconnect", WM_COMMAND, IDM_DISCONNECT},
        {"Exit", WM_COMMAND, IDM_EXIT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!window->window()) {
            ASSERT_TRUE(open(window));
        }
        recorded = {};
        HWND top = window->window();
        onDisconnectExtra = [top] {
            SendMessageW(top, WM_CLOSE, 0, 0);
            SendMessageW(top, WM_COMMAND, IDM_EXIT, 0);
        };
        PostMessageW(top, c.message, c.wParam, 0);
        EXPECT_EQ(window->runMessageLoop(), 0);
        EXPECT_EQ(recorded.disconnect, 1);
        EXPECT_FALSE(IsWindow(top));
        EXPECT_EQ(window->window(), nullptr);
        onDisconnectExtra = nullptr;
    }
}

// Picks an item of this thread's open popup menu the way a user does: a click at its centre.
class MenuPicker {
  public:
    explicit MenuPicker(std::wstring item) : item_(std::move(item)), thread_([this] { run(); }) {}
    ~MenuPicker() { thread_.join(); }
    bool clicked() const { return clicked_; }

  private:
    void run() {
        const ULONGLONG deadline = GetTickCount64() + 5000;
        while (GetTickCount64() < deadline) {
            HWND menuWindow = FindWindowW(L"#32768", nullptr);
            HMENU menu = menuWindow && IsWindowVisible(menuWindow)
                             ? reinterpret_cast<HMENU>(SendMessageW(menuWindow, 0x01E1 /* MN_GETHMENU */, 0, 0))
                             : nullptr;
            for (int i = 0; menu && i < GetMenuItemCount(menu); ++i) {
                wchar_t text[64] = {};
                GetMenuStringW(menu, i, text, 64, MF_BYPOSITION);
                RECT rect{};
                if (item_ != text || !GetMenuItemRect(nullptr, menu, i, &rect))
                    continue;
                const int x = (rect.left + rect.right) / 2;
                const int y = (rect.top + rect.bottom) / 2;
                INPUT input[3] = {};
                for (INPUT& one : input) {
                    one.type = INPUT_MOUSE;
                    one.mi.dx = MulDiv(x, 65535, GetSystemMetrics(SM_CXSCREEN) - 1);
                    one.mi.dy = MulDiv(y, 65535, GetSystemMetrics(SM_CYSCREEN) - 1);
                    one.mi.dwFlags = MOUSEEVENTF_ABSOLUTE;
                }
                input[0].mi.dwFlags |= MOUSEEVENTF_MOVE;
                input[1].mi.dwFlags |= MOUSEEVENTF_LEFTDOWN;
                input[2].mi.dwFlags |= MOUSEEVENTF_LEFTUP;
                SendInput(1, &input[0], sizeof(INPUT));
                Sleep(50);
                SendInput(2, &input[1], sizeof(INPUT));
                clicked_ = true;
                return;
            }
            Sleep(20);
        }
        // No menu showed up: close whatever is open so the test fails instead of hanging.
        PostMessageW(FindWindowW(kSupportWindowClass, nullptr), WM_CANCELMODE, 0, 0);
    }

    std::wstring item_;
    std::atomic<bool> clicked_{false};
    std::thread thread_;
};

TEST_F(SupportWindowTest, TrayMenuDisconnectAndExitCloseTheWindow) {
    for (const wchar_t* item : {L"Disconnect", L"Exit"}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(item)));
        if (!window->window()) {
            ASSERT_TRUE(open(window));
        }
        recorded = {};
        HWND top = window->window();
        PostMessageW(top, WM_TRAY_ICON, 1, WM_RBUTTONUP);
        {
            MenuPicker picker(item);
            ASSERT_TRUE(pumpUntil([&] { return !IsWindow(top); }, 8000));
            EXPECT_TRUE(picker.clicked());
        }
        EXPECT_EQ(recorded.disconnect, 1);
        EXPECT_EQ(quitCodes, std::vector<int>{0});
        quitCodes.clear();
    }
}

TEST_F(SupportWindowTest, TrayShowAndDoubleClickRestoreAMinimizedWindow) {
    HWND top = window->window();
    ShowWindow(top, SW_MINIMIZE);
    ASSERT_TRUE(pumpUntil([&] { return IsIconic(top) != FALSE; }));
    PostMessageW(top, WM_TRAY_ICON, 1, WM_RBUTTONUP);
    {
        MenuPicker picker(L"Show");
        EXPECT_TRUE(pumpUntil([&] { return !IsIconic(top); }, 8000));
        EXPECT_TRUE(picker.clicked());
    }

    ShowWindow(top, SW_MINIMIZE);
    ASSERT_TRUE(pumpUntil([&] { return IsIconic(top) != FALSE; }));
    PostMessageW(top, WM_TRAY_ICON, 1, WM_LBUTTONDBLCLK);
    EXPECT_TRUE(pumpUntil([&] { return !IsIconic(top); }));

    // Other mouse messages are ignored.
    PostMessageW(top, WM_TRAY_ICON, 1, WM_LBUTTONUP);
    drainThreadQueue();
    EXPECT_TRUE(IsWindow(top));
    EXPECT_EQ(recorded.disconnect, 0);
}

TEST_F(SupportWindowTest, TrayIconLivesAsLongAsTheWindow) {
    HWND top = window->window();
    NOTIFYICONDATAW icon{};
    icon.cbSize = sizeof icon;
    icon.hWnd = top;
    icon.uID = 1;
    EXPECT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &icon));
    PostMessageW(top, WM_CLOSE, 0, 0);
    EXPECT_EQ(window->runMessageLoop(), 0);
    EXPECT_FALSE(Shell_NotifyIconW(NIM_MODIFY, &icon));
}

TEST_F(SupportWindowTest, PostStateFromAnotherThreadReachesTheWindow) {
    std::thread([this] { window->postState(ViewState::InSession, "Connected to J\xC3\xBCrgen"); }).join();
    HWND status = control(Status);
    ASSERT_TRUE(pumpUntil([&] { return textOf(status) == L"Connected to J\u00fcrgen"; }));
    EXPECT_TRUE(shown(control(Transcript)));
    EXPECT_FALSE(IsWindowEnabled(control(NewCode)));
}

// Committed private memory. Wine leaves PrivateUsage at 0; PagefileUsage is the same figure on Windows.
size_t committedBytes() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    return counters.PagefileUsage;
}

// Posts still queued when the window goes are freed, not leaked: 64 payloads of 2 MiB each would show as
// 128 MiB more committed memory. Posts after the window is gone are dropped. The same for every poster.
TEST_F(SupportWindowTest, QueuedPostsAreFreedWithTheWindowAndLaterPostsDropped) {
    struct Case {
        const char* name;
        std::function<void(SupportWindow&, const std::string&)> post;
    };
    const Case cases[] = {
        {"state", [](SupportWindow& w, const std::string& big) { w.postState(ViewState::Waiting, big); }},
        {"code", [](SupportWindow& w, const std::string& big) { w.postSupportCode(big); }},
        {"chat", [](SupportWindow& w, const std::string& big) { w.postChatLine("Technician", big); }},
        {"balloon", [](SupportWindow& w, const std::string& big) { w.postBalloon("Title", big); }},
        {"technician", [](SupportWindow& w, const std::string& big) { w.postTechnicianName(big); }},
    };
    const std::string big(1 << 20, 'x');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!window->window()) {
            ASSERT_TRUE(open(window));
        }
        quitCodes.clear();
        HWND top = window->window();
        const size_t before = committedBytes();
        for (int i = 0; i < 64; ++i)
            c.post(*window, big);
        ASSERT_GT(committedBytes(), before + (64u << 20)) << "the payloads are held while queued";

        DestroyWindow(top);
        EXPECT_LT(committedBytes(), before + (16u << 20));
        EXPECT_EQ(takePrivateMessages(), 0);

        std::thread([&] {
            for (int i = 0; i < 64; ++i)
                c.post(*window, big);
        }).join();
        EXPECT_LT(committedBytes(), before + (16u << 20));
        EXPECT_EQ(takePrivateMessages(), 0);
        EXPECT_EQ(quitCodes, std::vector<int>{0});
    }
}

TEST_F(SupportWindowTest, ASecondWindowReusesTheRegisteredClass) {
    ASSERT_TRUE(open(second));
    HWND first = window->window();
    HWND other = second->window();
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, first);
    EXPECT_EQ(children(other).size(), size_t{kControlCount});
    EXPECT_EQ(textOf(children(other)[Status]), L"Connecting...");

    // The first window goes; the second still works through the class the first registered.
    PostMessageW(first, WM_CLOSE, 0, 0);
    ASSERT_TRUE(pumpUntil([&] { return !IsWindow(first); }));
    window.reset();
    second->setState(ViewState::Waiting, L"Your code");
    EXPECT_TRUE(shown(children(other)[Code]));
    PostMessageW(other, WM_CLOSE, 0, 0);
    EXPECT_EQ(second->runMessageLoop(), 0);
    EXPECT_EQ(recorded.disconnect, 2);
}

// Enter (as a keyboard delivers it: WM_KEYDOWN, then the WM_CHAR that TranslateMessage makes) and the Send
// button both send the whole line as UTF-8, clear the input and add the "You" line; an empty input sends
// nothing and adds nothing.
TEST_F(SupportWindowTest, ChatInputSendsTheLineAsTypedAndClearsIt) {
    window->setState(ViewState::InSession, L"In session");
    HWND input = control(ChatInput);
    struct Case {
        const char* how;
        std::wstring typed;
        std::string sent;  // empty: nothing is sent
    };
    const Case cases[] = {
        {"enter", L"hello", "hello"},
        {"enter", L"", ""},
        {"send", L"", ""},
        {"enter", L"Gr\u00fc\u00dfe \u20ac \U0001F600 \u4f60\u597d",
         "Gr\xC3\xBC\xC3\x9F"
         "e \xE2\x82\xAC \xF0\x9F\x98\x80 \xE4\xBD\xA0\xE5\xA5\xBD"},
        {"send", L"  spaced  ", "  spaced  "},
    };
    std::wstring transcript;
    std::vector<std::string> sent;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.sent));
        SetWindowTextW(input, c.typed.c_str());
        if (std::string(c.how) == "enter") {
            PostMessageW(input, WM_KEYDOWN, VK_RETURN, 0x001C0001);
            PostMessageW(input, WM_CHAR, L'\r', 0x001C0001);
        } else {
            SendMessageW(control(Send), BM_CLICK, 0, 0);
        }
        drainThreadQueue();
        EXPECT_EQ(fullText(input), L"");
        if (!c.typed.empty()) {
            transcript += L"You: " + c.typed + L"\r\n";
            sent.push_back(c.sent);
        }
        EXPECT_EQ(recorded.chat, sent);
        EXPECT_EQ(fullText(control(Transcript)), transcript);
    }
    ASSERT_FALSE(recorded.chat.empty());
    EXPECT_EQ(recorded.chat[0].size(), 5u);
}

// What the receive thread announces, through the callbacks the entry point installs, shows in the window.
class AnnouncedTest : public SupportWindowTest {
  protected:
    void SetUp() override {
        SupportWindowTest::SetUp();
        installWindowCallbacks(session, *window);
    }

    // Runs `announce` on another thread, as the receive thread does, then shows what it posted.
    void announce(const std::function<void(SessionControl&)>& announce) {
        std::thread([&] { announce(session); }).join();
        drainThreadQueue();
    }

    SessionControl session;
};

TEST_F(AnnouncedTest, ASupportCodeShowsGroupedOnlyWhenItIsNineDigits) {
    struct Case {
        std::string code;
        std::wstring shown;
    };
    const Case cases[] = {
        {"123456789", L"123 456 789"},
        {"12345678", L"12345678"},
        {"1234567890", L"1234567890"},
        {"1234a6789", L"1234a6789"},
        {"\xD9\xA1\xD9\xA2\xD9\xA3", L"\u0661\u0662\u0663"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        window->setState(ViewState::InSession, L"in a session");
        announce([&](SessionControl& s) { s.onSupportCode(c.code); });
        EXPECT_EQ(textOf(control(Code)), c.shown);
        EXPECT_TRUE(shown(control(Code)));
        EXPECT_EQ(textOf(control(Status)), L"Waiting for a technician to connect...");
        EXPECT_TRUE(IsWindowEnabled(control(NewCode))) << "back in Waiting";
        EXPECT_FALSE(shown(control(Transcript)));
    }
}

TEST_F(AnnouncedTest, AJoiningTechnicianIsNamedOnTheTechnicianLineStatusAndBalloon) {
    struct Case {
        std::string name;
        std::wstring shown;
    };
    const Case cases[] = {
        {"J\xC3\xBCrgen", L"J\u00fcrgen"},
        {"", L"A TOVA technician"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        announce([&](SessionControl& s) { s.onTechnicianJoined(c.name); });
        EXPECT_EQ(textOf(control(Technician)), L"Technician: " + c.shown);
        EXPECT_EQ(textOf(control(Status)), L"Connected - " + c.shown);
        EXPECT_TRUE(shown(control(Transcript)));
        EXPECT_FALSE(IsWindowEnabled(control(NewCode)));
        EXPECT_TRUE(pumpUntil([&] { return shownBalloonText() == L"Connected - " + c.shown; }, 5000))
            << testing::PrintToString(shownBalloonText());
    }
}

// The technician's text goes into the transcript unchanged, line breaks and all, between the user's lines.
TEST_F(AnnouncedTest, TechnicianChatIsAppendedAfterWhatIsThere) {
    announce([](SessionControl& s) { s.onTechnicianJoined("Ana"); });
    announce([](SessionControl& s) {
        s.onTechnicianChat(
            "Hi! Two\r\nlines, \xE2\x82\xAC"
            "5 \xF0\x9F\x98\x80");
    });
    SetWindowTextW(control(ChatInput), L"hello");
    PostMessageW(control(ChatInput), WM_KEYDOWN, VK_RETURN, 0x001C0001);
    drainThreadQueue();
    announce([](SessionControl& s) { s.onTechnicianChat("ok"); });
    EXPECT_EQ(fullText(control(Transcript)),
              L"Technician: Hi! Two\r\nlines, \u20ac5 \U0001F600\r\nYou: hello\r\nTechnician: ok\r\n");
    EXPECT_EQ(recorded.chat, std::vector<std::string>{"hello"});
}

// A balloon longer than the tray allows is cut and still shown.
TEST_F(SupportWindowTest, AnOverlongBalloonIsCutNotRefused) {
    std::string title(100, 'T');
    std::string text;
    for (int i = 0; i < 400; ++i)
        text += static_cast<char>('a' + i % 26);
    window->postBalloon(title, text);
    const std::wstring expected(text.begin(), text.begin() + 255);
    EXPECT_TRUE(pumpUntil([&] { return shownBalloonText() == expected; }, 5000))
        << testing::PrintToString(shownBalloonText());
}

TEST(PrepareBalloon, SetsTheInfoIconAndCutsTitleAndText) {
    struct Case {
        const char* name;
        std::wstring title, text;
        std::wstring shownTitle, shownText;
    };
    const std::wstring a62(62, L'a');
    const std::wstring b254(254, L'b');
    const Case cases[] = {
        {"short", L"Title", L"Text", L"Title", L"Text"},
        {"empty", L"", L"", L"", L""},
        {"at the limits", std::wstring(63, L't'), std::wstring(255, L'x'), std::wstring(63, L't'),
         std::wstring(255, L'x')},
        {"overlong", std::wstring(100, L't'), std::wstring(400, L'x'), std::wstring(63, L't'), std::wstring(255, L'x')},
        // A pair that would be split at the cut is dropped whole; one that fits stays.
        {"split pair", a62 + L"\U0001F600", b254 + L"\U0001F600", a62, b254},
        {"whole pair", std::wstring(61, L'a') + L"\U0001F600z", std::wstring(253, L'b') + L"\U0001F600z",
         std::wstring(61, L'a') + L"\U0001F600", std::wstring(253, L'b') + L"\U0001F600"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NOTIFYICONDATAW tray{};
        tray.cbSize = sizeof tray;
        tray.uID = 1;
        tray.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
        wcscpy(tray.szTip, L"TOVA Remote Support");
        wcscpy(tray.szInfo, std::wstring(255, L'o').c_str());  // an earlier, longer balloon
        prepareBalloon(tray, c.title, c.text);
        EXPECT_EQ(tray.uFlags, 0x17u);
        EXPECT_EQ(tray.dwInfoFlags, 1u);
        EXPECT_EQ(std::wstring(tray.szInfoTitle), c.shownTitle);
        EXPECT_EQ(std::wstring(tray.szInfo), c.shownText);
        EXPECT_EQ(tray.uID, 1u);
        EXPECT_EQ(std::wstring(tray.szTip), L"TOVA Remote Support");
    }
}

TEST_F(SupportWindowTest, NewCodeButtonCallsOnNewCode) {
    window->setState(ViewState::Waiting, L"Waiting");
    SendMessageW(control(NewCode), BM_CLICK, 0, 0);
    drainThreadQueue();
    EXPECT_EQ(recorded.newCode, 1);
}

// The layout's integer helper gives what the system's MulDiv gives.
TEST(SupportWindowLayout, MulDivMatchesTheSystem) {
    const int values[] = {0, 1, -1, 2, -2, 3, -3, 5, 7, 48, 95, 96, 97, 120, 144, 168, 1000, -1000, INT_MAX, -INT_MAX};
    for (int a : values) {
        for (int b : values) {
            for (int c : values)
                EXPECT_EQ(mulDiv(a, b, c), MulDiv(a, b, c)) << a << " * " << b << " / " << c;
        }
    }
}

}  // namespace
