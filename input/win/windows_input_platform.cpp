#include "input/win/windows_input_platform.h"

#include "base/win/scoped.h"
#include "base/win/text.h"

// The portable constants must be the platform's values, or the records would mean something else.
static_assert(kInputMouse == INPUT_MOUSE && kInputKeyboard == INPUT_KEYBOARD);
static_assert(kMouseMove == MOUSEEVENTF_MOVE && kMouseLeftDown == MOUSEEVENTF_LEFTDOWN &&
              kMouseLeftUp == MOUSEEVENTF_LEFTUP && kMouseRightDown == MOUSEEVENTF_RIGHTDOWN &&
              kMouseRightUp == MOUSEEVENTF_RIGHTUP && kMouseMiddleDown == MOUSEEVENTF_MIDDLEDOWN &&
              kMouseMiddleUp == MOUSEEVENTF_MIDDLEUP && kMouseXDown == MOUSEEVENTF_XDOWN &&
              kMouseXUp == MOUSEEVENTF_XUP && kMouseWheel == MOUSEEVENTF_WHEEL && kMouseHWheel == MOUSEEVENTF_HWHEEL &&
              kMouseVirtualDesk == MOUSEEVENTF_VIRTUALDESK && kMouseAbsolute == MOUSEEVENTF_ABSOLUTE);
static_assert(kXButton1 == XBUTTON1 && kXButton2 == XBUTTON2);
static_assert(kKeyExtended == KEYEVENTF_EXTENDEDKEY && kKeyUp == KEYEVENTF_KEYUP && kKeyUnicode == KEYEVENTF_UNICODE &&
              kKeyScanCode == KEYEVENTF_SCANCODE);
static_assert(sizeof(INPUT) == 40, "SendInput is given the x86-64 record size");

uint32_t WindowsInputPlatform::sendInput(const std::vector<InputRecord>& records) {
    inputs_.clear();
    inputs_.reserve(records.size());
    for (const InputRecord& record : records) {
        INPUT input{};  // zeroed: time stamp and extra information stay 0
        input.type = record.type;
        if (record.type == kInputMouse) {
            input.mi.dx = record.dx;
            input.mi.dy = record.dy;
            input.mi.mouseData = record.mouseData;
            input.mi.dwFlags = record.flags;
        } else {
            input.ki.wVk = record.wVk;
            input.ki.wScan = record.wScan;
            input.ki.dwFlags = record.flags;
        }
        inputs_.push_back(input);
    }
    const UINT sent = SendInput(static_cast<UINT>(inputs_.size()), inputs_.data(), sizeof(INPUT));
    if (sent == inputs_.size()) {
        // The agent's injection thread has no window, but Wine's display driver queues events for every thread
        // that injects and takes them back only when the thread looks at its message queue: without this each
        // absolute pointer move left about 100 bytes behind for good. Whatever is queued is dispatched, as a
        // message loop would. On Windows the injection thread's queue stays empty. (After a refused batch the
        // last error is left for the caller.)
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    return sent;
}

uint32_t WindowsInputPlatform::lastError() {
    return GetLastError();
}

VirtualScreen WindowsInputPlatform::virtualScreen() {
    return VirtualScreen{GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
                         GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN)};
}

uint16_t WindowsInputPlatform::mapScanToVirtualKey(uint16_t scanWithE0Prefix) {
    return static_cast<uint16_t>(MapVirtualKeyW(scanWithE0Prefix, MAPVK_VSC_TO_VK_EX));
}

namespace {

HWND handleOf(WindowId window) {
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(window));
}

WindowId idOf(HWND window) {
    return static_cast<WindowId>(reinterpret_cast<uintptr_t>(window));
}

// Integrity is a property of the process, and the cache is kept per top-level window: a click on a button
// of an elevated dialog is the dialog's.
WindowId topLevel(HWND window) {
    return window ? idOf(GetAncestor(window, GA_ROOT)) : 0;
}

}  // namespace

WindowId WindowsInputPlatform::foregroundWindow() {
    return idOf(GetForegroundWindow());
}

WindowId WindowsInputPlatform::windowAt(int32_t x, int32_t y) {
    return topLevel(WindowFromPoint(POINT{x, y}));
}

WindowId WindowsInputPlatform::windowUnderPointer() {
    POINT at{};
    return GetCursorPos(&at) ? windowAt(at.x, at.y) : 0;
}

std::optional<uint32_t> processIntegrityLevel(HANDLE process) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token))
        return std::nullopt;
    const UniqueKernelHandle owned(token);
    // The label and the SID it points to, which the call writes right after it.
    alignas(TOKEN_MANDATORY_LABEL) BYTE buffer[sizeof(TOKEN_MANDATORY_LABEL) + SECURITY_MAX_SID_SIZE];
    DWORD size = 0;
    if (!GetTokenInformation(token, TokenIntegrityLevel, buffer, sizeof buffer, &size))
        return std::nullopt;
    const PSID sid = reinterpret_cast<const TOKEN_MANDATORY_LABEL*>(buffer)->Label.Sid;
    if (!sid || !IsValidSid(sid) || *GetSidSubAuthorityCount(sid) == 0)
        return std::nullopt;
    return static_cast<uint32_t>(*GetSidSubAuthority(sid, *GetSidSubAuthorityCount(sid) - 1U));
}

WindowReach WindowsInputPlatform::windowReach(WindowId window) {
    DWORD processId = 0;
    if (GetWindowThreadProcessId(handleOf(window), &processId) == 0 || processId == 0)
        return WindowReach::Reachable;  // gone: nothing to report
    if (processId == GetCurrentProcessId())
        return WindowReach::Reachable;
    if (!agentLevelRead_) {
        agentLevel_ = processIntegrityLevel(GetCurrentProcess());
        agentLevelRead_ = true;
    }
    // The limited right is granted on processes of a higher integrity level, but opening their token is
    // commonly refused to a non-elevated caller: such a window is Unreadable, and out of reach as well.
    const UniqueKernelHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    return reachFromIntegrity(agentLevel_, process ? processIntegrityLevel(process.get()) : std::nullopt);
}

std::string WindowsInputPlatform::windowTitle(WindowId window) {
    // For another process's window GetWindowTextW copies the title the system keeps, without sending
    // WM_GETTEXT, so a hung or elevated window cannot block the injection thread here.
    wchar_t title[256];
    const int length = GetWindowTextW(handleOf(window), title, 256);
    return length > 0 ? utf16ToUtf8(std::wstring_view(title, static_cast<size_t>(length))) : std::string();
}
