#include "input/win/windows_input_platform.h"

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
